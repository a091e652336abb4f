#include "AppLauncher.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <ctime>

extern char** environ;

namespace JVODialogs {

namespace {

// Children whose holder went while they still ran; reaped once they have ended. Made when the
// library is loaded, so it outlives the libraries' settings (made on first use), whose holder may
// add to it when they go at unloading or exit.
std::vector<pid_t> g_abandoned;
std::vector<pid_t>& Abandoned() { return g_abandoned; }

void ReapAbandoned() {
  std::vector<pid_t>& pids = Abandoned();
  for (size_t i = 0; i < pids.size();) {
    pid_t r = waitpid(pids[i], nullptr, WNOHANG);
    if (r == 0) {
      ++i;
    } else {
      pids.erase(pids.begin() + static_cast<long>(i));
    }
  }
}

// While it lives, a write to a child that has gone fails with EPIPE and nothing more: SIGPIPE is
// blocked in this thread, and one raised meanwhile is taken away before the old mask returns, so
// the caller never sees it.
class HeldSigpipe {
 public:
  HeldSigpipe() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    sigset_t pending;
    sigpending(&pending);
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
  }
  ~HeldSigpipe() {
    if (!m_wasPending) {
      const struct timespec zero = {0, 0};
      while (sigtimedwait(&m_pipe, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  HeldSigpipe(const HeldSigpipe&) = delete;
  HeldSigpipe& operator=(const HeldSigpipe&) = delete;

 private:
  sigset_t m_pipe, m_old;
  bool m_wasPending = false;
};

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

AppLauncher::~AppLauncher() {
  CloseInput();
  CloseFd(m_out);
  if (m_pid > 0 && Running()) Abandoned().push_back(m_pid);
}

bool AppLauncher::Launch(const std::string& program, const std::vector<std::string>& args) {
  ReapAbandoned();
  m_launchError = 0;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    m_launchError = errno;
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    m_launchError = errno;
    close(in[0]);
    close(in[1]);
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child gets none of the caller's other descriptors (sockets, a host's pipes).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    m_launchError = rc;
    close(in[1]);
    close(out[0]);
    return false;
  }
  m_pid = pid;
  m_in = in[1];
  m_out = out[0];
  return true;
}

bool AppLauncher::Running() {
  if (m_pid <= 0 || m_reaped) return false;
  int status = 0;
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == 0) return true;
  m_reaped = true;
  m_status = r == m_pid ? DecodeStatus(status) : -1;
  return false;
}

bool AppLauncher::Write(const std::string& text) {
  if (m_in < 0) return false;
  const HeldSigpipe held;
  ssize_t n;
  do {
    n = write(m_in, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size());
}

void AppLauncher::CloseInput() { CloseFd(m_in); }

namespace {

// A reply may carry a password: the text grows without leaving copies behind in freed memory.
void AppendWiped(std::string& text, const char* bytes, size_t n) {
  if (text.size() + n > text.capacity()) {
    std::string larger;
    larger.reserve(2 * (text.size() + n));
    larger = text;
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.swap(larger);
  }
  text.append(bytes, n);
}

}  // namespace

std::string AppLauncher::Exchange(const std::string& input, bool& inputWritten) {
  inputWritten = true;
  std::string text;
  const HeldSigpipe held;
  if (m_in >= 0) fcntl(m_in, F_SETFL, fcntl(m_in, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) CloseInput();
  char buffer[16384];
  while (m_out >= 0) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_in, POLLOUT, 0}};
    const int count = m_in >= 0 ? 2 : 1;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && fds[1].revents) {
      const ssize_t n = write(m_in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) inputWritten = false;
      if (written == input.size() || !inputWritten) CloseInput();
    }
    if (fds[0].revents) {
      const ssize_t n = read(m_out, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        CloseFd(m_out);
        break;
      }
      AppendWiped(text, buffer, static_cast<size_t>(n));
    }
  }
  if (m_in >= 0) {
    // The child closed its output with input left unread.
    inputWritten = written == input.size();
    CloseInput();
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  return text;
}

int AppLauncher::Wait() {
  if (m_pid <= 0) return -1;
  if (!m_reaped) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    m_reaped = true;
    m_status = r == m_pid ? DecodeStatus(status) : -1;
  }
  return m_status;
}

}  // namespace JVODialogs
