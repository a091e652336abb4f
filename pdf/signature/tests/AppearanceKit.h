// Test equipment of the appearance tests: one-page documents, images made by
// ImageMagick, and what qpdf, poppler and ImageMagick say about the results.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "jvo/pdf/PDFDoc.h"
#include "jvo_testkit/Process.h"

namespace JVOPDFCoreLib {
class PDFFormXO;
}

namespace jvo_appearance_test {

typedef std::vector<unsigned char> Bytes;

const char kFreeSans[] = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";
const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

Bytes ToBytes(const std::string& text);
std::string ToString(const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

// The folder shared by one test program (removed at its end).
const jvo_testkit::TempDir& Dir();

// A file made once by `convert` with the arguments (the output path last is
// the name in Dir()); returns its path.
std::string Convert(const std::string& name, const std::vector<std::string>& args);

// An image file made by `convert`, with ImageMagick's own decoding of it.
struct ImageFixture {
  const char* name;
  std::vector<std::string> convert;  // arguments of `convert` before the output
  const char* colorSpace;            // /ColorSpace of its image, or null when it is refused
  bool smask;                        // it has an alpha channel
  const char* refusal;               // the refusal's text
  // Made by ImageFixtures():
  std::string path = {};
  Bytes samples = {};     // RGB or grey, as its colour space
  Bytes alpha = {};       // with an alpha channel
  std::string size = {};  // "width height" of the first frame
};

// The image fixtures, made once per program in one batch.
const std::vector<ImageFixture>& ImageFixtures();
const ImageFixture& ImageFixtureNamed(const std::string& name);

// A command line for the shell.
std::string ShellQuote(const std::vector<std::string>& argv);
// Runs the command lines at the same time through one shell (starting
// programs from the test process costs more); a failed one fails the test.
void RunBatch(const std::vector<std::string>& lines);

// A one-page PDF 1.4 file (classic table); `pageEntries` go into the page
// dictionary ("/UserUnit 2", a /Resources with a direct font...).
std::string OnePagePdf(double width, double height, const std::string& pageEntries = "");

// A document opened over bytes it keeps.
class OpenDoc {
 public:
  explicit OpenDoc(const std::string& bytes);
  JVOPDFCoreLib::PDFDoc* operator->() { return m_doc.get(); }
  JVOPDFCoreLib::PDFDoc* get() { return m_doc.get(); }
  // Saves the changes as one incremental update; returns the whole file.
  std::string Save();

 private:
  std::istringstream m_input;
  std::unique_ptr<JVOPDFCoreLib::PDFDoc> m_doc;
};

// Gives page 1 a widget annotation at the rectangle whose normal appearance
// is the form (as preparing a signature does).
void AddWidget(OpenDoc& doc, JVOPDFCoreLib::PDFFormXO* form, double x, double y, double width,
               double height);

// Writes the bytes to Dir()/name; returns the path.
std::string WriteFile(const std::string& name, const std::string& bytes);

// qpdf's decoded data of object num.
std::string QpdfStream(const std::string& pdf, unsigned num);
// Lines of a tool's output (pdffonts, pdfimages -list) after its two header lines.
std::vector<std::vector<std::string>> ToolRows(const std::vector<std::string>& argv);
// Page 1 rendered by pdftoppm at the resolution into Dir()/name.png; returns its path.
std::string Render(const std::string& pdf, const std::string& name, int dpi);
// Pixels of a PNG as 8-bit RGB by `convert`, with its width and height.
Bytes RgbPixels(const std::string& png, int* width, int* height);

// The text operator that shows a text in a font as the layout writes it: the glyphs hb-shape
// gives for it (no positioning between them), 2 bytes each in a literal string, with TJ.
std::string ShownOperator(const std::string& font, const std::wstring& text);

}  // namespace jvo_appearance_test
