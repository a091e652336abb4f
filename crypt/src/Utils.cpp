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
  if (!text) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"in = NULL");
  if (!*text) return 0;
  const size_t length = std::strlen(text);
  const long long size = JVO_base64_decoded_size(text, length);
  if (size < 0) CryptException::Throw(CRYPT_BASE64_DECODING_ERROR, nullptr);
  if (size == 0) return 0;
  // Decoded straight into the array's new storage.
  const unsigned long before = out.GetSize();
  out.SetSize(before + static_cast<unsigned long>(size));
  return static_cast<long>(JVO_base64_decode_into(out.GetData() + before, static_cast<size_t>(size), text, length));
}

long CryptUtils::Base64Decode(const StlString& text, CryptArray<unsigned char>& out) {
  return Base64Decode(text.c_str(), out);
}

long CryptUtils::Base64Encode(const unsigned char* data, unsigned long size, StlString& out,
                              cptLineBreakType breaks) {
  if (!data) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"in = NULL");
  if (size == 0) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"len = 0");
  const size_t lineLength = breaks == cptLineBreakNone ? 0 : 76;
  const char* separator = breaks == cptLineBreakCRLF ? "\r\n" : "\n";
  std::unique_ptr<char, FreeDeleter> text(
      size > static_cast<unsigned long>(LONG_MAX)
          ? nullptr
          : JVO_base64_encode(data, static_cast<long>(size), lineLength, separator));
  if (!text) CryptException::Throw(CRYPT_BASE64_ENCODING_ERROR, nullptr);
  out += text.get();
  return static_cast<long>(std::strlen(text.get()));
}

long CryptUtils::Base64Encode(const CryptArray<unsigned char>& data, StlString& out,
                              cptLineBreakType breaks) {
  return Base64Encode(data.GetData(), data.GetSize(), out, breaks);
}

// ---- Base64Input ----

namespace {

// Decoded bytes per block.
constexpr size_t kBase64Block = 48 * 1024;
// The text's end is looked for this many characters at a time, just before they are decoded
// (while they are in the cache), rather than over the whole text first.
constexpr size_t kBase64Scan = kBase64Block / 3 * 4;

}  // namespace

Base64Input::Buf::Buf(const char* text)
    : m_text(text ? text : ""), m_block(kBase64Block) {
  JVO_base64_decoder_init(&m_decoder);
  setg(nullptr, nullptr, nullptr);
}

Base64Input::Buf::int_type Base64Input::Buf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A text found undecodable fails every read that reaches its end.
  if (failed) CryptException::Throw(CRYPT_BASE64_DECODING_ERROR, nullptr);
  unsigned char* block = m_block.data();
  size_t n = 0;
  while (n == 0 && !m_decoder.ended) {
    if (!m_endSeen && m_left < kBase64Scan) {
      const size_t more = strnlen(m_text + m_left, kBase64Scan);
      m_left += more;
      m_endSeen = more < kBase64Scan;
    }
    if (m_left == 0) break;
    size_t used = 0;
    n = JVO_base64_decode_step(&m_decoder, m_text, m_left, &used, block, m_block.size());
    m_text += used;
    m_left -= used;
  }
  if (n == 0 && !m_finished) {
    m_finished = true;
    const long last = JVO_base64_decode_finish(&m_decoder, block);
    if (last < 0) {
      failed = true;
      // The stream turns this into badbit: the content read so far is not the whole.
      CryptException::Throw(CRYPT_BASE64_DECODING_ERROR, nullptr);
    }
    n = static_cast<size_t>(last);
  }
  if (n == 0) return traits_type::eof();
  char* begin = reinterpret_cast<char*>(block);
  setg(begin, begin, begin + n);
  return traits_type::to_int_type(*gptr());
}

bool Base64Input::Buf::Empty() {
  if (gptr() < egptr()) return false;
  try {
    return traits_type::eq_int_type(underflow(), traits_type::eof());
  } catch (const CryptException&) {
    return false;
  }
}

Base64Input::Base64Input(const char* text) : std::istream(nullptr), m_buf(text) { rdbuf(&m_buf); }

Base64Input::~Base64Input() = default;

}  // namespace JVOCrypt2Lib
