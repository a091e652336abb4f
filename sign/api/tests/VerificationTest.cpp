// Verification of PAdES signatures through JVOPDF_Verify, JVOPDF_GetSignatureProperties and
// JVOPDF_EnumerateSignatures, over the signed files of tests/fixtures/pades
// (testkit/data/make_pades_fixtures.sh); each verdict is set beside pdfsig's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "Verification.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/Process.h"

namespace verification_test {

using apitest::Code;
using apitest::LastError;
using apitest::W;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

namespace {

const int kCrlPort = 47313;  // named in the fixtures' CRL distribution points

std::string Fixture(const std::string& name) { return std::string(JVO_PADES_FIXTURES) + "/" + name; }

struct Record {
  int profile = -1;
  int status = -1;
  std::vector<int> info;
  int64_t signingTime = 0, signatureTime = 0, validationTime = 0;
};

struct Verdict {
  long rc = -1;
  int overall = -1;
  int count = -1;
  int lastValid = -2;
  std::vector<Record> records;
};

// Verifies the thread's open document against the trusted PEM text and reads every signature's
// properties.
Verdict VerifyOpened(const std::string& trustedPem, int checkRevocation) {
  Verdict v;
  EXPECT_EQ(JVOPDF_SetTrustedCerts(trustedPem.c_str()), 0);
  JVOPDF_DocumentProperties doc{-1, -1, -2};
  v.rc = JVOPDF_Verify(&v.overall, &doc, checkRevocation);
  v.count = doc.signatureCount;
  v.lastValid = doc.lastValidSignature;
  for (int i = 0; i < doc.signatureCount; ++i) {
    JVOPDF_SignatureProperties p{};
    EXPECT_EQ(JVOPDF_GetSignatureProperties(i, &p), 0);
    Record r;
    r.profile = p.profile;
    r.status = p.status;
    r.info.assign(p.additionalInfo, p.additionalInfo + p.additionalInfoCount);
    r.signingTime = p.signingTime;
    r.signatureTime = p.signatureTime;
    r.validationTime = p.validationTime;
    v.records.push_back(r);
  }
  return v;
}

// Opens the file (or a copy of it in memory), verifies it against the trusted PEM file and reads
// every signature's properties.
Verdict Verify(const std::string& file, int checkRevocation, const std::string& trusted = "trusted.pem",
               bool fromMemory = false) {
  if (fromMemory) {
    const std::string bytes = ReadFile(Fixture(file));
    EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<unsigned>(bytes.size())),
              0);
  } else {
    EXPECT_EQ(JVOPDF_OpenFile(W(Fixture(file)).c_str()), 0);
  }
  return VerifyOpened(ReadFile(Fixture(trusted)), checkRevocation);
}

// The same for bytes from memory.
Verdict VerifyBytes(const std::string& pdf, const std::string& trustedPem, int checkRevocation = 0) {
  EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                      static_cast<unsigned>(pdf.size())),
            0);
  return VerifyOpened(trustedPem, checkRevocation);
}

std::string Describe(const Verdict& v) {
  std::ostringstream out;
  out << "rc " << std::hex << v.rc << std::dec << " overall " << v.overall << ":";
  for (const Record& r : v.records) {
    out << " [profile " << r.profile << " status " << r.status << " info";
    for (int i : r.info) out << " " << i;
    out << "]";
  }
  return out.str();
}

// pdfsig's signature verdicts, oldest first (pdfsig lists them in its own order), with an empty
// database: trust is not its part here.
std::vector<jvo_testkit::PdfSigSignature> PdfSigOf(const std::string& file) {
  static const jvo_testkit::TempDir dir("jvo-nss-empty");
  static const bool made = RunOk({"certutil", "-N", "-d", "sql:" + dir.path(), "--empty-password"}).exitCode == 0;
  EXPECT_TRUE(made);
  const jvo_testkit::PdfSigReport report =
      jvo_testkit::ParsePdfSigReport(RunCommand({"pdfsig", "-nssdir", "sql:" + dir.path(), Fixture(file)}).out);
  std::vector<jvo_testkit::PdfSigSignature> sigs = report.signatures;
  std::sort(sigs.begin(), sigs.end(), [](const jvo_testkit::PdfSigSignature& a, const jvo_testkit::PdfSigSignature& b) {
    return a.ranges.back().second < b.ranges.back().second;
  });
  return sigs;
}

class VerificationTest : public apitest::ThreadTest {};

struct Expected {
  int profile, status;
  std::vector<int> info;
};

struct Case {
  const char* file;
  int checkRevocation;
  const char* trusted;
  std::vector<Expected> records;
  int overall;
  int lastValid;
};

void Check(const Case& c, const Verdict& v) {
  SCOPED_TRACE(std::string(c.file) + " " + Describe(v));
  ASSERT_EQ(v.rc, 0);
  EXPECT_EQ(v.overall, c.overall);
  EXPECT_EQ(v.lastValid, c.lastValid);
  ASSERT_EQ(v.records.size(), c.records.size());
  for (size_t i = 0; i < c.records.size(); ++i) {
    EXPECT_EQ(v.records[i].profile, c.records[i].profile) << i;
    EXPECT_EQ(v.records[i].status, c.records[i].status) << i;
    EXPECT_EQ(v.records[i].info, c.records[i].info) << i;
  }
  // pdfsig on the same file: our valid ones are valid there, our digest mismatch is its.
  const std::vector<jvo_testkit::PdfSigSignature> peer = PdfSigOf(c.file);
  ASSERT_EQ(peer.size(), v.records.size());
  for (size_t i = 0; i < peer.size(); ++i) {
    const Record& r = v.records[i];
    if (r.status == 6 || r.status == 7) {
      EXPECT_TRUE(peer[i].Valid()) << i;
    }
    // A covered-bytes digest that differs from messageDigest is an invalid signature (26).
    if (r.info == std::vector<int>{26}) {
      EXPECT_EQ(peer[i].signatureValidation, "Digest Mismatch.") << i;
    }
    if (i + 1 == peer.size()) {
      EXPECT_EQ(peer[i].totalDocumentSigned,
                r.status != 6 || std::find(r.info.begin(), r.info.end(), 13) == r.info.end())
          << i;
    }
  }
}

// Our own signatures, a signature pdfsig made, a document time stamp, trust and time.
TEST_F(VerificationTest, SignaturesOfEachKind) {
  const Case cases[] = {
      {"bes.pdf", 0, "trusted.pem", {{0, 7, {}}}, 7, 0},
      // A path to a root that is not trusted is one OpenSSL does not complete (X509_V_ERR 19 or
      // 20): a chain error, the certificates' validity not established.
      {"bes.pdf", 0, "other-root.pem", {{0, 4, {16}}}, 4, -1},
      {"pdfsig.pdf", 0, "trusted.pem", {{2, 2, {11}}}, 2, -1},
      {"doc-ts.pdf", 0, "trusted.pem", {{0, 7, {}}, {3, 2, {10}}}, 2, 0},
      {"revoked.pdf", 0, "trusted.pem", {{0, 7, {}}}, 7, 0},
      // Expired at the current time; valid at the time of the newer signature's time stamp.
      {"expired.pdf", 0, "trusted.pem", {{0, 4, {17}}}, 4, -1},
      {"expired-saved.pdf", 0, "trusted.pem", {{0, 7, {}}, {0, 7, {}}}, 7, 1},
  };
  for (const Case& c : cases) Check(c, Verify(c.file, c.checkRevocation, c.trusted));

  // The older signature was checked at the newer one's time stamp, which is its signature time.
  const time_t now = std::time(nullptr);
  const Verdict saved = Verify("expired-saved.pdf", 0);
  ASSERT_EQ(saved.records.size(), 2u);
  // The newer one was signed and stamped under the same faked clock, 50 days after the older one.
  EXPECT_NEAR(saved.records[1].signatureTime, saved.records[1].signingTime, 120);
  EXPECT_NEAR(saved.records[1].signatureTime - saved.records[0].signingTime, 50 * jvo_testkit::kDay, 120);
  EXPECT_EQ(saved.records[0].validationTime, saved.records[1].signatureTime);
  EXPECT_EQ(saved.records[0].signatureTime, saved.records[1].signatureTime);
  EXPECT_GE(saved.records[1].validationTime, now - 5);

  // The same from memory.
  Check(cases[0], Verify("bes.pdf", 0, "trusted.pem", true));
}

