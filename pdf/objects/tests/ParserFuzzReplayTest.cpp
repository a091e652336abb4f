// Inputs that once made the parser fail badly, and the fuzzer's seeds, replayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParserFuzzTarget.h"
#include "TestHelpers.h"
#include "jvo_testkit/Process.h"

namespace parser_fuzz_replay_test {

namespace {

using jvo_pdf_test::FilesIn;

TEST(ParserFuzzReplayTest, FoundInputsAndSeedsRunCleanly) {
  std::vector<std::string> files = FilesIn(JVO_SOURCE_DIR "/pdf/objects/tests/fuzz-crashes");
  const size_t crashes = files.size();
  for (const std::string& f : FilesIn(JVO_SOURCE_DIR "/pdf/objects/fuzz/corpus")) files.push_back(f);
  EXPECT_GT(crashes, 0u);
  EXPECT_GT(files.size(), crashes);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string bytes = jvo_testkit::ReadFile(f);
    EXPECT_EQ(jvo_pdf_test::ParserFuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

}  // namespace

}  // namespace parser_fuzz_replay_test
