#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "jvo/ReplacingFile.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"

namespace replacing_file_test {

using jvo_testkit::Entries;
using jvo_testkit::ReadFile;
using jvo_testkit::RunInChild;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

// "written", or the error's errno in decimal.
std::string Write(const std::string& path, const std::string& data) {
  try {
    jvo::ReplacingFile::Write(path, data.data(), data.size());
    return "written";
  } catch (const jvo::FileError& e) {
    return std::to_string(e.Error());
  }
}

void Make(const std::string& folder, mode_t mode, uid_t owner) {
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
  ASSERT_EQ(chown(folder.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(folder.c_str(), mode), 0);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link in a world-writable sticky folder is followed only as the kernel's protected-symlinks
// rule follows it (by its owner, or when the folder's owner owns it), whatever the machine's
// setting; elsewhere links are followed, and a last link that leads nowhere gets its target made.
TEST(ReplacingFile, LinksAreFollowedOnlyWhereTheKernelWouldFollowThem) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);

  // A link to nothing gets its target made, as a shell's `>` makes it; a loop is refused.
  const std::string plain = dir / "plain";
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  ASSERT_EQ(symlink("none", (plain + "/dangling").c_str()), 0);
  EXPECT_EQ(Write(plain + "/dangling", "new"), "written");
  EXPECT_TRUE(IsLink(plain + "/dangling"));
  EXPECT_EQ(ReadFile(plain + "/none"), "new");
  ASSERT_EQ(symlink("loop", (plain + "/loop").c_str()), 0);
  EXPECT_EQ(Write(plain + "/loop", "new"), std::to_string(ELOOP));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders and links to other users";
  const uid_t me = geteuid(), other = me == 0 ? 65534 : me + 1;
  struct Case {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool asNormalUser;  // the caller is the user 65534
    bool followed;
  } cases[] = {
      {"sticky, another's link", 01777, 0, other, false, false},
      {"sticky, the caller's link", 01777, 0, me, false, true},
      {"sticky, the folder owner's link", 01777, other, other, false, true},
      {"world-writable, not sticky", 0777, 0, other, false, true},
      {"sticky, not world-writable", 01775, 0, other, false, true},
      {"normal user: its own link", 01777, 0, 65534, true, true},
      {"normal user: another's link", 01777, 0, 1234, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shared = dir / ("shared" + std::to_string(n)), safe = dir / ("safe" + std::to_string(n));
    ++n;
    Make(shared, c.folderMode, c.folderOwner);
    Make(safe, 0755, c.asNormalUser ? 65534 : me);
    const std::string target = safe + "/target", link = shared + "/link";
    WriteFile(target, "old");
    ASSERT_EQ(chown(target.c_str(), c.asNormalUser ? 65534 : me, c.asNormalUser ? 65534 : me), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    std::string result;
    if (c.asNormalUser) {
      result = RunInChild([&] {
                 jvo_testkit::BecomeNormalUser();
                 return Write(link, "new");
               }, 30).output;
    } else {
      result = Write(link, "new");
    }
    EXPECT_EQ(result, c.followed ? "written" : std::to_string(EACCES));
    EXPECT_EQ(ReadFile(target), c.followed ? "new" : "old");
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(Entries(shared), std::vector<std::string>{"link"});
    EXPECT_EQ(Entries(safe), std::vector<std::string>{"target"});
  }

  // Refused on the way too: a chain through such a link, a folder reached through one.
  const std::string shared = dir / "shared", safe = dir / "safe";
  Make(shared, 01777, 0);
  Make(safe, 0755, me);
  WriteFile(safe + "/target", "old");
  ASSERT_EQ(symlink((safe + "/target").c_str(), (shared + "/other").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/other").c_str(), other, other), 0);
  ASSERT_EQ(symlink((shared + "/other").c_str(), (safe + "/chain").c_str()), 0);
  EXPECT_EQ(Write(safe + "/chain", "new"), std::to_string(EACCES));
  ASSERT_EQ(symlink(safe.c_str(), (shared + "/folder").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/folder").c_str(), other, other), 0);
  EXPECT_EQ(Write(shared + "/folder/target", "new"), std::to_string(EACCES));
  EXPECT_EQ(ReadFile(safe + "/target"), "old");
}

// The new file takes the owner, group and mode of the file it replaces, as far as the caller may
// give them; a new file gets the creation mode less the umask.
TEST(ReplacingFile, ReplacedFileKeepsOwnerGroupAndMode) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool asNormalUser;
    uid_t expectedOwner;
  } cases[] = {
      {"root replaces a user's file", 65534, 0640, false, 65534},
      {"root replaces its own setgid file", 0, 02751, false, 0},
      {"a user replaces its own private file", 65534, 0600, true, 65534},
      {"a user replaces root's file in a shared folder", 0, 0664, true, 65534},
  };
  // A normal user runs only the rows of a user and its own file (as itself); 65534 is that user.
  const uid_t user = jvo_testkit::NormalUser();
  const gid_t group = jvo_testkit::NormalGroup();
  std::string needRoot;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0 && !(c.asNormalUser && c.owner == 65534)) {
      needRoot += std::string(needRoot.empty() ? "" : "; ") + c.name;
      continue;
    }
    const uid_t owner = c.owner == 65534 ? user : c.owner;
    const std::string path = dir / ("file" + std::to_string(n++));
    WriteFile(path, "old");
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const std::string result = c.asNormalUser ? RunInChild([&] {
                                                  jvo_testkit::BecomeNormalUser();
                                                  return Write(path, "new");
                                                }, 30).output
                                              : Write(path, "new");
    EXPECT_EQ(result, "written");
    EXPECT_EQ(ReadFile(path), "new");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.expectedOwner == 65534 ? user : c.expectedOwner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  const mode_t mask = umask(027);
  EXPECT_EQ(Write(dir / "new", "new"), "written");
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir.path()).size(), static_cast<size_t>(n + 1));
  if (!needRoot.empty()) GTEST_SKIP() << "needs root to replace files of other owners or as root: " << needRoot;
}

// A file given up, or a writer killed before the file was complete, leaves the target as it was
// and no entry in the folder; a file that must not replace one leaves an existing one alone, and
// a device is never replaced.
TEST(ReplacingFile, UnfinishedFileLeavesNothing) {
  TempDir dir;
  const std::string target = dir / "target";
  WriteFile(target, "old");
  {
    jvo::ReplacingFile file(target);
    file.Append("new", 3);
  }
  const pid_t pid = jvo_testkit::StartChild([&] {
    jvo::ReplacingFile file(target);
    const std::string block(1 << 20, 'x');
    file.Append(block.data(), block.size());
    raise(SIGKILL);
  });
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"target"});

  // A device is not replaced by a file.
  EXPECT_EQ(Write("/dev/full", "new"), std::to_string(EINVAL));
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  jvo::ReplacingFile kept(target);
  kept.Append("new", 3);
  EXPECT_FALSE(kept.CommitIfMissing());
  EXPECT_EQ(ReadFile(target), "old");
  jvo::ReplacingFile fresh(dir / "fresh");
  fresh.Append("new", 3);
  EXPECT_TRUE(fresh.CommitIfMissing());
  fresh.Close();
  EXPECT_EQ(ReadFile(dir / "fresh"), "new");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fresh", "target"}));
}

}  // namespace

}  // namespace replacing_file_test
