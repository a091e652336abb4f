// Test equipment: temporary folders, running programs, local servers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jvo_testkit {

// A temporary folder removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "jvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // Path of an entry inside the folder.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

struct CommandResult {
  int exitCode = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct CommandOptions {
  std::string input;                         // written to standard input
  std::string workDir;                       // empty: the current folder
  std::map<std::string, std::string> env;    // added to (or replacing in) the environment
  int timeoutSeconds = 120;                  // the child is killed after this (stacks noted first)
};

// Runs argv[0] (looked up in PATH) without a shell and collects its output.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});
// Runs a command line through /bin/sh -c.
CommandResult RunShell(const std::string& commandLine, const CommandOptions& options = {});
// The exit status of a sanitized program, except that a crash of LeakSanitizer's own tracer
// while it stops the program at exit for the leak check ("Tracer caught signal", a fault of
// the sanitizer runtime met about once in a few hundred runs, not of the program) counts as a
// clean exit, noted on stderr. A leak the checker reports still fails.
int SanitizedExitCode(const CommandResult& result);
// Runs and fails the current test (ADD_FAILURE) when the exit code is not 0.
CommandResult RunOk(const std::vector<std::string>& argv, const CommandOptions& options = {});
// Runs body on a thread of its own and waits for it at most `seconds`. A body still running then
// is a hang: its name goes to stderr and the test program ends with status 1 at once, since a
// thread stuck in a card call holds the card and every test after it would wait.
void WithinSeconds(int seconds, const std::string& what, const std::function<void()>& body);

// A background process started for a test and stopped by its process id. It is killed when
// the thread that started it ends (so also when the test program crashes or is killed), and a
// test program that ends with one still running fails, naming it.
class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts argv; standard output and error go to files in logDir (or /dev/null).
  bool Start(const std::vector<std::string>& argv, const CommandOptions& options = {},
             const std::string& logDir = "");
  // Waits until 127.0.0.1:port accepts connections or the process ends.
  bool WaitForPort(int port, int timeoutMs = 15000) const;
  // Waits until the process has written text or has ended; true when the text is there.
  bool WaitForOutput(const std::string& text, int timeoutMs = 15000) const;
  // Sends SIGTERM, then SIGKILL after a grace period, and reaps the process.
  void Stop();
  bool Running() const;
  pid_t Pid() const { return m_pid; }
  const std::string& Command() const { return m_command; }  // argv, joined by blanks
  std::string Log() const;  // what the process wrote so far

 private:
  pid_t m_pid = -1;
  std::string m_outFile;
  std::string m_command;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// The environment that runs a program under libfaketime. `when` is an offset in libfaketime's
// own format ("+600", "-55d") or "@" and a time in seconds since 1970, where the clock starts
// (now) and runs on. The library is preloaded directly: the `faketime` wrapper names a semaphore
// after its process id and refuses to run when a killed wrapper left one with that id behind.
std::map<std::string, std::string> FakeTimeEnv(const std::string& when);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// Writes the file beside its place and renames it there, so that a reader (a module re-reading
// its settings) never sees half of it.
void ReplaceFile(const std::string& path, const std::string& data, mode_t mode = 0600);

// Sets environment variables while it lives, and then puts back the earlier values (or unsets
// what was unset).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  explicit ScopedEnv(const std::map<std::string, std::string>& variables);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // A null value unsets the variable.
  void Set(const std::string& name, const char* value);

 private:
  std::map<std::string, std::pair<bool, std::string>> m_saved;
};
bool FileExists(const std::string& path);
// Random bytes from the system's generator.
std::string RandomBytes(size_t n);
// n random decimal digits: a PIN that occurs nowhere else by chance.
std::string RandomDigits(size_t n);
// The lines of a text that start with the prefix, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);
// Lower-case hex of bytes.
std::string ToHex(const std::string& bytes);
// Absolute path of a program in PATH, or empty.
std::string Which(const std::string& program);
// The argument vector of a process (empty for one that is gone).
std::vector<std::string> CommandLineOf(pid_t pid);
// The Python interpreter for test servers: Debian's /usr/bin/python3 when present (a version
// manager's shim in PATH can take seconds to start), else python3 from PATH.
std::string Python3();

// What a body run in a child process (RunInChild) gave.
struct ChildRun {
  bool finished = false;  // false: still running at the time-out (then killed)
  std::string output;     // the body's result text
  double seconds = 0;     // until it ended or was killed
  long peakKb = 0;        // how far the child's peak resident memory rose above what it started
                          // with (a forked child starts with its parent's pages)
  bool overMemory = false;  // killed because its memory rose past the bound (peakKb: as far as seen)
};

// Runs body in a forked child of this process and hands back its result text, how long it took
// and its peak memory; a child still running after timeoutSeconds is killed. The child ends with
// _exit, so nothing of it runs at exit; only this thread lives in it. With memoryLimitKb, a child
// whose resident memory rises more than that above its start is killed at once (overMemory).
ChildRun RunInChild(const std::function<std::string()>& body, int timeoutSeconds, long memoryLimitKb = 0);

}  // namespace jvo_testkit
