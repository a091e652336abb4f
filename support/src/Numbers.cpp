#include "jvo/Numbers.h"

#include <system_error>

namespace jvo {

std::string FormatDouble(double value, std::chars_format format, int precision) {
  // Room for the longest fixed text: 309 integer digits, the point and the decimals (up to 1074
  // for the shortest form of the smallest subnormal).
  std::string text(1100 + static_cast<size_t>(precision > 0 ? precision : 0), '\0');
  char* const first = &text[0];
  char* const last = first + text.size();
  const std::to_chars_result r =
      precision < 0 ? std::to_chars(first, last, value, format) : std::to_chars(first, last, value, format, precision);
  if (r.ec != std::errc()) return std::string();
  text.resize(static_cast<size_t>(r.ptr - first));
  return text;
}

std::wstring FormatDoubleW(double value, std::chars_format format, int precision) {
  const std::string text = FormatDouble(value, format, precision);
  return std::wstring(text.begin(), text.end());
}

}  // namespace jvo
