// Inputs that once made the document fail badly, and the fuzzer's seeds, replayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocFuzzTarget.h"
#include "TestHelpers.h"
#include "jvo_testkit/Process.h"

namespace {

using jvo_pdf_test::FilesIn;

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
