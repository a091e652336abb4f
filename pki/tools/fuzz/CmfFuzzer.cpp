// libFuzzer entry of the CMF container reader (built with -DJVO_FUZZ=ON and clang).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ToolsFuzzTarget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A container key of the run's own, so that signatures are checked against a real key.
  static char root[] = "/tmp/jvo-cmf-fuzz-XXXXXX";
  if (!mkdtemp(root)) abort();
  setenv("JVO_ROOT", root, 1);
  pki_fuzz::WriteContainerKey(root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pki_fuzz::CmfFuzzOne(data, size);
}
