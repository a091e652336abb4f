#include "CoreStreams.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace JVOPDFCoreLib {

OutputError::~OutputError() = default;

// ------------------------------------------------------------ MemoryInput

MemoryInput::Buf::Buf(std::vector<unsigned char>& bytes) {
  char* begin = reinterpret_cast<char*>(bytes.data());
  setg(begin, begin, begin + bytes.size());
}

MemoryInput::Buf::pos_type MemoryInput::Buf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode) {
  off_type base = 0;
  if (dir == std::ios_base::cur)
    base = gptr() - eback();
  else if (dir == std::ios_base::end)
    base = egptr() - eback();
  const off_type target = base + off;
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

MemoryInput::Buf::pos_type MemoryInput::Buf::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}

MemoryInput::MemoryInput(std::vector<unsigned char> bytes)
    : std::istream(nullptr), m_bytes(std::move(bytes)), m_buf(m_bytes) {
  rdbuf(&m_buf);
}

MemoryInput::~MemoryInput() = default;

// ---------------------------------------------------------- ReplacingFile

namespace {

std::string ErrorText(int error) { return std::system_category().message(error); }

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ReplacingFile::Resolve(const std::string& path) {
  // Write through a symbolic link, as opening the path itself would.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string resolved = real;
      std::free(real);
      return resolved;
    }
  }
  if (char* folder = realpath(Folder(path).c_str(), nullptr)) {
    std::string resolved = folder;
    std::free(folder);
    return (resolved == "/" ? "" : resolved) + "/" + BaseName(path);
  }
  return path;
}

bool ReplacingFile::IsTarget(const std::string& path) const { return Resolve(path) == m_target; }

ReplacingFile::ReplacingFile(const std::string& target) : m_target(Resolve(target)) {
  struct stat st;
  const bool exists = stat(m_target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) Fail("Cannot write", EISDIR);

  const std::string prefix = Folder(m_target) + "/." + BaseName(m_target) + ".";
  std::random_device random;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name += kDigits[random() % 36];
    name += ".tmp";
    // The creation mode is limited by the umask, as for any new file.
    m_fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd >= 0)
      m_temp = name;
    else if (errno != EEXIST)
      Fail("Cannot create a temporary file for", errno);
  }
  if (m_fd < 0) Fail("Cannot create a temporary file for", EEXIST);
  if (exists && fchmod(m_fd, st.st_mode & 07777) != 0) {
    const int error = errno;
    Drop();
    Fail("Cannot set the permissions of the temporary file for", error);
  }
}

ReplacingFile::~ReplacingFile() { Drop(); }

void ReplacingFile::Drop() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) unlink(m_temp.c_str());
  m_temp.clear();
}

void ReplacingFile::Fail(const std::string& what, int error) const {
  throw OutputError(what + " \"" + m_target + "\": " + ErrorText(error));
}

