// Embedded TrueType fonts: the font dictionaries a FreeType face fills, what
// poppler and qpdf read back, text widths against ImageMagick's, and the
// setters' rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppearanceKit.h"
#include "QpdfJson.h"
#include "TestHelpers.h"
#include "jvo/pdf/FreeTypeFacade.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo_testkit/RecordingLog.h"

namespace font_test {

using namespace JVOPDFCoreLib;
using namespace jvo_appearance_test;
using jvo_pdf_test::Encoded;
using jvo_pdf_test::ExpectPDFException;
using jvo_testkit::RecordingLog;
using jvo_testkit::RunOk;

namespace {

// ImageMagick's advance of the text at a size and resolution, in pixels.
int ImageMagickWidth(const std::string& font, const std::string& text, double points, int dpi) {
  auto result = jvo_testkit::RunCommand({"convert", "xc:", "-font", font, "-density", std::to_string(dpi),
                                         "-pointsize", std::to_string(points), "-debug", "annotate",
                                         "-annotate", "0", text, "null:"});
  size_t at = result.err.find("; width: ");
  EXPECT_NE(at, std::string::npos) << result.err;
  return at == std::string::npos ? -1 : std::atoi(result.err.c_str() + at + 9);
}

// A Type0 font of a new document, loaded from a font file.
struct LoadedFont {
  explicit LoadedFont(const std::string& file) : doc(OnePagePdf(200, 100)) {
    font = new PDFFontType0(0, 0, nullptr);
    doc->CreateIndirectObj(font);
    loaded = font->LoadFromMemory(SharedBytes::Of(ReadBytes(file)));
  }
  OpenDoc doc;
  PDFFontType0* font;
  bool loaded;
};

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingLog::Clear();
    RecordingLog::SetMaxLevel(5);
    InstallLogging(RecordingLog::Table(), L"Test");
  }
  void TearDown() override { InstallLogging(nullptr, nullptr); }
  static bool Logged(const std::string& text) {
    return RecordingLog::Dump().find(text) != std::string::npos;
  }
};

TEST_F(FontTest, EmbeddedWholeAsCidTrueTypeWithIdentityEncoding) {
  struct Case {
    const char* file;
    const char* name;
    int italicAngle;  // the "post" table's, in whole degrees
  } cases[] = {
      {kFreeSans, "FreeSans", 0},
      {"/usr/share/fonts/truetype/freefont/FreeSansOblique.ttf", "FreeSansOblique", -12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LoadedFont f(c.file);
    ASSERT_TRUE(f.loaded);
    const unsigned type0 = f.font->GetObjectNumber();
    std::string pdf = WriteFile("font.pdf", f.doc.Save());
    RunOk({"qpdf", "--check", pdf});
    Json::Value objects = jvo_pdf_test::QpdfObjects(pdf);
    auto dict = [&](unsigned num) {
      const Json::Value& entry = objects["obj:" + std::to_string(num) + " 0 R"];
      return entry.isMember("stream") ? entry["stream"]["dict"] : entry["value"];
    };
    // The objects in the order they became indirect: Type0 font, CIDFont, CIDSystemInfo,
    // descriptor, font file. The codes are the glyph numbers.
    Json::Value font = dict(type0), cid = dict(type0 + 1), info = dict(type0 + 2),
                descriptor = dict(type0 + 3), file = dict(type0 + 4);
    EXPECT_EQ(font["/Subtype"].asString(), "/Type0");
    EXPECT_EQ(font["/BaseFont"].asString(), std::string("/") + c.name);
    EXPECT_EQ(font["/Encoding"].asString(), "/Identity-H");
    EXPECT_EQ(font["/DescendantFonts"][0].asString(), std::to_string(type0 + 1) + " 0 R");
    EXPECT_FALSE(font.isMember("/ToUnicode"));
    EXPECT_EQ(cid["/Subtype"].asString(), "/CIDFontType2");
    EXPECT_EQ(cid["/CIDToGIDMap"].asString(), "/Identity");
    EXPECT_EQ(cid["/CIDSystemInfo"].asString(), std::to_string(type0 + 2) + " 0 R");
    EXPECT_EQ(cid["/FontDescriptor"].asString(), std::to_string(type0 + 3) + " 0 R");
    EXPECT_EQ(info["/Registry"].asString(), "u:Adobe");
    EXPECT_EQ(info["/Ordering"].asString(), "u:Identity");
    EXPECT_EQ(info["/Supplement"].asInt(), 0);
    EXPECT_EQ(descriptor["/FontName"].asString(), std::string("/") + c.name);
    EXPECT_EQ(descriptor["/Flags"].asInt(), 32);
    EXPECT_EQ(descriptor["/ItalicAngle"].asInt(), c.italicAngle);
    EXPECT_EQ(descriptor["/FontFile2"].asString(), std::to_string(type0 + 4) + " 0 R");
    // The whole file, not a subset.
    const std::string bytes = jvo_testkit::ReadFile(c.file);
    EXPECT_EQ(file["/Length1"].asUInt64(), bytes.size());
    EXPECT_TRUE(QpdfStream(pdf, type0 + 4) == bytes);
  }
}

// For every glyph of a whole font, /W holds the advance FreeType finds for it in the font file
// (runs of widths less than a unit apart share one).
TEST_F(FontTest, WidthsGiveEveryGlyphsAdvance) {
  for (const char* file : {kFreeSans, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf"}) {
    SCOPED_TRACE(file);
    LoadedFont f(file);
    ASSERT_TRUE(f.loaded);
    const unsigned type0 = f.font->GetObjectNumber();
    const std::string pdf = WriteFile("map.pdf", f.doc.Save());
    const Json::Value w = jvo_pdf_test::QpdfObjects(pdf)["obj:" + std::to_string(type0 + 1) + " 0 R"]["value"]["/W"];
    std::map<unsigned, double> widths = jvo_pdf_test::CidWidths(w);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, file, 0, &face), 0);
    unsigned wrongWidths = 0;
    EXPECT_EQ(widths.size(), static_cast<size_t>(face->num_glyphs));
    for (unsigned gid = 0; gid < static_cast<unsigned>(face->num_glyphs); ++gid) {
      FT_Fixed advance = 0;
      ASSERT_EQ(FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP, &advance), 0);
      const double expected = advance * 1000.0 / face->units_per_EM;
      if (!(std::abs(widths[gid] - expected) < 1) && ++wrongWidths < 5)
        ADD_FAILURE() << "glyph " << gid << ": width " << widths[gid] << ", not " << expected;
    }
    EXPECT_EQ(wrongWidths, 0u);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
}

