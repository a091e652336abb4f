// The host HTTP reply fuzz target's seeds and the inputs it once failed on, replayed.
#include <gtest/gtest.h>

#include "HttpReplyFuzzTarget.h"
#include "jvo_testkit/Fuzz.h"

namespace host_http_reply_fuzz_replay_test {

TEST(HostHttpReplyFuzzReplayTest, SeedsAndFoundInputsRunCleanly) {
  EXPECT_GT(jvo_testkit::ReplayFuzzInputs({JVO_SOURCE_DIR "/sign/net/fuzz/http-corpus",
                                           JVO_SOURCE_DIR "/host/tests/fuzz-crashes-http"},
                                          host_http_reply_test::HostHttpReplyFuzzOne),
            5u);
}

}  // namespace host_http_reply_fuzz_replay_test
