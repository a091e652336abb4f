// Signing documents end to end: prepared signatures signed by openssl and
// judged by pdfsig, qpdf and cmp; document time stamps from the test
// authority; a second signature, enumeration and rewriting the last value;
// hostile byte ranges.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "DocFiles.h"
#include "SigTestKit.h"
#include "TestHelpers.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo_testkit/TsaServer.h"

namespace signing_test {

using namespace JVOPDFCoreLib;
using jvo_sig_test::Bytes;
using jvo_sig_test::Entries;
using jvo_sig_test::ExpectCoreError;
using jvo_sig_test::Str;
using jvo_sig_test::W;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

class SigningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { JVOPDFCore_InitOpenSSL(); }
  void SetUp() override { core.reset(PDFCore::Create()); }

  std::string File(const std::string& kind) { return jvo_sig_test::QpdfFixture(dir.path(), kind); }
  // `openssl dgst` of the bytes.
  std::string Digest(const std::string& algorithm, const std::string& data) {
    const std::string path = dir / "digest.bin";
    WriteFile(path, data);
    return RunOk({"openssl", "dgst", "-" + algorithm, "-binary", path}).out;
  }
  // Prepares, signs with openssl over GetDataToBeSigned, inserts and writes `out`.
  void SignInto(const std::string& out) {
    core->SetContentsByteSize(8192);
    core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
    core->InsertSignatureDictionaryContents(Bytes(kit().CmsSign(Str(core->GetDataToBeSigned()))));
    core->WriteFile(W(out));
    core->Close();
  }
  static jvo_sig_test::Kit& kit() { return jvo_sig_test::SharedKit(); }

  TempDir dir{"jvo-signing"};
  std::unique_ptr<PDFCore> core;
};

// The bytes outside the /Contents string of a file's only gap.
std::string Outside(const std::string& bytes, uint64_t offset, uint64_t digits) {
  return bytes.substr(0, offset - 1) + bytes.substr(offset + digits + 1);
}

