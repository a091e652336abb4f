#include "jvo/pdf/FileStreams.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace JVOPDFCoreLib {

namespace {

// Bytes per copy_file_range call, and the buffer of the copy through the process.
constexpr uint64_t kCopyPiece = uint64_t(1) << 30;
constexpr size_t kCopyBuffer = 256 * 1024;
// The output's own buffer (the input keeps the C library's size, as std::ifstream has it).
constexpr size_t kOutputBuffer = 64 * 1024;

// Errors of copy_file_range that mean "not between these two files" (another file system on an
// older kernel, a special file, a kernel without the call): the bytes go through the buffer.
bool Unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
         error == ETXTBSY || error == EPERM;
}

int64_t CopyThroughBuffer(int source, uint64_t sourceOffset, int target, uint64_t* targetOffset,
                          uint64_t size) {
  std::vector<char> buffer(kCopyBuffer);
  uint64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
    const ssize_t got = pread(source, buffer.data(), want, static_cast<off_t>(sourceOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
      const char* from = buffer.data() + written;
      const size_t left = static_cast<size_t>(got) - written;
      const ssize_t n = targetOffset ? pwrite(target, from, left, static_cast<off_t>(*targetOffset))
                                     : write(target, from, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return -1;
      }
      written += static_cast<size_t>(n);
      if (targetOffset) *targetOffset += static_cast<uint64_t>(n);
    }
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

// Where the target's bytes of a copy go: from `at` on, `size` of them at most (no more than
// the source holds past its offset). Nothing to reserve or clone when the target has no
// position (a pipe).
struct TargetRange {
  off_t at = -1;
  uint64_t size = 0;
};

TargetRange RangeOf(int source, uint64_t sourceOffset, int target, const uint64_t* targetOffset, uint64_t size) {
  TargetRange range;
  struct stat st;
  if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) return range;
  const uint64_t held = static_cast<uint64_t>(st.st_size);
  range.size = sourceOffset < held ? std::min(size, held - sourceOffset) : 0;
  range.at = targetOffset ? static_cast<off_t>(*targetOffset) : lseek(target, 0, SEEK_CUR);
  if (range.at < 0 || range.size > static_cast<uint64_t>(std::numeric_limits<off_t>::max() - range.at) ||
      sourceOffset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    range = TargetRange();
  return range;
}

// A file system that shares blocks between files (XFS, Btrfs) takes the range as a clone,
// without copying or allocating; the others refuse at once.
bool Clone(int source, uint64_t sourceOffset, int target, const TargetRange& range) {
  if (range.at < 0 || range.size == 0) return false;
  file_clone_range clone{};
  clone.src_fd = source;
  clone.src_offset = sourceOffset;
  clone.src_length = range.size;
  clone.dest_offset = static_cast<uint64_t>(range.at);
  return ioctl(target, FICLONERANGE, &clone) == 0;
}

// The target's blocks for the whole range at once, without changing its size: ext4's copy
// into blocks it already has takes about a third less time than one that allocates as it
// goes. A refusal (no space among them) is left to the copy to report.
void Reserve(int target, const TargetRange& range) {
  if (range.at >= 0 && range.size > 0)
    fallocate(target, FALLOC_FL_KEEP_SIZE, range.at, static_cast<off_t>(range.size));
}

// Gives back the blocks reserved past the target's end when the copy stopped short of the
// range (truncating to its own size drops them; a hole punched there would not).
void Release(int target, const TargetRange& range, uint64_t from) {
  struct stat st;
  if (range.at < 0 || from >= range.size || fstat(target, &st) != 0) return;
  if (range.at + static_cast<off_t>(range.size) > st.st_size) {
    const int dropped = ftruncate(target, st.st_size);  // when it fails they stay reserved
    (void)dropped;
  }
}

// A copy that failed: -1, with the error it failed with, and nothing left reserved.
int64_t Failed(int target, const TargetRange& range) {
  const int error = errno;
  Release(target, range, 0);
  errno = error;
  return -1;
}

}  // namespace

FileSource::~FileSource() = default;
FileTarget::~FileTarget() = default;

int64_t CopyFileBytes(int source, uint64_t sourceOffset, int target, uint64_t* targetOffset, uint64_t size,
                      bool fallback) {
  const TargetRange range = RangeOf(source, sourceOffset, target, targetOffset, size);
  if (Clone(source, sourceOffset, target, range)) {
    if (targetOffset)
      *targetOffset += range.size;
    else if (lseek(target, static_cast<off_t>(range.size), SEEK_CUR) < 0)
      return -1;
    return static_cast<int64_t>(range.size);
  }
  Reserve(target, range);
  uint64_t done = 0;
  while (done < size) {
    loff_t in = static_cast<loff_t>(sourceOffset + done);
    loff_t out = targetOffset ? static_cast<loff_t>(*targetOffset) : 0;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, size - done));
    const ssize_t n = copy_file_range(source, &in, target, targetOffset ? &out : nullptr, piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !Unsupported(errno)) return Failed(target, range);
    // Some file systems copy nothing at the first call instead of refusing: taken as a refusal
    // (the buffer copy then finds whether the source really ended).
    if (n < 0 || (n == 0 && done == 0)) {
      // The kernel may refuse only at the first call; later failures are real ones, except
      // that some file systems take part of a file and then refuse the rest.
      if (!fallback && done == 0) {
        Release(target, range, 0);
        return kCopyUnsupported;
      }
      const int64_t rest = CopyThroughBuffer(source, sourceOffset + done, target, targetOffset, size - done);
      if (rest < 0) return Failed(target, range);
      Release(target, range, done + static_cast<uint64_t>(rest));
      return static_cast<int64_t>(done) + rest;
    }
    if (n == 0) break;  // the source ended
    done += static_cast<uint64_t>(n);
    if (targetOffset) *targetOffset += static_cast<uint64_t>(n);
  }
  Release(target, range, done);
  return static_cast<int64_t>(done);
}

