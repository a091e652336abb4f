// Every object of files written by qpdf (QDF mode) and mutool parses, at the
// offset qpdf lists, to the value qpdf shows, in its typed class.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "DocDouble.h"
#include "PdfFile.h"
#include "QpdfJson.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFEncryptionDictionary.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo_testkit/Process.h"

namespace pdf_parser_qpdf_test {

using namespace JVOPDFCoreLib;
using jvo_testkit::RunOk;

namespace {

// Builds a small PDF in memory, has qpdf or mutool rewrite it, and checks our parser against
// qpdf's reading of the result, object by object. SourcePdf writes 18 numbered objects, and each
// test saves them in a temporary directory and runs the tool. ExpectObjectsAsQpdfShows then takes
// offsets from qpdf's cross-reference listing and values from its JSON, and returns a tally of the
// classes met. ExpectEveryClass reads that tally, so a typed object lost in rewriting can't pass
// unnoticed. Both command-line tools must be available to run.
std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// A stream written by our encoders as object `num`.
PDFStreamContent* Stream(unsigned num, const std::string& content, bool flate,
                         PDFStreamContent* stream = nullptr) {
  // A caller that needs extra dictionary entries passes its own stream; otherwise a plain one is
  // made. Either way the same pointer is returned, and the caller owns it.
  if (!stream) stream = new PDFStreamContent(0, 0, nullptr);
  stream->SetObjectNumber(num);
  stream->SetIsDirect(false);
  // The content is given decoded, and the filter is already in the dictionary when the data is
  // stored.
  if (flate) stream->SetFilter(L"FlateDecode", true);
  stream->SetDecodedData(Bytes(content), nullptr);
  return stream;
}

// A two-page document with a page-tree node, a Type0 font with its descendant,
// descriptor and CIDSystemInfo, an image and a form XObject, signature,
// document time-stamp and encryption dictionaries and values of every kind.
std::string SourcePdf() {
  jvo_pdf_test::PdfFile f;
  // The four bytes above 0x7F in the second line are the customary mark that the file holds binary
  // data.
  f.Raw("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
  // Puts the value into the file exactly as spelled, so that escapes, hex strings and odd names
  // reach the tools in that form.
  auto text = [&](unsigned num, const std::string& value) {
    f.BeginObject(num);
    f.Raw(value);
    f.EndObject();
  };
  // Owns the streams until the function returns, after Finish has run.
  std::vector<std::unique_ptr<PDFObj>> keep;
  auto stream = [&](PDFStreamContent* s) {
    keep.emplace_back(s);
    f.Indirect(s);
  };
  // Objects 15 to 18 are referred to only from /JVOTest. Without it they would be unreachable, and
  // a tool that rewrites the file might drop them.
  text(1, "<< /Type /Catalog /Pages 2 0 R /JVOTest [15 0 R 16 0 R 17 0 R 18 0 R] >>");
  // /Count is the number of pages below the node, not of its kids: one kid, object 3, but two
  // pages.
  text(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>");
  text(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
  text(4, "<< /Type /Page /Parent 3 0 R /Contents 6 0 R /CropBox [0 0 150.5 150.25] /UserUnit 1.5 "
          "/Resources << /Font << /F1 7 0 R >> /XObject << /Im1 12 0 R /Fm1 13 0 R >> >> >>");
  text(5, "<< /Type /Page /Parent 3 0 R /Contents 14 0 R /Resources << >> >>");
  stream(Stream(6, "q 100 0 0 100 10 10 cm /Im1 Do Q /Fm1 Do BT /F1 12 Tf <0001> Tj ET\n", false));
  text(7, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Sans /Encoding /Identity-H "
          "/DescendantFonts [8 0 R] /ToUnicode 11 0 R >>");
  text(8, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Sans /CIDSystemInfo 9 0 R "
          "/FontDescriptor 10 0 R /DW 1000 /W [1 [500 600]] /CIDToGIDMap /Identity >>");
  text(9, "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");
  text(10, "<< /Type /FontDescriptor /FontName /ABCDEF+Sans /Flags 4 /FontBBox [-100 -200 1000 900] "
           "/ItalicAngle -12.5 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>");
  stream(Stream(11, "/CIDInit /ProcSet findresource begin\nbegincmap\nendcmap\n", true));
  // The image and the form are built as plain PDFStreamContent, so their special classes after
  // parsing can come only from the dictionary entries.
  auto* image = new PDFStreamContent(0, 0, nullptr);
  image->SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  image->SetDictEntry(L"Subtype", PDFName::CreateDirect(L"Image"), true);
  image->SetDictEntry(L"Width", PDFInteger::CreateDirect(2), true);
  image->SetDictEntry(L"Height", PDFInteger::CreateDirect(2), true);
  image->SetDictEntry(L"ColorSpace", PDFName::CreateDirect(L"DeviceRGB"), true);
  image->SetDictEntry(L"BitsPerComponent", PDFInteger::CreateDirect(8), true);
  // Four pixels of three bytes: red, green, blue and white. The length 12 is given because the
  // data contains NUL bytes.
  stream(Stream(12, std::string("\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff", 12), true, image));
  auto* form = new PDFStreamContent(0, 0, nullptr);
  form->SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  form->SetDictEntry(L"Subtype", PDFName::CreateDirect(L"Form"), true);
  auto* bbox = new PDFArray();
  bbox->RectSet(0, 0, 10, 10);
  form->SetDictEntry(L"BBox", bbox, true);
  auto* matrix = new PDFArray();
  matrix->MatrixSet(1, 0, 0, 1, 0, 0);
  form->SetDictEntry(L"Matrix", matrix, true);
  form->SetDictEntry(L"Resources", new PDFDictionary(0, 0, nullptr), true);
  stream(Stream(13, "0 1 0 rg 0 0 10 10 re f\n", false, form));
  stream(Stream(14, "1 0 0 rg 20 20 50 50 re f\n", true));
  // Text appears in several spellings here: an octal escape, a hex string with a UTF-16 byte order
  // mark, and escaped parentheses.
  text(15, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 10 20 30] "
           "/Contents <308006092A864886F70D010702A0> /M (D:20240102030405+01'00') /Name (Jan Nov\\341k) "
           "/Reason <FEFF010D0065> /Location (Praha \\(CZ\\)) >>");
  text(16, "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 "
           "/ByteRange [0 100 200 50] /Contents <00> >>");
  text(17, "<< /Filter /Standard /V 2 /R 3 /Length 128 /P -3904 "
           "/O <0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9> "
           "/U <f9e8d7c6b5a4938271605f4e3d2c1b0af9e8d7c6b5a4938271605f4e3d2c1b0a> >>");
  // Edge cases of plain values: integers at both ends of the signed 32-bit range, names with a
  // coded space, slash and two-byte UTF-8 letter, empty strings in both notations, and arrays and
  // dictionaries inside one another.
  text(18, "<< /Reals [-0.5 3.14159 0.001 -273.15] /Flags [true false null] /Nested [[1 [2 [3]]] << /A << >> >>] "
           "/Names [/A#20B /a#2Fb /Caf#C3#A9] /Strings [(a\\(b\\)) (\\101\\102) () <> (\\r\\n)] "
           "/Ints [2147483647 -2147483648 0 -42] /Ref 9 0 R >>");
  return f.Finish(1);
}

// "N/G: uncompressed; offset = X" lines of `qpdf --show-xref`.
std::map<unsigned, unsigned> Offsets(const std::string& pdf) {
  std::map<unsigned, unsigned> offsets;
  std::string out = RunOk({"qpdf", "--show-xref", pdf}).out;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    unsigned num = 0, gen = 0, offset = 0;
    // Only a line that yields all three numbers is kept: "8/0: uncompressed; offset = 512" stores
    // 512 under 8. A line for an object in an object stream stops matching after the first two.
    if (std::sscanf(out.substr(at, end - at).c_str(), "%u/%u: uncompressed; offset = %u", &num, &gen, &offset) == 3)
      offsets[num] = offset;
  }
  return offsets;
}

// The class a dictionary of this /Type and /Subtype must be parsed as.
const std::type_info* ExpectedClass(const Json::Value& dict, bool stream) {
  // The JSON writes names with their slash, and a missing entry becomes an empty string that
  // matches none of the cases.
  const std::string type = dict.get("/Type", "").asString();
  const std::string subtype = dict.get("/Subtype", "").asString();
  if (stream) return subtype == "/Image" ? &typeid(PDFImageXO) : subtype == "/Form" ? &typeid(PDFFormXO)
                                                                                    : &typeid(PDFStreamContent);
  if (type == "/Page") return &typeid(PDFPage);
  if (type == "/Pages") return &typeid(PDFPageTreeNode);
  if (type == "/Sig") return &typeid(PDFStandardSignatureDictionary);
  if (type == "/DocTimeStamp") return &typeid(PDFDocTSSignatureDictionary);
  if (type == "/FontDescriptor") return &typeid(PDFFontDescriptor);
  if (subtype == "/Type0") return &typeid(PDFFontType0);
  if (subtype == "/CIDFontType2") return &typeid(PDFFontCIDFontType2);
  // This dictionary has no /Type, so /Registry identifies it. The encryption dictionary below is
  // likewise known by its /Filter; signatures have a /Filter too, but their /Type has already
  // decided.
  if (dict.isMember("/Registry")) return &typeid(PDFFontCIDSystemInfo);
  if (dict.get("/Filter", "").asString() == "/Standard") return &typeid(PDFStandardEncryptionDictionary);
  // No special class is expected; the caller then asks for a plain PDFDictionary, as for the
  // catalog.
  return nullptr;
}

// Parses every object qpdf lists and compares it with qpdf's view; returns the classes met.
std::map<std::string, int> ExpectObjectsAsQpdfShows(const std::string& pdf) {
  std::map<std::string, int> classes;
  const std::string bytes = jvo_testkit::ReadFile(pdf);
  std::map<unsigned, unsigned> offsets = Offsets(pdf);
  // The source has 18 objects and a tool may add more. Fewer would mean that some were lost or
  // that the listing was not understood.
  EXPECT_GE(offsets.size(), 18u) << pdf;
  // With no decoding, qpdf gives the stream bytes as they are stored in the file.
  Json::Value objects = jvo_pdf_test::QpdfObjects(pdf, {"--json-stream-data=inline", "--decode-level=none"});
  jvo_pdf_test::FileDoc doc(bytes, offsets);
  for (const auto& entry : offsets) {
    const std::string where = pdf.substr(pdf.rfind('/') + 1) + " object " + std::to_string(entry.first);
    PDFObj* obj = doc.GetObject(entry.first, -1, false);
    // Keys look like "obj:4 0 R"; generation 0 is assumed for every object.
    const Json::Value& shown = objects["obj:" + std::to_string(entry.first) + " 0 R"];
    if (shown.isNull()) {
      ADD_FAILURE() << where << " unknown to qpdf";
      continue;
    }
    jvo_pdf_test::ExpectSameAsQpdf(obj, shown, where);
    // The object's place: from its number through its value; "endobj" follows.
    EXPECT_EQ(obj->GetByteOffset(), entry.second) << where;
    // Skips the white space after the reported end. A size that is too short or too long would
    // leave something other than "endobj" here.
    size_t after = bytes.find_first_not_of(" \t\r\n", entry.second + obj->GetByteSize());
    EXPECT_EQ(bytes.compare(after, 6, "endobj"), 0) << where;
    const bool stream = shown.isMember("stream");
    // For a stream the JSON keeps the dictionary one level down, beside the data; other objects
    // have theirs directly under "value".
    const Json::Value& dict = stream ? shown["stream"]["dict"] : shown["value"];
    if (dict.isObject()) {
      const std::type_info* want = ExpectedClass(dict, stream);
      if (!want) want = &typeid(PDFDictionary);
      // Compares the exact dynamic type, so neither a base class nor a class derived from the
      // expected one passes.
      EXPECT_EQ(std::string(typeid(*obj).name()), want->name()) << where;
    }
    ++classes[typeid(*obj).name()];
  }
  return classes;
}

void ExpectEveryClass(const std::map<std::string, int>& classes) {
  // If the class was not met, at() throws and the test fails.
  EXPECT_EQ(classes.at(typeid(PDFPage).name()), 2);
  EXPECT_EQ(classes.at(typeid(PDFPageTreeNode).name()), 2);
  // count() on a map is 0 or 1, so this asks whether each class was met, not how often.
  for (const std::type_info* t :
       {&typeid(PDFFontType0), &typeid(PDFFontCIDFontType2), &typeid(PDFFontCIDSystemInfo),
        &typeid(PDFFontDescriptor), &typeid(PDFImageXO), &typeid(PDFFormXO),
        &typeid(PDFStandardSignatureDictionary), &typeid(PDFDocTSSignatureDictionary),
        &typeid(PDFStandardEncryptionDictionary)})
    EXPECT_EQ(classes.count(t->name()), 1u) << t->name();
}

TEST(PDFParserQpdfTest, ObjectsOfQdfFilesParseAsQpdfShowsThem) {
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "source.pdf", SourcePdf());
  RunOk({"qpdf", "--qdf", dir / "source.pdf", dir / "qdf.pdf"});
  ExpectEveryClass(ExpectObjectsAsQpdfShows(dir / "qdf.pdf"));
}

TEST(PDFParserQpdfTest, ObjectsOfMutoolCleanFilesParseAsQpdfShowsThem) {
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "source.pdf", SourcePdf());
  // The file comes from mutool, but the offsets and values it is checked against still come from
  // qpdf.
  RunOk({"mutool", "clean", dir / "source.pdf", dir / "clean.pdf"});
  ExpectEveryClass(ExpectObjectsAsQpdfShows(dir / "clean.pdf"));
  // Decompressed, with ASCII hex streams.
  RunOk({"mutool", "clean", "-d", "-a", dir / "source.pdf", dir / "hex.pdf"});
  ExpectEveryClass(ExpectObjectsAsQpdfShows(dir / "hex.pdf"));
}

}  // namespace

}  // namespace pdf_parser_qpdf_test
