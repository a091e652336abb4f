// Text layout of the appearance: the size search, the text operators it writes (the glyphs
// HarfBuzz's own hb-shape gives), splitting a description into words, and content-stream numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AppearanceKit.h"
#include "TestHelpers.h"
#include "jvo/pdf/ContentNumber.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFTextElement.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo/pdf/SignatureAppearance.h"
#include "jvo_testkit/TextJudges.h"

namespace text_layout_test {

using namespace JVOPDFCoreLib;
using namespace jvo_appearance_test;
using jvo_pdf_test::ExpectPDFException;

namespace {

const std::wstring kBreak = PDFTextElement::kLineBreak;

// FreeSans loaded into a document, once per program.
struct Font {
  static Font& Get() {
    static Font font;
    return font;
  }
  OpenDoc doc{OnePagePdf(300, 200)};
  PDFFontType0* font = nullptr;

  // A text's advance in user-space units at a size, as hb-shape shapes it (FreeSans has 1000
  // units per em).
  static double Width(const std::wstring& text, double size) {
    double width = 0;
    for (const auto& g : jvo_testkit::HbShape(kFreeSans, 0, Narrow(text))) width += g.ax;
    return width * size / 1000;
  }
  static std::string Narrow(const std::wstring& text) {
    return jvo_testkit::Utf8(std::u32string(text.begin(), text.end()));
  }

 private:
  Font() {
    font = new PDFFontType0(0, 0, nullptr);
    doc->CreateIndirectObj(font);
    EXPECT_TRUE(font->LoadFromMemory(SharedBytes::Of(ReadBytes(kFreeSans))));
  }
};

PDFTextElement Element(std::vector<std::wstring> words, double width, double height) {
  PDFTextElement e;
  e.m_words = std::move(words);
  e.m_font = Font::Get().font;
  e.m_x = 4;
  e.m_y = 4;
  e.m_width = width;
  e.m_height = height;
  return e;
}

std::string Shown(const std::wstring& text) { return ShownOperator(kFreeSans, text); }

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c);
  return out;
}

TEST(TextLayoutTest, LargestQuarterSizeAtWhichEveryLineFits) {
  // One short word in a box 32 high: 32 fails, 16 fits, then 16.25 to 31.75; its ink (from 741
  // thousandths of the size above the baseline to 218 below, hb-shape's extents) is lower than
  // a size, so the baseline rises only as far as its g reaches below.
  auto lines = [](const std::wstring& text) {
    size_t n = 1;
    for (size_t at = text.find(L"T*\n"); at != std::wstring::npos; at = text.find(L"T*\n", at + 1)) ++n;
    return n;
  };
  PDFTextElement one = Element({L"Signed "}, 200, 32);
  EXPECT_EQ(Narrow(one.BuildElement(L"F1")), "31.75 TL\n/F1 31.75 Tf\nBT\n1 0 0 1 4 " +
                                                 Narrow(FormatContentNumber(4 + 0.218 * 31.75)) + " Tm\n" +
                                                 Shown(L"Signed") + "\nET");
  EXPECT_TRUE(one.m_fontSizeComputed);
  EXPECT_EQ(one.m_fontSize, 31.75);
  // An upper limit lowers the size drawn, not the size found.
  one.m_maxFontSize = 10;
  EXPECT_EQ(Narrow(one.BuildElement(L"F1")).substr(0, 22), "10 TL\n/F1 10 Tf\nBT\n1 0");
  EXPECT_EQ(one.m_fontSize, 31.75);

  // A box lower than 1 gets size 1 without measuring: an unloaded font would throw.
  PDFFontType0 unloaded(0, 0, nullptr);
  PDFTextElement low = Element({L"Signed "}, 200, 0.5);
  low.m_font = &unloaded;
  low.AproximateMaxFontSize();
  EXPECT_EQ(low.m_fontSize, 1);

  // A word too wide for the box at any size is broken between its letters, a line each at 2.75
  // (U is 722 thousandths wide); what fits at no size even so is drawn at size 1, overrunning the
  // box.
  PDFTextElement wide = Element({L"Unbreakable "}, 2, 50);
  wide.AproximateMaxFontSize();
  EXPECT_EQ(wide.m_fontSize, 2.75);
  EXPECT_TRUE(wide.FitsReadably());
  EXPECT_EQ(lines(wide.BuildElement(L"F1")), 11u);
  wide.m_minReadableSize = 3;
  wide.AproximateMaxFontSize();
  EXPECT_FALSE(wide.FitsReadably());
  PDFTextElement narrower = Element({L"Unbreakable "}, 0.5, 50);
  narrower.AproximateMaxFontSize();
  EXPECT_EQ(narrower.m_fontSize, 1);
  EXPECT_FALSE(narrower.FitsReadably());
  PDFTextElement tall = Element({L"a ", kBreak, L"b ", kBreak, L"c "}, 50, 2.5);
  tall.AproximateMaxFontSize();
  EXPECT_EQ(tall.m_fontSize, 1);

  // The lines drawn at the size found fit the box's height; a quarter more does not.
  PDFTextElement two = Element({L"Signed ", L"by ", L"Jan ", L"Nov\u00e1k "}, 60, 40);
  two.AproximateMaxFontSize();
  const double s = two.m_fontSize;
  EXPECT_GE(lines(two.BuildElement(L"F1")), 2u);
  EXPECT_GT(40, lines(two.BuildElement(L"F1")) * s);
  PDFTextElement bigger = two;
  bigger.m_fontSize = s + 0.25;
  EXPECT_LE(40, lines(bigger.BuildElement(L"F1")) * (s + 0.25));
}

