// The signed-PDF fuzz target's seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "ApiTestKit.h"
#include "PadesFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace pades_fuzz_replay_test {

class PadesFuzzReplayTest : public apitest::ThreadTest {};

TEST_F(PadesFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs(
                {JVO_SOURCE_DIR "/sign/api/fuzz/corpus", JVO_SOURCE_DIR "/sign/api/tests/fuzz-crashes"},
                sign_api_test::PadesFuzzOne),
            10u);
}

}  // namespace pades_fuzz_replay_test
