// Whether the open document is signed, and whether it is a base file plus one revision that only
// adds this library's invisible signature: signatures made by the PDF core and openssl, by
// pdfsig, a visible one, hand-written updates and damaged or unrelated base files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "DocFiles.h"
#include "PadesKit.h"
#include "SignatureUpdates.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo_testkit/PdfSig.h"

namespace signed_state_test {

using apitest::Code;
using apitest::LastError;
using apitest::W;
using JVOPDFCoreLib::PDFCore;
using jvo_testkit::ReadFile;
using jvo_testkit::RecordingLog;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

const char kFont[] = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

// The signed files of the test program, made on first use.
struct Files {
  std::string dir;
  std::string classic, objstm, big;          // unsigned bases written by qpdf
  std::string ours, oursObjstm, oursBig;     // + the PDF core's invisible signature
  std::string visible, pdfsig;               // classic + a visible signature, + pdfsig's
  std::string bigChanged;                    // big with one byte of its content changed
  std::string handBase, handInfo;            // hand-written: /Info rewritten with the signature
  std::string handFormBase, handShadow;      // hand-written: page content replaced with it
  std::string padded;                        // one revision, larger than handInfo
  std::string plantedBase, plantedOurs;      // a section planted in a stream, + our signature
  std::string plantedDetour;                 // ours with its /Prev at the planted section

  Files() {
    apitest::Kit& kit = apitest::SharedKit();
    dir = kit.dir / "signed-state";
    RunOk({"mkdir", "-p", dir});
    classic = Qpdf(apitest::A4Pdf(), "classic.pdf", "--object-streams=disable");
    objstm = Qpdf(apitest::A4Pdf(), "objstm.pdf", "--object-streams=generate");
    ours = Sign(classic, "ours.pdf", false);
    jvo_sig_test::HandSignedFile info;
    info.update[5] = "<< /Title (Changed) >>";
    handBase = Write("hand-base.pdf", info.Base());
    handInfo = Write("hand-info.pdf", info.Signed());
  }

  // The rest, for the update analysis.
  void MakeAll() {
    if (!oursObjstm.empty()) return;
    apitest::Kit& kit = apitest::SharedKit();
    // A content stream of 600 KiB: the base is compared in several blocks.
    jvo_doc_test::FileBuilder f;
    f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    std::string content;
    while (content.size() < 600 * 1024) content += "0 0 m 100 " + std::to_string(content.size() % 997) + " l S\n";
    f.Stream(4, "", content);
    f.Classic("/Size 5 /Root 1 0 R");
    WriteFile(dir + "/big-input.pdf", f.Bytes());
    big = Qpdf(dir + "/big-input.pdf", "big.pdf", "--object-streams=disable");

    oursObjstm = Sign(objstm, "ours-objstm.pdf", false);
    oursBig = Sign(big, "ours-big.pdf", false);
    visible = Sign(classic, "visible.pdf", true);
    jvo_testkit::NssDatabase nss(kit.pki, dir + "/nss");
    pdfsig = dir + "/pdfsig.pdf";
    jvo_testkit::PdfSigAddSignature(nss, classic, pdfsig, "Signature1");

    std::string changed = ReadFile(big);
    const size_t at = changed.find("0 0 m 100 ", 500 * 1024);
    changed[at + 5] = '9';  // "0 0 m 900 ..."
    bigChanged = Write("big-changed.pdf", changed);

    jvo_sig_test::HandSignedFile shadow(true);
    shadow.update[4] = "<< /Length 15 >>\nstream\n0 0 m 50 90 l S\nendstream";
    handFormBase = Write("hand-form-base.pdf", shadow.Base());
    handShadow = Write("hand-shadow.pdf", shadow.Signed());
    jvo_doc_test::FileBuilder large;
    large.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    large.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    large.Raw("%" + std::string(8192, 'x') + "\n");
    large.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    large.Classic("/Size 4 /Root 1 0 R");
    padded = Write("padded.pdf", large.Bytes());

    // The classic file with one more revision holding a stream that nothing names, whose data is a
    // cross-reference section chained to the file's first one; our signature of it; the same with
    // its trailer's /Prev at the planted section (zeros keep its width), so that its chain skips
    // the base's last revision.
    const std::string plain = ReadFile(classic);
    const std::string size = std::to_string(LastNumber(plain, "/Size ")), root = std::to_string(LastNumber(plain, "/Root "));
    const std::string first = std::to_string(LastNumber(plain, "startxref"));
    jvo_doc_test::FileBuilder planting(plain);
    const size_t stream = planting.Stream(static_cast<unsigned>(std::stoul(size)), "",
                                          "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size " + size + " /Root " + root +
                                              " 0 R /Prev " + first + " >>\n");
    const std::string planted = std::to_string(planting.Bytes().find("xref\n", stream));
    planting.Classic("/Size " + std::to_string(std::stoul(size) + 1) + " /Root " + root + " 0 R /Prev " + first, false);
    plantedBase = Write("planted-base.pdf", planting.Bytes());
    plantedOurs = Sign(plantedBase, "planted-ours.pdf", false);
    std::string detour = ReadFile(plantedOurs);
    const size_t prev = detour.rfind("/Prev ") + 6;
    const size_t width = detour.find_first_not_of("0123456789", prev) - prev;
    EXPECT_LE(planted.size(), width);
    detour.replace(prev, width, std::string(width - planted.size(), '0') + planted);
    plantedDetour = Write("planted-detour.pdf", detour);
  }

