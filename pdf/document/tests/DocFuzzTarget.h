// Opening, reading, paging and saving a document from fuzzed bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jvo_doc_test {

// Only exceptions of the library may come out of the document; they are
// caught. Returns 0.
int DocFuzzOne(const uint8_t* data, size_t size);

}  // namespace jvo_doc_test
