// Text helpers of the token library: blank-padded Cryptoki fields, character-set conversion
// through iconv and hexadecimal decoding.
#pragma once

#include <string>
#include <vector>

class Utils {
 public:
  // The field without its trailing blanks.
  static std::string DecodeCryptokiString(const std::string& field);
  // Exactly length bytes: the start of text, padded with blanks.
  static std::string EncodeCryptokiString(const std::string& text, unsigned long length);

  // Conversions between an iconv encoding and wchar_t, in one pass: a text that does not
  // convert gives an empty result, never a partial one. Null or empty input gives "".
  static std::wstring MultiByte2WideChar(const char* text, const char* sourceEncoding);
  static std::wstring MultiByte2WideChar(const std::string& text, const char* sourceEncoding);
  static std::string WideChar2MultiByte(const wchar_t* text, const char* targetEncoding);
  static std::string WideChar2MultiByte(const std::wstring& text, const char* targetEncoding);

  // Appends the bytes of hex to out (an odd length makes the first digit a byte of its own)
  // and returns the size of out. Digits are not validated (see htoi).
  static int HexStr2Bin(std::string hex, std::vector<unsigned char>& out);
  // The value of hexadecimal digits; scanning from the end stops at an 'x' or 'X'.
  static int htoi(const char* digits);
};
