// What jvo_pin_scan_client (a caller that scans its own memory for the PINs it was given)
// printed, judged: no PIN found after signing or after closing ("HIT" lines), and the control
// found each of the `pins` PINs it put into its heap in all three forms.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace jvo_testkit {

::testing::AssertionResult PinScanFoundNoPin(const std::string& out, int pins = 2);

}  // namespace jvo_testkit
