// Time-stamp authorities judged as the verifier judges them: at signing, a token whose authority
// does not chain to the roots the caller trusts (else the system's) never goes into a signature;
// at verification, an authority without revocation data is reported as such, not as a forgery.
// Judged by the result codes, pdfsig and openssl ts.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "PnwSigner.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/HttpServers.h"

namespace time_stamp_trust_test {

using apitest::Code;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

std::string Path(const std::string& name) { return padestest::Dir() + "/ts-trust-" + name; }

using padestest::Base64;
using padestest::Take;
using padestest::TokenOfSignatureVerifies;
using padestest::Unbase64;

// An authority that signs its tokens with a key of its own making, under a root it made itself
// with the genuine root's name, as a forger would.
jvo_testkit::TsaServer& ForgingTsa() {
  static const std::unique_ptr<jvo_testkit::TsaServer> tsa = [] {
    jvo_testkit::TestPki& pki = padestest::Pki();
    if (!pki.Has("forger")) {
      jvo_testkit::CertSpec root;
      root.subject = "/C=CZ/O=JVO Test/CN=JVO Test Root";  // the genuine root's name
      root.selfSigned = true;
      root.ca = true;
      root.key = "forger";
      pki.Issue("forgerroot", root);
      jvo_testkit::CertSpec spec;
      spec.subject = "/C=CZ/O=JVO Test/CN=JVO Test TSA";
      spec.issuer = "forgerroot";
      spec.key = "forger";
      spec.keyUsage = "critical,digitalSignature,nonRepudiation";
      spec.extendedKeyUsage = "critical,timeStamping";
      pki.Issue("forger", spec);
    }
    jvo_testkit::TsaOptions options;
    options.resignWith = "forger";
    auto server = std::make_unique<jvo_testkit::TsaServer>(pki, Path("forging-tsa"), options);
    server->Start();
    return server;
  }();
  return *tsa;
}

class TimeStampTrustTest : public apitest::ThreadTest {
 protected:
  void SetUp() override {
    apitest::ThreadTest::SetUp();
    ASSERT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &m_store), 0);
    m_pem = ReadFile(padestest::Signer().certPem);
  }
  void TearDown() override {
    PenwickLib::PnwSigner().ClearTimeStampOptions();
    if (m_store) {
      EXPECT_EQ(PnwCloseCertStore(m_store), 0);
    }
    apitest::ThreadTest::TearDown();
  }
  CERTSTORE__* m_store = nullptr;
  std::string m_pem;
};