// The search finds by bisection the size that a climb in quarter steps from the halved size
// that first fits would find.
TEST(TextLayoutTest, OrdinaryBoxesGetTheSizesOfTheStepwiseSearch) {
  const std::vector<std::wstring> one = {L"Signed "};
  const std::vector<std::wstring> name = {L"Signed ", L"by ", L"Jan ", L"Nov\u00e1k "};
  const std::vector<std::wstring> lines = {L"Digitally ", L"signed ", L"by ", kBreak, L"Jan ", L"Nov\u00e1k ",
                                           kBreak,       L"Date: ",  L"2024.05.17 ", L"10:21:33 ", L"+02'00' "};
  struct Case {
    const std::vector<std::wstring>* words;
    double width, height;
  } cases[] = {
      {&one, 200, 32},    {&one, 100, 40},     {&one, 60, 20},    {&one, 300, 200},    {&one, 33.3, 7.7},
      {&one, 1000, 700},  {&name, 60, 40},     {&name, 120, 40},  {&name, 200, 60},    {&name, 45, 90},
      {&name, 300, 17.5}, {&name, 80.5, 123.25}, {&lines, 200, 60}, {&lines, 120, 80}, {&lines, 300, 150},
      {&lines, 90, 250},  {&lines, 500, 30},   {&lines, 1500, 900},
  };
  for (const Case& c : cases) {
    PDFTextElement e = Element(*c.words, c.width, c.height);
    e.AproximateMaxFontSize();
    double size = c.height;
    while (size >= 1 && !e.Fits(size)) size = std::floor(size / 2);
    while (e.Fits(size + 0.25)) size += 0.25;
    EXPECT_EQ(e.m_fontSize, std::max(size, 1.0)) << c.width << " x " << c.height;
  }
}

// A page of any size is accepted, and a text box nearly as large with it: the
// search ends within a second.
TEST(TextLayoutTest, HugeBoxesOnHugePagesEndQuickly) {
  for (double page : {1e7, 1e16}) {
    std::unique_ptr<PDFCore> core(PDFCore::Create());
    core->OpenPDFBuffer(ToBytes(OnePagePdf(page, page)));
    core->PDFSig_SetAppearance(PDFCore::saText);
    core->PDFSig_SetFontFile(std::wstring(kFreeSans, kFreeSans + sizeof(kFreeSans) - 1));
    core->PDFSig_SetDescription(L"Signed");
    core->PDFSig_SetRectangle(0, 0, static_cast<float>(page * 0.8), static_cast<float>(page * 0.8));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(core->prepareSignatureAppearance(), nullptr) << page;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << page;
  }
}

TEST(TextLayoutTest, LinesAndBreaksAsWritten) {
  Font& f = Font::Get();
  const double s = 10;
  const std::string head = "10 TL\n/F1 10 Tf\nBT\n1 0 0 1 4 30 Tm\n";
  struct Case {
    std::vector<std::wstring> words;
    double width;
    std::string body;
  } cases[] = {
      {{}, 100, ""},
      // A leading marker leaves the first line empty; two markers an empty line between.
      {{kBreak, L"John "}, 100, "T*\n" + Shown(L"John") + "\n"},
      {{L"a ", kBreak, kBreak, L"b "}, 100, Shown(L"a") + "\nT*\nT*\n" + Shown(L"b") + "\n"},
      // Two words that do not fit one line together (the blank at a line's end takes no room).
      {{L"John ", L"Smith "}, f.Width(L"John ", s) + f.Width(L"Smith", s) - 0.01,
       Shown(L"John") + "\nT*\n" + Shown(L"Smith") + "\n"},
      {{L"John ", L"Smith "}, f.Width(L"John ", s) + f.Width(L"Smith", s) + 0.01, Shown(L"John Smith") + "\n"},
      // A word as wide as the box stays on the first line.
      {{L"John "}, f.Width(L"John", s), Shown(L"John") + "\n"},
      // Bytes that a literal string escapes; a character the font lacks is its .notdef glyph.
      {{L"(a\\b) ", L"\U0001F600 "}, 100, Shown(L"(a\\b) \U0001F600") + "\n"},
  };
  for (const Case& c : cases) {
    PDFTextElement e = Element(c.words, c.width, 36);
    e.m_fontSize = s;
    e.m_fontSizeComputed = true;
    EXPECT_EQ(Narrow(e.BuildElement(L"F1")), head + c.body + "ET");
  }
}

