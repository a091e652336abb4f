// Writing files as it fails in the field: a small disk that fills (a tmpfs of its own), a
// read-only mount, a normal user's file size limit, a writer killed in the middle of a write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jvo_testkit {

class Server;

// A folder on a tmpfs of its own of `bytes` bytes (whole pages), mode 1777 like /tmp. Root
// only, in a mount namespace of this program's own: the one the test guard gives every test
// program run as root, else one made here (before the program starts threads). Unmounted and
// removed when it ends. Throws std::runtime_error when it cannot be made.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // Writes the file `name` until the disk has no more than `leave` bytes free.
  void Fill(const std::string& name, uint64_t leave = 0) const;
  // Bytes still free.
  uint64_t Free() const;
  // Mounts the disk read-only, or writable again.
  void SetReadOnly(bool readOnly) const;

 private:
  std::string m_path;
};

// A filesystem image of `bytes` bytes mounted on folder (made when missing), as a USB stick or a
// disk of its own is: "ext4" (the kernel's, through a loop device: ACLs, user attributes,
// chattr), "vfat" (fusefat) or "exfat" (exfat-fuse on a loop device); the FUSE ones are mounted
// allow_other, so that every user reaches them, with `options` added (exfat: "uid=65534,gid=65534"
// shows every file as that user's). Root only, in a mount namespace of the program's own as for
// SmallDisk. Unmounted, and its image removed, when it ends. Throws std::runtime_error when it
// cannot be made.
class DiskImage {
 public:
  DiskImage(const std::string& folder, const std::string& type, uint64_t bytes, const std::string& options = "");
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;
  // Why such an image cannot be mounted here (not root, no /dev/fuse, no loop devices, a
  // program missing), or empty when it can.
  static std::string Unavailable(const std::string& type);

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
  std::string m_image;
  std::string m_loop;  // the loop device exfat-fuse reads, when one was set up
};

// The file source mounted onto the file target (mount --bind), as a container's `-v file:file`
// puts a file in place, until it ends. Root only, in a mount namespace of the program's own as
// for SmallDisk. Throws std::runtime_error when it cannot.
class BoundFile {
 public:
  BoundFile(const std::string& source, const std::string& target);
  ~BoundFile();
  BoundFile(const BoundFile&) = delete;
  BoundFile& operator=(const BoundFile&) = delete;

 private:
  std::string m_target;
};

// A folder whose own flush fails: a backing folder shown on `folder` through a FUSE filesystem
// (data/unflushed_folder_fs.py, python3-fusepy) that answers EIO to a flush of any of its folders
// (fsync on a folder), as a disk failing while the folder's entries are written does; files and
// their flushes are the backing folder's own. Root only, in a mount namespace of the program's
// own as for SmallDisk. Unmounted when it ends. Throws std::runtime_error when it cannot be made.
class UnflushedFolder {
 public:
  explicit UnflushedFolder(const std::string& folder);
  ~UnflushedFolder();
  UnflushedFolder(const UnflushedFolder&) = delete;
  UnflushedFolder& operator=(const UnflushedFolder&) = delete;
  // Why it cannot be made here, or empty when it can.
  static std::string Unavailable();

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
  std::string m_backing;
  std::unique_ptr<Server> m_server;
};

// Names that are no regular files, as an unlucky or hostile caller gives them: "fifo" (a FIFO
// without a writer), "/dev/zero" (a device without end), "directory" and "socket" (a bound Unix
// socket), the first, third and fourth made in folder under `base` with a prefix ("1-", "3-", "4-").
struct SpecialFile {
  std::string kind;
  std::string path;
  std::string reason;  // what a refusal of it says: "FIFO", "character device", "directory", "socket"
};
std::vector<SpecialFile> SpecialFiles(const std::string& folder, const std::string& base);
// Puts the special file in the place of path (whatever was there is removed): a folder made there,
// else a symbolic link to it, which a reader of path meets as it. Throws when it cannot.
void PlaceSpecialFile(const SpecialFile& special, const std::string& path);

// The names in a folder, without "." and "..", sorted.
std::vector<std::string> Entries(const std::string& folder);

// In a child process (RunInChild): becomes the user and group 65534 without supplementary
// groups, as setpriv --reuid=65534 --regid=65534 --clear-groups does. Throws when it cannot.
void BecomeNormalUser();
// The user and group BecomeNormalUser makes a child: 65534 as root, else the caller's own (a
// normal user's test stays itself).
uid_t NormalUser();
gid_t NormalGroup();
// argv run as that user: through setpriv as root, as it is for a normal user.
std::vector<std::string> AsNormalUser(std::vector<std::string> argv);
// In a child process: the file size limit (RLIMIT_FSIZE) of `bytes`. With ignoreSignal, SIGXFSZ
// is ignored so that a write past it fails with EFBIG, as for a program that ignores it; else the
// signal keeps its default (ending the process), as for a user's `ulimit -f` in a shell. Throws
// when it cannot.
void LimitFileSize(uint64_t bytes, bool ignoreSignal = true);

// A forked child that runs body and ends with _exit(0) (1 when body throws).
pid_t StartChild(const std::function<void()>& body);
// Waits until the process has a file open for writing in folder that has reached `bytes` bytes
// (its named or unnamed new file), then kills it with SIGKILL and reaps it. False when the
// process ended first (it is reaped too). The child's exit status goes to *status when given.
bool KillWhenWritten(pid_t pid, const std::string& folder, uint64_t bytes, int* status = nullptr);

}  // namespace jvo_testkit