// Every way a token reaches a signature refuses a forged one; a genuine authority is accepted once
// its root is trusted, and not on the system's word alone.
TEST_F(TimeStampTrustTest, ForgedTokensAreRefusedAtSigning) {
  jvo_testkit::TsaServer& forger = ForgingTsa();
  jvo_testkit::TsaServer& genuine = padestest::Tsa();
  padestest::TrustTestRoot();
  const std::string pdf64 = Base64(ReadFile(apitest::A4Pdf()));
  const std::string content64 = Base64("Smlouva s razítkem");
  char* out = nullptr;
  ASSERT_EQ(PnwSignCadesDetached(1, m_store, m_pem.c_str(), content64.c_str(), &out), 0);
  const std::string bes = Take(out);
  PnwPadesOptions stamped{};
  stamped.signatureOptions.certificatesIncludeOption = 1;
  stamped.signatureOptions.addTimeStamp = 1;
  // A document signed without a time stamp, for JVOPDF_AddTimeStampToMemory.
  ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
  ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES), 0);
  ASSERT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
  const padestest::SignResult unstamped = padestest::SignToMemory();
  ASSERT_EQ(unstamped.rc, 0);

  auto pades = [&] {
    const long rc = PnwSignPades(&stamped, m_store, m_pem.c_str(), pdf64.c_str(), &out);
    const std::string signed64 = Take(out);
    EXPECT_EQ(rc == 0, !signed64.empty());
    return rc;
  };
  auto cades = [&] {
    const long rc = PnwSignCadesDetached(2, m_store, m_pem.c_str(), content64.c_str(), &out);
    const std::string signature = Take(out);
    if (rc == 0) {
      EXPECT_EQ(TokenOfSignatureVerifies(Unbase64(signature), genuine.CaFile()), "");
    }
    return rc;
  };
  auto upgrade = [&] {
    const long rc = PnwUpgradeCadesDetached(2, bes.c_str(), content64.c_str(), &out);
    Take(out);
    return rc;
  };
  const std::string unstamped64 = Base64(unstamped.document);
  auto addStamp = [&] {
    const long rc = PnwTimeStampPades(unstamped64.c_str(), &out);
    Take(out);
    return rc;
  };
  // The JVOPDF_ interface: a PAdES-T signature, and a time stamp added to a signature.
  auto jvopdf = [&](const std::string& url, const char* trusted, bool addLater) {
    EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
    EXPECT_EQ(padestest::SelectPkcs12Signer(), 0);
    EXPECT_EQ(padestest::SetSignature(JVOPDF_spPadesBES, addLater ? 0 : 1), 0);
    JVOPDF_ConnectionOptions connection{};
    connection.connectionType = JVOPDF_connDirect;
    connection.connectionAPI = JVOPDF_connJvoHTTP;
    EXPECT_EQ(JVOPDF_SetConnectionOptions(connection), 0);
    EXPECT_EQ(padestest::SetTimeStampServer(url), 0);
    EXPECT_EQ(JVOPDF_SetTrustedCerts(trusted), 0);  // after the kit's helper trusted the test root
    if (addLater) {
      EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(unstamped.document.data()),
                                          static_cast<unsigned>(unstamped.document.size())),
                0);
      return padestest::AddTimeStampToMemory().rc;
    }
    EXPECT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
    return padestest::SignToMemory().rc;
  };
  const std::string root = ReadFile(padestest::Pki().Root().certPem);

  const struct {
    const char* name;
    const jvo_testkit::TsaServer* tsa;
    std::function<long()> run;
    long expected;
    const wchar_t* logged = nullptr;  // the beginning of the last ERROR line of a JVOPDF_ call
  } cases[] = {
      {"PnwSignPades, forged", &forger, pades, JVOPDF_E_TSA_RESPONSE},
      {"PnwSignCadesDetached, forged", &forger, cades, Code(0x8783007A)},
      {"PnwUpgradeCadesDetached, forged", &forger, upgrade, Code(0x8783007A)},
      {"PnwTimeStampPades, forged", &forger, addStamp, JVOPDF_E_TSA_RESPONSE},
      {"JVOPDF_SignToMemory, forged", &forger, [&] { return jvopdf(forger.Url(), root.c_str(), false); },
       JVOPDF_E_TSA_RESPONSE, L"JVOTsp2 raised exception during signing. Cause="},
      {"JVOPDF_AddTimeStampToMemory, forged", &forger, [&] { return jvopdf(forger.Url(), root.c_str(), true); },
       JVOPDF_E_TSA_RESPONSE, L"JVOTsp2 raised exception during during adding timestamp. Cause="},
      {"PnwSignPades, genuine", &genuine, pades, 0},
      {"PnwSignCadesDetached, genuine", &genuine, cades, 0},
      {"PnwTimeStampPades, genuine", &genuine, addStamp, 0},
      {"JVOPDF_SignToMemory, genuine", &genuine, [&] { return jvopdf(genuine.Url(), root.c_str(), false); }, 0},
      // No root given: the system's store, which knows nothing of the test authority.
      {"JVOPDF_SignToMemory, genuine, no root given", &genuine, [&] { return jvopdf(genuine.Url(), "", false); },
       JVOPDF_E_TSA_RESPONSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(padestest::SetPnwTimeStamp(c.tsa->Url()), 0);
    EXPECT_EQ(c.run(), c.expected) << apitest::Utf8(apitest::LastError());
    if (c.logged) {
      EXPECT_EQ(apitest::LastError().rfind(c.logged, 0), 0u) << apitest::Utf8(apitest::LastError());
    }
  }
  // The forger's tokens did reach the library: it refused them.
  EXPECT_NE(forger.Log().find("POST"), std::string::npos) << forger.Log();
}

