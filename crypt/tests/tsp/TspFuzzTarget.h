// RFC 3161 bytes from outside: decoded as a TimeStampResp and as a token, read, verified
// against a request for the token's own imprint and against the fuzz PKI, and received by the
// time-stamp client from a transport that returns them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsp_test {

// 0 for every input; only the libraries' own exceptions are caught.
int TspFuzzOne(const uint8_t* data, size_t size);

}  // namespace tsp_test
