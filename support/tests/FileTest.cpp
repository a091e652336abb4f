#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jvo/File.h"
#include "jvo/NamedFile.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"

namespace file_test {

using jvo_testkit::FileExists;
using jvo_testkit::RandomBytes;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

std::string Read(const std::string& path, int maximum = 0) {
  int n = -1;
  char* p = JVO_File_ReadEx(path.c_str(), maximum, &n);
  if (!p) return "<null>";
  EXPECT_EQ(p[n], '\0');
  std::string s(p, (size_t)n);
  std::free(p);
  return s;
}

TEST(File, WriteAndReadBack) {
  TempDir dir;
  std::string path = dir / "f";
  EXPECT_EQ(JVO_File_Write(path.c_str(), "hello world", -1, 0), 11);
  EXPECT_EQ(Read(path), "hello world");
  EXPECT_EQ(JVO_File_Write(path.c_str(), "abc", 2, 0), 2);  // replaces the content
  EXPECT_EQ(Read(path), "ab");
  EXPECT_EQ(JVO_File_Write(path.c_str(), "cd", 2, 1), 2);
  EXPECT_EQ(Read(path), "abcd");
  EXPECT_EQ(JVO_File_Write(path.c_str(), "x", 0, 0), 0);  // empties the file
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(JVO_File_Write((dir / "new").c_str(), "", 0, 1), 0);  // creates it
  EXPECT_TRUE(FileExists(dir / "new"));

  // Binary data over several read chunks, zero bytes included.
  std::string data = RandomBytes(3 * 4096 + 17);
  EXPECT_EQ(JVO_File_Write(path.c_str(), data.data(), (int)data.size(), 0), (int)data.size());
  EXPECT_EQ(ReadFile(path), data);
  EXPECT_EQ(Read(path), data);
  EXPECT_EQ(Read(path, 5000), data.substr(0, 5000));
  EXPECT_EQ(Read(path, 4096), data.substr(0, 4096));
  char* p = JVO_File_Read(path.c_str(), nullptr);  // the length is optional
  ASSERT_NE(p, nullptr);
  std::free(p);

  FILE* f = std::fopen(path.c_str(), "rb");
  int n = 0;
  p = JVO_File_Read_fp(f, 10, &n);
  std::fclose(f);
  EXPECT_EQ(std::string(p, (size_t)n), data.substr(0, 10));
  std::free(p);

  // A stream opened for writing only reports a read error.
  f = std::fopen((dir / "w").c_str(), "wb");
  EXPECT_EQ(JVO_File_Read_fp(f, 0, &n), nullptr);
  std::fclose(f);

  EXPECT_EQ(Read(dir / "missing"), "<null>");
  EXPECT_EQ(JVO_File_Read(nullptr, &n), nullptr);
  EXPECT_EQ(JVO_File_Read_fp(nullptr, 0, &n), nullptr);
  EXPECT_EQ(JVO_File_Write(nullptr, "a", 1, 0), JVO_FILE_ERR_ARGS);
  EXPECT_EQ(JVO_File_Write(path.c_str(), nullptr, 1, 0), JVO_FILE_ERR_ARGS);
  EXPECT_EQ(JVO_File_Write(dir.path().c_str(), "a", 1, 0), JVO_FILE_ERR_OPEN);
  EXPECT_EQ(JVO_File_Write((dir / "no/such").c_str(), "a", 1, 1), JVO_FILE_ERR_OPEN);
}

// A named file is read only when it is a regular file within the reader's limit: what is no
// regular file is refused at once, before it is opened (a FIFO's writer never finds a reader),
// naming why; a file beyond the limit is refused, one at the limit read whole. JVO_File_ReadEx
// refuses the same names and still reads a prefix of a regular file.
TEST(File, NamedFilesAreReadOnlyAsRegularFiles) {
  TempDir dir;
  const std::string path = dir / "cert.pem", data = RandomBytes(70000);
  WriteFile(path, data);
  JVO_NamedFileRefusal why;
  size_t length = 0;
  char* read = JVO_NamedFile_Read(path.c_str(), data.size(), &length, &why);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(std::string(read, length) == data);
  EXPECT_EQ(read[length], '\0');
  std::free(read);
  EXPECT_EQ(JVO_NamedFile_Read(path.c_str(), data.size() - 1, &length, &why), nullptr);
  EXPECT_EQ(why.error, EFBIG);
  EXPECT_EQ(std::string(why.text), "larger than 69999 bytes (70000)");
  EXPECT_EQ(JVO_NamedFile_Read((dir / "missing").c_str(), 10, &length, &why), nullptr);
  EXPECT_EQ(why.error, ENOENT);
  EXPECT_EQ(std::string(why.text), "No such file or directory");
  EXPECT_EQ(JVO_NamedFile_Read("", 10, &length, &why), nullptr);
  EXPECT_EQ(JVO_NamedFile_Read(nullptr, 10, &length, &why), nullptr);
  std::string bytes, reason;
  EXPECT_TRUE(jvo::ReadNamedFile(path, UINT64_MAX, bytes, &reason));
  EXPECT_TRUE(bytes == data);
  EXPECT_EQ(Read(path, 10), data.substr(0, 10));

  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(dir.path(), "cert.pem")) {
    SCOPED_TRACE(special.kind);
    jvo_testkit::WithinSeconds(5, special.kind, [&] {
      EXPECT_EQ(JVO_NamedFile_Open(special.path.c_str(), UINT64_MAX, nullptr, &why), -1);
      EXPECT_EQ(std::string(why.text), "a " + special.reason + ", not a regular file");
      EXPECT_EQ(why.error, special.kind == "directory" ? EISDIR : EINVAL);
      bytes = "old";
      EXPECT_FALSE(jvo::ReadNamedFile(special.path, UINT64_MAX, bytes, &reason));
      EXPECT_EQ(bytes, "old");
      EXPECT_EQ(reason, why.text);
      EXPECT_EQ(Read(special.path), "<null>");
      EXPECT_EQ(Read(special.path, 100), "<null>");
    });
  }
  // Nobody opened the FIFO for reading meanwhile.
  const int writer = open((dir / "1-cert.pem").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
}

// A file that grows while it is read is read to its end, unless that lies past the limit.
TEST(File, NamedFileThatGrowsPastItsLimitIsRefused) {
  TempDir dir;
  const std::string path = dir / "growing";
  WriteFile(path, std::string(1000, 'a'));
  jvo::NamedFile file(path, 5000);
  ASSERT_TRUE(file);
  EXPECT_EQ(file.Size(), 1000u);
  WriteFile(path, std::string(4000, 'b'));  // the same file, rewritten longer
  std::string bytes;
  EXPECT_TRUE(file.ReadAll(bytes));
  EXPECT_EQ(bytes, std::string(4000, 'b'));
  jvo::NamedFile again(path, 5000);
  ASSERT_TRUE(again);
  WriteFile(path, std::string(6000, 'c'));
  EXPECT_FALSE(again.ReadAll(bytes));
  EXPECT_EQ(again.Why(), "grew past 5000 bytes while read");
  EXPECT_TRUE(bytes.empty());
}

// One record: writer, sequence number and a body long enough to need several writes.
std::string Record(int writer, int seq) {
  std::ostringstream s;
  s << "W" << writer << " " << seq << " ";
  std::string head = s.str();
  return head + std::string(3000 - head.size() - 1, (char)('a' + (writer * 7 + seq) % 26)) + "\n";
}

TEST(File, TwoProcessesAppendingLeaveWholeRecords) {
  TempDir dir;
  std::string path = dir / "log";
  std::vector<pid_t> children;
  for (int writer = 1; writer <= 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int seq = 0; seq < 1000; ++seq) {
        std::string r = Record(writer, seq);
        if (JVO_File_Write(path.c_str(), r.data(), (int)r.size(), 1) != (int)r.size()) ++bad;
      }
      _exit(bad ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string all = ReadFile(path);
  ASSERT_EQ(all.size(), 2000u * 3000u);
  std::map<int, int> next{{1, 0}, {2, 0}};
  for (size_t at = 0; at < all.size(); at += 3000) {
    std::string rec = all.substr(at, 3000);
    int writer = 0, seq = -1;
    ASSERT_EQ(std::sscanf(rec.c_str(), "W%d %d ", &writer, &seq), 2) << "record at " << at;
    ASSERT_TRUE(writer == 1 || writer == 2);
    EXPECT_EQ(seq, next[writer]++);  // each writer's records stay in order
    EXPECT_EQ(rec, Record(writer, seq)) << "record at " << at;
  }
  EXPECT_EQ(next[1], 1000);
  EXPECT_EQ(next[2], 1000);
}

TEST(File, ReplacingWaitsForTheLockBeforeTruncating) {
  TempDir dir;
  std::string path = dir / "f";
  WriteFile(path, "old content");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  int result = 0;
  std::thread writer([&] { result = JVO_File_Write(path.c_str(), "new", 3, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ReadFile(path), "old content");  // still whole while another holds the lock
  flock(fd, LOCK_UN);
  close(fd);
  writer.join();
  EXPECT_EQ(result, 3);
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(File, AppendWithSizeLimitRollsOverToNumberedFiles) {
  TempDir dir;
  std::string path = dir / "app.log";
  std::string block(600, 'x');
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(path.c_str(), block.c_str(), -1, 1), 600);
  EXPECT_EQ(ReadFile(path).size(), 600u);
  EXPECT_EQ(ReadFile(path + ".1").size(), 600u);
  EXPECT_EQ(ReadFile(path + ".2").size(), 600u);
  // Room left in an earlier file is used again.
  EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(path.c_str(), "abc", 3, 1), 3);
  EXPECT_EQ(ReadFile(path).size(), 603u);

  std::string big(1025, 'y');
  EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(path.c_str(), big.c_str(), -1, 1),
            JVO_FILE_ERR_TOO_LARGE);
  std::string full(1024, 'z');  // exactly the limit: only a new file takes it
  EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(path.c_str(), full.c_str(), -1, 1), 1024);
  EXPECT_EQ(ReadFile(path + ".3"), full);

  // No limit: always the path itself.
  EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(path.c_str(), big.c_str(), -1, 0), 1025);
  EXPECT_EQ(ReadFile(path).size(), 603u + 1025u);

