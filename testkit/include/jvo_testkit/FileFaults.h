// Writing files as it fails in the field: a small disk that fills (a tmpfs of its own), a
// read-only mount, a normal user's file size limit, a writer killed in the middle of a write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jvo_testkit {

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
// In a child process: the file size limit (RLIMIT_FSIZE) of `bytes`, with SIGXFSZ ignored so
// that a write past it fails with EFBIG, as for any user whose limit is set. Throws when it cannot.
void LimitFileSize(uint64_t bytes);

// A forked child that runs body and ends with _exit(0) (1 when body throws).
pid_t StartChild(const std::function<void()>& body);
// Waits until the process has a file open for writing in folder that has reached `bytes` bytes
// (its named or unnamed new file), then kills it with SIGKILL and reaps it. False when the
// process ended first (it is reaped too). The child's exit status goes to *status when given.
bool KillWhenWritten(pid_t pid, const std::string& folder, uint64_t bytes, int* status = nullptr);

}  // namespace jvo_testkit
