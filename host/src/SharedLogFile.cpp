#include "jvo/host/SharedLogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "jvo/NamedFile.h"
#include "jvo/ReplacingFile.h"

namespace jvo {
namespace sharedlog {

namespace {

// How long an appender waits for a cut to end, and a cut for the appenders' writes.
constexpr int kAppendWaitMs = 5000;
constexpr int kCutWaitMs = 1000;
// Files replaced under an appender before it writes to the one it has open.
constexpr int kReopenings = 8;

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

enum class Lock { Held, Busy, Unsupported };

// flock(2) without waiting forever: tried again each millisecond up to waitMs.
Lock Take(int fd, int operation, int waitMs) {
  for (int waited = 0;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return Lock::Held;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Lock::Unsupported;
    if (waited++ >= waitMs) return Lock::Busy;
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Whether the path still names the file open under fd (no cut replaced it, none removed it).
bool SameFile(int fd, const std::string& path) {
  struct stat open, named;
  if (fstat(fd, &open) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

bool Append(const std::string& path, const char* data, size_t size, uint64_t keep) {
  if (path.empty()) return false;
  const uint64_t above = keep > std::numeric_limits<uint64_t>::max() / 2 ? keep : 2 * keep;
  bool cutFirst = keep != 0;
  off_t end = 0;
  for (int opened = 0;; ++opened) {
    // Only into a regular file: a FIFO is not waited for (nor written into while nobody reads).
    const Descriptor fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.Get() < 0) return false;
    struct stat kind;
    if (fstat(fd.Get(), &kind) != 0 || !S_ISREG(kind.st_mode)) return false;
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    // A file past its bound is cut before this line goes in: appenders that find it so wait
    // for no lock of each other, and the cut soon finds none held.
    struct stat st;
    if (cutFirst && fstat(fd.Get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > above) {
      cutFirst = false;
      Cut(path, keep, above);
      continue;
    }
    // Written whatever the lock answers: a line late is better than one lost.
    Take(fd.Get(), LOCK_SH, kAppendWaitMs);
    if (opened < kReopenings && !SameFile(fd.Get(), path)) continue;
    if (!WriteAll(fd.Get(), data, size)) return false;
    end = lseek(fd.Get(), 0, SEEK_CUR);  // the file's end after this write
    break;
  }
  if (keep != 0 && end > 0 && static_cast<uint64_t>(end) > above) Cut(path, keep, above);
  return true;
}

bool Cut(const std::string& path, uint64_t keep, uint64_t above) {
  if (path.empty()) return false;
  // A regular file only: a FIFO is not waited for.
  jvo::NamedFile log(path, UINT64_MAX);
  if (!log) return log.Error() == ENOENT;
  const Descriptor fd(log.Release());
  // Without locks on this filesystem the cut is made all the same, as before any appender.
  if (Take(fd.Get(), LOCK_EX, kCutWaitMs) == Lock::Busy) return false;
  if (!SameFile(fd.Get(), path)) return true;  // cut by another process meanwhile
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size <= above || size <= keep) return true;
  // The kept bytes and the one before them, which tells whether they begin a line.
  std::string window;
  try {
    window.resize(static_cast<size_t>(keep) + 1);
  } catch (...) {
    return false;
  }
  if (!ReadAll(fd.Get(), &window[0], window.size(), static_cast<off_t>(size - keep - 1))) return false;
  size_t start = 1;
  if (window[0] != '\n') {
    const size_t feed = window.find('\n', 1);
    if (feed != std::string::npos && feed + 1 < window.size()) start = feed + 1;
  }
  try {
    ReplacingFile::Write(path, window.data() + start, window.size() - start, true);
  } catch (const FileError&) {
    return false;
  }
  return true;
}

}  // namespace sharedlog
}  // namespace jvo
