#include "jvo/pdf/StringUtils.h"

#include <langinfo.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <climits>
#include <cstdint>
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

namespace {

// PDFDocEncoding where it is not Latin-1: 0x18-0x1F, then 0x80-0xA0.
const wchar_t kPdfDocLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
const wchar_t kPdfDocHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};

}  // namespace

std::wstring StringUtils::PdfDocEncodingToWideChar(const std::wstring& bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (wchar_t c : bytes) {
    const uint32_t b = static_cast<uint32_t>(c);
    if (b > 0xFF)
      text.push_back(c);  // a text made in memory, not read: already characters
    else if (b >= 0x18 && b <= 0x1F)
      text.push_back(kPdfDocLow[b - 0x18]);
    else if (b >= 0x80 && b <= 0xA0)
      text.push_back(kPdfDocHigh[b - 0x80]);
    else
      text.push_back(static_cast<wchar_t>(b));
  }
  return text;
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
