/*
 * Supplies the appearance tests with input and with independent readings of the results: it writes
 * a minimal PDF by hand, has ImageMagick make images, and runs qpdf, poppler and hb-shape on what
 * was produced. Image fixtures start as rows of a table, are copied into one store for the
 * process, and get their path and decoded samples only when a test first asks for them. Their
 * files outlive the process in the build tree, while the other generated files go to the temporary
 * folder behind Dir(). External commands run one by one through RunOk, except fixture commands,
 * which RunBatch runs side by side in one shell.
 */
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
#include "jvo_testkit/TextJudges.h"

// fontconfig (the signature text's fonts) keeps a few bytes of its configuration unreachable once
// it has loaded it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Stops LeakSanitizer from printing its list of matched suppressions at exit, so the fontconfig
// entry above adds no noise to the test output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace jvo_appearance_test {

using namespace JVOPDFCoreLib;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes ReadBytes(const std::string& path) { return ToBytes(jvo_testkit::ReadFile(path)); }

const jvo_testkit::TempDir& Dir() {
  static jvo_testkit::TempDir dir("jvo-appearance");
  return dir;
}

// The cache is keyed by name alone: a second call with the same name returns the first file even
// if its arguments differ, so each distinct image needs its own name.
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

namespace {

const std::vector<std::string> kGradient = {"-size", "24x16", "gradient:red-blue"};
// A red field with a 10 by 8 blue corner that becomes transparent and a 12 by 8 lime corner. Few
// enough colours remain for the 2-bit palette fixture.
const std::vector<std::string> kRegions = {"-size",  "24x16", "xc:red",     "-fill", "blue", "-draw",
                                           "rectangle 0,0 9,7", "-fill", "lime", "-draw",
                                           "rectangle 12,8 23,15", "-transparent", "blue"};

// The first list is taken by value, so the shared argument lists stay unchanged when a fixture
// extends them.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row fills the first five fields; the rest keep their empty defaults until MakeFixtures sets
// them. A row with a refusal text has a null colour space, so code that reads the colour space
// must test the refusal first.
std::vector<ImageFixture> FixtureTable() {
  return {
      {"rgb.jpg", kGradient, "DeviceRGB", false, nullptr},
      {"gray.jpg", Join(kGradient, {"-colorspace", "Gray"}), "DeviceGray", false, nullptr},
      {"progressive.jpg", Join(kGradient, {"-interlace", "JPEG"}), "DeviceRGB", false, nullptr},
      {"cmyk.jpg", Join(kGradient, {"-colorspace", "CMYK"}), nullptr, false,
       "Unsupported JPEG image components count"},
      {"rgb.png", Join(kGradient, {"-depth", "8", "-define", "png:color-type=2"}), "DeviceRGB", false, nullptr},
      {"interlaced.png", Join(kGradient, {"-depth", "8", "-interlace", "PNG", "-define", "png:color-type=2"}),
       "DeviceRGB", false, nullptr},
      {"rgb16.png", Join(kGradient, {"-define", "png:bit-depth=16", "-define", "png:color-type=2"}), "DeviceRGB",
       false, nullptr},
      {"rgba.png",
       Join(kGradient, {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-depth", "8", "-define",
                        "png:color-type=6"}),
       "DeviceRGB", true, nullptr},
      {"graya.png",
       Join(kGradient, {"-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel",
                        "-depth", "8", "-define", "png:color-type=4"}),
       "DeviceGray", true, nullptr},
      {"gray1.png",
       {"-size", "24x16", "pattern:checkerboard", "-colorspace", "Gray", "-define", "png:bit-depth=1", "-define",
        "png:color-type=0"},
       "DeviceGray", false, nullptr},
      // A palette with a tRNS chunk: RGB, and the transparency is not applied.
      {"palette.png", Join(kRegions, {"PNG8:"}), "DeviceRGB", false, nullptr},
      {"palette2.png", Join(kRegions, {"-define", "png:bit-depth=2", "PNG8:"}), "DeviceRGB", false, nullptr},
      // Taller than wide, for fitting into an image area.
      {"tall.png", {"-size", "137x150", "gradient:orange-purple", "-depth", "8", "-define", "png:color-type=2"},
       "DeviceRGB", false, nullptr},
      // The first frame of an animation, at its own size, with its transparency.
      {"animated.gif",
       {"-dispose", "none", "-delay", "10", "(", "-size", "20x12", "xc:yellow", "-fill", "white", "-draw",
        "rectangle 0,0 6,5", "-fill", "purple", "-draw", "rectangle 10,6 19,11", "-transparent", "white", ")",
        "(", "-size", "8x6", "xc:green", "-set", "page", "+3+2", ")", "-loop", "0"},
       "DeviceRGB", true, nullptr},
  };
}

}  // namespace