// A genuine PAdES-T signature whose authority publishes no CRL: verified with revocation checking,
// the authority's missing revocation data is reported as a signer's would be (status 4, with the
// time-stamp authority's code), never as a forged stamp; with a CRL it is valid.
TEST_F(TimeStampTrustTest, AuthorityWithoutRevocationDataIsNotForged) {
  // A PKI of its own whose distribution points name a local file server.
  const std::string dir = Path("revocation");
  RunOk({"mkdir", "-p", dir + "/crl"});
  jvo_testkit::HttpServer crlServer(dir);
  jvo_testkit::HttpServerOptions serve;
  serve.root = dir + "/crl";
  crlServer.Start(serve);
  auto crlAt = [&](const std::string& ca) {
    return "crlDistributionPoints = URI:" + crlServer.Url("/files/" + ca + ".crl");
  };
  jvo_testkit::TestPki pki(dir + "/pki", jvo_testkit::TestPki::Options{true});
  // Issued ten days ago: a CRL counts for certificates older than it.
  const std::string from = jvo_testkit::AsnTime(-10 * jvo_testkit::kDay);
  jvo_testkit::CertSpec root;
  root.notBefore = from;
  root.subject = "/C=CZ/O=JVO Revocation/CN=Revocation Root";
  root.selfSigned = true;
  root.ca = true;
  root.extensions = {crlAt("root")};
  pki.Issue("root", root);
  jvo_testkit::CertSpec ca = root;
  ca.subject = "/C=CZ/O=JVO Revocation/CN=Revocation CA";
  ca.selfSigned = false;
  ca.issuer = "root";
  pki.Issue("ca", ca);
  jvo_testkit::CertSpec signer;
  signer.notBefore = from;
  signer.subject = "/C=CZ/O=JVO Revocation/CN=Revocation Signer";
  signer.issuer = "ca";
  signer.keyUsage = "critical,digitalSignature,nonRepudiation";
  signer.extendedKeyUsage = "emailProtection";
  signer.extensions = {crlAt("ca")};
  pki.Issue("signer", signer);
  signer.subject = "/C=CZ/O=JVO Revocation/CN=Revoked Signer";
  pki.Issue("revoked", signer);
  pki.Revoke("revoked", "keyCompromise", std::time(nullptr) - jvo_testkit::kDay);
  jvo_testkit::CertSpec tsa;
  tsa.notBefore = from;
  tsa.subject = "/C=CZ/O=JVO Revocation/CN=Revocation TSA";
  tsa.issuer = "ca";
  tsa.keyUsage = "critical,digitalSignature,nonRepudiation";
  tsa.extendedKeyUsage = "critical,timeStamping";
  pki.Issue("tsa-without-crl", tsa);
  tsa.extensions = {crlAt("ca")};
  pki.Issue("tsa-with-crl", tsa);
  jvo_testkit::CrlSpec crl;
  crl.lastUpdate = jvo_testkit::AsnTime(-jvo_testkit::kDay);
  WriteFile(dir + "/crl/root.crl", ReadFile(pki.Crl("root", crl).der));
  WriteFile(dir + "/crl/ca.crl", ReadFile(pki.Crl("ca", crl).der));
  const std::string trusted = ReadFile(pki.Get("root").certPem);

  // The signer's signature, stamped by the authority that signs with the given certificate (one
  // file per pair, one server per authority).
  std::map<std::string, std::unique_ptr<jvo_testkit::TsaServer>> servers;
  auto signedWith = [&](const std::string& name, const std::string& authority) {
    const std::string file = dir + "/" + name + "-" + authority + ".pdf";
    if (jvo_testkit::FileExists(file)) return file;
    std::unique_ptr<jvo_testkit::TsaServer>& server = servers[authority];
    if (!server) {
      jvo_testkit::TsaOptions options;
      options.signer = authority;
      server.reset(new jvo_testkit::TsaServer(pki, dir + "/" + authority, options));
      server->Start();
    }
    const std::string p12 = ReadFile(pki.Pkcs12(name, "heslo"));
    EXPECT_EQ(JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, nullptr, 0,
                                                  reinterpret_cast<const unsigned char*>(p12.data()),
                                                  static_cast<unsigned>(p12.size()), L"heslo"),
              0);
    JVOPDF_SignatureOptions o{};
    o.certificatesIncludeOption = 0;  // the chain, which the authority's path shares
    o.addTimeStamp = 1;
    EXPECT_EQ(JVOPDF_SetSignatureOptions(o), 0);
    EXPECT_EQ(padestest::SetTimeStampServer(server->Url()), 0);
    EXPECT_EQ(JVOPDF_SetTrustedCerts(trusted.c_str()), 0);
    EXPECT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
    EXPECT_EQ(padestest::SignToFile(file).rc, 0) << apitest::Utf8(apitest::LastError());
    return file;
  };
  const struct {
    const char* signer;
    const char* authority;
    int checkRevocation;
    int status;
    std::vector<int> info;
  } cases[] = {
      {"signer", "tsa-with-crl", 1, 7, {}},
      {"signer", "tsa-without-crl", 0, 7, {}},
      // The revocation status of the time-stamp certificate is unknown.
      {"signer", "tsa-without-crl", 1, 4, {49}},
      // The signer's own verdict comes first: revoked (checked now, the stamp lends no time).
      {"revoked", "tsa-without-crl", 1, 3, {19}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signer) + ", " + c.authority + ", revocation " + std::to_string(c.checkRevocation));
    const std::string file = signedWith(c.signer, c.authority);
    ASSERT_EQ(JVOPDF_SetTrustedCerts(trusted.c_str()), 0);
    ASSERT_EQ(JVOPDF_OpenFile(apitest::W(file).c_str()), 0);
    int overall = -1;
    ASSERT_EQ(JVOPDF_Verify(&overall, nullptr, c.checkRevocation), 0);
    JVOPDF_SignatureProperties p{};
    ASSERT_EQ(JVOPDF_GetSignatureProperties(0, &p), 0);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(std::vector<int>(p.additionalInfo, p.additionalInfo + p.additionalInfoCount), c.info);
    EXPECT_EQ(overall, c.status);
    // The signature and its token are sound in pdfsig's and openssl's eyes either way.
    const jvo_testkit::PdfSigReport report = padestest::PdfSig(file);
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_TRUE(report.signatures[0].Valid()) << report.text;
    WriteFile(Path("chain.pem"), ReadFile(pki.Get("ca").certPem) + trusted);
    EXPECT_EQ(TokenOfSignatureVerifies(padestest::SignatureValues(file).at(0), Path("chain.pem")), "");
  }
  // The CRLs were fetched from the distribution points.
  EXPECT_NE(crlServer.Log().find("ca.crl"), std::string::npos) << crlServer.Log();
}

