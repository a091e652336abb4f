// One run of the PDF parser over arbitrary bytes, shared by the libFuzzer
// target and the test that replays the inputs it found.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jvo_pdf_test {

// Parses every object the bytes hold and works on the results; only the
// library's own exceptions are caught, so anything else ends the run.
int ParserFuzzOne(const uint8_t* data, size_t size);

}  // namespace jvo_pdf_test
