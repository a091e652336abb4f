// Visible signatures whose text mixes scripts, through JVOPDF_ and PnwSignPades: every character
// drawn with a real glyph of an embedded font (mutool's trace), copied out as itself (pdftotext,
// mutool), each font embedded with a /ToUnicode map (pdffonts), and a character that no
// installed font has drawn as .notdef with a warning naming it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"

namespace visible_text_test {

using apitest::W;
using jvo_testkit::ReadFile;
using jvo_testkit::RecordingLog;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

namespace {

const char kFreeSans[] = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

// Czech, Cyrillic, Japanese, simplified Chinese, Korean, CJK Extension B (U+2000B) and an emoji
// (U+1F600): FreeSans has the first two, the CJK and Korean fonts the others, DejaVu Sans the emoji.
const wchar_t kNames[] =
    L"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u0414\u043c\u0438\u0442\u0440\u0438\u0439\n"
    L"\u5c71\u7530\u592a\u90ce \u5f20\u4f1f \uae40\ubbfc\uc900 \U0002000B \U0001F600";
// A private-use character that no installed font has.
const wchar_t kNoFont[] = L"Signed \uE000";

std::string Path(const std::string& name) { return padestest::Dir() + "/" + name; }

// One glyph as mutool draws it: the font, the glyph (its name, else its number) and the
// character it stands for (UTF-8).
struct Glyph {
  std::string font;
  std::string glyph;
  std::string character;
  double advance = 0;  // in text space units
  bool Notdef() const { return glyph == ".notdef" || glyph == "0"; }
};

std::string Attribute(const std::string& line, const std::string& name) {
  const size_t at = line.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 3;
  return line.substr(from, line.find('"', from) - from);
}

// The glyphs of page 1 with its annotations, from `mutool trace`.
std::vector<Glyph> TracedGlyphs(const std::string& pdf) {
  std::vector<Glyph> glyphs;
  std::istringstream lines(RunOk({"mutool", "trace", pdf, "1"}).out);
  std::string font;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<span ") != std::string::npos) font = Attribute(line, "font");
    if (line.find("<g ") == std::string::npos) continue;
    Glyph g;
    g.font = font;
    g.glyph = Attribute(line, "glyph");
    g.character = Attribute(line, "unicode");
    g.advance = std::atof(Attribute(line, "adv").c_str());
    glyphs.push_back(g);
  }
  return glyphs;
}

// The words of a text, blanks and line breaks apart.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The two signing roads with the description, FreeSans chosen: JVOPDF_ (JVOPDF_SetFontFilename)
// and PnwSignPades (PnwSetPadesFont). Each writes `out` and answers its code.
struct Road {
  const char* name;
  std::function<long(const std::wstring& description, const std::string& out)> sign;
};

std::vector<Road> Roads() {
  return {
      {"JVOPDF_",
       [](const std::wstring& description, const std::string& out) {
         EXPECT_EQ(JVOPDF_InitThread(), JVOPDF_OK);
         EXPECT_EQ(JVOPDF_SetFontFilename(W(kFreeSans).c_str()), 0);
         EXPECT_EQ(JVOPDF_OpenFile(W(padestest::CopyOf(apitest::A4Pdf(), "visible-text-in.pdf")).c_str()), 0);
         EXPECT_EQ(padestest::SelectPkcs12Signer(), 0);
         EXPECT_EQ(padestest::SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
         JVOPDF_VisibleSignatureOptions v{};
         v.type = 0;
         v.description = description.c_str();
         v.signatureRectangle = {40.0f, 600.0f, 360.0f, 110.0f};
         EXPECT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
         const long rc = padestest::SignToFile(out).rc;
         EXPECT_EQ(JVOPDF_CloseThread(), JVOPDF_OK);
         return rc;
       }},
      {"PnwSignPades",
       [](const std::wstring& description, const std::string& out) {
         EXPECT_EQ(PnwInitializeLibrary(L""), 0);
         EXPECT_EQ(PnwSetPadesFont(W(kFreeSans).c_str()), 0);
         CERTSTORE__* store = nullptr;
         EXPECT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &store), 0);
         const std::string pem = ReadFile(padestest::Signer().certPem);
         const std::string pdf64 = padestest::Base64(ReadFile(apitest::A4Pdf()));
         PnwPadesOptions o{};
         o.signatureOptions.signatureProfile = JVOPDF_spPadesBES;
         o.signatureOptions.certificatesIncludeOption = 1;
         o.signatureOptions.enableVisibleSignature = 1;
         o.signatureOptions.signReason = description.c_str();
         o.page = 0;
         o.signatureRectangle = {40.0f, 600.0f, 360.0f, 110.0f};
         o.description = description.c_str();
         char* signed64 = nullptr;
         const long rc = PnwSignPades(&o, store, pem.c_str(), pdf64.c_str(), &signed64);
         if (rc == 0) jvo_testkit::WriteFile(out, padestest::Unbase64(padestest::Take(signed64)));
         EXPECT_EQ(PnwCloseCertStore(store), 0);
         EXPECT_EQ(PnwFinalizeLibrary(), 0);
         return rc;
       }},
  };
}

