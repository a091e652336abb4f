#include "jvo/ReplacingFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace jvo {

FileError::FileError(const std::string& action, const std::string& path, int error)
    : std::runtime_error(action + " \"" + path + "\": " + std::system_category().message(error)),
      m_error(error) {}

FileError::~FileError() = default;

FileSizeSignalHeld::FileSizeSignalHeld() {
  sigset_t signal;
  sigemptyset(&signal);
  sigaddset(&signal, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &signal, &m_mask);
  sigset_t pending;
  m_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

FileSizeSignalHeld::~FileSizeSignalHeld() {
  sigset_t signal;
  sigemptyset(&signal);
  sigaddset(&signal, SIGXFSZ);
  sigset_t pending;
  if (!m_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
    const int saved = errno;
    const struct timespec now = {0, 0};
    sigtimedwait(&signal, nullptr, &now);
    errno = saved;
  }
  pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
}

namespace {

// As the kernel's path walk allows (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

std::string FolderOf(const std::string& absolute) {
  const size_t slash = absolute.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : absolute.substr(0, slash);
}

std::string NameOf(const std::string& absolute) { return absolute.substr(absolute.rfind('/') + 1); }

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string CurrentFolder() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return buffer.data();
    if (errno != ERANGE) throw FileError("Cannot find the current folder for", ".", errno);
    buffer.resize(buffer.size() * 2);
  }
}

std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) throw FileError("Cannot read the symbolic link", path, errno);
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

// The kernel's protected-symlinks rule (fs.protected_symlinks): a link in a world-writable
// sticky folder is followed only by its owner or when the folder's owner owns it. The rule
// holds here whatever the setting says: the link is followed by this code, not by the kernel.
void CheckLink(const std::string& folder, const std::string& link, const struct stat& linkStat) {
  if (linkStat.st_uid == geteuid()) return;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) throw FileError("Cannot examine the folder of", link, errno);
  if ((st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return;
  if (st.st_uid == linkStat.st_uid) return;
  throw FileError("Refused to write through the symbolic link", link, EACCES);
}

// The components of path pushed so that the first is taken first.
void PushComponents(const std::string& path, std::vector<std::string>& stack) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(*it);
}

// The path with its links followed as Resolve says; links counts the links followed so far.
std::string Walk(const std::string& path, const std::string& from, int& links) {
  std::string resolved = path[0] == '/' ? "/" : from;
  std::vector<std::string> rest;
  PushComponents(path, rest);
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      resolved = FolderOf(resolved);
      continue;
    }
    const std::string candidate = Join(resolved, part);
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // A missing entry stays as named: opening it reports what is wrong.
      resolved = candidate;
      continue;
    }
    CheckLink(resolved, candidate, st);
    if (++links > kMaxLinks) throw FileError("Too many symbolic links in", path, ELOOP);
    const std::string target = ReadLink(candidate);
    // The last link gives its target, which a write creates when it is missing.
    if (rest.empty()) return Walk(target, resolved, links);
    if (target[0] == '/') resolved = "/";
    PushComponents(target, rest);
  }
  return resolved;
}

int OpenFolderAs(const std::string& folder, int flags) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof(how));
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return open(folder.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
}

// The folder opened for the operations of the file. The folder was resolved just before: a
// link that appears in its path meanwhile fails the open rather than being followed. A folder
// the caller may not read (a drop box) is opened as a handle for the *at calls only.
int OpenFolder(const std::string& folder, bool& pathOnly) {
  pathOnly = false;
  const int fd = OpenFolderAs(folder, O_RDONLY);
  if (fd >= 0 || errno != EACCES) return fd;
  const int handle = OpenFolderAs(folder, O_PATH);
  if (handle < 0) {
    errno = EACCES;
    return -1;
  }
  pathOnly = true;
  return handle;
}

// An errno that says a new file cannot be put in the target's place, though the target itself
// may still be writable.
bool CannotReplace(int error) { return error == EACCES || error == EPERM || error == EBUSY || error == EXDEV; }

