// The child runner against real programs (sh), and the built library opened with dlopen: its
// exports, the kinds of dialog it refuses, and the PIN-pad notice of the real card manager
// (offscreen).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "PinDialogTestKit.h"
#include "jvo/pindialog/ChildProcess.h"

namespace pin_dialog_test {

namespace {

namespace pt = pindialog_test;
namespace tk = jvo_testkit;
using jvo::pindialog::ChildProcess;
using jvo::pindialog::SecretBytes;
using Outcome = ChildProcess::Outcome;

std::string Text(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool IsChild(pid_t pid) {
  const std::vector<pid_t> children = dialogs_test::Children();
  return std::find(children.begin(), children.end(), pid) != children.end();
}

TEST(ChildProcess, OutputStatusAndBoundedWaits) {
  struct Case {
    const char* name;
    const char* script;
    int timeoutMs;
    Outcome outcome;
    int status;
    const char* out;
    double maxSeconds;
  };
  const Case cases[] = {
      {"PIN and status 0", "printf 1234", 5000, Outcome::Exited, 0, "1234", 3},
      {"nothing and 255", "exit 255", 5000, Outcome::Exited, 255, "", 3},
      {"standard input is at its end", "cat; printf 12", 5000, Outcome::Exited, 0, "12", 3},
      {"standard error is not in the output", "echo noise >&2; printf 5", 5000, Outcome::Exited, 0, "5", 3},
      {"killed by a signal", "printf 9; kill -9 $$", 5000, Outcome::Exited, 137, "9", 3},
      // The end of the child counts, not the end of its output.
      {"a process it started keeps the pipe", "sleep 4 & printf 7", 10000, Outcome::Exited, 0, "7", 2},
      {"no end in time", "printf 1; exec sleep 20", 400, Outcome::TimedOut, -1, "", 3},
      {"endless output", "exec yes 1234", 5000, Outcome::TooMuchOutput, -1, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    SecretBytes out;
    int status = -1;
    pid_t pid = -1;
    {
      ChildProcess child;
      ASSERT_TRUE(child.Start("/bin/sh", {"-c", c.script}, "", true));
      pid = child.pid();
      EXPECT_EQ(child.WaitForFinished(c.timeoutMs, &out, &status), c.outcome);
      // Given up or ended: nothing left to reap.
      EXPECT_EQ(child.pid(), -1);
      EXPECT_FALSE(IsChild(pid));
    }
    EXPECT_LT(pt::SecondsSince(start), c.maxSeconds);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Text(out), c.out);
  }
}

// What the child says on standard error (the card manager that finds no display) reaches the
// caller's standard error.
TEST(ChildProcess, StandardErrorIsTheCallers) {
  tk::TempDir dir("pindialog-stderr");
  const std::string file = dir / "stderr";
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  ChildProcess child;
  const bool started = child.Start("/bin/sh", {"-c", "echo 'no display found' >&2; printf 5"}, "", true);
  SecretBytes out;
  int status = -1;
  const Outcome outcome = started ? child.WaitForFinished(5000, &out, &status) : Outcome::Failed;
  dup2(saved, 2);
  close(saved);
  ASSERT_TRUE(started);
  EXPECT_EQ(outcome, Outcome::Exited);
  EXPECT_EQ(Text(out), "5");
  EXPECT_EQ(tk::ReadFile(file), "no display found\n");
}

TEST(ChildProcess, StartsInItsFolderWithOnlyItsOwnDescriptors) {
  tk::TempDir dir("pindialog-cwd");
  // A descriptor of the caller without close-on-exec (a browser's pipe, say).
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  ChildProcess child;
  // It stays a moment, so that the second start below meets it running.
  const std::string script =
      "pwd; if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo inherited; fi; sleep 1";
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", script}, dir.path(), true));
  // One object runs one child at a time.
  EXPECT_FALSE(child.Start("/bin/sh", {"-c", "exit 0"}, "", true));
  SecretBytes out;
  int status = -1;
  ASSERT_EQ(child.WaitForFinished(5000, &out, &status), Outcome::Exited);
  close(fd);
  char real[4096];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(Text(out), std::string(real) + "\n");
  EXPECT_EQ(status, 0);
  // Waiting again, or killing, without a child does nothing.
  EXPECT_EQ(child.WaitForFinished(100, &out, &status), Outcome::NotRunning);
  child.Kill();

  ChildProcess missing;
  EXPECT_FALSE(missing.Start(dir / "no-such-program", {}, "", true));
  EXPECT_FALSE(missing.Start("/bin/sh", {"-c", "exit 0"}, dir / "no-such-folder", true));
  EXPECT_EQ(missing.pid(), -1);
}

// ---------------------------------------------------------------------------------------------

TEST(PinDialogLibrary, ExportedConstantsAndEngineTable) {
  pt::Installation installation;
  pt::Library lib;
  ASSERT_NE(lib.handle, nullptr);
  const std::pair<const char*, int> constants[] = {
      {"LOGIN_DLG_CONST", 1}, {"CHANGE_PIN_DLG_CONST", 2}, {"UNLOCK_PIN_DLG_CONST", 3},
      {"USER_PIN_CONST", 1},  {"SO_PIN_CONST", 2},         {"RV_OK", 0},
      {"RV_CANCEL", 1},       {"CMD_SHOW", 1},             {"CMD_HIDE", 2},
  };
  for (const auto& c : constants) {
    const auto* value = static_cast<const int*>(dlsym(lib.handle, c.first));
    ASSERT_NE(value, nullptr) << c.first;
    EXPECT_EQ(*value, c.second) << c.first;
  }
  // Nothing else is exported (the sanitizer runtime's hooks aside).
  const tk::CommandResult nm = tk::RunOk({"nm", "-D", "--defined-only", JVO_PINDIALOG_LIBRARY});
  std::vector<std::string> names;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name.rfind("__", 0) != 0) names.push_back(name);
  }
  std::vector<std::string> expected = {"EnginePINCb", "PINDialogP", "PINPadDialogP"};
  for (const auto& c : constants) expected.push_back(c.first);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  void* table = nullptr;
  ASSERT_TRUE(lib.engine(&table));
  ASSERT_NE(table, nullptr);
  const auto* callbacks = static_cast<const JVO_PINDialogTable*>(table);
  EXPECT_EQ(reinterpret_cast<void*>(callbacks->dialog), reinterpret_cast<void*>(lib.dialog));
  EXPECT_EQ(reinterpret_cast<void*>(callbacks->pinPad), reinterpret_cast<void*>(lib.pinPad));
}

// Only the user's login is asked for: the card manager (which would wait 30 s for a PIN
// offscreen) is not started, and the outputs stay as they were.
TEST(PinDialogLibrary, OtherDialogsAreCancelledWithoutACardManager) {
  pt::Installation installation;
  installation.Offscreen();
  pt::Library lib;
  ASSERT_NE(lib.handle, nullptr);
  unsigned char sentinel[1] = {0x5a};
  const std::pair<int, int> refused[] = {{2, 1}, {1, 2}, {3, 1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::to_string(r.first) + "," + std::to_string(r.second));
    unsigned char* pin = sentinel;
    unsigned long length = 77;
    unsigned char* second = sentinel;
    unsigned long secondLength = 78;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib.dialog(r.first, r.second, &pin, &length, &second, &secondLength), 1);
    EXPECT_LT(pt::SecondsSince(start), 2);
    EXPECT_EQ(pin, sentinel);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(second, sentinel);
    EXPECT_EQ(secondLength, 78u);
  }
  // Nor a PIN-pad notice for them.
  for (const auto& r : refused) lib.pinPad(r.first, r.second, 1);
  EXPECT_TRUE(pt::CardManagers("--pinpad").empty());
}

