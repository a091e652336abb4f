#include "jvo/CallTrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TraceFixture.h"
#include "jvo_bt_int.h"
#include "jvo_testkit/Process.h"

namespace call_trace_test {

using jvo_support_test::Take;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::TempDir;

namespace {

// True when text matches pattern, where '#' in the pattern stands for one digit.
bool Matches(const std::string& text, size_t at, const std::string& pattern) {
  if (at + pattern.size() > text.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char t = text[at + i], p = pattern[i];
    if (p == '#' ? !isdigit((unsigned char)t) : t != p) return false;
  }
  return true;
}

std::string MaskTimes(const std::string& text) {
  const std::string time = "[#.###/#.###]";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (Matches(text, i, time)) {
      out += "[T]";
      i += time.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The dump with every "[real/cpu]" time replaced by "[T]" (tests run well below 10 s, so the
// times text is always 13 characters wide).
std::string Dump() {
  std::string text = Take(jvo_bt_dump_mem());
  return MaskTimes(text);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class CallTrace : public ::testing::Test {
 protected:
  void TearDown() override {
    jvo_bt_cleanup();
    jvo_bt_disable_threads();
  }
  TempDir m_dir;
};

TEST_F(CallTrace, OffUntilStartedEveryCallReturnsAtOnce) {
  EXPECT_EQ(jvo_bt_enter_internal("a.c", 1, "f"), nullptr);
  jvo_bt_leave(nullptr, -1);
  jvo_bt_msg("nothing");
  jvo_bt_err();
  EXPECT_EQ(jvo_bt_retcode_set(5), 5);
  EXPECT_EQ(jvo_bt_retcode_get(), 0);
  EXPECT_STREQ(jvo_bt_logmsg_get(), "");
  EXPECT_EQ(jvo_bt_is_err(), 0);
  EXPECT_EQ(jvo_bt_dump_mem(), nullptr);
  EXPECT_EQ(jvo_bt_dump(nullptr), nullptr);
  EXPECT_EQ(jvo_bt_last(), nullptr);

  int major = 0, minor = 0;
  std::string banner = JVO_bt_Version(&major, &minor);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 19);
  EXPECT_EQ(banner.rfind("lib_jvo_bt verze 01.19 (", 0), 0u);
  EXPECT_EQ(banner.back(), ')');
}

TEST_F(CallTrace, LeavingKeepsOrDropsTheTrail) {
  const std::string kept = "*** thread 0 (TID=0)\n<f @ a.c:7 [T]>\n  [T] m\n</f [T]>\n";
  struct Case {
    int rc, keep;
    bool markError, expectKept;
  } cases[] = {
      {1, 0, false, false}, {-1, 0, false, true}, {0, 0, false, false}, {0, 1, false, true},
      {1, 1, false, false}, {1, 0, true, true},   {5, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rc=" + std::to_string(c.rc) + " keep=" + std::to_string(c.keep) +
                 " error=" + std::to_string(c.markError));
    ASSERT_EQ(jvo_bt_init(m_dir.path().c_str(), "prog", nullptr, c.keep), 0);
    JVO_BtEntry* e = jvo_bt_enter_internal("a.c", 7, "f");
    ASSERT_NE(e, nullptr);
    jvo_bt_msg("m");
    if (c.markError) jvo_bt_err();
    jvo_bt_leave(e, c.rc);
    std::string dump = Dump();
    if (c.markError)
      EXPECT_NE(dump.find("ERROR"), std::string::npos) << dump;
    else if (c.expectKept)
      EXPECT_EQ(dump, kept + "*** retcode is 0");
    else
      EXPECT_EQ(dump, "*** thread 0 (TID=0)\n*** retcode is 0");
    EXPECT_EQ(dump.find("</f [T]>") != std::string::npos, c.expectKept) << dump;
    jvo_bt_cleanup();
  }
}

TEST_F(CallTrace, ErrorFlagKeepsTrailsUntilCleared) {
  jvo_bt_init(m_dir.path().c_str(), "prog", nullptr, 0);
  JVO_BtEntry* a = jvo_bt_enter_internal("a.c", 1, "failing");
  jvo_bt_save_lineno_internal(2);
  jvo_bt_err_msg("bad %d", 42);
  jvo_bt_leave(a, 1);
  EXPECT_EQ(jvo_bt_is_err(), 1);
  // The error marker and the message share the saved line.
  EXPECT_EQ(Dump(),
            "*** thread 0 (TID=0)\n<failing @ a.c:1 [T]>\n"
            "  [T] L:2 ========================== ERROR ==========================\n"
            "  [T] L:2 bad 42\n</failing [T]>\n*** retcode is 0");

  JVO_BtEntry* b = jvo_bt_enter_internal("a.c", 3, "stillKept");
  jvo_bt_leave(b, 1);
  EXPECT_NE(Dump().find("</stillKept"), std::string::npos);

  jvo_bt_errclear();
  EXPECT_EQ(jvo_bt_is_err(), 0);
  JVO_BtEntry* c = jvo_bt_enter_internal("a.c", 4, "dropped");
  jvo_bt_leave(c, 1);
  EXPECT_EQ(Dump().find("dropped"), std::string::npos);

  // Truncating drops everything after the entry, which stays last.
  JVO_BtEntry* d = jvo_bt_enter_internal("a.c", 5, "open");
  jvo_bt_msg("one");
  jvo_bt_msg("two");
  jvo_bt_truncate(d);
  EXPECT_EQ(jvo_bt_last(), d);
  EXPECT_EQ(jvo_bt_last_msg(), nullptr);
  jvo_bt_leave(d, 1);
}

TEST_F(CallTrace, DumpShowsNestingMessagesBinaryDataAndReturnCode) {
  jvo_bt_init(m_dir.path().c_str(), "prog", "--", 0);
  JVO_BtEntry* outer = jvo_bt_enter_internal("x.c", 10, "outer");
  jvo_bt_save_lineno_internal(11);
  jvo_bt_msg("one\ntwo");
  JVO_BtEntry* inner = jvo_bt_enter_internal("x.c", 20, "inner");
  jvo_bt_msg("%s", "in");
  std::string bytes;
  for (int i = 0; i < 60; ++i) bytes.push_back((char)i);
  jvo_bt_bin(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jvo_bt_leave(inner, -1);
  EXPECT_EQ(jvo_bt_retcode_set(7), 7);
  jvo_bt_leave(outer, -1);
  EXPECT_EQ(jvo_bt_retcode_get(), 7);

  jvo_testkit::CommandOptions in;
  in.input = bytes;
  std::string base64 = RunCommand({"base64", "-w", "72"}, in).out;  // ends with "\n"
  const std::string continuation(14, ' ');
  EXPECT_EQ(Dump(), "*** thread 0 (TID=0)\n"
                    "<outer @ x.c:10 [T]>\n"
                    "--[T] L:11 one\n"
                    "--" + continuation + "two\n"
                    "--<inner @ x.c:20 [T]>\n"
                    "----[T] in\n"
                    "----[T] (binary data)\n" + base64 +
                    "--</inner [T]>\n"
                    "--[T] *** retcode was set to 7\n"
                    "</outer [T]>\n"
                    "*** retcode is 7");
}

TEST_F(CallTrace, ElapsedTimesAreWrittenInSecondsMinutesOrHours) {
  struct Case {
    long sec, usec;
    const char* text;
  } cases[] = {
      {0, 0, "0.000"},       {59, 999000, "59.999"},   {61, 0, "1:1.000"},
      {65, 500000, "1:5.500"}, {3605, 250000, "1:0:5.250"}, {7322, 7999, "2:2:2.007"},
  };
  for (const Case& c : cases) {
    timeval tv{c.sec, c.usec};
    char out[64];
    jvo_bt_format_elapsed(out, sizeof out, &tv);
    EXPECT_STREQ(out, c.text);
  }
}

TEST_F(CallTrace, LogMessageAndExtensions) {
  jvo_bt_init(m_dir.path().c_str(), "prog", nullptr, 1);
  EXPECT_EQ(jvo_bt_logmsg_get(), nullptr);
  jvo_bt_msg_log("user %s", "text");
  EXPECT_STREQ(jvo_bt_logmsg_get(), "user text");
  EXPECT_STREQ(jvo_bt_last_msg(), "user text");
  EXPECT_EQ(jvo_bt_is_err(), 0);
  jvo_bt_logmsg_set(nullptr);
  EXPECT_EQ(jvo_bt_logmsg_get(), nullptr);
  jvo_bt_err_msg_log("failed %d", 3);
  EXPECT_STREQ(jvo_bt_logmsg_get(), "failed 3");
  EXPECT_EQ(jvo_bt_is_err(), 1);
  jvo_bt_errclear();

  jvo_bt_extmsg(7);
  EXPECT_STREQ(jvo_bt_last_msg(), "unregistered extension");
  jvo_bt_extmsg_log(7);
  EXPECT_STREQ(jvo_bt_logmsg_get(), "unregistered extension");
  EXPECT_EQ(jvo_bt_is_err(), 0);

  static std::vector<int> cleaned;
  static std::string seenIndentation;
  cleaned.clear();
  jvo_bt_register_ext(
      3, "three",
      [](const char* indentation) -> char* {
        seenIndentation = indentation;
        return strdup("text of three");
      },
      [] { cleaned.push_back(3); });
  jvo_bt_register_ext(4, "four", [](const char*) -> char* { return nullptr; },
                      [] { cleaned.push_back(4); });

  jvo_bt_err_extmsg_log(3 + 256);  // only the low byte of the id counts
  EXPECT_STREQ(jvo_bt_last_msg(), "text of three");
  EXPECT_STREQ(jvo_bt_logmsg_get(), "three");
  EXPECT_EQ(jvo_bt_is_err(), 1);
  EXPECT_EQ(seenIndentation, "  ");
  jvo_bt_err_extmsg(4);
  EXPECT_STREQ(jvo_bt_last_msg(), "can't retrieve an error");

  jvo_bt_cleanup();
  EXPECT_EQ(cleaned, (std::vector<int>{3, 4}));  // in the order of registration
}

TEST_F(CallTrace, ModeSwitchesOnlyWhileOff) {
  EXPECT_EQ(jvo_bt_enable_threads(), 0);
  EXPECT_EQ(jvo_bt_disable_threads(), 0);
  jvo_bt_init(m_dir.path().c_str(), nullptr, nullptr, 0);
  EXPECT_EQ(jvo_bt_enable_threads(), 1);
  EXPECT_EQ(jvo_bt_disable_threads(), 1);
  jvo_bt_cleanup();
  EXPECT_EQ(jvo_bt_enable_threads(), 0);
  EXPECT_EQ(jvo_bt_disable_threads(), 0);
}

TEST_F(CallTrace, SharedModeGivesAllThreadsOneTrace) {
  jvo_bt_init(m_dir.path().c_str(), "prog", nullptr, 0);
  std::thread([] {
    jvo_bt_err();
    jvo_bt_retcode_set(9);
  }).join();
  EXPECT_EQ(jvo_bt_is_err(), 1);
  EXPECT_EQ(jvo_bt_retcode_get(), 9);
}

TEST_F(CallTrace, PerThreadModeGivesEachRegisteredThreadItsOwnTrace) {
  ASSERT_EQ(jvo_bt_enable_threads(), 0);
  jvo_bt_init(m_dir.path().c_str(), "prog", nullptr, 0);
  std::string threadDump;
  std::thread([&] {
    // Not registered yet: untraced.
    EXPECT_EQ(jvo_bt_enter_internal("a.c", 1, "f"), nullptr);
    jvo_bt_init(nullptr, nullptr, nullptr, 0);
    jvo_bt_err();
    jvo_bt_retcode_set(4);
    EXPECT_EQ(jvo_bt_is_err(), 1);
    threadDump = Take(jvo_bt_dump_mem());
    jvo_bt_cleanup();  // drops only this thread's trace
    EXPECT_EQ(jvo_bt_dump_mem(), nullptr);
  }).join();
  EXPECT_EQ(threadDump.rfind("*** thread 1 (TID=", 0), 0u);
  EXPECT_EQ(jvo_bt_is_err(), 0);
  EXPECT_EQ(jvo_bt_retcode_get(), 0);
  std::string mine = Take(jvo_bt_dump_mem());
  EXPECT_EQ(mine.rfind("*** thread 0 (TID=", 0), 0u) << mine;
}

TEST_F(CallTrace, DumpFileGoesUnderJvoDirBase) {
  std::string debugDir = m_dir / "log/debug";
  ASSERT_EQ(RunCommand({"mkdir", "-p", debugDir}).exitCode, 0);
  setenv("JVO_DIR_BASE", m_dir.path().c_str(), 1);
  jvo_bt_init(nullptr, "prog", nullptr, 1);
  unsetenv("JVO_DIR_BASE");
  JVO_BtEntry* e = jvo_bt_enter_internal("a.c", 1, "f");
  jvo_bt_msg("hello");
  jvo_bt_leave(e, 0);

  std::string path = Take(jvo_bt_dump(nullptr));
  const std::string pattern = debugDir + "/prog_####-##-##_##-##-##-###_0";
  ASSERT_TRUE(path.size() == pattern.size() && Matches(path, 0, pattern)) << path;
  EXPECT_EQ(ReadFile(path), Take(jvo_bt_dump_mem()));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A dump in the same millisecond gets the next free suffix instead of overwriting.
  bool collided = false;
  for (int i = 0; i < 1000 && !collided; ++i) {
    std::string a = Take(jvo_bt_dump(nullptr));
    std::string b = Take(jvo_bt_dump(nullptr));
    ASSERT_FALSE(a.empty());
    ASSERT_NE(a, b);
    if (b == a + "-01") collided = true;
  }
  EXPECT_TRUE(collided);

  // A given stream receives the text.
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Take(jvo_bt_dump(f)), "*user_defined*");
  rewind(f);
  std::string content(4096, '\0');
  content.resize(fread(&content[0], 1, content.size(), f));
  fclose(f);
  EXPECT_EQ(content, Take(jvo_bt_dump_mem()));
}

TEST_F(CallTrace, DumpIntoMissingFolderFails) {
  jvo_bt_init((m_dir / "absent").c_str(), "prog", nullptr, 0);
  EXPECT_EQ(jvo_bt_dump(nullptr), nullptr);
  setenv("JVO_DIR_BASE", (m_dir / "base").c_str(), 1);
  jvo_bt_cleanup();
  jvo_bt_init(nullptr, "prog", nullptr, 0);
  unsetenv("JVO_DIR_BASE");
  EXPECT_EQ(jvo_bt_dump(nullptr), nullptr);  // log/debug is not created
}

// The dump file written by a process that ended in the trace.
std::string OnlyDump(const std::string& dir) {
  std::vector<std::string> files = ListDir(dir);
  if (files.size() != 1) return "";
  return ReadFile(dir + "/" + files[0]);
}

using CallTraceDeathTest = CallTrace;

TEST_F(CallTraceDeathTest, LeavingAnOuterCallWhileAnInnerIsOpenEndsTheProcess) {
  std::string dir = m_dir.path();
  EXPECT_DEATH(
      {
        jvo_bt_init(dir.c_str(), "prog", nullptr, 0);
        JVO_BtEntry* outer = jvo_bt_enter_internal("a.c", 1, "outer");
        jvo_bt_enter_internal("a.c", 2, "inner");
        jvo_bt_leave(outer, 0);
      },
      "");
  std::string dump = OnlyDump(dir);
  EXPECT_NE(dump.find("jvo_bt_check_parity(): enter/leave mismatch (1 more enter())"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("ERROR"), std::string::npos);
}

TEST_F(CallTraceDeathTest, LeavingAnUnknownEntryEndsTheProcess) {
  std::string dir = m_dir.path();
  EXPECT_DEATH(
      {
        jvo_bt_init(dir.c_str(), "prog", nullptr, 0);
        JVO_BtEntry stranger{};
        jvo_bt_leave(&stranger, 0);
      },
      "");
  EXPECT_NE(OnlyDump(dir).find("jvo_bt_check_pointer(): unknown pointer"), std::string::npos);
}

TEST_F(CallTraceDeathTest, SignalHandlerDumpsAndReRaises) {
  std::string dir = m_dir.path();
  EXPECT_EXIT(
      {
        jvo_bt_init(dir.c_str(), "prog", nullptr, 0);
        jvo_bt_enter_internal("a.c", 1, "running");
        jvo_bt_register_signal(SIGUSR1);
        raise(SIGUSR1);
      },
      ::testing::KilledBySignal(SIGUSR1), "");
  std::string dump = OnlyDump(dir);
  EXPECT_NE(dump.find("<running @ a.c:1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("!!!!!!!!!!!!!!!!!!!!! Signal " + std::to_string(SIGUSR1) +
                      " !!!!!!!!!!!!!!!!!!!!!"),
            std::string::npos);
}

}  // namespace

}  // namespace call_trace_test
