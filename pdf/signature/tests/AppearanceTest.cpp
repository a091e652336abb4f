// The visible appearance: the form tree's exact content, the checks of the
// settings, and what poppler and qpdf make of a document that shows it.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AppearanceKit.h"
#include "QpdfJson.h"
#include "TestHelpers.h"
#include "jvo/pdf/ContentNumber.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo/pdf/SignatureAppearance.h"

namespace appearance_test {

using namespace JVOPDFCoreLib;
using namespace jvo_appearance_test;
using jvo_testkit::RunOk;

namespace {

// A refusal raised through the error handler, as the facade's HandleError does.
struct Refused {
  e_errCodes code;
  std::wstring information;
};

VisibleSignatureAppearance::ErrorHandler Raise() {
  return [](e_errCodes code, const std::wstring& information) { throw Refused{code, information}; };
}

SharedBytes LoadFile(const std::wstring& path) { return FileUtils::MapFile(path, FileUtils::kFontFileLimit); }

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

SignatureAppearanceSettings Settings(int type, float width, float height) {
  SignatureAppearanceSettings s;
  s.appearance = type;
  s.rectX = 20;
  s.rectY = 30;
  s.rectWidth = width;
  s.rectHeight = height;
  s.fontFile = Wide(kFreeSans);
  return s;
}

Bytes Image(const char* fixture) { return ReadBytes(ImageFixtureNamed(fixture).path); }

// The appearance built on page 1 of a document and saved; the objects as qpdf
// reads them, stream data decoded.
struct Built {
  Built(const SignatureAppearanceSettings& s, const std::string& name,
        const std::string& input = OnePagePdf(300, 200)) {
    OpenDoc doc(input);
    VisibleSignatureAppearance appearance(doc.get(), s, Raise(), LoadFile);
    PDFFormXO* form = appearance.Build();
    first = form->GetObjectNumber();
    AddWidget(doc, form, s.rectX, s.rectY, s.rectWidth, s.rectHeight);
    pdf = WriteFile(name + ".pdf", doc.Save());
    RunOk({"qpdf", "--check", pdf});
    objects = jvo_pdf_test::QpdfObjects(pdf);
    // The four forms' content, decoded (only theirs: the font file is large).
    std::vector<std::string> forms = {"--json-stream-data=inline", "--decode-level=generalized"};
    for (unsigned i = 0; i < 4; ++i) forms.push_back("--json-object=" + std::to_string(first + i));
    content = jvo_pdf_test::QpdfObjects(pdf, forms);
  }
  // Object `first + offset`: its dictionary, and (forms only) its decoded data.
  Json::Value Dict(unsigned offset) const {
    const Json::Value& entry = objects["obj:" + std::to_string(first + offset) + " 0 R"];
    return entry.isMember("stream") ? entry["stream"]["dict"] : entry["value"];
  }
  std::string Data(unsigned offset) const {
    Bytes b = jvo_pdf_test::Base64Bytes(
        content["obj:" + std::to_string(first + offset) + " 0 R"]["stream"]["data"].asString());
    return ToString(b);
  }
  std::string Ref(unsigned offset) const { return std::to_string(first + offset) + " 0 R"; }

