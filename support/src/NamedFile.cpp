/*
 * Opens a file by name for reading only if it is a regular file within a size limit, and can read
 * it whole. JVO_NamedFile_Open does the checks and returns a descriptor; NamedFile owns it, and
 * ReadAll runs ReadRest on it, which applies the limit again to the bytes actually read.
 * JVO_NamedFile_Read and the ReadNamedFile overloads build on NamedFile. A refusal travels as an
 * errno value with a text.
 */
#include "jvo/NamedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// why is optional; snprintf cuts a text too long for the array and still terminates it.
void Refuse(JVO_NamedFileRefusal* why, int error, const char* text) {
  if (!why) return;
  why->error = error;
  std::snprintf(why->text, sizeof(why->text), "%s", text);
}

// The system's reason, in English whatever the locale.
void RefuseErrno(JVO_NamedFileRefusal* why, int error) {
  const char* text = strerrordesc_np(error);
  Refuse(why, error, text ? text : "Cannot be opened");
}

void RefuseKind(JVO_NamedFileRefusal* why, mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory, not a regular file"
                     : S_ISFIFO(mode) ? "a FIFO, not a regular file"
                     : S_ISSOCK(mode) ? "a socket, not a regular file"
                     : S_ISCHR(mode)  ? "a character device, not a regular file"
                     : S_ISBLK(mode)  ? "a block device, not a regular file"
                                      : "not a regular file";
  Refuse(why, S_ISDIR(mode) ? EISDIR : EINVAL, kind);
}

void RefuseSize(JVO_NamedFileRefusal* why, uint64_t limit, uint64_t size) {
  if (!why) return;
  why->error = EFBIG;
  std::snprintf(why->text, sizeof(why->text), "larger than %" PRIu64 " bytes (%" PRIu64 ")", limit, size);
}

// The rest of the descriptor's file into bytes, at most limit bytes in all (hint: the size it had).
template <class Bytes>
bool ReadRest(int fd, uint64_t hint, uint64_t limit, Bytes& bytes, JVO_NamedFileRefusal* why) {
  bytes.clear();
  // One byte more than the limit allows shows a file that grew past it.
  const uint64_t most = limit < UINT64_MAX ? limit + 1 : limit;
  const size_t block = 64 * 1024;
  size_t have = 0;
  // The size seen at opening sets the first request, so an unchanged file needs no regrowing
  // before its end is probed. A hint of 0, as many /proc files report, goes straight to blocks.
  size_t room = static_cast<size_t>(std::min<uint64_t>(hint, limit));
  for (;;) {
    // With hint and limit both 100, the first 100 bytes fill room, which then grows to 101.
    // Reading 0 bytes there accepts the file; reading 1 makes have 101, room can grow no further,
    // and the check after the loop refuses it.
    if (have == room) room = static_cast<size_t>(std::min<uint64_t>(most, uint64_t(have) + block));
    if (have == room) break;
    bytes.resize(room);
    const ssize_t n = read(fd, &bytes[have], room - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      bytes.clear();
      RefuseErrno(why, error);
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  if (have > limit) {
    bytes.clear();
    if (why) {
      why->error = EFBIG;
      std::snprintf(why->text, sizeof(why->text), "grew past %" PRIu64 " bytes while read", limit);
    }
    return false;
  }
  return true;
}

}  // namespace

// Returns a descriptor the caller must close, or -1 with the reason in why. size is written on
// success only.
extern "C" int JVO_NamedFile_Open(const char* path, uint64_t limit, uint64_t* size, JVO_NamedFileRefusal* why) {
  if (why) *why = JVO_NamedFileRefusal{};
  if (!path || !*path) {
    RefuseErrno(why, ENOENT);
    return -1;
  }
  // Looked at before it is opened: a device is never opened (an open can act on it), a FIFO
  // never waited for.
  struct stat st;
  if (stat(path, &st) != 0) {
    RefuseErrno(why, errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    RefuseKind(why, st.st_mode);
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since stat; O_NOCTTY keeps
  // a terminal from becoming the controlling one.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    RefuseErrno(why, errno);
    return -1;
  }
  // What was opened decides: the name may have been given to something else meanwhile.
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    RefuseErrno(why, error);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    RefuseKind(why, st.st_mode);
    close(fd);
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    RefuseSize(why, limit, static_cast<uint64_t>(st.st_size));
    close(fd);
    return -1;
  }
  // Non-blocking mode served the open only, so it is taken off before the caller gets the
  // descriptor.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Returns a malloc block that the caller releases with free, or null. The extra byte holds a NUL
// that length does not count: an empty file gives a one-byte block and length 0.
extern "C" char* JVO_NamedFile_Read(const char* path, size_t limit, size_t* length, JVO_NamedFileRefusal* why) {
  jvo::NamedFile file(path ? path : "", limit);
  std::string bytes;
  if (!file || !file.ReadAll(bytes)) {
    if (why) {
      why->error = file.Error();
      std::snprintf(why->text, sizeof(why->text), "%s", file.Why().c_str());
    }
    return nullptr;
  }
  char* block = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!block) {
    RefuseErrno(why, ENOMEM);
    return nullptr;
  }
  std::memcpy(block, bytes.data(), bytes.size());
  block[bytes.size()] = '\0';
  if (length) *length = bytes.size();
  return block;
}

namespace jvo {

NamedFile::NamedFile(const std::string& path, uint64_t limit) : m_limit(limit) {
  m_fd = JVO_NamedFile_Open(path.c_str(), limit, &m_size, &m_why);
}

NamedFile::~NamedFile() {
  if (m_fd >= 0) close(m_fd);
}

// Hands the descriptor to the caller, who must close it; afterwards the destructor closes nothing
// and ReadAll returns false.
int NamedFile::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

bool NamedFile::ReadAll(std::vector<unsigned char>& bytes) {
  return m_fd >= 0 && ReadRest(m_fd, m_size, m_limit, bytes, &m_why);
}

bool NamedFile::ReadAll(std::string& bytes) { return m_fd >= 0 && ReadRest(m_fd, m_size, m_limit, bytes, &m_why); }

namespace {

template <class Bytes>
bool ReadWhole(const std::string& path, uint64_t limit, Bytes& bytes, std::string* why) {
  NamedFile file(path, limit);
  // Filled apart and swapped in on success, so the caller's bytes stay unchanged on failure.
  Bytes read;
  if (file && file.ReadAll(read)) {
    bytes.swap(read);
    return true;
  }
  if (why) *why = file.Why();
  return false;
}

}  // namespace

bool ReadNamedFile(const std::string& path, uint64_t limit, std::vector<unsigned char>& bytes, std::string* why) {
  return ReadWhole(path, limit, bytes, why);
}

bool ReadNamedFile(const std::string& path, uint64_t limit, std::string& bytes, std::string* why) {
  return ReadWhole(path, limit, bytes, why);
}

}  // namespace jvo
