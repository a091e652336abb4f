// libFuzzer entry: HTTP replies from outside, to the own-sockets client.
#include "HttpReplyFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return http_reply_test::HttpReplyFuzzOne(data, size);
}