// CRLs from the certificates' distribution points (the local file server).
TEST_F(VerificationTest, RevocationFromTheDistributionPoints) {
  jvo_testkit::HttpServer server(padestest::Dir() + "/crl-server");
  padestest::StartCrlServer(server, Fixture("crl"), kCrlPort);
  const Case cases[] = {
      {"bes.pdf", 1, "trusted.pem", {{0, 7, {}}}, 7, 0},
      {"revoked.pdf", 1, "trusted.pem", {{0, 3, {19}}}, 3, -1},
      // A newer signature whose time stamp comes from a self-made authority, stamped before the
      // revocation, lends no time: the older one is checked now.
      {"rogue-ts.pdf", 1, "trusted.pem", {{0, 3, {19}}, {0, 2, {}}}, 2, -1},
  };
  for (const Case& c : cases) Check(c, Verify(c.file, c.checkRevocation, c.trusted));
  const Verdict rogue = Verify("rogue-ts.pdf", 1);
  ASSERT_EQ(rogue.records.size(), 2u);
  EXPECT_EQ(rogue.records[0].validationTime, rogue.records[1].validationTime);
  EXPECT_GE(rogue.records[0].validationTime, std::time(nullptr) - 60);
}

// CRL servers that stall or flood: each verification ends within the limits of the settings file
// with the verdict of an unreachable CRL server, adding less than 256 MB of memory at its peak and
// with bounded log lines.
TEST_F(VerificationTest, RevocationFromHostileServers) {
  jvo_testkit::TempDir root;
  jvo_testkit::ScopedEnv env;
  env.Set("JVO_ROOT", root.path().c_str());
  apitest::WriteSettings("[HTTP]\nConnectTimeout=2\nIdleTimeout=2\nCrlTimeout=3\nCrlMaxSize=1048576\n");
  // Each verification in a child process, killed should it run long past its limits: the
  // verdict, the longest log line and the log.
  const auto verify = [](jvo_testkit::ChildRun* run) {
    *run = jvo_testkit::RunInChild(
        [] {
          jvo_testkit::RecordingLog::Clear();
          const Verdict v = Verify("bes.pdf", 1);
          size_t longest = 0;
          for (const jvo_testkit::LogRecord& r : jvo_testkit::RecordingLog::Records())
            longest = std::max(longest, r.text.size());
          return Describe(v) + "\n" + std::to_string(longest) + "\n" + jvo_testkit::RecordingLog::Dump().substr(0, 4000);
        },
        60);
    return run->output.substr(0, run->output.find('\n'));
  };
  // Nothing listens on the CRL port.
  jvo_testkit::ChildRun run;
  const std::string unreachable = verify(&run);
  ASSERT_TRUE(run.finished);
  ASSERT_NE(unreachable.find("status 2"), std::string::npos) << run.output;

  // The peers and how long the first CRL request lasts at least: 2 s without a byte, 3 s in all.
  const struct {
    const char* mode;
    double seconds;
  } peers[] = {{"silent", 2}, {"drip", 3}, {"endless", 0}, {"huge-length", 0}, {"huge-error", 0}};
  for (const auto& p : peers) {
    const char* mode = p.mode;
    SCOPED_TRACE(mode);
    jvo_testkit::HostilePeer peer(padestest::Dir() + "/hostile-" + mode);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);;) {
      try {
        peer.Start(mode, "application/pkix-crl", kCrlPort);
        break;
      } catch (const std::runtime_error&) {
        if (std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    EXPECT_EQ(verify(&run), unreachable) << run.output;
    EXPECT_TRUE(run.finished) << "still running after " << run.seconds << " s";
    // A CRL for the signer's and the intermediate's certificate, each 3 s at most.
    EXPECT_GT(run.seconds, p.seconds - 0.2);
    EXPECT_LT(run.seconds, 2 * 3 + 3);
    EXPECT_LT(run.peakKb, 256 * 1024);
    const size_t line = run.output.find('\n');
    EXPECT_LE(std::atol(run.output.c_str() + line + 1), 4 * 1024 + 512) << run.output;
    peer.Stop();
  }
}

// The CRL limits of the settings file are read once per verification, and only when revocation
// is checked: a value that is no number is warned about once for two signatures, or not at all.
TEST_F(VerificationTest, CrlSettingsReadOncePerVerification) {
  jvo_testkit::TempDir root;
  jvo_testkit::ScopedEnv env;
  env.Set("JVO_ROOT", root.path().c_str());
  apitest::WriteSettings("[HTTP]\nConnectTimeout=2\nCrlTimeout=soon\n");
  for (int checkRevocation : {0, 1}) {
    SCOPED_TRACE(checkRevocation);
    jvo_testkit::RecordingLog::Clear();
    EXPECT_EQ(Verify("expired-saved.pdf", checkRevocation).records.size(), 2u);
    const std::vector<std::wstring> warnings = apitest::VelmarkLines(3);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::wstring& w) { return w.find(L"[HTTP] CrlTimeout") != std::wstring::npos; }),
              checkRevocation);
  }
}

// Files changed after signing are never valid.
TEST_F(VerificationTest, FilesChangedAfterSigning) {
  const Case cases[] = {
      {"appended-bytes.pdf", 0, "trusted.pem", {{0, 6, {13}}}, 6, 0},
      {"appended-update.pdf", 0, "trusted.pem", {{0, 6, {13}}}, 6, 0},
      {"swapped.pdf", 0, "trusted.pem", {{0, 3, {26}}}, 3, -1},
      // A revision that replaces a signed object: the content changed after signing.
      {"shadow.pdf", 0, "trusted.pem", {{0, 6, {13, 68}}}, 6, -1},
      // The shadowed revision under a newer signature from an untrusted root: the older one
      // covers its revision and is followed by the change, the newer one is not established.
      {"shadow-signed.pdf", 0, "trusted.pem", {{0, 6, {68}}, {0, 4, {16}}}, 4, -1},
  };
  for (const Case& c : cases) Check(c, Verify(c.file, c.checkRevocation, c.trusted));

  // The gap moved off /Contents: invalid.
  const Verdict moved = Verify("moved-gap.pdf", 0);
  ASSERT_EQ(moved.records.size(), 1u) << Describe(moved);
  EXPECT_EQ(moved.records[0].status, 3) << Describe(moved);
  EXPECT_EQ(PdfSigOf("moved-gap.pdf").at(0).signatureValidation, "Digest Mismatch.");

  // Overlapping ranges: not a signature; a file with only it has none.
  const Verdict overlap = Verify("overlap.pdf", 0);
  EXPECT_EQ(overlap.rc, JVOPDF_E_NO_SIGNATURE);
  EXPECT_EQ(overlap.overall, 1);
  JVOPDF_SignatureInfo* list = nullptr;
  unsigned count = 99;
  EXPECT_EQ(JVOPDF_EnumerateSignatures(&list, &count), JVOPDF_E_NO_SIGNATURE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

// A PDF changed by tests/revise.py (pikepdf): "form" saves it whole with a text field, "update"
// keeps it byte for byte and appends one incremental update with the changes. Judged by qpdf
// (`qpdfExit`: 3 where it is to warn).
std::string Revised(const std::string& pdf, const std::string& mode, const std::vector<std::string>& changes = {},
                    int qpdfExit = 0) {
  static int serial = 0;
  const std::string stem = padestest::Dir() + "/revised-" + std::to_string(++serial);
  jvo_testkit::WriteFile(stem + "-in.pdf", pdf);
  std::vector<std::string> args{jvo_testkit::Python3(), JVO_SOURCE_DIR "/sign/api/tests/revise.py", mode,
                                stem + "-in.pdf", stem + ".pdf"};
  args.insert(args.end(), changes.begin(), changes.end());
  RunOk(args);
  EXPECT_EQ(RunCommand({"qpdf", "--check", stem + ".pdf"}).exitCode, qpdfExit) << stem;
  return ReadFile(stem + ".pdf");
}

// Our signature of the bytes: JVOPDF_SignToMemory with the kit's signer; the code in `rc`.
std::string SignedThroughJvopdf(const std::string& pdf, long* rc = nullptr) {
  EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                      static_cast<unsigned>(pdf.size())),
            0);
  EXPECT_EQ(padestest::SelectPkcs12Signer(), 0);
  EXPECT_EQ(padestest::SetSignature(0), 0);
  const padestest::SignResult signedPdf = padestest::SignToMemory();
  if (rc) {
    *rc = signedPdf.rc;
  } else {
    EXPECT_EQ(signedPdf.rc, 0);
  }
  return signedPdf.document;
}

