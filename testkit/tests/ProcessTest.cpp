#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <string>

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