  std::string pdf;
  unsigned first = 0;  // the appearance form
  Json::Value objects;  // as stored
  Json::Value content;  // the forms, with their data decoded
};

std::string Numbers(const Json::Value& array) {
  std::string out;
  for (const Json::Value& v : array) out += (out.empty() ? "" : " ") + v.asString();
  return out;
}

const char kProcSet[] = "/PDF /Text /ImageB /ImageC /ImageI";

std::string Names(const Json::Value& array) {
  std::string out;
  for (const Json::Value& v : array) out += (out.empty() ? "" : " ") + v.asString();
  return out;
}

// The content outside string operands: numbers and operators.
std::string WithoutStrings(const std::string& content) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (depth > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find_first_not_of(" \t\f"), last = line.find_last_not_of(" \t\f");
    if (first != std::string::npos) lines.push_back(line.substr(first, last - first + 1));
  }
  return lines;
}

// pdffonts: the one font, embedded whole as a CID TrueType font with
// Identity-H; pdfimages: each image ("size", colour) followed by its soft mask.
void ExpectFontsAndImages(const std::string& pdf, const std::string& font,
                          const std::vector<std::pair<std::string, std::string>>& masked) {
  auto fonts = ToolRows({"pdffonts", pdf});
  ASSERT_EQ(fonts.size(), 1u);
  // name, type (two words), encoding, emb, sub, uni, object number, generation
  EXPECT_EQ(fonts[0][0], font);
  EXPECT_EQ(fonts[0][1] + " " + fonts[0][2], "CID TrueType");
  EXPECT_EQ(fonts[0][3], "Identity-H");
  EXPECT_EQ(fonts[0][4], "yes");
  EXPECT_EQ(fonts[0][5], "no");
  auto images = ToolRows({"pdfimages", "-list", pdf});
  ASSERT_EQ(images.size(), 2 * masked.size());
  for (size_t i = 0; i < masked.size(); ++i) {
    // page num type width height color comp bpc enc ...
    EXPECT_EQ(images[2 * i][2], "image");
    EXPECT_EQ(images[2 * i][3] + " " + images[2 * i][4], masked[i].first);
    EXPECT_EQ(images[2 * i][5], masked[i].second);
    EXPECT_EQ(images[2 * i + 1][2], "smask");
    EXPECT_EQ(images[2 * i + 1][3] + " " + images[2 * i + 1][4], masked[i].first);
    EXPECT_EQ(images[2 * i + 1][5], "gray");
  }
}

// The code -> characters entries of a ToUnicode CMap's bfchar blocks (UTF-16BE, surrogate pairs
// joined).
std::map<unsigned, std::u32string> BfChars(const std::string& cmap) {
  std::map<unsigned, std::u32string> entries;
  std::istringstream lines(cmap);
  bool inBlock = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("beginbfchar") != std::string::npos) {
      inBlock = true;
    } else if (line.find("endbfchar") != std::string::npos) {
      inBlock = false;
    } else if (inBlock) {
      unsigned code = 0;
      char hex[1100] = {0};
      if (std::sscanf(line.c_str(), "<%4x> <%1024[0-9A-F]>", &code, hex) != 2 || std::strlen(hex) % 4 != 0) {
        ADD_FAILURE() << line;
        continue;
      }
      std::u32string text;
      for (size_t i = 0; i < std::strlen(hex); i += 4) {
        const unsigned unit = static_cast<unsigned>(std::stoul(std::string(hex + i, 4), nullptr, 16));
        if (unit >= 0xDC00 && unit <= 0xDFFF && !text.empty())
          text.back() = 0x10000 + ((text.back() - 0xD800) << 10) + (unit - 0xDC00);
        else
          text += static_cast<char32_t>(unit);
      }
      entries[code] = text;
    }
  }
  return entries;
}

unsigned RefNumber(const Json::Value& ref) { return static_cast<unsigned>(std::stoul(ref.asString())); }

