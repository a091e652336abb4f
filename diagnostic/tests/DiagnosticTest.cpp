#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"

namespace {

using jvo_testkit::RunCommand;
using jvo_testkit::TempDir;

const char kReport[] =
    "<JVODiagnostic version=\"1.0\"><Status>OK</Status><TestLib><Name>JVOFerrowDignostic</Name>"
    "<Version>1.0.0.2</Version></TestLib><Description></Description></JVODiagnostic>";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The driver's printed result, or -1 when it failed to run.
int Save(const std::string& path) {
  auto r = RunCommand({DIAG_DRIVER, DIAG_LIBRARY, path});
  if (r.exitCode != 0) return -1;
  return std::stoi(r.out);
}

// The same as the user 65534 (as setpriv makes it; a normal user as itself) when asked, with a
// file size limit when one is given (SIGXFSZ at its default, as a shell's `ulimit -f` leaves it).
int SaveAsUser(const std::string& path, unsigned long sizeLimit = 0, bool asUser = true) {
  std::vector<std::string> command;
  if (asUser) command = jvo_testkit::AsNormalUser({});
  if (sizeLimit) {
    for (const std::string& a : {std::string("prlimit"), "--fsize=" + std::to_string(sizeLimit), std::string("--")})
      command.push_back(a);
  }
  for (const std::string& a : {std::string(DIAG_DRIVER), std::string(DIAG_LIBRARY), path}) command.push_back(a);
  auto r = RunCommand(command);
  if (r.exitCode != 0) return -1;
  return std::stoi(r.out);
}

TEST(Diagnostic, ExportedReportIsTheFixedDocument) {
  void* lib = dlopen(DIAG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto* text = static_cast<std::string*>(dlsym(lib, "messageText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, kReport);
  dlclose(lib);
}

// The library needs the C++ runtime and the C library (iconv) and nothing else: no OpenSSL.
TEST(Diagnostic, NeedsOnlyTheRuntime) {
  auto r = RunCommand({"readelf", "-d", DIAG_LIBRARY});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::set<std::string> runtime = {"libstdc++.so.6", "libgcc_s.so.1", "libm.so.6", "libc.so.6"};
  std::istringstream lines(r.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    const size_t at = line.find("(NEEDED)");
    if (at == std::string::npos) continue;
    const size_t open = line.find('[', at), close = line.find(']', at);
    const std::string needed = line.substr(open + 1, close - open - 1);
    EXPECT_EQ(runtime.count(needed), 1u) << needed;
    ++count;
  }
  EXPECT_GT(count, 0) << r.out;
}

TEST(Diagnostic, PlainCCallerWritesTheReport) {
  TempDir dir;
  const std::string file = dir / "report.xml";
  ASSERT_EQ(Save(file), 0);
  ASSERT_EQ(Save(file), 0);  // truncated, not appended
  EXPECT_EQ(ReadFile(file), kReport);
  EXPECT_EQ(RunCommand({"xmllint", "--noout", file}).exitCode, 0);

  // Non-ASCII names are written under their UTF-8 bytes.
  const std::string czech = dir / "n\xC4\x9B" "co2.txt";
  ASSERT_EQ(Save(czech), 0);
  EXPECT_EQ(ReadFile(czech), kReport);
  EXPECT_NE(RunCommand({"ls", dir.path()}).out.find("n\xC4\x9B" "co2.txt"), std::string::npos);
}

TEST(Diagnostic, FailuresAndEmptyPaths) {
  TempDir dir;
  EXPECT_EQ(Save(dir / "missing/report.xml"), 1);
  EXPECT_FALSE(Exists(dir / "missing"));
  EXPECT_EQ(Save("-null"), 0);
  EXPECT_EQ(Save(""), 0);
  EXPECT_EQ(RunCommand({"find", dir.path(), "-mindepth", "1"}).out, "");
}

// A report that cannot be saved answers 1 and leaves what was there (an earlier report byte for
// byte, or nothing) and no new entry: a full disk, a file size limit, a read-only or unwritable
// folder, a folder in the way, another user's link in a shared folder. A report saved over an
// earlier one keeps its owner and mode.
TEST(Diagnostic, FailedSaveAnswersOneAndKeepsTheEarlierReport) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string earlier = "<JVODiagnostic version=\"0.9\"><Status>OK</Status></JVODiagnostic>";
  enum Fault { kFullDisk, kSizeLimit, kReadOnlyMount, kUnwritableFolder, kFolder, kOthersLink, kReadOnlyFile };
  struct Case {
    const char* name;
    Fault fault;
    bool overEarlier;  // an earlier report is there
  } cases[] = {
      {"full disk, new report", kFullDisk, false},
      {"full disk, over an earlier report", kFullDisk, true},
      {"file size limit (a normal user)", kSizeLimit, true},
      {"read-only mount", kReadOnlyMount, true},
      {"folder not the user's", kUnwritableFolder, false},
      {"a folder in the way", kFolder, false},
      {"another user's link in a sticky folder", kOthersLink, false},
      {"a report its owner made read-only", kReadOnlyFile, true},
  };
  std::string needRoot;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0 && (c.fault == kFullDisk || c.fault == kReadOnlyMount || c.fault == kOthersLink)) {
      needRoot += std::string(needRoot.empty() ? "" : "; ") + c.name;
      continue;
    }
    const std::string folder = dir / ("case" + std::to_string(n++));
    std::unique_ptr<jvo_testkit::SmallDisk> disk;
    if (c.fault == kFullDisk || c.fault == kReadOnlyMount) {
      disk.reset(new jvo_testkit::SmallDisk(folder, 64 * 1024));
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      if (c.fault == kSizeLimit || c.fault == kReadOnlyFile) {
        ASSERT_EQ(chown(folder.c_str(), jvo_testkit::NormalUser(), jvo_testkit::NormalGroup()), 0);
      }
      // A normal user's own folder refuses it by its mode alone.
      if (c.fault == kUnwritableFolder && geteuid() != 0) {
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
      }
    }
    std::string report = folder + "/report.xml";
    std::string watched = folder;
    if (c.overEarlier) {
      jvo_testkit::WriteFile(report, earlier);
      if (c.fault == kSizeLimit || c.fault == kReadOnlyFile) {
        ASSERT_EQ(chown(report.c_str(), jvo_testkit::NormalUser(), jvo_testkit::NormalGroup()), 0);
      }
      if (c.fault == kReadOnlyFile) {
        ASSERT_EQ(chmod(report.c_str(), 0444), 0);
      }
    }
    if (c.fault == kFolder) {
      ASSERT_EQ(mkdir(report.c_str(), 0755), 0);
    }
    if (c.fault == kOthersLink) {
      const std::string shared = dir / ("shared" + std::to_string(n));
      ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
      ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
      jvo_testkit::WriteFile(folder + "/mine.txt", earlier);
      jvo_testkit::RunOk({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "ln", "-s",
                          folder + "/mine.txt", shared + "/report.xml"});
      report = shared + "/report.xml";
      watched = shared;
    }
    if (c.fault == kFullDisk) disk->Fill("fill");
    if (c.fault == kReadOnlyMount) disk->SetReadOnly(true);
    const std::vector<std::string> before = jvo_testkit::Entries(watched);

    const int result = c.fault == kSizeLimit           ? SaveAsUser(report, 100)
                       : c.fault == kUnwritableFolder || c.fault == kReadOnlyFile ? SaveAsUser(report)
                                                      : Save(report);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(jvo_testkit::Entries(watched), before);
    if (c.overEarlier) {
      EXPECT_EQ(ReadFile(report), earlier);
    }
    if (c.fault == kOthersLink) {
      EXPECT_EQ(ReadFile(folder + "/mine.txt"), earlier);
    }
    if (c.fault == kUnwritableFolder) chmod(folder.c_str(), 0755);  // removable by its owner
  }

  // Saved over a report of the user's: the user's still, with its mode.
  const std::string mine = dir / "mine.xml";
  jvo_testkit::WriteFile(mine, earlier);
  ASSERT_EQ(chown(mine.c_str(), jvo_testkit::NormalUser(), jvo_testkit::NormalGroup()), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0600), 0);
  ASSERT_EQ(Save(mine), 0);
  EXPECT_EQ(ReadFile(mine), kReport);
  struct stat st;
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, jvo_testkit::NormalUser());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (!needRoot.empty()) GTEST_SKIP() << "needs root to mount a small disk or to act as another user: " << needRoot;
}

