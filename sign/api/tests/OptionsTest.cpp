// The option setters of the JVOPDF_ interface: what they refuse, what they log, and what an
// accepted record leaves on the thread.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/TspClient.h"

namespace options_test {

using apitest::Code;
using apitest::LastError;
using apitest::ThreadTest;
using jvo_testkit::RecordingLog;
using VelmarkPrivat::threadState;

namespace {

// Expected for a hash code that is known but not permitted, which is refused with
// JVOPDF_E_HASH_NOT_ALLOWED. A code outside the known ones, such as 9, gets JVOPDF_E_INVALIDARG
// and a text that quotes the value, so the two refusals must stay apart in the table below.
const wchar_t kHashNotAllowed[] =
    L"Not allowed hash algorithm for timestamp. Allowed algorithms: SHA1, SHA224, SHA256, SHA384 a SHA512";

// Base record for the signature cases. It has to be acceptable as it stands, because each refusal
// case changes one field and takes the result as the answer to that field alone.
JVOPDF_SignatureOptions Signature() {
  // The empty braces zero the record, so the text pointers are null and the numeric fields are 0
  // unless set here.
  JVOPDF_SignatureOptions o{};
  o.certificatesIncludeOption = 1;
  return o;
}

// Takes plain ints so that values outside the enumerations, such as type 3 or API 3, can be
// passed. The proxy fields are filled for every type, so a case that nulls one of them is refused
// for that one.
JVOPDF_ConnectionOptions Connection(int type, int api = JVOPDF_connJvoHTTP) {
  JVOPDF_ConnectionOptions o{};
  o.connectionType = type;
  o.connectionAPI = api;
  o.proxyAddress = L"http://127.0.0.1:3128";
  o.proxyUser = L"proxyuser";
  // Shares the beginning "s3cret" with the password in Tss, which lets one search of the log cover
  // both secrets.
  o.proxyPassword = L"s3cretProxy";
  return o;
}

// The user name, password and certificate are filled whatever the method. Only method 2 looks at
// the certificate: Tss(1) is accepted with these four junk bytes, while Tss(2) is refused because
// they cannot be decoded.
JVOPDF_TimeStampServerOptions Tss(int method = 0) {
  JVOPDF_TimeStampServerOptions o{};
  o.URL = L"http://127.0.0.1:1/tsa";
  o.authenticationMethod = method;
  o.hashAlg = JVOPDF_hashSHA256;
  o.username = L"tsauser";
  o.password = L"s3cretTsa";
  o.certificateEncoding = JVOPDF_encodingDER;
  // A string literal lives as long as the program, so the pointer stays valid in the returned
  // copy. The length of 4 leaves out the closing NUL.
  o.certificateData = reinterpret_cast<const unsigned char*>("junk");
  o.certificateLength = 4;
  return o;
}

// The schema pointer and its length both stay zero here, which is a consistent pair. The two
// schema cases set one of them without the other and must get the same refusal.
JVOPDF_CrlServiceOptions Crl() {
  JVOPDF_CrlServiceOptions o{};
  o.URL = L"http://127.0.0.1/crl";
  return o;
}

// Carries both a text and a memory image, so types 0, 1 and 2 start from a complete record. The
// image is only three arbitrary bytes, and the setter still accepts type 1 with them, so
// acceptance here does not mean that the image can be decoded.
JVOPDF_VisibleSignatureOptions Visible(unsigned type) {
  // Static because the returned record keeps only a pointer to it; a local array would be gone
  // before the setter reads it.
  static const unsigned char kImage[] = {1, 2, 3};
  JVOPDF_VisibleSignatureOptions o{};
  o.type = type;
  o.description = L"Signed";
  // The order is x, y, width, height. The log texts print the height before the width, so {10, 20,
  // 10, 3} is reported as height=3, width=10.
  o.signatureRectangle = {10, 20, 100, 30};
  o.signatureImage = JVOPDF_idtMemory;
  o.signatureImageMemory = kImage;
  o.signatureImageMemorySize = sizeof(kImage);
  return o;
}

// Changes a copy and returns it, so a case fits into one expression and the base record is never
// altered for the next case. The temporary lives until the setter call that receives it has ended,
// as do the buffers it points to.
template <class T, class F>
T With(T value, F change) {
  change(value);
  return value;
}

// Holds 18 bytes with the NUL, so the lengths 4 and 8 passed with it stay inside the array. It
// also serves as the non-null schema pointer of a CRL case.
const unsigned char kJunk[] = "not a certificate";

// Adds nothing to ThreadTest. The tests rely on starting with a thread that has no open document,
// no signer certificate and no accepted record, as the "No file opened" and "Signer cert not set"
// cases show.
class OptionsTest : public ThreadTest {};

// Runs a table of calls on one thread, each of which must return its error code and log its text.
// Since no row is meant to succeed, no row prepares state for another, and rows such as the page
// count without a document hold wherever they stand. A new row that is accepted would break that.
TEST_F(OptionsTest, RefusalsAndTheirTexts) {
  // Targets for the output pointers. The rows that check a null pointer need the other pointer to
  // be valid, so that the null one is the only reason for the refusal.
  int offset = 0, size = 0, pages = 0;
  float width = 0;
  // Every ordered comparison with NaN is false, so a check written as "coefficient <= 0" would let
  // it through. Infinity passes such a check as well, which is why both have rows of their own
  // beside 0 and -1.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The call is wrapped in a std::function so that setters with quite different parameters fit
  // into one table. Some rows capture the locals above by reference, so the table must not outlive
  // this function.
  struct Case {
    const char* what;
    std::function<long()> call;
    long rc;
    std::wstring error;  // the ERROR line, or its beginning when it ends with "..."
  } cases[] = {
      {"certification level", [] { return JVOPDF_SetSignatureOptions(With(Signature(), [](auto& o) { o.certificationLevel = 1; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certificationLevel contains bad value: \"1\""},
      {"include option 3", [] { return JVOPDF_SetSignatureOptions(With(Signature(), [](auto& o) { o.certificatesIncludeOption = 3; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certificatesIncludeOption contains bad value: \"3\""},
      {"include option -1", [] { return JVOPDF_SetSignatureOptions(With(Signature(), [](auto& o) { o.certificatesIncludeOption = -1; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certificatesIncludeOption contains bad value: \"-1\""},
      {"hash 2", [] { return JVOPDF_SetSignatureOptions(With(Signature(), [](auto& o) { o.signatureHashAlgorithm = 2; })); },
       JVOPDF_E_HASH_NOT_ALLOWED, kHashNotAllowed},
      {"hash 9", [] { return JVOPDF_SetSignatureOptions(With(Signature(), [](auto& o) { o.signatureHashAlgorithm = 9; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. signatureHashAlgorithm contains bad value: \"9\""},
      {"profile 6", [] { return JVOPDF_SetSignatureOptions(With(Signature(), [](auto& o) { o.signatureProfile = 6; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. signatureProfile contains bad value: \"6\""},
      {"connection type 3", [] { return JVOPDF_SetConnectionOptions(Connection(3)); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. connectionType contains bad value: \"3\""},
      {"connection API 3", [] { return JVOPDF_SetConnectionOptions(Connection(1, 3)); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. connectionAPI contains bad value: \"3\""},
      {"proxy address", [] { return JVOPDF_SetConnectionOptions(With(Connection(2), [](auto& o) { o.proxyAddress = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. Proxy chosen, but proxyAddress  == NULL."},
      {"proxy user", [] { return JVOPDF_SetConnectionOptions(With(Connection(2), [](auto& o) { o.proxyUser = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. Proxy chosen, but proxyUser == NULL."},
      {"proxy password", [] { return JVOPDF_SetConnectionOptions(With(Connection(2), [](auto& o) { o.proxyPassword = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. Proxy chosen, but proxyPassword == NULL."},
      {"TSS URL", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(), [](auto& o) { o.URL = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. URL == NULL."},
      {"TSS hash 9", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(), [](auto& o) { o.hashAlg = 9; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. hashAlgorithm contains bad value: \"9\""},
      {"TSS method 4", [] { return JVOPDF_SetTimeStampServerOptions(Tss(4)); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. autheticationMethod contains bad value: \"4\""},
      {"TSS user", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(1), [](auto& o) { o.username = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. Auth method == UserPass and username == NULL."},
      {"TSS password", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(1), [](auto& o) { o.password = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. Auth method == UserPass and password == NULL."},
      {"TSS encoding", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(2), [](auto& o) { o.certificateEncoding = 2; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. encoding contains bad value: \"2\""},
      {"TSS certificate", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(2), [](auto& o) { o.certificateData = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certData == NULL."},
      {"TSS DER length 0", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(2), [](auto& o) { o.certificateLength = 0; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certLength = 0 allowed only for PEM encoding"},
      {"TSS hash 3 last", [] { return JVOPDF_SetTimeStampServerOptions(With(Tss(2), [](auto& o) { o.hashAlg = 3; })); },
       JVOPDF_E_HASH_NOT_ALLOWED, kHashNotAllowed},
      {"TSS undecodable certificate", [] { return JVOPDF_SetTimeStampServerOptions(Tss(2)); },
       JVOPDF_E_CRYPTO_APPLICATION, L"JVOTsp2 raised exception during setting TSS options. Cause=114"},
      {"added certificate encoding", [] { return JVOPDF_AddCertificate(2, kJunk, 4); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. encoding contains bad value: \"2\""},
      {"added certificate null", [] { return JVOPDF_AddCertificate(0, nullptr, 4); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certData == NULL."},
      {"added certificate DER 0", [] { return JVOPDF_AddCertificate(0, kJunk, 0); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certLength = 0 allowed only for PEM encoding"},
      {"added certificate negative", [] { return JVOPDF_AddCertificate(0, kJunk, -1); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. certLength contains bad value: \"-1\""},
      {"added certificate undecodable", [] { return JVOPDF_AddCertificate(0, kJunk, 8); },
       JVOPDF_E_ASN1_DECODING, L"JVOCrypt2 raised exception during setting added certificate. Cause=109"},
      {"coefficient NaN", [=] { return JVOPDF_ManualCorrectAllocationSpace(nan); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. coefficient contains bad value: \"nan\""},
      {"coefficient 0", [] { return JVOPDF_ManualCorrectAllocationSpace(0.0f); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. coefficient contains bad value: \"0\""},
      {"coefficient -1", [] { return JVOPDF_ManualCorrectAllocationSpace(-1.0f); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. coefficient contains bad value: \"-1\""},
      {"coefficient infinite", [=] { return JVOPDF_ManualCorrectAllocationSpace(inf); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. coefficient contains bad value: \"inf\""},
      {"auto-correction before a try", [] { return JVOPDF_AutoCorrectAllocationSpace(); },
       JVOPDF_E_NO_FAILED_TRY, L"AutoCorrection failed. Precomputed autocorrect coeficient missing."},
      {"CRL URL", [] { return JVOPDF_AddCrlServiceOptions(With(Crl(), [](auto& o) { o.URL = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. URL  == NULL."},
      {"CRL schema without length", [] { return JVOPDF_AddCrlServiceOptions(With(Crl(), [](auto& o) { o.schemaXsdData = kJunk; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. schemaXsdData and schemaXsdLenght are inconsistent."},
      {"CRL length without schema", [] { return JVOPDF_AddCrlServiceOptions(With(Crl(), [](auto& o) { o.schemaXsdLenght = 3; })); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. schemaXsdData and schemaXsdLenght are inconsistent."},
      {"signer certificate first", [] { return JVOPDF_GetSignerCertificate(5, nullptr, nullptr); },
       JVOPDF_E_NO_SIGNER_CERTIFICATE, L"Signer cert not set"},
      {"contents offset", [&] { return JVOPDF_GetLastSigContentsLocation(nullptr, &size); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. offset == NULL"},
      {"contents size", [&] { return JVOPDF_GetLastSigContentsLocation(&offset, nullptr); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. size == NULL"},
      {"visible type 3", [] { return JVOPDF_SetVisibleSignatureOptions(Visible(3)); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. type contains bad value: \"3\""},
      {"visible text", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.description = nullptr; })); },
       JVOPDF_E_INVALIDARG, L"Visible signature with text set, but text not set."},
      {"visible width", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.signatureRectangle.width = -1; })); },
       JVOPDF_E_INVALIDARG, L"Invalid custom position. (x=10, y=20, height=30, width=-1)"},
      // Rectangles that leave no room inside the margins (4 on each side, 8 between image and text).
      {"visible 0x0", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.signatureRectangle = {10, 20, 0, 0}; })); },
       JVOPDF_E_INVALIDARG, L"Signature rectangle too small. (x=10, y=20, height=0, width=0)"},
      {"visible 1x1", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.signatureRectangle = {10, 20, 1, 1}; })); },
       JVOPDF_E_INVALIDARG, L"Signature rectangle too small. (x=10, y=20, height=1, width=1)"},
      {"visible 2x2", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(1), [](auto& o) { o.signatureRectangle = {10, 20, 2, 2}; })); },
       JVOPDF_E_INVALIDARG, L"Signature rectangle too small. (x=10, y=20, height=2, width=2)"},
      {"visible 5x5", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(2), [](auto& o) { o.signatureRectangle = {10, 20, 5, 5}; })); },
       JVOPDF_E_INVALIDARG, L"Signature rectangle too small. (x=10, y=20, height=5, width=5)"},
      {"visible 10x3", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.signatureRectangle = {10, 20, 10, 3}; })); },
       JVOPDF_E_INVALIDARG, L"Signature rectangle too small. (x=10, y=20, height=3, width=10)"},
      {"visible 300x0.5", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.signatureRectangle = {10, 20, 300, 0.5f}; })); },
       JVOPDF_E_INVALIDARG, L"Signature rectangle too small. (x=10, y=20, height=0.5, width=300)"},
      {"visible image and text 16 wide", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(2), [](auto& o) { o.signatureRectangle = {10, 20, 16, 30}; })); },
       JVOPDF_E_INVALIDARG, L"Signature rectangle too small. (x=10, y=20, height=30, width=16)"},
      {"visible no image", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(1), [](auto& o) { o.signatureImage = 0; })); },
       JVOPDF_E_INVALIDARG, L"Visibile signature with image set, but signatureImage == idtNone."},
      {"visible image path", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(2), [](auto& o) { o.signatureImage = 1; })); },
       JVOPDF_E_INVALIDARG, L"Visible signature with image set, but image path not set"},
      {"visible image size", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(1), [](auto& o) { o.signatureImageMemorySize = 0; })); },
       JVOPDF_E_INVALIDARG, L"Visible signature with image set, but image array not set"},
      {"background path", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.backgroundImage = 1; })); },
       JVOPDF_E_INVALIDARG, L"Background image chosen, but path not set"},
      {"background array", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(0), [](auto& o) { o.backgroundImage = 2; })); },
       JVOPDF_E_INVALIDARG, L"Background image from array chosen, but array not set"},
      {"missing image file", [] { return JVOPDF_SetVisibleSignatureOptions(With(Visible(1), [](auto& o) {
         // Source 1 takes the image from a file. The memory image that Visible filled in does not
         // stand in for it: the "visible image path" row has the same source without a name and is
         // refused.
         o.signatureImage = 1;
         // A name that is given but cannot be opened is another failure than a missing name:
         // JVOPDF_E_INTERNAL with errCode=5 instead of JVOPDF_E_INVALIDARG. It also shows that the
         // file is tried when the record is set and not first at signing.
         o.signatureImageFilename = L"/nonexistent/sig.png";
       })); },
       JVOPDF_E_INTERNAL,
       L"PDFCore raised exception during setting visible signature parameters. errCode=5 errText=..."},
      {"page count pointer", [] { return JVOPDF_GetPageCount(nullptr); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. pageCount == NULL."},
      {"page count without document", [&] { return JVOPDF_GetPageCount(&pages); }, JVOPDF_E_NO_FILE, L"No file opened"},
      {"page size pointers", [&] { return JVOPDF_GetPageDimension(0, &width, nullptr); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. pWidth or pHeight == NULL."},
      {"page size without document", [&] { return JVOPDF_GetPageDimension(0, &width, &width); },
       JVOPDF_E_NO_FILE, L"No file opened"},
      {"font null", [] { return JVOPDF_SetFontFilename(nullptr); },
       JVOPDF_E_INVALIDARG, L"Bad parameter. fontFilename == NULL."},
      {"font missing", [] { return JVOPDF_SetFontFilename(L"/nonexistent/font.ttf"); },
       JVOPDF_E_INTERNAL, L"PDFCore raised exception during setting Font filename. errCode=5 errText=..."},
  };
  // The checks in the loop are EXPECTs, so one wrong row does not hide the rows after it.
  for (const Case& c : cases) {
    // Rows share the same two checks, so without the trace a failure would not tell which call it
    // belongs to.
    SCOPED_TRACE(c.what);
    // Cleared before each call, so that an ERROR line left by an earlier row cannot pass for the
    // text of a call that logged nothing.
    RecordingLog::Clear();
    EXPECT_EQ(c.call(), c.rc);
    const std::wstring error = LastError();
    // Looks for the last dots, because a text may have others further to the left.
    const size_t dots = c.error.rfind(L"...");
    // Only dots that end the expected text make it a prefix. For "errCode=5 errText=..." the
    // comparison stops after the equals sign, so the code is still checked while the system's
    // wording is left open. A logged text shorter than the prefix fails the comparison, since
    // substr cuts at the end without throwing.
    if (dots != std::wstring::npos && dots + 3 == c.error.size())
      EXPECT_EQ(error.substr(0, dots), c.error.substr(0, dots)) << apitest::Utf8(error);
    else
      EXPECT_EQ(error, c.error) << apitest::Utf8(error);
  }
}

// Secrets reach the log only as "****".
TEST_F(OptionsTest, PasswordsAreLoggedAsStars) {
  // The proxy type is chosen so that the proxy fields are in use, and the log is not cleared
  // between the two calls, so the dump below holds both records.
  ASSERT_EQ(JVOPDF_SetConnectionOptions(Connection(JVOPDF_connViaProxy)), 0);
  // Method 1 is the one that works with a user name and password.
  ASSERT_EQ(JVOPDF_SetTimeStampServerOptions(Tss(1)), 0);
  const std::string log = RecordingLog::Dump();
  // Finds neither "s3cretProxy" nor "s3cretTsa", wherever in the log they might stand. The two
  // checks that follow make sure that the fields were logged at all, because an empty log would
  // pass this one.
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("proxyPassword = ****"), std::string::npos) << log;
  // The user name is expected in clear next to the masked password, so masking the whole line
  // would fail.
  EXPECT_NE(log.find("username = tsauser, password = ****"), std::string::npos) << log;
  // ... but reach the HTTP client and the thread's credentials.
  VelmarkPrivat::ThreadState& s = threadState();
  // An ASSERT, because the next lines dereference the client.
  ASSERT_TRUE(s.httpClient);
  EXPECT_EQ(s.httpClient->GetUseProxy(), 1);
  EXPECT_EQ(std::wstring(s.httpClient->GetProxyPassword().c_str()), L"s3cretProxy");
  // The two passwords end in different places: the proxy's in the HTTP client, the authority's on
  // the thread itself.
  EXPECT_EQ(s.tsaAuthPassword.Get(), L"s3cretTsa");
}

// What accepted records leave for signing, and what refused ones keep.
TEST_F(OptionsTest, AcceptedRecordsReachTheSignerAndTheClients) {
  // A reference to the live state, not a snapshot, so each check below sees what the setter before
  // it left. The steps build on each other and cannot be reordered freely.
  VelmarkPrivat::ThreadState& s = threadState();
  // The defaults of signer initialisation: the signer certificate only, a time-stamp client with
  // an HTTP client that goes directly.
  EXPECT_EQ(s.signer->GetIncludeOption(), JVOCrypt2Lib::SignerCms::cptIncludeSigner);
  ASSERT_TRUE(s.tspClient && s.httpClient);
  // The signer, the time-stamp client and the HTTP client form a chain of plain pointers to
  // objects that the thread state holds. Whoever replaces one of them has to update the pointer in
  // the object before it.
  EXPECT_EQ(s.signer->GetTspClient(), s.tspClient.get());
  EXPECT_EQ(s.tspClient->GetHttpClient(), s.httpClient.get());
  EXPECT_EQ(s.httpClient->GetUseProxy(), 0);

  // The location, name and reason are null here, and the record must still be accepted.
  JVOPDF_SignatureOptions nullTexts = Signature();
  // The include option is translated, not cast: 0 stands for the chain and 2, tried below, for the
  // whole chain.
  nullTexts.certificatesIncludeOption = 0;
  nullTexts.signatureHashAlgorithm = JVOPDF_hashSHA384;
  EXPECT_EQ(JVOPDF_SetSignatureOptions(nullTexts), 0);
  EXPECT_EQ(s.signer->GetIncludeOption(), JVOCrypt2Lib::SignerCms::cptIncludeChain);
  EXPECT_EQ(s.signer->GetHashAlgorithm(), JVOCrypt2Lib::CryptHash::cptHashSHA384);
  // The thread keeps a code of its own beside the signer's enumeration value, and the two must be
  // set together. For SHA-384 it is 4.
  EXPECT_EQ(s.signatureHash, 4);
  // Sets the same record again with only this field changed, which shows that a later record
  // replaces the earlier one.
  nullTexts.certificatesIncludeOption = 2;
  EXPECT_EQ(JVOPDF_SetSignatureOptions(nullTexts), 0);
  EXPECT_EQ(s.signer->GetIncludeOption(), JVOCrypt2Lib::SignerCms::cptIncludeWholeChain);

  // A refused proxy record keeps the HTTP client; an unsupported interface leaves none.
  JVOTsp2Lib::HttpClient* http = s.httpClient.get();
  EXPECT_EQ(JVOPDF_SetConnectionOptions(With(Connection(2), [](auto& o) { o.proxyUser = nullptr; })),
            JVOPDF_E_INVALIDARG);
  // The same pointer means that the record was checked before the client was touched. A setter
  // that built the new client first would fail here.
  EXPECT_EQ(s.httpClient.get(), http);
  // JVOPDF_connWinHTTP is a known value, unlike the 3 in the table, so it passes the range check
  // and is refused later with a text of its own. By then the old client is already gone, in
  // contrast to the refusal above.
  EXPECT_EQ(JVOPDF_SetConnectionOptions(Connection(1, JVOPDF_connWinHTTP)), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"This connection API is not supported on Unix systems.");
  EXPECT_FALSE(s.httpClient);
  // The time-stamp client outlives the HTTP client here. Its pointer has to be cleared too, or it
  // would refer to a destroyed object.
  EXPECT_EQ(s.tspClient->GetHttpClient(), nullptr);

  // SHA-224 becomes internal code 2; a PEM client certificate of length 0 is read to its NUL.
  const std::string pem = jvo_testkit::ReadFile(apitest::SharedKit().pki.EndEntity("tss-client").certPem);
  // Method 2 makes the setter import the certificate, so the junk bytes of Tss have to be replaced
  // by a real one below.
  JVOPDF_TimeStampServerOptions tss = Tss(2);
  tss.hashAlg = JVOPDF_hashSHA224;
  tss.certificateEncoding = JVOPDF_encodingPEM;
  // The length of 0 works only because c_str() ends in a NUL, and the string must stay alive
  // during the call. With DER the same length is refused, as the table shows.
  tss.certificateData = reinterpret_cast<const unsigned char*>(pem.c_str());
  tss.certificateLength = 0;
  tss.tsaPolicyId = "1.3.6.1.4.1.32473.99.2";
  ASSERT_EQ(JVOPDF_SetTimeStampServerOptions(tss), 0);
  // Internal and public codes must not be mixed: the public value 2 is refused as a signature
  // hash, while 2 here is the thread's code for SHA-224.
  EXPECT_EQ(s.timestampHash, 2);
  EXPECT_EQ(s.tspClient->GetHashAlgorithm(), JVOTsp2Lib::TspHash::tspHashSHA224);
  EXPECT_EQ(std::wstring(s.tspClient->GetTsaAddress().c_str()), L"http://127.0.0.1:1/tsa");
  EXPECT_EQ(std::string(s.tspClient->GetPolicyId().c_str()), "1.3.6.1.4.1.32473.99.2");
  ASSERT_TRUE(s.tsaAuthCertificate);
  // The export has to give back the file's text character for character, line ends included.
  EXPECT_EQ(std::string(s.tsaAuthCertificate->ExportPEM().c_str()), pem);
  EXPECT_TRUE(s.tssOptionsSelected && s.tssAuthCertSelected);
  // A refused certificate keeps the one imported before.
  JVOTsp2Lib::TspCertificate* before = s.tsaAuthCertificate.get();
  // Tss(2) asks for SHA-256 and brings junk as certificate. It fails at the decoding, and because
  // its hash differs from the SHA-224 set before, a record applied halfway would show in the
  // timestampHash check that follows.
  EXPECT_EQ(JVOPDF_SetTimeStampServerOptions(Tss(2)), JVOPDF_E_CRYPTO_APPLICATION);
  EXPECT_EQ(s.tsaAuthCertificate.get(), before);
  EXPECT_EQ(s.timestampHash, 2);

  // Extra certificates (PEM to its NUL) reach the signer; the reset drops them with the rest.
  ASSERT_EQ(JVOPDF_AddCertificate(JVOPDF_encodingPEM, reinterpret_cast<const unsigned char*>(pem.c_str()), 0), 0);
  EXPECT_EQ(s.signer->GetCertificates().GetSize(), 1u);
  // 1.5 has an exact binary form, so the float can be compared for equality.
  ASSERT_EQ(JVOPDF_ManualCorrectAllocationSpace(1.5f), 0);
  EXPECT_EQ(s.allocationCoefficient, 1.5f);
  // The counterpart of everything set above. A new field in the thread state that affects signing
  // has to be put back here as well, or one signature's settings would leak into the next.
  ASSERT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  EXPECT_EQ(s.signer->GetCertificates().GetSize(), 0u);
  // The neutral coefficient is 1, not 0, which the setter itself refuses.
  EXPECT_EQ(s.allocationCoefficient, 1.0f);
  EXPECT_FALSE(s.tssOptionsSelected || s.tssAuthCertSelected || s.tsaAuthCertificate);
  EXPECT_FALSE(s.tspClient);  // until a connection or time-stamp record makes one
  EXPECT_EQ(s.signer->GetIncludeOption(), JVOCrypt2Lib::SignerCms::cptIncludeSigner);
}

TEST_F(OptionsTest, VisibleRecordsAndTheFont) {
  VelmarkPrivat::ThreadState& s = threadState();
  // Type 1 needs no text; background source 0 needs nothing.
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(With(Visible(1), [](auto& o) { o.description = nullptr; })), 0);
  EXPECT_TRUE(s.visibleSignatureOptionsSelected);
  // The accepted type has to stay 1 through the refusal below; a setter that stored the record
  // before checking it would leave 3.
  EXPECT_EQ(s.visibleOpts.type, 1u);
  EXPECT_EQ(s.visibleOpts.description, nullptr);  // the caller's pointers are not kept
  // A refusal keeps the accepted record.
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(Visible(3)), JVOPDF_E_INVALIDARG);
  EXPECT_TRUE(s.visibleSignatureOptionsSelected);
  EXPECT_EQ(s.visibleOpts.type, 1u);
  // The smallest rectangles with room inside the margins, also in millimetres (3 mm is 8.5 units).
  auto rectangle = [](unsigned type, float width, float height) {
    // The position stays at 10, 20, so only the type and the size decide the result.
    return JVOPDF_SetVisibleSignatureOptions(With(Visible(type), [&](auto& o) { o.signatureRectangle = {10, 20, width, height}; }));
  };
  // Margins of 4 on both sides take 8, which leaves 0.5 in each direction. The limit is room
  // greater than zero, not a fixed minimum size.
  EXPECT_EQ(rectangle(0, 8.5f, 8.5f), 0);
  // Type 2 shows image and text side by side: 4 + 8 + 4 = 16 are taken from the width, so 16.5
  // leaves 0.5, while the table's 16 leaves nothing and is refused. The height loses only the two
  // margins.
  EXPECT_EQ(rectangle(2, 16.5f, 8.5f), 0);
  ASSERT_EQ(JVOPDF_SetUseMetricSystem(1), 0);
  // 3 mm are 3 * 72 / 25.4 = 8.50 units, just above the 8 that the margins take. Without the
  // conversion, a 3 would be refused.
  EXPECT_EQ(rectangle(0, 3, 3), 0);
  // 2.8 mm are 7.94 units, less than the margins, so the height alone causes the refusal although
  // the width is the accepted 3 mm.
  EXPECT_EQ(rectangle(1, 3, 2.8f), JVOPDF_E_INVALIDARG);
  ASSERT_EQ(JVOPDF_SetUseMetricSystem(0), 0);
  ASSERT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  EXPECT_FALSE(s.visibleSignatureOptionsSelected);

  // The default font is the system's FreeSans, also under a JVO_ROOT that has none of its own
  // (a package unpacked there).
  EXPECT_EQ(VelmarkPrivat::fontFileName(), L"/usr/share/fonts/truetype/freefont/FreeSans.ttf");
  // The machine that runs the tests needs this font installed. The check tells a missing font
  // apart from a wrong name.
  EXPECT_TRUE(jvo_testkit::FileExists("/usr/share/fonts/truetype/freefont/FreeSans.ttf"));
  {
    // The inner block keeps the changed JVO_ROOT to these checks.
    jvo_testkit::ScopedEnv root;
    root.Set("JVO_ROOT", "/opt/relocated");
    // Initialises the thread again under the new root, so that a font name settled before the
    // change cannot answer the check.
    ASSERT_EQ(JVOPDF_InitThread(), 0);
    EXPECT_EQ(VelmarkPrivat::fontFileName(), L"/usr/share/fonts/truetype/freefont/FreeSans.ttf");
  }
  // A name set by the caller is used as given.
  ASSERT_EQ(JVOPDF_SetFontFilename(L"/usr/share/fonts/truetype/freefont/FreeSerif.ttf"), 0);
  // FreeSerif differs from the default, so the check cannot pass by falling back to FreeSans.
  EXPECT_EQ(VelmarkPrivat::fontFileName(), L"/usr/share/fonts/truetype/freefont/FreeSerif.ttf");
}

}  // namespace

}  // namespace options_test
