// Inputs that once made the document fail badly, and the fuzzer's seeds, replayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocFuzzTarget.h"
#include "TestHelpers.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/Process.h"

namespace doc_fuzz_replay_test {

namespace {

using jvo_pdf_test::FilesIn;

TEST(DocFuzzReplayTest, FoundInputsAndSeedsRunCleanly) {
  JVO_OpenSSL_Crypto_Startup();  // as the fuzz target starts: RC4 seeds need the legacy provider
  std::vector<std::string> files = FilesIn(JVO_SOURCE_DIR "/pdf/document/tests/fuzz-crashes");
  for (const char* seeds :
       {JVO_SOURCE_DIR "/pdf/objects/fuzz/corpus", JVO_SOURCE_DIR "/pdf/document/fuzz/corpus"})
    for (const std::string& f : FilesIn(seeds)) files.push_back(f);
  EXPECT_FALSE(files.empty());
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string bytes = jvo_testkit::ReadFile(f);
    EXPECT_EQ(jvo_doc_test::DocFuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

}  // namespace

}  // namespace doc_fuzz_replay_test
