// One run of the CMF container reader and of the PEM splitter over arbitrary bytes, shared by
// the libFuzzer targets and the test that replays what they found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pki_fuzz {

// Writes a fresh RSA container key where the locations module looks under root (the caller
// points JVO_ROOT there).
void WriteContainerKey(const std::string& root);

// The container reader and the layout reader; aborts when a result breaks their contract.
int CmfFuzzOne(const uint8_t* data, size_t size);
// String2Pems over the bytes as text, and the certificates of the blocks.
int PemsFuzzOne(const uint8_t* data, size_t size);

}  // namespace pki_fuzz
