#include "jvo/pdf/StringUtils.h"

#include <langinfo.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <climits>
#include <iterator>

#include "jvo/Iconv.h"

namespace JVOPDFCoreLib {

std::wstring StringUtils::MultiByte2WideChar(const std::string& text, const char* codeSet) {
  if (text.empty()) return std::wstring();
  return MultiByte2WideChar(text.c_str(), text.size(), codeSet);
}

std::wstring StringUtils::MultiByte2WideChar(const char* text, unsigned long /*length*/,
                                             const char* codeSet) {
  if (!text || !codeSet) return std::wstring();
  return jvo::ToWide(text, codeSet);
}

std::string StringUtils::WideChar2String(const wchar_t* text, unsigned long /*length*/) {
  if (!text) return std::string();
  return jvo::FromWide(text, nl_langinfo(CODESET));
}

std::vector<unsigned char> StringUtils::WstringToUtf8(std::wstring text) {
  const std::string utf8 = jvo::WideToUtf8(text);
  return std::vector<unsigned char>(utf8.begin(), utf8.end());
}

std::vector<unsigned short> StringUtils::WstringToUtf16(std::wstring text,
                                                        bool withByteOrderMark) {
  std::vector<unsigned short> units;
  if (withByteOrderMark) units.push_back(0xFEFF);
  std::vector<unsigned char> utf8 = WstringToUtf8(text);
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
  return units;
}

std::wstring StringUtils::Utf16ToWideChar(std::vector<unsigned short> units) {
  std::string utf8;
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(utf8));
  std::wstring text;
  text.reserve(units.size());
  utf8::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(text));
  // The text ends at its first U+0000, as the narrow conversion's C string does.
  const size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

int StringUtils::ParsePositiveIntFromWString(std::wstring text, unsigned int first,
                                             unsigned int count) {
  if (count == 0 || static_cast<unsigned long long>(first) + count > text.size()) return -1;
  long long value = 0;
  for (unsigned int i = first; i < first + count; ++i) {
    wchar_t c = text[i];
    if (c < L'0' || c > L'9') return -1;
    value = value * 10 + (c - L'0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

std::string StringUtils::ToUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace JVOPDFCoreLib
