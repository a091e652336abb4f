/*
 * Drives the file logging backend through its table of function pointers and then reads the log
 * file back to judge it. The fixture gives each test its own directory and fills the table. A test
 * calls Configure first and creates its loggers afterwards, because a logger keeps the state it
 * was created under. The threaded and forked tests number their lines, so a lost, torn or
 * reordered write shows up as a wrong number. Backend settings, the process locale and the log
 * helper's interface are process-wide, so whatever a test changes there has to be put back.
 */
#include <gtest/gtest.h>
#include <regex.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jvo/host/HostLog.h"
#include "jvo/host/LogImplSimpleFile.h"
#include "jvo_testkit/Process.h"

namespace file_log_test {

using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
typedef JVO_LogImpl_SimpleFile Backend;

namespace {

// Splits on newlines. "a\nb" and "a\nb\n" both give two lines, so a missing final newline can't be
// seen in the result and has to be checked on the raw text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What follows "<logger> - " on a line.
std::string TextOf(const std::string& line) {
  // The first " - " counts, so a text that contains the separator itself still comes back whole. A
  // continuation line has no separator and yields the marker, which makes a comparison fail
  // readably instead of substr throwing.
  size_t dash = line.find(" - ");
  return dash == std::string::npos ? std::string("<no text>") : line.substr(dash + 3);
}

// Process-wide backend state is set up and shut down around each test here. Table is filled in
// SetUp, so it must not be used from a constructor.
class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    file = dir / "log.txt";
    Backend::GetInterface(&table);
  }
  // Runs before the members are destroyed, so the backend is turned off while the temporary
  // directory still exists, and the next test starts with logging off.
  void TearDown() override { Backend::Configure("", Backend::Off, ""); }

  HLOGGER Create(const wchar_t* name) {
    // Starts as null so that a failed CreateLogger hands back a null handle, not an indeterminate
    // one.
    HLOGGER h = nullptr;
    EXPECT_EQ(table.CreateLogger(name, &h), 1);
    return h;
  }

  TempDir dir;
  std::string file;
  JVO_LogInterface table;
};

TEST_F(FileLogTest, TwoThreadsWriteWholeLinesInTheSystemFormat) {
  Backend::Configure(file.c_str(), Backend::Debug, "C.UTF-8");
  const int kLines = 10000;
  // Runs on each thread with a logger of its own. The text ends in a letter outside ASCII, so the
  // conversion to the configured encoding is exercised on both threads at once.
  auto writer = [&](const wchar_t* name, int level) {
    HLOGGER h = Create(name);
    std::wstring text;
    for (int i = 0; i < kLines; ++i) {
      text = L"message " + std::to_wstring(i) + L" of " + name + L" \u010D";
      switch (level) {
        case 1: table.Fatal(h, text.c_str()); break;
        case 3: table.Warning(h, text.c_str()); break;
        default: table.Debug(h, text.c_str()); break;
      }
    }
    table.DestroyLogger(h);
  };
  std::thread a(writer, L"JVOFerrowHost.Receiver", 3);
  std::thread b(writer, L"JVOFerrowHost.FunctionCaller", 5);
  a.join();
  b.join();

  // POSIX extended form of ^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[\d+-\d+\] LEVEL \S+ - 
  regex_t format;
  // The groups are process, thread, level, logger and text. Level names are padded to five
  // characters, so "WARN " is followed by one more space before the logger's name.
  ASSERT_EQ(regcomp(&format,
                    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} "
                    "\\[([0-9]+)-([0-9]+)\\] (FATAL|ERROR|WARN |INFO |DEBUG) ([^ ]+) - (.*)$",
                    REG_EXTENDED),
            0);
  const std::vector<std::string> lines = Lines(ReadFile(file));
  // Must hold before the loop: 2 * 10000 = 20000 lines, no more and no fewer. A torn write that
  // adds a newline already fails here.
  ASSERT_EQ(lines.size(), 2u * kLines);
  std::set<std::string> threads;
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    // Six slots: the whole match at index 0, then the five groups.
    regmatch_t m[6];
    ASSERT_EQ(regexec(&format, line.c_str(), 6, m, 0), 0) << line;
    auto group = [&](int i) { return line.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so); };
    EXPECT_EQ(group(1), std::to_string(getpid()));
    threads.insert(group(2));
    const bool receiver = group(4) == "JVOFerrowHost.Receiver";
    EXPECT_EQ(group(3), receiver ? "WARN " : "DEBUG");
    // Each thread's lines arrive whole and in order.
    int& n = next[receiver ? 0 : 1];
    EXPECT_EQ(group(5), "message " + std::to_string(n++) + " of " + group(4) + " \xC4\x8D");
  }
  regfree(&format);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads.count(std::to_string(getpid())), 0u);  // thread numbers, not the process
}

