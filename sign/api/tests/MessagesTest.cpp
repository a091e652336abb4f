// The texts of result codes and additional-information codes under the two-call buffer protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "jvo/api/JVOPDF.h"

namespace messages_test {

using apitest::Code;
using apitest::LastError;
using jvo_testkit::RecordingLog;

namespace {

// A snapshot of one call, kept by value, so a whole table of calls can run first and be checked
// afterwards, when the buffers they wrote to are gone.
struct Answer {
  // The API's own result, which is separate from the code whose text was asked for: looking up the
  // text of JVOPDF_E_INVALIDARG succeeds with 0.
  long rc;
  // It counts the terminator. A 26-character text gives 27, both when it was written and when the
  // buffer was too small, while a refused argument or an unknown code leaves the caller's value as
  // it was.
  unsigned length;    // the length value after the call
  std::wstring text;  // what the buffer holds (the call writes nothing on a failure)
};

// Null is independent of the length passed with it, so a test can form both the size query (null
// with 0) and the refused combination (null with a non-zero length).
enum class Buffer { Null, Sized };

// Calls fn with a buffer of `length` characters (or none) pre-filled with 'x'.
template <class Fn>
Answer Ask(Fn fn, Buffer buffer, unsigned length) {
  // The extra element holds a terminator outside the length the call is told about, so an
  // untouched buffer of 26 reads back as exactly 26 'x' characters and reading it as a string
  // cannot run past the end.
  std::vector<wchar_t> storage(length + 1, L'x');
  storage[length] = 0;
  // The call gets the address of this copy and may overwrite it, which leaves the length asked for
  // intact for comparison.
  unsigned value = length;
  Answer a;
  a.rc = fn(buffer == Buffer::Null ? nullptr : storage.data(), &value);
  a.length = value;
  // The copy stops at the first terminator: after a 16-character text is written into a buffer of
  // 40, the remaining 'x' characters do not show. With Buffer::Null the storage was never handed
  // over, so this is only the filler.
  a.text = storage.data();
  return a;
}

// Language 0 is Czech, 1 is Slovak and 2 is English; 3 is already refused. The lambda fixes code
// and language and leaves Ask to supply the buffer and the length pointer; capturing by reference
// works because Ask calls it before returning.
Answer ErrorMessage(long code, Buffer buffer, unsigned length, unsigned lang) {
  return Ask([&](wchar_t* b, unsigned* l) { return JVOPDF_GetErrorMessage(code, b, l, lang); }, buffer, length);
}

// The same protocol as ErrorMessage over a different range of codes: small unsigned numbers, of
// which 1 to 71 have texts and 0 and 72 are refused.
Answer VaiText(unsigned code, Buffer buffer, unsigned length, unsigned lang) {
  return Ask([&](wchar_t* b, unsigned* l) { return JVOPDF_GetVerificationAdditionalInfoText(code, b, l, lang); },
             buffer, length);
}

// The calls run while the case table is being initialized, in the order of its rows, so the log
// has to be cleared before the table. The loop further down only compares stored answers.
TEST(Messages, BufferProtocolAndRefusals) {
  RecordingLog::Clear();
  const std::wstring czech301 = L"Neplatná hodnota parametru";  // 26 characters
  // Going through int makes the value negative, and widening it to a 64-bit long fills the upper
  // half with ones: 0x80040301 becomes 0xffffffff80040301. The lookup compares the full long, so
  // this is an unknown code and not JVOPDF_E_INVALIDARG.
  const long signExtended = static_cast<long>(static_cast<int>(0x80040301u));
  // One call with everything expected of it. The row "language before code" passes two bad
  // arguments, an unknown code and language 3, and expects the complaint about the language, which
  // pins the order of the checks.
  struct Case {
    const char* what;
    Answer answer;
    long rc;
    unsigned length;
    std::wstring text;  // expected buffer content
    std::wstring error; // expected ERROR line; empty: none
  } cases[] = {
      {"success text", ErrorMessage(0, Buffer::Sized, 40, 2), 0, 17, L"No error occured", L""},
      {"size query", ErrorMessage(JVOPDF_E_INVALIDARG, Buffer::Null, 0, 0), JVOPDF_E_BUFFER, 27, L"", L""},
      {"null buffer with a length", ErrorMessage(JVOPDF_E_INVALIDARG, Buffer::Null, 5, 0), JVOPDF_E_INVALIDARG, 5, L"",
       L"Bad parameter. buffer = NULL but bufferlen contains non-zero value \"5\""},
      {"length equal to the text", ErrorMessage(JVOPDF_E_INVALIDARG, Buffer::Sized, 26, 1), JVOPDF_E_BUFFER, 27,
       std::wstring(26, L'x'), L""},
      {"length one more", ErrorMessage(JVOPDF_E_INVALIDARG, Buffer::Sized, 27, 1), 0, 27, czech301, L""},
      {"Czech", ErrorMessage(JVOPDF_E_NOT_INITIALIZED, Buffer::Sized, 64, 0), 0, 31, L"Knihovna nebyla inicializována",
       L""},
      {"Slovak", ErrorMessage(JVOPDF_E_BUFFER, Buffer::Sized, 64, 1), 0, 31, L"Buffer nemá dostatočnú veľkosť", L""},
      {"last member", ErrorMessage(JVOPDF_E_ENUMERATION, Buffer::Sized, 64, 1), 0, 29, L"Chyba pri enumeraci podpisov",
       L""},
      {"past the family", ErrorMessage(Code(0x8004035F), Buffer::Sized, 64, 2), JVOPDF_E_UNKNOWN_CODE, 64,
       std::wstring(64, L'x'), L"HRESULT 0x8004035f is unknown."},
      {"gap of the family", ErrorMessage(Code(0x8004033B), Buffer::Sized, 64, 2), JVOPDF_E_UNKNOWN_CODE, 64,
       std::wstring(64, L'x'), L"HRESULT 0x8004033b is unknown."},
      {"sign-extended", ErrorMessage(signExtended, Buffer::Sized, 64, 2), JVOPDF_E_UNKNOWN_CODE, 64,
       std::wstring(64, L'x'), L"HRESULT 0xffffffff80040301 is unknown."},
      {"language before code", ErrorMessage(Code(0x8004035F), Buffer::Sized, 64, 3), JVOPDF_E_INVALIDARG, 64,
       std::wstring(64, L'x'), L"Bad parameter. msgLang contains incorrect value: \"3\""},
      {"vai 0", VaiText(0, Buffer::Sized, 64, 2), JVOPDF_E_UNKNOWN_CODE, 64, std::wstring(64, L'x'),
       L"vaiCode 0 is unknown."},
      {"vai 72", VaiText(72, Buffer::Sized, 64, 2), JVOPDF_E_UNKNOWN_CODE, 64, std::wstring(64, L'x'),
       L"vaiCode 72 is unknown."},
      {"vai 68", VaiText(68, Buffer::Sized, 64, 2), 0, 31, L"Document changed after signing", L""},
      {"vai 67", VaiText(67, Buffer::Sized, 100, 2), 0, 93,
       L"Signature not verified: the verifier's limit on the number or size of signatures was reached", L""},
      {"vai 66 Czech", VaiText(66, Buffer::Sized, 80, 0), 0, 53, L"Použitý hash algoritmus nelze považovat za bezpečný.",
       L""},
      {"vai 66 Slovak", VaiText(66, Buffer::Sized, 80, 1), 0, 54, L"Použitý hash algoritmus nemožno považovať za bezpečný",
       L""},
      {"vai 4 no-break space", VaiText(4, Buffer::Sized, 80, 2), 0, 34, L"PAdES-LTV\u00A0not yet fully supported", L""},
      {"vai size query", VaiText(12, Buffer::Null, 0, 1), JVOPDF_E_BUFFER, 40, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.answer.rc, c.rc);
    EXPECT_EQ(c.answer.length, c.length);
    // An empty expected text means "not compared", not "empty buffer". The null-buffer rows use
    // it: with null and length 5 the storage still holds five 'x' characters.
    if (!c.text.empty()) {
      EXPECT_EQ(c.answer.text, c.text);
    }
  }
  // The logged refusals, in the order of the cases.
  std::vector<std::wstring> expected;
  // Only refused arguments and unknown codes carry a line. A size query or a short buffer returns
  // JVOPDF_E_BUFFER and is expected to log nothing, so an extra line from one of those would make
  // the lists differ.
  for (const Case& c : cases)
    if (!c.error.empty()) expected.push_back(c.error);
  // This has to come before the calls below, because the null length pointer adds another refusal
  // to the log.
  EXPECT_EQ(apitest::VelmarkLines(2), expected);

  unsigned length = 0;
  // The missing length pointer is refused even though code 0 has a text and the language is valid.
  EXPECT_EQ(JVOPDF_GetErrorMessage(0, nullptr, nullptr, 2), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Bad parameter. bufferlen == NULL!");
  EXPECT_EQ(JVOPDF_GetVerificationAdditionalInfoText(1, nullptr, &length, 2), JVOPDF_E_BUFFER);
}

// Every member of the family has its three texts, the gap has none, and vai 66 repeats 65 in
// English only.
TEST(Messages, EveryCodeHasThreeTexts) {
  // A failed lookup becomes its result code in angle brackets. Two languages failing with the same
  // code then give equal strings, so the inequality checks below fail instead of passing on
  // filler.
  auto text = [](long code, unsigned lang) {
    Answer a = ErrorMessage(code, Buffer::Sized, 200, lang);
    return a.rc == 0 ? a.text : L"<" + std::to_wstring(a.rc) + L">";
  };
  // The walk includes JVOPDF_E_LAST, so a code added at the end of the family is covered here only
  // once that constant reaches it.
  for (long code = JVOPDF_E_INVALIDARG; code <= JVOPDF_E_LAST; ++code) {
    SCOPED_TRACE(code);
    // Both bounds are members themselves. The codes strictly between 0x8004033A and 0x8004034E,
    // that is 0x8004033B to 0x8004034D, are 19 values that must be refused as unknown.
    const bool gap = code > JVOPDF_E_CAUTIONARY_PERIOD && code < JVOPDF_E_KEY_UNREADABLE;
    for (unsigned lang = 0; lang < 3; ++lang)
      EXPECT_EQ(ErrorMessage(code, Buffer::Sized, 200, lang).rc, gap ? JVOPDF_E_UNKNOWN_CODE : 0);
    // A row translated into Czech and Slovak, not left in English.
    if (!gap) {
      // Czech and Slovak are each compared with English but not with each other, since they may
      // share a spelling: 0x80040301 reads "Neplatná hodnota parametru" in Slovak too.
      EXPECT_NE(text(code, 0), text(code, 2));
      EXPECT_NE(text(code, 1), text(code, 2));
    }
  }
  // The bounds match the refusals of 0 and 72 in the first test; a new code 72 would need both
  // places changed.
  for (unsigned vai = 1; vai <= 71; ++vai) {
    SCOPED_TRACE(vai);
    // A length of 200 must hold the longest text and its terminator, otherwise the result is
    // JVOPDF_E_BUFFER and the check fails.
    for (unsigned lang = 0; lang < 3; ++lang) EXPECT_EQ(VaiText(vai, Buffer::Sized, 200, lang).rc, 0);
    EXPECT_NE(VaiText(vai, Buffer::Sized, 200, 0).text, VaiText(vai, Buffer::Sized, 200, 2).text);
  }
  // Equal English texts are expected here, so the Czech comparison that follows is what shows 65
  // and 66 to be separate entries.
  EXPECT_EQ(VaiText(66, Buffer::Sized, 200, 2).text, VaiText(65, Buffer::Sized, 200, 2).text);
  EXPECT_NE(VaiText(66, Buffer::Sized, 200, 0).text, VaiText(65, Buffer::Sized, 200, 0).text);
  EXPECT_EQ(text(JVOPDF_E_CTL, 2), L"CTL error");
}

// The name of every code is the value callers compare with, and its English text is the one
// callers show (typing errors of the texts included).
TEST(Messages, EveryNameHasItsValueAndEnglishText) {
  // The value is written out as a number beside the name, so renumbering a constant fails the test
  // even if its text moves along with it. The walk over the family above uses only the names and
  // would not notice.
  struct Row {
    long name;
    unsigned long value;
    const wchar_t* english;
  } rows[] = {
      {JVOPDF_E_INVALIDARG, 0x80040301, L"Invalid parameter value"},
      {JVOPDF_E_NOT_INITIALIZED, 0x80040302, L"Library wasn't initialized"},
      {JVOPDF_E_BAD_CERTIFICATE, 0x80040303, L"Bad certificate"},
      {JVOPDF_E_NO_SIGNER_CERTIFICATE, 0x80040304, L"Signer certificate missing"},
      {JVOPDF_E_NO_FILE, 0x80040305, L"No file opened"},
      {JVOPDF_E_SIGN, 0x80040306, L"Sign error"},
      {JVOPDF_E_ENCODING, 0x80040307, L"Signature encoding error"},
      {JVOPDF_E_ALREADY_SIGNED, 0x80040308, L"File is already signed"},
      {JVOPDF_E_NO_TIMESTAMP_OPTIONS, 0x80040309, L"Time stamp options missing"},
      {JVOPDF_E_SPACE, 0x8004030A, L"Not enough space for signature allocated"},
      {JVOPDF_E_NO_FAILED_TRY, 0x8004030B, L"Unsuccessfull signature try missing"},
      {JVOPDF_E_INIT, 0x8004030C, L"Initialization failed"},
      {JVOPDF_E_INTERNAL, 0x8004030D, L"Internal error"},
      {JVOPDF_E_VERIFY, 0x8004030E, L"Signature verify error"},
      {JVOPDF_E_NO_SIGNATURE, 0x8004030F, L"No signature found"},
      {JVOPDF_E_PROFILE, 0x80040310, L"Signature type not supported"},
      {JVOPDF_E_FILE, 0x80040311, L"Error in file"},
      {JVOPDF_E_NO_VISIBLE_OPTIONS, 0x80040312, L"Visible signature options missing"},
      {JVOPDF_E_PAGE, 0x80040313, L"Wrong page number"},
      {JVOPDF_E_ABORTED, 0x80040314, L"User aborted"},
      {JVOPDF_E_PIN_BLOCKED, 0x80040315, L"PIN blocked"},
      {JVOPDF_E_WRONG_PIN, 0x80040316, L"Wrong PIN"},
      {JVOPDF_E_NO_PRIVATE_KEY, 0x80040317, L"Signer's certificate private key not found"},
      {JVOPDF_E_BUFFER, 0x80040318, L"Insufficient buffer size"},
      {JVOPDF_E_UNKNOWN_CODE, 0x80040319, L"Unknown result code"},
      {JVOPDF_E_NOT_IMPLEMENTED, 0x8004031A, L"Not implemented yet"},
      {JVOPDF_E_TSA_CONNECTION, 0x8004031B, L"Time stamp server connection failed"},
      {JVOPDF_E_TSA_POLICY, 0x8004031C, L"Time stamp policy not correct"},
      {JVOPDF_E_TIME_DIFFERENCE, 0x8004031D, L"Time difference over"},
      {JVOPDF_E_TIMESTAMP, 0x8004031E, L"Additional timestamping error"},
      {JVOPDF_E_TSA_AUTH_CERTIFICATE, 0x8004031F, L"TSS authentication certificate missing"},
      {JVOPDF_E_ACTIVATION_CONTEXT, 0x80040320, L"Create activation context failed"},
      {JVOPDF_E_ACTIVATE_CONTEXT, 0x80040321, L"Activation of activation context failed"},
      {JVOPDF_E_LOG_CONFIGURATION, 0x80040322, L"Log engine configuration failed"},
      {JVOPDF_E_CRYPTO_LOGGING, 0x80040323, L"Crypto library logging initialization failed"},
      {JVOPDF_E_LOG_INIT, 0x80040324, L"Log engine initialization failed"},
      {JVOPDF_E_ALREADY_TIMESTAMPED, 0x80040325, L"Signature already contains timestamp"},
      {JVOPDF_E_CRYPTO_SYSTEM, 0x80040326, L"Cryptolibrary system error"},
      {JVOPDF_E_CRYPTO_APPLICATION, 0x80040327, L"Cryptolibrary application error"},
      {JVOPDF_E_CTL, 0x80040328, L"CTL error"},
      {JVOPDF_E_TSA_RESPONSE, 0x80040329, L"Bad TSA server response"},
      {JVOPDF_E_INVALID_SIGNATURE, 0x8004032A, L"Invalid signature"},
      {JVOPDF_E_DEINIT, 0x8004032B, L"Deinitialiaztion failed"},
      {JVOPDF_E_ADD_CERTIFICATE, 0x8004032C, L"Adding certificate to signature failed"},
      {JVOPDF_E_POSITION, 0x8004032D, L"Visible signature position out of bounds"},
      {JVOPDF_E_NO_CERTIFICATE, 0x8004032E, L"There is no certificate"},
      {JVOPDF_E_PROXY_TSA_AUTH, 0x8004032F, L"ProxyTSA authentication failed"},
      {JVOPDF_E_PROXY_TSA_DENIED, 0x80040330, L"ProxyTSA access denied"},
      {JVOPDF_E_NO_TIME, 0x80040331, L"Failed to get the current time."},
      {JVOPDF_E_NOT_VERIFIED, 0x80040332, L"Signature authentication failed."},
      {JVOPDF_E_HASH_NOT_ALLOWED, 0x80040333, L"Not allowed signature hash algorithm."},
      {JVOPDF_E_ENCRYPTED, 0x80040334, L"Document is encrypted."},
      {JVOPDF_E_CERT_NOT_TIME_VALID, 0x80040335,
       L"Certificate or one of the certificates in the certification path is not time-valid"},
      {JVOPDF_E_CERT_REVOKED, 0x80040336,
       L"Certificate or one of the certificates in the certification path has been revoked"},
      {JVOPDF_E_VALIDATION_DATA, 0x80040337, L"Retrieving of all needed validation data failed"},
      {JVOPDF_E_ADD_VALIDATION_DATA, 0x80040338, L"Adding validation data failed"},
      {JVOPDF_E_UNSUPPORTED_CA, 0x80040339, L"Unsupported certification authority"},
      {JVOPDF_E_CAUTIONARY_PERIOD, 0x8004033A,
       L"Applying a cautionary period for obtaining the revocation status of a certificate"},
      {JVOPDF_E_KEY_UNREADABLE, 0x8004034E, L"Unable to read private key"},
      {JVOPDF_E_ASN1_DECODING, 0x8004034F, L"ASN.1 decoding error"},
      {JVOPDF_E_BASE64_ENCODING, 0x80040350, L"Base64 encoding error"},
      {JVOPDF_E_BASE64_DECODING, 0x80040351, L"Base64 decoding error"},
      {JVOPDF_E_PKCS12_DECODING, 0x80040352, L"PKCS#12 decoding error"},
      {JVOPDF_E_HASH, 0x80040353, L"Hash generation error"},
      {JVOPDF_E_CHAIN, 0x80040354, L"Certificate chain verification error"},
      {JVOPDF_E_CHAIN_SIGNATURE, 0x80040355,
       L"Certificate or one of the certificates in the certificate chain does not have a valid signature"},
      {JVOPDF_E_NO_READER, 0x80040356, L"Cannot find a smart card reader"},
      {JVOPDF_E_NO_CARD, 0x80040357,
       L"The smart card is not inserted or does not answer: it was taken out, its reader or the card module's service is gone, or the card failed"},
      {JVOPDF_E_PASSWORD_CHARACTERS, 0x80040358, L"Password contains invalid characters"},
      {JVOPDF_E_WRONG_PASSWORD, 0x80040359, L"Incorrect password"},
      {JVOPDF_E_PKCS12_PARSING, 0x8004035A, L"PKCS12 parsing error"},
      {JVOPDF_E_ENUMERATION, 0x8004035B, L"Error while enumerating signatures"},
      {JVOPDF_E_CERTIFIED, 0x8004035C, L"Document is certified and allows no changes"},
      {JVOPDF_E_CARD_IN_USE, 0x8004035D, L"Another program is using the smart card"},
      {JVOPDF_E_CARD_SERVICE_BUSY, 0x8004035E,
       L"The smart card's service (such as the TPM's) is busy with other programs, or it does not run"},
  };
  for (const Row& r : rows) {
    // The trace prints the value in decimal: a failure in the first row shows 2147746561 for
    // 0x80040301.
    SCOPED_TRACE(r.value);
    EXPECT_EQ(r.name, Code(r.value));
    // The result code is not checked separately: on a failure the buffer still holds 200 'x'
    // characters, which match no row.
    EXPECT_EQ(ErrorMessage(r.name, Buffer::Sized, 200, 2).text, r.english);
  }
}

}  // namespace

}  // namespace messages_test