// The token of the authority for the SHA-256 of `data`, asked for as `openssl ts -query -cert` asks:
// the reply's and the token's files.
struct Exchange {
  std::string data, query, reply, token;
};
Exchange Stamp(const jvo_testkit::TsaServer& tsa, const std::string& name, const std::string& data) {
  const Exchange e{Path(name + ".data"), Path(name + ".tsq"), Path(name + ".tsr"), Path(name + ".tst")};
  WriteFile(e.data, data);
  RunOk({"openssl", "ts", "-query", "-data", e.data, "-sha256", "-cert", "-out", e.query});
  WriteFile(e.reply, tsa.Post(ReadFile(e.query)));
  RunOk({"openssl", "ts", "-reply", "-in", e.reply, "-token_out", "-out", e.token});
  return e;
}

// The hashed message of a reply, as `openssl ts -reply -text` prints it, in hexadecimal.
std::string ImprintOf(const std::string& reply) {
  const std::string text = RunOk({"openssl", "ts", "-reply", "-in", reply, "-text"}).out;
  std::string hex;
  size_t at = text.find("Message data:");
  for (at = text.find('\n', at); at != std::string::npos && text.compare(at + 1, 4, "    ") == 0;
       at = text.find('\n', at + 1)) {
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    for (char c : line.substr(line.find(" - ") + 3, 48))
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  return hex;
}

// The PDF with the DER `from` replaced by `to` (of the same length) where /Contents holds it in
// hexadecimal; the bytes the signature signs stay as they are.
std::string Swapped(const std::string& pdf, const std::string& from, const std::string& to) {
  std::string out = pdf;
  for (bool upper : {false, true}) {
    std::string a = jvo_testkit::ToHex(from), b = jvo_testkit::ToHex(to);
    if (upper) {
      for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const size_t at = out.find(a);
    if (at != std::string::npos) return out.replace(at, a.size(), b);
  }
  ADD_FAILURE() << "the certificate is not in the file";
  return out;
}

// RFC 5035 5.4, RFC 3161 2.4.2: the first identifier of a token's ESS signing-certificate list names
// its signer; the others name further certificates of the path, which the token need not carry.
// An authority whose tokens name its certificate, then its CA and root, and carry its certificate
// alone (a Czech qualified authority's do) is accepted at signing (Pnw CAdES-T, JVOPDF PAdES-T) and
// its stamp is valid in JVOPDF_Verify, as `openssl ts -verify` with the CA at hand finds it. A token
// that carries, under the issuer and serial number the list names first, another certificate with
// the same key is refused at signing and void in a PAdES signature (status 2), though `openssl cms
// -verify` finds its signature sound and its imprint is the one asked for.
TEST_F(TimeStampTrustTest, SigningCertificateListsNameTheSignerFirst) {
  jvo_testkit::TestPki& pki = padestest::Pki();
  const jvo_testkit::PkiCert& tsaCert = padestest::Tsa().Signer();
  if (!pki.Has("ess-tsa-twin")) {
    jvo_testkit::CertSpec caTwin;
    caTwin.subject = pki.Intermediate().subject;
    caTwin.issuer = "root";
    caTwin.ca = true;
    pki.Issue("ess-ca-twin", caTwin);
    jvo_testkit::CertSpec twin;
    twin.subject = tsaCert.subject.substr(0, tsaCert.subject.size() - 1) + "b";  // as long as the genuine
    twin.issuer = "ess-ca-twin";
    twin.serial = tsaCert.serial;
    twin.keyUsage = "critical,digitalSignature,nonRepudiation";
    twin.extendedKeyUsage = "critical,timeStamping";
    pki.Issue("ess-tsa-twin", twin);
  }
  const jvo_testkit::PkiCert& twinCert = pki.Get("ess-tsa-twin");
  ASSERT_EQ(ReadFile(twinCert.certDer).size(), ReadFile(tsaCert.certDer).size());
  jvo_testkit::TsaOptions namesChain;
  namesChain.signer = tsaCert.name;
  namesChain.essNamesChain = true;
  namesChain.carry = {tsaCert.name};
  jvo_testkit::TsaServer chainTsa(pki, Path("names-chain-tsa"), namesChain);
  chainTsa.Start();
  jvo_testkit::TsaOptions substituted;
  substituted.signer = tsaCert.name;
  substituted.carry = {twinCert.name};
  jvo_testkit::TsaServer twinTsa(pki, Path("twin-tsa"), substituted);
  twinTsa.Start();
  padestest::TrustTestRoot();

  // What openssl finds in the authorities' tokens.
  const std::string root = pki.Root().certPem, ca = pki.Intermediate().certPem;
  for (const jvo_testkit::TsaServer* tsa : {&chainTsa, &twinTsa}) {
    const std::string name = tsa == &chainTsa ? "names-chain" : "twin";
    SCOPED_TRACE(name);
    const Exchange e = Stamp(*tsa, name, "Smlouva s razítkem");
    const std::string carried =
        RunOk({"openssl", "pkcs7", "-inform", "DER", "-in", e.token, "-print_certs", "-noout"}).out;
    EXPECT_EQ(jvo_testkit::LinesStartingWith(carried, "subject=").size(), 1u) << carried;
    EXPECT_EQ(jvo_testkit::RunCommand({"openssl", "cms", "-verify", "-inform", "DER", "-in", e.token, "-binary",
                                       "-noverify", "-out", Path(name + ".tstinfo")})
                  .exitCode,
              0);
    EXPECT_EQ(ImprintOf(e.reply), padestest::Sha256Hex(ReadFile(e.data)));
    const jvo_testkit::CommandResult standard = jvo_testkit::RunCommand(
        {"openssl", "ts", "-verify", "-queryfile", e.query, "-in", e.reply, "-CAfile", root, "-untrusted", ca});
    EXPECT_EQ(standard.out.find("Verification: OK") != std::string::npos, tsa == &chainTsa) << standard.out << standard.err;
  }

  const std::string content64 = Base64("Smlouva s razítkem");
  char* out = nullptr;
  auto jvopdf = [&](const jvo_testkit::TsaServer& tsa, padestest::SignResult& signedDoc) {
    EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
    EXPECT_EQ(padestest::SelectPkcs12Signer(), 0);
    JVOPDF_SignatureOptions o{};
    o.certificatesIncludeOption = 0;  // the chain, which the authority's path shares
    o.addTimeStamp = 1;
    EXPECT_EQ(JVOPDF_SetSignatureOptions(o), 0);
    JVOPDF_ConnectionOptions connection{};
    connection.connectionType = JVOPDF_connDirect;
    connection.connectionAPI = JVOPDF_connJvoHTTP;
    EXPECT_EQ(JVOPDF_SetConnectionOptions(connection), 0);
    EXPECT_EQ(padestest::SetTimeStampServer(tsa.Url()), 0);
    EXPECT_EQ(JVOPDF_OpenFile(apitest::W(apitest::A4Pdf()).c_str()), 0);
    signedDoc = padestest::SignToMemory();
    return signedDoc.rc;
  };
  // Signature records of a document: status and additional information.
  auto verify = [&](const std::string& pdf) {
    EXPECT_EQ(JVOPDF_SetTrustedCerts(ReadFile(root).c_str()), 0);
    EXPECT_EQ(JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                        static_cast<unsigned>(pdf.size())),
              0);
    int overall = -1;
    EXPECT_EQ(JVOPDF_Verify(&overall, nullptr, 0), 0);
    JVOPDF_SignatureProperties p{};
    EXPECT_EQ(JVOPDF_GetSignatureProperties(0, &p), 0);
    return std::make_pair(p.status, std::vector<int>(p.additionalInfo, p.additionalInfo + p.additionalInfoCount));
  };

  // Signing: the CA the list names need not be carried.
  ASSERT_EQ(padestest::SetPnwTimeStamp(chainTsa.Url()), 0);
  out = nullptr;
  EXPECT_EQ(PnwSignCadesDetached(2, m_store, m_pem.c_str(), content64.c_str(), &out), 0)
      << apitest::Utf8(apitest::LastError());
  if (out) {
    EXPECT_EQ(TokenOfSignatureVerifies(Unbase64(Take(out)), padestest::Tsa().CaFile()), "");
  }
  padestest::SignResult chained;
  ASSERT_EQ(jvopdf(chainTsa, chained), 0) << apitest::Utf8(apitest::LastError());
  EXPECT_EQ(verify(chained.document), std::make_pair(7, std::vector<int>{}));

  // Signing: a token whose first identifier names another certificate than its signer.
  ASSERT_EQ(padestest::SetPnwTimeStamp(twinTsa.Url()), 0);
  out = nullptr;
  EXPECT_EQ(PnwSignCadesDetached(2, m_store, m_pem.c_str(), content64.c_str(), &out), Code(0x8783007A));
  Take(out);
  padestest::SignResult refused;
  EXPECT_EQ(jvopdf(twinTsa, refused), JVOPDF_E_TSA_RESPONSE);

  // Verification: the genuine authority's stamp, and the same stamp carrying the twin instead.
  padestest::SignResult genuine;
  ASSERT_EQ(jvopdf(padestest::Tsa(), genuine), 0) << apitest::Utf8(apitest::LastError());
  EXPECT_EQ(verify(genuine.document), std::make_pair(7, std::vector<int>{}));
  const std::string swapped = Swapped(genuine.document, ReadFile(tsaCert.certDer), ReadFile(twinCert.certDer));
  EXPECT_EQ(verify(swapped), std::make_pair(2, std::vector<int>{}));
  // The swapped token's signature is as sound as before: only its signer differs.
  jvo_testkit::CmsSignerParts parts;
  WriteFile(Path("swapped.pdf"), swapped);
  EXPECT_NE(TokenOfSignatureVerifies(padestest::SignatureValues(Path("swapped.pdf")).at(0), padestest::Tsa().CaFile(),
                                     &parts),
            "");
  WriteFile(Path("swapped.tst"), parts.timeStamps.at(0));
  EXPECT_EQ(jvo_testkit::RunCommand({"openssl", "cms", "-verify", "-inform", "DER", "-in", Path("swapped.tst"),
                                     "-binary", "-noverify", "-out", Path("swapped.tstinfo")})
                .exitCode,
            0);
}

}  // namespace

}  // namespace time_stamp_trust_test
