// Text conversions of the PDF core. Failures give empty results (integers: -1).
#pragma once

#include <string>
#include <vector>

namespace JVOPDFCoreLib {

class StringUtils {
 public:
  // From the named code set to wide characters; the text ends at its first NUL.
  static std::wstring MultiByte2WideChar(const std::string& text, const char* codeSet);
  static std::wstring MultiByte2WideChar(const char* text, unsigned long length,
                                         const char* codeSet);
  // To the code set of the current locale; the text ends at its first NUL.
  static std::string WideChar2String(const wchar_t* text, unsigned long length);
  // As jvo::WideToUtf8 does it.
  static std::vector<unsigned char> WstringToUtf8(std::wstring text);
  static std::vector<unsigned short> WstringToUtf16(std::wstring text, bool withByteOrderMark);
  // Throws utf8::invalid_utf16 for an unpaired surrogate.
  static std::wstring Utf16ToWideChar(std::vector<unsigned short> units);
  // The text of a string in PDFDocEncoding, one character per byte: it differs from Latin-1 in
  // 0x18-0x1F and 0x80-0xA0; the undefined 0x9F reads as U+FFFD. Characters above 0xFF stay.
  static std::wstring PdfDocEncodingToWideChar(const std::wstring& bytes);
  // The decimal value of count digits from index first; -1 when they are
  // missing, not all digits or above the int range.
  static int ParsePositiveIntFromWString(std::wstring text, unsigned int first,
                                         unsigned int count);
  // Every byte passed through the C library's toupper.
  static std::string ToUpper(std::string text);
};

class Utils {
 public:
  // The bytes of the value, least significant first.
  template <typename T>
  static std::vector<unsigned char> ToByteArrayLowOrder(T value) {
    std::vector<unsigned char> out(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
    return out;
  }
};

}  // namespace JVOPDFCoreLib
