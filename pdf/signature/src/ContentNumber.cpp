/*
 * Turns a double into plain decimal text of at most five significant digits, never in exponent
 * notation, by moving the decimal point within its scientific form.
 */
#include "jvo/pdf/ContentNumber.h"

#include <charconv>
#include <cmath>
#include <string>

#include "jvo/Numbers.h"

namespace JVOPDFCoreLib {

std::wstring FormatContentNumber(double value) {
  if (!std::isfinite(value)) return L"0";
  // Rounded once, to five significant digits: "d.dddde+XX" with a point whatever the locale.
  const std::string scientific = jvo::FormatDouble(value, std::chars_format::scientific, 4);
  const char* p = scientific.c_str();
  bool negative = *p == '-';
  if (negative) ++p;
  std::string digits;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  int exponent = 0;
  if (*p == 'e') {
    const char* from = p + 1;
    // from_chars accepts a minus sign but no leading plus.
    if (*from == '+') ++from;
    std::from_chars(from, scientific.c_str() + scientific.size(), exponent);
  }
  // Returning before the sign is added keeps negative zero and tiny negatives from becoming "-0".
  if (digits.find_first_not_of('0') == std::string::npos || exponent < -12) return L"0";

  // The digits d0 d1 d2 d3 d4 stand for d0.d1d2d3d4 x 10^exponent.
  std::string text;
  if (exponent < 0) {
    // 0.012345 gives digits 12345 and exponent -2, so one zero goes in after the point.
    text = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    text = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    text = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
           digits.substr(static_cast<size_t>(exponent) + 1);
  }
  // Only fractions are trimmed: 12.500 becomes 12.5 and 100.00 becomes 100, while 123456, rounded
  // to 123460, keeps its zero.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  if (negative) text.insert(text.begin(), '-');
  return std::wstring(text.begin(), text.end());
}

}  // namespace JVOPDFCoreLib
