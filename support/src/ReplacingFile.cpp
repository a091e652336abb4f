#include "jvo/ReplacingFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <vector>

namespace jvo {

FileError::FileError(const std::string& action, const std::string& path, int error)
    : std::runtime_error(action + " \"" + path + "\": " + std::system_category().message(error)),
      m_error(error) {}

FileError::~FileError() = default;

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
    if (rest.empty()) {
      // The last link: its target is written when there is one, else the link is replaced.
      const std::string followed = Walk(target, resolved, links);
      struct stat end;
      return lstat(followed.c_str(), &end) == 0 ? followed : candidate;
    }
    if (target[0] == '/') resolved = "/";
    PushComponents(target, rest);
  }
  return resolved;
}

// The folder opened for the operations of the file. The folder was resolved just before: a
// link that appears in its path meanwhile fails the open rather than being followed.
int OpenFolder(const std::string& folder) {
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof(how));
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  m_dir = OpenFolder(FolderOf(m_target));
  if (m_dir < 0) Fail("Cannot write", errno);
  try {
    Open();
  } catch (...) {
    Drop();
    throw;
  }
}

void ReplacingFile::Open() {
  struct stat st;
  if (fstatat(m_dir, m_name.c_str(), &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) Fail("Cannot write", EISDIR);
    // A device, a pipe or a socket is never replaced by a file.
    if (!S_ISREG(st.st_mode)) Fail("Cannot replace what is not a regular file,", EINVAL);
  }
  // The creation mode is limited by the umask, as for any new file.
  m_fd = openat(m_dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (m_fd >= 0) return;
  // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a filesystem without them.
  if (errno != EOPNOTSUPP && errno != EISDIR) Fail("Cannot create the new file for", errno);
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
  std::string name = "." + m_name + ".";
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

void ReplacingFile::KeepOwnerAndMode() {
  struct stat st;
  if (fstatat(m_dir, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // Owner and group where the caller may give them (root; a group of the caller's), then the
  // mode, which a change of owner may have cut.
  if (fchown(m_fd, st.st_uid, st.st_gid) != 0) {
    if (errno != EPERM) Fail("Cannot give the new file the owner of", errno);
    if (fchown(m_fd, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM)
      Fail("Cannot give the new file the group of", errno);
  }
  if (fchmod(m_fd, st.st_mode & 07777) != 0) Fail("Cannot give the new file the mode of", errno);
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
  KeepOwnerAndMode();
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
  if (fsync(m_dir) != 0) Fail("Cannot flush the folder of", errno);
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
  if (fsync(m_dir) != 0) Fail("Cannot flush the folder of", errno);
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

void ReplacingFile::Write(const std::string& path, const void* data, size_t size) {
  ReplacingFile file(path);
  file.Append(data, size);
  file.Commit();
  file.Close();
}

}  // namespace jvo
