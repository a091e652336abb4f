/*
 * Carries output bytes from a standard stream into a memory buffer or a file that replaces its
 * target, and serves input from memory. SinkStream passes what lies before its split straight to
 * an OutputSink and gathers the rest, so it must be flushed before that tail is patched or read.
 * FileSink divides its output at the offset given to Keep: earlier bytes go to the file, later
 * ones wait in memory for Commit. ReplacingFile turns the shared writer's errors into
 * OutputFileError, which SinkStream stores for RethrowFileFailure.
 */
#include "CoreStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace JVOPDFCoreLib {

OutputError::~OutputError() = default;

// ------------------------------------------------------------ MemoryInput

MemoryInput::Buf::Buf(std::vector<unsigned char>& bytes) {
  char* begin = reinterpret_cast<char*>(bytes.data());
  // The get area spans the whole vector and is read in place, so the vector must not be resized
  // while the buffer is in use.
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
  // The end itself is a valid target. With 10 bytes, seeking -3 from the end gives 7 and +1 from
  // the end fails, leaving the read position where it was.
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

MemoryInput::Buf::pos_type MemoryInput::Buf::seekpos(pos_type pos, std::ios_base::openmode mode) {
  return seekoff(off_type(pos), std::ios_base::beg, mode);
}

// The base starts with a null buffer because m_buf does not exist yet. m_bytes must stay declared
// before m_buf, which takes its pointers from the vector already moved into place.
MemoryInput::MemoryInput(std::vector<unsigned char> bytes)
    : std::istream(nullptr), m_bytes(std::move(bytes)), m_buf(m_bytes) {
  // Setting the buffer also clears the badbit that the null one caused.
  rdbuf(&m_buf);
}

MemoryInput::~MemoryInput() = default;

// ---------------------------------------------------------- ReplacingFile

OutputFileError::~OutputFileError() = default;

namespace {

// Runs a step of the shared writer with the facade's exception.
template <typename Fn>
auto Translated(Fn fn) -> decltype(fn()) {
  // Only jvo::FileError is converted; any other exception passes through unchanged.
  try {
    return fn();
  } catch (const jvo::FileError& e) {
    throw OutputFileError(e.what());
  }
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target)
    : m_file(Translated([&] { return std::make_unique<jvo::ReplacingFile>(target); })) {}

ReplacingFile::~ReplacingFile() = default;

void ReplacingFile::Append(const unsigned char* data, size_t size) {
  Translated([&] { m_file->Append(data, size); });
}

void ReplacingFile::WriteAt(uint64_t offset, const unsigned char* data, size_t size) {
  Translated([&] { m_file->WriteAt(offset, data, size); });
}

void ReplacingFile::ReadAt(uint64_t offset, unsigned char* data, size_t size) const {
  Translated([&] { m_file->ReadAt(offset, data, size); });
}

void ReplacingFile::Truncate() {
  Translated([&] { m_file->Truncate(); });
}

uint64_t ReplacingFile::Size() const { return m_file->Size(); }

void ReplacingFile::Commit() {
  Translated([&] { m_file->Commit(); });
}

bool ReplacingFile::Committed() const { return m_file->Committed(); }

int ReplacingFile::FolderFlushError() const { return m_file->FolderFlushError(); }

const std::string& ReplacingFile::Target() const { return m_file->Target(); }

bool ReplacingFile::IsTarget(const std::string& path) const { return m_file->IsTarget(path); }

bool ReplacingFile::AppendFile(int source, uint64_t offset, uint64_t size) {
  // The copy below writes through the raw descriptor, not through the writer's own Append, so the
  // committed state has to be tested here.
  if (m_file->Committed()) throw OutputFileError(jvo::FileError("Cannot write", m_file->Target(), EBADF).what());
  uint64_t end = m_file->Size();
  int64_t copied;
  {
    const jvo::FileSizeSignalHeld held;
    copied = CopyFileBytes(source, offset, m_file->Descriptor(), &end, size, false);
  }
  if (copied == kCopyUnsupported) return false;
  // Reported before the errors are examined, so that the writer's size also follows a copy that
  // failed or stopped midway.
  m_file->Extended(end);
  if (copied < 0) throw OutputFileError(jvo::FileError("Cannot write", m_file->Target(), errno).what());
  // A short copy is the input's fault, hence the plain OutputError: 60 bytes copied of 100 raises
  // it.
  if (static_cast<uint64_t>(copied) != size)
    throw OutputError("The input ended after " + std::to_string(copied) + " of " + std::to_string(size) + " bytes");
  return true;
}

// ------------------------------------------------------------------ sinks

OutputSink::~OutputSink() = default;

void OutputSink::Reserve(uint64_t) {}

bool OutputSink::AppendFile(int, uint64_t, uint64_t) { return false; }

void OutputSink::Keep(uint64_t) {}

void FileSink::Clear() {
  m_file.Truncate();
  // Swapping with an empty vector gives the memory back, which clear() would not. Keep must be
  // called again after this.
  std::vector<unsigned char>().swap(m_kept);
  m_keepFrom = UINT64_MAX;
  m_keptWritten = false;
}

void FileSink::Keep(uint64_t from) {
  if (!m_kept.empty()) throw OutputError("The output keeps its update already");
  // Bytes already in the file cannot become kept ones: with 150 written, Keep(100) starts at 150.
  m_keepFrom = std::max(from, m_file.Size());
}

// Kept bytes exist only once the file has reached m_keepFrom, so the two parts join without a gap.
uint64_t FileSink::Size() const { return m_kept.empty() ? m_file.Size() : m_keepFrom + m_kept.size(); }

void FileSink::Append(const unsigned char* data, size_t size) {
  if (m_keptWritten) throw OutputFileError(jvo::FileError("Cannot write", m_file.Target(), EBADF).what());
  const uint64_t end = Size();
  // Fills the file up to the boundary first. With m_keepFrom 100 and 90 bytes so far, 25 more
  // split into 10 for the file and 15 kept; with no boundary set, all go to the file.
  const size_t direct = end >= m_keepFrom ? 0 : static_cast<size_t>(std::min<uint64_t>(size, m_keepFrom - end));
  if (direct) m_file.Append(data, direct);
  m_kept.insert(m_kept.end(), data + direct, data + size);
}

bool FileSink::AppendFile(int source, uint64_t offset, uint64_t size) {
  // All or nothing: a run crossing the boundary is refused and the caller's Append splits it. The
  // size test comes first because the file outgrows m_keepFrom once the kept bytes are written,
  // and the subtraction would wrap.
  if (m_keepFrom != UINT64_MAX && (m_file.Size() > m_keepFrom || size > m_keepFrom - m_file.Size())) return false;
  return m_file.AppendFile(source, offset, size);
}

void FileSink::Patch(uint64_t offset, const unsigned char* data, size_t size) {
  // Compared by subtraction, since offset + size could overflow. A patch never extends the output.
  if (offset > Size() || size > Size() - offset) throw OutputError("Patch outside of the output");
  const size_t inFile = offset >= m_keepFrom ? 0 : static_cast<size_t>(std::min<uint64_t>(size, m_keepFrom - offset));
  if (inFile) m_file.WriteAt(offset, data, inFile);
  if (inFile == size) return;
  const uint64_t at = offset + inFile;
  std::memcpy(m_kept.data() + (at - m_keepFrom), data + inFile, size - inFile);
  // Reads of this range are still served from memory after Commit wrote it, so both copies must
  // change together.
  if (m_keptWritten) m_file.WriteAt(at, data + inFile, size - inFile);
}

void FileSink::Read(uint64_t offset, unsigned char* data, size_t size) {
  if (offset > Size() || size > Size() - offset) throw OutputError("Read outside of the output");
  const size_t inFile = offset >= m_keepFrom ? 0 : static_cast<size_t>(std::min<uint64_t>(size, m_keepFrom - offset));
  if (inFile) m_file.ReadAt(offset, data, inFile);
  if (inFile < size) std::memcpy(data + inFile, m_kept.data() + (offset + inFile - m_keepFrom), size - inFile);
}

void FileSink::Commit() {
  if (!m_kept.empty() && !m_keptWritten) {
    m_file.WriteAt(m_keepFrom, m_kept.data(), m_kept.size());
    // Set only after the write succeeded: a Commit repeated after a later failure does not write
    // the bytes again.
    m_keptWritten = true;
  }
  m_file.Commit();
}

void MemorySink::Clear() { m_buffer.clear(); }

void MemorySink::Reserve(uint64_t size) {
  // A size beyond max_size() is ignored, as this is only a hint; reserve would throw length_error.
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

// No put area is ever set, so single characters arrive here too and go through xsputn, under the
// same limit and split.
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
    // The pending bytes stay in place when the sink refuses them.
    Record(e);
    return false;
  }
  pending.clear();
  return true;
}

int SinkStream::Buf::sync() { return Drain() ? 0 : -1; }

void SinkStream::Buf::Record(const std::exception& e) {
  error = e.what();
  // std::current_exception keeps the exception with its type, but only while a handler is active,
  // so this must be called from a catch block.
  if (dynamic_cast<const OutputFileError*>(&e)) fileFailure = std::current_exception();
}

std::streamsize SinkStream::Buf::xsputn(const char* data, std::streamsize size) {
  if (size <= 0) return 0;
  const uint64_t count = static_cast<uint64_t>(size);
  // A run is refused whole if it would pass the limit: at position 90 with limit 100, 10 bytes fit
  // and 11 write nothing.
  if (position >= limit || count > limit - position) {
    error = "The output would reach " + std::to_string(limit) + " bytes";
    return 0;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  // With split 100 and position 95, a run of 20 gives 5 direct bytes and 15 for the pending
  // buffer.
  const uint64_t direct = position < split ? std::min(count, split - position) : 0;
  try {
    if (direct) {
      sink.Append(bytes, static_cast<size_t>(direct));
      // Called after the append, so the observer sees only bytes the sink accepted, in output
      // order.
      if (observer) observer->Passed(bytes, static_cast<size_t>(direct));
    }
  } catch (const OutputError& e) {
    Record(e);
    return 0;
  }
  const size_t rest = static_cast<size_t>(count - direct);
  if (rest > 0) {
    // Draining first keeps the order. A rest of kPendingSize or more finds the buffer empty
    // afterwards, so it can go directly to the sink.
    if (pending.size() + rest > kPendingSize && !Drain()) return 0;
    if (rest >= kPendingSize) {
      try {
        sink.Append(bytes + direct, rest);
      } catch (const OutputError& e) {
        Record(e);
        return 0;
      }
    } else {
      if (pending.capacity() == 0) pending.reserve(kPendingSize);
      pending.insert(pending.end(), bytes + direct, bytes + count);
    }
  }
  // Advances only when the whole run was taken, and counts pending bytes the sink does not have
  // yet.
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
    // On false nothing was taken and position is unchanged; the caller writes the bytes through
    // the stream instead. Pending is empty here, since position has not passed split.
    if (!sink.AppendFile(source, offset, size)) return false;
  } catch (const std::exception& e) {
    Record(e);
    // Unlike xsputn, which reports failure by its count, this lets the exception reach the caller
    // as well.
    throw;
  }
  position += size;
  return true;
}

SinkStream::SinkStream(OutputSink& sink, uint64_t split, uint64_t limit, Observer* observer)
    : std::ostream(nullptr), m_buf(sink, split, limit, observer) {
  rdbuf(&m_buf);
}

// Does not flush: bytes still pending are dropped with the buffer.
SinkStream::~SinkStream() = default;

void SinkStream::RethrowFileFailure() const {
  // Does nothing when the stream failed for another reason, such as the limit; Error() holds that
  // text.
  if (m_buf.fileFailure) std::rethrow_exception(m_buf.fileFailure);
}

}  // namespace JVOPDFCoreLib
