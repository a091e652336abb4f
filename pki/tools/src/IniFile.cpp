/*
 * Trims characters of a given set from the ends of a string and converts between narrow and wide
 * strings. The trimming functions change the caller's string in place and return a reference to
 * it, so calls can be nested, as Trim does. The conversions go through the C runtime and so depend
 * on the current C locale of the process.
 */
#include "jvo/pki/IniFile.h"

#include <cstdlib>

namespace JVOPkiLib {

// ---- free string functions

std::string& RTrim(std::string& text, const std::string& set) {
  if (set.empty()) return text;
  const size_t last = text.find_last_not_of(set);
  // npos means that the text is empty or made up of set characters alone, so everything goes.
  // Otherwise the cut starts after the last character to keep: for "ab  " and a set of one space,
  // last is 1 and erasing starts at 2.
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

std::string& LTrim(std::string& text, const std::string& set) {
  if (set.empty()) return text;
  const size_t first = text.find_first_not_of(set);
  // With no character to keep, the count is the whole size and the text ends up empty. For "  ab"
  // and a set of one space, first is 2, so two characters go.
  text.erase(0, first == std::string::npos ? text.size() : first);
  return text;
}

// The end is cut first, so LTrim has fewer characters to shift; the result is the same in either
// order.
std::string& Trim(std::string& text, const std::string& set) { return LTrim(RTrim(text, set), set); }

std::string wstr_to_str(const std::wstring& text) {
  std::string out(text.size(), '\0');
  if (!text.empty()) std::wcstombs(&out[0], text.c_str(), out.size());
  return out;
}

std::wstring str_to_wstr(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  if (!text.empty()) std::mbstowcs(&out[0], text.c_str(), out.size());
  return out;
}

}  // namespace JVOPkiLib