TEST_F(SigningTest, SignaturesOnQpdfFixtures) {
  enum Target { Own, Buffer, FileTarget, InPlace };
  struct Case {
    const char* kind;
    Target target;
    bool visible;  // text in FreeSans: the update holds the font program
    int contentsSize;
  } cases[] = {
      {"classic", Own, false, 8192},         {"objstm", Buffer, false, 8192},
      {"sigflags", FileTarget, false, 8192}, {"encrypted", InPlace, false, 8192},
      // Updates of several blocks: the font program and /Contents each over 64 KiB.
      {"classic", Own, true, 40000},         {"objstm", Buffer, true, 40000},
      {"sigflags", FileTarget, true, 40000}, {"classic", Buffer, false, 40000},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.kind) + (c.visible ? "-visible" : "") + "-" + std::to_string(c.contentsSize);
    SCOPED_TRACE(name);
    const std::string inputPath = dir / (name + "-input.pdf");
    const std::string input = ReadFile(File(c.kind));
    WriteFile(inputPath, input);
    const std::string out = c.target == InPlace ? inputPath : dir / (name + "-signed.pdf");
    std::vector<unsigned char> buffer;

    core->OpenFile(W(inputPath));
    core->PDFSig_SetReason(L"Schv\u00e1leno");
    if (c.visible) {
      core->PDFSig_SetRectangle(20, 30, 90, 220);
      core->PDFSig_SetAppearance(PDFCore::saText);
      core->PDFSig_SetFontFile(W("/usr/share/fonts/truetype/freefont/FreeSans.ttf"));
      core->PDFSig_SetDescription(L"Digit\u00e1ln\u011b podepsal");
    }
    core->SetContentsByteSize(c.contentsSize);
    core->SetDigestAlgorithm("SHA256");
    if (c.target == Buffer) core->SetOutputBuffer(&buffer);
    if (c.target == FileTarget || c.target == InPlace) core->SetOutputFile(W(out));
    core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);

    const std::string data = Str(core->GetDataToBeSigned());
    if (c.visible) {
      EXPECT_GT(data.size(), input.size() + 2 * 64 * 1024);
    }
    EXPECT_EQ(Str(core->GetDigestToBeSigned("SHA256")), Digest("sha256", data));
    EXPECT_EQ(Str(core->GetDigestToBeSigned("SHA1")), Digest("sha1", data));
    const uint64_t offset = core->GetSignatureContentsOffset();
    const uint64_t digits = core->GetSignatureContentsSize();
    EXPECT_EQ(digits, 2u * (c.contentsSize + 1));
    const std::string prepared = Str(buffer);

    const std::string cms = kit().CmsSign(data);
    core->InsertSignatureDictionaryContents(Bytes(cms));
    if (c.target == InPlace) {
      EXPECT_EQ(ReadFile(inputPath), input) << "written before WriteFile";
    }
    core->WriteFile(W(out));
    const std::string signedBytes = ReadFile(out);
    EXPECT_EQ(Str(core->WritePDFBuffer()), signedBytes);
    core->Close();
    if (c.target == Buffer) {
      EXPECT_EQ(Str(buffer), signedBytes);
      // Insertion changed hex digits of /Contents only.
      ASSERT_EQ(prepared.size(), signedBytes.size());
      EXPECT_EQ(Outside(prepared, offset, digits), Outside(signedBytes, offset, digits));
    }

    // The input is a prefix, the signed bytes are all but the string, and the
    // value stands in it followed by zeros.
    EXPECT_EQ(signedBytes.compare(0, input.size(), input), 0);
    EXPECT_EQ(signedBytes.size(), data.size() + digits + 2);
    EXPECT_EQ(signedBytes[offset - 1], '<');
    EXPECT_EQ(signedBytes[offset + digits], '>');
    EXPECT_EQ(Outside(signedBytes, offset, digits), data);
    std::string hex;
    for (unsigned char b : cms) {
      static const char kHex[] = "0123456789ABCDEF";
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    EXPECT_EQ(signedBytes.substr(offset, digits), hex + std::string(digits - hex.size(), '0'));
    // The final /ByteRange fills the placeholder's width exactly.
    const size_t range = signedBytes.find("/ByteRange", input.size());
    ASSERT_NE(range, std::string::npos);
    const std::string placeholder = signedBytes.substr(range + 11, 45);
    // "[0 a b c]" and blanks.
    std::istringstream numbers(placeholder.substr(1));
    uint64_t v[4] = {1, 0, 0, 0};
    char close = 0;
    numbers >> v[0] >> v[1] >> v[2] >> v[3] >> close;
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], offset - 1);
    EXPECT_EQ(v[2], offset + digits + 1);
    EXPECT_EQ(v[2] + v[3], signedBytes.size());
    EXPECT_EQ(close, ']');
    const size_t closing = placeholder.find(']');
    EXPECT_EQ(placeholder.find_first_not_of(' ', closing + 1), std::string::npos) << placeholder;
    EXPECT_EQ(signedBytes[range + 11 + 45], '/') << signedBytes.substr(range, 70);

    const jvo_testkit::PdfSigReport report = jvo_testkit::PdfSigVerify(out, kit().Nss());
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    const jvo_testkit::PdfSigSignature& sig = report.signatures[0];
    EXPECT_EQ(sig.type, "ETSI.CAdES.detached") << report.text;
    EXPECT_TRUE(sig.Valid()) << report.text;
    EXPECT_TRUE(sig.totalDocumentSigned) << report.text;
    EXPECT_EQ(sig.fieldName, "PAdES-BES_1") << report.text;
    jvo_sig_test::ExpectQpdfCheck(out);

    // /SigFlags 3 on the form, whether it was made or changed from 1.
    const Json::Value table = jvo_sig_test::QpdfTable(out);
    const Json::Value& root = jvo_sig_test::QpdfResolve(table, table["trailer"]["value"]["/Root"]);
    const Json::Value& form = jvo_sig_test::QpdfResolve(table, root["/AcroForm"]);
    EXPECT_EQ(form["/SigFlags"].asInt(), 3);
    EXPECT_EQ(jvo_sig_test::QpdfResolve(table, form["/Fields"]).size(), 1u);
    EXPECT_FALSE(root.isMember("/Version")) << "a 1.4 document needs no higher version";
  }
  // No temporary file was left beside the targets.
  for (const std::string& file : Entries(dir.path())) EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
}

