#include "jvo/pdf/StringUtils.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <utf8.h>

namespace JVOPDFCoreLib {

namespace {

// Owns one iconv descriptor.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // Converts all of in into out (which grows as needed); false on failure.
  bool Convert(const char* in, size_t inLen, std::vector<char>& out) {
    if (out.size() < 16) out.resize(16);
    char* src = const_cast<char*>(in);
    size_t srcLeft = inLen;
    size_t used = 0;
    for (;;) {
      char* dst = out.data() + used;
      size_t dstLeft = out.size() - used;
      size_t rc = iconv(m_cd, srcLeft ? &src : nullptr, srcLeft ? &srcLeft : nullptr, &dst,
                        &dstLeft);
      used = out.size() - dstLeft;
      if (rc != static_cast<size_t>(-1)) {
        if (srcLeft == 0) {
          // Flush any shift state.
          dst = out.data() + used;
          dstLeft = out.size() - used;
          if (iconv(m_cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            if (errno != E2BIG) return false;
            out.resize(out.size() * 2);
            continue;
          }
          used = out.size() - dstLeft;
          out.resize(used);
          return true;
        }
        continue;
      }
      if (errno != E2BIG) return false;
      out.resize(out.size() * 2);
    }
  }

 private:
  iconv_t m_cd;
};

std::vector<char> WideToUtf32le(const wchar_t* text, size_t length) {
  std::vector<char> bytes(length * 4);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((c >> (8 * b)) & 0xFF);
  }
  return bytes;
}

// Converts wide text (up to its first NUL) from UTF-32LE to codeSet.
bool FromWide(const wchar_t* text, size_t length, const char* codeSet, std::vector<char>& out) {
  Iconv cd(codeSet, "UTF-32LE");
  if (!cd.Ok()) return false;
  std::vector<char> in = WideToUtf32le(text, length);
  out.assign(length * 16 + 16, 0);
  return cd.Convert(in.data(), in.size(), out);
}

}  // namespace

std::wstring StringUtils::MultiByte2WideChar(const std::string& text, const char* codeSet) {
  if (text.empty()) return std::wstring();
  return MultiByte2WideChar(text.c_str(), text.size(), codeSet);
}

std::wstring StringUtils::MultiByte2WideChar(const char* text, unsigned long /*length*/,
                                             const char* codeSet) {
  if (!text || !codeSet) return std::wstring();
  Iconv cd("UTF-32LE", codeSet);
  if (!cd.Ok()) return std::wstring();
  std::vector<char> out(std::strlen(text) * 4 + 16);
  if (!cd.Convert(text, std::strlen(text), out)) return std::wstring();
  std::wstring result;
  result.reserve(out.size() / 4);
  for (size_t i = 0; i + 4 <= out.size(); i += 4) {
    uint32_t c = static_cast<unsigned char>(out[i]) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(out[i + 1])) << 8) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(out[i + 2])) << 16) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(out[i + 3])) << 24);
    if (c == 0) break;
    result += static_cast<wchar_t>(c);
  }
  return result;
}

std::string StringUtils::WideChar2String(const wchar_t* text, unsigned long /*length*/) {
  if (!text) return std::string();
  std::vector<char> out;
  if (!FromWide(text, std::wcslen(text), nl_langinfo(CODESET), out)) return std::string();
  return std::string(out.data(), strnlen(out.data(), out.size()));
}

std::vector<unsigned char> StringUtils::WstringToUtf8(std::wstring text) {
  if (text.empty()) return {};
  std::vector<char> out;
  if (!FromWide(text.c_str(), std::wcslen(text.c_str()), "UTF-8", out)) return {};
  size_t n = strnlen(out.data(), out.size());
  return std::vector<unsigned char>(out.begin(), out.begin() + n);
}

std::vector<unsigned short> StringUtils::WstringToUtf16(std::wstring text,
                                                        bool withByteOrderMark) {
  std::vector<unsigned short> units;
  if (withByteOrderMark) units.push_back(0xFEFF);
  std::vector<unsigned char> utf8 = WstringToUtf8(text);
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
  return units;
}

std::wstring StringUtils::Utf16ToWideChar(std::vector<unsigned short> units) {
  std::string utf8;
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(utf8));
  return MultiByte2WideChar(utf8, "UTF-8");
}

int StringUtils::ParsePositiveIntFromWString(std::wstring text, unsigned int first,
                                             unsigned int count) {
  if (count == 0 || static_cast<unsigned long long>(first) + count > text.size()) return -1;
  long long value = 0;
  for (unsigned int i = first; i < first + count; ++i) {
    wchar_t c = text[i];
    if (c < L'0' || c > L'9') return -1;
    value = value * 10 + (c - L'0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

std::string StringUtils::ToUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace JVOPDFCoreLib
