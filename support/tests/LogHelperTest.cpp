#include <gtest/gtest.h>

#include <string>

#include "jvo/LogHelper.h"
#include "jvo_testkit/RecordingLog.h"

namespace log_helper_test {

using jvo_testkit::RecordingLog;

namespace {

class LogHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingLog::Clear();
    JVO_LogHelper::InitInterface(nullptr);
    JVO_LogHelper::InitRootName(nullptr);
  }
  void TearDown() override {
    JVO_LogHelper::InitInterface(nullptr);
    JVO_LogHelper::InitRootName(nullptr);
  }
};

TEST_F(LogHelperTest, LoggerBoundOnlyWhenTableInstalledAtConstruction) {
  JVO_LogHelper before(L"Early");
  JVO_LogHelper::InitInterface(RecordingLog::Table());
  JVO_LogHelper after(L"Late");
  before.Error(L"lost");
  after.Error(L"kept");
  EXPECT_FALSE(before.IsBound());
  EXPECT_EQ(before.IsError(), 0);
  EXPECT_EQ(after.IsError(), 1);

  // A bound logger keeps its copied table after the table is removed.
  JVO_LogHelper::InitInterface(nullptr);
  JVO_LogHelper later(L"AfterClear");
  after.Warning(L"still");
  later.Warning(L"never");
  auto recs = RecordingLog::Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].text, L"kept");
  EXPECT_EQ(recs[0].level, 2);
  EXPECT_EQ(recs[1].text, L"still");
  EXPECT_EQ(recs[1].level, 3);
}

TEST_F(LogHelperTest, FullNameFollowsRootNameRules) {
  JVO_LogHelper::InitInterface(RecordingLog::Table());
  struct Case {
    const wchar_t* root;
    const wchar_t* component;
    const wchar_t* expected;  // null: silent
  } cases[] = {
      {L"JVOCrypt2", L"X509Chain", L"JVOCrypt2.X509Chain"},
      {nullptr, L"X509Chain", L"X509Chain"},
      {L"JVOCrypt2", L".Other.Name", L"Other.Name"},
      {L"JVOCrypt2", L".", nullptr},
      {L"JVOCrypt2", L"", nullptr},
      {L"JVOCrypt2", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    RecordingLog::Clear();
    JVO_LogHelper::InitRootName(c.root);
    JVO_LogHelper log(c.component);
    auto names = RecordingLog::CreatedNames();
    if (c.expected) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0], c.expected);
      EXPECT_TRUE(log.IsBound());
    } else {
      EXPECT_TRUE(names.empty());
      EXPECT_FALSE(log.IsBound());
    }
  }
}

TEST_F(LogHelperTest, LevelsAndDestroy) {
  JVO_LogHelper::InitInterface(RecordingLog::Table());
  RecordingLog::SetMaxLevel(3);
  {
    JVO_LogHelper log(L"Levels");
    EXPECT_EQ(RecordingLog::LiveLoggers(), 1);
    EXPECT_EQ(log.IsFatal(), 1);
    EXPECT_EQ(log.IsWarning(), 1);
    EXPECT_EQ(log.IsInfo(), 0);
    EXPECT_EQ(log.IsDebug(), 0);
    EXPECT_EQ(log.IsDebugSecret(), 0);
    log.DebugSecret(L"secret");
    log.DebugSecretFormat(L"%ls", L"secret");
  }
  EXPECT_EQ(RecordingLog::LiveLoggers(), 0);
  EXPECT_TRUE(RecordingLog::Records().empty());
}

TEST_F(LogHelperTest, FormattedMessagesAtTheBufferLimit) {
  JVO_LogHelper::InitInterface(RecordingLog::Table());
  JVO_LogHelper log(L"Fmt");
  std::wstring fits(1023, L'a');
  std::wstring tooLong(1024, L'b');
  log.InfoFormat(L"%ls", fits.c_str());
  log.InfoFormat(L"%ls", tooLong.c_str());
  log.InfoFormat(L"%ls", L"");
  log.DebugFormat(L"%d-%s-%ls", 42, "narrow", L"\u010D");
  auto recs = RecordingLog::Records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].text, fits);
  EXPECT_EQ(recs[1].text, L"Message too long.");
  EXPECT_EQ(recs[2].text, L"");
  EXPECT_EQ(recs[3].text, L"42-narrow-\u010D");
}

