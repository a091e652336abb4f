#include "jvo/pindialog/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

extern char** environ;

namespace jvo {
namespace pindialog {

namespace {

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ok = false;
  SpawnSetup() {
    ok = posix_spawn_file_actions_init(&actions) == 0;
    if (ok && posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      ok = false;
    }
  }
  ~SpawnSetup() {
    if (!ok) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

void SecretBytes::Append(const unsigned char* data, size_t length) {
  // Grown into a fresh buffer; the old one is wiped as it goes.
  jvo::SecretBuffer grown(m_bytes.size() + length);
  if (!m_bytes.empty()) memcpy(grown.data(), m_bytes.data(), m_bytes.size());
  if (length) memcpy(grown.data() + m_bytes.size(), data, length);
  m_bytes = std::move(grown);
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, bool captureOutput) {
  // A child that ended on its own is reaped first; one that runs stays the only one.
  if (m_pid > 0 && !Reap(false, nullptr)) return false;
  SpawnSetup setup;
  if (!setup.ok) return false;
  int out[2] = {-1, -1};
  if (captureOutput && pipe2(out, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t* fa = &setup.actions;
  // Standard error stays the caller's: what the card manager says when it cannot open its window
  // (no display) reaches the person who waits for it.
  bool ok = posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0) == 0;
  if (captureOutput)
    ok = ok && posix_spawn_file_actions_adddup2(fa, out[1], 1) == 0;
  else
    ok = ok && posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0) == 0;
  // The caller's other descriptors (a browser's pipes, sockets) stay with the caller.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(fa, 3) == 0;
  if (!workDir.empty()) ok = ok && posix_spawn_file_actions_addchdir_np(fa, workDir.c_str()) == 0;

  // The caller (a JVM) may block signals or ignore some; the child starts with the defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  ok = ok && posix_spawnattr_setsigmask(&setup.attr, &none) == 0 &&
       posix_spawnattr_setsigdefault(&setup.attr, &defaults) == 0 &&
       posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a program that cannot be executed as posix_spawn's error.
  if (ok) ok = posix_spawn(&pid, program.c_str(), fa, &setup.attr, argv.data(), environ) == 0;
  if (out[1] >= 0) close(out[1]);
  if (!ok) {
    if (out[0] >= 0) close(out[0]);
    return false;
  }
  m_pid = pid;
  m_out = out[0];
  if (m_out >= 0) fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
  m_startMs = NowMs();
  return true;
}

long ChildProcess::ElapsedMs() const { return static_cast<long>(NowMs() - m_startMs); }

void ChildProcess::CloseOutput() {
  if (m_out >= 0) close(m_out);
  m_out = -1;
}

// True once the child is reaped (its status in *status); false while it runs.
bool ChildProcess::Reap(bool block, int* status) {
  int raw = 0;
  for (;;) {
    pid_t r = waitpid(m_pid, &raw, block ? 0 : WNOHANG);
    if (r == m_pid) break;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    // ECHILD: reaped by someone else (the caller ignores SIGCHLD); no status is known.
    raw = -1;
    break;
  }
  m_pid = -1;
  if (status) {
    if (raw == -1)
      *status = -1;
    else
      *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return true;
}

ChildProcess::Outcome ChildProcess::WaitForFinished(int timeoutMs, SecretBytes* output,
                                                    int* exitStatus) {
  if (m_pid <= 0) return Outcome::NotRunning;
  unsigned char chunk[512];
  bool exited = false;
  int status = -1;
  for (;;) {
    // Drain what the pipe holds now.
    while (m_out >= 0) {
      ssize_t n = read(m_out, chunk, sizeof chunk);
      if (n > 0) {
        if (output->size() + static_cast<size_t>(n) > kMaxOutput) {
          explicit_bzero(chunk, sizeof chunk);
          output->Clear();
          Kill(timeoutMs);
          return Outcome::TooMuchOutput;
        }
        output->Append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) CloseOutput();  // end of file or a broken pipe
      break;
    }
    explicit_bzero(chunk, sizeof chunk);
    if (exited) break;
    // The end of the child is checked on its own: a process it started may keep the pipe open.
    if (Reap(false, &status)) {
      exited = true;
      continue;  // read what it wrote last
    }
    const long left = timeoutMs - ElapsedMs();
    if (left <= 0) {
      output->Clear();
      Kill(timeoutMs);
      return Outcome::TimedOut;
    }
    const int slice = static_cast<int>(std::min<long>(left, 20));
    if (m_out >= 0) {
      pollfd p{m_out, POLLIN, 0};
      poll(&p, 1, slice);
    } else {
      SleepMs(slice);
    }
  }
  CloseOutput();
  if (status == -1) {
    output->Clear();
    return Outcome::Failed;
  }
  if (exitStatus) *exitStatus = status;
  return Outcome::Exited;
}

void ChildProcess::Kill(int timeoutMs) {
  CloseOutput();
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  const long long deadline = NowMs() + timeoutMs;
  while (!Reap(false, nullptr)) {
    if (NowMs() >= deadline) {
      // Not gone in time (stuck in the kernel): left to the caller's process to reap.
      m_pid = -1;
      return;
    }
    SleepMs(5);
  }
}

}  // namespace pindialog
}  // namespace jvo
