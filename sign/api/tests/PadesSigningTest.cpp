// PAdES signatures, document time stamps and signature time stamps made through the JVOPDF_
// interface, judged by pdfsig, openssl cms, openssl ts, qpdf and cmp.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "DocFiles.h"
#include "PadesKit.h"
#include "jvo/Locations.h"
#include "jvo/api/JVOPDF.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/TestCard.h"

namespace pades_signing_test {

using apitest::Code;
using apitest::LastError;
using apitest::W;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;
using namespace padestest;

namespace {

class PadesSigningTest : public apitest::ThreadTest {
 protected:
  std::string Path(const std::string& name) const { return Dir() + "/" + name; }
  // A fresh copy of the A4 document, opened.
  std::string OpenCopy(const std::string& name, const std::string& source = apitest::A4Pdf()) {
    const std::string path = CopyOf(source, name);
    EXPECT_EQ(JVOPDF_OpenFile(W(path).c_str()), 0);
    return path;
  }
  static std::string Str(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
};

// `openssl cms -verify` of a detached CMS over the covered bytes, with the test root trusted.
void ExpectCmsVerifies(const std::string& cms, const std::string& covered) {
  const std::string cmsFile = Dir() + "/verify.p7s", content = Dir() + "/covered.bin";
  const std::string cas = Dir() + "/cas.pem";
  WriteFile(cmsFile, cms);
  WriteFile(content, covered);
  WriteFile(cas, ReadFile(Pki().Root().certPem) + ReadFile(Pki().Intermediate().certPem));
  const jvo_testkit::CommandResult r =
      RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", cmsFile, "-content", content,
                  "-CAfile", cas, "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Verification successful"), std::string::npos) << r.err;
}

// `openssl ts -verify -digest` of a signature time stamp: its imprint is the SHA-256 of the
// signature value of the CMS's one signer.
void ExpectSignatureTimeStampVerifies(const std::string& cms, const std::string& reportedToken) {
  jvo_testkit::CmsSignerParts signer;
  EXPECT_EQ(TokenOfSignatureVerifies(cms, Tsa().CaFile(), &signer), "");
  ASSERT_EQ(signer.timeStamps.size(), 1u);
  EXPECT_EQ(signer.unsignedAttributes, 1);
  EXPECT_EQ(signer.timeStamps[0], reportedToken);
}

// Checks a file holding one newest PAdES-BES signature of ours under `field`: pdfsig, the
// attributes of the CMS, openssl cms over the covered bytes, and the reported hash.
void ExpectPadesBes(const std::string& pdf, const std::string& field, const SignResult& result) {
  const jvo_testkit::PdfSigReport report = PdfSig(pdf);
  const jvo_testkit::PdfSigSignature& sig = FieldOf(report, field);
  EXPECT_EQ(sig.type, "ETSI.CAdES.detached") << report.text;
  EXPECT_TRUE(sig.Valid()) << report.text;
  EXPECT_TRUE(sig.totalDocumentSigned) << report.text;
  const std::vector<std::string> values = SignatureValues(pdf);
  size_t index = 0;
  while (index < report.signatures.size() && report.signatures[index].fieldName != field) ++index;
  ASSERT_LT(index, values.size());
  const std::string cms = values[index];
  WriteFile(Dir() + "/print.p7s", cms);
  const std::string printed =
      RunOk({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", Dir() + "/print.p7s"}).out;
  // The signer's own attributes; a time-stamp token in the unsigned ones has its own.
  const std::string signedPart = printed.substr(0, printed.find("unsignedAttrs"));
  EXPECT_NE(signedPart.find("signingCertificateV2"), std::string::npos) << printed;
  EXPECT_EQ(signedPart.find("signingTime"), std::string::npos) << printed;
  const std::string covered = CoveredBytes(pdf, sig);
  ExpectCmsVerifies(cms, covered);
  EXPECT_EQ(Hex(result.hashValue), Sha256Hex(covered));
  EXPECT_EQ(result.hashAlg, JVOPDF_hashSHA256);
}

// PKCS#12 signer, invisible PAdES-BES: to a file, onto its own input (a second signature), and
// from memory to memory.
TEST_F(PadesSigningTest, Pkcs12SignaturesToFileInPlaceAndMemory) {
  const std::string out = Path("bes.pdf");
  OpenCopy("bes-in.pdf");
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  const long before = static_cast<long>(std::time(nullptr));
  const SignResult first = SignToFile(out);
  ASSERT_EQ(first.rc, 0) << Str({apitest::Utf8(LastError())});
  EXPECT_GE(first.signingTime, before);
  EXPECT_LE(first.signingTime, static_cast<long>(std::time(nullptr)));
  EXPECT_TRUE(first.token.empty());
  ExpectPadesBes(out, "PAdES-BES_1", first);
  RunOk({"qpdf", "--check", out});

  // The location of the value just written: the hex digits between the two ranges.
  const jvo_testkit::PdfSigSignature sig = FieldOf(PdfSig(out), "PAdES-BES_1");
  int offset = 0, size = 0;
  ASSERT_EQ(JVOPDF_GetLastSigContentsLocation(&offset, &size), 0);
  EXPECT_EQ(static_cast<uint64_t>(offset), sig.ranges[0].second + 1);
  EXPECT_EQ(static_cast<uint64_t>(size), sig.ranges[1].first - sig.ranges[0].second - 2);
  // Signing closed the document.
  int pages = 0;
  EXPECT_EQ(JVOPDF_GetPageCount(&pages), JVOPDF_E_NO_FILE);

  // A second signature written over the file it reads.
  ASSERT_EQ(JVOPDF_OpenFile(W(out).c_str()), 0);
  const SignResult second = SignToFile(out);
  ASSERT_EQ(second.rc, 0) << apitest::Utf8(LastError());
  const jvo_testkit::PdfSigReport both = PdfSig(out);
  ASSERT_EQ(both.signatures.size(), 2u) << both.text;
  EXPECT_TRUE(FieldOf(both, "PAdES-BES_1").Valid());
  EXPECT_FALSE(FieldOf(both, "PAdES-BES_1").totalDocumentSigned);
  ExpectPadesBes(out, "PAdES-BES_2", second);

  // Memory in, memory out; the caller's buffer is gone before signing.
  {
    std::string input = ReadFile(apitest::A4Pdf());
    ASSERT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(input.data()),
                                        static_cast<unsigned>(input.size())),
              0);
    std::string().swap(input);
  }
  const SignResult memory = SignToMemory();
  ASSERT_EQ(memory.rc, 0) << apitest::Utf8(LastError());
  const std::string fromMemory = Path("bes-memory.pdf");
  WriteFile(fromMemory, memory.document);
  ExpectPadesBes(fromMemory, "PAdES-BES_1", memory);
}

// The card (SoftHSM2 through the stand-in, the PIN from the PIN-dialog stand-in), a visible
// signature with image and text on the last page, placed in millimetres from the top edge.
TEST_F(PadesSigningTest, CardSignatureVisibleInMillimetres) {
  jvo_testkit::TestPki& pki = Pki();
  const jvo_testkit::PkiCert& holder = pki.EndEntity("padescard", "/C=CZ/O=JVO Test/CN=Karta Podepisující");
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog dialog;
  card.CreateToken("PAdES Card", "87654321", "1234");
  card.Import("PAdES Card", "1234", "privkey", holder.keyDer, "02", "holder");
  card.Import("PAdES Card", "1234", "cert", holder.certDer, "02", "holder");
  dialog.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  const std::wstring engine = W(jvo::locations::Pkcs11EngineIn(JVO_TEST_LIBRARY_FOLDER));
  ASSERT_EQ(JVOPDF_InitPkcs11(W(jvo_testkit::TestCard::StandInModule()).c_str(), engine.c_str()), 0);

  const std::string image = Path("stamp.png");
  RunOk({"convert", "-size", "160x80", "gradient:navy-gold", image});
  OpenCopy("visible-in.pdf", apitest::ThreePagePdf());
  const std::string der = ReadFile(holder.certDer);
  ASSERT_EQ(JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()),
                                                   static_cast<unsigned>(der.size())),
            0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
  const std::wstring imagePath = W(image);
  JVOPDF_VisibleSignatureOptions v{};
  v.type = 2;
  v.page = -1;
  v.description = L"Podepsal: Karta Podepisující\nPraha";
  v.signatureRectangle = {20.0f, -15.0f, 90.0f, 30.0f};  // 20 mm from the left, 15 mm below the top
  v.signatureImage = JVOPDF_idtFile;
  v.signatureImageFilename = imagePath.c_str();
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
  ASSERT_EQ(JVOPDF_SetUseMetricSystem(1), 0);

