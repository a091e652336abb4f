#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "jvo_testkit/Process.h"

using namespace jvo_testkit;

TEST(TestKitProcess, RunCollectsOutputExitCodeAndInput) {
  CommandOptions options;
  options.input = "hello";
  CommandResult r = RunCommand({"sh", "-c", "cat; echo err >&2; exit 3"}, options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
}

TEST(TestKitProcess, OnlyTheLeakCheckersOwnCrashCountsAsACleanExit) {
  const std::string tracer =
      "Tracer caught signal 11: addr=0xef8 pc=0x5634949c71ba sp=0x7fb6884f5d40\n"
      "==31705==LeakSanitizer has encountered a fatal error.\n";
  const struct {
    int exitCode;
    std::string err;
    int expected;
  } cases[] = {
      {0, "", 0},
      {134, tracer, 0},
      {134, "==1==ERROR: LeakSanitizer: detected memory leaks\n" + tracer, 134},
      {134, "==1==ERROR: AddressSanitizer: heap-use-after-free\n", 134},
      {3, "Tracer caught signal 11\n", 3},
  };
  for (const auto& c : cases) {
    CommandResult r;
    r.exitCode = c.exitCode;
    r.err = c.err;
    EXPECT_EQ(SanitizedExitCode(r), c.expected) << c.err;
  }
}

TEST(TestKitProcess, LargeInputAndOutputDoNotDeadlock) {
  std::string big(1 << 20, 'x');
  CommandOptions options;
  options.input = big;
  CommandResult r = RunCommand({"cat"}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), big.size());
}

TEST(TestKitProcess, ATimedOutProgramAndWhatItStartedAreKilled) {
  CommandOptions options;
  options.timeoutSeconds = 1;
  const auto start = std::time(nullptr);
  // The backgrounded sleep keeps the output open after the shell itself is gone.
  testing::internal::CaptureStderr();
  CommandResult r = RunCommand({"sh", "-c", "sleep 60 & echo started; wait"}, options);
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_LT(std::time(nullptr) - start, 20);
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_NE(r.err.find("[killed after time-out]"), std::string::npos);
  // Both processes' stacks are noted before the kill: where each of them waited.
  EXPECT_NE(notes.find("note: killed after a time-out of 1 s: sh -c"), std::string::npos) << notes;
  EXPECT_NE(notes.find("(sh): #0 "), std::string::npos) << notes;
  EXPECT_NE(notes.find("(sleep): #0 "), std::string::npos) << notes;
}

