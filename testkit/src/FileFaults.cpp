/*
 * Creates file trouble for tests: small or read-only disks, mounted images, bound files, a FUSE
 * folder, special files, file size limits and writers killed midway. The mounting classes need
 * root and first make sure that their mounts stay out of the machine's own namespace. Each of them
 * mounts in its constructor and unmounts in its destructor, so the object's lifetime is the
 * mount's lifetime. Helpers that drop privileges or limit file sizes change the calling process
 * for good, which makes StartChild the natural place to call them.
 */
#include "jvo_testkit/FileFaults.h"

#include "jvo_testkit/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace jvo_testkit {

namespace {

// Reads errno, so call it before another library call can overwrite the failure.
[[noreturn]] void Failed(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// readlink adds no terminating zero, so the string is built from the returned length. A link that
// cannot be read gives an empty string.
std::string LinkText(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or a ')', so parsing starts
  // after the last one: "12 (a) b) S 7" gives state S and parent 7.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  return std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// A mount here must not reach the machine's own namespace: one of the ancestors (the test
// guard's caller) is in another one, or this program makes its own.
void EnsurePrivateMounts() {
  const std::string mine = LinkText("/proc/self/ns/mnt");
  if (mine.empty()) Failed("Cannot read the mount namespace");
  // Walks up the parents and stops short of process 1. One ancestor in a different namespace is
  // enough; a link that cannot be read proves nothing and is passed over.
  for (pid_t pid = getppid(); pid > 1; pid = ParentOf(pid)) {
    const std::string theirs = LinkText("/proc/" + std::to_string(pid) + "/ns/mnt");
    if (!theirs.empty() && theirs != mine) return;
  }
  if (unshare(CLONE_NEWNS) != 0) Failed("Cannot make a mount namespace of this program's own");
  // A new namespace starts with copies of the old mounts, and shared ones still pass events to
  // their peers. Making the whole tree private cuts that tie, so this must come before the first
  // mount.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Failed("Cannot make the mounts private");
}

}  // namespace

SmallDisk::SmallDisk(const std::string& folder, uint64_t bytes) : m_path(folder) {
  if (geteuid() != 0) throw std::runtime_error("A disk of its own needs root");
  EnsurePrivateMounts();
  if (mkdir(m_path.c_str(), 0755) != 0 && errno != EEXIST) Failed("Cannot make " + m_path);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=1777";
  if (mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // rmdir may overwrite errno, so the mount's own error is kept and put back for Failed to
    // report.
    const int error = errno;
    rmdir(m_path.c_str());
    errno = error;
    Failed("Cannot mount a tmpfs on " + m_path);
  }
}

SmallDisk::~SmallDisk() {
  // A lazy unmount succeeds even while files on the disk are open, which leaves a bare folder for
  // rmdir to remove.
  umount2(m_path.c_str(), MNT_DETACH);
  rmdir(m_path.c_str());
}

uint64_t SmallDisk::Free() const {
  struct statvfs st;
  if (statvfs(m_path.c_str(), &st) != 0) Failed("Cannot examine " + m_path);
  // f_bavail counts units of f_frsize bytes: 256 units of 4096 bytes are 1048576 bytes.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Appends zeros until no more than leave bytes are free, measuring again before each write. tmpfs
// hands out whole pages, so with 12288 bytes free and leave at 10000 the last write is 2288 bytes
// long but can leave only 8192.
void SmallDisk::Fill(const std::string& name, uint64_t leave) const {
  const int fd = open((*this / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) Failed("Cannot create " + name);
  static const char block[4096] = {};
  for (;;) {
    const uint64_t free = Free();
    if (free <= leave) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(block), free - leave));
    const ssize_t written = write(fd, block, n);
    if (written <= 0) break;  // full
  }
  close(fd);
}

void SmallDisk::SetReadOnly(bool readOnly) const {
  // A remount sets the flags anew, so nosuid and nodev are repeated here or they would be lost.
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (mount("tmpfs", m_path.c_str(), "tmpfs", flags, nullptr) != 0) Failed("Cannot remount " + m_path);
}

namespace {

// Runs a command line through the shell, its output to /dev/null (a FUSE daemon it starts keeps
// what it inherited); the text of the error output when it fails, else empty.
std::string DiskImageCommand(const std::string& line) {
  // The error text goes through a file, not straight into the pipe, since a daemon that inherited
  // the pipe would hold it open. $$ is the shell's process id and keeps the names of parallel
  // commands apart; s carries the command's status past cat and rm.
  const CommandResult r = RunShell(line + " </dev/null >/dev/null 2>/tmp/jvo-image-cmd.$$ ; s=$?; "
                                          "cat /tmp/jvo-image-cmd.$$ >&2; rm -f /tmp/jvo-image-cmd.$$; exit $s");
  return r.exitCode == 0 ? std::string() : line + ": " + r.err;
}

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// quoting is closed, an escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
std::string DiskImageQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Returns the reason why this type cannot be mounted here, or an empty string when it can. The
// device needs differ: ext4 uses a loop device, vfat uses FUSE, and exfat uses both. A type that
// is none of the three is not refused here but in the constructor.
std::string DiskImage::Unavailable(const std::string& type) {
  if (geteuid() != 0) return "mounting an image needs root";
  const bool fuse = type != "ext4";
  if (fuse && access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (type != "vfat" && access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices here";
  const char* programs[] = {type == "ext4" ? "mkfs.ext4" : type == "vfat" ? "mkfs.vfat" : "mkfs.exfat",
                            type == "ext4" ? "mount" : type == "vfat" ? "fusefat" : "mount.exfat-fuse",
                            type == "exfat" ? "losetup" : "umount"};
  for (const char* program : programs)
    if (Which(program).empty()) return std::string(program) + " is not installed (scripts/install-deps.sh)";
  return {};
}

DiskImage::DiskImage(const std::string& folder, const std::string& type, uint64_t bytes, const std::string& options)
    : m_path(folder), m_image(folder + ".img") {
  const std::string why = Unavailable(type);
  if (!why.empty()) throw std::runtime_error("Cannot mount a " + type + " image: " + why);
  EnsurePrivateMounts();
  if (mkdir(m_path.c_str(), 0755) != 0 && errno != EEXIST) Failed("Cannot make " + m_path);
  std::string error = DiskImageCommand("truncate -s " + std::to_string(bytes) + " " + DiskImageQuote(m_image));
  const std::string image = DiskImageQuote(m_image), at = DiskImageQuote(m_path);
  if (error.empty()) {
    if (type == "ext4") {
      error = DiskImageCommand("mkfs.ext4 -q -F " + image);
      if (error.empty())
        error = DiskImageCommand("mount -t ext4 -o loop" + (options.empty() ? "" : "," + options) + " " + image + " " + at);
    } else if (type == "vfat") {
      error = DiskImageCommand("mkfs.vfat " + image);
      if (error.empty())
        error = DiskImageCommand("fusefat -o rw+,allow_other" + (options.empty() ? "" : "," + options) + " " + image + " " + at);
    } else if (type == "exfat") {
      error = DiskImageCommand("mkfs.exfat " + image);
      if (error.empty()) {
        const CommandResult loop = RunCommand({"losetup", "-f", "--show", m_image});
        // losetup prints the device it chose, followed by a newline that must go. m_loop is set
        // before the result is judged, so the cleanup below can detach the device.
        m_loop = loop.out.substr(0, loop.out.find('\n'));
        if (loop.exitCode != 0 || m_loop.empty()) error = "losetup: " + loop.err;
      }
      if (error.empty())
        error = DiskImageCommand("mount.exfat-fuse -o allow_other" + (options.empty() ? "" : "," + options) + " " +
                             DiskImageQuote(m_loop) + " " + at);
    } else {
      error = "no such filesystem type";
    }
  }
  // A constructor that throws gets no destructor call, so a failed step is undone here in the
  // destructor's order: unmount, detach the loop device, then delete the image and the folder.
  if (!error.empty()) {
    umount2(m_path.c_str(), MNT_DETACH);
    if (!m_loop.empty()) RunCommand({"losetup", "-d", m_loop});
    unlink(m_image.c_str());
    rmdir(m_path.c_str());
    throw std::runtime_error("Cannot mount a " + type + " image on " + m_path + ": " + error);
  }
}

DiskImage::~DiskImage() {
  // An ordinary unmount comes first and fails when the mount is busy; only then is it detached
  // lazily. The loop device and the image go afterwards because the filesystem rests on them.
  if (umount2(m_path.c_str(), 0) != 0) umount2(m_path.c_str(), MNT_DETACH);
  if (!m_loop.empty()) RunCommand({"losetup", "-d", m_loop});
  unlink(m_image.c_str());
  rmdir(m_path.c_str());
}

BoundFile::BoundFile(const std::string& source, const std::string& target) : m_target(target) {
  if (geteuid() != 0) throw std::runtime_error("A mount needs root");
  EnsurePrivateMounts();
  // A bind mount covers the target, which must exist already, without changing it; its own content
  // shows again after the unmount.
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    Failed("Cannot mount " + source + " onto " + target);
}

BoundFile::~BoundFile() { umount2(m_target.c_str(), MNT_DETACH); }

std::string UnflushedFolder::Unavailable() {
  if (geteuid() != 0) return "a FUSE mount of the tests' own needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (RunCommand({Python3(), "-c", "import fusepy"}).exitCode != 0)
    return "python3-fusepy is not installed (scripts/install-deps.sh)";
  return {};
}

UnflushedFolder::UnflushedFolder(const std::string& folder)
    : m_path(folder), m_backing(folder + ".backing"), m_server(new Server) {
  const std::string why = Unavailable();
  if (!why.empty()) throw std::runtime_error("Cannot make a folder that fails its flush: " + why);
  EnsurePrivateMounts();
  for (const std::string& made : {m_path, m_backing})
    if (mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) Failed("Cannot make " + made);
  const std::string script = std::string(JVO_TESTKIT_DATA_DIR) + "/unflushed_folder_fs.py";
  // The server runs beside the test and takes the backing folder and the mount point, in that
  // order.
  if (!m_server->Start({Python3(), script, m_backing, m_path}))
    throw std::runtime_error("Cannot start " + script);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    struct stat mounted, backing;
    // The two folders are made side by side, so their device numbers differ once the FUSE
    // filesystem covers one of them. Until then the loop polls every 20 ms, and it gives up after
    // 15 seconds or as soon as the server has ended.
    if (stat(m_path.c_str(), &mounted) == 0 && stat(m_backing.c_str(), &backing) == 0 &&
        mounted.st_dev != backing.st_dev)
      return;
    if (!m_server->Running() || std::chrono::steady_clock::now() > deadline) {
      const std::string log = m_server->Log();
      m_server->Stop();
      throw std::runtime_error("The FUSE filesystem did not mount on " + m_path + ":\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

UnflushedFolder::~UnflushedFolder() {
  umount2(m_path.c_str(), MNT_DETACH);
  m_server->Stop();
}

// A folder that cannot be opened gives an empty list, just as an empty one does. Sorting is needed
// because readdir promises no order.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// May be called again with the same folder and base: an existing FIFO or directory is accepted,
// and the socket is removed and bound anew.
std::vector<SpecialFile> SpecialFiles(const std::string& folder, const std::string& base) {
  // Names that do not tell what they are, as a caller's would not.
  const std::string fifo = folder + "/1-" + base;
  const std::string directory = folder + "/3-" + base;
  const std::string socketPath = folder + "/4-" + base;
  if (mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) throw std::runtime_error("mkfifo " + fifo);
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + directory);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well, hence >=: with Linux's 108 bytes the longest path has
  // 107.
  if (socketPath.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + socketPath);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(socketPath.c_str());
  const bool bound = s >= 0 && bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  // Closing the descriptor leaves the socket's file in place, with nobody listening behind it.
  if (s >= 0) close(s);
  if (!bound) throw std::runtime_error("bind " + socketPath);
  return {{"fifo", fifo, "FIFO"},
          {"/dev/zero", "/dev/zero", "character device"},
          {"directory", directory, "directory"},
          {"socket", socketPath, "socket"}};
}

// Removes whatever is at path, with its content. A directory is then made for real, while the
// other kinds are reached through a symlink to the prepared file.
void PlaceSpecialFile(const SpecialFile& special, const std::string& path) {
  if (RunCommand({"rm", "-rf", path}).exitCode != 0) throw std::runtime_error("rm -rf " + path);
  const bool placed = special.kind == "directory" ? mkdir(path.c_str(), 0700) == 0
                                                  : symlink(special.path.c_str(), path.c_str()) == 0;
  if (!placed) throw std::runtime_error("cannot place " + special.kind + " at " + path);
}

void BecomeNormalUser() {
  if (geteuid() != 0) return;  // a normal user already
  // The groups must change first, for without user 0 the process may no longer change them.
  // Setting the real, effective and saved ids together leaves no way back to root.
  if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
    Failed("Cannot become the user 65534");
}

uid_t NormalUser() { return geteuid() == 0 ? 65534 : geteuid(); }
gid_t NormalGroup() { return geteuid() == 0 ? 65534 : getegid(); }

// Changes only the command to be started; this process keeps its user.
std::vector<std::string> AsNormalUser(std::vector<std::string> argv) {
  if (geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

void LimitFileSize(uint64_t bytes, bool ignoreSignal) {
  // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead.
  signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
  // The hard limit is lowered too, so an unprivileged process cannot raise it again.
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Failed("Cannot limit the file size");
}

// The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes copies
// of its output buffers. An exception in body becomes exit status 1.
pid_t StartChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid < 0) Failed("fork");
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  return pid;
}

namespace {

// The size of a file the process has open for writing in folder, or -1.
int64_t WrittenSize(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  int64_t largest = -1;
  for (const std::string& fd : Entries(fds)) {
    const std::string target = LinkText(fds + "/" + fd);
    // Comparing with the slash included keeps /a/bc from counting as a file in /a/b.
    if (target.compare(0, folder.size() + 1, folder + "/") != 0) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    std::string key, flags;
    while (info >> key >> flags && key != "flags:") {
    }
    // The flags are octal, and O_RDONLY is 0 on Linux, so the access mode has to be masked out
    // before comparing: 0100001 gives 1, which is write only.
    if (key != "flags:" || (std::strtol(flags.c_str(), nullptr, 8) & O_ACCMODE) == O_RDONLY) continue;
    struct stat st;
    if (stat((fds + "/" + fd).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      largest = std::max<int64_t>(largest, st.st_size);
  }
  return largest;
}

}  // namespace

// pid must be a child of this process, since waitpid collects it on both ways out. False means
// that it ended by itself before reaching the size, true that it was killed; status, if given,
// receives the wait status either way.
bool KillWhenWritten(pid_t pid, const std::string& folder, uint64_t bytes, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int ended = 0;
  for (;;) {
    if (waitpid(pid, &ended, WNOHANG) == pid) {
      if (status) *status = ended;
      return false;
    }
    const int64_t size = WrittenSize(pid, folder);
    if ((size >= 0 && static_cast<uint64_t>(size) >= bytes) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The deadline leads here too, so the child is killed and collected before the exception is
  // thrown.
  kill(pid, SIGKILL);
  waitpid(pid, &ended, 0);
  if (status) *status = ended;
  if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("The writer never reached the size");
  return true;
}

}  // namespace jvo_testkit