// The extended attributes of path, as name and value.
std::vector<std::pair<std::string, std::string>> AttributesOf(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<char> names;
  for (;;) {
    const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return attributes;
    names.resize(static_cast<size_t>(size));
    const ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE) return attributes;
  }
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::string value;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<size_t>(size));
      const ssize_t n = lgetxattr(path.c_str(), name.c_str(), &value[0], value.size());
      if (n >= 0) {
        value.resize(static_cast<size_t>(n));
        attributes.emplace_back(name, value);
        break;
      }
      if (errno != ERANGE) break;
    }
  }
  return attributes;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The permission bits an access ACL (in the kernel's xattr form) gives the file's group
// (ACL_GROUP_OBJ), limited by its mask, as rwx in the low three bits; 07 when it names none.
mode_t AclGroupBits(const std::string& acl) {
  constexpr uint16_t kGroupObj = 0x04, kMask = 0x10;
  mode_t group = 07, mask = 07;
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    uint16_t tag, perm;
    std::memcpy(&tag, acl.data() + at, 2);
    std::memcpy(&perm, acl.data() + at + 2, 2);
    if (tag == kGroupObj) group = perm & 07;
    if (tag == kMask) mask = perm & 07;
  }
  return group & mask;
}

}  // namespace

std::string ReplacingFile::Resolve(const std::string& path) {
  if (path.empty()) throw FileError("Cannot write", path, ENOENT);
  if (path.back() == '/') throw FileError("Cannot write", path, EISDIR);
  int links = 0;
  return Walk(path, path[0] == '/' ? "/" : CurrentFolder(), links);
}

bool ReplacingFile::IsTarget(const std::string& path) const {
  try {
    return Resolve(path) == m_target;
  } catch (const FileError&) {
    return false;
  }
}

ReplacingFile::ReplacingFile(const std::string& target) : m_target(Resolve(target)) {
  m_name = NameOf(m_target);
  m_dir = OpenFolder(FolderOf(m_target), m_dirPathOnly);
  if (m_dir < 0) Fail("Cannot write", errno);
  try {
    Open();
  } catch (...) {
    Drop();
    throw;
  }
}