void ReplacingFile::WriteAt(uint64_t offset, const unsigned char* data, size_t size) {
  if (m_fd < 0 || m_committed) Fail("Cannot write", EBADF);
  while (size > 0) {
    const ssize_t n = pwrite(m_fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("Cannot write", n < 0 ? errno : EIO);
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    if (offset > m_size) m_size = offset;
  }
}

void ReplacingFile::Append(const unsigned char* data, size_t size) { WriteAt(m_size, data, size); }

bool ReplacingFile::AppendFile(int source, uint64_t offset, uint64_t size) {
  if (m_fd < 0 || m_committed) Fail("Cannot write", EBADF);
  uint64_t end = m_size;
  const int64_t copied = CopyFileBytes(source, offset, m_fd, &end, size, false);
  if (copied == kCopyUnsupported) return false;
  m_size = std::max(m_size, end);
  if (copied < 0) Fail("Cannot write", errno);
  if (static_cast<uint64_t>(copied) != size)
    throw OutputError("The input ended after " + std::to_string(copied) + " of " + std::to_string(size) + " bytes");
  return true;
}

void ReplacingFile::ReadAt(uint64_t offset, unsigned char* data, size_t size) const {
  if (m_fd < 0) Fail("Cannot read back", EBADF);
  while (size > 0) {
    const ssize_t n = pread(m_fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("Cannot read back", n < 0 ? errno : EIO);
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void ReplacingFile::Truncate() {
  if (m_fd < 0 || m_committed) Fail("Cannot write", EBADF);
  if (ftruncate(m_fd, 0) != 0) Fail("Cannot write", errno);
  m_size = 0;
}

void ReplacingFile::Commit() {
  if (m_committed) return;
  if (m_fd < 0) Fail("Cannot write", EBADF);
  if (fsync(m_fd) != 0) Fail("Cannot flush", errno);
  if (rename(m_temp.c_str(), m_target.c_str()) != 0) Fail("Cannot replace", errno);
  m_temp.clear();
  m_committed = true;
}

// ------------------------------------------------------------------ sinks

OutputSink::~OutputSink() = default;

void OutputSink::Reserve(uint64_t) {}

bool OutputSink::AppendFile(int, uint64_t, uint64_t) { return false; }

bool FileSink::AppendFile(int source, uint64_t offset, uint64_t size) { return m_file.AppendFile(source, offset, size); }

void MemorySink::Clear() { m_buffer.clear(); }

void MemorySink::Reserve(uint64_t size) {
  if (size <= m_buffer.max_size()) m_buffer.reserve(static_cast<size_t>(size));
}

void MemorySink::Append(const unsigned char* data, size_t size) {
  m_buffer.insert(m_buffer.end(), data, data + size);
}

void MemorySink::Patch(uint64_t offset, const unsigned char* data, size_t size) {
  if (offset > m_buffer.size() || size > m_buffer.size() - offset)
    throw OutputError("Patch outside of the output");
  std::memcpy(m_buffer.data() + offset, data, size);
}

void MemorySink::Read(uint64_t offset, unsigned char* data, size_t size) {
  if (offset > m_buffer.size() || size > m_buffer.size() - offset)
    throw OutputError("Read outside of the output");
  std::memcpy(data, m_buffer.data() + offset, size);
}

// ------------------------------------------------------------- SinkStream

namespace {

// The update's small writes (object by object) gather here; a larger one goes to the sink as
// it is, so that a font's program is not copied once more.
constexpr size_t kPendingSize = 64 * 1024;

}  // namespace

SinkStream::Observer::~Observer() = default;

SinkStream::Buf::Buf(OutputSink& s, uint64_t sp, uint64_t l, Observer* o)
    : sink(s), split(sp), limit(l), observer(o) {}

SinkStream::Buf::int_type SinkStream::Buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

bool SinkStream::Buf::Drain() {
  if (pending.empty()) return true;
  try {
    sink.Append(pending.data(), pending.size());
  } catch (const OutputError& e) {
    error = e.what();
    return false;
  }
  pending.clear();
  return true;
}

int SinkStream::Buf::sync() { return Drain() ? 0 : -1; }

std::streamsize SinkStream::Buf::xsputn(const char* data, std::streamsize size) {
  if (size <= 0) return 0;
  const uint64_t count = static_cast<uint64_t>(size);
  if (position >= limit || count > limit - position) {
    error = "The output would reach " + std::to_string(limit) + " bytes";
    return 0;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  const uint64_t direct = position < split ? std::min(count, split - position) : 0;
  try {
    if (direct) {
      sink.Append(bytes, static_cast<size_t>(direct));
      if (observer) observer->Passed(bytes, static_cast<size_t>(direct));
    }
  } catch (const OutputError& e) {
    error = e.what();
    return 0;
  }
  const size_t rest = static_cast<size_t>(count - direct);
  if (rest > 0) {
    if (pending.size() + rest > kPendingSize && !Drain()) return 0;
    if (rest >= kPendingSize) {
      try {
        sink.Append(bytes + direct, rest);
      } catch (const OutputError& e) {
        error = e.what();
        return 0;
      }
    } else {
      if (pending.capacity() == 0) pending.reserve(kPendingSize);
      pending.insert(pending.end(), bytes + direct, bytes + count);
    }
  }
  position += count;
  return size;
}

bool SinkStream::Buf::AppendFile(int source, uint64_t offset, uint64_t size) {
  // Bytes that are hashed go through the process anyway: read once, hashed and written as they
  // pass (copying them by the kernel and reading them back for the hash measured slower). Only
  // bytes that go straight to the sink, within the limit.
  if (observer || position >= limit || size > limit - position || position > split || size > split - position)
    return false;
  try {
    if (!sink.AppendFile(source, offset, size)) return false;
  } catch (const std::exception& e) {
    error = e.what();
    throw;
  }
  position += size;
  return true;
}

SinkStream::SinkStream(OutputSink& sink, uint64_t split, uint64_t limit, Observer* observer)
    : std::ostream(nullptr), m_buf(sink, split, limit, observer) {
  rdbuf(&m_buf);
}

SinkStream::~SinkStream() = default;

}  // namespace JVOPDFCoreLib