// ---------------------------------------------------------------- FileInput

FileInput::Buf::Buf(int fd) : __gnu_cxx::stdio_filebuf<char>(fd, std::ios::in | std::ios::binary) {}

FileInput::FileInput(const std::string& path) : std::istream(nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    m_openError = errno;
    setstate(std::ios::failbit);
    return;
  }
  m_buf = new Buf(fd);  // closes fd when it ends
  rdbuf(m_buf);
}

FileInput::FileInput(int fd) : std::istream(nullptr) {
  m_buf = new Buf(fd);
  rdbuf(m_buf);
}

FileInput::~FileInput() { delete m_buf; }

// --------------------------------------------------------------- FileOutput

FileOutput::Buf::Buf(int fd)
    : __gnu_cxx::stdio_filebuf<char>(fd, std::ios::out | std::ios::binary, kOutputBuffer) {}

bool FileOutput::Buf::AppendFile(int source, uint64_t offset, uint64_t size) {
  // What is buffered goes first; then the file's position is where the bytes belong.
  if (pubsync() != 0) throw std::runtime_error("Cannot write the output file");
  const int64_t copied = CopyFileBytes(source, offset, fd(), nullptr, size, false);
  if (copied == kCopyUnsupported) return false;
  if (copied < 0) throw std::runtime_error(std::string("Cannot copy into the output file: ") + std::strerror(errno));
  if (static_cast<uint64_t>(copied) != size) throw std::runtime_error("The input file ended early");
  return true;
}

FileOutput::FileOutput(const std::string& path) : std::ostream(nullptr) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  m_buf = new Buf(fd);
  rdbuf(m_buf);
}

FileOutput::~FileOutput() {
  if (m_buf) m_buf->close();
  delete m_buf;
}

void FileOutput::close() {
  if (!m_buf) return;
  if (!m_buf->close()) setstate(std::ios::failbit);
}

}  // namespace JVOPDFCoreLib
