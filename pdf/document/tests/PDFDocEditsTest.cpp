// Document-level edits: version, developer extensions, PDF/A amendment.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "PdfFile.h"
#include "QpdfJson.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo_testkit/Process.h"

namespace pdf_doc_edits_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::ExpectPDFException;

namespace {

typedef std::vector<unsigned char> Bytes;

// A document in memory whose input holds only the given header, with its
// catalog as object 1 (editable, as an updates revision's copy is).
class EditDoc : public jvo_pdf_test::DocDouble {
 public:
  explicit EditDoc(const std::string& input, const wchar_t* version = nullptr) : m_input(input) {
    m_inputStream = &m_input;
    GetXRefTable()->AddNewRevision();
    GetXRefTable()->SetRootObjNum(1, 0);
    catalog = new PDFDictionary(0, 0, nullptr);
    catalog->SetDictEntry(L"Type", PDFName::CreateDirect(L"Catalog"), true);
    if (version) catalog->SetDictEntry(L"Version", PDFName::CreateDirect(version), true);
    Put(1, catalog);
  }
  std::pair<int, int> Version() {
    std::pair<int, int> v(-1, -1);
    GetPDFVersion(v.first, v.second);
    return v;
  }
  std::wstring CatalogVersion() {
    return PDFName::ResolveNameValue(catalog->GetDictEntry(L"Version"), this);
  }

  PDFDictionary* catalog;