TEST(TextLayoutTest, RefusalsAndTheFontResource) {
  PDFFontType0 font(0, 0, nullptr);
  struct Case {
    PDFFontType0* font;
    double width, height;
  } bad[] = {{nullptr, 10, 10}, {&font, 0, 10}, {&font, 10, 0}, {&font, -1, 10},
             {&font, 10, std::numeric_limits<double>::quiet_NaN()}, {&font, 10, INFINITY}};
  OpenDoc doc(OnePagePdf(100, 100));
  auto* form = new PDFFormXO(0, 0, nullptr);
  doc->CreateIndirectObj(form);
  for (const Case& c : bad) {
    PDFTextElement e = Element({L"a "}, c.width, c.height);
    e.m_font = c.font;
    ExpectPDFException([&] { e.AproximateMaxFontSize(); }, "Bad parameter", ERR_BAD_ARGUMENT, "PDFTextElement",
                       "AproximateMaxFontSize");
    ExpectPDFException([&] { e.BuildElement(L"F1"); }, "Bad parameter", ERR_BAD_ARGUMENT, "PDFTextElement",
                       "BuildElement");
    ExpectPDFException([&] { e.WriteElement(form, L"F1"); }, "Bad parameter", ERR_BAD_ARGUMENT, "PDFTextElement",
                       "WriteElement");
  }
  PDFTextElement e = Element({L"a "}, 50, 20);
  ExpectPDFException([&] { e.WriteElement(nullptr, L"F1"); }, "writeToFormXO can't be null", ERR_BAD_ARGUMENT,
                     "PDFTextElement", "WriteElement");
  e.WriteElement(form, L"F1");
  const std::string first = ToString(form->GetDecodedData(doc.get()));
  ExpectPDFException([&] { e.WriteElement(form, L"F1"); }, "Choosen fontName already exists", ERR_BAD_ARGUMENT,
                     "PDFTextElement", "WriteElement");
  e.WriteElement(form, L"F2");  // appended after a line feed
  EXPECT_EQ(ToString(form->GetDecodedData(doc.get())), first + "\n" + Narrow(e.BuildElement(L"F2")));
}

TEST(TextLayoutTest, DescriptionSplitIntoWordsAndBreaks) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> words;
  } cases[] = {
      {L"Signed by\nJohn  Smith", {L"Signed ", L"by ", kBreak, L"John ", L"Smith "}},
      // CR LF is one break, a lone CR one too; nothing is lost.
      {L"a\r\nb", {L"a ", kBreak, L"b "}},
      {L"a\rb", {L"a ", kBreak, L"b "}},
      {L"a\r\r\nb\n", {L"a ", kBreak, kBreak, L"b ", kBreak}},
      {L"  lead\ttab  ", {L"lead\ttab "}},
      {L"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VisibleSignatureAppearance::SplitDescription(c.text), c.words) << Narrow(c.text);
}

TEST(TextLayoutTest, ContentNumbersHaveFiveSignificantDigitsAndNoExponent) {
  struct Case {
    double value;
    const wchar_t* text;
  } cases[] = {
      {4, L"4"},           {31.75, L"31.75"},       {123.456, L"123.46"},       {0.25, L"0.25"},
      {-27.5, L"-27.5"},   {91.333333, L"91.333"},  {4.666667, L"4.6667"},      {99999.5, L"100000"},
      {123456.7, L"123460"}, {1.5e20, L"150000000000000000000"}, {0.00001, L"0.00001"},
      {-0.000123456, L"-0.00012346"}, {1e-13, L"0"},  {-0.0, L"0"},               {0, L"0"},
      {std::nan(""), L"0"}, {INFINITY, L"0"},
  };
  // The same where the program set a locale with a decimal comma, as a Czech desktop does.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "cs_CZ.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const Case& c : cases) EXPECT_EQ(FormatContentNumber(c.value), c.text) << locale << " " << c.value;
  }
  std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace

}  // namespace text_layout_test
