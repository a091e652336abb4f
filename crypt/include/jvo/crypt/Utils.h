// String, character-set, hexadecimal and time functions of the crypto
// library (with its big-number printing), and its Base64 into and out of byte
// arrays.
#pragma once

#include "jvo/classlib/TextUtils.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

class Utils : public JVOClassLib::TextUtils {
 public:
  ~Utils() override {}
  using TextUtils::Bignum2HexStr;
};

class CryptUtils {
 public:
  // 0 one line; 1 lines of 76 characters joined by CR LF; any other value by LF.
  enum cptLineBreakType : int {
    cptLineBreakNone = 0,
    cptLineBreakCRLF = 1,
    cptLineBreakLF = 2,
  };

  virtual ~CryptUtils() {}

  // Appends the decoded bytes to out and returns their number. Characters
  // outside the alphabet are skipped and the first "=" ends the text. An
  // empty text: 0, out untouched; null: 102 "in = NULL"; a last group cut
  // short without "=": 111.
  static long Base64Decode(const char* text, CryptArray<unsigned char>& out);
  static long Base64Decode(const StlString& text, CryptArray<unsigned char>& out);
  // Appends the Base64 text ("=" padding, no separator after the last line)
  // to out and returns its length. Null data: 102 "in = NULL"; size 0:
  // 102 "len = 0"; encoder failure: 110.
  static long Base64Encode(const unsigned char* data, unsigned long size, StlString& out,
                           cptLineBreakType breaks);
  static long Base64Encode(const CryptArray<unsigned char>& data, StlString& out,
                           cptLineBreakType breaks);
};

}  // namespace JVOCrypt2Lib
