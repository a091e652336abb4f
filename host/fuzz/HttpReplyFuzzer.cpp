// libFuzzer entry: HTTP replies from outside, to the host's libcurl client.
#include "net/HttpReplyFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return host_http_reply_test::HostHttpReplyFuzzOne(data, size);
}