TEST(AppearanceTest, FormTreeContentAndEntries) {
  // Type 3 over a background: the tall image fitted to the area's height.
  SignatureAppearanceSettings s = Settings(3, 100.6667f, 108);
  s.description = L"not drawn for an image";
  s.fontFile.clear();  // not needed
  s.signatureImage = Image("tall.png");
  s.backgroundImage = Image("rgb.jpg");
  Built b(s, "type3");
  EXPECT_EQ(b.Data(0), "q 1 0 0 1 0 0 cm /FRM Do Q");
  EXPECT_EQ(b.Data(1), "q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q");
  EXPECT_EQ(b.Data(2), "% DSBlank\n");
  EXPECT_EQ(b.Data(3), "q 100.67 0 0 108 0 0 cm /Im0 Do Q\nq 91.333 0 0 100 4.6667 4 cm /Im1 Do Q");

  Json::Value form = b.Dict(0), frm = b.Dict(1), n0 = b.Dict(2), n2 = b.Dict(3);
  const double w = 100.6667f;  // the rectangle's float width as a double
  EXPECT_EQ(form["/BBox"][2].asDouble(), w);
  EXPECT_EQ(Numbers(form["/BBox"]).substr(0, 4), "0 0 ");
  EXPECT_EQ(form["/BBox"][3].asDouble(), 108);
  EXPECT_FALSE(form.isMember("/Matrix") || form.isMember("/FormType"));
  EXPECT_EQ(form["/Resources"]["/XObject"]["/FRM"].asString(), b.Ref(1));
  EXPECT_EQ(Names(form["/Resources"]["/ProcSet"]), kProcSet);
  EXPECT_EQ(frm["/Resources"]["/XObject"]["/n0"].asString(), b.Ref(2));
  EXPECT_EQ(frm["/Resources"]["/XObject"]["/n2"].asString(), b.Ref(3));
  EXPECT_EQ(Numbers(n0["/BBox"]), "0 0 100 100");
  EXPECT_EQ(Names(n0["/Resources"]["/ProcSet"]), kProcSet);
  for (const Json::Value* inner : {&frm, &n0, &n2}) {
    EXPECT_EQ((*inner)["/FormType"].asInt(), 1);
    EXPECT_EQ(Numbers((*inner)["/Matrix"]), "1 0 0 1 0 0");
    EXPECT_EQ((*inner)["/Subtype"].asString(), "/Form");
    EXPECT_FALSE(inner->isMember("/Filter"));
  }
  EXPECT_EQ(Numbers(n2["/BBox"]), Numbers(form["/BBox"]));
  EXPECT_EQ(n2["/Resources"]["/XObject"]["/Im0"].asString(), b.Ref(4));
  EXPECT_EQ(n2["/Resources"]["/XObject"]["/Im1"].asString(), b.Ref(5));
  EXPECT_FALSE(n2["/Resources"].isMember("/Font"));
  EXPECT_EQ(b.Dict(4)["/Filter"].asString(), "/FlateDecode");
  EXPECT_EQ(b.Dict(5)["/Width"].asInt(), 137);
  EXPECT_EQ(b.Dict(6)["/Subtype"].asString(), "/Widget");  // the test's widget: no font before it

  // Type 1: one short word in a box 32 high (a rectangle 40 high) at size 31.75, its baseline as
  // high above the box's bottom as its g reaches below it (FreeSans: 218 thousandths of the size).
  SignatureAppearanceSettings t = Settings(1, 300, 40);
  t.description = L"Signed";
  Built text(t, "type1");
  EXPECT_EQ(text.Data(3), "31.75 TL\n/F1 31.75 Tf\nBT\n1 0 0 1 4 " + Narrow(FormatContentNumber(4 + 0.218 * 31.75)) +
                             " Tm\n" + ShownOperator(kFreeSans, L"Signed") + "\nET");
  EXPECT_EQ(text.Dict(3)["/Resources"]["/Font"]["/F1"].asString(), text.Ref(4));
  EXPECT_EQ(text.Dict(4)["/Subtype"].asString(), "/Type0");
}

TEST(AppearanceTest, ObjectOrderAndTypeTwoLayout) {
  SignatureAppearanceSettings s = Settings(2, 220, 90);
  s.description = L"Signed by Jan Nov\u00e1k\r\nReason: approval of the contract";
  s.signatureImage = Image("rgba.png");
  s.backgroundImage = Image("graya.png");
  Built b(s, "type2");
  // form, FRM, n0, n2, background and its mask, image and its mask, font objects.
  const char* kinds[] = {"/Form", "/Form", "/Form", "/Form", "/Image", "/Image", "/Image", "/Image",
                         "/Type0", "/CIDFontType2"};
  for (unsigned i = 0; i < sizeof(kinds) / sizeof(*kinds); ++i)
    EXPECT_EQ(b.Dict(i)["/Subtype"].asString(), kinds[i]) << i;
  EXPECT_EQ(b.Dict(4)["/SMask"].asString(), b.Ref(5));
  EXPECT_EQ(b.Dict(6)["/SMask"].asString(), b.Ref(7));
  ExpectFontsAndImages(b.pdf, "FreeSans", {{"24 16", "gray"}, {"24 16", "rgb"}});
  // The 24 x 16 image fitted to the left area's width (102) and centred in its height (82).
  const std::string n2 = b.Data(3);
  EXPECT_EQ(n2.substr(0, n2.find("\nq 102")), "q 220 0 0 90 0 0 cm /Im0 Do Q");
  EXPECT_NE(n2.find("\nq 102 0 0 68 4 11 cm /Im1 Do Q\n"), std::string::npos);
  // The text block in the right half: x = W/2 + 4.
  EXPECT_NE(n2.find("\nBT\n1 0 0 1 114 "), std::string::npos);

  // What poppler reads back: the lines as laid out (the CR LF broke one), in order.
  size_t drawn = 0;
  for (const std::string& line : Lines(n2)) drawn += line.size() > 3 && line.substr(line.size() - 3) == " TJ";
  std::string text = RunOk({"pdftotext", "-layout", b.pdf, "-"}).out;
  const std::vector<std::string> expected = {"Signed by Jan", "Nov\xC3\xA1k", "Reason:", "approval of",
                                             "the contract"};
  EXPECT_EQ(Lines(text), expected) << text;
  EXPECT_EQ(drawn, expected.size());

  // Ink only inside the rectangle: the page outside it keeps its plain fill.
  int width = 0, height = 0;
  Bytes pixels = RgbPixels(Render(b.pdf, "type2", 100), &width, &height);
  ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height * 3);
  const double scale = 100.0 / 72;
  size_t outside = 0, differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double px = x / scale, py = 200 - y / scale;
      if (px >= 19 && px <= 241 && py >= 29 && py <= 121) continue;
      ++outside;
      const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      if (std::abs(p[0] - 230) > 2 || std::abs(p[1] - 230) > 2 || p[2] != 255) ++differing;
    }
  }
  EXPECT_GT(outside, 0u);
  EXPECT_EQ(differing, 0u);
}

