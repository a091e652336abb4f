// Files replaced only once their new content is complete. The new content goes to an unnamed
// file in the target's folder (O_TMPFILE) that is linked into place when every byte is on the
// disk, so that a failure, or the process killed at any moment, leaves the old file (or none)
// and no new entry in the folder. Where the filesystem has no unnamed files, a hidden temporary
// name beside the target stands in, removed again on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace jvo {

// A file that could not be written: what failed, the path and the system's reason.
class FileError : public std::runtime_error {
 public:
  // what(): action, the path in double quotes, ": " and the text of error (an errno value).
  FileError(const std::string& action, const std::string& path, int error);
  ~FileError() override;
  int Error() const { return m_error; }

 private:
  int m_error;
};

class ReplacingFile {
 public:
  // An empty new file for target. FileError when the target cannot be written: its folder is
  // missing, read-only or not writable, the target is a folder (EISDIR) or another file that is
  // not a regular one (a device, a pipe: EINVAL), or the path goes through a symbolic link that
  // the kernel's protected-symlinks rule refuses to follow (EACCES).
  explicit ReplacingFile(const std::string& target);
  // Drops the new file unless it was committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Every operation raises FileError on failure.
  void Append(const void* data, size_t size);
  void WriteAt(uint64_t offset, const void* data, size_t size);
  void ReadAt(uint64_t offset, void* data, size_t size) const;
  void Truncate();
  uint64_t Size() const { return m_size; }
  // The new file's descriptor, for bytes the caller writes itself; Extended(end) then records
  // that the file reaches end.
  int Descriptor() const { return m_fd; }
  void Extended(uint64_t end);

  // Flushes the file to the disk, gives it the owner, group and mode of the file it replaces
  // (those the caller may set), puts it in the target's place and flushes the folder. The file
  // stays open and can still be read. On failure the target is as it was, except when only the
  // last flush of the folder failed: the new file is then in place.
  void Commit();
  // As Commit, but only where nothing has the target's name: false, with nothing changed, when
  // something has.
  bool CommitIfMissing();
  bool Committed() const { return m_committed; }
  // Closes the file (dropping it unless committed); FileError when closing fails.
  void Close();

  // The path the file replaces, its folder and links resolved.
  const std::string& Target() const { return m_target; }
  // Whether a write to path would replace the same file.
  bool IsTarget(const std::string& path) const;
  // The path a write to `path` replaces: every symbolic link followed (a last link that leads
  // nowhere is replaced itself), the path made absolute. FileError (EACCES) for a link in a
  // world-writable sticky folder owned by neither the folder's owner nor the caller, which the
  // kernel's protected-symlinks rule would not follow either; ELOOP for a loop.
  static std::string Resolve(const std::string& path);

  // The whole content written to path in this way; FileError on any failure.
  static void Write(const std::string& path, const void* data, size_t size);

 private:
  [[noreturn]] void Fail(const char* action, int error) const;
  void Open();
  void KeepOwnerAndMode();
  // Links the unnamed file under name in the folder: false when name exists.
  bool LinkAs(const std::string& name);
  std::string TemporaryName() const;
  void Drop() noexcept;

  std::string m_target;
  std::string m_name;   // the target's name in its folder
  std::string m_temp;   // the named temporary file, when the filesystem has no unnamed ones
  int m_dir = -1;
  int m_fd = -1;
  uint64_t m_size = 0;
  bool m_committed = false;
};

}  // namespace jvo
