/*
 * Converts between bytes and Base64 text and splits strings at delimiters. The container overloads
 * delegate to the pointer versions, which append to the caller's output and return only the size
 * of what this call added.
 */
#include "jvo/host/http/HttpUtils.h"

#include <cstdlib>
#include <cstring>

#include "jvo/Codec.h"
#include "jvo/host/http/HttpException.h"

namespace JVOHttp {

size_t HttpUtils::Base64Decode(const char* in, jvostd::JVOArray<unsigned char>& out) {
  if (!in) HttpException::Throw(HTTP_BAD_PARAMETER, L"in = NULL");
  // Empty text is valid input: it returns 0 and leaves out as it was, whereas a null pointer
  // throws.
  if (!*in) return 0;
  size_t length = 0;
  unsigned char* bytes = JVO_base64_decode(in, &length);
  if (!bytes) HttpException::Throw(HTTP_BASE64_DECODING_FAILED, nullptr);
  // Append may throw, and the decoded buffer is released by hand, so both ways out must free it.
  try {
    out.Append(bytes, length);
  } catch (...) {
    std::free(bytes);
    throw;
  }
  std::free(bytes);
  return length;
}

size_t HttpUtils::Base64Decode(const jvostd::JVOString& in, jvostd::JVOArray<unsigned char>& out) {
  return Base64Decode(in.c_str() ? in.c_str() : "", out);
}

size_t HttpUtils::Base64Encode(const unsigned char* in, unsigned long length, jvostd::JVOString& out,
                               httpLineBreakType lineBreak) {
  if (!in) HttpException::Throw(HTTP_BAD_PARAMETER, L"in = NULL");
  if (length == 0) HttpException::Throw(HTTP_BAD_PARAMETER, L"len = 0");
  // A null separator goes with line length 0, which asks for unbroken output; both other styles
  // pass 76.
  const char* separator = lineBreak == httpLineBreakNone ? nullptr : (lineBreak == httpLineBreakCRLF ? "\r\n" : "\n");
  char* text = JVO_base64_encode(in, static_cast<long>(length), separator ? 76 : 0, separator);
  if (!text) HttpException::Throw(HTTP_BASE64_ENCODING_FAILED, nullptr);
  const size_t written = std::strlen(text);
  out += text;
  std::free(text);
  return written;
}

size_t HttpUtils::Base64Encode(const jvostd::JVOArray<unsigned char>& in, jvostd::JVOString& out,
                               httpLineBreakType lineBreak) {
  return Base64Encode(in.GetData(), in.GetSize(), out, lineBreak);
}

std::vector<std::string> HttpUtils::UntokenizeString(const std::string& text, const char* delimiters) {
  std::vector<std::string> parts;
  // Runs of delimiters yield no empty parts: "a;;b;" split at ";" gives "a" and "b". With no
  // delimiters the whole text is one part.
  const std::string set = delimiters ? delimiters : "";
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(set, at);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(set, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    at = end;
  }
  return parts;
}

}  // namespace JVOHttp
