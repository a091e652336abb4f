// The CMS fuzz target's seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "CmsFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace cms_fuzz_replay_test {

TEST(CmsFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs({JVO_SOURCE_DIR "/crypt/fuzz/cms-corpus",
                                           JVO_SOURCE_DIR "/crypt/tests/fuzz-crashes/cms"},
                                          crypt_test::CmsFuzzOne),
            5u);
}

}  // namespace cms_fuzz_replay_test
