#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "jvo/classlib/StlString.h"

// gcc 12 takes the copy of an empty text, inlined here, for a read past its one-character block
// (-Wstringop-overread), depending on how much else the unity unit holds; clang and a smaller
// unit see no such read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

namespace stl_string_test {

namespace {

// A library's strings with the one extra the token library's carry, append(s, n).
struct StringTag {
  static constexpr unsigned kStringFeatures = JVOClassLib::kStringAppendN;
};
using StlString = JVOClassLib::BasicStlString<char, StringTag>;
using StlStringW = JVOClassLib::BasicStlString<wchar_t, StringTag>;

// The same cases run on the narrow and the wide string; T("x") gives the
// literal in the string's character type.
template <class S>
struct Lit;
template <>
struct Lit<StlString> {
  static std::string T(const char* s) { return s; }
  using Std = std::string;
};
template <>
struct Lit<StlStringW> {
  static std::wstring T(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }
  using Std = std::wstring;
};

template <class S>
class StlStringTyped : public ::testing::Test {
 protected:
  static typename Lit<S>::Std T(const char* s) { return Lit<S>::T(s); }
  using C = typename std::remove_const<
      typename std::remove_pointer<decltype(std::declval<S>().c_str())>::type>::type;
  static const C* Null() { return nullptr; }
  static typename Lit<S>::Std Text(const S& s) {
    return s.c_str() ? typename Lit<S>::Std(s.c_str()) : typename Lit<S>::Std();
  }
};

using StringTypes = ::testing::Types<StlString, StlStringW>;
TYPED_TEST_SUITE(StlStringTyped, StringTypes);

TYPED_TEST(StlStringTyped, SetUnsetAndEmpty) {
  using S = TypeParam;
  S fromNull(nullptr);
  ASSERT_NE(fromNull.c_str(), nullptr);  // set and empty, not unset
  EXPECT_TRUE(fromNull.empty());
  EXPECT_EQ(fromNull.length(), 0u);

  S unset(this->T("abc").c_str());
  unset = this->Null();
  EXPECT_EQ(unset.c_str(), nullptr);
  EXPECT_EQ(unset.length(), 0u);
  EXPECT_TRUE(unset.empty());
  EXPECT_TRUE(unset == fromNull);
  EXPECT_FALSE(unset != fromNull);
  EXPECT_EQ(unset.compare(nullptr), 0);
  EXPECT_EQ(fromNull.compare(this->T("").c_str()), 0);

  // Copies keep the difference.
  S copyOfUnset(unset);
  EXPECT_EQ(copyOfUnset.c_str(), nullptr);
  S copyOfEmpty(fromNull);
  ASSERT_NE(copyOfEmpty.c_str(), nullptr);
  EXPECT_TRUE(copyOfEmpty.empty());
  S assigned(this->T("x").c_str());
  assigned = unset;
  EXPECT_EQ(assigned.c_str(), nullptr);

  // Appending null leaves it unset; a letter sets it; clear sets it empty.
  unset.append(this->Null());
  EXPECT_EQ(unset.c_str(), nullptr);
  unset += S();  // a set, empty string appends nothing but the current text
  ASSERT_NE(unset.c_str(), nullptr);
  EXPECT_EQ(this->Text(unset), this->T(""));
  unset = this->Null();
  unset += copyOfUnset;  // an unset other appends nothing at all
  EXPECT_EQ(unset.c_str(), nullptr);
  unset.append(this->T("a").c_str());
  EXPECT_EQ(this->Text(unset), this->T("a"));
  copyOfUnset.clear();
  ASSERT_NE(copyOfUnset.c_str(), nullptr);
  EXPECT_TRUE(copyOfUnset.empty());
}

TYPED_TEST(StlStringTyped, CharacterAssignmentAndAppend) {
  using S = TypeParam;
  using C = typename TestFixture::C;
  S s;
  s = C('Q');
  EXPECT_EQ(this->Text(s), this->T("Q"));
  s = C(0);
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_TRUE(s.empty());

  S xy(this->T("xy").c_str());
  xy += C('z');
  EXPECT_EQ(this->Text(xy), this->T("xyz"));
  xy += C(0);
  EXPECT_EQ(this->Text(xy), this->T("xyz"));

  S unset(this->T("u").c_str());
  unset = static_cast<const C*>(nullptr);
  unset += C(0);  // a NUL appends nothing but sets the string
  ASSERT_NE(unset.c_str(), nullptr);
  EXPECT_TRUE(unset.empty());
}

TYPED_TEST(StlStringTyped, SelfAssignmentAndSelfAppend) {
  using S = TypeParam;
  S s(this->T("hello").c_str());
  const S& alias = s;
  s = alias;
  EXPECT_EQ(this->Text(s), this->T("hello"));
  s = s.c_str();
  EXPECT_EQ(this->Text(s), this->T("hello"));
  s.append(s.c_str() + 3);  // a pointer into the string's own text
  EXPECT_EQ(this->Text(s), this->T("hellolo"));
  s += alias;
  EXPECT_EQ(this->Text(s), this->T("hellolohellolo"));
  EXPECT_EQ(s.length(), 14u);
}

TYPED_TEST(StlStringTyped, ComparisonOrder) {
  using S = TypeParam;
  struct Case {
    const char* own;
    const char* other;
    int sign;
  } cases[] = {
      {"abc", "abc", 0}, {"ab", "abc", -1}, {"abc", "ab", 1},
      {"abd", "abc", 1}, {"", "a", -1},     {"B", "a", -1},
  };
  for (const Case& c : cases) {
    S own(this->T(c.own).c_str());
    const int r = own.compare(this->T(c.other).c_str());
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.own << " vs " << c.other;
    EXPECT_EQ(own == S(this->T(c.other).c_str()), c.sign == 0);
  }
  S empty;
  EXPECT_GT(S(this->T("a").c_str()).compare(nullptr), 0);
  EXPECT_EQ(empty.compare(nullptr), 0);
}

TEST(StlString, NarrowComparesAsUnsignedBytes) {
  StlString high("\xC3\xA1");  // UTF-8 of a-acute
  EXPECT_GT(high.compare("z"), 0);
  EXPECT_LT(StlString("z").compare("\x80"), 0);
}

TEST(StlString, WideComparesByValueAndCountsCharacters) {
  StlStringW w(L"\u017Elu\u0165ou\u010Dk\u00FD");  // žluťoučký
  EXPECT_EQ(w.length(), 9u);
  EXPECT_GT(w.compare(L"z"), 0);
}

TEST(StlString, AppendsAPrefix) {
  StlString x("x");
  x.append("abc", 2);
  EXPECT_STREQ(x.c_str(), "xab");
  x.append("d\0ef", 4);  // cut at the first NUL
  EXPECT_STREQ(x.c_str(), "xabd");
  x.append("gh", 0);
  EXPECT_STREQ(x.c_str(), "xabd");

  StlString unset("u");
  unset = static_cast<const char*>(nullptr);
  unset.append(nullptr, 3);
  EXPECT_EQ(unset.c_str(), nullptr);
  unset.append("q", 5);
  EXPECT_STREQ(unset.c_str(), "q");
}

}  // namespace

}  // namespace stl_string_test

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
