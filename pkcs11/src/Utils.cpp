#include "jvo/pkcs11/Utils.h"

#include <iconv.h>
#include <openssl/crypto.h>

#include <cstring>
#include <cwchar>

namespace {

// The whole input, its terminating NUL included, in one iconv call into a buffer of four bytes
// per input unit plus four; the result ends at the first NUL of the output.
bool ConvertOnce(const char* to, const char* from, const char* in, size_t inBytes, size_t units,
                 std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.assign(units * 4 + 4, '\0');
  char* src = const_cast<char*>(in);
  size_t srcLeft = inBytes;
  char* dst = &out[0];
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - dstLeft);
  return true;
}

}  // namespace

std::string Utils::DecodeCryptokiString(const std::string& field) {
  size_t end = field.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : field.substr(0, end + 1);
}

std::string Utils::EncodeCryptokiString(const std::string& text, unsigned long length) {
  std::string out = text.substr(0, length);
  out.resize(length, ' ');
  return out;
}

std::wstring Utils::MultiByte2WideChar(const char* text, const char* sourceEncoding) {
  if (!text || !*text) return std::wstring();
  const size_t n = std::strlen(text);
  std::string out;
  if (!ConvertOnce("WCHAR_T", sourceEncoding, text, n + 1, n + 1, out)) return std::wstring();
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(out.data());
  return std::wstring(wide, wcsnlen(wide, out.size() / sizeof(wchar_t)));
}

std::wstring Utils::MultiByte2WideChar(const std::string& text, const char* sourceEncoding) {
  return MultiByte2WideChar(text.c_str(), sourceEncoding);
}

std::string Utils::WideChar2MultiByte(const wchar_t* text, const char* targetEncoding) {
  if (!text || !*text) return std::string();
  const size_t n = std::wcslen(text);
  std::string out;
  if (!ConvertOnce(targetEncoding, "WCHAR_T", reinterpret_cast<const char*>(text),
                   (n + 1) * sizeof(wchar_t), n + 1, out))
    return std::string();
  return std::string(out.c_str());
}

std::string Utils::WideChar2MultiByte(const std::wstring& text, const char* targetEncoding) {
  return WideChar2MultiByte(text.c_str(), targetEncoding);
}

int Utils::HexStr2Bin(std::string hex, std::vector<unsigned char>& out) {
  if (hex.empty()) return 0;
  size_t i = 0;
  char group[3] = {0, 0, 0};
  if (hex.size() % 2) {
    group[0] = hex[0];
    group[1] = 0;
    out.push_back(static_cast<unsigned char>(htoi(group)));
    i = 1;
  }
  for (; i + 1 < hex.size(); i += 2) {
    group[0] = hex[i];
    group[1] = hex[i + 1];
    out.push_back(static_cast<unsigned char>(htoi(group)));
  }
  // The text may be a PIN: leave no copy of it behind.
  OPENSSL_cleanse(&hex[0], hex.size());
  OPENSSL_cleanse(group, sizeof(group));
  return static_cast<int>(out.size());
}

int Utils::htoi(const char* digits) {
  if (!digits) return 0;
  unsigned int sum = 0;
  unsigned int weight = 1;
  for (size_t i = std::strlen(digits); i-- > 0; weight *= 16) {
    const char c = digits[i];
    if (c == 'x' || c == 'X') break;
    unsigned int value;
    if (c >= 'a' && c <= 'f') value = static_cast<unsigned int>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value = static_cast<unsigned int>(c - 'A' + 10);
    else value = static_cast<unsigned int>(c - '0');  // not validated
    sum += value * weight;
  }
  return static_cast<int>(sum);
}
