/*
 * Converts text between character sets with iconv, and wide text straight to UTF-8 with utfcpp.
 * ToWide and FromWide go through ConvertCharset, which opens a descriptor for one call, lets
 * Convert fill a byte string and then closes it; WideToUtf8 needs no descriptor. Failure comes
 * back as false or as an empty string, so a caller of the string helpers cannot tell a failed
 * conversion from empty input.
 */
#include "jvo/Iconv.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

namespace jvo {

namespace {
const iconv_t kInvalidCd = reinterpret_cast<iconv_t>(-1);
}  // namespace

static_assert(sizeof(wchar_t) == 4, "wide texts are 32-bit characters");

Iconv::Iconv(const char* to, const char* from)
    : m_cd(to && from ? iconv_open(to, from) : kInvalidCd) {}

Iconv::~Iconv() { Close(); }

// The source is left with the invalid descriptor, so only one of the two objects closes it.
Iconv::Iconv(Iconv&& other) noexcept : m_cd(other.m_cd) { other.m_cd = kInvalidCd; }

Iconv& Iconv::operator=(Iconv&& other) noexcept {
  if (this != &other) {
    Close();
    m_cd = other.m_cd;
    other.m_cd = kInvalidCd;
  }
  return *this;
}

bool Iconv::ok() const { return m_cd != kInvalidCd; }

bool Iconv::Close() {
  if (m_cd == kInvalidCd) return true;
  int r = iconv_close(m_cd);
  m_cd = kInvalidCd;
  return r == 0;
}

// Appends to out and, on failure, cuts it back to the length it had. The input goes first, then a
// flush with null input; after E2BIG the next pass resumes where iconv stopped, because iconv
// advances in and inLeft itself.
bool Iconv::Convert(const void* data, size_t length, std::string& out) {
  if (!ok() || (!data && length)) return false;
  const size_t start = out.size();
  char* in = const_cast<char*>(static_cast<const char*>(data));
  size_t inLeft = length;
  size_t room = length * 2 + 16;
  bool flushing = false;
  for (;;) {
    size_t used = out.size();
    out.resize(used + room);
    char* o = &out[used];
    size_t oLeft = room;
    // A null input asks for the shift back to the initial state.
    size_t r = flushing ? iconv(m_cd, nullptr, nullptr, &o, &oLeft)
                        : iconv(m_cd, &in, &inLeft, &o, &oLeft);
    // Saved at once, since the resize below may change errno.
    int err = errno;
    out.resize(used + (room - oLeft));
    if (r != static_cast<size_t>(-1)) {
      if (flushing) return true;
      flushing = true;
      continue;
    }
    if (err != E2BIG) {
      out.resize(start);
      iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return false;
    }
    // Ten input bytes start with room for 36 and get 72 more after E2BIG.
    room *= 2;
  }
}

// data must not point into out, which is cleared before the input is read.
bool ConvertCharset(const void* data, size_t length, const char* from, const char* to,
                    std::string& out) {
  out.clear();
  Iconv cd(to, from);
  if (!cd.Convert(data, length, out) || !cd.Close()) {
    out.clear();
    return false;
  }
  return true;
}

std::wstring ToWide(const std::string& text, const char* charset) {
  std::string bytes;
  if (text.empty() || !ConvertCharset(text.data(), text.size(), charset, kWideCharset, bytes))
    return std::wstring();
  std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(&out[0], bytes.data(), out.size() * sizeof(wchar_t));
  return out;
}

std::wstring ToWide(const char* text, const char* charset) {
  return text ? ToWide(std::string(text), charset) : std::wstring();
}

std::string FromWide(const std::wstring& text, const char* charset) {
  std::string out;
  if (text.empty() ||
      !ConvertCharset(text.data(), text.size() * sizeof(wchar_t), kWideCharset, charset, out))
    return std::string();
  return out;
}

std::string FromWide(const wchar_t* text, const char* charset) {
  return text ? FromWide(std::wstring(text), charset) : std::string();
}

// Stops at the first NUL or at length; one refused character empties the whole result. For 'a',
// U+00E9, 'b' the first loop copies one byte, then the second appends two bytes and one, four in
// all.
std::string WideToUtf8(const wchar_t* text, size_t length) {
  const size_t end = static_cast<size_t>(std::find(text, text + length, L'\0') - text);
  // ASCII is copied as it is; the rest through utfcpp, which refuses what is no scalar value.
  std::string out(end, '\0');
  size_t ascii = 0;
  for (; ascii < end && static_cast<uint32_t>(text[ascii]) < 0x80; ++ascii) out[ascii] = static_cast<char>(text[ascii]);
  out.resize(ascii);
  try {
    for (size_t i = ascii; i < end; ++i) utf8::append(static_cast<uint32_t>(text[i]), std::back_inserter(out));
  } catch (const utf8::exception&) {
    return std::string();
  }
  return out;
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

std::string WideToUtf8(const wchar_t* text) {
  return text ? WideToUtf8(text, std::wcslen(text)) : std::string();
}

}  // namespace jvo
