// One small file of ours as other producers write it (tests/peer-files, made by
// make.sh there): each opens, counts and finds its pages as qpdf does, reads
// every object as qpdf decrypts it, and takes an edit that qpdf and pdfinfo accept.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include <sstream>
#include <string>
#include <vector>

#include "DocFiles.h"
#include "QpdfJson.h"
#include "jvo/OpenSSL.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFString.h"
#include "jvo_testkit/Process.h"

namespace pdf_peer_files_test {

using namespace JVOPDFCoreLib;
using jvo_doc_test::ExpectQpdfCheck;
using jvo_doc_test::OpenDoc;
using jvo_doc_test::QpdfPageCount;
using jvo_doc_test::QpdfPages;
using jvo_pdf_test::ExpectSameAsQpdf;
using jvo_pdf_test::QpdfObjects;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

const char* const kPeerFiles[] = {
    "base.pdf",          // ours: a classic table
    "cairo.pdf",         // pdftocairo -pdf: a comment in each page dictionary
    "qdf.pdf",           // qpdf --qdf: comments after "obj"
    "qpdf-rc4-40.pdf",   // qpdf --encrypt, with object streams
    "qpdf-rc4-128.pdf",
    "qpdf-aes-128.pdf",
    "mutool-aes.pdf",    // mutool clean -E aes-128: /Encrypt in the trailer, an empty string
    "gs.pdf",            // gs -sDEVICE=pdfwrite
};

std::string PeerFile(const std::string& name) {
  return JVO_SOURCE_DIR "/pdf/document/tests/peer-files/" + name;
}

std::string PdfInfoTitle(const std::string& path) {
  const std::string out = RunOk({"pdfinfo", path}).out;
  const size_t at = out.find("Title:");
  if (at == std::string::npos) return std::string();
  const size_t value = out.find_first_not_of(' ', at + 6);
  return out.substr(value, out.find('\n', value) - value);
}

class PDFPeerFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { JVO_OpenSSL_Crypto_Startup(); }
};

TEST_F(PDFPeerFilesTest, EveryObjectAndPageReadsAsQpdfShowsIt) {
  for (const char* name : kPeerFiles) {
    SCOPED_TRACE(name);
    const std::string path = PeerFile(name);
    OpenDoc doc(ReadFile(path));
    ASSERT_EQ(doc->GetPageCount(), QpdfPageCount(path));
    const std::vector<unsigned> pages = QpdfPages(path);
    for (size_t i = 0; i < pages.size(); ++i) {
      PDFPage* page = doc->GetPage(static_cast<int>(i + 1), -1);
      ASSERT_NE(page, nullptr) << "page " << i + 1;
      EXPECT_EQ(page->GetObjectNumber(), pages[i]);
      EXPECT_NE(page->GetMediaBox(), nullptr);
    }
    // qpdf's view is decrypted: strings compare as qpdf decrypts them.
    const Json::Value objects = QpdfObjects(path);
    int compared = 0;
    for (const std::string& key : objects.getMemberNames()) {
      if (key.rfind("obj:", 0) != 0) continue;
      const unsigned num = static_cast<unsigned>(std::stoul(key.substr(4)));
      ExpectSameAsQpdf(doc->GetObject(num, -1, true), objects[key], key);
      ++compared;
    }
    EXPECT_GT(compared, 6);
  }
}

TEST_F(PDFPeerFilesTest, SavedTitleEditPassesQpdfAndPdfinfo) {
  TempDir dir;
  for (const char* name : kPeerFiles) {
    SCOPED_TRACE(name);
    const std::string input = ReadFile(PeerFile(name));
    OpenDoc doc(input);
    XRefTable* xref = doc->GetXRefTable();
    PDFDictionary* info = nullptr;
    if (const unsigned num = xref->FindLastInfoObjNum(-1))
      info = dynamic_cast<PDFDictionary*>(doc->GetObject(num, -1, true));
    if (!info) {  // pdftocairo writes no /Info
      info = new PDFDictionary(0, 0, nullptr);
      doc->CreateIndirectObj(info);
      xref->SetInfoObjNum(info->GetObjectNumber(), -1);
    }
    info->SetDictEntry<PDFLiteralString, std::wstring>(L"Title", L"Nov\u00FD n\u00E1zev", true);
    std::ostringstream out;
    doc->IncrementalSave(out);
    const std::string output = dir / (std::string("saved-") + name);
    WriteFile(output, out.str());
    EXPECT_EQ(out.str().compare(0, input.size(), input), 0);
    ExpectQpdfCheck(output);
    EXPECT_EQ(PdfInfoTitle(output), "Nov\xC3\xBD n\xC3\xA1zev");
    EXPECT_EQ(QpdfPageCount(output), QpdfPageCount(PeerFile(name)));
  }
}

// Numbers are written with a full stop whatever the locale the host set.
TEST_F(PDFPeerFilesTest, EditedMediaBoxUnderACzechLocale) {
  TempDir dir;
  struct Locale {
    Locale() { EXPECT_NE(setlocale(LC_ALL, "cs_CZ.UTF-8"), nullptr) << "locale cs_CZ.UTF-8 missing"; }
    ~Locale() { setlocale(LC_ALL, "C"); }
  } czech;
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%.2f", 0.5);
  ASSERT_STREQ(buffer, "0,50");  // the locale is in force
  for (const char* name : {"base.pdf", "gs.pdf"}) {
    SCOPED_TRACE(name);
    const std::string input = ReadFile(PeerFile(name));
    OpenDoc doc(input);
    PDFPage* page = doc->GetPage(1, -1);
    ASSERT_NE(page, nullptr);
    PDFArray* box = page->GetMediaBox();
    ASSERT_NE(box, nullptr);
    const double urx = box->RectGetURX();
    // The reals keep the precision they were read with.
    std::vector<PDFObj*> values = {PDFInteger::CreateDirect(10)};
    for (size_t i = 1; i < 4; ++i) values.push_back(box->GetValue()[i]->MakeCopy());
    PDFArray* edited = new PDFArray();
    edited->SetValue(values);
    page->SetDictEntry(L"MediaBox", edited, true);
    std::ostringstream out;
    doc->IncrementalSave(out);
    const std::string output = dir / (std::string("box-") + name);
    WriteFile(output, out.str());
    const std::string update = out.str().substr(input.size());
    EXPECT_NE(update.find("/MediaBox [10 0 595.2"), std::string::npos) << update;
    EXPECT_EQ(update.find(','), std::string::npos) << update;
    ExpectQpdfCheck(output);
    const Json::Value objects = QpdfObjects(output);
    const Json::Value& saved = objects["obj:" + std::to_string(page->GetObjectNumber()) + " 0 R"];
    EXPECT_EQ(saved["value"]["/MediaBox"][0].asInt(), 10);
    EXPECT_DOUBLE_EQ(saved["value"]["/MediaBox"][2].asDouble(), urx);
  }
}

}  // namespace

}  // namespace pdf_peer_files_test
