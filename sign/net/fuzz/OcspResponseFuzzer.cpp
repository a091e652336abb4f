// libFuzzer entry: OCSP responses from outside.
#include "OcspFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ocsp_test::OcspFuzzOne(data, size);
}
