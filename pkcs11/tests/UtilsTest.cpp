/*
 * Checks the text helpers of Utils on fixed inputs: blank-padded fields, hexadecimal digits and
 * character set conversion, including empty, null and unconvertible text.
 */
#include "jvo/pkcs11/Utils.h"

#include <gtest/gtest.h>

namespace utils_test {

TEST(Utils, CryptokiFields) {
  EXPECT_EQ(Utils::DecodeCryptokiString(std::string(32, ' ')), "");
  EXPECT_EQ(Utils::DecodeCryptokiString(""), "");
  EXPECT_EQ(Utils::DecodeCryptokiString("Token 1" + std::string(25, ' ')), "Token 1");
  // Only trailing blanks count as padding; a leading one belongs to the text.
  EXPECT_EQ(Utils::DecodeCryptokiString(" a b  "), " a b");
  EXPECT_EQ(Utils::EncodeCryptokiString("abc", 5), "abc  ");
  std::string forty(40, 'x');
  // Index 31 is the last that fits, so the 'y' must survive the cut to 32.
  forty[31] = 'y';
  EXPECT_EQ(Utils::EncodeCryptokiString(forty, 32), forty.substr(0, 32));
  EXPECT_EQ(Utils::EncodeCryptokiString("", 3), "   ");
}

TEST(Utils, HexDecoding) {
  std::vector<unsigned char> out;
  // With an odd number of digits the first stands alone: "abc" becomes 0A, BC.
  EXPECT_EQ(Utils::HexStr2Bin("abc", out), 2);
  EXPECT_EQ(out, (std::vector<unsigned char>{0x0A, 0xBC}));
  // Bytes are appended, not replaced.
  EXPECT_EQ(Utils::HexStr2Bin("FF00", out), 4);
  EXPECT_EQ(out, (std::vector<unsigned char>{0x0A, 0xBC, 0xFF, 0x00}));
  // Empty input returns 0 even with bytes already in the vector, whereas the 4 above counted the
  // earlier two as well.
  EXPECT_EQ(Utils::HexStr2Bin("", out), 0);

  // The prefix is optional, and a bare X will do: "X10" is 1 * 16 + 0 = 16.
  struct Case {
    const char* digits;
    int value;
  } cases[] = {{"0x1F", 31}, {"1f", 31}, {"FF", 255}, {"X10", 16}, {"", 0}, {"7fffffff", 0x7fffffff}};
  for (const Case& c : cases) EXPECT_EQ(Utils::htoi(c.digits), c.value) << c.digits;
}

TEST(Utils, CharacterSetConversion) {
  EXPECT_EQ(Utils::MultiByte2WideChar(u8"Příliš žluťoučký", "UTF-8"), L"Příliš žluťoučký");
  EXPECT_EQ(Utils::WideChar2MultiByte(L"Příliš žluťoučký", "UTF-8"), u8"Příliš žluťoučký");
  // Conversion ends at the embedded NUL, although the string holds five bytes.
  EXPECT_EQ(Utils::MultiByte2WideChar(std::string("ab\0cd", 5), "UTF-8"), L"ab");
  // Failures give an empty text, never a part of it.
  EXPECT_EQ(Utils::MultiByte2WideChar("ok \xC3\x28 bad", "UTF-8"), L"");
  EXPECT_EQ(Utils::WideChar2MultiByte(L"abc Ž", "ASCII"), "");
  EXPECT_EQ(Utils::MultiByte2WideChar(static_cast<const char*>(nullptr), "UTF-8"), L"");
  EXPECT_EQ(Utils::WideChar2MultiByte(static_cast<const wchar_t*>(nullptr), "UTF-8"), "");
  // An unknown encoding name also gives an empty text, not an exception.
  EXPECT_EQ(Utils::MultiByte2WideChar("abc", "NO-SUCH-ENCODING"), L"");
}

}  // namespace utils_test
