/*
 * Checks what surrounds the OCSP response classes: entry points, exception texts, the string
 * class, text helpers and logging. Most tests are direct calls compared with literal results. The
 * logging tests share process-wide state, namely the table given to JVOOcsp2_InitializeLogging and
 * the recorder behind RecordingLog. Their fixture therefore clears the recorder and sets its level
 * before a test and removes the table after it. A logger registers with the table when it is
 * constructed, so a test installs the table before it makes the object whose lines it wants to
 * see.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <ctime>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "jvo/crypt/CryptException.h"
#include "jvo/ocsp/Ocsp2.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/OcspLogger.h"
#include "jvo/ocsp/OcspResponse.h"
#include "jvo/ocsp/StlString.h"
#include "jvo/ocsp/Utils.h"
#include "jvo_testkit/RecordingLog.h"

namespace ocsp_frame_test {

using namespace JVOOcsp2Lib;
using jvo_testkit::RecordingLog;

namespace {

// A handler for std::exception does not catch this type, so callers need a handler of their own
// for it.
static_assert(!std::is_base_of<std::exception, OcspException>::value, "no standard base");
// This shows only that the types differ. That neither is caught as the other's base is tested at
// run time, by the order of the handlers in CarriesCodeAndDetailAndCopiesItsTexts.
static_assert(!std::is_same<OcspException, JVOCrypt2Lib::CryptException>::value, "own type");
static_assert(std::is_base_of<JVO_LogHelper, OcspLogger>::value, "logger over the helper");

// Copying into a wstring lets EXPECT_EQ compare characters instead of pointers, and the text
// outlives the temporary exception.
std::wstring Text(int code) { return OcspException(code, nullptr).GetErrorDescription(); }

// Success is 1, not 0, whichever argument is passed. One Uninitialize follows two Initialize calls
// here, so the calls need not be paired.
TEST(OcspFrame, EntryPointsReportSuccess) {
  EXPECT_EQ(JVOOcsp2_Initialize(0), 1);
  EXPECT_EQ(JVOOcsp2_Initialize(1), 1);  // twice is harmless
  EXPECT_EQ(JVOOcsp2_Uninitialize(), 1);
  // OpenSSL stays usable afterwards: the process may still hold responses.
  EXPECT_NE(EVP_get_digestbyname("SHA256"), nullptr);
}

TEST(OcspException, DescriptionsByCode) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {OCSP_E_INTERNAL, L"An internal error."},
      {OCSP_E_BAD_PARAMETER, L"Bad parameter value."},
      {OCSP_E_NO_SERVER_CERTIFICATE, L"The server authentication certificate is not set."},
      {OCSP_E_NO_RESPONSE, L"No response was present."},
      {OCSP_E_INVALID_SIGNATURE, L"Invalid signature."},
      {OCSP_E_VERIFICATION, L"Response verification error."},
      {OCSP_E_PASSWORD_CHARACTERS, L"Password contains invalid characters"},  // no final full stop
      {OCSP_E_CERT_NOT_TIME_VALID,
       L"Certificate or one of the certificates in the certificate chain is not time valid."},
      {OCSP_E_PARSE, L"Unable to parse response."},
      {OCSP_E_RESPONSE_NOT_TIME_VALID, L"Response is not time valid."},
      {5, L"Unspecified error"},
      {100, L"Unspecified error"},
      {139, L"Unspecified error"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.code), c.text) << c.code;
  // The table above names selected codes; this loop walks the whole numeric range between its two
  // ends. It relies on the codes being contiguous: a number in between without a text of its own
  // fails here.
  for (int code = OCSP_E_INTERNAL; code <= OCSP_E_RESPONSE_NOT_TIME_VALID; ++code)
    EXPECT_NE(Text(code), L"Unspecified error") << code;
}

TEST(OcspException, CarriesCodeAndDetailAndCopiesItsTexts) {
  try {
    OcspException::Throw(OCSP_E_BAD_PARAMETER, L"pResp=NULL");
    FAIL() << "Throw returned";
  } catch (const JVOCrypt2Lib::CryptException&) {
    FAIL() << "caught as the crypto library's exception";
  } catch (const OcspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), OCSP_E_BAD_PARAMETER);
    EXPECT_STREQ(e.GetErrorDetail().c_str(), L"pResp=NULL");
    // The first copy lives on the heap so that it can be destroyed before the second one is read.
    // If copies shared the detail's storage, the checks below would read freed memory.
    auto* copy = new OcspException(e);
    OcspException second(*copy);
    delete copy;
    EXPECT_STREQ(second.GetErrorDescription(), L"Bad parameter value.");
    EXPECT_STREQ(second.GetErrorDetail().c_str(), L"pResp=NULL");
  }
  // Without a detail the text is empty (never a null pointer to print).
  OcspException none(5, nullptr);
  EXPECT_TRUE(none.GetErrorDetail().empty());
}

TEST(OcspStlString, NullTextsAndSingleCharacters) {
  // Null is handled in two ways: constructing from it gives an empty text with a usable pointer,
  // while assigning it makes c_str() return null. Both count as empty, so callers should test
  // empty() before using the pointer.
  StlString s(static_cast<const char*>(nullptr));
  EXPECT_NE(s.c_str(), nullptr);
  EXPECT_TRUE(s.empty());
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.c_str(), nullptr);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.length(), 0u);
  // The string must recover from the null state left by the assignment above.
  s = 'A';
  EXPECT_STREQ(s.c_str(), "A");
  s += "bc";
  s += 'd';
  EXPECT_STREQ(s.c_str(), "Abcd");
  StlStringW w(L"x");
  w.append(static_cast<const wchar_t*>(nullptr));
  EXPECT_STREQ(w.c_str(), L"x");
}

TEST(OcspUtils, HexTexts) {
  const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
  // The third argument is the group size in bytes. A null separator puts nothing between the
  // groups.
  EXPECT_EQ(Utils::Bin2HexStr(bytes, 3, 1, nullptr), "0aff00");
  // Groups are counted from the left: 0A FF fills the first group of two and 00 starts the next,
  // giving 0aff:00 with no separator at the end.
  EXPECT_EQ(Utils::Bin2HexStr(bytes, 3, 2, ":"), "0aff:00");
  EXPECT_EQ(Utils::Bin2HexStr(bytes, 3, 0, ":"), "0aff00");  // no group: no separator
  std::string out = "old";
  // Unlike Bin2HexStr this gives upper-case digits with blanks between groups, and the earlier
  // content of the output string does not show in the result.
  EXPECT_EQ(Utils::Bignum2HexStr(bytes, 3, 1, out), "0A FF 00");
  EXPECT_EQ(Utils::Bignum2HexStr(bytes, 3, 0, out), "0AFF00");
  EXPECT_EQ(Utils::htoi("0x1F"), 31);
  EXPECT_EQ(Utils::htoi("ff"), 255);
  std::vector<unsigned char> bin;
  // An odd digit count is read from the left: "abc" gives AB and then a lone C as 0x0C, not 0A BC.
  // The return value is the number of bytes.
  EXPECT_EQ(Utils::HexStr2Bin("abc", bin), 2);
  EXPECT_EQ(bin, (std::vector<unsigned char>{0xAB, 0x0C}));
  EXPECT_EQ(Utils::HexStr2Bin("", bin), 0);
}

TEST(OcspUtils, StringOperations) {
  std::vector<std::string> parts;
  // With 1 as the last argument the empty part after the final comma is dropped, but the empty one
  // in the middle stays. With 0, as below, both stay.
  EXPECT_EQ(Utils::SplitString("a,,b,", ",", parts, 1), 1);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b"}));
  parts.clear();
  Utils::SplitString("a,,b,", ",", parts, 0);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(Utils::SplitString("", ",", parts, 0), 0);

  // Each search restarts at the replacement, so the new text can match again.
  std::string t = "abb";
  // The steps are abb, ab, a: the first replacement leaves an a in front of the remaining b, which
  // matches once more.
  EXPECT_EQ(Utils::StringReplaceAll(t, "ab", "a"), "a");
  // A replacement that holds what it replaces must still end.
  t = "aba";
  EXPECT_EQ(Utils::StringReplaceAll(t, "a", "aa"), "aabaa");
  t = "xyz";
  EXPECT_EQ(Utils::StringReplaceAll(t, "", "q"), "xyz");
  t = "aXbXc";
  EXPECT_EQ(Utils::RemoveSubstr(t, "X"), "abc");
  // The text is changed in place: this call removes nothing and still sees the abc that the
  // previous call left in t.
  EXPECT_EQ(Utils::RemoveSubstr(t, ""), "abc");

  std::string name = "sha256WithRSAEncryption";
  EXPECT_EQ(Utils::CutRight(name, "With"), "sha256");
  std::string path = "a/b/c";
  EXPECT_EQ(Utils::CutLeft(path, "/"), "b/c");
  std::string blanks = "   ";
  EXPECT_EQ(Utils::Trim(blanks, " "), "");
  std::string padded = "\t x \t";
  EXPECT_EQ(Utils::Trim(padded, " \t"), "x");

  unsigned long end = 7;
  // The last argument is not a start offset, because a search from offset 1 would stop at the bc
  // there. The match expected is the one at 4, and end is set just past it: 4 + 2 = 6.
  EXPECT_EQ(Utils::MyFind("abcabc", "bc", &end, 1), 4);
  EXPECT_EQ(end, 6u);
  EXPECT_EQ(Utils::MyFind("abc", "x", &end, 0), -1);
  EXPECT_EQ(end, static_cast<unsigned long>(-1));
  end = 7;
  EXPECT_EQ(Utils::MyFind("abc", "", &end, 0), -1);
  // An empty search text leaves end as it was, whereas a search that finds nothing overwrites it
  // with -1.
  EXPECT_EQ(end, 7u);
  EXPECT_TRUE(Utils::StartsWith("abc", "ab"));
  EXPECT_FALSE(Utils::StartsWith("a", "ab"));
  // The text sought also occurs earlier, at 1, so testing only the first match would give the
  // wrong answer.
  EXPECT_TRUE(Utils::EndsWith("abcbc", "bc"));
  EXPECT_FALSE(Utils::EndsWith("abc", "b"));
  EXPECT_EQ(Utils::ToUpper("sha-256"), "SHA-256");
}

TEST(OcspUtils, CharacterSets) {
  // U+010D (c with caron) is two UTF-8 bytes and no ASCII character.
  EXPECT_EQ(Utils::WideChar2String(L"\u010d", true), "");
  // 0x10D splits into 4 and 0x0D, giving the bytes C0+4 = C4 and 80+0D = 8D.
  EXPECT_EQ(Utils::WideChar2String(L"\u010d", false), "\xC4\x8D");
  // The literal is split because a hex escape takes as many hex digits as follow, and the letter a
  // is one.
  EXPECT_EQ(Utils::MultiByte2WideChar("\xC4\x8D" "a", "UTF-8"), L"\u010d" L"a");
  EXPECT_EQ(Utils::MultiByte2WideChar("\xC4", "UTF-8"), L"");  // cut sequence
  EXPECT_EQ(Utils::MultiByte2WideChar("a", "NO-SUCH-SET"), L"");
  EXPECT_EQ(Utils::UTF8Decode("\xC4\x8D"), "\xC4\x8D");
  EXPECT_EQ(Utils::UTF8Decode("\xFF"), "");
  // A long text converts in one piece.
  const std::string longText(10000, 'x');
  EXPECT_EQ(Utils::MultiByte2WideChar(longText, "UTF-8").size(), 10000u);
}

TEST(OcspUtils, TimeTexts) {
  const time_t epoch = 0;
  // With false the epoch reads as midnight, that is in UTC, so the expected texts do not depend on
  // the machine's time zone.
  EXPECT_EQ(Utils::ConvTime_t(&epoch, false), L"19700101000000");
  EXPECT_EQ(Utils::ConvTime_t("%d.%m.%Y %H:%M:%S", &epoch, false), L"01.01.1970 00:00:00");
  const std::string longFormat(100, 'x');
  // Longer results are cut, not refused: of 100 characters 79 remain.
  EXPECT_EQ(Utils::ConvTime_t(longFormat.c_str(), &epoch, false), std::wstring(79, L'x'));
}

class OcspLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingLog::Clear();
    RecordingLog::SetMaxLevel(5);
  }
  // Loggers made by later tests must not reach the recorder.
  void TearDown() override { JVOOcsp2_InitializeLogging(nullptr); }
};

TEST_F(OcspLogging, LoggersCarryTheRootNameAndLogBeforeThrowing) {
  EXPECT_EQ(JVOOcsp2_InitializeLogging(RecordingLog::Table()), 1);
  {
    // The inner block destroys the response, and its logger with it, before the count of live
    // loggers is checked at the end.
    OcspResponse response;
    EXPECT_EQ(RecordingLog::CreatedNames().back(), L"JVOOcsp2.OcspResponse");
    try {
      response.Decode(nullptr, 5);
      FAIL();
    } catch (const OcspException& e) {
      EXPECT_EQ(e.GetErrorNumber(), OCSP_E_NO_RESPONSE);
    }
    const auto records = RecordingLog::Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().logger, L"JVOOcsp2.OcspResponse");
    EXPECT_EQ(records.back().level, 2);
    EXPECT_EQ(records.back().text, L"Decode: pResponse=NULL");

    // ERROR off: no line, still the exception.
    RecordingLog::Clear();
    RecordingLog::SetMaxLevel(1);
    // The pointer is valid and the size is zero, so this fails for another reason than the null
    // pointer above. Errors have level 2, which the limit of 1 shuts out.
    EXPECT_THROW(response.Decode(reinterpret_cast<const unsigned char*>("x"), 0), OcspException);
    EXPECT_TRUE(RecordingLog::Records().empty());
  }
  EXPECT_EQ(RecordingLog::LiveLoggers(), 0);
}

TEST_F(OcspLogging, NullTableSilencesLaterLoggers) {
  JVOOcsp2_InitializeLogging(RecordingLog::Table());
  EXPECT_EQ(JVOOcsp2_InitializeLogging(nullptr), 1);
  // The table is already gone when this logger is made, so it stays unbound and its calls must do
  // nothing.
  OcspLogger logger(L"Quiet");
  EXPECT_FALSE(logger.IsBound());
  EXPECT_EQ(logger.IsError(), 0);
  EXPECT_EQ(logger.IsDebug(), 0);
  logger.Error(L"nothing");
  EXPECT_TRUE(RecordingLog::Records().empty());
}

TEST_F(OcspLogging, ErrorsOpenSSLLogsTheQueueAndAlwaysEmptiesIt) {
  JVOOcsp2_InitializeLogging(RecordingLog::Table());
  OcspLogger logger(StlStringW(L"Probe"));

  ERR_raise_data(ERR_LIB_OCSP, OCSP_R_SIGNATURE_FAILURE, "marker");
  // An empty text suppresses the line but not the clearing; entries left in the queue would be
  // blamed on a later OpenSSL call.
  logger.ErrorsOpenSSL(StlString(""));
  EXPECT_TRUE(RecordingLog::Records().empty());
  EXPECT_EQ(ERR_peek_error(), 0u);

  ERR_raise_data(ERR_LIB_OCSP, OCSP_R_SIGNATURE_FAILURE, "marker");
  logger.ErrorsOpenSSL(StlString("Verify: Error OCSP_basic_verify"));
  EXPECT_EQ(ERR_peek_error(), 0u);
  const auto records = RecordingLog::Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, L"JVOOcsp2.Probe");
  EXPECT_EQ(records[0].level, 2);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(records[0].text.rfind(L"Verify: Error OCSP_basic_verify openssl errors:\n", 0), 0u);
  EXPECT_NE(records[0].text.find(L"signature failure"), std::wstring::npos);
  EXPECT_NE(records[0].text.find(L"marker"), std::wstring::npos);
}

}  // namespace

}  // namespace ocsp_frame_test
