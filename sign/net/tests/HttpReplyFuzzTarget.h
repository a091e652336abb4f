// One HTTP reply from outside, answered by a peer on 127.0.0.1 to the own-sockets client: the
// raw exchange, its split, status and header fields, and the time-stamp transport over it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace http_reply_test {

// 0 for every input; only the libraries' own exceptions are caught.
int HttpReplyFuzzOne(const uint8_t* data, size_t size);

}  // namespace http_reply_test