  const std::string out = Path("visible.pdf");
  const SignResult r = SignToFile(out);
  ASSERT_EQ(r.rc, 0) << apitest::Utf8(LastError());
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});
  ExpectPadesBes(out, "PAdES-BES_1", r);
  RunOk({"qpdf", "--check", out});

  // The widget on page 3 (A5 landscape, 595.276 x 419.528) at the converted rectangle.
  const std::string bytes = ReadFile(out);
  const size_t at = bytes.rfind("/Rect [");
  ASSERT_NE(at, std::string::npos);
  double x0, y0, x1, y1;
  ASSERT_EQ(std::sscanf(bytes.c_str() + at, "/Rect [%lf %lf %lf %lf]", &x0, &y0, &x1, &y1), 4);
  const double unit = 25.4 / 72;
  EXPECT_NEAR(x0, 20 / unit, 0.01);
  EXPECT_NEAR(x1 - x0, 90 / unit, 0.01);
  EXPECT_NEAR(y1, 419.528 - 15 / unit, 0.01);
  EXPECT_NEAR(y1 - y0, 30 / unit, 0.01);

  // The rendering is kept for a look.
  const std::string kept = std::string(JVO_TEST_LIBRARY_FOLDER) + "/artefacts";
  RunOk({"mkdir", "-p", kept});
  RunOk({"pdftoppm", "-png", "-r", "60", "-f", "3", "-l", "3", "-singlefile", out, kept + "/pades-visible"});
  EXPECT_TRUE(jvo_testkit::FileExists(kept + "/pades-visible.png"));

  ASSERT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  EXPECT_EQ(JVOPDF_ClosePkcs11(), 0);
}