 private:
  std::istringstream m_input;
};

const char kHeader14[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

TEST(PDFDocEditsTest, VersionFromHeaderAndCatalog) {
  EXPECT_EQ(EditDoc(kHeader14).Version(), std::make_pair(1, 4));
  EXPECT_EQ(EditDoc(kHeader14, L"1.6").Version(), std::make_pair(1, 6));
  EXPECT_EQ(EditDoc(kHeader14, L"1.3").Version(), std::make_pair(1, 3));  // the catalog wins
  EXPECT_EQ(EditDoc("%PDF-2.0\n").Version(), std::make_pair(2, 0));

  const struct {
    const char* input;
    const wchar_t* version;
    const char* text;
  } kBad[] = {
      {"1 0 obj\n<< >>\nendobj\n", nullptr, "First token in file is not header"},
      {"", nullptr, "First token in file is not header"},
      {"%PDF-1\n", nullptr, "First token in file is not header"},  // too short for a header
      {"%PDF-x.4\n", nullptr, "Bad format of version in header"},
      {kHeader14, L"17", "Bad format of version in Version in catalog"},
      {kHeader14, L"1.x", "Bad format of version in Version in catalog"},
  };
  for (const auto& c : kBad) {
    EditDoc doc(c.input, c.version);
    int major = 0, minor = 0;
    ExpectPDFException([&] { doc.GetPDFVersion(major, minor); }, c.text, ERR_MALFORMED_PDF,
                       "PDFDoc", "GetPDFVersion");
  }
  // A /Version that is no name: a string, a number, a reference to nothing.
  for (PDFObj* value : std::vector<PDFObj*>{PDFLiteralString::CreateDirect(L"1.7", PDFString::ENC_BYTES),
                                            PDFReal::CreateDirect(1.7), PDFReferenceObj::CreateDirect(9, 0)}) {
    EditDoc doc(kHeader14);
    doc.catalog->SetDictEntry(L"Version", value, true);
    int major = 0, minor = 0;
    ExpectPDFException([&] { doc.GetPDFVersion(major, minor); },
                       "Bad format of version in Version in catalog", ERR_MALFORMED_PDF, "PDFDoc",
                       "GetPDFVersion");
  }
}

TEST(PDFDocEditsTest, ElevateVersionOnlyRaises) {
  {
    EditDoc doc(kHeader14);
    doc.ElevatePDFVersion(1, 7);
    EXPECT_EQ(doc.CatalogVersion(), L"1.7");
  }
  for (const char* header : {"%PDF-1.7\n", "%PDF-2.0\n"}) {
    EditDoc doc(header);
    doc.catalog->ClearDirty();
    doc.ElevatePDFVersion(1, 7);
    EXPECT_EQ(doc.catalog->GetDictEntry(L"Version"), nullptr) << header;
    EXPECT_FALSE(doc.catalog->GetDirty()) << header;
  }
  {
    EditDoc doc("%PDF-1.3\n");
    doc.ElevatePDFVersion(1, 4);
    EXPECT_EQ(doc.CatalogVersion(), L"1.4");
    doc.ElevatePDFVersion(2, 0);  // a higher major raises whatever the minor
    EXPECT_EQ(doc.CatalogVersion(), L"2.0");
  }
  {
    // An existing name changes its value in place.
    EditDoc doc(kHeader14, L"1.5");
    PDFObj* name = doc.catalog->GetDictEntry(L"Version");
    doc.ElevatePDFVersion(1, 7);
    EXPECT_EQ(doc.catalog->GetDictEntry(L"Version"), name);
    EXPECT_EQ(doc.CatalogVersion(), L"1.7");
  }
}

TEST(PDFDocEditsTest, AddExtensionReusesWhatFits) {
  EditDoc doc(kHeader14);
  doc.catalog->SetDictEntry(L"Extensions", PDFInteger::CreateDirect(3), true);
  doc.AddExtension(L"ESIC", L"1.7", 1);
  auto* extensions = dynamic_cast<PDFDictionary*>(doc.catalog->GetDictEntry(L"Extensions"));
  ASSERT_NE(extensions, nullptr);  // the integer was replaced
  auto* esic = dynamic_cast<PDFDictionary*>(extensions->GetDictEntry(L"ESIC"));
  ASSERT_NE(esic, nullptr);
  EXPECT_EQ(PDFName::ResolveNameValue(esic->GetDictEntry(L"BaseVersion"), &doc), L"1.7");
  EXPECT_EQ(PDFInteger::ResolveInteger(esic->GetDictEntry(L"ExtensionLevel"), &doc)->GetValue(), 1);

  // The same again changes nothing.
  doc.catalog->ClearDirty();
  PDFObj* base = esic->GetDictEntry(L"BaseVersion");
  doc.AddExtension(L"ESIC", L"1.7", 1);
  EXPECT_FALSE(doc.catalog->GetDirty());
  // Another level changes only /ExtensionLevel.
  doc.AddExtension(L"ESIC", L"1.7", 2);
  EXPECT_TRUE(doc.catalog->GetDirty());
  EXPECT_FALSE(base->GetDirty());
  EXPECT_EQ(esic->GetDictEntry(L"BaseVersion"), base);
  EXPECT_EQ(PDFInteger::ResolveInteger(esic->GetDictEntry(L"ExtensionLevel"), &doc)->GetValue(), 2);
  // A name of another kind under the prefix is replaced.
  esic->SetDictEntry(L"BaseVersion", PDFInteger::CreateDirect(17), true);
  doc.AddExtension(L"ESIC", L"1.7", 2);
  EXPECT_EQ(PDFName::ResolveNameValue(esic->GetDictEntry(L"BaseVersion"), &doc), L"1.7");
}

// The edited catalog written out as qpdf sees it.
TEST(PDFDocEditsTest, QpdfShowsVersionAndExtension) {
  EditDoc doc(kHeader14);
  doc.ElevatePDFVersion(1, 7);
  doc.AddExtension(L"ESIC", L"1.7", 1);
  doc.catalog->SetDictEntry(L"Pages", PDFReferenceObj::CreateDirect(2, 0), true);
  jvo_pdf_test::PdfFile f;
  f.Raw(kHeader14);
  f.Indirect(doc.catalog);
  f.BeginObject(2);
  f.Raw("<< /Type /Pages /Kids [] /Count 0 >>");
  f.EndObject();
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "edited.pdf", f.Finish(1));
  const Json::Value root = jvo_pdf_test::QpdfObjects(dir / "edited.pdf")["obj:1 0 R"]["value"];
  EXPECT_EQ(root["/Version"].asString(), "/1.7");
  EXPECT_EQ(root["/Extensions"]["/ESIC"]["/BaseVersion"].asString(), "/1.7");
  EXPECT_EQ(root["/Extensions"]["/ESIC"]["/ExtensionLevel"].asInt(), 1);
}

TEST(PDFDocEditsTest, PdfaAmendmentIsBlanked) {
  const std::string before = "<x:xmpmeta><rdf:Description><pdfaid:part>1</pdfaid:part>";
  const std::string amd = "<pdfaid:amd>2005</pdfaid:amd>";
  const std::string after = "<pdfaid:conformance>B</pdfaid:conformance></rdf:Description></x:xmpmeta>";
  auto withMetadata = [](EditDoc& doc, const std::string& xmp) {
    auto* stream = new PDFStreamContent(0, 0, nullptr);
    stream->SetDictEntry(L"Type", PDFName::CreateDirect(L"Metadata"), true);
    stream->SetData(Bytes(xmp.begin(), xmp.end()));
    doc.Put(2, stream);
    doc.catalog->SetDictEntry(L"Metadata", PDFReferenceObj::CreateDirect(2, 0), true);
    return stream;
  };
  {
    EditDoc doc(kHeader14);
    PDFStreamContent* stream = withMetadata(doc, before + amd + after);
    doc.ModifyPDFAMetadata();
    ASSERT_EQ(amd.size(), 29u);
    const Bytes data = stream->GetData();
    EXPECT_EQ(std::string(data.begin(), data.end()), before + std::string(29, ' ') + after);
  }
  {
    EditDoc doc(kHeader14);
    PDFStreamContent* stream = withMetadata(doc, before + "<pdfaid:amd>2005" + after);
    ExpectPDFException([&] { doc.ModifyPDFAMetadata(); },
                       "Metadata stream contains invalid XML. Closing tag of <pdfaid:amd> element "
                       "not found.",
                       ERR_MALFORMED_PDF, "PDFDoc", "ModifyPDFAMetadata");
    const Bytes data = stream->GetData();
    EXPECT_EQ(std::string(data.begin(), data.end()), before + "<pdfaid:amd>2005" + after);
  }
  {
    EditDoc doc(kHeader14);
    PDFStreamContent* stream = withMetadata(doc, before + after);
    stream->ClearDirty();
    doc.ModifyPDFAMetadata();
    EXPECT_FALSE(stream->GetDirty());
  }
  EditDoc none(kHeader14);
  none.ModifyPDFAMetadata();  // no /Metadata: nothing to do
}

}  // namespace

}  // namespace pdf_doc_edits_test