// A signature dictionary without /Type (ISO 32000-1 12.8.1 makes it optional) is enumerated like
// any other, in an encrypted file too, where its /Contents is never encrypted (7.6.1) and is read
// as written. The /Type is blanked in the bytes to sign and, after the value is in, in the file.
// mutool judges every file; pdfsig (poppler 22.12) decrypts the /Contents of such a dictionary in
// an encrypted file and so judges only the others.
TEST_F(SigningTest, SignatureDictionaryWithoutType) {
  const std::string type = "/Type /Sig";
  for (const std::string kind : {"classic", "objstm", "encrypted"}) {
    SCOPED_TRACE(kind);
    core->OpenFile(W(File(kind)));
    core->SetContentsByteSize(8192);
    core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
    std::string covered = Str(core->GetDataToBeSigned());
    const size_t at = covered.rfind(type);
    ASSERT_NE(at, std::string::npos);
    covered.replace(at, type.size(), std::string(type.size(), ' '));
    const std::string cms = kit().CmsSign(covered);
    core->InsertSignatureDictionaryContents(Bytes(cms));
    const std::string out = dir / (kind + "-without-type.pdf");
    core->WriteFile(W(out));
    core->Close();
    std::string bytes = ReadFile(out);
    const size_t inFile = bytes.rfind(type);
    ASSERT_NE(inFile, std::string::npos);
    bytes.replace(inFile, type.size(), std::string(type.size(), ' '));
    WriteFile(out, bytes);

    const std::string mutool = RunOk({"mutool", "sign", "-v", out}).out;
    EXPECT_NE(mutool.find("The document is unchanged since signing."), std::string::npos) << mutool;
    if (kind != "encrypted") {
      const jvo_testkit::PdfSigReport report = jvo_testkit::PdfSigVerify(out, kit().Nss());
      ASSERT_EQ(report.signatures.size(), 1u) << report.text;
      EXPECT_TRUE(report.signatures[0].Valid()) << report.text;
    }
    jvo_sig_test::ExpectQpdfCheck(out);

    core->OpenFile(W(out));
    ASSERT_EQ(core->EnumerateSignatures(), 1);
    const std::string contents = Str(core->GetSignatureData(0));
    EXPECT_EQ(contents.substr(0, cms.size()), cms);
    EXPECT_EQ(contents.find_first_not_of('\0', cms.size()), std::string::npos);
    EXPECT_EQ(Str(core->GetSignatureSignedBytes(0)), covered);
    core->GetSignatureInfo(0);
    EXPECT_EQ(core->SigEnum_GetSubFilter(), L"ETSI.CAdES.detached");
    EXPECT_TRUE(core->SigEnum_GetCoversWholeDocument());
    EXPECT_TRUE(core->SigEnum_GetCoversWholeRevision());
    core->Close();
  }
}

