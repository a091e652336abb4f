// The text helpers of the class libraries (`Utils`), written once.
//
// Each library names its own class through a traits type:
//
//   struct Traits {
//     // StringReplaceAll: true restarts each search at the replacement, so the
//     // inserted text and what follows it can form a new match; false resumes
//     // behind the inserted text.
//     static constexpr bool kReplaceRescans;
//     static constexpr size_t kTimeTextMax;  // ConvTime_t with a format: characters kept
//   };
//   class Utils : public JVOClassLib::BasicUtils<UtilsTraits> {};
//
// Wide texts are UTF-32 (wchar_t is 32 bits); character sets are converted
// by iconv, each call with its own converter.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <cctype>
#include <string>
#include <vector>

namespace JVOClassLib {

template <class Traits>
class BasicUtils {
  static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32");

 public:
  virtual ~BasicUtils() {}

  static std::string ToUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  // An empty `what` changes nothing.
  static std::string& StringReplaceAll(std::string& text, std::string what, std::string with) {
    if (what.empty()) return text;
    // Restarting at the replacement would never end when the new text
    // holds the old one.
    const bool rescan = Traits::kReplaceRescans && with.find(what) == std::string::npos;
    std::string::size_type pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
      text.replace(pos, what.size(), with);
      if (!rescan) pos += with.size();
    }
    return text;
  }

  // Removes the first occurrence until none is left; an empty `what` changes nothing.
  static std::string& RemoveSubstr(std::string& text, std::string what) {
    if (what.empty()) return text;
    std::string::size_type pos;
    while ((pos = text.find(what)) != std::string::npos) text.erase(pos, what.size());
    return text;
  }

  // Position of the first (fromEnd 0) or last match, or -1. *end receives the
  // position behind the match (-1 without one); it is left alone for a null
  // or empty `what`.
  static long MyFind(const std::string& text, const char* what, unsigned long* end, int fromEnd) {
    if (!what || !*what) return -1;
    if (end) *end = static_cast<unsigned long>(-1);
    const std::string::size_type pos = fromEnd ? text.rfind(what) : text.find(what);
    if (pos == std::string::npos) return -1;
    if (end) *end = static_cast<unsigned long>(pos + std::strlen(what));
    return static_cast<long>(pos);
  }

  static bool StartsWith(std::string text, std::string prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
  }

  // The last occurrence of the suffix ends the text.
  static bool EndsWith(std::string text, std::string suffix) {
    const std::string::size_type pos = text.rfind(suffix);
    return pos != std::string::npos && pos + suffix.size() == text.size();
  }

  static std::string& TrimLeft(std::string& text, const char* set) {
    if (set) text.erase(0, text.find_first_not_of(set));
    return text;
  }
  static std::string& TrimRight(std::string& text, const char* set) {
    if (!set) return text;
    const std::string::size_type last = text.find_last_not_of(set);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
  }
  static std::string& Trim(std::string& text, const char* set) {
    TrimLeft(text, set);
    return TrimRight(text, set);
  }

  // Removes everything up to and including the first occurrence of marker.
  static std::string& CutLeft(std::string& text, const char* marker) {
    if (!marker) return text;
    const std::string::size_type pos = text.find(marker);
    if (pos != std::string::npos) text.erase(0, pos + std::strlen(marker));
    return text;
  }
  // Removes the last occurrence of marker and everything after it.
  static std::string& CutRight(std::string& text, const char* marker) {
    if (!marker) return text;
    const std::string::size_type pos = text.rfind(marker);
    if (pos != std::string::npos) text.erase(pos);
    return text;
  }

  // Appends the pieces between separators (empty ones included) and returns
  // 1; 0 without text or separator. The piece after the last separator is
  // left out when it is empty and dropEmptyLast is set.
  static int SplitString(std::string text, std::string separator, std::vector<std::string>& parts,
                         int dropEmptyLast) {
    if (text.empty() || separator.empty()) return 0;
    std::string::size_type start = 0, pos;
    while ((pos = text.find(separator, start)) != std::string::npos) {
      parts.push_back(text.substr(start, pos - start));
      start = pos + separator.size();
    }
    std::string last = text.substr(start);
    if (!(last.empty() && dropEmptyLast)) parts.push_back(last);
    return 1;
  }

