// libFuzzer entry of the PDF parser (built with -DJVO_FUZZ=ON and clang).
#include <cstddef>
#include <cstdint>

#include "ParserFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jvo_pdf_test::ParserFuzzOne(data, size);
}
