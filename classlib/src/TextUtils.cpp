/*
 * Edits, searches, splits and converts strings without keeping any state between calls. The
 * editing functions change the caller's string in place and return it, so calls can be nested.
 * Character-set work goes through jvo::ToWide and jvo::FromWide, with wide text as the middle
 * form, and both hex writers share UpperHex. Bad input gives an empty or unchanged result instead
 * of an error.
 */
#include "jvo/classlib/TextUtils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "jvo/Codec.h"
#include "jvo/Iconv.h"

namespace JVOClassLib {

namespace {

const unsigned long npos = std::string::npos;

// The upper-case hex of the support library's coder; null data gives "".
std::string UpperHex(const unsigned char* data, size_t size, const char* separator) {
  if (!data || size == 0) return std::string();
  // The coder returns a heap buffer that belongs to the caller, so it is copied and then released
  // with free.
  char* hex = JVO_str2hex(data, size, separator);
  if (!hex) return std::string();
  std::string out(hex);
  std::free(hex);
  return out;
}

}  // namespace

std::string TextUtils::ToUpper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
  // 127 become where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string& TextUtils::StringReplaceAll(std::string& text, std::string from, std::string to) {
  // An empty from would match at every position and the loop would never end.
  if (from.empty()) return text;
  // Resuming behind the inserted text keeps a replacement that contains from from being replaced
  // again: "a" to "aa" turns "aa" into "aaaa" and stops.
  for (size_t pos = text.find(from); pos != npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string& TextUtils::RemoveSubstr(std::string& text, std::string sub) {
  if (sub.empty()) return text;
  // Searching from the start catches matches formed by an earlier removal: taking "ab" out of
  // "aabb" leaves "ab", which then goes too.
  for (size_t pos = text.find(sub); pos != npos; pos = text.find(sub)) text.erase(pos, sub.size());
  return text;
}

unsigned long TextUtils::MyFind(const std::string& text, const char* sub, unsigned long* end,
                                int reverse) {
  if (!sub || !*sub) return npos;
  if (end) *end = npos;
  const size_t pos = reverse ? text.rfind(sub) : text.find(sub);
  if (pos != npos && end) *end = pos + std::strlen(sub);
  return pos;
}

bool TextUtils::StartsWith(std::string text, std::string prefix) {
  // compare shortens the range to the text's length, so a prefix longer than the text is simply
  // unequal; an empty prefix matches.
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool TextUtils::EndsWith(std::string text, std::string suffix) {
  // Only the last occurrence can touch the end of the text. An empty suffix is found at
  // text.size() and therefore matches.
  const size_t pos = text.rfind(suffix);
  return pos != npos && pos + suffix.size() == text.size();
}

std::string& TextUtils::TrimLeft(std::string& text, const char* chars) {
  if (!chars) return text;
  const size_t first = text.find_first_not_of(chars);
  // npos means that no character outside chars exists, so the whole text goes.
  text.erase(0, first == npos ? text.size() : first);
  return text;
}

std::string& TextUtils::TrimRight(std::string& text, const char* chars) {
  if (!chars) return text;
  const size_t last = text.find_last_not_of(chars);
  text.erase(last == npos ? 0 : last + 1);
  return text;
}

std::string& TextUtils::Trim(std::string& text, const char* chars) {
  return TrimRight(TrimLeft(text, chars), chars);
}

std::string& TextUtils::CutLeft(std::string& text, const char* marker) {
  if (!marker) return text;
  const size_t pos = text.find(marker);
  if (pos != npos) text.erase(0, pos + std::strlen(marker));
  return text;
}

std::string& TextUtils::CutRight(std::string& text, const char* marker) {
  if (!marker) return text;
  const size_t pos = text.rfind(marker);
  if (pos != npos) text.erase(pos);
  return text;
}

int TextUtils::SplitString(std::string text, std::string delimiter,
                           std::vector<std::string>& out, int skipTrailingEmpty) {
  if (text.empty() || delimiter.empty()) return 0;
  size_t start = 0;
  // start is the beginning of the current piece. For "a,b," the loop adds "a" and "b" and leaves
  // start at 4, the text's size, so the piece after the loop is empty.
  for (size_t pos = text.find(delimiter); pos != npos; pos = text.find(delimiter, start)) {
    out.push_back(text.substr(start, pos - start));
    start = pos + delimiter.size();
  }
  // Only an empty last piece is dropped: a piece is never lost.
  if (!(skipTrailingEmpty && start == text.size())) out.push_back(text.substr(start));
  return 1;
}

std::wstring TextUtils::MultiByte2WideChar(const char* text, const char* charset) {
  return jvo::ToWide(text, charset);
}

std::wstring TextUtils::MultiByte2WideChar(const std::string& text, const char* charset) {
  // Passing c_str() ends the conversion at the first zero byte, even if the string is longer.
  return jvo::ToWide(text.c_str(), charset);
}

std::string TextUtils::WideChar2String(const wchar_t* text, bool ascii) {
  return jvo::FromWide(text, ascii ? "ASCII" : "UTF-8");
}

std::string TextUtils::UTF8Decode(const char* text) {
  // The round trip through wide text is the validity check: malformed input fails to convert and
  // comes back empty.
  const std::wstring wide = MultiByte2WideChar(text, "UTF-8");
  return wide.empty() ? std::string() : WideChar2String(wide.c_str(), false);
}

int TextUtils::HexStr2Bin(std::string hex, std::vector<unsigned char>& out) {
  if (hex.empty()) return 0;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // "ABC" gives the bytes 0xAB and 0x0C. They are appended, so the returned size also counts
    // what out held before.
    out.push_back(static_cast<unsigned char>(htoi(hex.substr(i, 2).c_str())));
  }
  return static_cast<int>(out.size());
}

int TextUtils::htoi(const char* text) {
  if (!text) return 0;
  unsigned int value = 0;
  unsigned int scale = 1;
  // Testing before decrementing lets the unsigned index reach 0 without wrapping. "0x1F" adds 15 *
  // 1, then 1 * 16, and stops at the x with 31.
  for (size_t i = std::strlen(text); i-- > 0;) {
    const char c = text[i];
    if (c == 'x' || c == 'X') break;
    int digit;
    if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      digit = c - '0';
    }
    value += static_cast<unsigned int>(digit) * scale;
    // Unsigned arithmetic wraps: after eight digits scale is 0, so digits further left no longer
    // change the value.
    scale *= 16;
  }
  return static_cast<int>(value);
}

std::string TextUtils::Bin2HexStr(const unsigned char* data, unsigned long size, int group,
                                  const char* separator) {
  // No separator is requested here, so byte i is at hex[2 * i] and hex[2 * i + 1].
  const std::string hex = UpperHex(data, size, nullptr);
  std::string out;
  out.reserve(hex.size());
  for (size_t i = 0; i < hex.size() / 2; ++i) {
    // The bytes 0A FF 10 with group 2 and ":" give "0aff:10".
    if (separator && group > 0 && i > 0 && i % static_cast<size_t>(group) == 0) out += separator;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * i])));
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * i + 1])));
  }
  return out;
}

std::string& TextUtils::Bignum2HexStr(const unsigned char* data, int size, int spaced,
                                      std::string& out) {
  // The sign is tested before the cast, because a negative size would become a huge size_t.
  out = size > 0 ? UpperHex(data, static_cast<size_t>(size), spaced ? " " : nullptr)
                 : std::string();
  return out;
}

std::wstring TextUtils::ConvTime_t(const time_t* t, bool local) {
  return ConvTime_t("%Y%m%d%H%M%S", t, local);
}

std::wstring TextUtils::ConvTime_t(const char* format, const time_t* t, bool local) {
  if (!format || !t) return std::wstring();
  struct tm parts;
  // The _r functions fill the local struct, not the C library's shared one, and return null for a
  // time they cannot represent.
  if (!(local ? localtime_r(t, &parts) : gmtime_r(t, &parts))) return std::wstring();
  char text[1000];
  // On 0 the buffer's contents are unspecified, so they must not be read.
  if (std::strftime(text, sizeof(text), format, &parts) == 0) return std::wstring();
  return MultiByte2WideChar(text, "UTF-8");
}

}  // namespace JVOClassLib