TEST(AppearanceTest, SettingsAreCheckedBeforeAnyObjectIsMade) {
  struct Case {
    SignatureAppearanceSettings settings;
    e_errCodes code;
    const wchar_t* information;
    bool objectsMade;
  };
  auto with = [](SignatureAppearanceSettings s, const std::function<void(SignatureAppearanceSettings&)>& f) {
    f(s);
    return s;
  };
  SignatureAppearanceSettings image = Settings(3, 100, 50);
  image.signatureImage = Image("rgb.png");
  SignatureAppearanceSettings text = Settings(1, 100, 50);
  text.description = L"Signed";
  std::vector<Case> cases = {
      {Settings(2, 100, 50), ERR_APPEARANCE_INCOMPLETE, L"Signature image missing", false},
      {Settings(3, 100, 50), ERR_APPEARANCE_INCOMPLETE, L"Signature image missing", false},
      {with(image, [](auto& s) { s.rectX = s.rectY = s.rectWidth = s.rectHeight = 0; }),
       ERR_APPEARANCE_INCOMPLETE, L"Signature rectangle missing", false},
      // A zero-size rectangle away from the origin is not "missing", but too small.
      {with(image, [](auto& s) { s.rectWidth = s.rectHeight = 0; }), ERR_BAD_ARGUMENT,
       L"Signature rectangle too small", false},
      {with(image, [](auto& s) { s.rectWidth = 8; }), ERR_BAD_ARGUMENT, L"Signature rectangle too small", false},
      {with(text, [](auto& s) { s.rectHeight = 8; }), ERR_BAD_ARGUMENT, L"Signature rectangle too small", false},
      {with(image, [](auto& s) { s.rectWidth = -50; }), ERR_BAD_ARGUMENT, L"Signature rectangle too small", false},
      // Image and text need 8 on either side of the gap in the middle.
      {with(image, [](auto& s) { s.appearance = 2; s.rectWidth = 16; }), ERR_BAD_ARGUMENT,
       L"Signature rectangle too small", false},
      {with(text, [](auto& s) { s.fontFile.clear(); }), ERR_APPEARANCE_INCOMPLETE, L"Font file not set", false},
      {with(text, [](auto& s) { s.description.clear(); s.fontFile.clear(); }), ERR_APPEARANCE_INCOMPLETE,
       L"Font file not set", false},
      {with(text, [](auto& s) { s.fontFile = L"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"; }),
       ERR_GENERAL, L"Font loading failed", true},
      {with(text, [](auto& s) { s.signaturePage = 2; }), ERR_GENERAL, L"Signature page not found", true},
      // Too long for the box at 3 points (92 by 42): 4,000 letters would take about 2.
      {with(text, [](auto& s) { s.description = std::wstring(4000, L'a'); }), ERR_BAD_ARGUMENT,
       L"Signature text does not fit the box at a readable size (3 points or more): a box of 92 by 42 for 4000 "
       L"characters",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.information, c.information + wcslen(c.information)));
    // Check refuses as Build does, without making anything.
    for (bool build : {true, false}) {
      OpenDoc doc(OnePagePdf(300, 200));
      VisibleSignatureAppearance appearance(doc.get(), c.settings, Raise(), LoadFile);
      try {
        if (build)
          appearance.Build();
        else
          appearance.Check();
        ADD_FAILURE() << "not refused";
      } catch (const Refused& r) {
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.information, c.information);
      }
      EXPECT_EQ(doc->IsSomethingDirty(), build && c.objectsMade);
    }
  }
  // What can be drawn passes the check; images are decoded only when built.
  for (const SignatureAppearanceSettings* s : {&image, &text}) {
    OpenDoc doc(OnePagePdf(300, 200));
    SignatureAppearanceSettings undecodable = *s;
    if (!undecodable.signatureImage.empty()) undecodable.signatureImage = ToBytes("not an image");
    VisibleSignatureAppearance(doc.get(), undecodable, Raise(), LoadFile).Check();
    EXPECT_FALSE(doc->IsSomethingDirty());
  }

  // Decoding failures travel as they are.
  OpenDoc doc(OnePagePdf(300, 200));
  SignatureAppearanceSettings bad = image;
  bad.signatureImage = ToBytes("not an image");
  VisibleSignatureAppearance appearance(doc.get(), bad, Raise(), LoadFile);
  jvo_pdf_test::ExpectPDFException([&] { appearance.Build(); }, "Image format not supported",
                                   ERR_UNSUPPORTED_FORMAT, "PDFImageXO", "LoadFromMemory");
}

