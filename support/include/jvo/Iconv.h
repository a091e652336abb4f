// iconv conversions for C++ code: one owner of a converter, whole-or-nothing conversions and
// the wide ("UTF-32LE") texts of the class libraries.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>

namespace jvo {

// The code page of wide texts: wchar_t is a 32-bit character.
constexpr const char* kWideCharset = "UTF-32LE";

// Owner of one iconv converter.
class Iconv {
 public:
  Iconv(const char* to, const char* from);
  ~Iconv();
  Iconv(Iconv&& other) noexcept;
  Iconv& operator=(Iconv&& other) noexcept;
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // False when the code pages are unknown or the pair cannot be converted.
  bool ok() const;
  iconv_t get() const { return m_cd; }

  // Converts all length bytes and appends the result to out, the shift back to the initial
  // state included. False, with out as it was, when a character does not convert or the
  // input ends inside a character.
  bool Convert(const void* data, size_t length, std::string& out);
  // Closes the converter; false when closing fails.
  bool Close();

 private:
  iconv_t m_cd;
};

// Whole conversion of a byte block; false and an empty out on any failure.
bool ConvertCharset(const void* data, size_t length, const char* from, const char* to,
                    std::string& out);

// A NUL-terminated text in charset as a wide text; empty for a null or empty text and on any
// failure, never a partial text.
std::wstring ToWide(const char* text, const char* charset);
std::wstring ToWide(const std::string& text, const char* charset);
// A wide text in charset; empty for a null or empty text and on any failure.
std::string FromWide(const wchar_t* text, const char* charset);
std::string FromWide(const std::wstring& text, const char* charset);
// A wide text in UTF-8, encoded without iconv (whose first use in a process loads its conversion
// modules) and with its results: the text ends at its first U+0000, and a value that is no
// Unicode scalar (a surrogate, or past U+10FFFF) makes the whole result empty.
std::string WideToUtf8(const wchar_t* text, size_t length);
std::string WideToUtf8(const std::wstring& text);
// Empty for a null text.
std::string WideToUtf8(const wchar_t* text);

}  // namespace jvo
