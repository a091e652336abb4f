#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "jvo/Dstr.h"

namespace dstr_test {

namespace {

std::string Close(JVO_dstr* s) {
  char* text = JVO_dstr_close(s);
  std::string out(text);
  std::free(text);
  return out;
}

TEST(Dstr, GrowsByStepThenDoubles) {
  JVO_dstr* s = JVO_dstr_new();
  EXPECT_EQ(s->iCapacity, 1024);
  std::vector<int> capacities{s->iCapacity};
  std::string expected;
  for (int i = 0; i < 300 * 1024 / 100; ++i) {
    std::string chunk(100, (char)('a' + i % 26));
    JVO_dstr_putnstr(s, chunk.data(), (int)chunk.size());
    expected += chunk;
    if (s->iCapacity != capacities.back()) capacities.push_back(s->iCapacity);
  }
  std::vector<int> want;
  for (int c = 1024; c <= 65536; c += 1024) want.push_back(c);
  want.push_back(131072);
  want.push_back(262144);
  want.push_back(524288);
  EXPECT_EQ(capacities, want);
  EXPECT_EQ(Close(s), expected);

  // A single large append jumps straight to the capacity the loop reaches.
  JVO_dstr* big = JVO_dstr_new();
  std::string block(70000, 'x');
  JVO_dstr_putnstr(big, block.data(), (int)block.size());
  EXPECT_EQ(big->iCapacity, 131072);
  EXPECT_EQ(Close(big), block);
}

TEST(Dstr, AppendsTextCharactersAndFormattedText) {
  JVO_dstr* s = JVO_dstr_new();
  EXPECT_EQ(Close(s), "");  // a fresh string closes to an empty text

  s = JVO_dstr_new();
  JVO_dstr_putnstr(s, "abcdef", 3);
  JVO_dstr_putnstr(s, "-text", -1);
  JVO_dstr_putnstr(s, nullptr, 5);
  JVO_dstr_putnstr(s, "ignored", 0);
  JVO_dstr_putchar(s, '!');
  EXPECT_EQ(JVO_dstr_printf(s, "[%d:%s]", 42, "x"), 6);
  // Longer than the free space: formatted again after growing.
  std::string longText(5000, 'y');
  EXPECT_EQ(JVO_dstr_printf(s, "<%s>", longText.c_str()), 5002);
  EXPECT_EQ(Close(s), "abc-text![42:x]<" + longText + ">");

  EXPECT_EQ(JVO_dstr_putchar(nullptr, 'a'), -1);
  EXPECT_EQ(JVO_dstr_close(nullptr), nullptr);
}

TEST(Dstr, FailedFormattingLeavesTheStringIntact) {
  // In the C locale a character outside ASCII cannot be converted by %ls.
  std::setlocale(LC_ALL, "C");
  JVO_dstr* s = JVO_dstr_new();
  JVO_dstr_putnstr(s, "kept", -1);
  EXPECT_EQ(JVO_dstr_printf(s, "%ls", L"\u00e9"), -1);
  EXPECT_EQ(s->iLength, 4);
  EXPECT_EQ(Close(s), "kept");
}

}  // namespace

}  // namespace dstr_test