TEST(AppearanceTest, WhatEachTypeNeedsAndTheUserUnit) {
  // Without a description no font is embedded and no page is looked up.
  for (int type : {1, 2}) {
    OpenDoc doc(OnePagePdf(300, 200));
    SignatureAppearanceSettings s = Settings(type, 100, 50);
    s.signatureImage = Image("rgb.png");
    s.signaturePage = 7;
    VisibleSignatureAppearance appearance(doc.get(), s, Raise(), LoadFile);
    PDFFormXO* form = appearance.Build();
    EXPECT_EQ(doc->GetObject(form->GetObjectNumber() + (type == 1 ? 4 : 5), -1, true)->GetObjKind(),
              PDFObj::PDF_NULL);
  }
  // /UserUnit scales the box and the text alike: the same size on a page with /UserUnit 2.
  auto size = [](const std::string& pdf) {
    SignatureAppearanceSettings s = Settings(1, 80, 60);
    s.description = L"Signed by Jan Nov\u00e1k";
    OpenDoc doc(pdf);
    VisibleSignatureAppearance appearance(doc.get(), s, Raise(), LoadFile);
    PDFFormXO* n2 = PDFFormXO::ResolveFormXO(
        doc->GetObject(appearance.Build()->GetObjectNumber() + 3, -1, true), doc.get());
    return std::stod(ToString(n2->GetDecodedData(doc.get())));
  };
  EXPECT_EQ(size(OnePagePdf(300, 200, "/UserUnit 2")), size(OnePagePdf(300, 200)));
}

TEST(AppearanceTest, TinyAndHugeRectanglesWriteNoExponent) {
  // The tiny one has no room for text at a readable size: an image alone.
  for (const auto& rect : std::vector<std::pair<float, float>>{{8.0002f, 8.0001f}, {123456.7f, 100.5f}}) {
    const bool text = rect.first > 10;
    SignatureAppearanceSettings s = Settings(text ? 2 : 3, rect.first, rect.second);
    s.description = L"Signed";
    s.signatureImage = Image("tall.png");
    s.backgroundImage = Image("rgb.png");
    Built b(s, "extreme", OnePagePdf(200000, 2000));
    for (unsigned i = 0; i < 4; ++i) {
      const std::string numbers = WithoutStrings(b.Data(i));
      for (size_t at = numbers.find_first_of("eE"); at != std::string::npos; at = numbers.find_first_of("eE", at + 1))
        EXPECT_FALSE(at > 0 && std::isdigit(static_cast<unsigned char>(numbers[at - 1]))) << numbers;
    }
    EXPECT_EQ(b.Data(3).find(" Tf\n") != std::string::npos, text);
  }
}