TEST(PinDialogLibrary, WithoutACardManagerNothingIsAsked) {
  pt::Installation installation(false);
  pt::Library lib;
  ASSERT_NE(lib.handle, nullptr);
  unsigned char* pin = nullptr;
  unsigned long length = 77;
  EXPECT_EQ(lib.dialog(1, 1, &pin, &length, nullptr, nullptr), 1);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(length, 77u);
  lib.pinPad(1, 1, 1);
  lib.pinPad(1, 1, 2);
  EXPECT_TRUE(dialogs_test::Children().empty());
}

TEST(PinDialogLibrary, PinPadNoticeFromShowToHide) {
  pt::Installation installation;
  installation.Offscreen();
  pt::Library lib;
  ASSERT_NE(lib.handle, nullptr);
  lib.pinPad(1, 1, 1);
  std::vector<pid_t> shown = pt::CardManagers("--pinpad");
  ASSERT_EQ(shown.size(), 1u);
  // The card manager runs in its own folder.
  char cwd[4096] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(shown[0]) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
  const std::string program = jvo::locations::CardManagerProgram();
  EXPECT_EQ(std::string(cwd), program.substr(0, program.rfind('/')));
  // A second show keeps the one notice.
  lib.pinPad(1, 1, 1);
  EXPECT_EQ(pt::CardManagers("--pinpad"), shown);
  // A notice that ended on its own is shown anew.
  kill(shown[0], SIGKILL);
  // Until it is a zombie (left unreaped for the library): its command line empties earlier,
  // while it is still exiting.
  siginfo_t ended{};
  for (int i = 0; i < 500; ++i) {
    ended.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(shown[0]), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == shown[0])
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ended.si_pid, shown[0]);
  lib.pinPad(1, 1, 1);
  const std::vector<pid_t> again = pt::CardManagers("--pinpad");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0], shown[0]);
  lib.pinPad(1, 1, 2);
  EXPECT_TRUE(pt::CardManagers("--pinpad").empty());
  // Hiding again, or an unknown phase, does nothing.
  lib.pinPad(1, 1, 2);
  lib.pinPad(1, 1, 3);
  EXPECT_TRUE(dialogs_test::Children().empty());

  // Unloading the library ends a notice still shown.
  lib.pinPad(1, 1, 1);
  ASSERT_EQ(pt::CardManagers("--pinpad").size(), 1u);
  lib.Close();
  void* still = dlopen(jvo::locations::PinDialogLibrary().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still) dlclose(still);
  EXPECT_TRUE(pt::CardManagers("--pinpad").empty());
}

}  // namespace

}  // namespace pin_dialog_test
