// The host's fuzz target: its seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "HostFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace host_fuzz_replay_test {

TEST(HostFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs({JVO_SOURCE_DIR "/host/fuzz/corpus",
                                           JVO_SOURCE_DIR "/host/tests/fuzz-crashes"},
                                          host_fuzz::HostFuzzOne),
            5u);
}

}  // namespace host_fuzz_replay_test
