// Files replaced only once their new content is complete. The new content goes to an unnamed
// file in the target's folder (O_TMPFILE) that is linked into place when every byte is on the
// disk, so that a failure, or the process killed at any moment, leaves the old file (or none)
// and no new entry in the folder. Where the filesystem has no unnamed files, a hidden temporary
// name beside the target stands in, removed again on failure. The new file keeps what the old
// one had (owner, group, mode, ACL, extended attributes) as far as the filesystem and the caller
// allow, and never grants more than it did.
#pragma once

#include <signal.h>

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

// While it lives, a write of this thread past the file size limit (RLIMIT_FSIZE) answers EFBIG
// instead of the signal SIGXFSZ ending the process: the signal is blocked in this thread and one
// that the write raised is taken before the thread's mask is restored. The process's handling
// of the signal is left as it is.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld();
  ~FileSizeSignalHeld();
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  sigset_t m_mask;
  bool m_pending = false;  // one was pending already: it is not this thread's write's
};

class ReplacingFile {
 public:
  // An empty new file for target. FileError when the target cannot be written: its folder is
  // missing, read-only or not writable, the target is a folder (EISDIR) or another file that is
  // not a regular one (a device, a pipe: EINVAL), a file the caller may not write (read-only
  // for him, immutable: EACCES, EPERM), or the path goes through a symbolic link that the
  // kernel's protected-symlinks rule refuses to follow (EACCES). A folder the caller may write
  // but not read (a drop box) is worked in through an O_PATH handle.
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

  // Flushes the file to the disk, gives it what the file it replaces has (below), puts it in the
  // target's place and flushes the folder. The file stays open and can still be read. On
  // failure the target is as it was. A flush of the folder that fails after the file took its
  // place is no failure of the commit (the new file is in place): FolderFlushError tells.
  // The new file takes the old one's extended attributes (its ACL among them; security.* ones
  // where the caller may set them), then its owner, group and mode as far as they can be given
  // (a filesystem without owners or modes, an id a user namespace does not map). It never
  // grants more than the old one: a group that could not be kept gets no more than others had,
  // set-id bits go with an owner or group not kept, an ACL that could not be kept leaves the
  // group no more than the ACL gave it. Where even that cannot be set, the commit fails (EPERM).
  void Commit();
  // As Commit, but only where nothing has the target's name: false, with nothing changed, when
  // something has.
  bool CommitIfMissing();
  bool Committed() const { return m_committed; }
  // The errno of a failed flush of the folder after the commit, 0 when it was flushed or could
  // not be (a folder opened through an O_PATH handle is not flushed).
  int FolderFlushError() const { return m_folderError; }
  // Closes the file (dropping it unless committed); FileError when closing fails.
  void Close();

  // The path the file replaces, its folder and links resolved.
  const std::string& Target() const { return m_target; }
  // Whether a write to path would replace the same file.
  bool IsTarget(const std::string& path) const;
  // The path a write to `path` replaces: every symbolic link followed (a last link that leads
  // nowhere gives its target, which the write creates, as a shell's `>` does), the path made
  // absolute. FileError (EACCES) for a link in a
  // world-writable sticky folder owned by neither the folder's owner nor the caller, which the
  // kernel's protected-symlinks rule would not follow either; ELOOP for a loop.
  static std::string Resolve(const std::string& path);

  // The whole content written to path in this way; FileError on any failure. With inPlace, a
  // file that no new file can replace (its folder is not the caller's to write, it is mounted
  // onto its path) but that the caller may write is overwritten in place with the whole content,
  // flushed; a crash meanwhile may leave it partly overwritten.
  static void Write(const std::string& path, const void* data, size_t size, bool inPlace = false);
  // Whether path names an existing regular file the caller may write, as Resolve follows it.
  static bool WritableInPlace(const std::string& path);

 private:
  [[noreturn]] void Fail(const char* action, int error) const;
  void Open();
  void KeepAttributes();
  // Links the unnamed file under name in the folder: false when name exists.
  bool LinkAs(const std::string& name);
  std::string TemporaryName() const;
  void Drop() noexcept;

  std::string m_target;
  std::string m_name;   // the target's name in its folder
  std::string m_temp;   // the named temporary file, when the filesystem has no unnamed ones
  int m_dir = -1;
  bool m_dirPathOnly = false;  // m_dir is an O_PATH handle: the folder cannot be read
  int m_fd = -1;
  int m_folderError = 0;
  uint64_t m_size = 0;
  bool m_committed = false;
};

}  // namespace jvo
