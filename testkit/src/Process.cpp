/*
 * Runs the programs a test needs and supplies small helpers for files, environment, time and text.
 * Short commands go through Run, which starts them with Spawn, feeds and drains their pipes under
 * a deadline and returns output and exit code. Long-lived ones belong to a Server, which is
 * entered in a shared set when it starts and leaves it in Stop, so that a check at program end can
 * report those left over. RunInChild instead forks this process to run a function under a time and
 * memory limit. Commands and servers lead their own process groups, and the stop code signals the
 * group as well as the process.
 */
#include "jvo_testkit/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace jvo_testkit {

namespace {

// Starts from this process's environment and lets the extra variables win. The map keeps one entry
// per name, so the program does not get two values for the same variable.
std::vector<std::string> BuildEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, (size_t)(eq - *e))] = eq + 1;
  }
  for (const auto& kv : extra) env[kv.first] = kv.second;
  std::vector<std::string> out;
  for (const auto& kv : env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

// The pointers lead into the strings of v, so v must stay alive and unchanged until the program
// has been started. The closing null pointer is the end mark that exec expects.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(&s[0]);
  out.push_back(nullptr);
  return out;
}

// The program argv[0] names: a path as it is, else found in the PATH the command gets.
std::string FindProgram(const std::string& name, const CommandOptions& options) {
  if (name.find('/') != std::string::npos) return name;
  const auto path = options.env.find("PATH");
  const char* dirs = path != options.env.end() ? path->second.c_str() : std::getenv("PATH");
  // An unset PATH falls back to the two usual folders, and an empty element, as in "/bin::/opt",
  // means the current folder.
  std::istringstream in(dirs ? dirs : "/usr/bin:/bin");
  for (std::string dir; std::getline(in, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Starts argv with its standard streams on the descriptors (inFd < 0: this process's input), in
// a process group of its own so that a stop reaches its children too. posix_spawn or vfork
// rather than fork: copying the page tables of a sanitized test process costs more than most
// commands it runs. dieWithParent: the process is killed when the thread that starts it ends
// (the test program crashed, was killed or interrupted), which posix_spawn cannot ask for.
// Returns the process id; -1 with exitCode 126 (no such working folder) or 127 (no such
// program), as a shell reports them.
pid_t Spawn(const std::vector<std::string>& argv, const CommandOptions& options, int inFd, int outFd,
            int errFd, int& exitCode, bool dieWithParent = false) {
  exitCode = 0;
  if (argv.empty()) {
    exitCode = 127;
    return -1;
  }
  if (!options.workDir.empty() && access(options.workDir.c_str(), X_OK) != 0) {
    exitCode = 126;
    return -1;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = BuildEnv(options.env);
  std::vector<char*> cargv = CStrings(args);
  std::vector<char*> cenv = CStrings(env);
  const std::string program = FindProgram(argv[0], options);

  if (dieWithParent) {
    // Between vfork and exec the child shares this process's memory: only system calls there.
    const pid_t parent = getpid();
    // The volatile locals keep their values in memory, since the child runs on the parent's stack
    // and vfork returns twice in this function.
    const char* volatile workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
    // Set by the child in the shared memory and read by the parent, which resumes once the child
    // has called exec or _exit. This tells a failed start apart from a program that itself exits
    // with 127.
    volatile int execError = 0;
    const pid_t pid = vfork();
    if (pid == 0) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      // Run ignores SIGPIPE in this process, and an ignored signal stays ignored across exec. The
      // default is restored so that the program ends as usual when its reader goes away.
      sigaction(SIGPIPE, &dfl, nullptr);
      // The group id becomes the child's own process id, which is why callers can pass -pid to
      // kill.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);  // the parent ended before the line above
      // The copies made by dup2 lose the close-on-exec flag, so the program keeps 0, 1 and 2 while
      // the originals close at exec.
      if ((inFd >= 0 && dup2(inFd, 0) < 0) || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
          (workDir && chdir(workDir) != 0)) {
        execError = errno;
        _exit(127);
      }
      execve(program.c_str(), cargv.data(), cenv.data());
      execError = errno;
      _exit(127);
    }
    if (pid < 0 || execError != 0) {
      // A child that failed before or in exec has already ended and must be reaped here, because
      // the caller gets no process id to wait for.
      if (pid > 0) waitpid(pid, nullptr, 0);
      exitCode = 127;
      return -1;
    }
    return pid;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Needed for the same reason as in the vfork branch: the ignored SIGPIPE would otherwise be
  // inherited.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    exitCode = 127;
    return -1;
  }
  return pid;
}

// Follows the shell's convention: a normal exit gives its own code and a signal gives 128 plus its
// number, so SIGKILL (9) becomes 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The processes of a process group, from /proc.
std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    // A process that ended since the folder was listed leaves an empty line here and is skipped.
    if (close == std::string::npos) continue;
    // Reading starts after the last parenthesis: "12 (a) b) S 1 12" leaves "S 1 12", that is state
    // S, parent 1 and group 12.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    if (rest >> state >> ppid >> pgrp && pgrp == group) out.push_back((pid_t)std::stol(name));
  }
  return out;
}

// Declared early because Run and the stack printing call each other. The last argument breaks the
// circle: the gdb run passes false, so a gdb that itself times out does not start another one.
CommandResult Run(const std::vector<std::string>& argv, const CommandOptions& options, bool stacksOnTimeOut);

// Before a timed-out command is killed, the stacks of its processes go to stderr (when gdb is
// there), so that a hang names where it stood.
void PrintStacksOf(pid_t member) {
  std::string comm;
  std::ifstream(("/proc/" + std::to_string(member) + "/comm").c_str()) >> comm;
  CommandOptions options;
  options.timeoutSeconds = 30;
  const CommandResult r =
      Run({"gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off", "-p", std::to_string(member), "-ex",
           "thread apply all bt 30"},
          options, false);
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);) {
    // Normally just frames and thread headings are kept. When gdb fails, all of its lines are
    // printed, so a missing gdb shows up as "cannot start gdb".
    if (line.rfind("#", 0) == 0 || line.rfind("Thread ", 0) == 0 || r.exitCode != 0)
      std::fprintf(stderr, "note: stack of %d (%s): %s\n", (int)member, comm.c_str(), line.c_str());
  }
}

