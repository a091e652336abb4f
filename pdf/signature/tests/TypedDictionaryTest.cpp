// Typed dictionaries and streams: what the parser's detection makes of parsed
// entries, the entries new objects start with, and the detectors' life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "XorHandler.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionaryTypeDetector.h"
#include "jvo/pdf/PDFEncryptionDictionary.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFObjectParser.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo_testkit/RecordingLog.h"

namespace typed_dictionary_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::Encoded;
using jvo_pdf_test::ExpectPDFException;
using jvo_pdf_test::FileDoc;

namespace {

// Objects 1 to 9 of a small file that the values below refer to; `value`
// becomes object 10.
std::unique_ptr<FileDoc> DocWith(const std::string& value) {
  const std::vector<std::string> objects = {
      "<< /Type /Pages /Kids [] /Count 0 >>",               // 1: a page-tree node
      "/Pages",                                             // 2: a name
      "<< /Length 3 >>stream\nabc\nendstream",              // 3: a stream
      "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>",  // 4
      "<< /Type /FontDescriptor /FontName /F /Flags 4 /ItalicAngle 0 >>",  // 5
      "[0 0 612 792]",                                      // 6
      "(not a stream)",                                     // 7
      "7 0 R",                                              // 8: a reference to 7
      "3",                                                  // 9
      value,                                                // 10
  };
  std::string file;
  std::map<unsigned, unsigned> offsets;
  for (unsigned n = 1; n <= objects.size(); ++n) {
    offsets[n] = static_cast<unsigned>(file.size());
    file += std::to_string(n) + " 0 obj\n" + objects[n - 1] + "\nendobj\n";
  }
  return std::unique_ptr<FileDoc>(new FileDoc(file, offsets));
}

struct Case {
  const char* value;
  const std::type_info& type;
};

TEST(TypedDictionaryTest, DetectionPicksTheFirstClassThatAccepts) {
  const Case cases[] = {
      {"<< /Type /Page /Parent 1 0 R /MediaBox 6 0 R >>", typeid(PDFPage)},
      {"<< /Type /Page /MediaBox [0 0 1] >>", typeid(PDFDictionary)},
      {"<< /Type /Pages /Kids [] /Count 1 >>", typeid(PDFPageTreeNode)},
      {"<< /Type 2 0 R /Kids [] /Count 1 >>", typeid(PDFPageTreeNode)},  // /Type by reference
      {"<< /Type /Pages /Kids [] >>", typeid(PDFDictionary)},
      {"<< /Type /Pages /Kids [] /Count -1 >>", typeid(PDFDictionary)},
      {"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents <3082> "
       "/ByteRange [0 10 20 30] /M (D:20240101000000Z) >>",
       typeid(PDFStandardSignatureDictionary)},
      {"<< /Type /Sig /Filter /Adobe.PPKLite /Contents (0) /ByteRange [0 10 20 30] >>",
       typeid(PDFDictionary)},
      {"<< /Type /Sig /Contents <00> /ByteRange [0 10 20 30] >>", typeid(PDFDictionary)},
      {"<< /Type /Sig /Filter /F /Contents <00> /ByteRange [0 10 20] >>", typeid(PDFDictionary)},
      {"<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 /Contents <00> "
       "/ByteRange [0 10 20 30] >>",
       typeid(PDFDocTSSignatureDictionary)},
      {"<< /Type /DocTimeStamp /Filter /F /Contents <00> /ByteRange [0 1 2 3] >>", typeid(PDFDictionary)},
      // /Type is optional (ISO 32000-1 12.8.1); null, or a reference to no object, is no /Type.
      {"<< /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents <3082> /ByteRange [0 10 20 30] >>",
       typeid(PDFStandardSignatureDictionary)},
      {"<< /Type null /Filter /F /Contents <00> /ByteRange [0 10 20 30] >>", typeid(PDFStandardSignatureDictionary)},
      {"<< /Type 99 0 R /Filter /F /Contents <00> /ByteRange [0 10 20 30] >>",
       typeid(PDFStandardSignatureDictionary)},
      {"<< /Filter /F /SubFilter /ETSI.RFC3161 /Contents <00> /ByteRange [0 1 2 3] >>",
       typeid(PDFDocTSSignatureDictionary)},
      {"<< /Type null /Filter /F /SubFilter /ETSI.RFC3161 /Contents <00> /ByteRange [0 1 2 3] >>",
       typeid(PDFDocTSSignatureDictionary)},
      {"<< /Type /Sig /Filter /F /SubFilter /ETSI.RFC3161 /Contents <00> /ByteRange [0 1 2 3] >>",
       typeid(PDFStandardSignatureDictionary)},
      {"<< /Type /Foo /Filter /F /Contents <00> /ByteRange [0 10 20 30] >>", typeid(PDFDictionary)},
      {"<< /Type 2 0 R /Filter /F /Contents <00> /ByteRange [0 10 20 30] >>", typeid(PDFDictionary)},
      {"<< /Filter /F /Contents (0) /ByteRange [0 10 20 30] >>", typeid(PDFDictionary)},
      {"<< /Contents <00> /ByteRange [0 10 20 30] >>", typeid(PDFDictionary)},
      {"<< /Filter /Standard /V 2 /R 3 /Length 128 /O <00> /U (u) /P -1340 >>",
       typeid(PDFStandardEncryptionDictionary)},
      {"<< /Filter /Standard /V 2 /R 3 /Length 100 /O <00> /U (u) /P -1340 >>", typeid(PDFDictionary)},
      {"<< /Filter /Adobe.PubSec /R 3 /O <00> /U <00> /P 0 >>", typeid(PDFDictionary)},
      {"<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H /DescendantFonts [] "
       "/ToUnicode 3 0 R >>",
       typeid(PDFFontType0)},
      {"<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H >>", typeid(PDFDictionary)},
      {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /F /CIDSystemInfo 4 0 R "
       "/FontDescriptor 5 0 R /DW 1000 /W [] /CIDToGIDMap /Identity >>",
       typeid(PDFFontCIDFontType2)},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", typeid(PDFDictionary)},
      {"<< /Registry (Adobe) /Ordering <49> /Supplement 0 >>", typeid(PDFFontCIDSystemInfo)},
      {"<< /Type /FontDescriptor /FontName /F /Flags 32 /ItalicAngle -12.5 /FontBBox [0 -200 1000 900] "
       "/FontFile2 3 0 R /StemV 80 >>",
       typeid(PDFFontDescriptor)},
      {"<< /Type /FontDescriptor /FontName /F /Flags 32 /ItalicAngle 0 /FontFile2 7 0 R >>",
       typeid(PDFDictionary)},
      {"<< /Size 5 >>", typeid(PDFDictionary)},
      {"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 0 0] /Resources << >> "
       "/Length 1 >>stream\nq\nendstream",
       typeid(PDFFormXO)},
      {"<< /Subtype /Form /Length 1 >>stream\nq\nendstream", typeid(PDFXObject)},
      {"<< /Subtype /Form /BBox [0 0 10] /Length 1 >>stream\nq\nendstream", typeid(PDFXObject)},
      {"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <>] "
       "/BitsPerComponent 8 /Length 1 >>stream\nq\nendstream",
       typeid(PDFImageXO)},
      {"<< /Type /Foo /Subtype /Image /Width 2 /Height 1 /Length 1 >>stream\nq\nendstream",
       typeid(PDFStreamContent)},
      {"<< /Filter [/FlateDecode] /Length 9 0 R >>stream\nabc\nendstream", typeid(PDFStreamContent)},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FileDoc> doc = DocWith(c.value);
    PDFObj* obj = doc->GetObject(10, -1, false);
    EXPECT_EQ(std::string(typeid(*obj).name()), c.type.name()) << c.value;
  }
  std::unique_ptr<FileDoc> bad = DocWith("<< /Filter 5 /Length 1 >>stream\nq\nendstream");
  jvo_pdf_test::ExpectMessage<PDFObjectParserException>([&] { bad->GetObject(10, -1, false); },
                                                        "Stream doesn't complain requirements");
}

TEST(TypedDictionaryTest, NewObjectsHoldTheirMandatoryEntries) {
  struct Made {
    std::function<PDFObj*()> make;
    const char* encoded;
  } made[] = {
      {[] { return new PDFStandardSignatureDictionary(0, 0, nullptr); },
       "<</ByteRange [0 0]/Contents <>/Filter //Type /Sig>>"},
      {[] { return new PDFDocTSSignatureDictionary(0, 0, nullptr); },
       "<</ByteRange [0 0]/Contents <>/Filter //SubFilter /ETSI.RFC3161/Type /DocTimeStamp>>"},
      {[] { return new PDFFontType0(0, 0, nullptr); }, "<</Subtype /Type0/Type /Font>>"},
      {[] { return new PDFFontCIDFontType2(0, 0, nullptr); }, "<</Type /Font>>"},
      {[] { return new PDFFontCIDSystemInfo(0, 0, nullptr); }, "<<>>"},
      {[] { return new PDFFontDescriptor(0, 0, nullptr); },
       "<</Flags 0/FontName /name/ItalicAngle 0/Type /FontDescriptor>>"},
      {[] { return new PDFPage(0, 0, nullptr); }, "<</Type /Page>>"},
      {[] { return new PDFPageTreeNode(0, 0, nullptr); }, "<</Count 0/Kids []/Type /Pages>>"},
      {[] { return new PDFEncryptionDictionary(0, 0, nullptr); }, "<</Filter />>"},
      {[] { return new PDFStandardEncryptionDictionary(0, 0, nullptr); },
       "<</Filter /Standard/O ()/P 0/R 0/U ()>>"},
      {[] { return new PDFXObject(0, 0, nullptr); },
       "<</Length 0/Subtype //Type /XObject>>\nstream\n\nendstream"},
      {[] { return new PDFFormXO(0, 0, nullptr); },
       "<</BBox [0 0 0 0]/Length 0/Subtype /Form/Type /XObject>>\nstream\n\nendstream"},
      {[] { return new PDFImageXO(0, 0, nullptr); },
       "<</BitsPerComponent 8/ColorSpace /DeviceRGB/Height 0/Length 0/Subtype /Image/Type /XObject/Width 0>>"
       "\nstream\n\nendstream"},
  };
  for (const Made& m : made) {
    std::unique_ptr<PDFObj> obj(m.make());
    EXPECT_EQ(Encoded(obj.get()), m.encoded);
    // Copies keep the class and the entries (a Type0 font's copy is not loaded).
    std::unique_ptr<PDFObj> copy(obj->MakeCopy());
    EXPECT_EQ(typeid(*copy), typeid(*obj));
    EXPECT_EQ(Encoded(copy.get()), m.encoded);
  }
  // Containers holding such a font copy it with them: a page whose resources
  // hold a direct Type0 font is copied into the updates revision.
  PDFDictionary resources(0, 0, nullptr);
  resources.SetDictEntry(L"A", PDFInteger::CreateDirect(1), true);
  resources.SetDictEntry(L"F", new PDFFontType0(0, 0, nullptr), true);
  std::unique_ptr<PDFObj> copy(resources.MakeCopy());
  auto* font = dynamic_cast<PDFFontType0*>(static_cast<PDFDictionary*>(copy.get())->GetDictEntry(L"F"));
  ASSERT_NE(font, nullptr);
  EXPECT_FALSE(font->IsLoaded());
  EXPECT_EQ(Encoded(copy.get()), "<</A 1/F <</Subtype /Type0/Type /Font>>>>");
}

TEST(TypedDictionaryTest, EntryRulesMandatoryKeysAndClearContents) {
  PDFFontDescriptor descriptor(0, 0, nullptr);
  descriptor.SetDictEntry(L"StemV", PDFInteger::CreateDirect(80), true);
  ExpectPDFException([&] { descriptor.Remove(L"FontName"); }, "This entry is mandatory and cannot be removed",
                     ERR_BAD_ARGUMENT, "PDFDictionary", "Remove");
  std::unique_ptr<PDFObj> stemV(descriptor.GetDictEntry(L"StemV"));
  descriptor.Remove(L"StemV");
  PDFFontCIDFontType2 cid(0, 0, nullptr);
  PDFObj* type0 = PDFName::CreateDirect(L"Type0");
  ExpectPDFException([&] { cid.SetDictEntry(L"Subtype", type0, true); }, "Not allowed value for this key",
                     ERR_BAD_ARGUMENT, "PDFDictionary", "SetDictEntry");
  delete type0;
  PDFFormXO form(0, 0, nullptr);
  PDFObj* resources = new PDFArray();
  ExpectPDFException([&] { form.SetDictEntry(L"Resources", resources, true); },
                     "Not allowed value for this key", ERR_BAD_ARGUMENT, "PDFDictionary", "SetDictEntry");
  delete resources;
  auto* real3 = new PDFSingleTypeArray<PDFReal, double>();
  real3->Add(0.0)->Add(0.0)->Add(1.0);
  EXPECT_FALSE(form.VerifyDictEntry(L"BBox", real3));
  delete real3;

  // The signature value is never encrypted; every other string is.
  PDFStandardSignatureDictionary sig(0, 0, nullptr);
  EXPECT_FALSE(sig.IsEntryEncrypted(L"Contents"));
  EXPECT_TRUE(sig.IsEntryEncrypted(L"ByteRange"));
  jvo_pdf_test::DocDouble doc;
  doc.SetEncrypted(true);
  doc.SetSecurityHandler(new jvo_pdf_test::XorHandler());
  auto* signature = new PDFStandardSignatureDictionary(0, 0, nullptr);
  signature->SetDictEntry(L"Contents", PDFHexString::CreateDirect({0xAB}), true);
  signature->SetDictEntry(L"Reason", PDFLiteralString::CreateDirect(L"r", PDFString::ENC_BYTES), true);
  doc.Put(4, signature);
  EXPECT_EQ(Encoded(signature), "<</ByteRange [0 0]/Contents <AB>/Filter //Reason (IIIIIIIIIIIIIIIIr)/Type /Sig>>");
  EXPECT_EQ(PDFSignatureDictionary::ResolveSignatureDictionary(signature, &doc), signature);
}

bool Registered(AbstractPDFDictionaryTypeDetector* detector) {
  const auto& childs = AbstractPDFDictionaryTypeDetector::GetChilds();
  return std::count(childs.begin(), childs.end(), detector) == 1;
}

TEST(TypedDictionaryTest, DetectorsRegisterOnceAndSurviveDestroyAndRenew) {
  PDFDictionary::Entries font = {{L"Registry", PDFLiteralString::CreateDirect(L"A", PDFString::ENC_BYTES)},
                                 {L"Ordering", PDFLiteralString::CreateDirect(L"I", PDFString::ENC_BYTES)},
                                 {L"Supplement", PDFInteger::CreateDirect(0)}};
  EXPECT_TRUE(PDFDictionaryTypeDetector<PDFFontCIDSystemInfo>::Detect(font, nullptr));
  EXPECT_TRUE(PDFDictionaryTypeDetector<PDFFontCIDSystemInfo>::Detect(font, nullptr));
  EXPECT_TRUE(Registered(&PDFDictionaryTypeDetector<PDFFontCIDSystemInfo>::GetInstance()));
  EXPECT_FALSE(PDFDictionaryTypeDetector<PDFPage>::Detect(font, nullptr));
  AbstractPDFDictionaryTypeDetector::DestroyChilds();
  EXPECT_TRUE(PDFDictionaryTypeDetector<PDFFontCIDSystemInfo>::Detect(font, nullptr));
  AbstractPDFDictionaryTypeDetector::DestroyChilds();
  AbstractPDFDictionaryTypeDetector::RenewChilds();
  EXPECT_FALSE(PDFDictionaryTypeDetector<PDFPage>::Detect(font, nullptr));
  EXPECT_TRUE(Registered(&PDFDictionaryTypeDetector<PDFFontCIDSystemInfo>::GetInstance()));
  for (auto& e : font) delete e.second;
}

TEST(TypedDictionaryTest, DetectionInThreadsAndAfterAFailedFetch) {
  // Page 10's parent refers to object 3 but the record points at object 2: the
  // document's fetch fails inside detection.
  std::string file = "1 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n2 0 obj 5 endobj\n";
  const unsigned two = static_cast<unsigned>(file.find("2 0 obj"));
  const unsigned ten = static_cast<unsigned>(file.size());
  file += "10 0 obj << /Type /Page /Parent 3 0 R >> endobj\n";
  const unsigned eleven = static_cast<unsigned>(file.size());
  file += "11 0 obj << /Type /Page /Parent 1 0 R >> endobj\n";
  auto parse = [&](unsigned num) {
    FileDoc doc(file, {{1, 0}, {3, two}, {10, ten}, {11, eleven}});
    return std::string(typeid(*doc.GetObject(num, -1, false)).name());
  };
  ExpectPDFException([&] { parse(10); }, "Object numbers in xref table are incorrect", ERR_MALFORMED_PDF,
                     "PDFDoc", "GetObject");
  std::future<std::string> other = std::async(std::launch::async, [&] { return parse(11); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(other.get(), typeid(PDFPage).name());

  // Several threads detect at once, each with nested detection of the parent.
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 4; ++t)
    workers.push_back(std::async(std::launch::async, [&] {
      int pages = 0;
      for (int i = 0; i < 50; ++i) pages += parse(11) == typeid(PDFPage).name();
      return pages;
    }));
  for (auto& w : workers) EXPECT_EQ(w.get(), 50);
}

TEST(TypedDictionaryTest, LoggingEntryPointInstallsTheBackEnd) {
  jvo_testkit::RecordingLog::Clear();
  EXPECT_EQ(JVOPDFCore_InitializeLogging(const_cast<JVO_LogInterface*>(jvo_testkit::RecordingLog::Table()),
                                         L"Host"),
            1);
  { PDFPage page(0, 0, nullptr); }
  std::vector<std::wstring> names = jvo_testkit::RecordingLog::CreatedNames();
  EXPECT_NE(std::find(names.begin(), names.end(), L"Host.JVOPDFCore.PDFPage"), names.end());
  EXPECT_EQ(JVOPDFCore_InitializeLogging(nullptr, nullptr), 1);
  jvo_testkit::RecordingLog::Clear();
  { PDFPage page(0, 0, nullptr); }
  EXPECT_TRUE(jvo_testkit::RecordingLog::CreatedNames().empty());
}

}  // namespace

}  // namespace typed_dictionary_test
