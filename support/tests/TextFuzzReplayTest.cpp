// The text helpers' fuzz target: its seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "TextFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace text_fuzz_replay_test {

TEST(TextFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs({JVO_SOURCE_DIR "/support/fuzz/corpus",
                                           JVO_SOURCE_DIR "/support/tests/fuzz-crashes"},
                                          support_test::TextFuzzOne),
            5u);
}

}  // namespace text_fuzz_replay_test
