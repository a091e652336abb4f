// One HTTP reply from outside, answered by a peer on 127.0.0.1 to the host's libcurl client: a
// GET and a POST with an expected content type, each giving a response or an HttpException.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_http_reply_test {

// 0 for every input; only the client's own exceptions are caught.
int HostHttpReplyFuzzOne(const uint8_t* data, size_t size);

}  // namespace host_http_reply_test
