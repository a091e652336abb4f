#include "jvo/pkcs11/Utils.h"

#include <openssl/crypto.h>

#include <cstring>
#include <cwchar>

#include "jvo/Iconv.h"

std::string Utils::DecodeCryptokiString(const std::string& field) {
  size_t end = field.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : field.substr(0, end + 1);
}

std::string Utils::EncodeCryptokiString(const std::string& text, unsigned long length) {
  std::string out = text.substr(0, length);
  out.resize(length, ' ');
  return out;
}

// Conversions go through the shared iconv helpers (whole or nothing); the results end at the
// first NUL.
std::wstring Utils::MultiByte2WideChar(const char* text, const char* sourceEncoding) {
  if (!text || !*text) return std::wstring();
  return std::wstring(jvo::ToWide(text, sourceEncoding).c_str());
}

std::wstring Utils::MultiByte2WideChar(const std::string& text, const char* sourceEncoding) {
  return MultiByte2WideChar(text.c_str(), sourceEncoding);
}

std::string Utils::WideChar2MultiByte(const wchar_t* text, const char* targetEncoding) {
  if (!text || !*text) return std::string();
  return std::string(jvo::FromWide(text, targetEncoding).c_str());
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
