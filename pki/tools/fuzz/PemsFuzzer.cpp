// libFuzzer entry of the PEM splitter (built with -DJVO_FUZZ=ON and clang).
#include <cstddef>
#include <cstdint>

#include "ToolsFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pki_fuzz::PemsFuzzOne(data, size);
}