// The same through PnwSignPades with the signer's PKCS#12 in a memory store; `visible`: with a
// text on page 1.
std::string SignedThroughPnw(const std::string& pdf, long* rc = nullptr, bool visible = false) {
  CERTSTORE__* store = nullptr;
  EXPECT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &store), 0);
  PnwPadesOptions options{};
  if (visible) {
    options.signatureOptions.enableVisibleSignature = 1;
    options.signatureRectangle = {300, 100, 200, 60};
    options.description = L"Podepsáno";
  }
  char* out = nullptr;
  const long code =
      PnwSignPades(&options, store, ReadFile(padestest::Signer().certPem).c_str(), padestest::Base64(pdf).c_str(), &out);
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  if (rc) {
    *rc = code;
  } else {
    EXPECT_EQ(code, 0) << apitest::Utf8(LastError());
  }
  return out ? padestest::Unbase64(padestest::Take(out)) : std::string();
}

// Our document time stamp of the bytes through JVOPDF_SignToMemory from the kit's authority (the
// signer's PKCS#12 brings the authority's CA); empty when it fails.
std::string StampedThroughJvopdf(const std::string& pdf) {
  EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                      static_cast<unsigned>(pdf.size())),
            0);
  EXPECT_EQ(padestest::SelectPkcs12Signer(), 0);
  EXPECT_EQ(padestest::SetSignature(JVOPDF_spDocTimeStamp), 0);
  JVOPDF_ConnectionOptions direct{};
  direct.connectionAPI = JVOPDF_connJvoHTTP;
  EXPECT_EQ(JVOPDF_SetConnectionOptions(direct), 0);
  EXPECT_EQ(padestest::SetTimeStampServer(padestest::Tsa().Url()), 0);
  const padestest::SignResult stamped = padestest::SignToMemory();
  EXPECT_EQ(stamped.rc, 0) << apitest::Utf8(LastError());
  return stamped.document;
}

// The `which`-th signature of the file (0 the first) signed by openssl: with the kit's signer, or
// with a self-signed certificate made for the test.
std::string FilledByKitSigner(const std::string& pdf, int which) {
  return padestest::OpensslSigned(pdf, which, padestest::Signer().certPem, padestest::Signer().keyPem,
                                  padestest::Pki().Intermediate().certPem);
}
std::string FilledSelfSigned(const std::string& pdf, int which) {
  static const std::string key = padestest::Dir() + "/self-signed.key", cert = padestest::Dir() + "/self-signed.pem";
  static const bool made = RunOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                  cert, "-subj", "/CN=Self Signed", "-days", "30"})
                               .exitCode == 0;
  EXPECT_TRUE(made);
  return padestest::OpensslSigned(pdf, which, cert, key, "", {"-cades"});
}

// What verification says of each signature, beside pdfsig's word that every signature the kit's
// signer made is sound in itself: the verdicts below are about the revisions after it.
void CheckLaterRevisions(const std::string& name, const std::string& pdf, const std::vector<Expected>& expected,
                         int lastValid, int qpdfExit = 0) {
  SCOPED_TRACE(name);
  const Verdict v =
      VerifyBytes(pdf, ReadFile(padestest::Pki().Root().certPem) + ReadFile(padestest::Pki().Intermediate().certPem));
  SCOPED_TRACE(Describe(v));
  ASSERT_EQ(v.rc, 0);
  ASSERT_EQ(v.records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].status < 0) continue;  // a self-signed signature: not ours to judge here
    EXPECT_EQ(v.records[i].status, expected[i].status) << i;
    EXPECT_EQ(v.records[i].info, expected[i].info) << i;
  }
  EXPECT_EQ(v.lastValid, lastValid);
  const std::string file = padestest::Dir() + "/later-" + name + ".pdf";
  jvo_testkit::WriteFile(file, pdf);
  EXPECT_EQ(RunCommand({"qpdf", "--check", file}).exitCode, qpdfExit);
  const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
  ASSERT_EQ(report.signatures.size(), expected.size()) << report.text;
  for (const jvo_testkit::PdfSigSignature& s : report.signatures) {
    if (s.signerCommonName != "Self Signed" && s.type == "ETSI.CAdES.detached") {
      EXPECT_TRUE(s.Valid()) << s.fieldName << "\n" << report.text;
    }
  }
}

// Whatever follows a signature is judged for it: what a signed document may receive (signatures,
// validation data, metadata, form values) keeps its verdict, content changed after it (a page's
// content replaced, a page added, an annotation) never leaves it valid without saying so, also
// when a later signature follows, in another update or in the same one. The first signature is
// made through JVOPDF_, the later one of ours through Pnw.
TEST_F(VerificationTest, EachSignatureJudgesTheRevisionsAfterIt) {
  const std::string first = SignedThroughJvopdf(Revised(ReadFile(apitest::A4Pdf()), "form"));
  enum Later { None, Ours, InUpdate };
  const struct Case {
    const char* name;
    std::vector<std::string> changes;
    Later later;
    std::vector<Expected> records;
    int lastValid;
  } cases[] = {
      {"content", {"content"}, None, {{0, 6, {13, 68}}}, -1},
      {"content, then signed", {"content"}, Ours, {{0, 6, {68}}, {0, 7, {}}}, -1},
      {"content and a signature", {"content", "sign"}, InUpdate, {{0, 6, {68}}, {0, -1, {}}}, -1},
      {"page", {"page"}, None, {{0, 6, {13, 68}}}, -1},
      {"page, then signed", {"page"}, Ours, {{0, 6, {68}}, {0, 7, {}}}, -1},
      {"page and a signature", {"page", "sign"}, InUpdate, {{0, 6, {68}}, {0, -1, {}}}, -1},
      {"annotation, then signed", {"annot"}, Ours, {{0, 6, {68}}, {0, 7, {}}}, -1},
      {"validation data", {"dss"}, None, {{0, 6, {13}}}, 0},
      {"validation data, then signed", {"dss"}, Ours, {{0, 7, {}}, {0, 7, {}}}, 1},
      {"information", {"info"}, None, {{0, 6, {13}}}, 0},
      {"information, then signed", {"info"}, Ours, {{0, 7, {}}, {0, 7, {}}}, 1},
      {"form filled", {"fill"}, None, {{0, 6, {13}}}, 0},
      {"form filled, then signed", {"fill"}, Ours, {{0, 7, {}}, {0, 7, {}}}, 1},
      {"form filled and a signature", {"fill", "sign"}, InUpdate, {{0, 7, {}}, {0, -1, {}}}, 0},
      // As another signing tool's revision: the information rewritten with the signature.
      {"information and a signature", {"info", "sign"}, InUpdate, {{0, 7, {}}, {0, -1, {}}}, 0},
  };
  for (const Case& c : cases) {
    std::string pdf = Revised(first, "update", c.changes);
    if (c.later == Ours) pdf = SignedThroughPnw(pdf);
    if (c.later == InUpdate) pdf = FilledSelfSigned(pdf, 1);
    CheckLaterRevisions(c.name, pdf, c.records, c.lastValid);
  }

  // Our visible signature (its font and appearance) after the first.
  CheckLaterRevisions("signed visibly", SignedThroughPnw(first, nullptr, true), {{0, 7, {}}, {0, 7, {}}}, 1);

  // Our document time stamp after the form was filled: nothing but allowed revisions.
  CheckLaterRevisions("form filled, then time-stamped", StampedThroughJvopdf(Revised(first, "update", {"fill"})),
                      {{0, 7, {}}, {3, 2, {10}}}, 0);
}

