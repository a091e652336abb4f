// File streams whose bytes PDFDoc::IncrementalSave moves from file to file inside the kernel
// (copy_file_range) instead of reading them into the process and writing them out again. Any
// other stream keeps working: the save then copies through the streams in blocks.
#pragma once

#include <ext/stdio_filebuf.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace JVOPDFCoreLib {

// A stream buffer that reads a file and lends its descriptor.
class FileSource {
 public:
  virtual ~FileSource();
  virtual int SourceDescriptor() = 0;
};

// A stream buffer that can append bytes of another file to what it writes.
class FileTarget {
 public:
  virtual ~FileTarget();
  // Appends size bytes of the file `source` from offset on, after the bytes written so far.
  // False when it took none of them (the caller then copies them through the stream); a failure
  // after it took some is an exception (std::runtime_error).
  virtual bool AppendFile(int source, uint64_t offset, uint64_t size) = 0;
};

// Copies size bytes of `source` from sourceOffset to `target` at targetOffset (the target's own
// position when null, which then advances; *targetOffset advances with the bytes copied), with
// copy_file_range where the kernel can, else through a buffer. Returns the bytes copied: fewer
// than size only when `source` ends first. kCopyUnsupported when the kernel copies nothing
// between these files (refuses, or copies nothing at the first call) and fallback is false
// (nothing was copied); -1 with errno when a read or write failed.
constexpr int64_t kCopyUnsupported = -2;
int64_t CopyFileBytes(int source, uint64_t sourceOffset, int target, uint64_t* targetOffset, uint64_t size,
                      bool fallback);

// An input stream over a file (binary), seekable; good() tells whether it opened, and
// OpenError() the errno of a failed open (0 when it opened).
class FileInput : public std::istream {
 public:
  explicit FileInput(const std::string& path);
  // Over a descriptor opened for reading, which it closes.
  explicit FileInput(int fd);
  ~FileInput() override;
  int OpenError() const { return m_openError; }

 private:
  class Buf : public __gnu_cxx::stdio_filebuf<char>, public FileSource {
   public:
    explicit Buf(int fd);
    int SourceDescriptor() override { return fd(); }
  };
  Buf* m_buf = nullptr;
  int m_openError = 0;
};

// An output stream into a file created or emptied at open (binary); good() tells whether it
// opened. close() flushes and closes it, and fails the stream when that fails.
class FileOutput : public std::ostream {
 public:
  explicit FileOutput(const std::string& path);
  ~FileOutput() override;
  void close();

 private:
  class Buf : public __gnu_cxx::stdio_filebuf<char>, public FileTarget {
   public:
    explicit Buf(int fd);
    bool AppendFile(int source, uint64_t offset, uint64_t size) override;
  };
  Buf* m_buf = nullptr;
};

}  // namespace JVOPDFCoreLib