void ReplacingFile::Open() {
  int flags = 0;
  const bool fixed = !m_dirPathOnly && ioctl(m_dir, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  struct stat st;
  if (fstatat(m_dir, m_name.c_str(), &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) Fail("Cannot write", EISDIR);
    // A device, a pipe or a socket is never replaced by a file.
    if (!S_ISREG(st.st_mode)) Fail("Cannot replace what is not a regular file,", EINVAL);
    // A file its owner made read-only, or one the caller may not write, is not replaced.
    if (faccessat(m_dir, m_name.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) Fail("Cannot write", errno);
    // An append-only folder takes new names but gives up none: the old file could not be
    // replaced, nor a temporary name removed again.
    if (fixed) Fail("Cannot replace", EPERM);
  }
  // The creation mode is limited by the umask, as for any new file.
  m_fd = openat(m_dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (m_fd >= 0) return;
  // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a filesystem without them.
  if (errno != EOPNOTSUPP && errno != EISDIR) Fail("Cannot create the new file for", errno);
  if (fixed) Fail("Cannot create a temporary file for", EPERM);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName();
    m_fd = openat(m_dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
      m_temp = name;
      return;
    }
    if (errno != EEXIST) Fail("Cannot create a temporary file for", errno);
  }
  Fail("Cannot create a temporary file for", EEXIST);
}

std::string ReplacingFile::TemporaryName() const {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char random[8];
  if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
    Fail("Cannot name a temporary file for", errno ? errno : EIO);
  // 14 bytes more than the name, which is cut (on a character's boundary) to stay within NAME_MAX.
  std::string base = m_name;
  if (base.size() > NAME_MAX - 14) {
    size_t cut = NAME_MAX - 14;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string name = "." + base + ".";
  for (unsigned char c : random) name += kDigits[c % 36];
  return name + ".tmp";
}

ReplacingFile::~ReplacingFile() { Drop(); }

void ReplacingFile::Drop() noexcept {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temp.empty() && m_dir >= 0) unlinkat(m_dir, m_temp.c_str(), 0);
  m_temp.clear();
  if (m_dir >= 0) close(m_dir);
  m_dir = -1;
}

void ReplacingFile::Fail(const char* action, int error) const { throw FileError(action, m_target, error); }

void ReplacingFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (m_fd < 0 || m_committed) Fail("Cannot write", EBADF);
  const char* bytes = static_cast<const char*>(data);
  FileSizeSignalHeld held;
  while (size > 0) {
    const ssize_t n = pwrite(m_fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("Cannot write", n < 0 ? errno : EIO);
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    if (offset > m_size) m_size = offset;
  }
}

void ReplacingFile::Append(const void* data, size_t size) { WriteAt(m_size, data, size); }

void ReplacingFile::Extended(uint64_t end) {
  if (end > m_size) m_size = end;
}

void ReplacingFile::ReadAt(uint64_t offset, void* data, size_t size) const {
  if (m_fd < 0) Fail("Cannot read back", EBADF);
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = pread(m_fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("Cannot read back", n < 0 ? errno : EIO);
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void ReplacingFile::Truncate() {
  if (m_fd < 0 || m_committed) Fail("Cannot write", EBADF);
  if (ftruncate(m_fd, 0) != 0) Fail("Cannot write", errno);
  m_size = 0;
}

void ReplacingFile::KeepAttributes() {
  struct stat old;
  if (fstatat(m_dir, m_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return;
  // The old file's attributes are read by its name in the opened folder, where /proc is there.
  char proc[64];
  std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d/", m_dir);
  struct stat check;
  std::string oldPath = std::string(proc) + m_name;
  if (lstat(oldPath.c_str(), &check) != 0 || check.st_ino != old.st_ino || check.st_dev != old.st_dev)
    oldPath = m_target;
  bool aclKept = true;
  std::string acl;
  for (const auto& attribute : AttributesOf(oldPath)) {
    if (attribute.first == "system.posix_acl_default") continue;
    const bool isAcl = attribute.first == kAccessAcl;
    if (isAcl) acl = attribute.second;
    if (fsetxattr(m_fd, attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0) != 0 && isAcl)
      aclKept = false;
  }
  // An ACL the new file took from its folder's default one, which the old file did not have.
  if (acl.empty() && fremovexattr(m_fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP &&
      fgetxattr(m_fd, kAccessAcl, nullptr, 0) >= 0)
    Fail("Cannot give the new file the ACL of", errno);

  // Owner and group where they can be given (root; a group of the caller's).
  if (fchown(m_fd, old.st_uid, old.st_gid) != 0 && fchown(m_fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // What the file then has is checked below.
  }
  struct stat now;
  if (fstat(m_fd, &now) != 0) Fail("Cannot examine the new file for", errno);
  mode_t mode = old.st_mode & 07777;
  if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  // Another group gets what others had; an ACL not kept leaves the group its own entry.
  if (now.st_gid != old.st_gid) mode = (mode & ~static_cast<mode_t>(S_ISGID | 070)) | ((mode & mode << 3) & 070);
  if (!aclKept) mode &= ~static_cast<mode_t>(070) | (AclGroupBits(acl) << 3);
  // The mode where it can be set (not on vfat; not by a user on a stick mounted for all), and
  // never more than this.
  const int chmodError = fchmod(m_fd, mode) == 0 ? 0 : errno;
  if (fstat(m_fd, &now) != 0) Fail("Cannot examine the new file for", errno);
  if ((now.st_mode & 07777 & ~mode) != 0) Fail("Cannot give the new file the mode of", chmodError ? chmodError : EPERM);
}

bool ReplacingFile::LinkAs(const std::string& name) {
  // Without CAP_DAC_READ_SEARCH only the descriptor's /proc entry can be linked.
  if (linkat(m_fd, "", m_dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char proc[64];
  std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", m_fd);
  if (linkat(AT_FDCWD, proc, m_dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  Fail("Cannot link the new file beside", errno);
}

void ReplacingFile::Commit() {
  if (m_committed) return;
  if (m_fd < 0) Fail("Cannot write", EBADF);
  if (fsync(m_fd) != 0) Fail("Cannot flush", errno);
  KeepAttributes();
  if (m_temp.empty()) {
    // A new name takes the file at once; an existing one is replaced by a rename, as a link
    // cannot replace (the named link lives between the two calls only).
    struct stat st;
    const bool vacant = fstatat(m_dir, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (!vacant || !LinkAs(m_name)) {
      std::string temp;
      for (int attempt = 0; temp.empty(); ++attempt) {
        if (attempt == 100) Fail("Cannot link the new file beside", EEXIST);
        const std::string name = TemporaryName();
        if (LinkAs(name)) temp = name;
      }
      if (renameat(m_dir, temp.c_str(), m_dir, m_name.c_str()) != 0) {
        const int error = errno;
        unlinkat(m_dir, temp.c_str(), 0);
        Fail("Cannot replace", error);
      }
    }
  } else {
    if (renameat(m_dir, m_temp.c_str(), m_dir, m_name.c_str()) != 0) Fail("Cannot replace", errno);
    m_temp.clear();
  }
  m_committed = true;
  if (!m_dirPathOnly && fsync(m_dir) != 0) m_folderError = errno;
}

bool ReplacingFile::CommitIfMissing() {
  if (m_committed) return true;
  if (m_fd < 0) Fail("Cannot write", EBADF);
  if (fsync(m_fd) != 0) Fail("Cannot flush", errno);
  if (m_temp.empty()) {
    if (!LinkAs(m_name)) return false;
  } else {
    // A second name for the temporary file, which a link never puts over an existing one.
    if (linkat(m_dir, m_temp.c_str(), m_dir, m_name.c_str(), 0) != 0) {
      if (errno == EEXIST) return false;
      Fail("Cannot create", errno);
    }
    unlinkat(m_dir, m_temp.c_str(), 0);
    m_temp.clear();
  }
  m_committed = true;
  if (!m_dirPathOnly && fsync(m_dir) != 0) m_folderError = errno;
  return true;
}

void ReplacingFile::Close() {
  if (!m_committed) {
    Drop();
    return;
  }
  const int fd = m_fd;
  m_fd = -1;
  Drop();
  if (fd >= 0 && close(fd) != 0) Fail("Cannot close", errno);
}

bool ReplacingFile::WritableInPlace(const std::string& path) {
  try {
    const std::string target = Resolve(path);
    struct stat st;
    return lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
  } catch (const FileError&) {
    return false;
  }
}

namespace {

void WriteInPlace(const std::string& target, const void* data, size_t size) {
  // Never opened when it is not a regular file (a device, a pipe): opening one may act.
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) throw FileError("Cannot write", target, errno);
  if (!S_ISREG(st.st_mode)) throw FileError("Cannot replace what is not a regular file,", target, EINVAL);
  const int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileError("Cannot write", target, errno);
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else {
    // The new content over the old, then the old's rest cut, then flushed.
    FileSizeSignalHeld held;
    const char* bytes = static_cast<const char*>(data);
    off_t offset = 0;
    for (size_t left = size; left > 0 && error == 0;) {
      const ssize_t n = pwrite(fd, bytes, left, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      bytes += n;
      left -= static_cast<size_t>(n);
      offset += n;
    }
    if (error == 0 && ftruncate(fd, offset) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw FileError("Cannot write", target, error);
}

}  // namespace

void ReplacingFile::Write(const std::string& path, const void* data, size_t size, bool inPlace) {
  bool committed = false;
  try {
    ReplacingFile file(path);
    file.Append(data, size);
    file.Commit();
    committed = true;
    file.Close();
  } catch (const FileError& e) {
    if (committed || !inPlace || !CannotReplace(e.Error()) || !WritableInPlace(path)) throw;
    WriteInPlace(Resolve(path), data, size);
  }
}

}  // namespace jvo
