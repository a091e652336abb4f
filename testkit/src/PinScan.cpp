/*
 * Judges a scanner's text report for secrets and searches files for byte strings. SecretForms
 * turns a secret into byte patterns, the kind of text FoundInFile looks for while it reads a file
 * in pieces instead of loading it whole. PinScanFoundNoPin accepts a report without hits only when
 * its control lines show that the search itself works.
 */
#include "jvo_testkit/PinScan.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

::testing::AssertionResult PinScanFoundNoPin(const std::string& out, int pins) {
  const std::vector<std::string> hits = LinesStartingWith(out, "HIT ");
  if (!hits.empty()) return ::testing::AssertionFailure() << "the PIN was found:\n" << out;
  for (int n = 0; n < pins; ++n)
    for (const char* form : {"ascii", "utf16", "utf32"}) {
      // Each PIN and form needs exactly one control line, whose last field is the number of finds:
      // "CONTROL 0 utf16 3" gives 3, and 0 fails.
      const std::vector<std::string> control = LinesStartingWith(out, "CONTROL " + std::to_string(n) + " " + form + " ");
      if (control.size() != 1u)
        return ::testing::AssertionFailure() << "no control line for PIN " << n << " " << form << ":\n" << out;
      if (std::stoul(control[0].substr(control[0].rfind(' ') + 1)) < 1u)
        return ::testing::AssertionFailure() << "the control did not find its PIN: " << control[0];
    }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> SecretForms(const std::string& secret) {
  std::string utf16, utf32;
  for (char c : secret) {
    utf16 += c;
    // The zero byte makes little-endian UTF-16 of ASCII text: "12" becomes 31 00 32 00.
    utf16 += '\0';
    utf32 += c;
    utf32.append(3, '\0');
  }
  return {secret, utf16, utf32};
}

std::vector<bool> FoundInFile(const std::string& path, const std::vector<std::string>& texts, uint64_t* size) {
  std::vector<bool> found(texts.size(), false);
  *size = 0;
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives the same result as an empty one: size 0 and nothing found.
  if (!in) return found;
  size_t longest = 0;
  for (const std::string& t : texts) longest = std::max(longest, t.size());
  // Each piece keeps the end of the one before, so that a text across two pieces is found.
  std::string window;
  std::vector<char> piece(1 << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    *size += n;
    window.append(piece.data(), n);
    for (size_t i = 0; i < texts.size(); ++i)
      if (!found[i] && window.find(texts[i]) != std::string::npos) found[i] = true;
    if (window.size() > longest) window.erase(0, window.size() - longest);
  }
  return found;
}

}  // namespace jvo_testkit