// Signature time stamps of the local authority, directly and through tinyproxy with Basic
// credentials, and a document time stamp.
TEST_F(PadesSigningTest, SignatureAndDocumentTimeStamps) {
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES, 1), 0);
  ASSERT_EQ(SetTimeStampServer(Tsa().Url()), 0);
  OpenCopy("ts-in.pdf");
  const SignResult direct = SignToFile(Path("ts-direct.pdf"));
  ASSERT_EQ(direct.rc, 0) << apitest::Utf8(LastError());
  ExpectPadesBes(Path("ts-direct.pdf"), "PAdES-BES_1", direct);
  ExpectSignatureTimeStampVerifies(SignatureValues(Path("ts-direct.pdf")).at(0), direct.token);

  jvo_testkit::Tinyproxy proxy(Path("proxy"));
  proxy.Start("proxyuser", "proxyheslo");
  const std::wstring proxyAddress = W("http://127.0.0.1:" + std::to_string(proxy.Port()));
  JVOPDF_ConnectionOptions c{};
  c.connectionType = JVOPDF_connViaProxy;
  c.connectionAPI = JVOPDF_connJvoHTTP;
  c.proxyAddress = proxyAddress.c_str();
  c.proxyUser = L"proxyuser";
  c.proxyPassword = L"wrong";
  ASSERT_EQ(JVOPDF_SetConnectionOptions(c), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(Path("ts-in.pdf")).c_str()), 0);
  // The proxy's 401 (time-stamp cause 125, which has no result code of its own), not a failed
  // connection: the reset that follows the answer does not hide it.
  EXPECT_EQ(SignToFile(Path("ts-proxy.pdf")).rc, JVOPDF_E_CRYPTO_APPLICATION);
  EXPECT_FALSE(jvo_testkit::FileExists(Path("ts-proxy.pdf")));
  c.proxyPassword = L"proxyheslo";
  ASSERT_EQ(JVOPDF_SetConnectionOptions(c), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(Path("ts-in.pdf")).c_str()), 0);
  const SignResult proxied = SignToFile(Path("ts-proxy.pdf"));
  ASSERT_EQ(proxied.rc, 0) << apitest::Utf8(LastError()) << proxy.Log();
  ExpectSignatureTimeStampVerifies(SignatureValues(Path("ts-proxy.pdf")).at(0), proxied.token);
  EXPECT_NE(proxy.Log().find("127.0.0.1"), std::string::npos) << proxy.Log();

  // A document time stamp over the covered bytes: the token is the /Contents value.
  c = JVOPDF_ConnectionOptions{};
  c.connectionAPI = JVOPDF_connJvoHTTP;
  ASSERT_EQ(JVOPDF_SetConnectionOptions(c), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spDocTimeStamp), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(Path("ts-direct.pdf")).c_str()), 0);
  const long before = static_cast<long>(std::time(nullptr));
  const SignResult docTs = SignToFile(Path("doc-ts.pdf"));
  ASSERT_EQ(docTs.rc, 0) << apitest::Utf8(LastError());
  const jvo_testkit::PdfSigReport report = PdfSig(Path("doc-ts.pdf"));
  ASSERT_EQ(report.signatures.size(), 2u) << report.text;
  const jvo_testkit::PdfSigSignature& ts = FieldOf(report, "DocTimeStamp_1");
  // pdfsig calls the type "unknown"; the dictionary names it.
  EXPECT_NE(ReadFile(Path("doc-ts.pdf")).find("/SubFilter /ETSI.RFC3161"), std::string::npos);
  EXPECT_TRUE(ts.totalDocumentSigned);
  EXPECT_TRUE(FieldOf(report, "PAdES-BES_1").Valid()) << report.text;
  const std::string covered = CoveredBytes(Path("doc-ts.pdf"), ts);
  WriteFile(Path("doc-ts-covered.bin"), covered);
  size_t index = report.signatures[0].fieldName == "DocTimeStamp_1" ? 0 : 1;
  const std::string token = SignatureValues(Path("doc-ts.pdf")).at(index);
  EXPECT_EQ(token, docTs.token);
  WriteFile(Path("doc-ts.tst"), token);
  const jvo_testkit::CommandResult v =
      RunCommand({"openssl", "ts", "-verify", "-data", Path("doc-ts-covered.bin"), "-token_in", "-in",
                  Path("doc-ts.tst"), "-CAfile", Tsa().CaFile()});
  EXPECT_NE((v.out + v.err).find("Verification: OK"), std::string::npos) << v.out << v.err;
  EXPECT_EQ(Hex(docTs.hashValue), Sha256Hex(covered));
  EXPECT_EQ(docTs.hashAlg, JVOPDF_hashSHA256);
  EXPECT_GE(docTs.signingTime, before - 2);
  EXPECT_LE(docTs.signingTime, static_cast<long>(std::time(nullptr)) + 2);
}

