/*
 * Pins down how the string classes of two libraries differ. Compile-time probes record which
 * members each class carries, so a wrong assumption stops the build before a test runs. The
 * runtime cases then cover assigning a counted prefix, with embedded zero, null and own text, and
 * the -1, 0 or 1 results of the case-insensitive compare.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <utility>

#include "jvo/crypt/StlString.h"
#include "jvo/tsp/StlString.h"

namespace stl_string_test {

namespace {

// Detects the operations that only some libraries' strings carry.
template <class S, class = void>
struct HasICompare : std::false_type {};
// Chosen only when the call inside decltype is well formed; otherwise the false_type above stands.
// The call itself is not executed.
template <class S>
struct HasICompare<S, decltype(void(std::declval<const S&>().icompare(nullptr)))> : std::true_type {};
template <class S, class = void>
struct HasAppendN : std::false_type {};
template <class S>
struct HasAppendN<S, decltype(void(std::declval<S&>().append(nullptr, 1UL)))> : std::true_type {};

static_assert(!HasICompare<JVOCrypt2Lib::StlString>::value, "crypto strings have no icompare");
static_assert(HasICompare<JVOTsp2Lib::StlStringW>::value, "time-stamp strings have icompare");
static_assert(!HasAppendN<JVOCrypt2Lib::StlString>::value, "append(s, n) is the token library's");

TEST(LibraryStrings, AssignAPrefix) {
  JVOCrypt2Lib::StlString s("old");
  // Five characters are offered, yet the zero byte at index 2 ends the visible text.
  s.assign("ab\0de", 5);
  EXPECT_STREQ(s.c_str(), "ab");
  s.assign("abcdef", 3);
  EXPECT_STREQ(s.c_str(), "abc");
  s.assign(nullptr, 4);
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  s = "x";
  s.assign(s.c_str(), 1);  // its own text
  EXPECT_STREQ(s.c_str(), "x");

  JVOTsp2Lib::StlStringW w;
  w.assign(L"\u010Dtvrtek", 3);
  EXPECT_STREQ(w.c_str(), L"\u010Dtv");
}

TEST(LibraryStrings, TimeStampCaseInsensitiveCompare) {
  struct Case {
    const char* own;
    const char* other;
    int result;
  } cases[] = {
      {"abc", "ABC", 0}, {"ab", "ABC", -1}, {"abd", "ABC", 1},
      {"", nullptr, 0},  {"a", nullptr, 1}, {"Z", "a", 1},
      // Bytes 0x80-0xFF are negative and sort before ASCII.
      {"\xC3\xA1", "a", -1},
  };
  for (const Case& c : cases) {
    JVOTsp2Lib::StlString s(c.own);
    EXPECT_EQ(s.icompare(c.other), c.result) << c.own;
  }
  JVOTsp2Lib::StlStringW w(L"Hello \u00C1");
  EXPECT_EQ(w.icompare(L"hELLO \u00C1"), 0);
  EXPECT_EQ(w.icompare(L"hello \u00E1"), -1);  // only A to Z fold in the C locale
  JVOTsp2Lib::StlString unset("u");
  // After null is assigned the object compares like empty text: equal to "" and below "a".
  unset = static_cast<const char*>(nullptr);
  EXPECT_EQ(unset.icompare(""), 0);
  EXPECT_EQ(unset.icompare("a"), -1);
}

}  // namespace

}  // namespace stl_string_test
