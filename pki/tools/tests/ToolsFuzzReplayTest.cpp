// Inputs that the fuzzers of the container reader and the PEM splitter found, and their seeds,
// replayed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ToolsFuzzTarget.h"
#include "jvo_testkit/Process.h"

namespace {

// Sorted because readdir promises no order; a folder that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Feeds each file of the folders to one target. A broken contract aborts the whole process, while
// a nonzero return only fails the expectation.
void Replay(const std::vector<std::string>& dirs, int (*one)(const uint8_t*, size_t)) {
  size_t count = 0;
  for (const std::string& dir : dirs) {
    for (const std::string& f : FilesIn(JVO_SOURCE_DIR "/pki/tools/" + dir)) {
      SCOPED_TRACE(f);
      const std::string bytes = jvo_testkit::ReadFile(f);
      EXPECT_EQ(one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
      ++count;
    }
  }
  // Without this, wrong folder names would let the test pass with nothing replayed. The count
  // covers all folders together, so a single empty one is accepted.
  EXPECT_GT(count, 0u);
}

TEST(ToolsFuzzReplay, ContainerReaderRunsCleanly) {
  jvo_testkit::TempDir root;
  jvo_testkit::ScopedEnv env;
  // Must come before the key is written, since the key's path is looked up under JVO_ROOT.
  env.Set("JVO_ROOT", root.path().c_str());
  pki_fuzz::WriteContainerKey(root.path());
  Replay({"fuzz/cmf-corpus", "tests/fuzz-crashes/cmf"}, pki_fuzz::CmfFuzzOne);
}

TEST(ToolsFuzzReplay, PemSplitterRunsCleanly) {
  Replay({"fuzz/pems-corpus", "tests/fuzz-crashes/pems"}, pki_fuzz::PemsFuzzOne);
}

}  // namespace