void PrintStacks(pid_t group) {
  for (pid_t member : GroupMembers(group)) PrintStacksOf(member);
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a zero
  // byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  m_path = buf.data();
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal instead of throwing, which matters in a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

// Returns 0 for a failed run only if the leak checker's own tracer crashed and no leak was
// reported. With "detected memory leaks" in the output, or without both crash messages, the
// program's exit code stands.
int SanitizedExitCode(const CommandResult& result) {
  const auto has = [&](const char* text) { return result.err.find(text) != std::string::npos; };
  if (result.exitCode != 0 && has("Tracer caught signal") &&
      has("LeakSanitizer has encountered a fatal error") && !has("detected memory leaks")) {
    std::fprintf(stderr, "note: LeakSanitizer's tracer crashed at the program's exit, so its leak "
                         "check did not run:\n%s\n", result.err.c_str());
    return 0;
  }
  return result.exitCode;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  return Run(argv, options, true);
}

void WithinSeconds(int seconds, const std::string& what, const std::function<void()>& body) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
  };
  // The worker shares ownership of this state and has its own copy of body, so neither depends on
  // this stack frame. An exception that leaves body ends the whole program, since nothing in the
  // thread catches it.
  auto done = std::make_shared<Done>();
  std::thread worker([done, body] {
    body();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->finished = true;
    done->changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(done->mutex);
    // The predicate covers a body that finished before the wait began as well as spurious
    // wake-ups.
    if (done->changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return done->finished; })) {
      lock.unlock();
      worker.join();
      return;
    }
  }
  std::fprintf(stderr, "error: %s did not return within %d s\n", what.c_str(), seconds);
  std::fflush(stderr);
  // A thread that hangs cannot be joined, so the process ends at once, without running destructors
  // or exit handlers.
  std::_Exit(1);
}

namespace {

CommandResult Run(const std::vector<std::string>& argv, const CommandOptions& options, bool stacksOnTimeOut) {
  CommandResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps these pipe ends out of programs started at the same time from other
  // threads; an inherited write end would hold back the end of file.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const pid_t pid = Spawn(argv, options, inPipe[0], outPipe[1], errPipe[1], result.exitCode);
  // The child has its own copies by now. If the write ends stayed open here, the reads below would
  // never see the end of the output.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) close(fd);
    result.err = "cannot start " + (argv.empty() ? std::string() : argv[0]);
    return result;
  }

