// Streams and file structure written by our encoders and read from files that
// qpdf and poppler wrote, judged by qpdf and pdftoppm.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QpdfJson.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFEOFFooter.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStartxref.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFTrailer.h"
#include "jvo/pdf/PDFXRefSection.h"
#include "jvo_testkit/Process.h"

namespace pdf_stream_qpdf_test {

using namespace JVOPDFCoreLib;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

const int kPage = 200;  // page size in points; rendered at 72 dpi, one pixel per point

// Writes indirect objects, the cross-reference data and the file's end with our encoders.
class Writer {
 public:
  Writer() {
    m_out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    m_xref.AddInternal(0, {0, 65535, true});
  }

  // Takes the object and writes it as object `num`.
  void Object(unsigned num, PDFObj* obj) {
    m_objects.emplace_back(obj);
    obj->SetObjectNumber(num);
    obj->SetIsDirect(false);
    unsigned long offset = m_out.size();
    m_xref.AddInternal(num, {static_cast<unsigned>(offset), 0, false});
    Bytes b = obj->EncodeIndirect(offset, true);
    m_out.append(b.begin(), b.end());
    m_out += "\n";
  }

  std::string FinishClassic(unsigned root) {
    unsigned long offset = m_out.size();
    const unsigned long start = offset;
    Append(m_xref.Encode(offset));
    PDFTrailer trailer;
    trailer.Add(L"Size", PDFInteger::CreateDirect(static_cast<int>(m_xref.GetValue().rbegin()->first + 1)));
    trailer.Add(L"Root", PDFReferenceObj::CreateDirect(root, 0));
    Append(trailer.Encode(offset));
    m_out += "\n";
    return End(start);
  }

  // A cross-reference stream with /W [1 4 4] as object `num`, Flate-compressed.
  std::string FinishXRefStream(unsigned root, unsigned num) {
    const unsigned long start = m_out.size();
    m_xref.AddInternal(num, {static_cast<unsigned>(start), 0, false});
    auto* xs = new PDFStreamContent(0, 0, nullptr);
    xs->SetDictEntry(L"Type", PDFName::CreateDirect(L"XRef"), true);
    xs->SetDictEntry(L"Size", PDFInteger::CreateDirect(static_cast<int>(num + 1)), true);
    xs->SetDictEntry(L"Root", PDFReferenceObj::CreateDirect(root, 0), true);
    xs->SetDictEntry(L"Index", m_xref.GetIndexArray(), true);
    auto* w = new PDFArray();
    for (int width : {1, 4, 4}) w->AddInternal(PDFInteger::CreateDirect(width));
    xs->SetDictEntry(L"W", w, true);
    xs->SetFilter(L"FlateDecode", true);
    xs->SetDecodedData(m_xref.EncodeXrefStm(), nullptr);
    Object(num, xs);
    return End(start);
  }

 private:
  void Append(const Bytes& b) { m_out.append(b.begin(), b.end()); }

  std::string End(unsigned long xrefOffset) {
    unsigned long offset = m_out.size();
    PDFStartxref startxref;
    startxref.SetValue(static_cast<int>(xrefOffset));
    Append(startxref.Encode(offset));
    PDFEOFFooter eof;
    Append(eof.Encode(offset));
    m_out += "\n";
    return m_out;
  }

  std::string m_out;
  PDFXRefSection m_xref;
  std::vector<std::unique_ptr<PDFObj>> m_objects;
};

PDFDictionary* Dict(std::initializer_list<std::pair<const wchar_t*, PDFObj*>> entries) {
  auto* d = new PDFDictionary(0, 0, nullptr);
  for (const auto& e : entries) d->SetDictEntry(e.first, e.second, true);
  return d;
}

PDFName* N(const wchar_t* name) { return PDFName::CreateDirect(name); }
PDFReferenceObj* R(unsigned num) { return PDFReferenceObj::CreateDirect(num, 0); }
PDFInteger* I(int v) { return PDFInteger::CreateDirect(v); }

PDFArray* Array(std::initializer_list<PDFObj*> elements) {
  auto* a = new PDFArray();
  for (PDFObj* e : elements) a->AddInternal(e);
  return a;
}

PDFStreamContent* FlateStream(const std::string& content) {
  auto* s = new PDFStreamContent(0, 0, nullptr);
  s->SetFilter(L"FlateDecode", true);
  s->SetDecodedData(Bytes(content.begin(), content.end()), nullptr);
  return s;
}

// A blue square in the middle of the page, and a grid of coloured cells that
// makes rendered rows differ both across and down.
std::string PageContent() {
  std::string c = "0 0 1 rg 50 50 100 100 re f\n";
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 3; ++j) {
      char cell[96];
      std::snprintf(cell, sizeof cell, "%.2f %.2f %.2f rg %d %d 20 13 re f\n", i / 10.0,
                    (i * j % 7) / 7.0, j / 3.0, i * 20, 160 + j * 13);
      c += cell;
    }
  return c;
}