namespace {

// Image fixtures are kept in the build tree, each in a folder named after a
// hash of the commands that make it: every test process (CTest runs each test
// in its own) reuses them, and a changed command makes a new folder.
std::string FixtureRoot() { return std::string(JVO_BINARY_DIR) + "/test-fixtures/appearance-images"; }

// The commands that make the fixture in a folder: the file, then ImageMagick's
// decoding of it (samples, size, alpha).
std::string FixtureCommands(const ImageFixture& f, const std::string& dir) {
  std::vector<std::string> args = f.convert;
  std::string prefix;  // PNG8: and the like stand before the output path
  // A last argument such as "PNG8:" is a format prefix, not an argument of its own: it is taken
  // off here and joined to the output, giving "PNG8:" directly followed by the path.
  if (args.back().back() == ':') {
    prefix = args.back();
    args.pop_back();
  }
  // The [0] picks the first frame, so the animated GIF is decoded as its 20 by 12 frame and not as
  // several images.
  const std::string path = dir + "/" + f.name, first = path + "[0]";
  std::string line = ShellQuote(Join(Join({"convert"}, args), {prefix + path}));
  // A refused image is only created. It has no expected samples, and its null colour space must
  // not reach the std::string below.
  if (!f.refusal) {
    const bool gray = std::string(f.colorSpace) == "DeviceGray";
    // Raw samples carry no header, so the size is written to a file beside them. A 24 by 16 image
    // gives 1152 bytes as RGB and 384 as grey.
    std::vector<std::string> decode = {"convert", first, "-depth", "8", "-write",
                                       (gray ? "gray:" : "rgb:") + path + ".samples", "-format", "%w %h",
                                       "-write", "info:" + path + ".size"};
    // Extracting alpha replaces the image with its mask, so this must follow the writes of the
    // colour samples and the size.
    if (f.smask) decode = Join(decode, {"-alpha", "extract", "-write", "gray:" + path + ".alpha"});
    // The decoding runs only if the image was made. Its results are already written by then, so
    // null: discards the final output that convert insists on.
    line += " && " + ShellQuote(Join(decode, {"null:"}));
  }
  return line;
}

std::string FixtureFolder(const ImageFixture& f) {
  char hash[32];
  // The commands are built with an empty folder because the real folder's name contains this hash.
  // Sixteen hex digits and the terminator fit the buffer.
  std::snprintf(hash, sizeof(hash), "%016zx", std::hash<std::string>()(FixtureCommands(f, "")));
  return FixtureRoot() + "/" + f.name + "-" + hash;
}

// Makes the missing fixtures in one batch: each in a fresh folder renamed into
// place when complete (a concurrent process may have won; its folder stays).
void MakeFixtures(std::vector<ImageFixture*> fixtures) {
  // mkdtemp creates only the last folder of a path, so the root has to exist first.
  RunOk({"mkdir", "-p", FixtureRoot()});
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> moves;
  for (ImageFixture* f : fixtures) {
    // Set for reused fixtures as well as new ones: a path that is not empty is what marks a
    // fixture as handled in this process.
    f->path = FixtureFolder(*f) + "/" + f->name;
    // The final name appears only through the rename below, so a folder that another process is
    // still filling is not picked up here.
    if (jvo_testkit::FileExists(FixtureFolder(*f))) continue;
    // mkdtemp replaces the six X in place. The temporary folder is a sibling of the final one,
    // which keeps the rename within one file system.
    std::string temp = FixtureFolder(*f) + ".XXXXXX";
    if (!mkdtemp(&temp[0])) throw std::runtime_error("mkdtemp " + temp);
    lines.push_back(FixtureCommands(*f, temp));
    moves.emplace_back(temp, FixtureFolder(*f));
  }
  if (!lines.empty()) RunBatch(lines);
  // The rename fails if another process has already put a filled folder there; this copy is then
  // deleted and the other one is read below.
  for (const auto& move : moves)
    if (std::rename(move.first.c_str(), move.second.c_str()) != 0) RunOk({"rm", "-rf", move.first});
  // Runs over reused and new fixtures alike, since either kind still has to be loaded into this
  // process.
  for (ImageFixture* f : fixtures) {
    if (f->refusal) continue;
    f->samples = ReadBytes(f->path + ".samples");
    if (f->smask) f->alpha = ReadBytes(f->path + ".alpha");
    f->size = jvo_testkit::ReadFile(f->path + ".size");
  }
}

// The vector never changes its length after this, so pointers and references to its elements stay
// valid while fixtures are filled in place.
std::vector<ImageFixture>& FixtureStore() {
  static std::vector<ImageFixture> fixtures = FixtureTable();
  return fixtures;
}

}  // namespace

