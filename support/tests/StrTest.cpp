/*
 * Runs the JVO_Str_* helpers on small tables of texts and compares each result with a fixed
 * expected value. Most calls pass a null destination, so the helper returns new text, which Own
 * turns into a comparable string, with "<null>" standing for a null pointer. Other calls pass a
 * buffer, sometimes the source text itself, and then the returned pointer must be that buffer. The
 * tests share no state. Null and empty arguments have rows of their own because the helpers treat
 * them differently from one another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jvo/Str.h"
#include "OwnedText.h"

namespace str_test {

using jvo_support_test::Own;

namespace {

TEST(Str, CharacterClasses) {
  struct Case {
    const char* text;
    // Compared as ints, so a helper has to return exactly 1 or 0; another non-zero value would
    // fail.
    int digit, az09, azaz09, printable, ia5;
  } cases[] = {
      {"", 1, 1, 1, 1, 1},
      {"0123", 1, 1, 1, 1, 1},
      {"AB12", 0, 1, 1, 1, 1},
      {"Ab12", 0, 0, 1, 1, 1},
      {"Jan Novak (CZ) +420, a-b.c/d:e=f?'", 0, 0, 0, 1, 1},
      {"a_b", 0, 0, 0, 0, 1},
      {"a@b", 0, 0, 0, 0, 1},
      {"\xc3\xa1", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JVO_Str_IsDigit(c.text), c.digit) << c.text;
    EXPECT_EQ(JVO_Str_IsAZ09(c.text), c.az09) << c.text;
    EXPECT_EQ(JVO_Str_IsAZaz09(c.text), c.azaz09) << c.text;
    EXPECT_EQ(JVO_Str_IsPrintableString(c.text), c.printable) << c.text;
    EXPECT_EQ(JVO_Str_IsIA5String(c.text), c.ia5) << c.text;
  }
  // Null passes the checks just as the empty text in the first row does.
  EXPECT_EQ(JVO_Str_IsDigit(nullptr), 1);
  EXPECT_EQ(JVO_Str_IsPrintableString(nullptr), 1);
}

TEST(Str, CaseAndTrimming) {
  EXPECT_EQ(Own(JVO_Str_ToUpper(nullptr, "abC1")), "ABC1");
  EXPECT_EQ(Own(JVO_Str_ToLower(nullptr, "AbC1")), "abc1");
  char buf[8];
  // The X filling makes the terminator provable: the zero at index 2 can only have been written by
  // the helper.
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(JVO_Str_ToUpper(buf, "ab"), buf);
  EXPECT_EQ(std::string(buf, 3), std::string("AB\0", 3));  // terminated
  EXPECT_EQ(JVO_Str_ToUpper(nullptr, nullptr), nullptr);

  struct Case {
    const char* text;
    // The characters to trim, in whatever order they occur: "xxabcxy" with "xy" loses "xx" on the
    // left and "xy" on the right. Null selects white space, which covers at least blank, tab and
    // newline here.
    const char* set;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"  a b \t\n", nullptr, "a b \t\n", "  a b", "a b"},
      {"   ", nullptr, "", "", ""},
      {"", nullptr, "", "", ""},
      {"xxabcxy", "xy", "abcxy", "xxabc", "abc"},
      {"abc", "", "abc", "abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Own(JVO_Str_TrimLeft(nullptr, c.text, c.set)), c.left) << c.text;
    EXPECT_EQ(Own(JVO_Str_TrimRight(nullptr, c.text, c.set)), c.right) << c.text;
    EXPECT_EQ(Own(JVO_Str_Trim(nullptr, c.text, c.set)), c.both) << c.text;
    // In place: the destination is the text itself.
    for (int which = 0; which < 3; ++which) {
      // Just the text and its terminator, so a helper working in place has no spare room.
      std::vector<char> inPlace(c.text, c.text + std::strlen(c.text) + 1);
      char* r = which == 0   ? JVO_Str_TrimLeft(inPlace.data(), inPlace.data(), c.set)
                : which == 1 ? JVO_Str_TrimRight(inPlace.data(), inPlace.data(), c.set)
                             : JVO_Str_Trim(inPlace.data(), inPlace.data(), c.set);
      // Trimming on the left has to move the rest to the front of the buffer; returning a pointer
      // past the blanks would fail here.
      EXPECT_EQ(r, inPlace.data());
      EXPECT_STREQ(r, which == 0 ? c.left : which == 1 ? c.right : c.both) << c.text;
    }
  }
  EXPECT_EQ(JVO_Str_Trim(nullptr, nullptr, nullptr), nullptr);
}

TEST(Str, SubstringsAndParts) {
  // The start counts from 0 and the length is cut at the end of the text: from 4, ten characters
  // of "abcdef" give "ef".
  EXPECT_EQ(Own(JVO_Str_Mid(nullptr, "abcdef", 1, 3)), "bcd");
  EXPECT_EQ(Own(JVO_Str_Mid(nullptr, "abcdef", 4, 10)), "ef");
  EXPECT_EQ(Own(JVO_Str_Mid(nullptr, "abc", 3, 1)), "");
  // A start equal to the length gives an empty text, one beyond it gives null.
  EXPECT_EQ(JVO_Str_Mid(nullptr, "abc", 4, 1), nullptr);

  struct Part {
    const char* text;
    const char* sep;
    // Parts count from 1. Null means there is no such part, while an empty part, between two
    // separators or after a last one, is "".
    int n;
    const char* expected;
  } parts[] = {
      {"a;b;c", ";", 1, "a"},  {"a;b;c", ";", 2, "b"},  {"a;b;c", ";", 3, "c"},
      {"a;b;c", ";", 4, nullptr}, {"a;b;c", ";", 0, nullptr}, {"a;;c", ";", 2, ""},
      {"k::v::w", "::", 2, "v"}, {"abc", ";", 1, "abc"},  {"abc;", ";", 2, ""},
      {"abc", "", 1, nullptr},
  };
  for (const auto& p : parts)
    EXPECT_EQ(Own(JVO_Str_GetPart(nullptr, p.text, p.sep, p.n)), p.expected ? p.expected : "<null>")
        << p.text << " " << p.n;
}

TEST(Str, ReplacingQuotingAndJoining) {
  // The search goes from the left without overlap: the first two letters become "b" and the third
  // stays.
  EXPECT_EQ(Own(JVO_Str_Replace(nullptr, "aaa", "aa", "b")), "ba");
  EXPECT_EQ(Own(JVO_Str_Replace(nullptr, "a.b.c", ".", "..")), "a..b..c");  // not searched again
  EXPECT_EQ(Own(JVO_Str_Replace(nullptr, "abc", "x", "y")), "abc");
  EXPECT_EQ(Own(JVO_Str_Replace(nullptr, "abcabc", "bc", "")), "aa");
  // An empty old text is refused, as is null for either one; an empty new text is valid and
  // deletes, as in the row above.
  EXPECT_EQ(JVO_Str_Replace(nullptr, "abc", "", "y"), nullptr);
  EXPECT_EQ(JVO_Str_Replace(nullptr, "abc", nullptr, "y"), nullptr);
  EXPECT_EQ(JVO_Str_Replace(nullptr, "abc", "a", nullptr), nullptr);

  // Paired lists, each ended by null. The first pair turns "ab" into "bb" and the second turns
  // that into "cc"; a single pass over the text would give "bc".
  const char* olds[] = {"a", "b", nullptr};
  const char* news[] = {"b", "c", nullptr};
  EXPECT_EQ(Own(JVO_Str_ReplaceArray(nullptr, "ab", olds, news)), "cc");  // applied in turn
  const char* none[] = {nullptr};
  EXPECT_EQ(JVO_Str_ReplaceArray(nullptr, "ab", none, news), nullptr);
  // Ends before the second old text has its partner, so the whole call is refused. An empty list
  // of old texts is refused as well.
  const char* badNews[] = {"b", nullptr};
  EXPECT_EQ(JVO_Str_ReplaceArray(nullptr, "ab", olds, badNews), nullptr);

  EXPECT_EQ(Own(JVO_Str_Envelop(nullptr, "x", "'")), "'x'");
  EXPECT_EQ(Own(JVO_Str_Double(nullptr, "say \"hi\"", "\"")), "say \"\"hi\"\"");
  EXPECT_EQ(Own(JVO_Str_Double(nullptr, "abc", "")), "abc");
  // The inner mark is doubled before the outer ones are added; the other order would double the
  // outer marks too.
  EXPECT_EQ(Own(JVO_Str_DoubleEnvelop(nullptr, "a\"b", "\"")), "\"a\"\"b\"");

  // The separator goes in only between two texts that are both there and not empty; a null
  // separator joins them directly.
  EXPECT_EQ(Own(JVO_Str_Append(nullptr, "a", ", ", "b")), "a, b");
  EXPECT_EQ(Own(JVO_Str_Append(nullptr, "", ", ", "b")), "b");
  EXPECT_EQ(Own(JVO_Str_Append(nullptr, nullptr, ", ", "b")), "b");
  EXPECT_EQ(Own(JVO_Str_Append(nullptr, "a", ", ", nullptr)), "a");
  EXPECT_EQ(Own(JVO_Str_Append(nullptr, "a", nullptr, "b")), "ab");
  char buf[16] = "first";
  EXPECT_EQ(JVO_Str_Append(buf, buf, "-", "second"), buf);  // the first text as destination
  EXPECT_STREQ(buf, "first-second");
}

TEST(Str, IniLinesAndLines) {
  struct Case {
    const char* line;
    // On 0 both outputs must still be valid empty strings.
    int result;
    const char* key;
    const char* value;
  } cases[] = {
      {"path   =   \"/usr/lib/pkcs11/libidprimepkcs11.so\"\r\n", 1, "path",
       "/usr/lib/pkcs11/libidprimepkcs11.so"},
      {" \tkey\t= value with  blanks \t", 1, "key", "value with  blanks"},
      {"key=", 1, "key", ""},
      {"key=\"\"", 1, "key", ""},
      {"key=\"", 1, "key", "\""},  // a single mark stays
      {"a=b=c", 1, "a", "b=c"},
      {"=value", 0, "", ""},
      {"  =value", 0, "", ""},
      {"no separator", 0, "", ""},
  };
  for (const auto& c : cases) {
    // Neither part can be longer than the line, so its length plus the terminator is enough. The X
    // filling shows that the parser itself writes the empty strings.
    std::vector<char> key(std::strlen(c.line) + 1, 'X'), value(std::strlen(c.line) + 1, 'X');
    EXPECT_EQ(JVO_Str_ParseIniLine(key.data(), value.data(), c.line, '='), c.result) << c.line;
    EXPECT_STREQ(key.data(), c.key) << c.line;
    EXPECT_STREQ(value.data(), c.value) << c.line;
  }

  struct Lines {
    const char* text;
    // A newline ends a line instead of separating two, so "a\n" is one line and "" is none. A
    // carriage return is dropped only right before a newline.
    std::vector<std::string> lines;
  } texts[] = {
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"a\n", {"a"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"", {}},
  };
  for (const auto& t : texts) {
    std::string copy = t.text;
    char* cursor = &copy[0];
    std::vector<std::string> got;
    // Each call moves the cursor past the line it returns. Only null stops the loop, so empty
    // lines are collected too.
    for (char* line; (line = JVO_Str_GetLine(nullptr, &cursor));) got.push_back(Own(line));
    EXPECT_EQ(got, t.lines) << t.text;
  }
  EXPECT_EQ(JVO_Str_GetLine(nullptr, nullptr), nullptr);
}

TEST(Str, Escaping) {
  EXPECT_EQ(Own(JVO_Str_EscapeRegExpMetachars("a.b")), "a\\.b");
  EXPECT_EQ(Own(JVO_Str_EscapeRegExpMetachars("\\")), "\\\\");
  EXPECT_EQ(Own(JVO_Str_EscapeRegExpMetachars("^$.[]|()?*+{}")),
            "\\^\\$\\.\\[\\]\\|\\(\\)\\?\\*\\+\\{\\}");
  EXPECT_EQ(Own(JVO_Str_EscapeHtmlChars("a<b")), "a&lt;b");
  EXPECT_EQ(Own(JVO_Str_EscapeHtmlChars("&<>\"'/\\")),
            "&amp;&lt;&gt;&quot;&#39;&#47;&#92;");
  EXPECT_EQ(JVO_Str_EscapeHtmlChars(nullptr), nullptr);

  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += (char)('a' + i % 26);
  // Text longer than 79 characters is cut to 76 and three dots, 79 again; exactly 79 stay whole,
  // as checked next.
  EXPECT_EQ(Own(JVO_Str_EscapeNagiosChars(hundred.c_str())), hundred.substr(0, 76) + "...");
  std::string exactly79(79, 'q');
  EXPECT_EQ(Own(JVO_Str_EscapeNagiosChars(exactly79.c_str())), exactly79);
  // Replacement works by bytes: the newline, the tab and the two bytes of one UTF-8 letter give
  // four question marks.
  EXPECT_EQ(Own(JVO_Str_EscapeNagiosChars("ok|warn\\x\n\t\xc3\xa1~")), "ok?warn?x????~");
}

}  // namespace

}  // namespace str_test