TEST_F(LogHelperTest, OwnDomainKeepsItsOwnStateAndTruncationPolicy) {
  JVO_LogDomain::Settings settings;
  settings.overflow = JVO_LogOverflow::Truncate;
  settings.truncateKeepDebug = 1000;
  settings.debugSuffix = false;
  JVO_LogDomain domain(settings);
  domain.InitInterface(RecordingLog::Table(), 13);
  domain.InitRootName(L"JVOFerrowHost");
  JVO_LogHelper silent(L"Default");  // the default domain has no table
  JVO_LogHelper log(L"Receiver", domain);
  EXPECT_FALSE(silent.IsBound());
  ASSERT_TRUE(log.IsBound());
  std::wstring tooLong(2000, L'c');
  log.ErrorFormat(L"%ls", tooLong.c_str());
  log.DebugFormat(L"%ls", tooLong.c_str());
  auto recs = RecordingLog::Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].logger, L"JVOFerrowHost.Receiver");
  EXPECT_EQ(recs[0].text, std::wstring(999, L'c') + L"...(message too long)");
  EXPECT_EQ(recs[1].text, std::wstring(1000, L'c'));
}

// The overflow rules of the programs' builds, through a domain of each.
TEST_F(LogHelperTest, NamedOverflowRules) {
  const std::wstring suffix = L"...(message too long)";
  auto a = [](size_t n) { return std::wstring(n, L'a'); };
  struct Case {
    const char* build;
    JVO_LogDomain::Settings settings;
    bool debug;
    size_t length;          // of the formatted text
    std::wstring expected;
  } cases[] = {
      {"library", JVO_LogDomain::Settings::Library(), false, 1023, a(1023)},
      {"library", JVO_LogDomain::Settings::Library(), false, 1024, L"Message too long."},
      {"library", JVO_LogDomain::Settings::Library(), true, 1024, L"Message too long."},
      {"card manager", JVO_LogDomain::Settings::CardManager(), false, 0, L""},
      {"host", JVO_LogDomain::Settings::NativeHost(), false, 1023, a(1023)},
      {"host", JVO_LogDomain::Settings::NativeHost(), false, 1024, a(999) + suffix},
      {"host", JVO_LogDomain::Settings::NativeHost(), false, 5000, a(999) + suffix},
      {"host", JVO_LogDomain::Settings::NativeHost(), false, 0, suffix},
      {"host", JVO_LogDomain::Settings::NativeHost(), true, 1023, a(1023)},
      {"host", JVO_LogDomain::Settings::NativeHost(), true, 1024, a(1000)},
      {"host", JVO_LogDomain::Settings::NativeHost(), true, 0, L""},
      {"plug-in", JVO_LogDomain::Settings::Plugin(), false, 10239, a(10239)},
      {"plug-in", JVO_LogDomain::Settings::Plugin(), false, 10300, a(10215) + suffix},
      {"plug-in", JVO_LogDomain::Settings::Plugin(), true, 10300, a(10215) + suffix},
      {"plug-in", JVO_LogDomain::Settings::Plugin(), true, 0, suffix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.build) + (c.debug ? " debug " : " info ") +
                 std::to_string(c.length));
    RecordingLog::Clear();
    JVO_LogDomain domain(c.settings);
    domain.InitInterface(RecordingLog::Table(), 13);
    JVO_LogHelper log(L"Fmt", domain);
    std::wstring text = a(c.length);
    if (c.debug)
      log.DebugFormat(L"%ls", text.c_str());
    else
      log.InfoFormat(L"%ls", text.c_str());
    auto recs = RecordingLog::Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, c.expected);
  }
}

}  // namespace

}  // namespace log_helper_test