  // Feed the input and drain both outputs without blocking on either.
  size_t written = 0;
  int inFd = inPipe[1];
  if (options.input.empty()) {
    // Without input the pipe is closed straight away, so a command that reads its standard input
    // gets the end of file instead of waiting.
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write larger than the free space in the pipe would stall this loop while the
    // child waits for its output to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  // If the child closes its input early, write now returns an error, which ends the feeding below,
  // where the signal would have killed this process. The setting applies to the whole process and
  // is not undone.
  signal(SIGPIPE, SIG_IGN);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool outOpen = true, errOpen = true, killed = false;
  char buf[65536];
  // Ends when both outputs reach end of file. Background children that inherited them count too,
  // so they can keep the loop going until the deadline.
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
    if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count();
    if (left <= 0) {
      std::string line;
      for (const auto& a : argv) line += a + " ";
      std::fprintf(stderr, "note: killed after a time-out of %d s: %s\n", options.timeoutSeconds,
                   line.c_str());
      // Must come before the kill, since gdb needs living processes. It also takes time of its
      // own: up to 30 s for each process of the group.
      if (stacksOnTimeOut) PrintStacks(pid);
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds.data(), fds.size(), left) < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      // The events start at zero, so after a poll interrupted by a signal no descriptor is touched
      // and the loop polls again.
      if (!p.revents) continue;
      if (p.fd == inFd) {
        ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += (size_t)n;
        // Done or refused, the input is closed either way; the close is what tells the child that
        // nothing more will come.
        if (n < 0 || written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buf, sizeof(buf));
      if (n <= 0) {
        if (p.fd == outPipe[0]) outOpen = false;
        else errOpen = false;
      } else if (p.fd == outPipe[0]) {
        result.out.append(buf, (size_t)n);
      } else {
        result.err.append(buf, (size_t)n);
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Replaces the code from Spawn. A command killed at the deadline normally ends up with 137 and
  // the note below in its error text.
  result.exitCode = DecodeStatus(status);
  if (killed) result.err += "\n[killed after time-out]";
  return result;
}

}  // namespace

CommandResult RunShell(const std::string& commandLine, const CommandOptions& options) {
  return RunCommand({"/bin/sh", "-c", commandLine}, options);
}

// A failing command marks the current test as failed but does not stop it: the result still comes
// back, and the caller goes on unless it checks the exit code.
CommandResult RunOk(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult r = RunCommand(argv, options);
  if (r.exitCode != 0) {
    std::ostringstream cmd;
    for (const auto& a : argv) cmd << a << ' ';
    ADD_FAILURE() << "command failed (" << r.exitCode << "): " << cmd.str() << "\n"
                  << r.out << r.err;
  }
  return r;
}

namespace {

// The servers started and not yet stopped. Never destroyed: the check below runs after every
// static object is gone.
std::mutex& ServersMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::set<Server*>& RunningServers() {
  static std::set<Server*>* servers = new std::set<Server*>;
  return *servers;
}

// At the very end of the program (after the static objects' destructors): a server still
// running was never stopped, which its owner's destructor should have done. It would die with
// the program; it is named, stopped, and the program fails.
__attribute__((destructor)) void CheckServersStopped() {
  // The servers are collected under the lock and stopped after its release, because Stop takes the
  // same mutex and would otherwise deadlock.
  std::vector<Server*> left;
  {
    std::lock_guard<std::mutex> lock(ServersMutex());
    for (Server* server : RunningServers())
      if (server->Running()) left.push_back(server);
  }
  if (left.empty()) return;
  for (Server* server : left) {
    std::fprintf(stderr, "error: a server of the test was never stopped: %d %s\n", (int)server->Pid(),
                 server->Command().c_str());
    server->Stop();
  }
  // The exit code was already chosen when this runs, so _exit is what turns a passing run into a
  // failing one.
  _exit(1);
}

}  // namespace

Server::~Server() { Stop(); }

bool Server::Start(const std::vector<std::string>& argv, const CommandOptions& options,
                   const std::string& logDir) {
  // An object holds one server at a time, so starting again first stops the one before.
  Stop();
  // The port number serves here just to tell log files apart; the server is not told about it.
  // Without a log folder the output is dropped and Log returns an empty text.
  m_outFile = logDir.empty() ? "/dev/null" : logDir + "/server-" + std::to_string(FreePort()) + ".log";
  int fd = open(m_outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int failure = 0;
  // The server is killed when the thread that calls Start ends, so that thread has to outlive it.
  // Success means that the program was executed, not that it is ready; WaitForPort and
  // WaitForOutput are there for that.
  const pid_t pid = Spawn(argv, options, devnull, fd, fd, failure, true);
  close(fd);
  close(devnull);
  if (pid < 0) return false;
  m_pid = pid;
  m_command.clear();
  for (const std::string& a : argv) m_command += (m_command.empty() ? "" : " ") + a;
  std::lock_guard<std::mutex> lock(ServersMutex());
  RunningServers().insert(this);
  return true;
}

bool Server::Running() const {
  if (m_pid <= 0) return false;
  int status;
  // The result 0 means still running. For an ended server this call collects the exit status, and
  // later calls get an error from waitpid, which also reads as not running.
  return waitpid(m_pid, &status, WNOHANG) == 0;
}

bool Server::WaitForPort(int port, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr*)&addr, sizeof(addr)) == 0;
    close(s);
    if (ok) return true;
    // A server that has ended will not open its port any more, so there is no point in using up
    // the time-out.
    if (!Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Polls the log file, so the server must have been started with a log folder; otherwise a
// non-empty text is never found.
bool Server::WaitForOutput(const std::string& text, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Log().find(text) != std::string::npos) return true;
    // The log is read once more because the server may have written the text and ended after the
    // check above.
    if (!Running()) return Log().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Asks the group to end with SIGTERM, waits up to 100 times 20 ms, about 2 s, and then uses
// SIGKILL. Calling it again is harmless, as the process id is reset to -1.
void Server::Stop() {
  if (m_pid <= 0) return;
  {
    std::lock_guard<std::mutex> lock(ServersMutex());
    RunningServers().erase(this);
  }
  kill(-m_pid, SIGTERM);
  kill(m_pid, SIGTERM);
  int status;
  for (int i = 0; i < 100; ++i) {
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    // A negative result means that the status was already collected, for instance by Running, so
    // there is nothing left to wait for.
    if (r == m_pid || r < 0) {
      kill(-m_pid, SIGKILL);  // children left in the group
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-m_pid, SIGKILL);
  kill(m_pid, SIGKILL);
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

std::string Server::Log() const { return m_outFile == "/dev/null" ? "" : ReadFile(m_outFile); }

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname then reads which one it was. The
  // socket is closed before the return, so nothing reserves the port for the caller.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (bind(s, (sockaddr*)&addr, sizeof(addr)) != 0 || getsockname(s, (sockaddr*)&addr, &len) != 0) {
    close(s);
    throw std::runtime_error("no free port");
  }
  int port = ntohs(addr.sin_port);
  close(s);
  return port;
}

std::map<std::string, std::string> FakeTimeEnv(const std::string& when) {
  std::string faketime = when;
  if (when.size() > 1 && when[0] == '@' &&
      when.find_first_not_of("0123456789", 1) == std::string::npos) {
    // An absolute time "@1000" becomes a distance from now: "+600" if the clock reads 400, "-500"
    // if it reads 1500. The distance holds for the moment of this call, so the result should be
    // used soon. Other forms are passed on unchanged.
    const long long offset = std::stoll(when.substr(1)) - static_cast<long long>(std::time(nullptr));
    faketime = (offset >= 0 ? "+" : "") + std::to_string(offset);
  }
  // Only the wall clock moves: runtimes that read the monotonic clock inside their own locks
  // (a JVM, a sanitizer's allocator) can hang on libfaketime's handling of it.
  return {{"LD_PRELOAD", JVO_LIBFAKETIME_PATH}, {"FAKETIME", faketime}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(data.data(), (std::streamsize)data.size());
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Writes a neighbour file and renames it over the target, so a reader sees either the old content
// or the new one, never half of it. The mode is set before the rename, so the new content does not
// appear under its final name with other permissions.
void ReplaceFile(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".new";
  WriteFile(tmp, data);
  chmod(tmp.c_str(), mode);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& variables) {
  for (const auto& kv : variables) Set(kv.first, kv.second.c_str());
}

ScopedEnv::~ScopedEnv() {
  for (const auto& kv : m_saved) {
    // The flag separates a variable that was unset from one that was empty: the first is removed
    // again, the second gets its empty value back.
    if (kv.second.first) setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
    else unsetenv(kv.first.c_str());
  }
}

void ScopedEnv::Set(const std::string& name, const char* value) {
  // Only the first Set of a name saves the old value. After Set to "1" and then to "2" the
  // destructor still restores what was there before both. A null value removes the variable.
  if (!m_saved.count(name)) {
    const char* old = std::getenv(name.c_str());
    m_saved[name] = {old != nullptr, old ? old : ""};
  }
  if (value) setenv(name.c_str(), value, 1);
  else unsetenv(name.c_str());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string RandomBytes(size_t n) {
  static std::random_device rd;
  std::string out(n, '\0');
  for (auto& c : out) c = (char)(rd() & 0xFF);
  return out;
}

std::string RandomDigits(size_t n) {
  std::string digits;
  // Each random byte gives one digit by its remainder: 255 becomes 5. The unsigned type keeps the
  // remainder from being negative.
  for (unsigned char c : RandomBytes(n)) digits += static_cast<char>('0' + c % 10);
  return digits;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  return lines;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // As a signed char, a byte from 0x80 up would give a negative index. 0xAF splits into 10 and 15
  // and is written as "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Python3() { return FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::vector<std::string> CommandLineOf(pid_t pid) {
  std::vector<std::string> args;
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The arguments are separated by zero bytes, and empty ones are kept: "sh", 0, 0, "-c", 0 gives
  // "sh", "" and "-c". A process that is gone gives an empty list.
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Searches this process's own PATH and returns an empty text when nothing executable is found,
// unlike FindProgram, which hands back the name.
std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

namespace {

// Resident memory of a process in kilobytes (the second field of statm, in pages); -1 when gone.
long ResidentKb(const std::string& statm) {
  long size = 0, resident = -1;
  if (FILE* f = std::fopen(statm.c_str(), "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(f);
  }
  // Turns pages into kilobytes: with pages of 4096 bytes, 250 pages are 1000 kB.
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

// The child sends one message through a pipe: its memory growth in kilobytes, a line feed, then
// the text of body. The parent collects it while it watches the deadline and, if the limit is
// above 0, the child's memory. An exception in body becomes text and still counts as finished.
ChildRun RunInChild(const std::function<std::string()>& body, int timeoutSeconds, long memoryLimitKb) {
  ChildRun run;
  // The child starts with this process's pages.
  const long baseKb = memoryLimitKb > 0 ? ResidentKb("/proc/self/statm") : 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    const long startKb = std::max(0L, ResidentKb("/proc/self/statm"));
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    } catch (...) {
      text = "exception";
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The peak covers the child's whole life, so the memory it had at the start is taken off.
    const std::string out = std::to_string(usage.ru_maxrss - startKb) + "\n" + text;
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Leaves without the static destructors and exit handlers that the child copied from the
    // parent.
    _exit(0);
  }
  // With this end still open in the parent, the end of file that marks the child's finish would
  // not arrive.
  close(fds[1]);
  std::string received;
  const std::string statm = "/proc/" + std::to_string(pid) + "/statm";
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (memoryLimitKb > 0) {
      // For a child that is gone ResidentKb gives -1, so the growth turns out negative at most and
      // changes neither the peak nor the limit check.
      const long grown = ResidentKb(statm) - baseKb;
      run.peakKb = std::max(run.peakKb, grown);
      if (grown > memoryLimitKb) {
        run.overMemory = true;
        break;
      }
    }
    pollfd p{fds[0], POLLIN, 0};
    // With a memory limit the wait is cut to 20 ms so that the growth is measured often; without
    // one it lasts until data or the deadline.
    const int wait = memoryLimitKb > 0 ? std::min<int>(20, static_cast<int>(left.count())) : static_cast<int>(left.count());
    if (poll(&p, 1, wait) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    run.finished = true;  // the child closed its end
    break;
  }
  close(fds[0]);
  // Reached after a time-out or too much memory; without the kill the wait below could last as
  // long as body does.
  if (!run.finished) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The pipe also closes when the child crashes, so only a normal exit with code 0 still counts as
  // finished.
  if (run.finished && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) run.finished = false;
  // Just the first line feed separates the number from the text: "5120\nok\nmore" gives 5120 and
  // "ok\nmore".
  const size_t line = received.find('\n');
  if (run.finished && line != std::string::npos) {
    // The child's own figure catches peaks that fell between two measurements, so the larger one
    // is kept.
    run.peakKb = std::max(run.peakKb, std::atol(received.substr(0, line).c_str()));
    run.output = received.substr(line + 1);
  }
  return run;
}

}  // namespace jvo_testkit
