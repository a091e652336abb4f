// Floating values as text: the C library's printf in the C locale is the reference, and the text
// stays the same while the process and the C++ global locale write a decimal comma.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale>
#include <string>
#include <vector>

#include "jvo/Numbers.h"

namespace numbers_test {

namespace {

struct Case {
  double value;
  std::chars_format format;
  int precision;
};

std::string Printf(const Case& c) {
  const char* conversion = c.format == std::chars_format::scientific ? "e"
                           : c.format == std::chars_format::fixed    ? "f"
                                                                     : "g";
  const std::string format = "%." + std::to_string(c.precision) + conversion;
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), c.value);
  return text;
}

TEST(Numbers, TextOfTheCLocaleUnderACzechDesktop) {
  std::vector<Case> cases;
  for (double value : {1.825, -0.5, 595.276, 233.3000030517578, 1e-7, 123456789.125, 1e300, 0.0, -0.0,
                       std::nan(""), HUGE_VAL, -HUGE_VAL})
    for (std::chars_format format : {std::chars_format::scientific, std::chars_format::fixed, std::chars_format::general})
      for (int precision : {0, 4, 6, 17}) cases.push_back({value, format, precision});

  const std::string previousC = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(Printf(c));

  // What a desktop program does at start-up; some also set the C++ global locale.
  ASSERT_NE(std::setlocale(LC_ALL, "cs_CZ.UTF-8"), nullptr);
  const std::locale previous = std::locale::global(std::locale("cs_CZ.UTF-8"));
  ASSERT_EQ(Printf({1.5, std::chars_format::fixed, 1}), "1,5");  // the locale does write a comma
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(jvo::FormatDouble(c.value, c.format, c.precision), expected[i]);
    EXPECT_EQ(jvo::FormatDoubleW(c.value, c.format, c.precision), std::wstring(expected[i].begin(), expected[i].end()));
  }
  // Without a precision: the shortest text that reads back as the same value.
  for (double value : {0.1, 1.825, 595.276, 233.3000030517578, 5e-324, 1.7976931348623157e308}) {
    for (std::chars_format format : {std::chars_format::fixed, std::chars_format::general}) {
      const std::string text = jvo::FormatDouble(value, format);
      SCOPED_TRACE(text);
      EXPECT_EQ(text.find(','), std::string::npos);
      double back = 0;
      EXPECT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc());
      EXPECT_EQ(back, value);
    }
  }
  EXPECT_EQ(jvo::FormatDouble(0.1, std::chars_format::general), "0.1");
  std::locale::global(previous);
  std::setlocale(LC_ALL, previousC.c_str());
}

}  // namespace

}  // namespace numbers_test
