// The time-stamp fuzz target's seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "TspFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace tsp_fuzz_replay_test {

TEST(TspFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs({JVO_SOURCE_DIR "/crypt/fuzz/tsp-corpus",
                                           JVO_SOURCE_DIR "/crypt/tests/fuzz-crashes/tsp"},
                                          tsp_test::TspFuzzOne),
            5u);
}

}  // namespace tsp_fuzz_replay_test
