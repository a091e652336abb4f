#include "AppearanceKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFXObject.h"

using namespace JVOPDFCoreLib;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

namespace jvo_appearance_test {

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes ReadBytes(const std::string& path) { return ToBytes(jvo_testkit::ReadFile(path)); }

const jvo_testkit::TempDir& Dir() {
  static jvo_testkit::TempDir dir("jvo-appearance");
  return dir;
}

std::string Convert(const std::string& name, const std::vector<std::string>& args) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path = Dir() / name;
  std::vector<std::string> argv{"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  RunOk(argv);
  made[name] = path;
  return path;
}

Bytes ConvertSamples(const std::string& path, const std::string& format) {
  std::vector<std::string> argv{"convert", path + "[0]", "-depth", "8"};
  if (format == "alpha") {
    argv.insert(argv.end(), {"-alpha", "extract", "gray:-"});
  } else {
    argv.push_back(format + ":-");
  }
  return ToBytes(RunOk(argv).out);
}

std::string OnePagePdf(double width, double height, const std::string& pageEntries) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& text) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
  };
  const std::string content = "0.9 0.9 1 rg 0 0 " + std::to_string(width) + " " +
                              std::to_string(height) + " re f\n";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
         std::to_string(height) + "] /Contents 4 0 R " + pageEntries + " >>");
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "endstream");
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

OpenDoc::OpenDoc(const std::string& bytes) : m_input(bytes), m_doc(new PDFDoc(&m_input)) {}

std::string OpenDoc::Save() {
  std::ostringstream out;
  m_doc->IncrementalSave(out);
  return out.str();
}

void AddWidget(OpenDoc& doc, PDFFormXO* form, double x, double y, double width, double height) {
  auto* widget = new PDFDictionary(0, 0, nullptr);
  doc->CreateIndirectObj(widget);
  widget->SetDictEntry<PDFName, std::wstring>(L"Type", L"Annot", true);
  widget->SetDictEntry<PDFName, std::wstring>(L"Subtype", L"Widget", true);
  widget->SetDictEntry<PDFInteger, int>(L"F", 132, true);
  auto* rect = new PDFSingleTypeArray<PDFReal, double>();
  rect->Add(x)->Add(y)->Add(x + width)->Add(y + height);
  widget->SetDictEntry(L"Rect", rect, true);
  auto* ap = new PDFDictionary(0, 0, nullptr);
  ap->SetDictEntry(L"N", PDFReferenceObj::CreateDirect(form), true);
  widget->SetDictEntry(L"AP", ap, true);
  PDFPage* page = doc->GetPage(1, -1);
  ASSERT_NE(page, nullptr);
  auto* annots = new PDFArray();
  annots->Add(PDFReferenceObj::CreateDirect(widget));
  page->SetDictEntry(L"Annots", annots, true);
}

std::string WriteFile(const std::string& name, const std::string& bytes) {
  std::string path = Dir() / name;
  jvo_testkit::WriteFile(path, bytes);
  return path;
}

std::string QpdfStream(const std::string& pdf, unsigned num) {
  return RunOk({"qpdf", "--show-object=" + std::to_string(num), "--filtered-stream-data", pdf}).out;
}

std::vector<std::vector<std::string>> ToolRows(const std::vector<std::string>& argv) {
  std::istringstream lines(RunOk(argv).out);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2) continue;
    std::istringstream fields(line);
    rows.emplace_back(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>());
  }
  return rows;
}

std::string Render(const std::string& pdf, const std::string& name, int dpi) {
  std::string prefix = Dir() / name;
  RunOk({"pdftoppm", "-png", "-r", std::to_string(dpi), "-singlefile", pdf, prefix});
  // Kept for a look after the run.
  std::string kept = std::string(JVO_BINARY_DIR) + "/artefacts/pdf_signature";
  RunOk({"mkdir", "-p", kept});
  RunOk({"cp", prefix + ".png", kept + "/" + name + ".png"});
  RunOk({"cp", pdf, kept + "/" + name + ".pdf"});
  return prefix + ".png";
}

Bytes RgbPixels(const std::string& png, int* width, int* height) {
  std::string size = RunOk({"identify", "-format", "%w %h", png}).out;
  std::sscanf(size.c_str(), "%d %d", width, height);
  return ToBytes(RunOk({"convert", png, "-depth", "8", "rgb:-"}).out);
}

}  // namespace jvo_appearance_test