// The lines of several processes appending to one log, as the hosts of a user's tabs do: each
// child writes its numbered lines, long enough to need several of the stream's writes.
struct Writers {
  int processes;
  int lines;
};

// Forks all children without waiting, so that they write at the same time. The backend must be
// configured before the call, since the children inherit that state. The caller has to pass the
// returned ids to AwaitWriters, which reaps them.
std::vector<pid_t> StartWriters(const JVO_LogInterface& table, const Writers& w) {
  std::vector<pid_t> children;
  for (int p = 0; p < w.processes; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      HLOGGER h = nullptr;
      table.CreateLogger(L"JVOFerrowHost.Receiver", &h);
      // Each process gets its own line length: 120 characters for p = 0 and 120 + 37 * 7 = 379 for
      // p = 7. Every padding character takes two bytes in UTF-8, so the longest padding is 758
      // bytes.
      const std::wstring padding(120 + 37 * p, L'\u010D');
      for (int i = 0; i < w.lines; ++i)
        table.Info(h, (L"from " + std::to_wstring(getpid()) + L" line " + std::to_wstring(i) + L" " + padding).c_str());
      table.DestroyLogger(h);
      // Leaves without running destructors or exit handlers. A normal return would let the child
      // carry on with the parent's test and remove the temporary directory that the others still
      // write to.
      _exit(0);
    }
    children.push_back(child);
  }
  return children;
}

void AwaitWriters(const std::vector<pid_t>& children) {
  for (pid_t child : children) {
    // With -1 the status doesn't read as a normal exit, so a failed waitpid can't pass for a child
    // that ended with 0.
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Every line whole, in the system's format, written by the process that its text names; per
// process the line numbers found, in the file's order.
std::map<std::string, std::vector<int>> WholeLinesByProcess(const std::string& text) {
  regex_t format;
  EXPECT_EQ(regcomp(&format,
                    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} "
                    "\\[([0-9]+)-[0-9]+\\] INFO  JVOFerrowHost.Receiver - from ([0-9]+) line ([0-9]+) "
                    "(\xc4\x8d)+$",
                    REG_EXTENDED),
            0);
  std::map<std::string, std::vector<int>> found;
  // Torn lines are counted and the first one is kept as a sample, so a badly mixed file gives one
  // failure and not thousands.
  size_t torn = 0;
  std::string first;
  for (const std::string& line : Lines(text)) {
    regmatch_t m[4];
    if (regexec(&format, line.c_str(), 4, m, 0) != 0) {
      if (first.empty()) first = line;
      ++torn;
      continue;
    }
    auto group = [&](int i) { return line.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so); };
    // The backend writes the first number and the child's text holds the second. They differ if
    // one process's header ends up before another's text.
    EXPECT_EQ(group(1), group(2));
    found[group(1)].push_back(std::stoi(group(3)));
  }
  regfree(&format);
  EXPECT_EQ(torn, 0u) << "the first line that is not whole: " << first;
  // Checked on the raw text, because Lines drops the difference between an ended and an unended
  // last line.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return found;
}

