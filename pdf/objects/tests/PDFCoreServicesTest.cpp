#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo/pdf/JVOMutex.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/StringUtils.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace pdf_core_services_test {

using namespace JVOPDFCoreLib;
using jvo_testkit::RecordingLog;

namespace {

class PDFLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingLog::Clear();
    RecordingLog::SetMaxLevel(5);
    InstallLogging(RecordingLog::Table(), L"Velmark");
  }
  void TearDown() override {
    InstallLogging(nullptr, nullptr);
    RecordingLog::SetMaxLevel(5);
  }
  static std::vector<jvo_testkit::LogRecord> RecordsOf(const std::wstring& logger) {
    std::vector<jvo_testkit::LogRecord> out;
    for (const auto& r : RecordingLog::Records())
      if (r.logger == logger) out.push_back(r);
    return out;
  }
};

TEST_F(PDFLoggingTest, LevelsMapToTheBackEndInReverseOrder) {
  Logger log(L"JVOPDFCore.Probe");
  log.Debug(L"d");
  log.Info(std::string("i"));
  log.Warn(L"w");
  log.Error(std::string("e"));
  log.Fatal(L"f");
  log.Log(static_cast<Logger::logLevel>(0), L"zero");
  log.Log(static_cast<Logger::logLevel>(6), std::string("six"));
  auto recs = RecordsOf(L"Velmark.JVOPDFCore.Probe");
  ASSERT_EQ(recs.size(), 5u);
  const int backEndLevels[] = {5, 4, 3, 2, 1};
  const wchar_t* texts[] = {L"d", L"i", L"w", L"e", L"f"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(recs[i].level, backEndLevels[i]);
    EXPECT_EQ(recs[i].text, texts[i]);
  }
  EXPECT_TRUE(log.IsDebugEnabled());
  RecordingLog::SetMaxLevel(3);
  EXPECT_FALSE(log.IsInfoEnabled());
  EXPECT_TRUE(log.IsWarnEnabled());
}

TEST_F(PDFLoggingTest, LogfFormatsCutsLongTextsAndRefusesNullFormat) {
  Logger log(L"JVOPDFCore.Probe");
  EXPECT_FALSE(log.Logf(Logger::eInfo, static_cast<const char*>(nullptr)));
  EXPECT_FALSE(log.Logf(Logger::eInfo, static_cast<const wchar_t*>(nullptr)));
  EXPECT_TRUE(log.Logf(Logger::eInfo, "n=%d s=%s", 7, "x"));
  EXPECT_TRUE(log.Logf(Logger::eWarn, L"w=%d %ls", 8, L"y"));
  std::string longText(10000, 'a');
  EXPECT_TRUE(log.Logf(Logger::eDebug, "%s", longText.c_str()));
  std::wstring longWide(10000, L'b');
  EXPECT_TRUE(log.Logf(Logger::eDebug, L"%ls", longWide.c_str()));
  auto recs = RecordsOf(L"Velmark.JVOPDFCore.Probe");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].text, L"n=7 s=x");
  EXPECT_EQ(recs[1].text, L"w=8 y");
  EXPECT_EQ(recs[2].text, std::wstring(8191, L'a'));
  EXPECT_EQ(recs[3].text.substr(0, 100), std::wstring(100, L'b'));
  EXPECT_LE(recs[3].text.size(), 8191u);
}

TEST_F(PDFLoggingTest, LoggerBuiltBeforeInstallationStaysSilent) {
  InstallLogging(nullptr, nullptr);
  Logger early(L"JVOPDFCore.Early");
  InstallLogging(RecordingLog::Table(), nullptr);
  early.Error(L"lost");
  EXPECT_FALSE(early.IsErrorEnabled());
  EXPECT_TRUE(RecordingLog::Records().empty());
}

TEST_F(PDFLoggingTest, ExceptionLogsItsTextAndWrappersKeepTheInnerCode) {
  PDFException inner("m", "A", "f", nullptr);
  EXPECT_EQ(inner.GetErrCode(), ERR_GENERAL);
  const std::string innerText = "PDFException (text=m, errCode=6, sourceClass=A, sourceMethod=f)";
  EXPECT_EQ(inner.ToString(), innerText);

  PDFException malformed("bad", ERR_MALFORMED_PDF, "A", "f", nullptr);
  PDFException wrapper("bad", "B", "g", &malformed);
  EXPECT_EQ(wrapper.GetErrCode(), ERR_MALFORMED_PDF);
  EXPECT_EQ(wrapper.ToString(),
            "PDFException (text=bad, errCode=2, sourceClass=B, sourceMethod=g), innerException= "
            "PDFException (text=bad, errCode=2, sourceClass=A, sourceMethod=f)");
  PDFException coded("x", ERR_BAD_ARGUMENT, "C", "h", &malformed);
  EXPECT_EQ(coded.GetErrCode(), ERR_BAD_ARGUMENT);
  EXPECT_STREQ(coded.what(), "x");

  auto recs = RecordsOf(L"Velmark.JVOPDFCore.PDFException");
  ASSERT_EQ(recs.size(), 4u);
  for (const auto& r : recs) EXPECT_EQ(r.level, 4);  // Info
  EXPECT_EQ(recs[0].text, std::wstring(innerText.begin(), innerText.end()));

  // Catching by value copies without logging; the copy owns its own chain.
  RecordingLog::Clear();
  PDFException* outer = new PDFException(wrapper);
  PDFException copy = *outer;
  delete outer;
  ASSERT_NE(copy.GetInnerException(), nullptr);
  EXPECT_EQ(copy.GetInnerException()->GetSourceClass(), "A");
  PDFException again(copy);
  EXPECT_EQ(again.ToString(), wrapper.ToString());
  EXPECT_TRUE(RecordingLog::Records().empty());

  wrapper.LogErr();
  recs = RecordsOf(L"Velmark.JVOPDFCore.PDFException");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, 2);
}

