// The OCSP fuzz target's seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "OcspFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace ocsp_fuzz_replay_test {

TEST(OcspFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs({JVO_SOURCE_DIR "/sign/net/fuzz/corpus",
                                           JVO_SOURCE_DIR "/sign/net/tests/fuzz-crashes"},
                                          ocsp_test::OcspFuzzOne),
            5u);
}

}  // namespace ocsp_fuzz_replay_test