TEST_F(FileLogTest, ProcessesWritingAtOnceWriteWholeLines) {
  Backend::Configure(file.c_str(), Backend::Debug, "C.UTF-8");
  const Writers w{8, 1500};
  AwaitWriters(StartWriters(table, w));
  const std::map<std::string, std::vector<int>> found = WholeLinesByProcess(ReadFile(file));
  EXPECT_EQ(found.size(), static_cast<size_t>(w.processes));
  for (const auto& process : found) {
    // The expected numbers are 0 to 1499 in file order. Lines of different processes may
    // interleave, but those of one process may not change places.
    std::vector<int> all(w.lines);
    for (int i = 0; i < w.lines; ++i) all[i] = i;
    EXPECT_EQ(process.second, all) << process.first;
  }
}

// A log kept to its last 20000 bytes while eight processes write it: it never grows past twice
// that by more than a line of each, every line in it is whole, and of each process it holds the newest lines
// without a gap: the cuts dropped only the oldest part of the file.
TEST_F(FileLogTest, ProcessesWritingAtOnceKeepTheLogBounded) {
  std::string old;
  for (int i = 0; old.size() < 70000; ++i) old += "2024-01-01 00:00:00,000 [1-1] INFO  Old - line " + std::to_string(i) + "\n";
  // The file is well past the limit before the backend opens it, so the cut read back below is
  // made by Configure itself, before any line is logged.
  jvo_testkit::WriteFile(file, old);
  const unsigned long keep = 20000;
  Backend::Configure(file.c_str(), Backend::Debug, "C.UTF-8", keep);
  const std::string cut = ReadFile(file);
  ASSERT_LE(cut.size(), keep);
  // An old line is at most 52 bytes with its newline. Dropping whole lines therefore leaves the
  // file less than one such line short of the limit, and 60 is enough slack.
  ASSERT_GT(cut.size(), keep - 60);
  EXPECT_EQ(cut, old.substr(old.size() - cut.size()));
  // The index is valid because old holds at least 70000 bytes and the cut at most 20000.
  EXPECT_EQ(old[old.size() - cut.size() - 1], '\n');  // the cut begins a line

  const Writers w{8, 1500};
  const std::vector<pid_t> children = StartWriters(table, w);
  off_t largest = 0;
  // Samples the file's size until no child is left running. A peak between two samples can be
  // missed, so largest is a lower bound of the real maximum.
  for (size_t running = children.size(); running > 0;) {
    struct stat st;
    if (stat(file.c_str(), &st) == 0) largest = std::max(largest, st.st_size);
    running = 0;
    for (pid_t child : children) {
      siginfo_t info{};
      // WNOWAIT only looks at the child and leaves it to be reaped, so AwaitWriters can still
      // collect its exit status. With WNOHANG the call also returns 0 for a child that is still
      // running, hence the check of si_pid.
      running += waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child ? 0 : 1;
    }
    usleep(200);
  }
  AwaitWriters(children);
  // Past twice keep by at most the line each process has in hand.
  const size_t bound = 2 * keep + w.processes * (140 + 2 * (120 + 37 * (w.processes - 1)));
  // In numbers: the longest line is taken as 140 + 2 * 379 = 898 bytes, eight of them make 7184,
  // and with 2 * 20000 the bound is 47184.
  EXPECT_LE(static_cast<size_t>(largest), bound);
  const std::string text = ReadFile(file);
  EXPECT_LE(text.size(), bound);
  const std::map<std::string, std::vector<int>> found = WholeLinesByProcess(text);
  // Without this the loop below could pass on an empty map. The count of processes isn't checked,
  // since a cut may have dropped all lines of one that finished early.
  EXPECT_FALSE(found.empty());
  for (const auto& process : found) {
    const std::vector<int>& lines = process.second;
    // The n lines that are left must be the last n written. With three left out of 1500 they are
    // 1497, 1498 and 1499.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], w.lines - static_cast<int>(lines.size() - i)) << process.first;
  }
}

