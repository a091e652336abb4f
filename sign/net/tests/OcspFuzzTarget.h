// One OCSP response from outside: decoded, read through every getter, verified, asked for the
// single responses of the fuzz PKI's certificates and used by a certificate chain.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocsp_test {

// 0 for every input; only the libraries' own exceptions are caught.
int OcspFuzzOne(const uint8_t* data, size_t size);

}  // namespace ocsp_test