TEST_F(FontTest, FacesThatCannotBeEmbeddedAreRefused) {
  struct Case {
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"", "Loading font from empty data"},
      {std::string(4096, 'x'), "Unknown font format"},
      // Too short for FreeType to read a header: another FreeType error.
      {"not a font", "An error occured during creating Face from font data"},
      // Type 1 opens in FreeType but has neither TrueType nor CFF outlines.
      {jvo_testkit::ReadFile("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"),
       "Font has no TrueType or CFF outlines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    RecordingLog::Clear();
    OpenDoc doc(OnePagePdf(200, 100));
    auto* font = new PDFFontType0(0, 0, nullptr);
    doc->CreateIndirectObj(font);
    EXPECT_FALSE(font->LoadFromMemory(SharedBytes::Of(ToBytes(c.bytes))));
    EXPECT_TRUE(Logged(c.logged)) << RecordingLog::Dump();
    EXPECT_EQ(font->GetDescendantFonts(), nullptr);
    ExpectPDFException([&] { font->GetTextWidth(L"a", 12); }, "Font not loaded", ERR_GENERAL,
                       "PDFFontType0", "GetTextWidth");
  }
  // Filling without a face fails too.
  FreeTypeFacade facade;
  EXPECT_FALSE(facade.FillType0Dictionary(nullptr));
  EXPECT_TRUE(Logged("No font loaded."));
}