const std::vector<ImageFixture>& ImageFixtures() {
  std::vector<ImageFixture*> missing;
  for (ImageFixture& f : FixtureStore())
    if (f.path.empty()) missing.push_back(&f);
  if (!missing.empty()) MakeFixtures(missing);
  return FixtureStore();
}

const ImageFixture& ImageFixtureNamed(const std::string& name) {
  for (ImageFixture& f : FixtureStore()) {
    if (name != f.name) continue;
    // Makes just the fixture asked for, so a test that needs one image does not wait for the whole
    // table.
    if (f.path.empty()) MakeFixtures({&f});
    return f;
  }
  throw std::runtime_error("no image fixture " + name);
}

std::string ShellQuote(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "" : " ") + quoted + "'";
  }
  return line;
}

// Every line starts in a background subshell, with its process id kept in p0, p1 and so on. Each
// id is then waited for separately, because a bare wait would return 0 whatever the commands
// returned.
void RunBatch(const std::vector<std::string>& lines) {
  std::string script = "status=0\n";
  for (size_t i = 0; i < lines.size(); ++i) script += "( " + lines[i] + " ) & p" + std::to_string(i) + "=$!\n";
  for (size_t i = 0; i < lines.size(); ++i)
    script += "wait $p" + std::to_string(i) + " || { echo \"failed: " + std::to_string(i) +
              "\" >&2; status=1; }\n";
  script += "exit $status\n";
  jvo_testkit::CommandOptions options;
  // The script goes in through standard input, so a long batch does not meet the length limit of
  // command arguments.
  options.input = script;
  auto result = jvo_testkit::RunCommand({"sh", "-s"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

std::string OnePagePdf(double width, double height, const std::string& pageEntries) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  // Numbers objects by the order of the calls, starting at 1. The references written below, such
  // as 2 0 R and 4 0 R, hold only while that order is kept. The offset is taken before the text is
  // appended, so it points at the object's number.
  auto object = [&](const std::string& text) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
  };
  // Fills the whole page with a pale blue, so ink drawn on it can be told from the background.
  // std::to_string writes six decimals and no exponent, which PDF numbers do not allow.
  const std::string content = "0.9 0.9 1 rg 0 0 " + std::to_string(width) + " " +
                              std::to_string(height) + " re f\n";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
         std::to_string(height) + "] /Contents 4 0 R " + pageEntries + " >>");
  // The length includes the newline that ends the content, so endstream can follow it directly.
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "endstream");
  const size_t xref = out.size();
  // One more than the objects written, for the free entry 0: four objects give "0 5".
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // A classic table entry must be exactly 20 bytes, hence the padded offset and the space before
    // the newline.
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The document reads from m_input, which is declared first in the class: it is therefore built
// before the document and destroyed after it. Swapping the two members would break this.
OpenDoc::OpenDoc(const std::string& bytes) : m_input(bytes), m_doc(new PDFDoc(&m_input)) {}