// A time-stamp authority that stalls ends the signing at the deadline of the settings file (read
// when the connection options are set); a value that is no number leaves its default.
TEST_F(PadesSigningTest, StallingAuthorityEndsAtTheSettingsDeadline) {
  jvo_testkit::TempDir root;
  jvo_testkit::ScopedEnv env;
  env.Set("JVO_ROOT", root.path().c_str());
  apitest::WriteSettings("[HTTP]\nIdleTimeout=ten\nTimeStampTimeout=2\n");
  JVOPDF_ConnectionOptions c{};
  c.connectionAPI = JVOPDF_connJvoHTTP;
  ASSERT_EQ(JVOPDF_SetConnectionOptions(c), 0);
  bool warned = false;
  for (const std::wstring& line : apitest::VelmarkLines(3))
    warned = warned || line.find(L"[HTTP] IdleTimeout is not a whole number") != std::wstring::npos;
  EXPECT_TRUE(warned);
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES, 1), 0);
  for (const char* mode : {"silent", "drip"}) {
    SCOPED_TRACE(mode);
    jvo_testkit::HostilePeer peer(Path(std::string("hostile-") + mode));
    peer.Start(mode, "application/timestamp-reply");
    ASSERT_EQ(SetTimeStampServer("http://127.0.0.1:" + std::to_string(peer.Port()) + "/tsa"), 0);
    OpenCopy(std::string("stall-") + mode + ".pdf");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SignToFile(Path(std::string("stalled-") + mode + ".pdf")).rc, JVOPDF_E_TSA_CONNECTION);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 1.8);
    EXPECT_LT(seconds, 2 + 3);
  }
}

// A signature time stamp added later changes only hex digits of the last /Contents; one per
// signature.
TEST_F(PadesSigningTest, TimeStampAddedToTheLastSignatureInPlace) {
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  OpenCopy("later-in.pdf");
  const std::string plain = Path("later.pdf"), stamped = Path("later-stamped.pdf");
  ASSERT_EQ(SignToFile(plain).rc, 0) << apitest::Utf8(LastError());

  ASSERT_EQ(JVOPDF_OpenFile(W(plain).c_str()), 0);
  EXPECT_EQ(AddTimeStampToFile(stamped).rc, JVOPDF_E_NO_TIMESTAMP_OPTIONS);
  ASSERT_EQ(SetTimeStampServer(Tsa().Url()), 0);
  const SignResult r = AddTimeStampToFile(stamped);
  ASSERT_EQ(r.rc, 0) << apitest::Utf8(LastError());

  const jvo_testkit::PdfSigReport report = PdfSig(stamped);
  const jvo_testkit::PdfSigSignature& sig = FieldOf(report, "PAdES-BES_1");
  EXPECT_TRUE(sig.Valid()) << report.text;
  EXPECT_TRUE(sig.totalDocumentSigned);
  ExpectSignatureTimeStampVerifies(SignatureValues(stamped).at(0), r.token);
  // `cmp -l`: positions (1-based) and octal bytes of every difference, all inside the gap and
  // all hex digits on both sides.
  const std::string a = ReadFile(plain), b = ReadFile(stamped);
  ASSERT_EQ(a.size(), b.size());
  std::istringstream changes(RunCommand({"cmp", "-l", plain, stamped}).out);
  int changed = 0;
  unsigned long long position;
  std::string was, now;
  while (changes >> position >> was >> now) {
    ++changed;
    EXPECT_GT(position - 1, sig.ranges[0].second);
    EXPECT_LT(position - 1, sig.ranges[1].first - 1);
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[position - 1]))) << position;
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(b[position - 1]))) << position;
  }
  EXPECT_GT(changed, 1000);

  // One time stamp per signature.
  ASSERT_EQ(JVOPDF_OpenFile(W(stamped).c_str()), 0);
  EXPECT_EQ(AddTimeStampToFile(Path("twice.pdf")).rc, JVOPDF_E_ALREADY_TIMESTAMPED);
  EXPECT_EQ(LastError(), L"Document already timestamped. (1 timestamps)");
  EXPECT_FALSE(jvo_testkit::FileExists(Path("twice.pdf")));

  // Into memory, and the same document unchanged when it has no signature.
  ASSERT_EQ(JVOPDF_OpenFile(W(plain).c_str()), 0);
  const SignResult memory = AddTimeStampToMemory();
  ASSERT_EQ(memory.rc, 0) << apitest::Utf8(LastError());
  ASSERT_EQ(memory.document.size(), a.size());
  WriteFile(Path("later-memory.pdf"), memory.document);
  EXPECT_TRUE(FieldOf(PdfSig(Path("later-memory.pdf")), "PAdES-BES_1").Valid());
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  EXPECT_EQ(AddTimeStampToMemory().rc, JVOPDF_E_NO_SIGNATURE);
}

