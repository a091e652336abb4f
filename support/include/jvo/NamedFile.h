/* Files that a caller or a setting names, read as files. A name may be anything: a FIFO (an
   open for reading waits for a writer), a device (/dev/zero never ends), a directory or a socket.
   Such a name is refused at once, without waiting and without opening a device; a regular file
   is taken only up to the size limit its reader gives for its kind. */
#ifndef JVO_NAMEDFILE_H
#define JVO_NAMEDFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Why a name was refused, in English for a log line: the system's reason when it does not open
   ("No such file or directory", "Permission denied"), "a FIFO, not a regular file" (likewise a
   directory, a socket, a character or block device), "larger than 16777216 bytes (17000000)", or
   "grew past 16777216 bytes while read". error is the errno value that goes with it. */
typedef struct JVO_NamedFileRefusal {
  int error;
  char text[96];
} JVO_NamedFileRefusal;

/* A descriptor of the regular file at path (symbolic links followed) of at most limit bytes,
   opened for reading, blocking, close-on-exec, and its size in *size; -1 when refused, with the
   reason in *why. why and size may be null. */
int JVO_NamedFile_Open(const char* path, uint64_t limit, uint64_t* size, JVO_NamedFileRefusal* why);

/* The whole regular file of at most limit bytes in a new block (free) with a NUL byte behind
   the data, its length in *length; null when refused, with the reason in *why. A file that
   grows past the limit while it is read is refused. why and length may be null. */
char* JVO_NamedFile_Read(const char* path, size_t limit, size_t* length, JVO_NamedFileRefusal* why);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace jvo {

// A named file opened as JVO_NamedFile_Open opens it; closed when it ends.
class NamedFile {
 public:
  NamedFile(const std::string& path, uint64_t limit);
  ~NamedFile();
  NamedFile(const NamedFile&) = delete;
  NamedFile& operator=(const NamedFile&) = delete;

  explicit operator bool() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }
  // The descriptor, now the caller's to close.
  int Release();
  uint64_t Size() const { return m_size; }
  // Why it was refused (empty when it opened), and the errno value.
  std::string Why() const { return m_why.text; }
  int Error() const { return m_why.error; }

  // The rest of the file, at most the limit in all; false with Why() when it cannot be read or
  // grows past the limit.
  bool ReadAll(std::vector<unsigned char>& bytes);
  bool ReadAll(std::string& bytes);

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
  uint64_t m_limit;
  JVO_NamedFileRefusal m_why{};
};

// The whole file: true with its bytes, or false with the reason in *why (when given).
bool ReadNamedFile(const std::string& path, uint64_t limit, std::vector<unsigned char>& bytes,
                   std::string* why = nullptr);
bool ReadNamedFile(const std::string& path, uint64_t limit, std::string& bytes, std::string* why = nullptr);

}  // namespace jvo
#endif

#endif