TEST_F(SigningTest, DocumentTimeStamp) {
  jvo_testkit::TsaServer tsa(kit().pki, kit().dir / "tsa");
  tsa.Start();
  core->OpenFile(W(File("classic")));
  core->PDFSig_SetName(L"Not for time stamps");
  core->SetContentsByteSize(6000);
  core->PrepareSignatureDictionary(PDFCore::cpDocTimeStamp);
  const std::string covered = dir / "covered.bin";
  WriteFile(covered, Str(core->GetDataToBeSigned()));
  RunOk({"openssl", "ts", "-query", "-data", covered, "-sha256", "-cert", "-out", dir / "q.tsq"});
  WriteFile(dir / "r.tsr", tsa.Post(ReadFile(dir / "q.tsq")));
  RunOk({"openssl", "ts", "-reply", "-in", dir / "r.tsr", "-token_out", "-out", dir / "token.der"});
  core->InsertSignatureDictionaryContents(Bytes(ReadFile(dir / "token.der")));
  const std::string out = dir / "timestamped.pdf";
  core->WriteFile(W(out));
  core->Close();

  // The token as written verifies over the covered bytes.
  core->OpenFile(W(out));
  ASSERT_EQ(core->EnumerateSignatures(), 1);
  const std::string token = Str(core->GetSignatureData(0));
  WriteFile(dir / "token-read.der", token);
  jvo_testkit::CommandResult verify =
      RunOk({"openssl", "ts", "-verify", "-data", covered, "-in", dir / "token-read.der", "-token_in",
             "-CAfile", tsa.CaFile()});
  EXPECT_NE(verify.out.find("Verification: OK"), std::string::npos) << verify.out << verify.err;
  EXPECT_EQ(Str(core->GetSignatureSignedBytes(0)), ReadFile(covered));
  core->GetSignatureInfo(0);
  EXPECT_EQ(core->SigEnum_GetSignatureName(), L"DocTimeStamp_1");
  EXPECT_EQ(core->SigEnum_GetSubFilter(), L"ETSI.RFC3161");
  EXPECT_EQ(core->SigEnum_GetM(), 0);  // no /M
  EXPECT_TRUE(core->SigEnum_GetCoversWholeDocument());

  const Json::Value table = jvo_sig_test::QpdfTable(out);
  const Json::Value& root = jvo_sig_test::QpdfResolve(table, table["trailer"]["value"]["/Root"]);
  EXPECT_EQ(root["/Version"].asString(), "/1.7");
  const Json::Value& esic = jvo_sig_test::QpdfResolve(table, root["/Extensions"])["/ESIC"];
  EXPECT_EQ(esic["/BaseVersion"].asString(), "/1.7");
  EXPECT_EQ(esic["/ExtensionLevel"].asInt(), 1);
  const Json::Value& form = jvo_sig_test::QpdfResolve(table, root["/AcroForm"]);
  const Json::Value& field =
      jvo_sig_test::QpdfResolve(table, jvo_sig_test::QpdfResolve(table, form["/Fields"])[0]);
  const Json::Value& sig = jvo_sig_test::QpdfResolve(table, field["/V"]);
  EXPECT_EQ(sig["/Type"].asString(), "/DocTimeStamp");
  EXPECT_EQ(sig["/SubFilter"].asString(), "/ETSI.RFC3161");
  EXPECT_EQ(sig["/Filter"].asString(), "/Adobe.PPKMS");
  for (const char* key : {"/M", "/Name", "/Reason", "/Location", "/ContactInfo"})
    EXPECT_FALSE(sig.isMember(key)) << key;
  jvo_sig_test::ExpectQpdfCheck(out);
}

