// libFuzzer entry: RFC 3161 time-stamp responses and tokens from outside.
#include "tsp/TspFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tsp_test::TspFuzzOne(data, size);
}
