/*
 * Drives the console log back-end through its interface table and compares what it keeps in memory
 * with what it prints. Level and console switch are set by the static Configure and taken over by
 * a logger when it is created, so Configure has to come first. Printed text is caught by pointing
 * descriptor 1 at a file, which is read only after the capture has ended. The fixture switches the
 * back-end off after each test, because that state outlives the table.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "jvo/cardmanager/LogImplConsole.h"
#include "jvo_testkit/Process.h"

namespace log_console_test {

typedef JVO_LogImpl_Console Backend;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;

namespace {

// Standard output sent to a file while it lives.
class CapturedStdout {
 public:
  explicit CapturedStdout(const std::string& file) {
    // Text still buffered belongs to the old output; unflushed it would land in the file.
    std::fflush(stdout);
    m_saved = dup(1);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Replaces descriptor 1 itself, so direct writes to it are caught as well as those through
    // stdio. The file stays open through 1 after fd is closed.
    dup2(fd, 1);
    close(fd);
  }
  ~CapturedStdout() {
    // Flushed before the old output returns, or the last lines would miss the file.
    std::fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
  }

 private:
  int m_saved;
};

// A handle the back-end does not know yields a null text, returned here as an empty string.
std::wstring Log(const JVO_LogInterface& table, HLOGGER h) {
  wchar_t* text = nullptr;
  table.ReadLogString(h, &text);
  return text ? text : L"";
}

// The collected line holding marker (without its line end), or "".
std::wstring LineWith(const std::wstring& log, const std::wstring& marker) {
  const size_t at = log.find(marker);
  if (at == std::wstring::npos) return L"";
  // In "a\nbc\n" the marker "c" is at 3, the line break before it at 1 and the one after it at 4,
  // which gives "bc". The first and an unended last line have no such break.
  const size_t begin = log.rfind(L'\n', at);
  const size_t start = begin == std::wstring::npos ? 0 : begin + 1;
  const size_t end = log.find(L'\n', at);
  return log.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

class LogConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { Backend::GetInterface(&table); }
  void TearDown() override { Backend::Configure(Backend::Off, "C.UTF-8", 0); }
  HLOGGER Create(const wchar_t* name) {
    HLOGGER h = nullptr;
    EXPECT_EQ(table.CreateLogger(name, &h), 1);
    return h;
  }
  JVO_LogInterface table;
  TempDir dir;
};

TEST_F(LogConsoleTest, ConsoleOffKeepsEverythingInMemoryAndPrintsNothing) {
  // The Czech locale need not exist: the back-end falls back on another UTF-8 locale.
  Backend::Configure(Backend::Debug, "cs_CZ.UTF-8", 0);
  HLOGGER h = Create(L"Obelin.CardManager");
  HLOGGER unnamed = Create(nullptr);
  const std::wstring longText(2000, L'x');
  {
    CapturedStdout capture(dir / "out.txt");
    table.Info(h, L"first-line \u010Dtverec");
    table.Debug(unnamed, L"second-line");
    table.Error(h, (L"long-line " + longText).c_str());
  }
  EXPECT_EQ(ReadFile(dir / "out.txt"), "");

  const std::wstring log = Log(table, h);
  const std::wstring first = LineWith(log, L"first-line");
  // "YYYY-MM-DD hh:mm:ss,mmm  [pid-tid] INFO  name - text": two blanks before "[".
  ASSERT_GT(first.size(), 25u);
  // Date, blank, time, comma and milliseconds take 10 + 1 + 8 + 1 + 3 = 23 characters.
  EXPECT_EQ(first.substr(23, 3), L"  [");
  EXPECT_EQ(first.substr(first.find(L"] ")), L"] INFO  Obelin.CardManager - first-line \u010Dtverec");
  EXPECT_NE(LineWith(log, L"second-line").find(L"DEBUG null - second-line"), std::wstring::npos);

  // A line longer than the buffer is kept cut to 1023 characters, without its line end.
  const size_t at = log.find(L"long-line");
  const size_t start = log.rfind(L'\n', at) + 1;
  const std::wstring tail = log.substr(start);
  // The 1023 characters include the date, the ids and the name, so fewer than 1023 of the text
  // remain.
  EXPECT_EQ(tail.size(), 1023u);
  EXPECT_EQ(tail.find(L'\n'), std::wstring::npos);

  table.DestroyLogger(h);
  table.DestroyLogger(unnamed);
}

TEST_F(LogConsoleTest, LevelsHandlesAndConsoleOutput) {
  HLOGGER early = Create(L"early");  // made before Configure: level 0 for its life
  Backend::Configure(Backend::Warn, "C.UTF-8", 1);
  HLOGGER h = Create(L"warn-logger");
  EXPECT_EQ(table.IsWarning(h), 1);
  EXPECT_EQ(table.IsInfo(h), 0);
  EXPECT_EQ(table.IsFatal(early), 0);
  {
    CapturedStdout capture(dir / "out.txt");
    table.Fatal(h, L"kept-fatal");
    table.Warning(h, L"kept-warn");
    table.Info(h, L"dropped-info");
    table.Debug(h, L"dropped-debug");
    table.Fatal(early, L"dropped-early");
  }
  const std::string printed = ReadFile(dir / "out.txt");
  const std::wstring log = Log(table, h);
  for (const wchar_t* kept : {L"kept-fatal", L"kept-warn"}) EXPECT_NE(log.find(kept), std::wstring::npos);
  for (const wchar_t* dropped : {L"dropped-info", L"dropped-debug", L"dropped-early"})
    EXPECT_EQ(log.find(dropped), std::wstring::npos) << dropped;
  // The printed line has one blank before "[", the kept one two.
  ASSERT_NE(printed.find("kept-warn"), std::string::npos);
  // Measured from the start of the file, hence in the first printed line, that of kept-fatal.
  EXPECT_EQ(printed.substr(23, 2), " [");
  EXPECT_NE(printed.find("] WARN  warn-logger - kept-warn\n"), std::string::npos);
  EXPECT_EQ(printed.find("dropped"), std::string::npos);

  // Stale and foreign handles are ignored.
  table.DestroyLogger(h);
  // Readable memory that no CreateLogger returned.
  int foreign[8] = {};
  EXPECT_EQ(table.IsFatal(h), 0);
  EXPECT_EQ(table.IsFatal(reinterpret_cast<HLOGGER>(foreign)), 0);
  table.Fatal(reinterpret_cast<HLOGGER>(foreign), L"never");
  wchar_t* text = nullptr;
  table.ReadLogString(h, &text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(table.CreateLogger(L"x", nullptr), 0);
  table.DestroyLogger(early);
}

}  // namespace

}  // namespace log_console_test
