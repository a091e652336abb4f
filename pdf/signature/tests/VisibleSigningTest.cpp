// Visible signatures end to end: prepared through the facade, signed by
// openssl, and judged by pdfsig, qpdf, pdffonts, pdfimages and a rendering.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppearanceKit.h"
#include "SigTestKit.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFCore.h"

namespace visible_signing_test {

using namespace JVOPDFCoreLib;
using namespace jvo_appearance_test;
using jvo_sig_test::W;
using jvo_testkit::RunOk;

namespace {

class VisibleSigningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { JVOPDFCore_InitOpenSSL(); }
  void SetUp() override { core.reset(PDFCore::Create()); }

  // Prepares the settings' signature, signs it with openssl over the covered
  // bytes, inserts the value and writes `out`; the report of pdfsig.
  jvo_testkit::PdfSigReport Sign(const std::string& out) {
    core->SetContentsByteSize(8192);
    core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
    std::vector<unsigned char> data = core->GetDataToBeSigned();
    core->InsertSignatureDictionaryContents(
        jvo_sig_test::Bytes(jvo_sig_test::SharedKit().CmsSign(jvo_sig_test::Str(data))));
    core->WriteFile(W(out));
    core->Close();
    jvo_sig_test::ExpectQpdfCheck(out);
    return jvo_testkit::PdfSigVerify(out, jvo_sig_test::SharedKit().Nss());
  }

  std::unique_ptr<PDFCore> core;
};

// One test: the test PKI and pdfsig's database are made once per process.
TEST_F(VisibleSigningTest, SignedAndValidInPdfsig) {
  // Image and text over a background, on the last page.
  // Three pages; the last is 300 x 400 with /UserUnit 2.
  const std::string input = jvo_sig_test::QpdfFixture(Dir().path(), "classic");
  core->OpenFile(W(input));
  const int last = core->Document_GetPageCount();
  core->PDFSig_SetSignaturePage(last);
  core->PDFSig_SetRectangle(20, 30, 90, 220);  // height before width
  core->PDFSig_SetAppearance(PDFCore::saImageAndText);
  core->PDFSig_SetFontFile(W(kFreeSans));
  core->PDFSig_SetDescription(L"Digit\u00e1ln\u011b podepsal Jan Nov\u00e1k\r\nD\u016fvod: schv\u00e1leno");
  core->PDFSig_SetSignatureImage(W(ImageFixtureNamed("rgba.png").path));
  core->PDFSig_SetSignatureBackgroundImage(W(ImageFixtureNamed("gray.jpg").path));
  const std::string out = Dir() / "visible-signed.pdf";
  jvo_testkit::PdfSigReport report = Sign(out);
  ASSERT_EQ(report.signatures.size(), 1u) << report.text;
  EXPECT_TRUE(report.signatures[0].Valid()) << report.text;
  EXPECT_TRUE(report.signatures[0].totalDocumentSigned) << report.text;

  // The font embedded whole; the image with its soft mask, then the background.
  auto fonts = ToolRows({"pdffonts", "-f", std::to_string(last), "-l", std::to_string(last), out});
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0][0], "FreeSans");
  EXPECT_EQ(fonts[0][1] + " " + fonts[0][2], "CID TrueType");
  EXPECT_EQ(fonts[0][3], "Identity-H");
  EXPECT_EQ(fonts[0][4] + " " + fonts[0][5], "yes no");
  auto images = ToolRows({"pdfimages", "-list", "-f", std::to_string(last), "-l", std::to_string(last), out});
  ASSERT_EQ(images.size(), 3u);
  const std::vector<std::vector<std::string>> expected = {
      {"image", "24", "16", "gray"}, {"image", "24", "16", "rgb"}, {"smask", "24", "16", "gray"}};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(std::vector<std::string>(images[i].begin() + 2, images[i].begin() + 6), expected[i]) << i;

  // Every word of the description, as poppler places it, lies in the text
  // area (the right half, inside the margins) of the rectangle [20 30 240 120].
  std::string words = RunOk({"pdftotext", "-f", std::to_string(last), "-l", std::to_string(last), "-bbox", out,
                             "-"}).out;
  std::vector<std::string> found;
  for (size_t at = words.find("<word "); at != std::string::npos; at = words.find("<word ", at + 1)) {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(std::sscanf(words.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin,
                          &yMin, &xMax, &yMax),
              4);
    const size_t open = words.find('>', at) + 1;
    found.push_back(words.substr(open, words.find("</word>", open) - open));
    EXPECT_GE(xMin, 20 + 110 + 4 - 0.5) << found.back();
    EXPECT_LE(xMax, 240 - 4 + 0.5) << found.back();
    // pdftotext's y grows downwards from the top of the 400 high page.
    EXPECT_GE(400 - yMax, 30 + 4 - 3) << found.back();  // descenders may reach into the margin
    EXPECT_LE(400 - yMin, 120 - 4 + 0.5) << found.back();
  }
  const std::vector<std::string> description = {"Digit\xC3\xA1ln\xC4\x9B", "podepsal", "Jan", "Nov\xC3\xA1k",
                                                "D\xC5\xAFvod:", "schv\xC3\xA1leno"};
  EXPECT_EQ(found, description) << words;

  // Ink only inside the rectangle [20 30 240 120] of the white page.
  std::string png = Dir() / "visible-signed";
  RunOk({"pdftoppm", "-png", "-r", "144", "-f", std::to_string(last), "-l", std::to_string(last), "-singlefile",
         out, png});
  std::string kept = std::string(JVO_BINARY_DIR) + "/artefacts/pdf_signature";
  RunOk({"mkdir", "-p", kept});
  RunOk({"cp", png + ".png", kept + "/visible-signed.png"});
  int width = 0, height = 0;
  Bytes pixels = RgbPixels(png + ".png", &width, &height);
  ASSERT_GT(width, 0);
  const double scale = width / 300.0;  // pixels per unit, whatever /UserUnit does to it
  size_t inside = 0, outsideInk = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      const bool ink = p[0] < 250 || p[1] < 250 || p[2] < 250;
      const double ux = x / scale, uy = 400 - y / scale;
      const bool within = ux >= 19 && ux <= 241 && uy >= 29 && uy <= 121;
      if (within) inside += ink;
      else outsideInk += ink;
    }
  }
  EXPECT_GT(inside, 1000u);
  EXPECT_EQ(outsideInk, 0u);

  // A page whose resources hold a direct Type0 font (copied with the page
  // into the update) takes a visible signature too.
  core.reset(PDFCore::Create());
  const std::string fontPage = WriteFile(
      "direct-font-input.pdf",
      OnePagePdf(300, 200,
                 "/Resources << /Font << /F0 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                 "/DescendantFonts [] >> >> >>"));
  core->OpenFile(W(fontPage));
  core->PDFSig_SetRectangle(10, 10, 50, 150);
  core->PDFSig_SetAppearance(PDFCore::saText);
  core->PDFSig_SetFontFile(W(kDejaVuSans));
  core->PDFSig_SetDescription(L"Signed");
  report = Sign(Dir() / "direct-font-signed.pdf");
  ASSERT_EQ(report.signatures.size(), 1u) << report.text;
  EXPECT_TRUE(report.signatures[0].Valid()) << report.text;
}

}  // namespace

}  // namespace visible_signing_test
