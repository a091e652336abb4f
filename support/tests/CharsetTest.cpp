#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jvo/Charset.h"
#include "jvo/Iconv.h"
#include "OwnedText.h"
#include "jvo_testkit/Process.h"

namespace charset_test {

using jvo_testkit::CommandOptions;
using jvo_testkit::RunCommand;

using jvo_support_test::Own;

namespace {

const char* const kCzech =
    "P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl "
    "\u010f\u00e1belsk\u00e9 \u00f3dy. \u017dLU\u0164OU\u010cK\u00dd K\u016e\u0147 "
    "\u00da\u0158ADU\u010c\u00c1 \u010e\u00c1BELSKY: \u0158e\u010d, \u0161\u0165\u00e1va!";

// What the iconv program makes of input; exit code 0 or the failure.
struct Converted {
  bool ok;
  std::string bytes;
};

Converted ToolIconv(const std::string& input, const std::string& from, const std::string& to) {
  CommandOptions options;
  options.input = input;
  auto r = RunCommand({"iconv", "-f", from, "-t", to}, options);
  return {r.exitCode == 0, r.out};
}

TEST(Charset, CzechTextAgreesWithIconvProgram) {
  for (const char* page : {"ISO-8859-2", "CP1250"}) {
    Converted single = ToolIconv(kCzech, "UTF-8", page);
    ASSERT_TRUE(single.ok) << page;
    EXPECT_EQ(Own(JVO_Str_Convert(kCzech, "UTF-8", page)), single.bytes) << page;
    EXPECT_EQ(Own(JVO_Str_Convert(single.bytes.c_str(), page, "UTF-8")), kCzech) << page;
    EXPECT_EQ(Own(JVO_Str_ConvertFromUTF8Ex(nullptr, kCzech, page, nullptr, 0)), single.bytes);
    std::string bytes;
    EXPECT_TRUE(jvo::ConvertCharset(single.bytes.data(), single.bytes.size(), page, "UTF-8", bytes));
    EXPECT_EQ(bytes, kCzech);
  }

  // Wide texts: 32-bit little-endian characters.
  Converted wide = ToolIconv(kCzech, "UTF-8", "UTF-32LE");
  ASSERT_TRUE(wide.ok);
  std::wstring w = jvo::ToWide(kCzech, "UTF-8");
  ASSERT_EQ(w.size() * 4, wide.bytes.size());
  EXPECT_EQ(std::memcmp(w.data(), wide.bytes.data(), wide.bytes.size()), 0);
  EXPECT_EQ(jvo::FromWide(w, "UTF-8"), kCzech);
  EXPECT_EQ(jvo::FromWide(w.c_str(), "ISO-8859-2"), ToolIconv(kCzech, "UTF-8", "ISO-8859-2").bytes);
  std::string latin2 = ToolIconv(kCzech, "UTF-8", "ISO-8859-2").bytes;
  EXPECT_EQ(jvo::ToWide(latin2, "ISO-8859-2"), w);
}

TEST(Charset, FailedConversionGivesNothing) {
  // The euro sign and Japanese are not in ISO-8859-2; the program fails as well.
  const char* foreign = "cena 5 \u20ac, \u65e5\u672c";
  EXPECT_FALSE(ToolIconv(foreign, "UTF-8", "ISO-8859-2").ok);
  EXPECT_EQ(JVO_Str_Convert(foreign, "UTF-8", "ISO-8859-2"), nullptr);
  std::wstring w = jvo::ToWide(foreign, "UTF-8");
  EXPECT_FALSE(w.empty());
  EXPECT_EQ(jvo::FromWide(w, "ISO-8859-2"), "");
  EXPECT_EQ(jvo::FromWide(L"abc\u00e1", "ASCII"), "");
  EXPECT_EQ(jvo::FromWide(L"abc", "ASCII"), "abc");

  // Invalid or cut UTF-8.
  EXPECT_FALSE(ToolIconv("ab\xc3(", "UTF-8", "UTF-32LE").ok);
  EXPECT_EQ(jvo::ToWide("ab\xc3(", "UTF-8"), L"");
  EXPECT_EQ(jvo::ToWide("ab\xc3", "UTF-8"), L"");
  EXPECT_EQ(JVO_Str_Convert("ab\xc3", "UTF-8", "ISO-8859-2"), nullptr);

  // Unknown code pages and null texts.
  EXPECT_EQ(JVO_Str_Convert("abc", "UTF-8", "NO-SUCH-PAGE"), nullptr);
  EXPECT_EQ(JVO_Str_Convert(nullptr, "UTF-8", "ISO-8859-2"), nullptr);
  EXPECT_EQ(jvo::ToWide("abc", "NO-SUCH-PAGE"), L"");
  EXPECT_EQ(jvo::ToWide(static_cast<const char*>(nullptr), "UTF-8"), L"");
  EXPECT_EQ(jvo::FromWide(static_cast<const wchar_t*>(nullptr), "UTF-8"), "");
  std::string out = "old";
  EXPECT_FALSE(jvo::ConvertCharset("abc", 3, "UTF-8", "NO-SUCH-PAGE", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(Own(JVO_Str_Convert("", "UTF-8", "ISO-8859-2")), "");
}

TEST(Charset, UnrepresentableCharactersFollowThePolicy) {
  const char* text = "Cena: 5\u20ac \u00e1";  // the euro sign is not in ISO-8859-2, á is
  std::string tail = ToolIconv(" \u00e1", "UTF-8", "ISO-8859-2").bytes;
  EXPECT_EQ(JVO_Str_ConvertFromUTF8Ex(nullptr, text, "ISO-8859-2", nullptr, 0), nullptr);
  EXPECT_EQ(Own(JVO_Str_ConvertFromUTF8Ex(nullptr, text, "ISO-8859-2", nullptr, 1)),
            "Cena: 5\\E2\\82\\AC" + tail);
  EXPECT_EQ(Own(JVO_Str_ConvertFromUTF8Ex(nullptr, text, "ISO-8859-2", "?", 0)),
            "Cena: 5?" + tail);
  // The escape flag wins over a replacement.
  EXPECT_EQ(Own(JVO_Str_ConvertFromUTF8Ex(nullptr, text, "ISO-8859-2", "?", 1)),
            "Cena: 5\\E2\\82\\AC" + tail);
  // Many escapes grow the block far past the text's size.
  std::string euros;
  for (int i = 0; i < 200; ++i) euros += "\u20ac";
  std::string escaped;
  for (int i = 0; i < 200; ++i) escaped += "\\E2\\82\\AC";
  EXPECT_EQ(Own(JVO_Str_ConvertFromUTF8Ex(nullptr, euros.c_str(), "ISO-8859-2", nullptr, 1)),
            escaped);

  // A caller's buffer of strlen + 1 bytes: a shorter stand-in fits, a longer one fails.
  std::vector<char> buf(std::strlen(text) + 1, 'X');
  char* r = JVO_Str_ConvertFromUTF8Ex(buf.data(), text, "ISO-8859-2", "?", 0);
  EXPECT_EQ(r, buf.data());
  EXPECT_EQ(std::string(buf.data()), "Cena: 5?" + tail);
  EXPECT_EQ(JVO_Str_ConvertFromUTF8Ex(buf.data(), text, "ISO-8859-2", nullptr, 1), nullptr);

  // A target wider than UTF-8 grows its own block instead of replacing characters.
  std::string utf16;
  ASSERT_TRUE(jvo::ConvertCharset("abc", 4, "UTF-8", "UTF-16LE", utf16));
  char* wide = JVO_Str_ConvertFromUTF8Ex(nullptr, "abc", "UTF-16LE", "?", 0);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::memcmp(wide, utf16.data(), utf16.size()), 0);
  std::free(wide);

  EXPECT_EQ(JVO_Str_ConvertFromUTF8Ex(nullptr, "a\x80", "ISO-8859-2", "?", 1), nullptr);
  EXPECT_EQ(JVO_Str_ConvertFromUTF8Ex(nullptr, "abc", "NO-SUCH-PAGE", "?", 1), nullptr);
  EXPECT_EQ(JVO_Str_ConvertFromUTF8Ex(nullptr, nullptr, "ISO-8859-2", "?", 1), nullptr);
}

TEST(Charset, Rfc2253TextIntoACodePage) {
  const char* dn = "CN=Jan Nov\\C3\\A1k\\, Ing.,O=\\C5\\A0koda\\+Synov\\C3\\A9";
  std::string expected = ToolIconv("CN=Jan Nov\u00e1k, Ing.,O=\u0160koda+Synov\u00e9", "UTF-8",
                                   "ISO-8859-2")
                             .bytes;
  EXPECT_EQ(Own(JVO_Str_ConvertFromRFC2253(nullptr, dn, "ISO-8859-2")), expected);
  std::vector<char> buf(std::strlen(dn) + 1);
  EXPECT_EQ(JVO_Str_ConvertFromRFC2253(buf.data(), dn, "ISO-8859-2"), buf.data());
  EXPECT_EQ(std::string(buf.data()), expected);

  const char* euro = "CN=5\\E2\\82\\AC";
  EXPECT_EQ(JVO_Str_ConvertFromRFC2253(nullptr, euro, "ISO-8859-2"), nullptr);
  EXPECT_EQ(Own(JVO_Str_ConvertFromRFC2253Ex(nullptr, euro, "ISO-8859-2", nullptr, 1)),
            "CN=5\\E2\\82\\AC");
  EXPECT_EQ(Own(JVO_Str_ConvertFromRFC2253Ex(nullptr, euro, "ISO-8859-2", "?", 0)), "CN=5?");

  const char* withX = "CN=Nov\\xC3\\xA1k";
  std::string novak = ToolIconv("CN=Nov\u00e1k", "UTF-8", "ISO-8859-2").bytes;
  EXPECT_EQ(Own(JVO_Str_ConvertFromRFC2253WithX(nullptr, withX, "ISO-8859-2")), novak);
  EXPECT_EQ(Own(JVO_Str_ConvertFromRFC2253WithXEx(nullptr, "CN=\\xE2\\x82\\xAC", "ISO-8859-2",
                                                  "?", 0)),
            "CN=?");
  EXPECT_EQ(JVO_Str_ConvertFromRFC2253(nullptr, nullptr, "ISO-8859-2"), nullptr);
}

TEST(Charset, Unescaping) {
  struct Case {
    const char* text;
    int flags;
    const char* expected;
  } cases[] = {
      {"\\C3\\A1", 1, "\u00e1"},
      {"a\\,b", 1, "a,b"},
      {"a\\\\b", 1, "a\\b"},
      {"a\\", 1, "a\\"},  // a backslash at the end stays
      {"\\c3\\a1", 1, "\u00e1"},
      {"\\xC3\\xA1", 2, "\u00e1"},
      {"\\C3", 2, "\\C3"},
      {"\\xZZ \\x4", 2, "\\xZZ \\x4"},  // \x without two hex digits stays as it is
      {"\\x41", 3, "x41"},             // both flags: the first rule decides
      {"plain", 0, "plain"},
      {"\\C3\\A1", 0, "\\C3\\A1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Own(JVO_Str_ConvertEscToUtf8(nullptr, c.text, c.flags)), c.expected) << c.text;
    std::string inPlace = c.text;  // the text may be its own destination
    JVO_Str_ConvertEscToUtf8(&inPlace[0], inPlace.c_str(), c.flags);
    EXPECT_STREQ(inPlace.c_str(), c.expected) << c.text;
  }
  EXPECT_EQ(JVO_Str_ConvertEscToUtf8(nullptr, nullptr, 1), nullptr);
}

TEST(Charset, Utf8ValidityAndSafeCopy) {
  struct Valid {
    const char* text;
    int valid;
  } valid[] = {
      {"", 1},        {"abc", 1},       {"\u00e1\u010d", 1}, {"\xf0\x9f\x98\x80", 1},
      {"\x80", 0},    {"a\xc3", 0},     {"\xc3(", 0},        {"\xc0\xaf", 0},
      {"\xff", 0},
  };
  for (const auto& v : valid) EXPECT_EQ(JVO_Str_IsUTF8(v.text), v.valid) << v.text;
  EXPECT_EQ(JVO_Str_IsUTF8(nullptr), 1);

  struct Copy {
    const char* text;
    size_t maximum;
    int result;
    const char* copied;
  } copies[] = {
      {"\u00e1a", 2, 0, "\u00e1"},  // the two-byte character fits, "a" does not
      {"\u00e1a", 1, 0, ""},
      {"\u00e1a", 3, 0, "\u00e1a"},
      {"abc", 10, 0, "abc"},
      {"a\x80" "b", 10, 1, "a"},  // invalid: the valid prefix stays
      {"", 0, 0, ""},
  };
  for (const auto& c : copies) {
    std::vector<char> dest(c.maximum + 1, 'X');
    EXPECT_EQ(JVO_Str_StrncpyUTF8(dest.data(), c.text, c.maximum), c.result) << c.text;
    EXPECT_STREQ(dest.data(), c.copied) << c.text;
  }
  char dest[4] = "XX";
  EXPECT_EQ(JVO_Str_StrncpyUTF8(dest, nullptr, 3), 1);
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(JVO_Str_StrncpyUTF8(nullptr, "a", 3), 1);
}

}  // namespace

}  // namespace charset_test