  // A candidate that cannot be inspected.
  std::string underFile = path + "/x";
  EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(underFile.c_str(), "a", 1, 1), JVO_FILE_ERR_STAT);
  EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(nullptr, "a", 1, 1), JVO_FILE_ERR_ARGS);
  EXPECT_EQ(JVO_File_Write_AppendWithSizeLimit(path.c_str(), nullptr, 1, 1), JVO_FILE_ERR_ARGS);
}

TEST(File, CheckDir) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_EQ(JVO_File_CheckDir(dir.path().c_str(), R_OK | W_OK | X_OK), 0);
  EXPECT_EQ(JVO_File_CheckDir((dir / "file").c_str(), R_OK), -3);
  EXPECT_EQ(JVO_File_CheckDir((dir / "missing").c_str(), R_OK), -2);
  EXPECT_EQ(JVO_File_CheckDir(nullptr, R_OK), -1);
  if (geteuid() != 0) {  // permission bits do not bind the superuser
    std::string locked = dir / "locked";
    mkdir(locked.c_str(), 0500);
    EXPECT_EQ(JVO_File_CheckDir(locked.c_str(), W_OK), -4);
  }
}

std::vector<std::string> List(const std::string& dir, const char* pattern, int recursive,
                              int* count) {
  char** names = nullptr;
  *count = JVO_File_GetDirContent(dir.c_str(), pattern, recursive, &names);
  std::vector<std::string> out;
  if (*count < 0) return out;
  EXPECT_NE(names, nullptr);
  for (int i = 0; names && names[i]; ++i) {
    out.push_back(names[i]);
    std::free(names[i]);
  }
  std::free(names);
  EXPECT_EQ((int)out.size(), *count);
  return out;
}