TEST(TestKitProcess, ServerStartsListensAndStopsByPid) {
  TempDir dir;
  int port = FreePort();
  Server server;
  CommandOptions options;
  options.workDir = dir.path();
  ASSERT_TRUE(server.Start({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)},
                           options, dir.path()));
  ASSERT_TRUE(server.WaitForPort(port));
  pid_t pid = server.Pid();
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(TestKitProcess, FakeTimeMovesTheClockOfAStartedProgram) {
  const long long now = static_cast<long long>(std::time(nullptr));
  const struct {
    std::string when;
    long long offset;
  } cases[] = {{"+600", 600}, {"-600", -600}, {"+1d", 86400}, {"@" + std::to_string(now - 3 * 86400), -3 * 86400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    CommandOptions options;
    options.env = FakeTimeEnv(c.when);
    const CommandResult r = RunCommand({"date", "+%s"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NEAR(std::stoll(r.out), now + c.offset, 60) << r.out;
  }
}

namespace {

// Whether the process runs (a zombie does not).
bool ProcessRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
  return line.compare(line.rfind(')') + 2, 1, "Z") != 0;
}

bool EndsWithin(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (ProcessRuns(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !ProcessRuns(pid);
}

pid_t PidIn(const std::string& out) {
  const size_t at = out.find("pid=");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(out.c_str() + at + 4));
}

}  // namespace

// Run by the test below in a program of its own: starts a server and ends as
// JVO_TESTKIT_SERVER_END says.
TEST(TestKitProcess, DISABLED_ServerOfAnEndingProgram) {
  const std::string end = std::getenv("JVO_TESTKIT_SERVER_END");
  static Server* server = new Server;  // never destroyed: only a stop ends it
  ASSERT_TRUE(server->Start({"sleep", "300"}));
  std::printf("pid=%d\n", static_cast<int>(server->Pid()));
  std::fflush(stdout);
  if (end == "stopped") server->Stop();
  if (end == "killed") kill(getpid(), SIGKILL);
}

// A server goes with the program that started it: stopped and named (the program fails) when it
// was never stopped, killed with the program when that is killed.
TEST(TestKitProcess, AServerEndsWithItsProgram) {
  const struct {
    const char* end;
    int status;
    bool named;
  } cases[] = {{"stopped", 0, false}, {"left", 1, true}, {"killed", 128 + SIGKILL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    CommandOptions options;
    options.env["JVO_TESTKIT_SERVER_END"] = c.end;
    const CommandResult r = RunCommand({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=TestKitProcess.DISABLED_ServerOfAnEndingProgram"},
                                       options);
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    const pid_t pid = PidIn(r.out);
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_TRUE(EndsWithin(pid, 10));
    const std::string named = "error: a server of the test was never stopped: " + std::to_string(pid) + " sleep 300";
    EXPECT_EQ(r.err.find(named) != std::string::npos, c.named) << r.err;
  }
}

// The test programs' guard (testkit/test_guard.py): what a program leaves running or in its
// temporary folder is named, ended and fails the run; what it leaves in the folders that all
// runs share does not.
TEST(TestKitProcess, TheGuardNamesAndEndsWhatAProgramLeaves) {
  const struct {
    const char* name;
    const char* script;
    int status;
    const char* named;  // in the guard's report
  } cases[] = {
      {"nothing left", "true", 0, nullptr},
      {"a failure of its own", "exit 3", 3, nullptr},
      {"a child", "sleep 301 & echo pid=$!", 1, "left a process running: "},
      {"a child of a child that ended", "(sleep 302 & echo pid=$!)", 1, "left a process running: "},
      {"a folder", "mkdir \"${TMPDIR:-/tmp}/jvo-left\"", 1, "left in its temporary folder: "},
      {"a folder after a failure", "mkdir \"${TMPDIR:-/tmp}/jvo-left\"; exit 3", 3, "/jvo-left"},
      {"a shared folder, empty", "mkdir -p \"${TMPDIR:-/tmp}/.X11-unix\"", 0, nullptr},
      {"shared memory", "touch /dev/shm/jvo-guard-test", 0, nullptr},
      {"a shared folder, not empty", "mkdir -p \"${TMPDIR:-/tmp}/.X11-unix\" && touch \"${TMPDIR:-/tmp}/.X11-unix/X5\"",
       1, "/.X11-unix (1 entries: X5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandOptions options;
    options.timeoutSeconds = 60;
    options.env["JVO_GUARD_GRACE_SECONDS"] = "0.2";  // nothing here ends by itself
    const CommandResult r =
        RunCommand({Python3(), JVO_SOURCE_DIR "/testkit/test_guard.py", "sh", "-c", c.script}, options);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    if (c.named) {
      EXPECT_NE(r.err.find(std::string("test_guard: sh -c left ")), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    if (const pid_t pid = PidIn(r.out)) {
      EXPECT_NE(r.err.find(std::to_string(pid) + " sleep 30"), std::string::npos) << r.err;
      EXPECT_FALSE(ProcessRuns(pid));
    }
  }
  // As root the program's /dev/shm was its own, and went with it.
  if (geteuid() == 0) {
    EXPECT_FALSE(FileExists("/dev/shm/jvo-guard-test"));
  }
  unlink("/dev/shm/jvo-guard-test");
}

// A checkout under /tmp (the guard, a built program and the files it reads by absolute path):
// the program runs from it and sees it, as root inside a private /tmp too; what it leaves beside
// the checkout is still named, and the checkout itself is left alone.
TEST(TestKitProcess, TheGuardRunsAProgramOfACheckoutUnderTmp) {
  std::unique_ptr<TempDir> checkout;
  {
    ScopedEnv underTmp;
    underTmp.Set("TMPDIR", "/tmp");
    checkout.reset(new TempDir("jvo-checkout"));
  }
  const std::string root = checkout->path();
  ASSERT_EQ(RunCommand({"mkdir", "-p", root + "/testkit", root + "/build/tests"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"cp", JVO_SOURCE_DIR "/testkit/test_guard.py", root + "/testkit/"}).exitCode, 0);
  WriteFile(root + "/testkit/data.txt", "seed\n");
  const std::string program = root + "/build/tests/program";
  WriteFile(program, "#!/bin/sh\ncat \"" + root + "/testkit/data.txt\"; pwd\n"
                     "[ -z \"$1\" ] || touch \"${TMPDIR:-/tmp}/$1\"\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const struct {
    const char* left;  // what the program leaves in its /tmp
    int status;
  } cases[] = {{"", 0}, {"jvo-left-beside", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    CommandOptions options;
    options.workDir = root + "/build";
    options.env["JVO_GUARD_GRACE_SECONDS"] = "0.2";
    const CommandResult r = RunCommand({Python3(), root + "/testkit/test_guard.py", program, c.left}, options);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_EQ(r.out, "seed\n" + root + "/build\n") << r.err;
    if (*c.left) {
      EXPECT_NE(r.err.find("left in its temporary folder: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.left), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("jvo-checkout"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(FileExists(root + "/testkit/data.txt"));
    EXPECT_TRUE(FileExists(program));
  }
}
