// String, character-set, hexadecimal and time functions of the crypto
// library (with its big-number printing), and its Base64 into and out of byte
// arrays.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

#include "jvo/Codec.h"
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
  // empty text: 0, out untouched; null: CRYPT_INVALID_PARAMETER "in = NULL"; a last group cut
  // short without "=": CRYPT_BASE64_DECODING_ERROR.
  static long Base64Decode(const char* text, CryptArray<unsigned char>& out);
  static long Base64Decode(const StlString& text, CryptArray<unsigned char>& out);
  // Appends the Base64 text ("=" padding, no separator after the last line)
  // to out and returns its length. Null data: CRYPT_INVALID_PARAMETER "in = NULL"; size 0:
  // CRYPT_INVALID_PARAMETER "len = 0"; encoder failure: CRYPT_BASE64_ENCODING_ERROR.
  static long Base64Encode(const unsigned char* data, unsigned long size, StlString& out,
                           cptLineBreakType breaks);
  static long Base64Encode(const CryptArray<unsigned char>& data, StlString& out,
                           cptLineBreakType breaks);
};

// The bytes a Base64 text decodes to (the rules of CryptUtils::Base64Decode), decoded in blocks
// as they are read, so that the decoded whole is never held. The text must outlive the stream.
// A text that cannot be decoded (a last group cut short without "=") makes the read that reaches
// its end fail (badbit); Failed() then answers true.
class Base64Input : public std::istream {
 public:
  explicit Base64Input(const char* text);
  ~Base64Input() override;
  Base64Input(const Base64Input&) = delete;
  Base64Input& operator=(const Base64Input&) = delete;

  // Whether the text decodes to no byte at all (decodes the first block to know; a text that
  // fails on its first block counts as not empty, so that reading it fails).
  bool Empty() { return m_buf.Empty(); }
  bool Failed() const { return m_buf.failed; }

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(const char* text);
    bool Empty();
    bool failed = false;

   protected:
    int_type underflow() override;

   private:
    const char* m_text;
    size_t m_left = 0;         // characters known to come before the text's end
    bool m_endSeen = false;    // the end lies m_left characters on
    bool m_finished = false;
    JVO_base64_decoder m_decoder;
    std::vector<unsigned char> m_block;
  };

  Buf m_buf;
};

}  // namespace JVOCrypt2Lib
