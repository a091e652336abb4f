// libFuzzer entry: CMS and CAdES SignedData from outside.
#include "CmsFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return crypt_test::CmsFuzzOne(data, size);
}
