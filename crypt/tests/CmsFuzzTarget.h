// One SignedData from outside: decoded as CMS and as CAdES, read through the parsed view and
// verified with and without the signer's chain.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypt_test {

// 0 for every input; only the libraries' own exceptions are caught.
int CmsFuzzOne(const uint8_t* data, size_t size);

}  // namespace crypt_test
