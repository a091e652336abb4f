// Inputs that once made the document fail badly, and the fuzzer's seeds, replayed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "DocFuzzTarget.h"
#include "jvo_testkit/Process.h"

namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

TEST(DocFuzzReplayTest, FoundInputsAndSeedsRunCleanly) {
  std::vector<std::string> files = FilesIn(JVO_SOURCE_DIR "/pdf/document/tests/fuzz-crashes");
  for (const std::string& f : FilesIn(JVO_SOURCE_DIR "/pdf/objects/fuzz/corpus")) files.push_back(f);
  EXPECT_FALSE(files.empty());
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string bytes = jvo_testkit::ReadFile(f);
    EXPECT_EQ(jvo_doc_test::DocFuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

}  // namespace