// In documents encrypted with only an owner password (RC4 40 and 128 bits, AES 128 bits, by qpdf)
// our second signature is a signature added for the first one.
TEST_F(VerificationTest, SignaturesFollowEachOtherInEncryptedDocuments) {
  const struct {
    const char* name;
    std::vector<std::string> encryption;
  } cases[] = {
      {"RC4-40", {"40"}},
      {"RC4-128", {"128", "--use-aes=n"}},
      {"AES-128", {"128", "--use-aes=y"}},
  };
  for (const auto& c : cases) {
    const std::string file = padestest::Dir() + "/encrypted-" + c.name + ".pdf";
    std::vector<std::string> args{"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner"};
    args.insert(args.end(), c.encryption.begin(), c.encryption.end());
    args.insert(args.end(), {"--", apitest::A4Pdf(), file});
    RunOk(args);
    const std::string twice = SignedThroughJvopdf(SignedThroughJvopdf(ReadFile(file)));
    CheckLaterRevisions(std::string("encrypted ") + c.name, twice, {{0, 7, {}}, {0, 7, {}}}, 1);
  }
}

// A certification (DocMDP, made by openssl) keeps its permission: with P=1 nothing is signed into
// the document, on either road; after it, a revision its P does not allow (P=1 anything but
// validation data, P=2 more than form filling and signatures, P=3 also annotations) is a change
// after signing for the certification (and for our signature when it is not allowed either). The
// certification is named with its P.
TEST_F(VerificationTest, CertificationPermissionsAreKeptAndJudged) {
  const std::string form = Revised(ReadFile(apitest::A4Pdf()), "form");
  auto certified = [&](int p) { return FilledByKitSigner(Revised(form, "update", {"certify=" + std::to_string(p)}), 0); };

  const std::string locked = certified(1);
  long rc = 0;
  EXPECT_EQ(SignedThroughJvopdf(locked, &rc), "");
  EXPECT_EQ(rc, JVOPDF_E_CERTIFIED);
  EXPECT_EQ(SignedThroughPnw(locked, &rc), "");
  EXPECT_EQ(rc, JVOPDF_E_CERTIFIED);
  CheckLaterRevisions("P1", locked, {{0, 7, {69}}}, 0);
  CheckLaterRevisions("P1 validation data", Revised(locked, "update", {"dss"}), {{0, 6, {69, 13}}}, 0);
  CheckLaterRevisions("P1 form filled", Revised(locked, "update", {"fill"}), {{0, 6, {69, 13, 68}}}, -1);
  CheckLaterRevisions("P1 signed", FilledSelfSigned(Revised(locked, "update", {"sign"}), 1),
                      {{0, 6, {69, 68}}, {0, -1, {}}}, -1);

  const struct Case {
    int p;
    const char* change;
    std::vector<Expected> records;
    int lastValid;
  } cases[] = {
      {2, nullptr, {{0, 7, {70}}, {0, 7, {}}}, 1},
      {2, "fill", {{0, 7, {70}}, {0, 6, {13}}}, 1},
      {2, "annot", {{0, 6, {70, 68}}, {0, 6, {13, 68}}}, -1},
      {2, "content", {{0, 6, {70, 68}}, {0, 6, {13, 68}}}, -1},
      {3, nullptr, {{0, 7, {71}}, {0, 7, {}}}, 1},
      {3, "annot", {{0, 7, {71}}, {0, 6, {13}}}, 1},
      {3, "dss", {{0, 7, {71}}, {0, 6, {13}}}, 1},
      {3, "page", {{0, 6, {71, 68}}, {0, 6, {13, 68}}}, -1},
  };
  const std::string allowing[] = {"", "", SignedThroughJvopdf(certified(2)), SignedThroughJvopdf(certified(3))};
  for (const Case& c : cases) {
    const std::string& ours = allowing[c.p];
    CheckLaterRevisions("P" + std::to_string(c.p) + " signed" + (c.change ? std::string(", ") + c.change : ""),
                        c.change ? Revised(ours, "update", {c.change}) : ours, c.records, c.lastValid);
  }
}