// Wherever the user could write the report himself it is saved: his writable report in a
// folder he may not write and a report mounted onto its path (a container's `-v file:file`) are
// overwritten in place; a drop box he may write but not read takes a new one; on a vfat stick (no
// owners, modes or unnamed files) an earlier report is replaced, and a file size limit leaves it
// and nothing beside it.
TEST(Diagnostic, ReportSavedWhereverTheUserCouldWriteIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the cases play a user (setpriv) and mount files: root only";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string earlier = "<JVODiagnostic version=\"0.9\"><Status>OK</Status></JVODiagnostic>";

  // In place: the folder is the user's but he took its writing right away.
  const std::string locked = dir / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  jvo_testkit::WriteFile(locked + "/report.xml", earlier);
  ASSERT_EQ(chown((locked + "/report.xml").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  EXPECT_EQ(SaveAsUser(locked + "/report.xml"), 0);
  EXPECT_EQ(ReadFile(locked + "/report.xml"), kReport);
  EXPECT_EQ(jvo_testkit::Entries(locked), std::vector<std::string>{"report.xml"});

  // In place: a file mounted onto the report's path.
  const std::string outside = dir / "outside.xml", mounted = dir / "mounted.xml";
  jvo_testkit::WriteFile(outside, earlier + earlier);
  jvo_testkit::WriteFile(mounted, earlier);
  {
    jvo_testkit::BoundFile bound(outside, mounted);
    EXPECT_EQ(Save(mounted), 0);
    EXPECT_EQ(ReadFile(mounted), kReport);
  }
  EXPECT_EQ(ReadFile(outside), kReport);

  // A new report in root's drop box.
  const std::string box = dir / "box";
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  ASSERT_EQ(chmod(box.c_str(), 01733), 0);
  EXPECT_EQ(SaveAsUser(box + "/report.xml"), 0);
  EXPECT_EQ(ReadFile(box + "/report.xml"), kReport);

  const std::string why = jvo_testkit::DiskImage::Unavailable("vfat");
  if (!why.empty()) GTEST_SKIP() << "vfat: " << why;
  jvo_testkit::DiskImage stick(dir / "stick", "vfat", 2 << 20);
  const std::string report = stick / "report.xml";
  jvo_testkit::WriteFile(report, earlier);
  EXPECT_EQ(Save(report), 0);
  EXPECT_EQ(ReadFile(report), kReport);
  // Made anew: fusefat does not cut a file opened with O_TRUNC.
  ASSERT_EQ(unlink(report.c_str()), 0);
  jvo_testkit::WriteFile(report, earlier);
  EXPECT_EQ(SaveAsUser(report, 100, false), 1);
  EXPECT_EQ(ReadFile(report), earlier);
  EXPECT_EQ(jvo_testkit::Entries(stick.path()), std::vector<std::string>{"report.xml"});
}

TEST(Diagnostic, TestProgramSavesAndWaitsForAKey) {
  TempDir dir;
  jvo_testkit::CommandOptions options;
  options.workDir = dir.path();
  options.input = "x";
  auto r = RunCommand({DIAG_PROGRAM}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "soubor ulozen\n");
  EXPECT_EQ(ReadFile(dir / "n\xC4\x9B" "co2.txt"), kReport);

  // A folder of that name stands in the way.
  TempDir blocked;
  ASSERT_EQ(mkdir((blocked / "n\xC4\x9B" "co2.txt").c_str(), 0700), 0);
  options.workDir = blocked.path();
  r = RunCommand({DIAG_PROGRAM}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "soubor se nepodarilo ulozit\n");
}

}  // namespace