TEST_F(FontTest, TextWidthsEqualImageMagicksAdvances) {
  LoadedFont freeSans(kFreeSans), dejaVu(kDejaVuSans);
  ASSERT_TRUE(freeSans.loaded && dejaVu.loaded);
  struct Case {
    LoadedFont& font;
    const char* file;
    std::string text;
    double points;
  } cases[] = {
      {freeSans, kFreeSans, "AV", 12},  // no kerning pair in FreeSans
      {dejaVu, kDejaVuSans, "AV", 12},  // DejaVu Sans kerns the pair
      {dejaVu, kDejaVuSans, "Signed by", 9.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::wstring text(c.text.begin(), c.text.end());
    // Inches at 1000 dpi: whole pixels / 1000.
    EXPECT_NEAR(c.font.font->GetTextWidth(text, c.points) * 1000,
                ImageMagickWidth(c.file, c.text, c.points, 1000), 1.0);
  }
  EXPECT_LT(dejaVu.font->GetTextWidth(L"AV", 12),
            dejaVu.font->GetTextWidth(L"A", 12) + dejaVu.font->GetTextWidth(L"V", 12));
  // A character outside the Basic Multilingual Plane is measured with its own glyph (DejaVu Sans
  // has U+1F600), one the font lacks as .notdef (U+FFFF: FreeSans has neither).
  EXPECT_NEAR(dejaVu.font->GetTextWidth(L"\U0001F600", 12) * 1000,
              ImageMagickWidth(kDejaVuSans, "\xF0\x9F\x98\x80", 12, 1000), 1.0);
  EXPECT_EQ(freeSans.font->GetTextWidth(L"a\U0001F600b", 12), freeSans.font->GetTextWidth(L"a\uFFFFb", 12));
  for (double size : {0.0, -1.0}) {
    ExpectPDFException([&] { dejaVu.font->GetTextWidth(L"a", size); }, "Wrong arguments", ERR_BAD_ARGUMENT,
                       "FreeTypeFacade", "GetTextWidth");
  }
  ExpectPDFException([&] { dejaVu.font->GetTextWidth(L"", 12); }, "Wrong arguments", ERR_BAD_ARGUMENT,
                     "FreeTypeFacade", "GetTextWidth");
  // A copy has the entries but no face.
  std::unique_ptr<PDFObj> copy(dejaVu.font->MakeCopy());
  auto* copied = dynamic_cast<PDFFontType0*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(Encoded(copied), Encoded(dejaVu.font));
  ExpectPDFException([&] { copied->GetTextWidth(L"a", 12); }, "Font not loaded", ERR_GENERAL, "PDFFontType0",
                     "GetTextWidth");
}

TEST_F(FontTest, WidthRunsOfEqualAndDifferingWidths) {
  struct Case {
    std::vector<std::pair<int, double>> widths;  // CID, width
    const char* w;
  } cases[] = {
      {{{32, 500}, {33, 500}, {34, 500}, {35, 600}, {36, 610}, {37, 278}, {38, 278}, {39, 278}, {40, 278}},
       "[32 34 500 35 [600 610] 37 40 278]"},
      // Widths less than one unit apart share a run, written with its first width.
      {{{10, 500}, {11, 500.9}, {12, 300}}, "[10 11 500 12 12 300]"},
      {{{10, 500}, {11, 501}, {12, 300}}, "[10 [500 501] 12 12 300]"},
      {{{65, 722}}, "[65 65 722]"},
      // A CID without a glyph inside the range has width 0.
      {{{1, 250}, {3, 250}}, "[1 [250 0] 3 3 250]"},
  };
  for (const Case& c : cases) {
    std::vector<double> widths(65535, 0.0);
    for (const auto& cw : c.widths) widths[cw.first] = cw.second;
    PDFArray w;
    FreeTypeFacade::AppendWidthRuns(&w, widths, c.widths.front().first, c.widths.back().first);
    EXPECT_EQ(Encoded(&w), c.w);
  }
}

TEST_F(FontTest, SettersRefuseWhatTheirRulesForbid) {
  OpenDoc doc(OnePagePdf(200, 100));
  // Without a document, setters that make objects or names of it refuse;
  // the others store.
  PDFFontType0 loose(0, 0, nullptr);
  ExpectPDFException([&] { loose.SetSubtype(L"Type0", true); }, "Parent doc not set", ERR_GENERAL, "PDFFont",
                     "SetSubtype");
  ExpectPDFException([&] { loose.SetToUnicode(Bytes{1}, false); }, "Parent doc not set", ERR_GENERAL,
                     "PDFFontType0", "SetToUnicode");
  loose.SetDescendantFonts(new PDFArray(), true);
  EXPECT_NE(loose.GetDescendantFonts(), nullptr);

  auto* cid = new PDFFontCIDFontType2(0, 0, nullptr);
  doc->CreateIndirectObj(cid);
  ExpectPDFException([&] { cid->SetSubtype(L"Type0", true); }, "Not allowed value for this key", ERR_BAD_ARGUMENT,
                     "PDFDictionary", "SetDictEntry");
  EXPECT_EQ(cid->GetSubtype(), nullptr);

  // An object of an older revision takes nothing, and nothing is made for it.
  OpenDoc other(OnePagePdf(200, 100));
  PDFFontDescriptor old(0, 0, nullptr);
  old.SetDoc(other.get());
  old.SetRevision(0);
  ASSERT_FALSE(old.isEditable());
  ExpectPDFException([&] { old.SetFontBBox(0, -200, 1000, 900, true); }, "Object is not editable", ERR_GENERAL,
                     "PDFFontDescriptor", "SetFontBBox");
  ExpectPDFException([&] { old.SetFontFile2(SharedBytes::Of(Bytes{1}), false); }, "Object is not editable", ERR_GENERAL,
                     "PDFFontDescriptor", "SetFontFile2");
  EXPECT_FALSE(other->IsSomethingDirty());

  // /Registry as a hexadecimal string passes the rules but is no literal string.
  PDFFontCIDSystemInfo info(0, 0, nullptr);
  info.SetDictEntry(L"Registry", PDFHexString::CreateDirect({'A'}), true);
  try {
    info.GetRegistry();
    ADD_FAILURE() << "no exception";
  } catch (const PDFException& e) {
    EXPECT_EQ(e.GetErrCode(), ERR_BAD_ARGUMENT);
  }
  info.SetRegistry("Adobe", true);
  EXPECT_EQ(info.GetRegistry(), "Adobe");
}

TEST_F(FontTest, EmbeddedStreamsAreReusedOnlyWhenAsked) {
  OpenDoc doc(OnePagePdf(200, 100));
  auto* descriptor = new PDFFontDescriptor(0, 0, nullptr);
  doc->CreateIndirectObj(descriptor);
  auto streamOf = [&] {
    return PDFStreamContent::ResolveStreamContent(descriptor->GetDictEntry(L"FontFile2"), doc.get());
  };
  descriptor->SetFontFile2(SharedBytes::Of(ToBytes("first")), false);
  PDFStreamContent* first = streamOf();
  PDFObj* firstRef = descriptor->GetDictEntry(L"FontFile2");
  descriptor->SetFontFile2(SharedBytes::Of(ToBytes("second!")), true);
  EXPECT_EQ(streamOf(), first);  // same object number, new data, a fresh reference
  EXPECT_NE(descriptor->GetDictEntry(L"FontFile2"), firstRef);
  EXPECT_EQ(ToString(first->GetDecodedData(doc.get())), "second!");
  EXPECT_EQ(PDFInteger::ResolveInteger(first->GetDictEntry(L"Length1"), doc.get())->GetValue(), 7);
  descriptor->SetFontFile2(SharedBytes::Of(ToBytes("third")), false);
  EXPECT_GT(streamOf()->GetObjectNumber(), first->GetObjectNumber());

  std::string pdf = WriteFile("streams.pdf", doc.Save());
  RunOk({"qpdf", "--check", pdf});
  EXPECT_EQ(QpdfStream(pdf, first->GetObjectNumber()), "second!");
  EXPECT_EQ(QpdfStream(pdf, streamOf()->GetObjectNumber()), "third");
}

// The compressed program of a font serves the next font of the process with the same bytes (the
// same data, as qpdf decodes it); a font file changed in place, with its size and time kept, is
// embedded with its new bytes.
TEST_F(FontTest, ProgramOfTheSameBytesReusedAChangedFileEmbeddedAnew) {
  const Bytes original = ReadBytes(kFreeSans);
  const std::string path = WriteFile("reused.ttf", ToString(original));
  auto program = [](LoadedFont& f) {
    return dynamic_cast<PDFStreamContent*>(f.doc->GetObject(f.font->GetObjectNumber() + 4, -1, false));
  };
  LoadedFont first(path), second(path);
  ASSERT_TRUE(first.loaded && second.loaded);
  ASSERT_NE(program(second), nullptr);
  EXPECT_EQ(program(second)->GetData(), program(first)->GetData());
  EXPECT_EQ(program(second)->GetDecodedData(second.doc.get()), original);
  std::string pdf = WriteFile("reused.pdf", second.doc.Save());
  RunOk({"qpdf", "--check", pdf});
  EXPECT_EQ(QpdfStream(pdf, program(second)->GetObjectNumber()), ToString(original));

  // A character of the first string of the 'name' table: still a font FreeType opens.
  Bytes changed = original;
  auto u16 = [&](size_t at) { return static_cast<size_t>(changed[at] << 8 | changed[at + 1]); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  size_t name = 0;
  for (size_t t = 0, tables = u16(4); t < tables; ++t)
    if (std::string(changed.begin() + 12 + 16 * t, changed.begin() + 16 + 16 * t) == "name") name = u32(20 + 16 * t);
  ASSERT_NE(name, 0u);
  const size_t text = name + u16(name + 4) + u16(name + 6 + 10);  // storage + first record's offset
  changed[text + 1] ^= 0x01;
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  WriteFile("reused.ttf", ToString(changed));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  LoadedFont third(path);
  ASSERT_TRUE(third.loaded);
  EXPECT_EQ(program(third)->GetDecodedData(third.doc.get()), changed);
  EXPECT_NE(program(third)->GetData(), program(first)->GetData());
}

}  // namespace

}  // namespace font_test