// The time-stamp server gets the credentials of the current method only.
TEST_F(PadesSigningTest, TimeStampServerGetsOnlyTheCurrentMethodsCredentials) {
  jvo_testkit::RawPeer peer(Path("peer"));
  jvo_testkit::RawPeerOptions options;
  options.reply = "HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n";
  peer.Start(options);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/tsa";
  ASSERT_EQ(SetSignature(JVOPDF_spDocTimeStamp), 0);
  const std::string pem = ReadFile(Signer().certPem);

  auto request = [&](int method) {
    if (method == 2) {
      const std::wstring wurl = W(url);
      JVOPDF_TimeStampServerOptions o{};
      o.URL = wurl.c_str();
      o.authenticationMethod = 2;
      o.hashAlg = JVOPDF_hashSHA256;
      o.certificateEncoding = JVOPDF_encodingPEM;
      o.certificateData = reinterpret_cast<const unsigned char*>(pem.c_str());
      EXPECT_EQ(JVOPDF_SetTimeStampServerOptions(o), 0);
    } else {
      EXPECT_EQ(SetTimeStampServer(url, method, L"tsauser", L"tsa heslo"), 0);
    }
    EXPECT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
    // The authority's 503 is a status without a code of its own.
    EXPECT_EQ(SignToFile(Path("never.pdf")).rc, JVOPDF_E_CRYPTO_APPLICATION);
    EXPECT_FALSE(jvo_testkit::FileExists(Path("never.pdf")));
    const std::vector<std::string> received = peer.Received();
    return received.empty() ? std::string() : received.back();
  };
  const std::string basic = "Authorization: Basic " + RunOk({"sh", "-c", "printf %s 'tsauser:tsa heslo' | base64"}).out;
  EXPECT_NE(request(1).find(basic.substr(0, basic.size() - 1)), std::string::npos);
  for (int method : {2, 3, 0}) {
    SCOPED_TRACE(method);
    const std::string sent = request(method);
    EXPECT_NE(sent.find("/tsa HTTP/1.0\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Authorization"), std::string::npos) << sent;
  }
  // Method 3 uses the certificate of an earlier method 2; method 1 dropped it.
  EXPECT_EQ(SetTimeStampServer(url, 1, L"tsauser", L"tsa heslo"), 0);
  EXPECT_EQ(SetTimeStampServer(url, 3), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  EXPECT_EQ(SignToFile(Path("never.pdf")).rc, JVOPDF_E_TSA_AUTH_CERTIFICATE);
  EXPECT_EQ(LastError(), L"TSS authentication cert missing");
}

// A reserve that is too small: JVOPDF_E_SPACE with the document opened again (from the library's
// own copy of a memory document), then the corrected coefficient signs.
TEST_F(PadesSigningTest, ReserveTooSmallIsCorrected) {
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  {
    std::vector<unsigned char> input;
    const std::string bytes = ReadFile(apitest::ThreePagePdf());
    input.assign(bytes.begin(), bytes.end());
    ASSERT_EQ(JVOPDF_OpenFileFromMemory(input.data(), static_cast<unsigned>(input.size())), 0);
  }
  ASSERT_EQ(JVOPDF_ManualCorrectAllocationSpace(0.1f), 0);
  const std::string out = Path("corrected.pdf");
  EXPECT_EQ(SignToFile(out).rc, JVOPDF_E_SPACE);
  EXPECT_NE(apitest::Utf8(LastError()).find("Final CMS (TST) structure is too large. Allocated = "), std::string::npos);
  EXPECT_FALSE(jvo_testkit::FileExists(out));
  int pages = 0;
  ASSERT_EQ(JVOPDF_GetPageCount(&pages), 0);
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(JVOPDF_AutoCorrectAllocationSpace(), 0);
  const SignResult r = SignToFile(out);
  ASSERT_EQ(r.rc, 0) << apitest::Utf8(LastError());
  ExpectPadesBes(out, "PAdES-BES_1", r);
}

// A write cut short (the file size limit) fails and leaves the target as it was.
TEST_F(PadesSigningTest, ShortWriteKeepsTheTarget) {
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  const std::string target = Path("kept.pdf");
  WriteFile(target, "the old contents\n");
  OpenCopy("short-in.pdf");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    const long rc = JVOPDF_SignToFile(W(target).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (write(fds[1], &rc, sizeof(rc)) != sizeof(rc)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  long rc = 0;
  ASSERT_EQ(read(fds[0], &rc, sizeof(rc)), static_cast<ssize_t>(sizeof(rc)));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(rc, JVOPDF_E_FILE);
  EXPECT_EQ(ReadFile(target), "the old contents\n");
  // No temporary file is left beside it: the failed attempt dropped its output.
  const std::string listing = RunOk({"ls", "-A", Dir()}).out;
  EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;
}

// What signing refuses, and with which code and text.
// The signer's whole path embedded (certificatesIncludeOption 0) is a signature the verifier
// reads: 50 intermediate CAs go in and verify; a path of 70 is refused at signing, with nothing
// written, rather than made into a signature the verifier does not decode.
TEST_F(PadesSigningTest, EmbeddedPathIsOneTheVerifierReads) {
  // A root, 70 CAs each under the one before and a signer under CA 50 and under CA 70, all with
  // one key; each signer's PKCS#12 carries its path.
  const std::string dir = Path("long-path");
  RunOk({"mkdir", "-p", dir});
  RunOk({"sh", "-ec",
         "cd '" + dir + "'; openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null\n"
         "issue() { openssl req -x509 -new -key key.pem -subj \"$1\" -days 30 $2 -out \"$3\" 2>/dev/null; }\n"
         "ca='-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign'\n"
         "issue '/CN=Long Path Root' \"$ca\" ca0.pem; cp ca0.pem chain.pem\n"
         "for i in $(seq 1 70); do\n"
         "  issue \"/CN=Long Path CA $i\" \"-CA ca$((i-1)).pem -CAkey key.pem -set_serial $i $ca\" ca$i.pem\n"
         "  cat ca$i.pem chain.pem > next.pem; mv next.pem chain.pem\n"
         "  if [ $i = 50 ] || [ $i = 70 ]; then\n"
         "    issue \"/CN=Long Path Signer $i\" \"-CA ca$i.pem -CAkey key.pem -set_serial 1000$i "
         "-addext keyUsage=critical,digitalSignature,nonRepudiation\" signer$i.pem\n"
         "    openssl pkcs12 -export -inkey key.pem -in signer$i.pem -certfile chain.pem -passout pass:heslo "
         "-out signer$i.p12\n"
         "  fi\n"
         "done"});
  const struct Case {
    int intermediates;
    long rc;
  } cases[] = {{50, 0}, {70, JVOPDF_E_ADD_CERTIFICATE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intermediates);
    const std::string name = "signer" + std::to_string(c.intermediates);
    const std::string p12 = ReadFile(dir + "/" + name + ".p12");
    ASSERT_EQ(JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, nullptr, 0,
                                                  reinterpret_cast<const unsigned char*>(p12.data()),
                                                  static_cast<unsigned>(p12.size()), L"heslo"),
              0);
    JVOPDF_SignatureOptions o{};
    o.signatureProfile = JVOPDF_spPadesBES;
    o.certificatesIncludeOption = 0;  // the path without its root
    ASSERT_EQ(JVOPDF_SetSignatureOptions(o), 0);
    const std::string out = Path(name + ".pdf");
    OpenCopy(name + "-input.pdf");
    const SignResult r = SignToFile(out);
    ASSERT_EQ(r.rc, c.rc) << apitest::Utf8(LastError());
    if (c.rc != 0) {
      EXPECT_EQ(LastError(), L"The signature would carry 71 certificates; verification reads at most 64.");
      EXPECT_FALSE(jvo_testkit::FileExists(out));
      continue;
    }
    // openssl finds the signer and every intermediate in the value; pdfsig finds it valid.
    const std::string value = Dir() + "/long-path.p7s";
    WriteFile(value, SignatureValues(out).at(0));
    const std::string certs =
        RunOk({"openssl", "pkcs7", "-inform", "DER", "-in", value, "-print_certs", "-noout"}).out;
    size_t subjects = 0;
    for (size_t at = certs.find("subject="); at != std::string::npos; at = certs.find("subject=", at + 1)) ++subjects;
    EXPECT_EQ(subjects, 51u);
    EXPECT_TRUE(FieldOf(PdfSig(out), "PAdES-BES_1").Valid());
    ASSERT_EQ(JVOPDF_SetTrustedCerts(ReadFile(dir + "/ca0.pem").c_str()), 0);
    ASSERT_EQ(JVOPDF_OpenFile(W(out).c_str()), 0);
    int status = -1;
    ASSERT_EQ(JVOPDF_Verify(&status, nullptr, 0), 0);
    EXPECT_EQ(status, 7);
  }
}

// How much of a region of a PNG is ink: 1 - ImageMagick's mean of the crop (0 white, 1 black).
double InkIn(const std::string& png, int x, int y, int width, int height) {
  const std::string mean = RunOk({"convert", png, "-crop",
                                  std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                                      "+" + std::to_string(y),
                                  "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"})
                               .out;
  return 1 - std::stod(mean);
}

// A form whose /AcroForm asks viewers to make every field's appearance (/NeedAppearances true):
// the visible signature shows in poppler (pdftoppm) and mupdf (mutool draw) alike, and so does the
// form's text field, which has no appearance of its own.
TEST_F(PadesSigningTest, VisibleSignatureShowsOnAFormThatNeedsAppearances) {
  jvo_doc_test::FileBuilder form;
  form.Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>");
  form.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  form.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [6 0 R] >>");
  form.Obj(5, "<< /Fields [6 0 R] /NeedAppearances true /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 7 0 R >> >> >>");
  form.Obj(6, "<< /FT /Tx /T (name) /V (Jan Novak) /Type /Annot /Subtype /Widget /Rect [20 150 200 175] /P 3 0 R "
              "/F 4 /DA (/Helv 12 Tf 0 g) >>");
  form.Obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  form.Classic("/Size 8 /Root 1 0 R", false);
  const std::string input = Path("needs-appearances.pdf"), out = Path("needs-appearances-signed.pdf");
  WriteFile(input, form.Bytes());

  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
  JVOPDF_VisibleSignatureOptions v{};
  v.type = 0;
  v.page = 0;
  v.description = L"Podepsal Jan Novák";
  v.signatureRectangle = {20.0f, 20.0f, 180.0f, 60.0f};  // points: [20 20 200 80]
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(input).c_str()), 0);
  ASSERT_EQ(SignToFile(out).rc, 0) << apitest::Utf8(LastError());
  RunOk({"qpdf", "--check", out});
  const jvo_testkit::PdfSigReport report = PdfSig(out);
  ASSERT_EQ(report.signatures.size(), 1u) << report.text;
  EXPECT_TRUE(report.signatures[0].Valid()) << report.text;
  EXPECT_TRUE(report.signatures[0].totalDocumentSigned) << report.text;
  // The text field is the one of the input: no newer revision of object 6.
  EXPECT_EQ(ReadFile(out).find("\n6 0 obj", form.Bytes().size()), std::string::npos);

  // Page 1 at 72 dpi: one pixel a point, y from the top of the 200 high page.
  const std::string poppler = Path("needs-appearances-poppler"), mupdf = Path("needs-appearances-mupdf.png");
  RunOk({"pdftoppm", "-png", "-r", "72", "-singlefile", out, poppler});
  RunOk({"mutool", "draw", "-q", "-r", "72", "-o", mupdf, out});
  for (const std::string& png : {poppler + ".png", mupdf}) {
    SCOPED_TRACE(png);
    EXPECT_GT(InkIn(png, 20, 120, 180, 60), 0.02);  // the signature
    EXPECT_GT(InkIn(png, 20, 25, 180, 25), 0.01);   // the text field
    EXPECT_LT(InkIn(png, 210, 0, 90, 200), 0.001);  // nothing beside them
  }
}