// Objects 1 to 4: catalog, page tree, page, content. Extra content streams and
// image XObjects follow as objects 5 and up.
void PageObjects(Writer& w, const std::vector<std::string>& moreContents = {},
                 PDFStreamContent* image = nullptr) {
  w.Object(1, Dict({{L"Type", N(L"Catalog")}, {L"Pages", R(2)}}));
  w.Object(2, Dict({{L"Type", N(L"Pages")}, {L"Kids", Array({R(3)})}, {L"Count", I(1)}}));
  auto* contents = Array({R(4)});
  for (unsigned k = 0; k < moreContents.size(); ++k) contents->AddInternal(R(5 + k));
  PDFDictionary* resources = Dict({});
  const unsigned imageNum = 5 + static_cast<unsigned>(moreContents.size());
  if (image) resources->SetDictEntry(L"XObject", Dict({{L"Im1", R(imageNum)}}), true);
  w.Object(3, Dict({{L"Type", N(L"Page")},
                    {L"Parent", R(2)},
                    {L"MediaBox", Array({I(0), I(0), I(kPage), I(kPage)})},
                    {L"Contents", contents},
                    {L"Resources", resources}}));
  w.Object(4, FlateStream(PageContent()));
  for (unsigned k = 0; k < moreContents.size(); ++k) {
    auto* s = new PDFStreamContent(0, 0, nullptr);  // stored as is
    s->SetDecodedData(Bytes(moreContents[k].begin(), moreContents[k].end()), nullptr);
    w.Object(5 + k, s);
  }
  if (image) w.Object(imageNum, image);
}

void ExpectQpdfCheckPasses(const std::string& pdf) {
  jvo_testkit::CommandResult r = RunCommand({"qpdf", "--check", pdf});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
}