std::vector<std::wstring> Warnings() {
  std::vector<std::wstring> lines;
  for (const jvo_testkit::LogRecord& r : RecordingLog::Records())
    if (r.level == 3) lines.push_back(r.text);
  return lines;
}

TEST(VisibleText, EveryScriptDrawnWithRealGlyphsAndCopiedAsItself) {
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    const std::string out = Path(std::string("visible-text-") + road.name + ".pdf");
    RecordingLog::Clear();
    ASSERT_EQ(road.sign(kNames, out), 0) << apitest::Utf8(apitest::LastError());
    const std::string kept = std::string(JVO_TEST_LIBRARY_FOLDER) + "/artefacts";
    RunOk({"mkdir", "-p", kept});
    RunOk({"cp", out, kept});
    EXPECT_TRUE(padestest::PdfSig(out).signatures.size() == 1);
    RunOk({"qpdf", "--check", out});
    EXPECT_EQ(Warnings(), std::vector<std::wstring>{});

    // Every font embedded as a CID TrueType font with a /ToUnicode map.
    std::istringstream rows(RunOk({"pdffonts", out}).out);
    std::string row;
    std::getline(rows, row);
    std::getline(rows, row);
    std::set<std::string> names;
    while (std::getline(rows, row)) {
      const std::vector<std::string> cells = Words(row);
      ASSERT_EQ(cells.size(), 9u) << row;
      names.insert(cells[0]);
      EXPECT_EQ(cells[1] + " " + cells[2] + " " + cells[3], "CID TrueType Identity-H") << row;
      EXPECT_EQ(cells[4] + " " + cells[6], "yes yes") << row;  // embedded, /ToUnicode
    }
    EXPECT_TRUE(names.count("FreeSans")) << RunOk({"pdffonts", out}).out;
    EXPECT_GE(names.size(), 3u) << RunOk({"pdffonts", out}).out;

    // Each character of the text drawn with a glyph other than .notdef, from a font whose
    // /ToUnicode gives the character back.
    std::map<std::string, Glyph> drawn;
    for (const Glyph& g : TracedGlyphs(out)) drawn[g.character] = g;
    for (wchar_t c : std::wstring(kNames)) {
      if (c == L' ' || c == L'\n') continue;
      const std::string character = apitest::Utf8(std::wstring(1, c));
      SCOPED_TRACE(character);
      ASSERT_TRUE(drawn.count(character));
      EXPECT_FALSE(drawn[character].Notdef()) << drawn[character].font;
      EXPECT_GT(drawn[character].advance, 0.2) << drawn[character].font;
    }

    // The text comes back word for word from poppler and from mutool.
    const std::vector<std::string> expected = Words(apitest::Utf8(kNames));
    EXPECT_EQ(Words(RunOk({"pdftotext", "-f", "1", "-l", "1", out, "-"}).out), expected);
    EXPECT_EQ(Words(RunOk({"mutool", "draw", "-F", "txt", out, "1"}).out), expected);

    RunOk({"pdftoppm", "-png", "-r", "100", "-x", "40", "-y", "150", "-W", "520", "-H", "200", "-singlefile", out,
           kept + "/visible-text-" + road.name});
  }
}

TEST(VisibleText, CharacterNoInstalledFontHasIsSignedWithAWarning) {
  if (!RunOk({"fc-list", ":charset=e000"}).out.empty()) GTEST_SKIP() << "an installed font has U+E000";
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    const std::string out = Path(std::string("visible-nofont-") + road.name + ".pdf");
    RecordingLog::Clear();
    ASSERT_EQ(road.sign(kNoFont, out), 0) << apitest::Utf8(apitest::LastError());
    const std::vector<std::wstring> warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(L"U+E000"), std::wstring::npos) << apitest::Utf8(warnings[0]);

    // Drawn as .notdef at its advance, not 0.
    bool notdef = false;
    for (const Glyph& g : TracedGlyphs(out))
      notdef = notdef || (g.character == "\xEE\x80\x80" && g.Notdef() && g.advance > 0.2);
    EXPECT_TRUE(notdef);
    EXPECT_EQ(Words(RunOk({"pdftotext", "-f", "1", "-l", "1", out, "-"}).out), Words(apitest::Utf8(kNoFont)));
  }
}

}  // namespace

}  // namespace visible_text_test
