// libFuzzer entry: signed PDF documents from anyone, through the JVOPDF_ interface.
#include "PadesFuzzTarget.h"
#include "jvo/api/JVOPDF.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (JVOPDF_InitLibrary(nullptr, nullptr, nullptr, 0) != 0 || JVOPDF_InitThread() != 0) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return sign_api_test::PadesFuzzOne(data, size);
}