struct Image {
  int width = 0, height = 0;
  Bytes rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// A binary PPM (P6) as pdftoppm writes it.
Image ReadPpm(const std::string& path) {
  std::string data = jvo_testkit::ReadFile(path);
  Image img;
  int maxval = 0, used = 0;
  EXPECT_EQ(std::sscanf(data.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &used), 3);
  img.rgb.assign(data.begin() + used + 1, data.end());
  EXPECT_EQ(img.rgb.size(), size_t(img.width) * img.height * 3);
  return img;
}

// The concatenated IDAT data of a PNG file: a zlib stream of PNG-filtered rows.
Bytes PngIdat(const std::string& path, int* width, int* height) {
  std::string png = jvo_testkit::ReadFile(path);
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  Bytes idat;
  for (size_t at = 8; at + 8 <= png.size();) {
    uint32_t length = be32(at);
    std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      *width = static_cast<int>(be32(at + 8));
      *height = static_cast<int>(be32(at + 12));
      EXPECT_EQ(png[at + 16], 8) << "bit depth";
      EXPECT_EQ(png[at + 17], 2) << "colour type RGB";
      EXPECT_EQ(png[at + 20], 0) << "not interlaced";
    }
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  return idat;
}

// Every stream of the file decodes to what qpdf's filtered stream data says;
// returns the /Type of each stream checked.
std::multiset<std::string> ExpectStreamsDecodeAsQpdf(const std::string& pdf) {
  std::multiset<std::string> types;
  Json::Value objects = jvo_pdf_test::QpdfObjects(pdf, {"--json-stream-data=inline", "--decode-level=none"});
  for (const std::string& key : objects.getMemberNames()) {
    const Json::Value& entry = objects[key];
    if (!entry.isMember("stream")) continue;
    const Json::Value& dict = entry["stream"]["dict"];
    PDFDictionary::Entries entries;
    for (const std::string& k : dict.getMemberNames())
      entries[std::wstring(k.begin() + 1, k.end())] = jvo_pdf_test::FromQpdfJson(dict[k]);
    PDFStreamContent stream(0, 0, nullptr);
    stream.SetDict(entries, true);
    stream.SetData(jvo_pdf_test::Base64Bytes(entry["stream"]["data"].asString()));

    std::string num = key.substr(4, key.find(' ') - 4);
    jvo_testkit::CommandResult shown =
        RunCommand({"qpdf", "--show-object=" + num, "--filtered-stream-data", pdf});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    Bytes decoded = stream.GetDecodedData(nullptr);
    EXPECT_EQ(decoded, Bytes(shown.out.begin(), shown.out.end())) << pdf << " object " << num;
    EXPECT_FALSE(decoded.empty()) << num;
    types.insert(dict.isMember("/Type") ? dict["/Type"].asString() : "");
  }
  return types;
}

TEST(PDFStreamQpdfTest, FileWithCrossReferenceStreamPassesQpdfAndRenders) {
  TempDir dir;
  Writer w;
  PageObjects(w);
  const std::string pdf = dir / "xrefstream.pdf";
  jvo_testkit::WriteFile(pdf, w.FinishXRefStream(1, 5));
  ExpectQpdfCheckPasses(pdf);
  // qpdf reads our rows as a cross-reference stream with /W [1 4 4].
  jvo_testkit::CommandResult xref = RunOk({"qpdf", "--show-xref", pdf});
  EXPECT_NE(xref.out.find("5/0: uncompressed; offset = "), std::string::npos) << xref.out;
  Json::Value trailer = jvo_pdf_test::QpdfObjects(pdf)["trailer"]["value"];
  ASSERT_EQ(trailer["/W"].size(), 3u);
  EXPECT_EQ(trailer["/W"][0].asInt() * 100 + trailer["/W"][1].asInt() * 10 + trailer["/W"][2].asInt(), 144);

  RunOk({"pdftoppm", "-r", "72", pdf, dir / "page"});
  Image page = ReadPpm(dir / "page-1.ppm");
  ASSERT_EQ(page.width, kPage);
  ASSERT_EQ(page.height, kPage);
  const unsigned char* centre = page.At(100, 100);
  EXPECT_EQ(Bytes(centre, centre + 3), (Bytes{0, 0, 255}));
  const unsigned char* corner = page.At(190, 100);
  EXPECT_EQ(Bytes(corner, corner + 3), (Bytes{255, 255, 255}));
}

TEST(PDFStreamQpdfTest, FileWithClassicSectionPassesQpdf) {
  TempDir dir;
  Writer w;
  PageObjects(w);
  const std::string pdf = dir / "classic.pdf";
  jvo_testkit::WriteFile(pdf, w.FinishClassic(1));
  ExpectQpdfCheckPasses(pdf);
  EXPECT_EQ(jvo_pdf_test::QpdfObjects(pdf)["trailer"]["value"]["/Size"].asInt(), 5);
}

TEST(PDFStreamQpdfTest, StreamsOfQpdfObjectStreamFilesDecodeAsQpdfSays) {
  TempDir dir;
  Writer w;
  std::string big;  // about 700 KiB: more than one output window
  for (int i = 0; big.size() < 700 * 1024; ++i) big += "% line " + std::to_string(i * 7919 % 100003) + "\n";
  PageObjects(w, {"0 1 0 rg 10 10 20 20 re f\n", big});
  const std::string source = dir / "source.pdf";
  jvo_testkit::WriteFile(source, w.FinishClassic(1));
  const std::string fixture = dir / "objstm.pdf";
  RunOk({"qpdf", "--object-streams=generate", source, fixture});

  std::multiset<std::string> types = ExpectStreamsDecodeAsQpdf(fixture);
  EXPECT_EQ(types.count("/XRef"), 1u);    // rows with the PNG Up predictor
  EXPECT_EQ(types.count("/ObjStm"), 1u);
  EXPECT_EQ(types.count(""), 3u);         // the three content streams
}

TEST(PDFStreamQpdfTest, PngPredictorRowsDecodeToThePixels) {
  TempDir dir;
  // Poppler renders our page as PNG (rows filtered by libpng) and as PPM.
  Writer page;
  PageObjects(page);
  const std::string pagePdf = dir / "page.pdf";
  jvo_testkit::WriteFile(pagePdf, page.FinishClassic(1));
  RunOk({"pdftoppm", "-r", "36", pagePdf, dir / "ppm"});
  RunOk({"pdftoppm", "-r", "36", "-png", pagePdf, dir / "png"});
  Image pixels = ReadPpm(dir / "ppm-1.ppm");
  int width = 0, height = 0;
  Bytes idat = PngIdat(dir / "png-1.png", &width, &height);
  ASSERT_EQ(width, pixels.width);
  ASSERT_EQ(height, pixels.height);

  // The IDAT data as an image stream with /Predictor 15 (PNG, per-row filter).
  auto* image = new PDFStreamContent(0, 0, nullptr);
  image->SetDictEntry(L"Type", N(L"XObject"), true);
  image->SetDictEntry(L"Subtype", N(L"Image"), true);
  image->SetDictEntry(L"Width", I(width), true);
  image->SetDictEntry(L"Height", I(height), true);
  image->SetDictEntry(L"ColorSpace", N(L"DeviceRGB"), true);
  image->SetDictEntry(L"BitsPerComponent", I(8), true);
  image->SetFilter(L"FlateDecode", true);
  image->SetDictEntry(L"DecodeParms",
                      Dict({{L"Predictor", I(15)}, {L"Colors", I(3)}, {L"Columns", I(width)}}), true);
  image->SetData(idat);
  EXPECT_EQ(image->GetDecodedData(nullptr), pixels.rgb);

  // libpng chose more than one filter type for these rows.
  PDFStreamContent raw(0, 0, nullptr);
  raw.SetFilter(L"FlateDecode", true);
  raw.SetData(idat);
  Bytes filtered = raw.GetDecodedData(nullptr);
  std::set<int> tags;
  for (size_t at = 0; at < filtered.size(); at += size_t(width) * 3 + 1) tags.insert(filtered[at]);
  EXPECT_GE(tags.size(), 2u);

  Writer w;
  PageObjects(w, {"q 100 0 0 100 50 50 cm /Im1 Do Q\n"}, image);
  const std::string pdf = dir / "png.pdf";
  jvo_testkit::WriteFile(pdf, w.FinishClassic(1));
  ExpectQpdfCheckPasses(pdf);
  std::multiset<std::string> types = ExpectStreamsDecodeAsQpdf(pdf);
  EXPECT_EQ(types.count("/XObject"), 1u);
}

}  // namespace

}  // namespace pdf_stream_qpdf_test
