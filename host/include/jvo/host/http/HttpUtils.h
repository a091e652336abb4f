// Base64 into and out of the host's containers, and splitting a text at delimiters.
#pragma once

#include <string>
#include <vector>

#include "jvo/host/jvostd/Containers.h"
#include "jvo/host/jvostd/Strings.h"

namespace JVOHttp {

class HttpUtils {
 public:
  // Line breaks of Base64Encode: none, CR LF, or (any other value) LF.
  enum httpLineBreakType { httpLineBreakNone = 0, httpLineBreakCRLF = 1, httpLineBreakLF = 2 };

  virtual ~HttpUtils() {}

  // Appends the decoded bytes and returns their count (0 for an empty text). Null:
  // HTTP_BAD_PARAMETER; undecodable: HTTP_BASE64_DECODING_FAILED.
  static size_t Base64Decode(const char* in, jvostd::JVOArray<unsigned char>& out);
  static size_t Base64Decode(const jvostd::JVOString& in, jvostd::JVOArray<unsigned char>& out);
  // Appends the text (lines of 76 characters unless httpLineBreakNone) and returns its length.
  // Null data or length 0: HTTP_BAD_PARAMETER; failure: HTTP_BASE64_ENCODING_FAILED.
  static size_t Base64Encode(const unsigned char* in, unsigned long length, jvostd::JVOString& out,
                             httpLineBreakType lineBreak);
  static size_t Base64Encode(const jvostd::JVOArray<unsigned char>& in, jvostd::JVOString& out,
                             httpLineBreakType lineBreak);
  // The maximal runs of characters outside the delimiter set, in order.
  static std::vector<std::string> UntokenizeString(const std::string& text, const char* delimiters);
};

}  // namespace JVOHttp