TEST(AppearanceTest, PageWithADirectType0FontTakesAWidget) {
  // The page is copied into the updates revision together with its font.
  const std::string input = OnePagePdf(
      300, 200,
      "/Resources << /Font << /F0 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
      "/DescendantFonts [] >> >> >>");
  SignatureAppearanceSettings s = Settings(1, 120, 40);
  s.description = L"Signed";
  Built b(s, "direct-font", input);
  Json::Value page = b.objects["obj:3 0 R"]["value"];
  EXPECT_EQ(page["/Resources"]["/Font"]["/F0"]["/Subtype"].asString(), "/Type0");
  EXPECT_EQ(page["/Annots"].size(), 1u);
}

TEST(AppearanceTest, FacadeDrawsTheSettingsAndRaisesItsCodes) {
  const std::string input = OnePagePdf(300, 200);
  auto open = [&] {
    std::unique_ptr<PDFCore> core(PDFCore::Create());
    core->OpenPDFBuffer(ToBytes(input));
    return core;
  };
  struct Case {
    std::function<void(PDFCore&)> settings;
    int code;  // 0: drawn
    const char* text = "PDFCore error";  // how the exception begins
  } cases[] = {
      {[](PDFCore& c) { c.PDFSig_SetAppearance(PDFCore::saImage); }, 19},  // no image, no rectangle
      {[](PDFCore& c) {
         c.PDFSig_SetAppearance(PDFCore::saImageAndText);
         c.PDFSig_SetSignatureImageFromMemory(Image("rgba.png"));
       },
       19},  // no rectangle
      {[](PDFCore& c) {
         c.PDFSig_SetAppearance(PDFCore::saText);
         c.PDFSig_SetRectangle(10, 10, 8, 100);  // height before width
       },
       3},
      {[](PDFCore& c) {
         c.PDFSig_SetAppearance(PDFCore::saText);
         c.PDFSig_SetRectangle(10, 10, 40, 100);
       },
       19},  // no font file
      // A font file that cannot draw the text is refused when it is set.
      {[](PDFCore& c) { c.PDFSig_SetFontFile(L"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"); }, 3,
       "Font file cannot be used \"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1\": it is not a "
       "TrueType or OpenType font"},
      {[](PDFCore& c) { c.PDFSig_SetFontFile(L"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"); }, 3,
       "Font file cannot be used \"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf\": its glyphs are colour "
       "bitmaps"},
      {[](PDFCore& c) {
         c.PDFSig_SetAppearance(PDFCore::saImageAndText);
         c.PDFSig_SetRectangle(10, 10, 60, 200);
         c.PDFSig_SetFontFile(Wide(kDejaVuSans));
         c.PDFSig_SetDescription(L"Signed by Jan Nov\u00e1k");
         c.PDFSig_SetSignatureImageFromMemory(Image("animated.gif"));
         c.PDFSig_SetSignatureBackgroundImageFromMemory(Image("gray.jpg"));
       },
       0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PDFCore> core = open();
    if (c.code) {
      try {
        c.settings(*core);
        core->prepareSignatureAppearance();
        ADD_FAILURE() << "not refused, expected " << c.code;
      } catch (const PDFCoreException& e) {
        EXPECT_EQ(e.GetErrCode(), c.code);
        // A font refused names the file and why.
        EXPECT_EQ(std::string(e.what()).find(c.text), 0u) << e.what();
      }
      continue;
    }
    c.settings(*core);
    PDFFormXO* form = core->prepareSignatureAppearance();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(PDFArray::ResolveArray(form->GetDictEntry(L"BBox"), form->GetDoc())->RectGetURX(), 200);
    std::vector<unsigned char> out = core->WritePDFBuffer();
    std::string pdf = WriteFile("facade.pdf", ToString(out));
    RunOk({"qpdf", "--check", pdf});
  }
}

}  // namespace

}  // namespace appearance_test

