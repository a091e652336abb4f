// String, character-set, hexadecimal and time functions of the class
// libraries, written once. Each library's `Utils` derives from TextUtils and
// re-exports the protected extras it carries.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace JVOClassLib {

class TextUtils {
 public:
  virtual ~TextUtils() {}

  // Each byte through the C library's toupper.
  static std::string ToUpper(std::string text);
  // Left to right; the search resumes after the inserted text. Empty from: no change.
  static std::string& StringReplaceAll(std::string& text, std::string from, std::string to);
  // Removes the first occurrence, searching from the start again, until none is left.
  static std::string& RemoveSubstr(std::string& text, std::string sub);
  // Position of the first (reverse 0) or last occurrence of sub, or npos; *end
  // gets the position just after it (npos when absent). Null or empty sub:
  // npos with end untouched.
  static unsigned long MyFind(const std::string& text, const char* sub, unsigned long* end,
                              int reverse);
  static bool StartsWith(std::string text, std::string prefix);
  static bool EndsWith(std::string text, std::string suffix);
  // Remove the leading / trailing / both runs of characters in chars; null chars: no change.
  static std::string& TrimLeft(std::string& text, const char* chars);
  static std::string& TrimRight(std::string& text, const char* chars);
  static std::string& Trim(std::string& text, const char* chars);
  // Removes everything up to and including the first marker.
  static std::string& CutLeft(std::string& text, const char* marker);
  // Removes the last marker and everything after it.
  static std::string& CutRight(std::string& text, const char* marker);
  // Appends the pieces between delimiters to out (empty ones included) and
  // the piece after the last one, unless skipTrailingEmpty is set and it is
  // empty. 0 (out unchanged) for an empty text or delimiter, else 1.
  static int SplitString(std::string text, std::string delimiter, std::vector<std::string>& out,
                         int skipTrailingEmpty);

  // iconv from charset to UTF-32LE; empty for a null or empty text and any failure.
  static std::wstring MultiByte2WideChar(const char* text, const char* charset);
  static std::wstring MultiByte2WideChar(const std::string& text, const char* charset);
  // iconv from UTF-32LE to ASCII or UTF-8; empty for a null or empty text and any failure.
  static std::string WideChar2String(const wchar_t* text, bool ascii);
  // Valid UTF-8 comes back unchanged, anything else as the empty text.
  static std::string UTF8Decode(const char* text);

  // One byte per two characters (htoi of each pair; an odd last character
  // alone); returns the size of out. Empty hex: 0, out untouched.
  static int HexStr2Bin(std::string hex, std::vector<unsigned char>& out);
  // Read from the last character backwards up to an "x"; not validated.
  static int htoi(const char* text);
  // Lower-case hex; separator before every byte whose index is a positive
  // multiple of group (when separator is non-null and group positive).
  static std::string Bin2HexStr(const unsigned char* data, unsigned long size, int group,
                                const char* separator);

  // "%Y%m%d%H%M%S" in UTC, or local time.
  static std::wstring ConvTime_t(const time_t* t, bool local);
  // strftime with format, at most 999 characters; empty when it produces nothing.
  static std::wstring ConvTime_t(const char* format, const time_t* t, bool local);

 protected:
  // Upper-case hex, one blank between bytes when spaced; stored in out.
  static std::string& Bignum2HexStr(const unsigned char* data, int size, int spaced,
                                    std::string& out);
};

}  // namespace JVOClassLib
