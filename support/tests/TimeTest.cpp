#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "jvo/Time.h"
#include "jvo_testkit/Process.h"

namespace time_test {

using jvo_testkit::CommandOptions;
using jvo_testkit::RunCommand;

namespace {

// Seconds since the epoch that `date -d` gives for a text, or -1 when it refuses the text
// or the time lies before 1970.
long long DateSeconds(const std::string& input, const std::string& tz = "") {
  CommandOptions options;
  std::vector<std::string> argv{"date"};
  if (tz.empty())
    argv.push_back("-u");
  else
    options.env["TZ"] = tz;
  argv.insert(argv.end(), {"-d", input, "+%s"});
  auto r = RunCommand(argv, options);
  if (r.exitCode != 0) return -1;
  long long v = std::stoll(r.out);
  return v < 0 ? -1 : v;
}

TEST(Time, AsnTimesAgreeWithDate) {
  struct Case {
    const char* asn1;
    const char* date;  // the same moment written for date -u -d
  } cases[] = {
      {"491231235959Z", "2049-12-31 23:59:59"},  // YY below 50: 20YY
      {"500101000000Z", "1950-01-01 00:00:00"},  // 19YY, before 1970
      {"700101000000Z", "1970-01-01 00:00:00"},
      {"991231235959Z", "1999-12-31 23:59:59"},
      {"000229120000Z", "2000-02-29 12:00:00"},
      {"19691231235959Z", "1969-12-31 23:59:59"},
      {"20150230120000Z", "2015-02-30 12:00:00"},  // no 30 February
      {"20230229000000Z", "2023-02-29 00:00:00"},
      {"20240229235959Z", "2024-02-29 23:59:59"},
      {"20151301000000Z", "2015-13-01 00:00:00"},
      {"20150101240000Z", "2015-01-01 24:00:00"},
      {"20150101235960Z", "2015-01-01 23:59:60"},
      {"20150101120000.123Z", "2015-01-01 12:00:00.123"},
      {"20150101120000.9Z", "2015-01-01 12:00:00.9"},
      {"99991231235959Z", "9999-12-31 23:59:59"},
      {"20380119031408Z", "2038-01-19 03:14:08"},
      {"150615083000Z", "2015-06-15 08:30:00"},
  };
  for (const auto& c : cases) {
    long long expected = DateSeconds(c.date);
    EXPECT_EQ((long long)JVO_Time_MakeGMTime(c.asn1), expected) << c.asn1;
  }
}

TEST(Time, MalformedAsnTimesAreRefused) {
  const char* bad[] = {
      "20150101120000+0100",    // offset instead of Z
      "20150101120000.5+0100",  // an offset behind a fraction is not dropped silently
      "20150101120000.Z",
      "20150101120000.12",
      "20150101120000z",   // lower-case z
      "2015010112000Z",    // 14 characters
      "201501011200000Z",  // 16 characters
      "2015O101120000Z",   // a letter O
      "1501011200Z",
      "",
      "20150101120000Z20150101120000Z20150101120000Z12345",  // 50 characters
  };
  for (const char* t : bad) EXPECT_EQ(JVO_Time_MakeGMTime(t), (time_t)-1) << t;
  EXPECT_EQ(JVO_Time_MakeGMTime(nullptr), (time_t)-1);
}

TEST(Time, PatternedUtcValues) {
  struct Case {
    const char* value;
    const char* format;
    const char* date;  // null: refused
  } cases[] = {
      {"2015-Feb-03 04:05:06", "YYYY-MMC-DD HH:MI:SS", "2015-02-03 04:05:06"},
      {"2015-fEB-03 04:05:06", "YYYY-MMC-DD HH:MI:SS", "2015-02-03 04:05:06"},
      {"03.11.2016 17:45", "DD.MM.YYYY HH:MI", "2016-11-03 17:45:00"},
      {"49/12/31", "YY/MM/DD", "2049-12-31 00:00:00"},
      {"50/12/31", "YY/MM/DD", nullptr},  // 1950: before 1970
      {"2015-Fox-03 04:05:06", "YYYY-MMC-DD HH:MI:SS", nullptr},
      {"2015-02-30", "YYYY-MM-DD", nullptr},
      {"2015-02-3", "YYYY-MM-DD", nullptr},  // lengths differ
      {"Dec 24 2021", "MMC DD YYYY", "2021-12-24 00:00:00"},
  };
  for (const auto& c : cases) {
    long long expected = c.date ? DateSeconds(c.date) : -1;
    EXPECT_EQ((long long)JVO_Time_MakeGMTimeFmt(c.value, c.format), expected) << c.value;
  }
  EXPECT_EQ(JVO_Time_MakeGMTimeFmt(nullptr, "YYYY"), (time_t)-1);
  EXPECT_EQ(JVO_Time_MakeGMTimeFmt("2015", nullptr), (time_t)-1);
}

// Without a year: this year's moment, or last year's when this year's is still ahead, at `now`.
long long LatestPastAt(time_t now, const std::string& monthDayTime, const std::string& tz) {
  struct tm tm;
  if (tz.empty())
    gmtime_r(&now, &tm);
  else
    localtime_r(&now, &tm);
  int year = tm.tm_year + 1900;
  long long thisYear = DateSeconds(std::to_string(year) + "-" + monthDayTime, tz);
  if (thisYear != -1 && thisYear <= (long long)now) return thisYear;
  return DateSeconds(std::to_string(year - 1) + "-" + monthDayTime, tz);
}

// The value parsed is the latest past one at some moment of the call (a year may end in it).
::testing::AssertionResult IsLatestPast(const std::function<time_t()>& parse, const std::string& monthDayTime,
                                        const std::string& tz = "") {
  const time_t before = std::time(nullptr);
  const long long got = parse();
  const time_t after = std::time(nullptr);
  for (time_t now : {before, after})
    if (got == LatestPastAt(now, monthDayTime, tz)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not the latest past " << monthDayTime << " at "
                                       << static_cast<long long>(before) << ": "
                                       << LatestPastAt(before, monthDayTime, tz);
}

TEST(Time, PatternedValuesWithoutYearTakeTheLatestPastOne) {
  EXPECT_TRUE(IsLatestPast([] { return JVO_Time_MakeGMTimeFmt("24.12.", "DD.MM."); }, "12-24 00:00:00"));
  EXPECT_TRUE(IsLatestPast([] { return JVO_Time_MakeGMTimeFmt("01.01. 00:00", "DD.MM. HH:MI"); }, "01-01 00:00:00"));
  EXPECT_TRUE(
      IsLatestPast([] { return JVO_Time_MakeGMTimeFmt("Dec 31 23:59:59", "MMC DD HH:MI:SS"); }, "12-31 23:59:59"));
}

class LocalTime : public ::testing::Test {
 protected:
  // Central European time with its summer rule, without needing the zone database.
  static constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
  void SetUp() override {
    const char* old = std::getenv("TZ");
    m_hadTz = old != nullptr;
    if (old) m_oldTz = old;
    setenv("TZ", kZone, 1);
    tzset();
  }
  void TearDown() override {
    if (m_hadTz)
      setenv("TZ", m_oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool m_hadTz = false;
  std::string m_oldTz;
};

TEST_F(LocalTime, PatternedLocalValuesAgreeWithDate) {
  struct Case {
    const char* value;
    const char* format;
    const char* date;
  } cases[] = {
      {"2015-01-15 10:20:30", "YYYY-MM-DD HH:MI:SS", "2015-01-15 10:20:30"},
      {"15-Jan-2015", "DD-MMC-YYYY", "2015-01-15 00:00:00"},
      {"69/03/01", "YY/MM/DD", "2069-03-01 00:00:00"},  // YY below 70: 20YY
      {"70/03/01", "YY/MM/DD", "1970-03-01 00:00:00"},
      // Daylight saving is off: a summer wall-clock time counts as standard time.
      {"2015-07-01 12:00", "YYYY-MM-DD HH:MI", "2015-07-01 12:00:00 +0100"},
      // Out-of-range fields are normalised.
      {"2015-01-32", "YYYY-MM-DD", "2015-02-01 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((long long)JVO_Time_MakeLocalTimeFmt(c.value, c.format), DateSeconds(c.date, kZone))
        << c.value;
  }
  EXPECT_EQ(JVO_Time_MakeLocalTimeFmt("2015-Foo-01", "YYYY-MMC-DD"), (time_t)-1);
  EXPECT_EQ(JVO_Time_MakeLocalTimeFmt("2015", "YYYYY"), (time_t)-1);
  EXPECT_TRUE(IsLatestPast([] { return JVO_Time_MakeLocalTimeFmt("02.01.", "DD.MM."); }, "01-02 00:00:00", kZone));
}

TEST(Time, TimevalSubtract) {
  struct Case {
    timeval x, y;
    timeval diff;
    int negative;
  } cases[] = {
      {{5, 100}, {3, 200}, {1, 999900}, 0},
      {{5, 300}, {3, 200}, {2, 100}, 0},
      {{3, 0}, {5, 0}, {-2, 0}, 1},
      {{3, 0}, {3, 1}, {-1, 999999}, 1},
      {{10, 1500000}, {2, 100}, {9, 499900}, 0},  // x not normalised
      {{7, 7}, {7, 7}, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    timeval r{-1, -1};
    EXPECT_EQ(JVO_Time_TimevalSubtract(&r, &c.x, &c.y), c.negative);
    EXPECT_EQ(r.tv_sec, c.diff.tv_sec);
    EXPECT_EQ(r.tv_usec, c.diff.tv_usec);
    EXPECT_EQ(JVO_Time_TimevalSubtract(nullptr, &c.x, &c.y), c.negative);
  }
}

}  // namespace

}  // namespace time_test