// Content slipped in under another object's role is content: a revision that makes the trailer's
// /Info, the catalog's /Metadata or /DSS name page 1 or its content stream and then rewrites it,
// or one that shows the content stream as the text field's appearance and a later one that
// rewrites it with a new value, changes what page 1 shows (pdftotext reads the new price), with
// a later signature of ours or without one.
TEST_F(VerificationTest, ContentUnderAnotherNameIsContent) {
  const std::string first = SignedThroughJvopdf(Revised(ReadFile(apitest::A4Pdf()), "form"));
  const struct Case {
    const char* name;
    std::vector<std::vector<std::string>> updates;
    int qpdfExit;  // qpdf warns of an /Info that is a stream
  } cases[] = {
      {"information names the content", {{"info=content", "price"}}, 3},
      {"information names the page", {{"info=page", "price-page"}}, 0},
      {"metadata names the content", {{"metadata=content", "price"}}, 0},
      {"validation data names the page", {{"dss=page", "price-page"}}, 0},
      {"a field shows the content", {{"appearance=content"}, {"value", "price"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pdf = first;
    for (const std::vector<std::string>& update : c.updates) pdf = Revised(pdf, "update", update, c.qpdfExit);
    const std::string file = padestest::Dir() + "/slipped-in.pdf";
    jvo_testkit::WriteFile(file, pdf);
    const jvo_testkit::CommandResult text = RunCommand({"pdftotext", "-f", "1", "-l", "1", file, "-"});
    EXPECT_NE(text.out.find("price 1000000"), std::string::npos) << text.out << text.err;
    CheckLaterRevisions(c.name, pdf, {{0, 6, {13, 68}}}, -1, c.qpdfExit);
    CheckLaterRevisions(std::string(c.name) + ", then signed", SignedThroughPnw(pdf), {{0, 6, {68}}, {0, 7, {}}}, -1,
                        c.qpdfExit);
  }
}

// The document a signature signed is the one its signed bytes define: an update whose chain of
// cross-reference sections does not pass through the signed revision's section changes the
// document after signing, whatever the update lists. Each update below rewrites page 1's
// content ("price 1000000", as pdftotext and mutool read the file, while the signed bytes read
// "price 1000") and lists the signed revision's rows again at their old offsets, and its chain
// skips the signed section: /Prev at the revision before it (in a table or a cross-reference
// stream), /Prev at a section planted inside the signed bytes, or a table chained to the signed
// section beside an /XRefStm stream chained past it (and the other way round). Alone, and
// followed by our signature.
TEST_F(VerificationTest, UpdatesThatSkipTheSignedRevisionAreChanges) {
  const std::string form = Revised(ReadFile(apitest::A4Pdf()), "form");
  const std::string first = SignedThroughJvopdf(form);
  const std::string planted = SignedThroughJvopdf(Revised(form, "update", {"plant"}));
  const struct Case {
    const char* name;
    const std::string& signed_;
    std::vector<std::string> update;
  } cases[] = {
      {"prev before the signed revision", first, {"price", "detour"}},
      {"the same in a cross-reference stream", first, {"price", "detour", "xrefstream"}},
      {"prev at a section inside the signed bytes", planted, {"price", "detour=planted"}},
      {"a stream beside the table chained past it", first, {"price", "detour=hybrid"}},
      {"a table chained past it beside a stream", first, {"price", "detour=reverse"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = Revised(c.signed_, "update", c.update);
    const std::string file = padestest::Dir() + "/detour.pdf", signedPart = padestest::Dir() + "/detour-signed.pdf";
    jvo_testkit::WriteFile(file, pdf);
    jvo_testkit::WriteFile(signedPart, c.signed_);
    EXPECT_NE(RunCommand({"pdftotext", "-f", "1", "-l", "1", file, "-"}).out.find("price 1000000"), std::string::npos);
    EXPECT_NE(RunCommand({"mutool", "draw", "-F", "txt", file, "1"}).out.find("price 1000000"), std::string::npos);
    EXPECT_EQ(RunCommand({"pdftotext", "-f", "1", "-l", "1", signedPart, "-"}).out.find("price 1000000"),
              std::string::npos);
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_FALSE(report.signatures[0].totalDocumentSigned) << report.text;
    CheckLaterRevisions(c.name, pdf, {{0, 6, {13, 68}}}, -1);
    CheckLaterRevisions(std::string(c.name) + ", then signed", SignedThroughPnw(pdf), {{0, 6, {68}}, {0, 7, {}}}, -1);
  }
  // A harmless update in a cross-reference stream stays harmless.
  CheckLaterRevisions("form filled in a cross-reference stream, then signed",
                      SignedThroughPnw(Revised(first, "update", {"fill", "xrefstream"})), {{0, 7, {}}, {0, 7, {}}}, 1);
}

// Page 1 as pdftoppm draws it (PNG bytes).
std::string PageRender(const std::string& pdf) {
  const std::string file = padestest::Dir() + "/page.pdf", stem = padestest::Dir() + "/page";
  jvo_testkit::WriteFile(file, pdf);
  RunCommand({"pdftoppm", "-r", "30", "-f", "1", "-l", "1", "-png", file, stem});
  return ReadFile(stem + "-1.png");
}

// An object of the signed revision that its signed bytes do not hold whole reads otherwise in the
// whole file: page 1's content stream whose /Length, an object of its own, a later update makes
// longer, so that the stream runs on over the signature up to new content that update brings; one
// whose direct /Length reaches past the signed bytes, completed by a later update; one whose
// dictionary is left open in a string at the end of the signed bytes, closed by a later update.
// pdftotext reads the raised price in the whole file, not in the signed bytes, and pdftoppm draws
// page 1 otherwise: the signature is followed by a change, alone and under a later signature of
// ours. The same where the /Length object lies in an object stream that a later update writes
// again under its number (the object's row still names it): pdftotext stops at the binary
// cross-reference stream of the signature that the content stream runs over, qpdf reads on.
// Signed and left so, each document keeps its verdict.
TEST_F(VerificationTest, ObjectsTheSignedBytesDoNotHoldWholeAreChanges) {
  const std::string form = Revised(ReadFile(apitest::A4Pdf()), "form");
  const struct Case {
    const char* name;
    const char* prepare;
    int prepareQpdf;  // qpdf --check of the document before and after the later update
    const char* complete;
    int qpdf;
    bool shown;  // pdftotext and pdftoppm read the raised price
  } cases[] = {
      {"indirect length made longer", "length=indirect", 0, "swallow", 3, true},
      {"direct length past the signed bytes", "length=long", 3, "complete", 3, true},
      {"dictionary left open in a string", "open", 3, "close", 0, true},
      {"object stream of the indirect length written again", "length=stream", 0, "restream", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signed_ = SignedThroughJvopdf(Revised(form, "update", {c.prepare}, c.prepareQpdf));
    const std::string pdf = Revised(signed_, "update", {c.complete}, c.qpdf);
    const std::string file = padestest::Dir() + "/unheld.pdf", signedPart = padestest::Dir() + "/unheld-signed.pdf";
    jvo_testkit::WriteFile(file, pdf);
    jvo_testkit::WriteFile(signedPart, signed_);
    EXPECT_EQ(RunCommand({"pdftotext", "-f", "1", "-l", "1", file, "-"}).out.find("price 1000000") != std::string::npos,
              c.shown);
    EXPECT_EQ(RunCommand({"pdftotext", "-f", "1", "-l", "1", signedPart, "-"}).out.find("price 1000000"),
              std::string::npos);
    EXPECT_EQ(PageRender(pdf) != PageRender(signed_), c.shown);
    if (!c.shown) {
      EXPECT_NE(RunCommand({"qpdf", "--check", file}).err.find("stream 13 0 (content, offset 1"), std::string::npos);
    }
    CheckLaterRevisions(std::string(c.name) + ", as signed", signed_, {{0, 7, {}}}, 0, c.prepareQpdf);
    CheckLaterRevisions(c.name, pdf, {{0, 6, {13, 68}}}, -1, c.qpdf);
    CheckLaterRevisions(std::string(c.name) + ", then signed", SignedThroughPnw(pdf), {{0, 6, {68}}, {0, 7, {}}}, -1,
                        c.qpdf);
  }
  // The long /Length completed by bytes after the signed ones, which end with the signed bytes'
  // "startxref" again: no revision follows the signed one.
  const std::string long_ = SignedThroughJvopdf(Revised(form, "update", {"length=long"}, 3));
  const std::string completed = Revised(long_, "update", {"complete"}, 3);
  const std::string appended = completed.substr(0, completed.find("endstream\nendobj\n", long_.size()) + 17) +
                               long_.substr(long_.rfind("startxref"));
  jvo_testkit::WriteFile(padestest::Dir() + "/appended.pdf", appended);
  EXPECT_NE(RunCommand({"pdftotext", "-f", "1", "-l", "1", padestest::Dir() + "/appended.pdf", "-"})
                .out.find("price 1000000"),
            std::string::npos);
  CheckLaterRevisions("direct length past the signed bytes, bytes appended", appended, {{0, 6, {13, 68}}}, -1, 3);
  // The indirect length read as signed, then a form filled: harmless.
  const std::string indirect = SignedThroughJvopdf(Revised(form, "update", {"length=indirect"}));
  CheckLaterRevisions("indirect length, form filled, then signed",
                      SignedThroughPnw(Revised(indirect, "update", {"fill"})), {{0, 7, {}}, {0, 7, {}}}, 1);
}

// Page 1's text field as pdftoppm draws it (PNG bytes).
std::string FieldRender(const std::string& pdf) {
  const std::string file = padestest::Dir() + "/field.pdf", stem = padestest::Dir() + "/field";
  jvo_testkit::WriteFile(file, pdf);
  RunCommand({"pdftoppm", "-r", "100", "-f", "1", "-l", "1", "-x", "60", "-y", "160", "-W", "300", "-H", "45", "-png",
              file, stem});
  return ReadFile(stem + "-1.png");
}

// The form's default resources (/DR) draw a field that has no appearance of its own or that
// viewers draw anew (/NeedAppearances): the text field "Alice" here. A name the signed revision's
// /DR defines keeps drawing what it drew: /Helv re-pointed at Courier-Bold, or at a Type 3 font
// (pdftoppm draws the field otherwise, or not at all), changes the look of every field drawn with
// it, which a certification that allows no changes and a lock of those fields forbid and a
// signature allows, as it allows filling the form; a name added is what filling may add; an
// equal /DR in an object of its own changes nothing.
TEST_F(VerificationTest, FormResourcesKeepDrawingWhatTheyDrew) {
  const std::string form = Revised(Revised(ReadFile(apitest::A4Pdf()), "form"), "update", {"alice"});
  const std::string certified = FilledByKitSigner(Revised(form, "update", {"certify=1"}), 0);
  const std::string locked = FilledByKitSigner(Revised(form, "update", {"lock=All"}), 0);
  const std::string ours = SignedThroughJvopdf(form);
  const struct Case {
    const char* dr;
    bool redraws;  // the field drawn otherwise
    bool changes;  // a change of the form's resources
  } cases[] = {{"courier", true, true}, {"type3", true, true}, {"added", false, true}, {"same", false, false}};
  for (const Case& c : cases) {
    const std::string change = std::string("dr=") + c.dr;
    SCOPED_TRACE(change);
    const std::string after = Revised(ours, "update", {change});
    EXPECT_EQ(FieldRender(after) != FieldRender(ours), c.redraws);
    CheckLaterRevisions("P1, " + change, Revised(certified, "update", {change}),
                        {{0, 6, c.changes ? std::vector<int>{69, 13, 68} : std::vector<int>{69, 13}}},
                        c.changes ? -1 : 0);
    CheckLaterRevisions("lock All, " + change + ", then signed", SignedThroughPnw(Revised(locked, "update", {change})),
                        c.redraws ? std::vector<Expected>{{0, 6, {68}}, {0, 7, {}}}
                                  : std::vector<Expected>{{0, 7, {}}, {0, 7, {}}},
                        c.redraws ? -1 : 1);
    CheckLaterRevisions("signed, " + change + ", then signed", SignedThroughPnw(after), {{0, 7, {}}, {0, 7, {}}}, 1);
  }
}

// A signature field's lock (its /Lock and the signature's FieldMDP reference, written by hand
// and signed by openssl) keeps the fields it takes in: the text field filled or the checkbox
// ticked after the locking signature, and our signature after that, is a change after signing
// for it when /All takes in every field, /Include names that one or /Exclude another; a field it
// leaves out may change, and a new signature field may be signed. A lock with /P 1 acts as a
// certification that allows no changes: nothing is signed into the document on either road,
// validation data may follow, and a field the lock leaves out may not change either.
TEST_F(VerificationTest, FieldLocksAreKept) {
  const std::string form = Revised(ReadFile(apitest::A4Pdf()), "form");
  std::map<std::string, std::string> locked;
  auto lockedBy = [&](const std::string& lock) -> const std::string& {
    std::string& pdf = locked[lock];
    if (pdf.empty()) pdf = FilledByKitSigner(Revised(form, "update", {"lock=" + lock}), 0);
    return pdf;
  };
  const struct Case {
    const char* lock;
    const char* change;
    bool kept;  // the locking signature stays valid
  } cases[] = {
      {"All", nullptr, true},           {"All", "fill", false},          {"All", "tick", false},
      {"Include:Name", "fill", false},  {"Include:Name", "tick", true},  {"Exclude:Name", "fill", true},
      {"Exclude:Name", "tick", false},
  };
  for (const Case& c : cases) {
    std::string pdf = lockedBy(c.lock);
    if (c.change) pdf = Revised(pdf, "update", {c.change});
    const std::vector<Expected> records =
        c.kept ? std::vector<Expected>{{0, 7, {}}, {0, 7, {}}} : std::vector<Expected>{{0, 6, {68}}, {0, 7, {}}};
    CheckLaterRevisions(std::string("lock ") + c.lock + ", " + (c.change ? c.change : "nothing") + ", then signed",
                        SignedThroughPnw(pdf), records, c.kept ? 1 : -1);
  }

  const std::string strict = lockedBy("Include:Name:1");
  long rc = 0;
  EXPECT_EQ(SignedThroughJvopdf(strict, &rc), "");
  EXPECT_EQ(rc, JVOPDF_E_CERTIFIED);
  EXPECT_EQ(SignedThroughPnw(strict, &rc), "");
  EXPECT_EQ(rc, JVOPDF_E_CERTIFIED);
  CheckLaterRevisions("lock P1", strict, {{0, 7, {}}}, 0);
  CheckLaterRevisions("lock P1, validation data", Revised(strict, "update", {"dss"}), {{0, 6, {13}}}, 0);
  CheckLaterRevisions("lock P1, ticked", Revised(strict, "update", {"tick"}), {{0, 6, {13, 68}}}, -1);
}

// An RFC 3161 token of the kit's authority over what the /ByteRange covers, as a document time
// stamp's value; openssl ts verifies it over those bytes.
std::string DocumentTimeStampOver(const std::string& covered) {
  static int serial = 0;
  const std::string stem = padestest::Dir() + "/stamp-" + std::to_string(++serial);
  jvo_testkit::WriteFile(stem + ".data", covered);
  RunOk({"openssl", "ts", "-query", "-data", stem + ".data", "-sha256", "-cert", "-out", stem + ".tsq"});
  jvo_testkit::WriteFile(stem + ".tsr", padestest::Tsa().Post(ReadFile(stem + ".tsq")));
  RunOk({"openssl", "ts", "-reply", "-in", stem + ".tsr", "-token_out", "-out", stem + ".tst"});
  const jvo_testkit::CommandResult v = RunCommand({"openssl", "ts", "-verify", "-data", stem + ".data", "-token_in",
                                                   "-in", stem + ".tst", "-CAfile", padestest::Tsa().CaFile()});
  EXPECT_NE((v.out + v.err).find("Verification: OK"), std::string::npos) << v.out << v.err;
  return ReadFile(stem + ".tst");
}

// Validation data and document time stamps are what a certification that allows no changes
// admits (ISO 32000-2 12.8.2.2): a time stamp as another library writes it (its field, widget
// and value, with the information's /ModDate, which records that change), and ours, which then
// adds nothing else to the document (no /Extensions, no /Version); the information's other
// entries, or its /ModDate without a time stamp, are changes after signing.
TEST_F(VerificationTest, TimeStampsAfterACertificationThatAllowsNoChanges) {
  const std::string form = Revised(ReadFile(apitest::A4Pdf()), "form");
  const std::string locked = FilledByKitSigner(Revised(form, "update", {"certify=1"}), 0);
  auto stamped = [&](const std::vector<std::string>& changes) {
    return padestest::WithValue(Revised(locked, "update", changes), 1, DocumentTimeStampOver);
  };
  CheckLaterRevisions("another library's time stamp", stamped({"timestamp", "moddate"}), {{0, 7, {69}}, {3, 2, {10}}},
                      0);
  CheckLaterRevisions("a time stamp alone", stamped({"timestamp"}), {{0, 7, {69}}, {3, 2, {10}}}, 0);
  CheckLaterRevisions("a time stamp and a new title", stamped({"timestamp", "info"}),
                      {{0, 6, {69, 68}}, {3, 2, {10}}}, -1);
  CheckLaterRevisions("a new date alone", Revised(locked, "update", {"moddate"}), {{0, 6, {69, 13, 68}}}, -1);

  const std::string ours = StampedThroughJvopdf(locked);
  ASSERT_GT(ours.size(), locked.size());
  const std::string update = ours.substr(locked.size());
  EXPECT_EQ(update.find("/Extensions"), std::string::npos);
  EXPECT_EQ(update.find("/Version"), std::string::npos);
  CheckLaterRevisions("our time stamp", ours, {{0, 7, {69}}, {3, 2, {10}}}, 0);
}

// poppler's pdfsig signs with a widget of /FT /Sig in page 1's /Annots (left out of /AcroForm
// /Fields where the form has fields) and leaves objects nothing names behind: a signature added,
// for our signatures before it and the one of ours after it, on a document without a form, one
// with a form and one in object streams, in both orders. pdfsig finds every signature valid;
// ours finds each of ours valid, poppler's of the profile it does not verify, and no change
// after signing.
TEST_F(VerificationTest, PopplerSignaturesAreSignaturesAdded) {
  const std::string form = padestest::Dir() + "/poppler-form.pdf", packed = padestest::Dir() + "/poppler-packed.pdf";
  jvo_testkit::WriteFile(form, Revised(ReadFile(apitest::A4Pdf()), "form"));
  RunOk({"qpdf", "--object-streams=generate", form, packed});
  int serial = 0;
  auto byPoppler = [&](const std::string& pdf) {
    const std::string in = padestest::Dir() + "/poppler-" + std::to_string(++serial) + "-in.pdf";
    const std::string out = padestest::Dir() + "/poppler-" + std::to_string(serial) + ".pdf";
    jvo_testkit::WriteFile(in, pdf);
    jvo_testkit::PdfSigAddSignature(padestest::Nss(), in, out, "Poppler" + std::to_string(serial));
    return ReadFile(out);
  };
  for (const std::string& base : {apitest::A4Pdf(), form, packed}) {
    const std::string plain = ReadFile(base);
    const struct {
      const char* order;
      std::string pdf;
    } orders[] = {
        {"ours, poppler, ours", SignedThroughJvopdf(byPoppler(SignedThroughJvopdf(plain)))},
        {"poppler, ours, poppler", byPoppler(SignedThroughJvopdf(byPoppler(plain)))},
    };
    for (const auto& o : orders) {
      SCOPED_TRACE(base + ": " + o.order);
      const Verdict v = VerifyBytes(o.pdf, ReadFile(padestest::Pki().Root().certPem) +
                                               ReadFile(padestest::Pki().Intermediate().certPem));
      SCOPED_TRACE(Describe(v));
      ASSERT_EQ(v.rc, 0);
      int ours = 0;
      for (const Record& r : v.records) {
        if (r.profile == 0) {
          ++ours;
          EXPECT_EQ(r.status, 7);
          EXPECT_EQ(r.info, std::vector<int>{});
        } else {
          EXPECT_EQ(r.profile, 2);
          EXPECT_EQ(r.info, std::vector<int>{11});
        }
      }
      EXPECT_EQ(ours, std::string(o.order) == "ours, poppler, ours" ? 2 : 1);
      const std::string file = padestest::Dir() + "/poppler-order.pdf";
      jvo_testkit::WriteFile(file, o.pdf);
      const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
      EXPECT_EQ(report.signatures.size(), 3u) << report.text;
      for (const jvo_testkit::PdfSigSignature& s : report.signatures) EXPECT_TRUE(s.Valid()) << report.text;
    }
  }
}

// A revision may end with "%%EOF" followed by CR LF, LF, CR or nothing (ISO 32000-1 7.5.5): a
// signature over all of it covers its revision. The fixture's file with its last end of line
// replaced, signed again by openssl over the new range with the kit's signer.
TEST_F(VerificationTest, RevisionEndsWithAnyEndOfLine) {
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  ASSERT_EQ(bes.substr(bes.size() - 6), "%%EOF\n");
  const std::string body = bes.substr(0, bes.size() - 1);
  const std::string trusted = ReadFile(padestest::Pki().Root().certPem);
  const struct Case {
    const char* name;
    std::string ending;
    long long cut;  // bytes at the end of the file the range leaves out
    int status;
    std::vector<int> info;
  } cases[] = {
      {"nothing", "", 0, 7, {}},
      {"LF", "\n", 0, 7, {}},
      {"CR", "\r", 0, 7, {}},
      {"CR LF", "\r\n", 0, 7, {}},
      // The range ends inside the marker: no revision's end.
      {"inside the marker", "\n", 3, 6, {12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long long size = static_cast<long long>(body.size() + c.ending.size());
    const std::string pdf = padestest::OpensslSigned(
        padestest::WithByteRange(body + c.ending, 0, {0, 1271, 17925, size - 17925 - c.cut}), 0,
        padestest::Signer().certPem, padestest::Signer().keyPem, padestest::Pki().Intermediate().certPem);
    const Verdict v = VerifyBytes(pdf, trusted);
    SCOPED_TRACE(Describe(v));
    ASSERT_EQ(v.rc, 0);
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].status, c.status);
    EXPECT_EQ(v.records[0].info, c.info);
    // pdfsig: valid, over the whole file exactly when the range reaches its end.
    const std::string file = padestest::Dir() + "/eof-" + std::to_string(&c - cases) + ".pdf";
    jvo_testkit::WriteFile(file, pdf);
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_TRUE(report.signatures[0].Valid()) << report.text;
    EXPECT_EQ(report.signatures[0].totalDocumentSigned, c.cut == 0) << report.text;
  }
}

// Texts another signer wrote in PDFDocEncoding (no byte order mark) read by its table: the
// fixture's signer name, reason, location and field name become such strings, literal and
// hexadecimal, padded with spaces so that nothing moves, and openssl signs the range again.
// pdfsig reads the field name the same way.
TEST_F(VerificationTest, TextsInPdfDocEncoding) {
  std::string pdf = ReadFile(Fixture("bes.pdf"));
  const struct Entry {
    const char* key;
    std::string written;
    const wchar_t* text;
  } entries[] = {
      {"/Name (", "/Name (Jan \\200 M\\374ller \\240)", L"Jan \u2022 M\u00fcller \u20ac"},
      {"/Reason (", "/Reason <A020352080209220842093>", L"\u20ac 5 \u2022 \u2122 \u2014 \ufb01"},
      {"/Location (", "/Location <967576726520981819>", L"\u0152uvre \u0178\u02d8\u02c7"},
      {"/T (", "/T (Podpis \\2001 \\037)", L"Podpis \u20221 \u02dc"},
  };
  for (const Entry& e : entries) {
    const size_t at = pdf.find(e.key);
    ASSERT_NE(at, std::string::npos) << e.key;
    const size_t end = pdf.find(')', at) + 1;
    ASSERT_LE(e.written.size(), end - at) << e.key;
    pdf.replace(at, end - at, e.written + std::string(end - at - e.written.size(), ' '));
  }
  pdf = padestest::OpensslSigned(pdf, 0, padestest::Signer().certPem, padestest::Signer().keyPem,
                                 padestest::Pki().Intermediate().certPem);
  const Verdict v = VerifyBytes(pdf, ReadFile(padestest::Pki().Root().certPem));
  ASSERT_EQ(v.records.size(), 1u) << Describe(v);
  EXPECT_EQ(v.records[0].status, 7) << Describe(v);
  JVOPDF_SignatureProperties p{};
  ASSERT_EQ(JVOPDF_GetSignatureProperties(0, &p), 0);
  EXPECT_STREQ(p.name, entries[0].text);
  EXPECT_STREQ(p.reason, entries[1].text);
  EXPECT_STREQ(p.location, entries[2].text);
  EXPECT_STREQ(p.signatureName, entries[3].text);
  const std::string file = padestest::Dir() + "/pdfdoc.pdf";
  jvo_testkit::WriteFile(file, pdf);
  const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
  EXPECT_TRUE(padestest::FieldOf(report, apitest::Utf8(entries[3].text)).Valid()) << report.text;
}

// A CAdES value without the signed attributes a CAdES signer carries is invalid and says which is
// missing: the ESS signing-certificate attribute, or every signed attribute; one without the
// signer's certificate says so. openssl signs the fixture's own range again with the kit's signer;
// pdfsig finds each value itself sound where it can.
TEST_F(VerificationTest, CadesValuesWithoutTheirAttributesSayWhich) {
  const std::string bes = ReadFile(Fixture("bes.pdf"));
  const struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::vector<int> info;
  } cases[] = {
      {"CAdES", {"-cades"}, 7, {}},
      {"no signing certificate", {}, 3, {34}},
      {"no signed attributes", {"-noattr"}, 3, {33}},
      // Nothing to check it with: not verified, the signer's certificate not found.
      {"no certificates", {"-cades", "-nocerts"}, 2, {32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = padestest::OpensslSigned(bes, 0, padestest::Signer().certPem, padestest::Signer().keyPem,
                                                     padestest::Pki().Intermediate().certPem, c.options);
    const Verdict v = VerifyBytes(pdf, ReadFile(padestest::Pki().Root().certPem));
    SCOPED_TRACE(Describe(v));
    ASSERT_EQ(v.rc, 0);
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].profile, 0);
    EXPECT_EQ(v.records[0].status, c.status);
    EXPECT_EQ(v.records[0].info, c.info);
    const std::string file = padestest::Dir() + "/attributes-" + std::to_string(&c - cases) + ".pdf";
    jvo_testkit::WriteFile(file, pdf);
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_EQ(report.signatures[0].Valid(), c.status != 2) << report.text;
  }
}

// The overall status and the last valid signature of status sequences (oldest first).
TEST(VerificationStatus, CombinationAndLastValid) {
  const struct {
    std::vector<int> statuses;
    int overall, lastValid;
  } cases[] = {
      {{7}, 7, 0},          {{7, 3}, 5, 0},       {{3, 7}, 3, -1},     {{7, 4, 3}, 4, 0},
      {{3, 2}, 2, -1},      {{7, 3, 2}, 2, 0},    {{5, 2}, 2, -1},     {{6, 7}, 6, 1},
      {{7, 6}, 6, 1},       {{7, 0}, 5, 0},       {{7, 7, 1}, 7, 1},   {{2, 7}, 2, -1},
      {{1, 3}, 1, -1},      {{4, 7, 3}, 4, -1},   {{7, 2, 7}, 2, 0},   {{}, 0, -1},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (int s : c.statuses) trace += std::to_string(s) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(VelmarkPrivat::combineStatuses(c.statuses), c.overall);
    EXPECT_EQ(VelmarkPrivat::lastValidSignature(c.statuses), c.lastValid);
  }
}

// The DER of a certificate's subject name, cut out where `openssl asn1parse` finds it (the sixth
// element of the TBSCertificate).
std::string SubjectDer(const std::string& pem) {
  const std::string der = RunOk({"openssl", "x509", "-in", pem, "-outform", "DER"}).out;
  const std::string file = padestest::Dir() + "/subject-source.der";
  jvo_testkit::WriteFile(file, der);
  std::istringstream lines(RunOk({"openssl", "asn1parse", "-inform", "DER", "-in", file}).out);
  int element = 0;
  for (std::string line; std::getline(lines, line);) {
    size_t offset = 0, header = 0, length = 0;
    int depth = 0;
    if (std::sscanf(line.c_str(), " %zu:d=%d hl=%zu l=%zu", &offset, &depth, &header, &length) != 4) continue;
    if (depth == 2 && ++element == 6) return der.substr(offset, header + length);
  }
  return std::string();
}

std::string Bytes(const unsigned char* data, int length) {
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)) : std::string();
}

// Signatures listed without verification: profiles, tokens and signer names.
TEST_F(VerificationTest, EnumerationListsProfilesTokensAndSigners) {
  struct Row {
    int status, profile, hasTimeStamp;
    std::string subject, token;
  };
  auto list = [](const std::string& file) {
    EXPECT_EQ(JVOPDF_OpenFile(W(Fixture(file)).c_str()), 0);
    JVOPDF_SignatureInfo* signatures = nullptr;
    unsigned count = 0;
    EXPECT_EQ(JVOPDF_EnumerateSignatures(&signatures, &count), 0);
    std::vector<Row> rows;
    for (unsigned i = 0; i < count; ++i) {
      const JVOPDF_SignatureInfo& s = signatures[i];
      rows.push_back({s.status, s.profile, s.hasTimeStamp, Bytes(s.signerSubject, s.signerSubjectLength),
                      Bytes(s.timeStampToken, s.timeStampTokenLength)});
    }
    EXPECT_EQ(JVOPDF_FreeSignatureInfo(signatures, static_cast<int>(count)), 0);
    return rows;
  };

  const std::vector<Row> saved = list("expired-saved.pdf");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].status, 0);
  EXPECT_EQ(saved[0].profile, 0);
  EXPECT_EQ(saved[0].hasTimeStamp, 0);
  EXPECT_TRUE(saved[0].token.empty());
  EXPECT_EQ(saved[0].subject, SubjectDer(Fixture("carol.pem")));
  EXPECT_EQ(saved[1].subject, SubjectDer(Fixture("alice.pem")));
  EXPECT_EQ(saved[1].hasTimeStamp, 1);
  const std::vector<jvo_testkit::PdfSigSignature> peer = PdfSigOf("expired-saved.pdf");
  std::vector<std::string> dumps = jvo_testkit::PdfSigDump(Fixture("expired-saved.pdf"));
  // pdfsig -dump numbers the signatures in its report's order.
  const jvo_testkit::PdfSigReport report =
      jvo_testkit::ParsePdfSigReport(RunCommand({"pdfsig", Fixture("expired-saved.pdf")}).out);
  const size_t newest = report.signatures[0].fieldName == "PAdES-BES_2" ? 0 : 1;
  const std::string cms = padestest::Dir() + "/newest.p7s";
  jvo_testkit::WriteFile(cms, jvo_testkit::DerPrefix(dumps.at(newest)));
  const std::vector<jvo_testkit::CmsSignerParts> parts = jvo_testkit::CmsSigners(cms);
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_EQ(parts[0].timeStamps.size(), 1u);
  EXPECT_EQ(saved[1].token, parts[0].timeStamps[0]);

  const std::vector<Row> docTs = list("doc-ts.pdf");
  ASSERT_EQ(docTs.size(), 2u);
  EXPECT_EQ(docTs[1].profile, 3);
  EXPECT_EQ(docTs[1].status, 0);
  EXPECT_EQ(docTs[1].hasTimeStamp, 1);
  EXPECT_TRUE(docTs[1].subject.empty());
  dumps = jvo_testkit::PdfSigDump(Fixture("doc-ts.pdf"));
  EXPECT_TRUE(docTs[1].token == dumps[0] || docTs[1].token == dumps[1]);  // /Contents whole

  const std::vector<Row> basic = list("pdfsig.pdf");
  ASSERT_EQ(basic.size(), 1u);
  EXPECT_EQ(basic[0].profile, 2);
  EXPECT_EQ(basic[0].status, 0);
  EXPECT_TRUE(basic[0].subject.empty() && basic[0].token.empty());

  // Refusals; a list of elements without arrays is released.
  JVOPDF_SignatureInfo* signatures = nullptr;
  unsigned count = 0;
  EXPECT_EQ(JVOPDF_EnumerateSignatures(nullptr, &count), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_EnumerateSignatures(&signatures, nullptr), JVOPDF_E_INVALIDARG);
  JVOPDF_SignatureInfo* empty = new JVOPDF_SignatureInfo[2]();
  EXPECT_EQ(JVOPDF_FreeSignatureInfo(empty, 2), 0);
  EXPECT_EQ(JVOPDF_FreeSignatureInfo(nullptr, 0), 0);
  ASSERT_EQ(JVOPDF_CloseThread(), 0);
  ASSERT_EQ(JVOPDF_InitThread(), 0);
  EXPECT_EQ(JVOPDF_EnumerateSignatures(&signatures, &count), JVOPDF_E_NO_FILE);
}

// The properties of a verified signature against openssl's view of its certificate.
TEST_F(VerificationTest, SignatureProperties) {
  JVOPDF_SignatureProperties p{};
  int status = -1;
  EXPECT_EQ(JVOPDF_GetSignatureProperties(0, &p), JVOPDF_E_NO_FILE);
  ASSERT_EQ(JVOPDF_OpenFile(W(Fixture("bes.pdf")).c_str()), 0);
  EXPECT_EQ(JVOPDF_GetSignatureProperties(0, &p), JVOPDF_E_NOT_VERIFIED);
  EXPECT_EQ(LastError(), L"Signatures was not verified first.");
  EXPECT_EQ(JVOPDF_Verify(&status, nullptr, 0), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Trusted certs not set.");
  EXPECT_EQ(status, -1);
  // The failed call left an empty result.
  EXPECT_EQ(JVOPDF_GetSignatureProperties(0, &p), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_Verify(nullptr, nullptr, 0), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_SetTrustedCerts(nullptr), JVOPDF_E_INVALIDARG);

  const Verdict v = Verify("bes.pdf", 2);  // 2: no revocation checking, like 0
  ASSERT_EQ(v.overall, 7) << Describe(v);
  ASSERT_EQ(JVOPDF_GetSignatureProperties(0, &p), 0);
  EXPECT_EQ(JVOPDF_GetSignatureProperties(1, &p), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_GetSignatureProperties(-1, &p), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_GetSignatureProperties(0, nullptr), JVOPDF_E_INVALIDARG);
  ASSERT_EQ(JVOPDF_GetSignatureProperties(0, &p), 0);
  EXPECT_EQ(p.profile, 0);
  EXPECT_EQ(p.status, 7);
  EXPECT_STREQ(p.location, L"Brno");
  EXPECT_STREQ(p.name, L"Fixture Signer");
  EXPECT_STREQ(p.reason, L"Ověřeno");
  EXPECT_STREQ(p.signatureName, L"PAdES-BES_1");
  EXPECT_EQ(p.hashAlgorithm, JVOPDF_hashSHA256);
  EXPECT_EQ(p.timeStampToken, nullptr);
  EXPECT_EQ(p.additionalInfo, nullptr);
  EXPECT_EQ(Bytes(p.signerCertificate, p.signerCertificateLength),
            RunOk({"openssl", "x509", "-in", Fixture("alice.pem"), "-outform", "DER"}).out);
  const std::string serial = RunOk({"openssl", "x509", "-in", Fixture("alice.pem"), "-noout", "-serial"}).out;
  EXPECT_EQ(std::to_string(std::strtoull(serial.c_str() + serial.find('=') + 1, nullptr, 16)), p.serialNumber);
  std::string aki = RunOk({"openssl", "x509", "-in", Fixture("alice.pem"), "-noout", "-ext", "authorityKeyIdentifier"}).out;
  std::string akiHex;
  for (char c : aki.substr(aki.find('\n') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) akiHex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string ours = p.authorityKeyId;
  for (char& c : ours) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ours, akiHex);
  // /M of the dictionary.
  const std::string bytes = ReadFile(Fixture("bes.pdf"));
  const size_t m = bytes.rfind("/M (D:");
  ASSERT_NE(m, std::string::npos);
  std::tm tm{};
  ASSERT_EQ(std::sscanf(bytes.c_str() + m + 6, "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
            6);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  EXPECT_EQ(p.signingTime, static_cast<int64_t>(timegm(&tm)));
  EXPECT_EQ(p.signatureTime, p.validationTime);

  // No signature at all.
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  EXPECT_EQ(JVOPDF_Verify(&status, nullptr, 0), JVOPDF_E_NO_SIGNATURE);
  EXPECT_EQ(status, 1);
}

}  // namespace

}  // namespace verification_test