TEST_F(SigningTest, SecondSignatureEnumerationAndRewrittenContents) {
  const std::string first = dir / "first.pdf", second = dir / "second.pdf";
  core->OpenFile(W(File("classic")));
  core->PDFSig_SetName(L"Jan Nov\u00e1k");
  core->PDFSig_SetReason(L"Approval");
  core->PDFSig_SetLocation(L"Praha");
  core->PDFSig_SetContactInfo(L"jan@example.com");
  core->SetContentsByteSize(8192);
  core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
  const time_t firstTime = core->PDFSig_GetM();
  core->InsertSignatureDictionaryContents(Bytes(kit().CmsSign(Str(core->GetDataToBeSigned()))));
  core->WriteFile(W(first));
  core->Close();
  core->OpenFile(W(first));
  core->PDFSig_SetReason(L"");  // no /Reason this time
  SignInto(second);

  const std::string bytes = ReadFile(second);
  const jvo_testkit::PdfSigReport report = jvo_testkit::PdfSigVerify(second, kit().Nss());
  ASSERT_EQ(report.signatures.size(), 2u) << report.text;
  const std::vector<std::string> dumps = jvo_testkit::PdfSigDump(second);
  ASSERT_EQ(dumps.size(), 2u);

  core->OpenFile(W(second));
  ASSERT_EQ(core->EnumerateSignatures(), 2);
  EXPECT_EQ(core->SigIndex_GetLastSignature(), 1);
  const wchar_t* names[] = {L"PAdES-BES_1", L"PAdES-BES_2"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    core->GetSignatureInfo(i);
    EXPECT_EQ(core->SigEnum_GetSignatureName(), names[i]);
    // pdfsig's view of the same signature, found by its field name.
    size_t j = 0;
    while (j < 2 && W(report.signatures[j].fieldName) != names[i]) ++j;
    ASSERT_LT(j, 2u) << report.text;
    const jvo_testkit::PdfSigSignature& peer = report.signatures[j];
    EXPECT_TRUE(peer.Valid()) << report.text;
    EXPECT_EQ(peer.totalDocumentSigned, i == 1);
    EXPECT_EQ(core->SigEnum_GetCoversWholeDocument(), i == 1);
    EXPECT_TRUE(core->SigEnum_GetCoversWholeRevision());
    EXPECT_EQ(core->SigEnum_GetNotBeforeRevision(), i + 1);
    EXPECT_EQ(Str(core->GetSignatureData(i)), dumps[j]);
    std::string signedBytes;
    for (const auto& r : peer.ranges) signedBytes += bytes.substr(r.first, r.second - r.first);
    EXPECT_EQ(Str(core->GetSignatureSignedBytes(i)), signedBytes);
    std::string streamed;
    core->ReadSignatureSignedBytes(
        i, [&](const unsigned char* data, size_t size) { streamed.append(reinterpret_cast<const char*>(data), size); });
    EXPECT_EQ(streamed, signedBytes);
    EXPECT_EQ(core->SigEnum_GetFilter(), L"Adobe.PPKMS");
    EXPECT_EQ(core->SigEnum_GetSubFilter(), L"ETSI.CAdES.detached");
    EXPECT_EQ(core->SigEnum_GetName(), L"Jan Nov\u00e1k");
    EXPECT_EQ(core->SigEnum_GetReason(), i == 0 ? L"Approval" : L"");
    EXPECT_EQ(core->SigEnum_GetLocation(), L"Praha");
    EXPECT_EQ(core->SigEnum_GetContactInfo(), L"jan@example.com");
  }
  core->GetSignatureInfo(0);
  EXPECT_EQ(core->SigEnum_GetM(), static_cast<int64_t>(firstTime));
  ExpectCoreError([&] { core->GetSignatureInfo(2); }, ERR_BAD_ARGUMENT);
  ExpectCoreError([&] { core->GetSignatureData(-1); }, ERR_BAD_ARGUMENT);
  // Reading changed nothing: there is nothing to write.
  ExpectCoreError([&] { core->WritePDFBuffer(); }, ERR_NOTHING_SAVED);

  // A value as long as the present one leaves no zero after it: refused.
  const std::vector<unsigned char> present = core->GetSignatureData(1);
  ExpectCoreError([&] { core->ModifyLastSignatureDictionaryContents(present); }, ERR_CONTENTS_TOO_LARGE);
  // A new signature of the same bytes, one byte shorter than the present value. Made in the same
  // second by the same signer it would be the same bytes: its signed attributes differ.
  std::vector<unsigned char> value = Bytes(kit().CmsSign(Str(core->GetSignatureSignedBytes(1)), {"-nosmimecap"}));
  ASSERT_LT(value.size(), present.size() - 1);
  value.resize(present.size() - 1, 0);
  core->ModifyLastSignatureDictionaryContents(value);
  const std::string rewritten = dir / "rewritten.pdf";
  core->WriteFile(W(rewritten));
  core->Close();
  const std::string after = ReadFile(rewritten);
  ASSERT_EQ(after.size(), bytes.size());
  // `cmp -l` lists the changed bytes (1-based): hex digits of the last /Contents only.
  const jvo_testkit::PdfSigSignature& last = report.signatures[0].fieldName == "PAdES-BES_2"
                                                 ? report.signatures[0]
                                                 : report.signatures[1];
  const uint64_t gapStart = last.ranges[0].second, gapEnd = last.ranges[1].first;
  std::istringstream changes(jvo_testkit::RunCommand({"cmp", "-l", second, rewritten}).out);
  uint64_t position = 0;
  int changed = 0;
  std::string rest;
  while (changes >> position && std::getline(changes, rest)) {
    ++changed;
    EXPECT_GT(position - 1, gapStart);
    EXPECT_LT(position - 1, gapEnd - 1);
  }
  EXPECT_GT(changed, 100);
  const jvo_testkit::PdfSigReport again = jvo_testkit::PdfSigVerify(rewritten, kit().Nss());
  ASSERT_EQ(again.signatures.size(), 2u) << again.text;
  for (const auto& s : again.signatures) EXPECT_TRUE(s.Valid()) << again.text;
  core->OpenFile(W(rewritten));
  core->EnumerateSignatures();
  value.push_back(0);
  EXPECT_EQ(core->GetSignatureData(1), value);
  core->Close();

  // A later unsigned update: the last signature no longer ends the file.
  core->OpenFile(W(second));
  core->prepareSignatureAppearance();
  const std::string updated = dir / "updated.pdf";
  core->WriteFile(W(updated));
  core->Close();
  core->OpenFile(W(updated));
  ExpectCoreError([&] { core->ModifyLastSignatureDictionaryContents({0x30}); }, ERR_BYTE_RANGE_MISMATCH);
  ExpectCoreError([&] { core->WritePDFBuffer(); }, ERR_NOTHING_SAVED);
  core->Close();
  core->OpenFile(W(File("classic")));
  ExpectCoreError([&] { core->ModifyLastSignatureDictionaryContents({0x30}); }, ERR_NO_SIGNATURE);
}

