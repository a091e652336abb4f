// Encrypted documents end to end: opened, read, edited and saved as an
// incremental update, judged by qpdf and pdfinfo.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CryptFiles.h"
#include "DocFiles.h"
#include "jvo/OpenSSL.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"

namespace pdf_doc_crypt_test {

using namespace JVOPDFCoreLib;
using namespace jvo_crypt_test;
using jvo_doc_test::OpenDoc;
using jvo_pdf_test::ExpectSameAsQpdf;
using jvo_testkit::RunCommand;
using jvo_testkit::WriteFile;

namespace {

class PDFDocCryptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { JVO_OpenSSL_Crypto_Startup(); }
};

// Saves the document next to its input and returns the output's bytes.
std::string Save(PDFDoc* doc, const std::string& path) {
  std::ostringstream out;
  doc->IncrementalSave(out);
  WriteFile(path, out.str());
  return out.str();
}

// Every string and stream of the opened file as qpdf --decrypt writes it.
TEST_F(PDFDocCryptTest, ObjectsReadAsQpdfDecryptsThem) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Fixture fx(v.args);
    OpenDoc doc(ReadFile(fx.enc->path));
    ASSERT_TRUE(doc->IsEncrypted());
    const Json::Value decrypted =
        QpdfObjects(fx.dec->path, {"--json-stream-data=inline", "--decode-level=none"});
    int compared = 0;
    for (const std::string& key : decrypted.getMemberNames()) {
      if (key.rfind("obj:", 0) != 0) continue;
      const unsigned num = static_cast<unsigned>(std::stoul(key.substr(4)));
      PDFObj* obj = doc->GetObject(num, 0, true);
      ++compared;
      auto* stream = dynamic_cast<PDFStreamContent*>(obj);
      // qpdf --decrypt writes XMP metadata uncompressed: streams are compared
      // by their content, and by their data where qpdf kept the filters.
      if (stream && !(Obj(fx.enc->objects, num)["stream"]["dict"] == decrypted[key]["stream"]["dict"])) {
        EXPECT_EQ(S(stream->GetDecodedData(doc.doc.get())),
                  RunOk({"qpdf", "--show-object=" + std::to_string(num), "--filtered-stream-data",
                         fx.dec->path}).out)
            << key;
        continue;
      }
      ExpectSameAsQpdf(obj, decrypted[key], key);
    }
    EXPECT_EQ(compared, 6);
  }
}

// A changed title and a new stream are written encrypted; qpdf and pdfinfo
// read them with the empty password, and the input's bytes stay.
TEST_F(PDFDocCryptTest, SavedUpdateIsEncrypted) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Fixture fx(v.args);
    const std::string input = ReadFile(fx.enc->path);
    OpenDoc doc(input);
    auto* info = dynamic_cast<PDFDictionary*>(doc->GetObject(fx.enc->info, -1, true));
    ASSERT_NE(info, nullptr);
    info->SetDictEntry<PDFLiteralString, std::wstring>(L"Title", L"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd", true);
    auto* content = new PDFStreamContent(0, 0, nullptr);
    content->SetDecodedData(B("BT /F1 10 Tf 20 50 Td (Second stream) Tj ET"), doc.doc.get());
    doc->CreateIndirectObj(content);
    const std::string output = Save(doc.doc.get(), fx.dir / "saved.pdf");

    EXPECT_EQ(output.compare(0, input.size(), input), 0);
    const std::string update = output.substr(input.size());
    EXPECT_EQ(update.find("Second stream"), std::string::npos);
    jvo_testkit::CommandResult check = RunCommand({"qpdf", "--password=", "--check", fx.dir / "saved.pdf"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
    const std::string pdfinfo = RunOk({"pdfinfo", fx.dir / "saved.pdf"}).out;
    EXPECT_NE(pdfinfo.find("P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd"),
              std::string::npos) << pdfinfo;
    EXPECT_EQ(RunOk({"qpdf", "--show-object=" + std::to_string(content->GetObjectNumber()),
                     "--filtered-stream-data", fx.dir / "saved.pdf"}).out,
              "BT /F1 10 Tf 20 50 Td (Second stream) Tj ET");
  }
}

// Version 1.7 and the ESIC extension in the update; the file's revisions keep their bytes.
TEST_F(PDFDocCryptTest, VersionAndExtensionGoToTheUpdate) {
  for (const Variant& v : {kVariants[0], kVariants[2]}) {
    SCOPED_TRACE(v.name);
    Fixture fx(v.args);
    const std::string input = ReadFile(fx.enc->path);
    OpenDoc doc(input);
    int major = 0, minor = 0;
    doc->GetPDFVersion(major, minor);
    doc->ElevatePDFVersion(1, 7);
    doc->AddExtension(L"ESIC", L"1.7", 1);
    doc->GetPDFVersion(major, minor);
    EXPECT_EQ(major * 10 + minor, 17);
    const std::string output = Save(doc.doc.get(), fx.dir / "saved.pdf");
    EXPECT_EQ(RunCommand({"cmp", "-n", std::to_string(input.size()), fx.enc->path,
                          fx.dir / "saved.pdf"}).exitCode, 0);

    const Json::Value objects = QpdfObjects(fx.dir / "saved.pdf");
    const Json::Value& root = Obj(objects, RefNum(objects["trailer"]["value"]["/Root"]))["value"];
    EXPECT_EQ(root["/Version"].asString(), "/1.7");
    EXPECT_EQ(root["/Extensions"]["/ESIC"]["/BaseVersion"].asString(), "/1.7");
    EXPECT_EQ(root["/Extensions"]["/ESIC"]["/ExtensionLevel"].asInt(), 1);
    // The saved file opens again and its newest revision says 1.7.
    OpenDoc again(output);
    again->GetPDFVersion(major, minor);
    EXPECT_EQ(major * 10 + minor, 17);
  }
}

// The PDF/A amendment is blanked in a new version of the metadata stream;
// compressed metadata does not show the element and stays as it is.
TEST_F(PDFDocCryptTest, PdfaAmendmentBlankedInTheUpdate) {
  const struct {
    const Variant& variant;
    std::vector<std::string> extra;
    bool blanked;
  } kCases[] = {
      {kVariants[1], {"--compress-streams=n"}, true},
      {kVariants[3], {}, true},  // metadata in the clear
      {kVariants[1], {}, false},  // qpdf compresses the metadata
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.variant.name) + (c.extra.empty() ? "" : " uncompressed"));
    Fixture fx(c.variant.args, c.extra);
    const std::string input = ReadFile(fx.enc->path);
    OpenDoc doc(input);
    doc->ModifyPDFAMetadata();
    EXPECT_EQ(doc->IsSomethingDirty(), c.blanked);
    const std::string output = Save(doc.doc.get(), fx.dir / "saved.pdf");
    EXPECT_EQ(output.compare(0, input.size(), input), 0);
    const std::string xmp = RunOk({"qpdf", "--show-object=" + std::to_string(fx.enc->metadata),
                                   "--filtered-stream-data", fx.dir / "saved.pdf"}).out;
    std::string expected = kXmp;
    const std::string amd = "<pdfaid:amd>2005</pdfaid:amd>";
    if (c.blanked) expected.replace(expected.find(amd), amd.size(), std::string(amd.size(), ' '));
    EXPECT_EQ(xmp, expected);
    jvo_doc_test::ExpectQpdfCheck(fx.dir / "saved.pdf");
  }
}

}  // namespace

}  // namespace pdf_doc_crypt_test
