#include "jvo/Numbers.h"

#include <system_error>

namespace jvo {

std::string FormatDouble(double value, std::chars_format format, int precision) {
  auto write = [&](char* first, char* last) {
    return precision < 0 ? std::to_chars(first, last, value, format)
                         : std::to_chars(first, last, value, format, precision);
  };
  // Nearly every number fits here: a PDF or a log writes many of them.
  char small[64];
  const std::to_chars_result fits = write(small, small + sizeof(small));
  if (fits.ec == std::errc()) return std::string(small, fits.ptr);
  // Room for any other text: a shortest form stays under about 330 characters (309 integer
  // digits, or "0." and up to 323 zeros before the digits of a subnormal); a precision adds its
  // decimals to at most a sign, 309 integer digits and the point.
  std::string text(1100 + static_cast<size_t>(precision > 0 ? precision : 0), '\0');
  char* const first = &text[0];
  const std::to_chars_result r = write(first, first + text.size());
  if (r.ec != std::errc()) return std::string();
  text.resize(static_cast<size_t>(r.ptr - first));
  return text;
}

std::wstring FormatDoubleW(double value, std::chars_format format, int precision) {
  const std::string text = FormatDouble(value, format, precision);
  return std::wstring(text.begin(), text.end());
}

}  // namespace jvo
