// The HTTP reply fuzz target's seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "HttpReplyFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace http_reply_fuzz_replay_test {

TEST(HttpReplyFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs({JVO_SOURCE_DIR "/sign/net/fuzz/http-corpus",
                                           JVO_SOURCE_DIR "/sign/net/tests/fuzz-crashes-http"},
                                          http_reply_test::HttpReplyFuzzOne),
            5u);
}

}  // namespace http_reply_fuzz_replay_test