std::string OpenDoc::Save() {
  std::ostringstream out;
  m_doc->IncrementalSave(out);
  return out.str();
}

void AddWidget(OpenDoc& doc, PDFFormXO* form, double x, double y, double width, double height) {
  auto* widget = new PDFDictionary(0, 0, nullptr);
  // The widget becomes an indirect object before the page's array refers to it below.
  doc->CreateIndirectObj(widget);
  widget->SetDictEntry<PDFName, std::wstring>(L"Type", L"Annot", true);
  widget->SetDictEntry<PDFName, std::wstring>(L"Subtype", L"Widget", true);
  // 132 is 128 + 4, the Locked and Print annotation flags.
  widget->SetDictEntry<PDFInteger, int>(L"F", 132, true);
  auto* rect = new PDFSingleTypeArray<PDFReal, double>();
  // A PDF rectangle holds two corners, not a size: x 20 with width 100 is written as 20 and 120.
  rect->Add(x)->Add(y)->Add(x + width)->Add(y + height);
  widget->SetDictEntry(L"Rect", rect, true);
  auto* ap = new PDFDictionary(0, 0, nullptr);
  ap->SetDictEntry(L"N", PDFReferenceObj::CreateDirect(form), true);
  widget->SetDictEntry(L"AP", ap, true);
  PDFPage* page = doc->GetPage(1, -1);
  // ASSERT_NE returns from this function only, so a caller continues without a widget; it is also
  // why the function returns void.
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
    // Skips the column titles and the dashed rule beneath them.
    if (n < 2) continue;
    std::istringstream fields(line);
    // Splits at white space, so a value of two words takes two fields and shifts the later ones:
    // "CID TrueType" fills fields 1 and 2, and the encoding is field 3.
    rows.emplace_back(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>());
  }
  return rows;
}

std::string Render(const std::string& pdf, const std::string& name, int dpi) {
  std::string prefix = Dir() / name;
  // With -singlefile the output is exactly the prefix plus .png, without a page number, so the
  // path can be returned without searching for it.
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
  // The bytes are three per pixel, row by row from the top and without a header, so a caller needs
  // the width to find a pixel.
  return ToBytes(RunOk({"convert", png, "-depth", "8", "rgb:-"}).out);
}

std::string ShownOperator(const std::string& font, const std::wstring& text) {
  std::string out = "[(";
  // Each wchar_t is taken as one whole code point, which holds where wchar_t has 32 bits, as on
  // Linux.
  for (const auto& g : jvo_testkit::HbShape(font, 0, jvo_testkit::Utf8(std::u32string(text.begin(), text.end())))) {
    // High byte first: glyph 0x0128 gives the bytes 01 and 28, written as \001 and \( in the
    // string.
    for (unsigned char byte : {static_cast<unsigned char>(g.glyph >> 8), static_cast<unsigned char>(g.glyph)}) {
      // The named escapes are tried before the octal form, so byte 0A becomes \n and not \012.
      // Both mean the same in a PDF, but the tests compare the text exactly.
      const char* named = byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : byte == '\t' ? "\\t"
                          : byte == '\b' ? "\\b" : byte == '\f' ? "\\f" : nullptr;
      if (byte == '(' || byte == ')' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (named) {
        out += named;
      } else if (byte < 32 || byte > 126) {
        // Always three digits, so that a digit following as the next byte is not read as part of
        // the escape.
        char octal[8];
        std::snprintf(octal, sizeof(octal), "\\%03o", byte);
        out += octal;
      } else {
        out += static_cast<char>(byte);
      }
    }
  }
  return out + ")] TJ";
}

}  // namespace jvo_appearance_test
