// The body of the signed-PDF fuzz target, shared with the test that replays its inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sign_api_test {

// Opens the bytes from memory on the calling thread (the library and the thread initialised),
// asks whether they are signed, verifies them without revocation checking against the
// fixtures' root, reads every property of every signature and lists the signatures. Returns 0;
// a fault ends the process.
int PadesFuzzOne(const uint8_t* data, size_t size);

}  // namespace sign_api_test
