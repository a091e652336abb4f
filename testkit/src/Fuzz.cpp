/*
 * Replays stored fuzz inputs as ordinary test checks, each under a trace naming its file, and
 * loads test data for fuzzing.
 */
#include "jvo_testkit/Fuzz.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

size_t ReplayFuzzInputs(const std::vector<std::string>& dirs, FuzzEntry entry) {
  std::vector<std::string> files;
  for (const std::string& dir : dirs) {
    // A folder that cannot be opened adds nothing, so only the returned count shows that inputs
    // were found.
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
      closedir(d);
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string bytes = ReadFile(f);
    EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  return files.size();
}

std::string FuzzPkiFile(const std::string& name) {
  return ReadFile(std::string(JVO_TESTKIT_DATA_DIR) + "/fuzz-pki/" + name);
}

}  // namespace jvo_testkit