  // Empty for a null or empty text and for any conversion failure.
  static std::wstring MultiByte2WideChar(const char* text, const char* charset) {
    if (!text || !*text || !charset) return std::wstring();
    std::string out;
    if (!Convert(charset, "UTF-32LE", text, std::strlen(text), out)) return std::wstring();
    std::wstring wide(out.size() / 4, L'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data()) + 4 * i;
      wide[i] = static_cast<wchar_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                     (static_cast<unsigned long>(p[3]) << 24));
    }
    return wide;
  }
  static std::wstring MultiByte2WideChar(const std::string& text, const char* charset) {
    return MultiByte2WideChar(text.c_str(), charset);
  }

  // The same text when it is valid UTF-8, else empty.
  static std::string UTF8Decode(const char* text) {
    return WideChar2String(MultiByte2WideChar(text, "UTF-8").c_str(), false);
  }

  // UTF-8, or ASCII when `ascii` is set; empty for a null or empty text and
  // for any character that does not convert.
  static std::string WideChar2String(const wchar_t* text, bool ascii) {
    if (!text || !*text) return std::string();
    std::string in;
    for (const wchar_t* p = text; *p; ++p) {
      const unsigned long u = static_cast<unsigned long>(*p);
      in += static_cast<char>(u & 0xFF);
      in += static_cast<char>((u >> 8) & 0xFF);
      in += static_cast<char>((u >> 16) & 0xFF);
      in += static_cast<char>((u >> 24) & 0xFF);
    }
    std::string out;
    if (!Convert("UTF-32LE", ascii ? "ASCII" : "UTF-8", in.data(), in.size(), out)) {
      return std::string();
    }
    return out;
  }

  // One byte per two characters (an odd last character stands alone);
  // returns the new size of `out`, 0 for an empty text.
  static int HexStr2Bin(std::string hex, std::vector<unsigned char>& out) {
    if (hex.empty()) return 0;
    for (std::string::size_type i = 0; i < hex.size(); i += 2) {
      out.push_back(static_cast<unsigned char>(htoi(hex.substr(i, 2).c_str())));
    }
    return static_cast<int>(out.size());
  }

  // Read from the last character backwards up to an x or X; characters other
  // than hex digits are not checked.
  static int htoi(const char* text) {
    if (!text) return 0;
    unsigned int value = 0, weight = 1;
    for (size_t i = std::strlen(text); i > 0; --i) {
      const char c = text[i - 1];
      if (c == 'x' || c == 'X') break;
      int digit;
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else digit = c - '0';
      value += static_cast<unsigned int>(digit) * weight;
      weight *= 16;
    }
    return static_cast<int>(value);
  }

  // Lower-case hex; the separator goes before every byte whose index is a
  // positive multiple of group.
  static std::string Bin2HexStr(const unsigned char* data, unsigned long length, int group,
                                const char* separator) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    if (!data) return out;
    for (unsigned long i = 0; i < length; ++i) {
      if (separator && group > 0 && i > 0 && i % static_cast<unsigned long>(group) == 0) {
        out += separator;
      }
      out += kDigits[data[i] >> 4];
      out += kDigits[data[i] & 0x0F];
    }
    return out;
  }

  // Upper-case hex, one blank between bytes when `spaced` is set.
  static std::string& Bignum2HexStr(const unsigned char* data, int length, int spaced,
                                    std::string& out) {
    static const char kDigits[] = "0123456789ABCDEF";
    out.clear();
    for (int i = 0; data && i < length; ++i) {
      if (spaced && i > 0) out += ' ';
      out += kDigits[data[i] >> 4];
      out += kDigits[data[i] & 0x0F];
    }
    return out;
  }

  static std::wstring ConvTime_t(const time_t* t, bool local) {
    return ConvTime_t("%Y%m%d%H%M%S", t, local);
  }
  // strftime in UTC or local time, cut to the library's maximum length.
  static std::wstring ConvTime_t(const char* format, const time_t* t, bool local) {
    if (!format || !*format || !t) return std::wstring();
    std::tm tm{};
    if (!(local ? localtime_r(t, &tm) : gmtime_r(t, &tm))) return std::wstring();
    std::vector<char> buffer(256);
    size_t n;
    while ((n = std::strftime(buffer.data(), buffer.size(), format, &tm)) == 0) {
      if (buffer.size() >= 65536) return std::wstring();  // produces nothing or too much
      buffer.resize(buffer.size() * 4);
    }
    std::wstring text = MultiByte2WideChar(std::string(buffer.data(), n), "UTF-8");
    if (text.size() > Traits::kTimeTextMax) text.resize(Traits::kTimeTextMax);
    return text;
  }

 private:
  // The whole input in one pass; false on any failure (no partial result).
  static bool Convert(const char* from, const char* to, const char* in, size_t length,
                      std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string result;
    std::vector<char> chunk(4 * length + 16);
    char* src = const_cast<char*>(in);
    size_t left = length;
    bool ok = true;
    while (ok) {
      char* dst = chunk.data();
      size_t room = chunk.size();
      const size_t r = iconv(cd, left ? &src : nullptr, left ? &left : nullptr, &dst, &room);
      result.append(chunk.data(), chunk.size() - room);
      if (r != static_cast<size_t>(-1)) {
        if (left == 0) break;
      } else if (errno != E2BIG) {
        ok = false;
      }
    }
    // Flush the shift state.
    if (ok) {
      char* dst = chunk.data();
      size_t room = chunk.size();
      if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) ok = false;
      result.append(chunk.data(), chunk.size() - room);
    }
    iconv_close(cd);
    if (ok) out.swap(result);
    return ok;
  }
};

}  // namespace JVOClassLib