TEST_F(FileLogTest, LoggerMadeBeforeConfigureStaysSilent) {
  // Turned off explicitly, so the first logger is created under a known state whichever test ran
  // before.
  Backend::Configure("", Backend::Off, "");
  HLOGGER early = Create(L"Early");
  Backend::Configure(file.c_str(), Backend::Debug, "C.UTF-8");
  HLOGGER late = Create(L"Late");
  table.Fatal(early, L"lost");
  // The later Configure doesn't wake the early logger: even the most severe level is refused.
  EXPECT_EQ(table.IsFatal(early), 0);
  table.Info(late, L"kept");
  table.DestroyLogger(early);
  table.DestroyLogger(late);
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "kept");
}

TEST_F(FileLogTest, LevelsNamesAndHandles) {
  Backend::Configure(file.c_str(), Backend::Warn, "C.UTF-8");
  HLOGGER warn = Create(L"Three");
  EXPECT_EQ(table.IsWarning(warn), 1);
  EXPECT_EQ(table.IsInfo(warn), 0);
  table.Fatal(warn, L"f");
  table.Error(warn, L"e");
  table.Warning(warn, L"w");
  table.Info(warn, L"dropped");
  table.Debug(warn, L"dropped");

  // Configuring the same file again appends. The three lines written under Warn are still expected
  // at the top of the file.
  Backend::Configure(file.c_str(), Backend::Debug, "C.UTF-8");
  HLOGGER unnamed = Create(nullptr);
  HLOGGER empty = Create(L"");
  // The newline goes into the file as it is, so the second part becomes a line with no header of
  // its own.
  table.Info(unnamed, L"first line\nsecond line");
  table.Debug(empty, L"");
  Backend* record = Backend::FromHandle(unnamed);
  ASSERT_NE(record, nullptr);
  record->Write(static_cast<Backend::LogLevel>(0), L"zero");
  record->Write(static_cast<Backend::LogLevel>(-1), L"minus");
  record->Write(static_cast<Backend::LogLevel>(6), L"above the logger's level");

  // Null, foreign and destroyed handles are ignored; the tests answer 0.
  HLOGGER foreign = reinterpret_cast<HLOGGER>(&table);
  // Destroyed before the loop, so that the same handle value can be tried there as a stale one,
  // next to null and an address that never was a logger.
  table.DestroyLogger(empty);
  for (HLOGGER h : {static_cast<HLOGGER>(nullptr), foreign, empty}) {
    EXPECT_EQ(table.IsFatal(h), 0);
    table.Fatal(h, L"never");
    table.DestroyLogger(h);
  }
  table.DestroyLogger(warn);
  table.DestroyLogger(unnamed);
  EXPECT_EQ(table.ReadLogString, nullptr);

  const auto lines = Lines(ReadFile(file));
  std::vector<std::string> tails;
  for (const auto& line : lines) {
    // Cuts off the time and the process and thread numbers, which differ from run to run. A
    // continuation line has no bracket and is kept whole.
    size_t bracket = line.find("] ");
    tails.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
  }
  EXPECT_EQ(tails, (std::vector<std::string>{
                       "FATAL Three - f", "ERROR Three - e", "WARN  Three - w",
                       "INFO  null - first line", "second line", "DEBUG null - ",
                       "???   null - zero", "???   null - minus"}));
}