// Files with one signature field whose dictionary is given.
std::string SignedByHand(const std::string& signature, const std::string& tail = "") {
  jvo_doc_test::FileBuilder f("%PDF-1.7\n");
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>");
  f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [4 0 R] >>");
  f.Obj(4, "<< /FT /Sig /T (Signature1) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
  f.Obj(5, signature);
  f.Raw(tail);
  f.Classic("/Size 6 /Root 1 0 R");
  return f.Bytes();
}

std::string Padded(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%010llu", static_cast<unsigned long long>(value));
  return text;
}

TEST_F(SigningTest, ContentsElsewhereThanTheGapAreNotRewritten) {
  // The gap of /ByteRange is a decoy string of the right length in a comment.
  const std::string zeros = "[0000000000 0000000000 0000000000 0000000000]";
  std::string file = SignedByHand(
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents <0000> "
      "/ByteRange " + zeros + " >>",
      "%<0000>\n");
  const uint64_t decoy = file.find("%<0000>") + 1;
  const std::string range = "[0000000000 " + Padded(decoy) + " " + Padded(decoy + 6) + " " +
                            Padded(file.size() - decoy - 6) + "]";
  file.replace(file.find(zeros), zeros.size(), range);
  core->OpenPDFBuffer(Bytes(file));
  ASSERT_EQ(core->EnumerateSignatures(), 1);
  ExpectCoreError([&] { core->ModifyLastSignatureDictionaryContents({0x30}); }, ERR_BYTE_RANGE_MISMATCH);
  ExpectCoreError([&] { core->WritePDFBuffer(); }, ERR_NOTHING_SAVED);

  // The same file with the gap on the string itself is rewritten in place.
  core->Close();
  std::string honest = file;
  const uint64_t string = honest.find("/Contents <0000>") + 10;
  const std::string range2 = "[0000000000 " + Padded(string) + " " + Padded(string + 6) + " " +
                             Padded(honest.size() - string - 6) + "]";
  honest.replace(honest.find(range), range.size(), range2);
  core->OpenPDFBuffer(Bytes(honest));
  core->ModifyLastSignatureDictionaryContents({0xAB});
  std::string expected = honest;
  expected.replace(string, 6, "<AB00>");
  EXPECT_EQ(Str(core->WritePDFBuffer()), expected);
}

// A signature covers its revision only when the gap of its /ByteRange is its own /Contents string
// where that lies in the file: not a decoy of the same length, not an object holding a string, not
// the place the string has in the decoded data of an object stream. Only that string is rewritten.
TEST_F(SigningTest, CoverageNeedsTheGapOnTheDictionarysOwnString) {
  const std::string zeros = "[0000000000 0000000000 0000000000 0000000000]";
  auto dictionary = [&](const std::string& contents) {
    return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents " + contents +
           " /ByteRange " + zeros + " >>";
  };
  // The file with its gap at the 6 bytes from `gap` on.
  auto withGap = [&](std::pair<std::string, uint64_t> file) {
    const uint64_t gap = file.second;
    file.first.replace(file.first.find(zeros), zeros.size(),
                       "[0000000000 " + Padded(gap) + " " + Padded(gap + 6) + " " +
                           Padded(file.first.size() - gap - 6) + "]");
    return std::make_pair(file.first, gap);
  };
  // The field (object 4) with its dictionary by reference (object 5) or in place, either in an
  // object stream or not, and the gap on the string; object 8 is the string <0000>.
  auto build = [&](bool inStream, bool inPlace, const std::string& contents = "<0000>") {
    jvo_doc_test::FileBuilder f("%PDF-1.7\n");
    f.Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>");
    f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    const std::string field = "<< /FT /Sig /T (Signature1) /V " + (inPlace ? dictionary(contents) : "5 0 R") + " >>";
    const std::string object = inPlace ? field : dictionary(contents);
    const unsigned number = inPlace ? 4 : 5;
    uint64_t gap = 0;
    if (inStream) {
      const std::string objects = std::to_string(number) + " 0 " + object;
      f.Stream(6, "/Type /ObjStm /N 1 /First 4", objects);
      f.Compressed(number, 6, 0);
      gap = objects.find(contents);
    } else {
      gap = f.Obj(number, object) + 8 + object.find(contents);
    }
    if (!inPlace) f.Obj(4, field);
    const size_t string = f.Obj(8, "<0000>");
    if (contents == "8 0 R") gap = string;
    f.XRefStream(7, "/Size 9 /Root 1 0 R");
    return withGap({f.Bytes(), gap});
  };
  const std::string plain = SignedByHand(dictionary("<0000>"), "%<0000>\n");
  const struct {
    const char* name;
    std::pair<std::string, uint64_t> file;  // and where the gap is
    bool covers;
  } cases[] = {
      {"own string", withGap({plain, plain.find("/Contents <0000>") + 10}), true},
      {"own string in place in the field", build(false, true), true},
      {"decoy in a comment", withGap({plain, plain.find("%<0000>") + 1}), false},
      {"string object", build(false, false, "8 0 R"), false},
      // The string's place in the decoded data of the object stream.
      {"in an object stream", build(true, false), false},
      {"in place in a field in an object stream", build(true, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core->OpenPDFBuffer(Bytes(c.file.first));
    ASSERT_EQ(core->EnumerateSignatures(), 1);
    core->GetSignatureInfo(0);
    EXPECT_EQ(core->SigEnum_GetCoversWholeDocument(), c.covers);
    EXPECT_EQ(core->SigEnum_GetCoversWholeRevision(), c.covers);
    if (c.covers) {
      core->ModifyLastSignatureDictionaryContents({0xAB});
      std::string expected = c.file.first;
      expected.replace(c.file.second, 6, "<AB00>");
      EXPECT_EQ(Str(core->WritePDFBuffer()), expected);
    } else {
      ExpectCoreError([&] { core->ModifyLastSignatureDictionaryContents({0xAB}); }, ERR_BYTE_RANGE_MISMATCH);
    }
    core->Close();
  }
}

// Peak resident memory of this process, in kB.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(SigningTest, ByteRangeClaimingGigabytesIsRefusedWithoutAllocating) {
  core->OpenPDFBuffer(Bytes(SignedByHand(
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents <00> "
      "/ByteRange [0 100 200 2000000000] >>")));
  ASSERT_EQ(core->EnumerateSignatures(), 1);
  const long before = PeakResidentKb();
  ExpectCoreError([&] { core->GetSignatureSignedBytes(0); }, ERR_GENERAL);
  ExpectCoreError([&] { core->ReadSignatureSignedBytes(0, [](const unsigned char*, size_t) {}); }, ERR_GENERAL);
  core->GetSignatureInfo(0);
  EXPECT_FALSE(core->SigEnum_GetCoversWholeDocument());
  EXPECT_FALSE(core->SigEnum_GetCoversWholeRevision());
  EXPECT_LT(PeakResidentKb() - before, 64 * 1024) << "peak memory grew";

  // Overlapping segments that together claim more than the input.
  PDFStandardSignatureDictionary repeated(0, 0, nullptr);
  PDFArray* range = new PDFArray();
  for (int i = 0; i < 1000; ++i) {
    range->Add(PDFInteger::CreateDirect(0));
    range->Add(PDFInteger::CreateDirect(300));
  }
  repeated.SetByteRange(range, true);
  ExpectCoreError([&] { core->GetSignatureSignedBytes(&repeated); }, ERR_GENERAL);
}

TEST_F(SigningTest, FieldNamesAndNestedFields) {
  // Text fields named PAdES-BES_1 and _7, and a signature field under /Kids.
  const std::string file = jvo_sig_test::BaseDocument(
      "/AcroForm << /Fields [7 0 R 8 0 R 9 0 R] >>",
      {"<< /FT /Tx /T (PAdES-BES_1) >>", "<< /FT /Tx /T (PAdES-BES_7) >>",
       "<< /T (Parent) /Kids [10 0 R] >>",
       "<< /FT /Sig /Parent 9 0 R /T (Kid) /V 11 0 R >>",
       "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> /ByteRange [0 1 2 3] >>"});
  core->OpenPDFBuffer(Bytes(file));
  EXPECT_EQ(core->EnumerateSignatures(), 0);
  EXPECT_EQ(core->SigIndex_GetLastSignature(), -1);
  core->SetContentsByteSize(0);
  core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
  core->InsertSignatureDictionaryContents({});
  const std::string out = dir / "names.pdf";
  core->WriteFile(W(out));
  core->Close();
  core->OpenFile(W(out));
  ASSERT_EQ(core->EnumerateSignatures(), 1);
  core->GetSignatureInfo(0);
  EXPECT_EQ(core->SigEnum_GetSignatureName(), L"PAdES-BES_8");
  // A reserve of 0 is one zero byte.
  EXPECT_EQ(core->GetSignatureData(0), (std::vector<unsigned char>{0}));
  EXPECT_NE(ReadFile(out).find("/Contents <00>"), std::string::npos);
  core->Close();

  // Time stamps count their own names only.
  core->OpenPDFBuffer(Bytes(file));
  core->PrepareSignatureDictionary(PDFCore::cpDocTimeStamp);
  core->InsertSignatureDictionaryContents({});
  const std::string ts = Str(core->WritePDFBuffer());
  EXPECT_NE(ts.find("/T (\\376\\377\\000D\\000o\\000c"), std::string::npos);
  core->Close();
  core->OpenPDFBuffer(Bytes(ts));
  core->EnumerateSignatures();
  core->GetSignatureInfo(0);
  EXPECT_EQ(core->SigEnum_GetSignatureName(), L"DocTimeStamp_1");
}

TEST_F(SigningTest, ReserveLimitsTheValue) {
  core->OpenFile(W(File("classic")));
  core->SetContentsByteSize(8192);
  core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
  ExpectCoreError([&] { core->InsertSignatureDictionaryContents(std::vector<unsigned char>(8193, 1)); }, ERR_CONTENTS_TOO_LARGE);
  core->InsertSignatureDictionaryContents(std::vector<unsigned char>(8192, 0xAB));
  const std::string out = Str(core->WritePDFBuffer());
  EXPECT_NE(out.find("ABAB00>"), std::string::npos);
  ExpectCoreError([&] { core->InsertSignatureDictionaryContents({1}); }, ERR_NOT_PREPARED);
  core->Close();

  // An output prepared for a file and never written leaves nothing behind: the new file has no
  // name in the folder until it is written.
  TempDir target("jvo-signing-target");
  core->OpenFile(W(File("classic")));
  core->SetOutputFile(W(target / "never.pdf"));
  core->PrepareSignatureDictionary(PDFCore::cpPAdESBES);
  EXPECT_TRUE(Entries(target.path()).empty());
  core->Close();
  EXPECT_TRUE(Entries(target.path()).empty());
}

// A document just below 2 GiB (sparse: only its ends hold data).
TEST_F(SigningTest, OutputReaching2GiBIsRefused) {
  const std::string path = dir / "near2g.pdf";
  const uint64_t base = (1ULL << 31) - 8192;
  jvo_doc_test::FileBuilder tail("");
  tail.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  tail.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  tail.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  std::string objects = tail.Bytes();
  std::string xref = "xref\n0 4\n0000000000 65535 f \n";
  for (unsigned n = 1; n <= 3; ++n)
    xref += Padded(base + objects.find(std::to_string(n) + " 0 obj")) + " 00000 n \n";
  const std::string end = xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" +
                          std::to_string(base + objects.size()) + "\n%%EOF\n";
  {
    std::ofstream f(path, std::ios::binary);
    f << "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    f.seekp(static_cast<std::streamoff>(base));
    f << objects << end;
  }
  core->OpenFile(W(path));
  EXPECT_EQ(core->Document_GetPageCount(), 1);
  core->SetContentsByteSize(4000);
  ExpectCoreError([&] { core->PrepareSignatureDictionary(PDFCore::cpPAdESBES); }, ERR_GENERAL);
  core->Close();
  unlink(path.c_str());
}

}  // namespace

}  // namespace signing_test
