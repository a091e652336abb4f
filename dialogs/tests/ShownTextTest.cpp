// How the windows show texts they did not write, judged by FriBidi's visual order: a value
// cannot move or turn the text around it, whatever controls it holds, and those controls are
// shown as their code points.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "jvo/dialogs/ShownText.h"
#include "jvo_testkit/TextJudges.h"

namespace tk = jvo_testkit;

namespace {

// Whether the visual order keeps the first `head` and the last `tail` characters of the line
// where and as they stand (left to right).
bool KeepsItsEnds(const std::string& line, size_t head, size_t tail) {
  const std::vector<int> order = tk::VisualToLogical(line);
  const size_t n = order.size();
  for (size_t i = 0; i < n; ++i)
    if ((i < head || i >= n - tail) && order[i] != static_cast<int>(i)) return false;
  return n == tk::CodePoints(line).size();
}

}  // namespace

TEST(ShownText, AValueReachesNothingAroundIt) {
  struct Case {
    const char* name;
    const char16_t* value;
    const char* shown;  // between FSI and PDI
  };
  const Case cases[] = {
      {"override", u"Faktura\u202Efdp.exe", "Faktura[U+202E]fdp.exe"},
      {"embedding and its end", u"a\u202Bb\u202Cc", "a[U+202B]b[U+202C]c"},
      {"left-to-right override", u"\u202Dabc", "[U+202D]abc"},
      {"a closing isolate of no opening one", u"x\u2069\u202Ey", "x[U+2069][U+202E]y"},
      {"an opening isolate left open", u"\u2067abc", "[U+2067]abc"},
      {"balanced isolates stay", u"a\u2067\u05D0\u2069b", "a\u2067\u05D0\u2069b"},
      {"paragraph and line separators", u"a\u2029\u202Eb\u2028c", "a[U+2029][U+202E]b[U+2028]c"},
      {"controls", u"a\nb\tc\x7F\u0085", "a[U+000A]b[U+0009]c[U+007F][U+0085]"},
      {"Hebrew", u"\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF", "\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF"},
      {"Arabic with digits", u"\u0645\u062D\u0645\u062F 2024", "\u0645\u062D\u0645\u062F 2024"},
      {"marks and joiners stay", u"a\u200Fb\u200Dc", "a\u200Fb\u200Dc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString value = QString::fromUtf16(c.value);
    const std::string shown = JVOShownText::Value(value).toStdString();
    EXPECT_EQ(shown, "\u2068" + std::string(c.shown) + "\u2069");
    // The type before the value and the next field stay in place.
    EXPECT_TRUE(KeepsItsEnds("CN=" + shown + ", O=Org 2rlo, 26 Dec 2026", 3, 25)) << shown;
  }
  EXPECT_EQ(JVOShownText::Value(QString()), QString());
}

TEST(ShownText, NamesIsolateEachValue) {
  EXPECT_EQ(JVOShownText::NameLines(QString::fromUtf16(u"CN=Faktura\u202Efdp.exe\nO=Org 2rlo")).toStdString(),
            "CN=\u2068Faktura[U+202E]fdp.exe\u2069\nO=\u2068Org 2rlo\u2069");
  // RFC 2253: escaped separators stay inside their value; a value's blanks of the one-line form
  // stay outside it.
  EXPECT_EQ(JVOShownText::Name2253(QString::fromUtf16(u"CN=a\\,b\u202E,O=c+OU=\"d, e\"")).toStdString(),
            "CN=\u2068a\\,b[U+202E]\u2069,O=\u2068c\u2069+OU=\u2068\"d, e\"\u2069");
  EXPECT_EQ(JVOShownText::Name2253(QStringLiteral("CN = x + O = y, C = CZ")).toStdString(),
            "CN = \u2068x\u2069 + O = \u2068y\u2069, C = \u2068CZ\u2069");
  const std::string line =
      JVOShownText::Name2253(QString::fromUtf16(u"CN=\u05D3\u05D5\u05D3,serialNumber=12\u202E34,C=IL")).toStdString();
  EXPECT_TRUE(KeepsItsEnds(line, 3, 6)) << line;
}

TEST(ShownText, DocumentsKeepTheirLinesAndShowTheirControls) {
  EXPECT_EQ(JVOShownText::Document(QString::fromUtf16(u"Pay \u202E1234\r\n\tThanks\u2067\nx\u2069\u000B"))
                .toStdString(),
            "Pay [U+202E]1234\r\n\tThanks[U+2067]\nx[U+2069][U+000B]");
  EXPECT_EQ(JVOShownText::Lines(QString::fromUtf16(u"Reader \u202Eexe.abc\nCard 42")).toStdString(),
            "\u2068Reader [U+202E]exe.abc\u2069\n\u2068Card 42\u2069");
}
