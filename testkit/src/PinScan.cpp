#include "jvo_testkit/PinScan.h"

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

::testing::AssertionResult PinScanFoundNoPin(const std::string& out, int pins) {
  const std::vector<std::string> hits = LinesStartingWith(out, "HIT ");
  if (!hits.empty()) return ::testing::AssertionFailure() << "the PIN was found:\n" << out;
  for (int n = 0; n < pins; ++n)
    for (const char* form : {"ascii", "utf16", "utf32"}) {
      const std::vector<std::string> control = LinesStartingWith(out, "CONTROL " + std::to_string(n) + " " + form + " ");
      if (control.size() != 1u)
        return ::testing::AssertionFailure() << "no control line for PIN " << n << " " << form << ":\n" << out;
      if (std::stoul(control[0].substr(control[0].rfind(' ') + 1)) < 1u)
        return ::testing::AssertionFailure() << "the control did not find its PIN: " << control[0];
    }
  return ::testing::AssertionSuccess();
}

}  // namespace jvo_testkit
