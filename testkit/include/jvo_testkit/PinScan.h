// What jvo_pin_scan_client (a caller that scans its own memory for the PINs it was given)
// printed, judged: no PIN found after signing or after closing ("HIT" lines), and the control
// found each of the `pins` PINs it put into its heap in all three forms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jvo_testkit {

::testing::AssertionResult PinScanFoundNoPin(const std::string& out, int pins = 2);

// A secret as bytes, as UTF-16LE and as UTF-32LE text (ASCII secrets).
std::vector<std::string> SecretForms(const std::string& secret);
// Whether each text occurs in the file, read piece by piece (a core file may be large); the
// file's size in *size (0 when it cannot be read).
std::vector<bool> FoundInFile(const std::string& path, const std::vector<std::string>& texts, uint64_t* size);

}  // namespace jvo_testkit
