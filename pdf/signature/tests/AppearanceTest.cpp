// The visible appearance: the form tree's exact content, the checks of the
// settings, and what poppler and qpdf make of a document that shows it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppearanceKit.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo/pdf/SignatureAppearance.h"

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
  return [](e_errCodes code, const std::wstring& information) {
    throw Refused{code, information};
  };
}

std::vector<unsigned char> LoadFile(const std::wstring& path) {
  return ReadBytes(std::string(path.begin(), path.end()));
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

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

TEST(AppearanceTest, TypeTwoOnAPageRendersInsideTheRectangle) {
  OpenDoc doc(OnePagePdf(300, 200));
  SignatureAppearanceSettings s = Settings(2, 220, 90);
  s.description = L"Signed by Jan Nov\u00e1k\r\nReason: approval of the contract";
  s.signatureImage = ReadBytes(ImageFixtureNamed("rgba.png").path);
  s.backgroundImage = ReadBytes(ImageFixtureNamed("rgb.jpg").path);
  VisibleSignatureAppearance appearance(doc.get(), s, Raise(), LoadFile);
  PDFFormXO* form = appearance.Build();
  AddWidget(doc, form, s.rectX, s.rectY, s.rectWidth, s.rectHeight);
  std::string pdf = WriteFile("type2.pdf", doc.Save());

  RunOk({"qpdf", "--check", pdf});
  auto fonts = ToolRows({"pdffonts", pdf});
  ASSERT_EQ(fonts.size(), 1u);
  // name type(2 words) encoding emb sub uni object id
  EXPECT_EQ(fonts[0][0], "FreeSans");
  EXPECT_EQ(fonts[0][1] + " " + fonts[0][2], "CID TrueType");
  EXPECT_EQ(fonts[0][3], "Identity-H");
  EXPECT_EQ(fonts[0][4], "yes");
  EXPECT_EQ(fonts[0][5], "no");

  Render(pdf, "type2", 72);
}

}  // namespace