TEST_F(PDFLoggingTest, ExceptionsShareOneLoggerThatFollowsInstallation) {
  auto countCreated = [] {
    int n = 0;
    for (const auto& name : RecordingLog::CreatedNames())
      if (name.find(L"PDFException") != std::wstring::npos) ++n;
    return n;
  };
  int before = countCreated();
  for (int i = 0; i < 200; ++i) PDFException e("hot", "A", "f", nullptr);
  EXPECT_LE(countCreated() - before, 1);
  EXPECT_EQ(RecordsOf(L"Velmark.JVOPDFCore.PDFException").size(), 200u);

  // A new installation (a new root name here) is picked up by the next exception.
  InstallLogging(RecordingLog::Table(), L"Other");
  PDFException e("after", "A", "f", nullptr);
  auto recs = RecordsOf(L"Other.JVOPDFCore.PDFException");
  ASSERT_EQ(recs.size(), 1u);

  // Without a table nothing is logged.
  RecordingLog::Clear();
  InstallLogging(nullptr, nullptr);
  PDFException silent("quiet", "A", "f", nullptr);
  EXPECT_TRUE(RecordingLog::Records().empty());
}

TEST(StringUtilsTest, ParsePositiveIntFromWString) {
  struct Case {
    const wchar_t* text;
    unsigned first, count;
    int expected;
  } cases[] = {
      {L"D:2015", 2, 4, 2015}, {L"D:2015", 4, 4, -1},  {L"D:20a5", 2, 4, -1},
      {L"D:07", 2, 2, 7},      {L"2147483647", 0, 10, 2147483647},
      {L"2147483648", 0, 10, -1}, {L"-1", 0, 2, -1},  {L"12", 0, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StringUtils::ParsePositiveIntFromWString(c.text, c.first, c.count), c.expected)
        << "text " << std::string(c.text, c.text + wcslen(c.text)) << " from " << c.first;
}

TEST(StringUtilsTest, Utf16ConversionsAgainstIconv) {
  EXPECT_EQ(StringUtils::WstringToUtf16(L"A", true), (std::vector<unsigned short>{0xFEFF, 0x41}));
  EXPECT_EQ(StringUtils::WstringToUtf16(std::wstring(1, wchar_t(0x1F600)), false),
            (std::vector<unsigned short>{0xD83D, 0xDE00}));

  // Czech text: the UTF-8 and UTF-16BE bytes come from the iconv program.
  const std::wstring czech = L"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148";
  const std::string utf8Text = "P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8d"
                               "k\xc3\xbd k\xc5\xaf\xc5\x88";
  jvo_testkit::CommandOptions opt;
  opt.input = utf8Text;
  auto be = jvo_testkit::RunOk({"iconv", "-f", "UTF-8", "-t", "UTF-16BE"}, opt);
  std::vector<unsigned short> expected;
  for (size_t i = 0; i + 1 < be.out.size(); i += 2)
    expected.push_back(static_cast<unsigned short>(static_cast<unsigned char>(be.out[i]) << 8 |
                                                   static_cast<unsigned char>(be.out[i + 1])));
  EXPECT_EQ(StringUtils::WstringToUtf16(czech, false), expected);
  auto utf8 = StringUtils::WstringToUtf8(czech);
  EXPECT_EQ(std::string(utf8.begin(), utf8.end()), utf8Text);
  EXPECT_EQ(StringUtils::Utf16ToWideChar(expected), czech);
  EXPECT_EQ(StringUtils::MultiByte2WideChar(utf8Text, "UTF-8"), czech);

  // Conversion failures give empty results; an unpaired surrogate throws.
  EXPECT_TRUE(StringUtils::WstringToUtf8(std::wstring(1, wchar_t(0xD800))).empty());
  EXPECT_TRUE(StringUtils::WstringToUtf8(L"A" + std::wstring(1, wchar_t(0x110000))).empty());
  EXPECT_TRUE(StringUtils::WstringToUtf8(std::wstring(1, wchar_t(-1))).empty());
  EXPECT_EQ(StringUtils::WstringToUtf8(std::wstring(1, wchar_t(0xFFFF))),
            (std::vector<unsigned char>{0xEF, 0xBF, 0xBF}));
  EXPECT_TRUE(StringUtils::MultiByte2WideChar("\xff\xfe", "UTF-8").empty());
  EXPECT_TRUE(StringUtils::MultiByte2WideChar("abc", "NO-SUCH-CODESET").empty());
  EXPECT_THROW(StringUtils::Utf16ToWideChar({0x41, 0xD800}), std::exception);
  // Texts end at their first NUL.
  EXPECT_EQ(StringUtils::Utf16ToWideChar({0x41, 0x00, 0x42}), L"A");
  EXPECT_EQ(StringUtils::WstringToUtf8(std::wstring(L"A\0B", 3)), (std::vector<unsigned char>{0x41}));
}

TEST(UtilsTest, ToByteArrayLowOrder) {
  EXPECT_EQ(Utils::ToByteArrayLowOrder<unsigned int>(258),
            (std::vector<unsigned char>{2, 1, 0, 0}));
}

TEST(JVOMutexTest, SameThreadMayLockAgain) {
  JVOMutex m;
  ASSERT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.Unlock(), 0);
  EXPECT_EQ(m.Unlock(), 0);
}

}  // namespace

}  // namespace pdf_core_services_test
