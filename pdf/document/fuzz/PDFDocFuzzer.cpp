// libFuzzer entry: documents opened from fuzzed bytes.
#include "DocFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jvo_doc_test::DocFuzzOne(data, size);
}
