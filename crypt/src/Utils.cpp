#include "jvo/crypt/Utils.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "jvo/Codec.h"

namespace JVOCrypt2Lib {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

long CryptUtils::Base64Decode(const char* text, CryptArray<unsigned char>& out) {
  if (!text) CryptException::Throw(102, L"in = NULL");
  if (!*text) return 0;
  size_t size = 0;
  std::unique_ptr<unsigned char, FreeDeleter> bytes(JVO_base64_decode(text, &size));
  if (!bytes) CryptException::Throw(111, nullptr);
  out.Append(bytes.get(), size);
  return static_cast<long>(size);
}

long CryptUtils::Base64Decode(const StlString& text, CryptArray<unsigned char>& out) {
  return Base64Decode(text.c_str(), out);
}

long CryptUtils::Base64Encode(const unsigned char* data, unsigned long size, StlString& out,
                              cptLineBreakType breaks) {
  if (!data) CryptException::Throw(102, L"in = NULL");
  if (size == 0) CryptException::Throw(102, L"len = 0");
  const size_t lineLength = breaks == cptLineBreakNone ? 0 : 76;
  const char* separator = breaks == cptLineBreakCRLF ? "\r\n" : "\n";
  std::unique_ptr<char, FreeDeleter> text(
      size > static_cast<unsigned long>(LONG_MAX)
          ? nullptr
          : JVO_base64_encode(data, static_cast<long>(size), lineLength, separator));
  if (!text) CryptException::Throw(110, nullptr);
  out += text.get();
  return static_cast<long>(std::strlen(text.get()));
}

long CryptUtils::Base64Encode(const CryptArray<unsigned char>& data, StlString& out,
                              cptLineBreakType breaks) {
  return Base64Encode(data.GetData(), data.GetSize(), out, breaks);
}

}  // namespace JVOCrypt2Lib
