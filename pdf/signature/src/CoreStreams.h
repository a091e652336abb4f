// Byte streams of the signing facade: the input held in memory, the output
// (the facade's buffer, a caller's buffer or a file) and the file written
// beside its target and put in its place when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "jvo/ReplacingFile.h"
#include "jvo/pdf/FileStreams.h"

namespace JVOPDFCoreLib {


// Every offset of an output, and its size, fit a signed 32-bit number: the
// cross-reference offsets and /ByteRange are written as such.
constexpr uint64_t kMaxOutputSize = 0x7FFFFFFF;

// A failure to read or write the output; the facade reports it with code 6 (a failure of the
// output file with its own code, OutputFileError).
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message) : std::runtime_error(message) {}
  ~OutputError() override;
};

// An input stream over bytes it owns; seekable.
class MemoryInput : public std::istream {
 public:
  explicit MemoryInput(std::vector<unsigned char> bytes);
  ~MemoryInput() override;

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(std::vector<unsigned char>& bytes);

   protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override;
  };

  std::vector<unsigned char> m_bytes;
  Buf m_buf;
};

// A failure of the output file itself (its disk, its folder, a link refused): the facade
// reports it with its own code; the text holds the system's reason.
class OutputFileError : public OutputError {
 public:
  explicit OutputFileError(const std::string& message) : OutputError(message) {}
  ~OutputFileError() override;
};

// The output file, put in its target's place only when complete (jvo::ReplacingFile): dropped,
// the target left as it was, unless committed. Every operation raises OutputFileError.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  void Append(const unsigned char* data, size_t size);
  // Appends size bytes of the file `source` from offset on, copied by the kernel; false when
  // the kernel copies nothing between the two files (the file is then as it was).
  bool AppendFile(int source, uint64_t offset, uint64_t size);
  void WriteAt(uint64_t offset, const unsigned char* data, size_t size);
  void ReadAt(uint64_t offset, unsigned char* data, size_t size) const;
  void Truncate();
  uint64_t Size() const;
  // Flushes the data to the disk and puts the file in the target's place. The file stays
  // open: it can still be read (it is the target now).
  void Commit();
  bool Committed() const;
  // The errno of a failed flush of the folder once the file was in place, else 0.
  int FolderFlushError() const;
  const std::string& Target() const;
  // Whether a write to the path replaces the target.
  bool IsTarget(const std::string& path) const;

 private:
  std::unique_ptr<jvo::ReplacingFile> m_file;
};

// Where the output bytes go; every operation raises OutputError on failure.
class OutputSink {
 public:
  virtual ~OutputSink();
  virtual void Clear() = 0;
  // Makes room for this many bytes in advance (a hint).
  virtual void Reserve(uint64_t size);
  virtual void Append(const unsigned char* data, size_t size) = 0;
  // Appends size bytes of the file `source` from offset on without passing them through the
  // process where it can. False when it took none: the caller appends them itself.
  virtual bool AppendFile(int source, uint64_t offset, uint64_t size);
  virtual void Patch(uint64_t offset, const unsigned char* data, size_t size) = 0;
  virtual void Read(uint64_t offset, unsigned char* data, size_t size) = 0;
  virtual uint64_t Size() const = 0;
  // The bytes from offset `from` on (the update after the copied input) are held in memory as
  // well: reads and patches of them are served there. A sink in memory holds them anyway.
  virtual void Keep(uint64_t from);
};

class MemorySink : public OutputSink {
 public:
  explicit MemorySink(std::vector<unsigned char>& buffer) : m_buffer(buffer) {}
  void Clear() override;
  void Reserve(uint64_t size) override;
  void Append(const unsigned char* data, size_t size) override;
  void Patch(uint64_t offset, const unsigned char* data, size_t size) override;
  void Read(uint64_t offset, unsigned char* data, size_t size) override;
  uint64_t Size() const override { return m_buffer.size(); }
  std::vector<unsigned char>& Buffer() { return m_buffer; }

 private:
  std::vector<unsigned char>& m_buffer;
};

// The output file. The bytes it keeps (Keep) reach the file only at Commit, patched, in one
// write after the bytes before them: the file is written from start to end, never read back
// nor written over. Some filesystems get either wrong: fusefat answers a read through the
// writing descriptor with stale bytes, and a write that does not follow the previous one may
// land elsewhere in the file.
class FileSink : public OutputSink {
 public:
  explicit FileSink(const std::string& target) : m_file(target) {}
  void Clear() override;
  void Keep(uint64_t from) override;
  void Append(const unsigned char* data, size_t size) override;
  bool AppendFile(int source, uint64_t offset, uint64_t size) override;
  void Patch(uint64_t offset, const unsigned char* data, size_t size) override;
  void Read(uint64_t offset, unsigned char* data, size_t size) override;
  uint64_t Size() const override;
  // Writes the kept bytes and puts the file in its target's place (ReplacingFile::Commit).
  void Commit();
  ReplacingFile& File() { return m_file; }
  const ReplacingFile& File() const { return m_file; }

 private:
  ReplacingFile m_file;
  uint64_t m_keepFrom = UINT64_MAX;  // none kept
  std::vector<unsigned char> m_kept;
  bool m_keptWritten = false;  // the kept bytes are in the file as well
};

// An output stream for PDFDoc::IncrementalSave into a sink. Bytes before
// position `split` pass to the sink as they come (and to an observer, which may
// hash them); bytes from `split` on are gathered in a small buffer and go to the
// sink when it fills and at flush(), to be patched there (OutputSink::Patch)
// and read back. No byte may stand at `limit` or beyond: the stream fails there.
// Bytes of a file before `split` that no observer hashes go from file to file
// when the sink can take them so (FileTarget).
class SinkStream : public std::ostream {
 public:
  // Called with each run of bytes that goes straight to the sink.
  class Observer {
   public:
    virtual ~Observer();
    virtual void Passed(const unsigned char* data, size_t size) = 0;
  };

  SinkStream(OutputSink& sink, uint64_t split, uint64_t limit, Observer* observer = nullptr);
  ~SinkStream() override;

  uint64_t Written() const { return m_buf.position; }
  // Why the stream failed, when it did.
  const std::string& Error() const { return m_buf.error; }
  // Raises the output file's own failure (OutputFileError) again when that failed the stream.
  void RethrowFileFailure() const;

 private:
  class Buf : public std::streambuf, public FileTarget {
   public:
    Buf(OutputSink& sink, uint64_t split, uint64_t limit, Observer* observer);
    bool AppendFile(int source, uint64_t offset, uint64_t size) override;
    OutputSink& sink;
    uint64_t split;
    uint64_t limit;
    Observer* observer;
    uint64_t position = 0;
    // Bytes from `split` on not yet in the sink.
    std::vector<unsigned char> pending;
    std::string error;
    std::exception_ptr fileFailure;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

   private:
    // Hands the pending bytes to the sink; false (error set) when it refuses them.
    bool Drain();
    // Notes why the sink failed, inside the handler of its exception.
    void Record(const std::exception& e);
  };

  Buf m_buf;
};

}  // namespace JVOPDFCoreLib
