// Shared pieces of the libFuzzer targets and of the tests that replay their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jvo_testkit {

// A fuzz target's entry (LLVMFuzzerTestOneInput's shape).
using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Runs every file of the folders (sorted; a missing folder holds none) through entry and
// expects 0 for each; a crash or a foreign exception ends the test program, as under the
// fuzzer. Returns how many files ran.
size_t ReplayFuzzInputs(const std::vector<std::string>& dirs, FuzzEntry entry);

// The bytes of a file of the fuzz targets' PKI (testkit/data/fuzz-pki, made by
// scripts/fuzz-seeds.sh together with the seeds): root.der, ca.der, signer.der, signer-ec.der,
// revoked.der, tsa.der, tsa-ec.der, ocsp.der and content.txt, the content every CMS seed signs.
std::string FuzzPkiFile(const std::string& name);

}  // namespace jvo_testkit