// The locale Configure names encodes the lines (a name the system lacks: C.UTF-8); the
// process's locale and the writing thread's stay as they were.
TEST_F(FileLogTest, ConfigureNamesTheLinesLocaleAndLeavesTheProcesss) {
  const struct Case {
    const char* locale;
    std::string text;  // as the file holds it
    const wchar_t* written;
  } cases[] = {
      {"C.UTF-8", "\xc5\xbe\xe2\x82\xac", L"\u017e\u20ac"},
      {"cs_CZ.UTF-8", "\xc5\xbe\xe2\x82\xac", L"\u017e\u20ac"},
      {"de_DE.ISO-8859-1", "\xfc", L"\u00fc"},
      {"xx_NOWHERE.UTF-8", "\xc5\xbe\xe2\x82\xac", L"\u017e\u20ac"},
      // What the code set has not: '?', the line whole.
      {"de_DE.ISO-8859-1", "\xfc? end", L"\u00fc\u20ac end"},
      {"C", "a?b end", L"a\u017eb end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Configured twice, once with logging off and once on, since neither path may change the
    // process's locale.
    Backend::Configure(file.c_str(), Backend::Off, c.locale);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    Backend::Configure(file.c_str(), Backend::Debug, c.locale);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    HLOGGER h = Create(L"Locale");
    table.Info(h, c.written);
    table.DestroyLogger(h);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    // Passing 0 only asks for the thread's locale. LC_GLOBAL_LOCALE means that no locale was left
    // installed on this thread after writing.
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
    // In a locale with a decimal comma the parse would stop at the point and give 3.
    EXPECT_EQ(std::strtod("3.25", nullptr), 3.25);
    // All cases append to one file, so only the last line belongs to the current one.
    EXPECT_EQ(TextOf(Lines(ReadFile(file)).back()), c.text);
    EXPECT_EQ(ReadFile(file).back(), '\n');
  }
}

// The host's helper cuts formatted texts that do not fit, as the file shows them.
TEST_F(FileLogTest, HostHelperOverflowReachesTheFile) {
  Backend::Configure(file.c_str(), Backend::Debug, "C.UTF-8");
  // The helper is handed the address of the fixture's table, so it has to be detached again before
  // the fixture goes away.
  JVOFerrowHost::JVO_LogHelper::InitInterface(&table);
  JVOFerrowHost::JVO_LogHelper::InitRootName(L"JVOFerrowHost");
  {
    JVOFerrowHost::JVO_LogHelper log(L"Receiver");
    // Just at and just past the limit: 1023 characters come through whole, 1024 are cut.
    const std::wstring fits(1023, L'a'), over(1024, L'b');
    log.InfoFormat(L"%ls", fits.c_str());
    log.InfoFormat(L"%ls", over.c_str());
    log.InfoFormat(L"%ls", L"");
    log.DebugFormat(L"%ls", fits.c_str());
    log.DebugFormat(L"%ls", over.c_str());
    log.DebugFormat(L"%ls", L"");
    log.Info(std::wstring(5000, L'c').c_str());  // plain calls pass any length
  }
  // Comes after the inner scope, so the helper object is gone before its interface is taken away.
  JVOFerrowHost::JVO_LogHelper::InitInterface(nullptr);
  JVOFerrowHost::JVO_LogHelper::InitRootName(nullptr);

  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 7u);
  const std::string suffix = "...(message too long)";
  EXPECT_NE(lines[0].find(" INFO  JVOFerrowHost.Receiver - "), std::string::npos);
  EXPECT_EQ(TextOf(lines[0]), std::string(1023, 'a'));
  // An overflowing InfoFormat keeps 999 characters and adds the 21 of the suffix, 1020 in all.
  // DebugFormat below keeps 1000 and adds nothing.
  EXPECT_EQ(TextOf(lines[1]), std::string(999, 'b') + suffix);
  EXPECT_EQ(TextOf(lines[1]).size(), 1020u);
  // An empty result of InfoFormat is written as the bare suffix, whereas DebugFormat writes an
  // empty text for it.
  EXPECT_EQ(TextOf(lines[2]), suffix);
  EXPECT_EQ(TextOf(lines[3]), std::string(1023, 'a'));
  EXPECT_EQ(TextOf(lines[4]), std::string(1000, 'b'));
  EXPECT_EQ(TextOf(lines[5]), "");
  EXPECT_EQ(TextOf(lines[6]), std::string(5000, 'c'));
}

}  // namespace

}  // namespace file_log_test
