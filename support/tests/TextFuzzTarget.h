// The C text helpers on text from outside: hex, Base64, URL, packed BCD, ASN.1 and patterned
// times, UTF-8 checks and conversions, RFC 2253 text; round trips are checked where they exist.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support_test {

// 0 for every input; a broken round trip aborts with a message.
int TextFuzzOne(const uint8_t* data, size_t size);

}  // namespace support_test
