// Shared pieces of the engine's tests: the PKI environment with one token, text helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/Util.h"
#include "jvo_testkit/PkiEnvironment.h"

namespace enginetest {

constexpr const char* kLabel = "PKI Card";
constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";

inline std::wstring Wide(const std::string& s) { return JVOPkiLib::TUtil::MultiByte2WideChar(s.c_str()); }
inline std::string Narrow(const std::wstring& w) {
  return JVOPkiLib::TUtil::WideChar2String(w.c_str(), w.size(), JVOPkiLib::TUtil::kCodePageUtf8);
}
inline long Converted(long code) { return JVOPkiLib::TErrorInfo::Convert(code); }

// The lines of the stand-in's trace that start with the function name.
inline std::vector<std::string> TraceOf(const jvo_testkit::TestCard& card, const std::string& function) {
  std::vector<std::string> lines;
  for (const std::string& line : card.Trace())
    if (line.compare(0, function.size() + 1, function + " ") == 0 || line == function) lines.push_back(line);
  return lines;
}

// The slot descriptions pkcs11-tool -L prints for the module, in the module's order, and the
// slot each belongs to ("Slot N (0xID): DESCRIPTION").
struct ListedSlot {
  unsigned long id;
  std::string description;
};
inline std::vector<ListedSlot> ListedSlots(const jvo_testkit::TestCard& card) {
  std::vector<ListedSlot> slots;
  const std::string text = card.Tool({"-L"}, jvo_testkit::TestCard::StandInModule()).out;
  size_t pos = 0;
  while ((pos = text.find("\nSlot ", pos)) != std::string::npos) {
    ++pos;
    const size_t open = text.find("(0x", pos), colon = text.find("): ", pos), end = text.find('\n', pos);
    if (open == std::string::npos || colon == std::string::npos || colon > end) continue;
    slots.push_back({std::stoul(text.substr(open + 3, colon - open - 3), nullptr, 16),
                     text.substr(colon + 3, end - colon - 3)});
  }
  return slots;
}

}  // namespace enginetest