  static unsigned long long LastNumber(const std::string& pdf, const std::string& key) {
    const size_t at = pdf.rfind(key);
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? 0 : std::stoull(pdf.substr(at + key.size()));
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(dir + "/" + name, bytes);
    return dir + "/" + name;
  }
  std::string Qpdf(const std::string& in, const std::string& name, const std::string& option) {
    RunOk({"qpdf", option, in, dir + "/" + name});
    return dir + "/" + name;
  }
  // The PDF core's signature, its value made by `openssl cms -sign -cades` over the covered bytes.
  std::string Sign(const std::string& in, const std::string& name, bool withText) {
    apitest::Kit& kit = apitest::SharedKit();
    const jvo_testkit::PkiCert& signer =
        kit.pki.Has("state-signer") ? kit.pki.Get("state-signer") : kit.pki.EndEntity("state-signer");
    std::unique_ptr<PDFCore> core(PDFCore::Create());
    core->OpenFile(W(in));
    if (withText) {
      core->PDFSig_SetAppearance(PDFCore::saText);
      core->PDFSig_SetFontFile(W(kFont));
      core->PDFSig_SetDescription(L"Podepsal Jan Nov\u00e1k");
      core->PDFSig_SetSignaturePage(1);
      core->PDFSig_SetRectangle(20, 20, 50, 180);
    }
    core->SetContentsByteSize(8192);
    core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
    const std::vector<unsigned char> data = core->GetDataToBeSigned();
    const std::string covered = dir + "/" + name + ".covered", cms = covered + ".p7s";
    WriteFile(covered, std::string(data.begin(), data.end()));
    RunOk({"openssl", "cms", "-sign", "-binary", "-cades", "-md", "sha256", "-outform", "DER", "-in", covered,
           "-out", cms, "-signer", signer.certPem, "-inkey", signer.keyPem, "-certfile",
           kit.pki.Intermediate().certPem});
    const std::string value = ReadFile(cms);
    core->InsertSignatureDictionaryContents(std::vector<unsigned char>(value.begin(), value.end()));
    core->WriteFile(W(dir + "/" + name));
    return dir + "/" + name;
  }
};

// The unsigned and signed files of the first kind; with `all`, every file.
Files& SharedFiles(bool all) {
  static Files files;
  if (all) files.MakeAll();
  return files;
}

bool Logged(const std::string& text) { return RecordingLog::Dump().find(text) != std::string::npos; }

class SignedStateTest : public apitest::ThreadTest {};

TEST_F(SignedStateTest, IsSigned) {
  const Files& files = SharedFiles(false);
  int answer = 7;
  // Checked in this order: the out-pointer, then the document.
  EXPECT_EQ(JVOPDF_IsSigned(nullptr), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Bad parameter. pbIsSigned == NULL.");
  EXPECT_EQ(JVOPDF_IsSigned(&answer), JVOPDF_E_NO_FILE);
  EXPECT_EQ(LastError(), L"No file opened");
  EXPECT_EQ(answer, 7);

  const std::pair<std::string, int> cases[] = {
      {files.classic, 0}, {files.ours, 1}, {files.handBase, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ASSERT_EQ(JVOPDF_OpenFile(W(c.first).c_str()), 0);
    RecordingLog::Clear();
    answer = 7;
    EXPECT_EQ(JVOPDF_IsSigned(&answer), 0);
    EXPECT_EQ(answer, c.second);
    EXPECT_TRUE(Logged("File signatures count: " + std::to_string(c.second)));
  }
}

TEST_F(SignedStateTest, AnalyzeIncrementalUpdateParameters) {
  int answer = 7;
  EXPECT_EQ(JVOPDF_AnalyzeIncrementalUpdate(nullptr, nullptr), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Bad parameter. isOnlySignature == NULL.");
  EXPECT_EQ(JVOPDF_AnalyzeIncrementalUpdate(nullptr, &answer), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Bad parameter. originalFilename == NULL!");
  EXPECT_EQ(JVOPDF_AnalyzeIncrementalUpdate(L"base.pdf", &answer), JVOPDF_E_NO_FILE);
  EXPECT_EQ(LastError(), L"No file opened");
  EXPECT_EQ(answer, 7);
}

TEST_F(SignedStateTest, AnalyzeIncrementalUpdate) {
  const Files& files = SharedFiles(true);
  struct Case {
    std::string base, open;
    bool fromMemory;
    long rc;
    int answer;
    std::string logged;
  } cases[] = {
      {files.classic, files.ours, false, 0, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {files.objstm, files.oursObjstm, false, 0, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {files.big, files.oursBig, true, 0, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {files.classic, files.pdfsig, false, 0, 0, "Unexpected number of entries in the AcroForm dictionary."},
      {files.classic, files.visible, false, 0, 0,
       "Signature appearance stream: Unexpected number of entries in the Resources dictionary."},
      {files.handBase, files.handInfo, false, 0, 0, "List of their object numbers: 5."},
      {files.handFormBase, files.handShadow, false, 0, 0, "List of their object numbers: 4."},
      {files.plantedBase, files.plantedOurs, false, 0, 1, "Exiting <AnalyzeIncrementalUpdate>"},
      {files.plantedBase, files.plantedDetour, false, 0, 0,
       "The signed document does not build on the original document's last revision."},
      {files.bigChanged, files.oursBig, false, 0, 0, "There was a change in the original document."},
      {files.ours, files.ours, false, 0, 0,
       "Unexpected number of revisions in the signed PDF. Number of revisions in the original document: 2. "
       "Number of revisions in the signed document: 2"},
      {files.padded, files.handInfo, false, 0, 0, "The current revision is smaller than the original document."},
      {files.dir + "/missing.pdf", files.ours, false, JVOPDF_E_INTERNAL, 0,
       "PDFCore raised exception during analysis of incremental update. errCode=5 errText=PDFCore error"},
      {files.dir + "/ours.pdf.covered", files.ours, false, JVOPDF_E_INTERNAL, 0,
       "PDFCore raised exception during analysis of incremental update. errCode="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " | " + c.open);
    if (c.fromMemory) {
      const std::string bytes = ReadFile(c.open);
      ASSERT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<unsigned>(bytes.size())),
                0);
    } else {
      ASSERT_EQ(JVOPDF_OpenFile(W(c.open).c_str()), 0);
    }
    RecordingLog::Clear();
    int answer = 7;
    EXPECT_EQ(JVOPDF_AnalyzeIncrementalUpdate(W(c.base).c_str(), &answer), c.rc);
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(Logged(c.logged)) << RecordingLog::Dump();
    // The open document is untouched and still usable.
    int pages = 0, isSigned = 0;
    EXPECT_EQ(JVOPDF_GetPageCount(&pages), 0);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(JVOPDF_IsSigned(&isSigned), 0);
  }
}

// Signatures made by the library's own signing function: the first onto qpdf's classic and
// cross-reference-stream files, a second one onto the signed file.
TEST_F(SignedStateTest, SignaturesOfTheSigningFunction) {
  const Files& files = SharedFiles(false);
  ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
  ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES), 0);
  auto sign = [&](const std::string& in, const std::string& name) {
    const std::string out = files.dir + "/" + name;
    EXPECT_EQ(JVOPDF_OpenFile(W(in).c_str()), 0);
    EXPECT_EQ(padestest::SignToFile(out).rc, 0) << apitest::Utf8(LastError());
    return out;
  };
  const std::string classic = sign(files.classic, "lib-classic.pdf");
  const std::string objstm = sign(files.objstm, "lib-objstm.pdf");
  const std::string twice = sign(classic, "lib-twice.pdf");
  const std::pair<std::string, std::string> cases[] = {
      {files.classic, classic}, {files.objstm, objstm}, {classic, twice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    ASSERT_EQ(JVOPDF_OpenFile(W(c.second).c_str()), 0);
    RecordingLog::Clear();
    int answer = 7, isSigned = 7;
    EXPECT_EQ(JVOPDF_AnalyzeIncrementalUpdate(W(c.first).c_str(), &answer), 0);
    EXPECT_EQ(answer, 1) << RecordingLog::Dump();
    EXPECT_EQ(JVOPDF_IsSigned(&isSigned), 0);
    EXPECT_EQ(isSigned, 1);
  }
  // The second signature's file against the unsigned one: two revisions more.
  RecordingLog::Clear();
  int answer = 7;
  EXPECT_EQ(JVOPDF_AnalyzeIncrementalUpdate(W(files.classic).c_str(), &answer), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(Logged("Number of revisions in the original document: 1. Number of revisions in the signed document: 3"))
      << RecordingLog::Dump();
}

}  // namespace

}  // namespace signed_state_test
