// libFuzzer entry: the C text helpers.
#include "TextFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return support_test::TextFuzzOne(data, size);
}
