#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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