namespace appearance_test {
namespace {

// A name in Latin, Czech, Cyrillic, Japanese, Korean, CJK Extension B, Hindi and Arabic, an emoji
// and a private-use character: every embedded font has a /ToUnicode map; each code leads to a
// glyph with an outline in the embedded program (a TrueType program through /CIDToGIDMap, a CFF
// one through its CIDs), .notdef only for the private-use character, which no installed font
// has; each code's /W is its glyph's advance; together the maps give back every character.
TEST(AppearanceTest, TextInEveryScriptEmbedsEachGlyphWithItsWidthAndCharacter) {
  const std::u32string text = U"P\u0159\u00edli\u0161 \u0414\u043c\u0438\u0442\u0440\u0438\u0439 "
                              U"\u5c71\u7530\u592a\u90ce \u3084\u307e\u3060 \uae40\ubbfc\uc900 \U0002000B "
                              U"\u0905\u0902\u0915\u093f\u0924 \u0645\u062d\u0645\u062f \U0001F600 \uE000";
  SignatureAppearanceSettings s = Settings(1, 360, 80);
  s.description.assign(text.begin(), text.end());
  Built b(s, "scripts");

  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  std::u32string shown;
  std::set<std::string> kinds;
  for (const std::string& key : b.objects.getMemberNames()) {
    const Json::Value& font = b.objects[key]["value"];
    if (!font.isObject() || font["/Subtype"].asString() != "/Type0") continue;
    SCOPED_TRACE(font["/BaseFont"].asString());
    ASSERT_TRUE(font.isMember("/ToUnicode"));
    const std::map<unsigned, std::u32string> unicode = BfChars(QpdfStream(b.pdf, RefNumber(font["/ToUnicode"])));
    const Json::Value& cid = b.objects["obj:" + font["/DescendantFonts"][0].asString()]["value"];
    const bool cff = cid["/Subtype"].asString() == "/CIDFontType0";
    kinds.insert(cid["/Subtype"].asString());
    const std::string map = cff || cid["/CIDToGIDMap"].asString() == "/Identity"
                                ? std::string()
                                : QpdfStream(b.pdf, RefNumber(cid["/CIDToGIDMap"]));
    const std::map<unsigned, double> widths = jvo_pdf_test::CidWidths(cid["/W"]);
    const Json::Value& descriptor = b.objects["obj:" + cid["/FontDescriptor"].asString()]["value"];
    const Json::Value& program = descriptor[cff ? "/FontFile3" : "/FontFile2"];
    if (cff) {
      EXPECT_EQ(b.objects["obj:" + program.asString()]["stream"]["dict"]["/Subtype"].asString(), "/CIDFontType0C");
    }
    const std::string file = QpdfStream(b.pdf, RefNumber(program));
    // A subset holds the glyphs shown, not the whole font (the CJK fonts have megabytes).
    if (font["/BaseFont"].asString().find('+') != std::string::npos) {
      EXPECT_LT(file.size(), 300000u);
    }
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file.data()),
                                 static_cast<FT_Long>(file.size()), 0, &face),
              0);
    auto advance = [&](unsigned gid) {
      EXPECT_EQ(FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE), 0);
      return face->glyph->metrics.horiAdvance * 1000.0 / face->units_per_EM;
    };
    for (const auto& entry : unicode) {
      const unsigned code = entry.first;
      SCOPED_TRACE(code);
      shown += entry.second;
      // A CFF program's glyphs are found by CID (FreeType's glyph index of a bare CFF program).
      unsigned gid = code;
      if (!map.empty()) {
        ASSERT_LT(2 * code + 1, map.size());
        gid = static_cast<unsigned char>(map[2 * code]) << 8 | static_cast<unsigned char>(map[2 * code + 1]);
      }
      const double width = widths.count(code) ? widths.at(code) : cid["/DW"].asDouble();
      EXPECT_NEAR(width, advance(gid), 1);
      if (entry.second == U" ") continue;
      EXPECT_EQ(gid == 0, entry.second == U"\uE000");
      EXPECT_GT(face->glyph->outline.n_points, 0);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  EXPECT_EQ(kinds, (std::set<std::string>{"/CIDFontType0", "/CIDFontType2"}));
  for (char32_t c : text) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_NE(shown.find(c), std::u32string::npos);
  }
}

}  // namespace
}  // namespace appearance_test