TEST(File, DirectoryListingMatchesFind) {
  TempDir dir;
  for (const char* f : {"c.pem", "a.pem", "b.txt", "sub/d.pem", "sub/deeper/e.pem",
                        "sub/deeper/f.der", "zz/g.pem", "x.pem/inside.pem"}) {
    std::string path = dir / f;
    std::string folder = path.substr(0, path.rfind('/'));
    RunOk({"mkdir", "-p", folder});
    WriteFile(path, "x");
  }
  ASSERT_EQ(symlink("a.pem", (dir / "link.pem").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "dirlink").c_str()), 0);

  int count = 0;
  // Regular files only, in name order: no directory x.pem, no symbolic link.
  EXPECT_EQ(List(dir.path(), "*.pem", 0, &count), (std::vector<std::string>{"a.pem", "c.pem"}));

  // Recursive: this folder's files first, then each subfolder's, relative to the folder.
  std::vector<std::string> all = List(dir.path(), "*.pem", 1, &count);
  EXPECT_EQ(all, (std::vector<std::string>{"a.pem", "c.pem", "sub/d.pem", "sub/deeper/e.pem",
                                           "x.pem/inside.pem", "zz/g.pem"}));
  // The same set as find gives (find does not follow links either).
  std::string found =
      RunOk({"find", ".", "-type", "f", "-name", "*.pem"}, {"", dir.path(), {}, 60}).out;
  std::vector<std::string> expected;
  std::istringstream lines(found);
  for (std::string line; std::getline(lines, line);) expected.push_back(line.substr(2));
  std::sort(expected.begin(), expected.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, expected);

  EXPECT_EQ(List(dir.path(), "*.none", 1, &count), std::vector<std::string>{});
  EXPECT_EQ(count, 0);
  List(dir / "missing", "*", 0, &count);
  EXPECT_EQ(count, -1);
  char** names = nullptr;
  EXPECT_EQ(JVO_File_GetDirContent(dir.path().c_str(), nullptr, 0, &names), -1);
}

}  // namespace

}  // namespace file_test