TEST_F(PadesSigningTest, Refusals) {
  struct Case {
    const char* what;
    int profile, addTimeStamp, visible;
    bool signer, tss, open;
    long code;
    const wchar_t* text;
  };
  const Case cases[] = {
      {"EPES", JVOPDF_spPadesEPES, 0, 0, true, false, true, JVOPDF_E_PROFILE,
       L"Unsupported signature profile. Velmark supports only PAdES-BES, PAdES-LTV and DocTimeStamps !!"},
      {"Basic", JVOPDF_spPadesBasic, 0, 0, true, false, true, JVOPDF_E_PROFILE, nullptr},
      {"unknown", JVOPDF_spUnknown, 0, 0, true, false, true, JVOPDF_E_PROFILE, nullptr},
      {"LTV", JVOPDF_spPadesLTV, 0, 0, false, true, true, JVOPDF_E_NOT_IMPLEMENTED,
       L"Add validation data failed."},
      {"LTV without server", JVOPDF_spPadesLTV, 0, 0, false, false, true, JVOPDF_E_NO_TIMESTAMP_OPTIONS,
       L"TSS options missing"},
      {"no signer", JVOPDF_spPadesBES, 0, 0, false, false, true, JVOPDF_E_NO_SIGNER_CERTIFICATE,
       L"Signer cert not set. signerSelected == false"},
      {"no document", JVOPDF_spPadesBES, 0, 0, true, false, false, JVOPDF_E_NO_FILE, L"No file opened."},
      {"time stamp without server", JVOPDF_spPadesBES, 1, 0, true, false, true, JVOPDF_E_NO_TIMESTAMP_OPTIONS,
       L"TSS options missing"},
      {"visible without options", JVOPDF_spPadesBES, 0, 1, true, false, true, JVOPDF_E_NO_VISIBLE_OPTIONS,
       L"Visible signature options missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(JVOPDF_InitThread(), 0);
    if (c.signer) {
      ASSERT_EQ(SelectPkcs12Signer(), 0);
    }
    if (c.tss) {
      ASSERT_EQ(SetTimeStampServer(Tsa().Url()), 0);
    }
    ASSERT_EQ(SetSignature(c.profile, c.addTimeStamp, c.visible), 0);
    if (c.open) {
      ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
    }
    EXPECT_EQ(SignToFile(Path("refused.pdf")).rc, c.code);
    if (c.text) {
      EXPECT_EQ(LastError(), c.text);
    }
    EXPECT_FALSE(jvo_testkit::FileExists(Path("refused.pdf")));
  }

  // Pages and rectangles of visible signatures; a document time stamp without a hash.
  ASSERT_EQ(JVOPDF_InitThread(), 0);
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
  JVOPDF_VisibleSignatureOptions v{};
  v.type = 0;
  v.description = L"Text";
  v.signatureRectangle = {10, 10, 100, 40};
  for (int page : {1, -2}) {
    v.page = page;
    ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
    ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
    EXPECT_EQ(SignToFile(Path("refused.pdf")).rc, JVOPDF_E_PAGE);
  }
  EXPECT_EQ(LastError(), L"Page out of bounds for visible signature. Tried page number =0/1");
  v.page = 0;
  v.signatureRectangle = {550, 10, 100, 40};
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
  EXPECT_EQ(SignToFile(Path("refused.pdf")).rc, JVOPDF_E_POSITION);
  EXPECT_EQ(apitest::Utf8(LastError()).rfind("Visible signature position out of bounds. x=550", 0), 0u);
  ASSERT_EQ(SetSignature(JVOPDF_spDocTimeStamp), 0);
  {
    const std::wstring wurl = W(Tsa().Url());
    JVOPDF_TimeStampServerOptions o{};
    o.URL = wurl.c_str();
    ASSERT_EQ(JVOPDF_SetTimeStampServerOptions(o), 0);  // hash none
  }
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  EXPECT_EQ(SignToFile(Path("refused.pdf")).rc, JVOPDF_E_CRYPTO_APPLICATION);

  // Arguments; the document outputs hold null and 0 after a refusal.
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  unsigned size = 7;
  unsigned char* token = nullptr;
  EXPECT_EQ(JVOPDF_SignToMemory(&data, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Bad parameter. size == NULL.");
  EXPECT_EQ(JVOPDF_SignToFile(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_SignToFile(L"x.pdf", nullptr, &token, nullptr, nullptr, nullptr, nullptr), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_SignToMemory(&data, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            JVOPDF_E_CRYPTO_APPLICATION);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(JVOPDF_AddTimeStampToMemory(&data, nullptr, nullptr, nullptr), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Bad parameter. outSize == NULL.");
  EXPECT_EQ(JVOPDF_AddTimeStampToFile(nullptr, nullptr, nullptr), JVOPDF_E_INVALIDARG);

  // Validation data is not supported; method 3 without a certificate.
  EXPECT_EQ(JVOPDF_AddValidationData(), JVOPDF_E_NOT_IMPLEMENTED);
  EXPECT_EQ(JVOPDF_AddValidationDataToFile(nullptr), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_AddValidationDataToFile(L"x.pdf"), JVOPDF_E_NOT_IMPLEMENTED);
  data = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(JVOPDF_AddValidationDataToMemory(&data, &size), JVOPDF_E_NOT_IMPLEMENTED);
  EXPECT_EQ(data, nullptr);
  ASSERT_EQ(SetTimeStampServer(Tsa().Url(), 3), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  EXPECT_EQ(AddTimeStampToFile(Path("refused.pdf")).rc, JVOPDF_E_TSA_AUTH_CERTIFICATE);
  EXPECT_EQ(LastError(), L"TSS authentication cert not set");
}

}  // namespace

}  // namespace pades_signing_test
