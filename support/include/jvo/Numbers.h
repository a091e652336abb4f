// Floating-point numbers as text for files, protocols and logs.
//
// printf, std::to_string and iostreams write numbers in the locale the process (or the stream)
// has: a desktop that sets cs_CZ.UTF-8 gets "1,5" from printf("%g", 1.5), which breaks a PDF
// content stream or a message. These functions always write the C locale's notation: '.' as the
// decimal point, no grouping.
#pragma once

#include <charconv>
#include <string>

namespace jvo {

// The text of printf's "%.<precision>e" (scientific), "%.<precision>f" (fixed) or
// "%.<precision>g" (general) in the C locale. A negative precision gives the shortest text in
// that notation that reads back as the same value. Not finite: "inf", "-inf", "nan".
std::string FormatDouble(double value, std::chars_format format, int precision = -1);
std::wstring FormatDoubleW(double value, std::chars_format format, int precision = -1);

}  // namespace jvo
