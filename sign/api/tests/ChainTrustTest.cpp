// What a verification trusts in a signer's and a time-stamp authority's chains, through
// JVOPDF_Verify over documents signed in the test with a PKI of its own whose distribution points
// name a local file server: a delta CRL is no complete CRL, a time-stamp authority revoked for a
// compromised key vouches for none of its tokens, chains are judged at OpenSSL's security level 1
// (as `openssl verify -auth_level 1` judges them), the policy constraints of their CAs hold (as
// `openssl verify -policy_check -policy anyPolicy` judges them), and CRL addresses that do not
// answer hold a verification up once, within one time budget.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/PolicyPaths.h"
#include "jvo_testkit/TsaServer.h"

namespace chain_trust_test {

using jvo_testkit::kDay;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::WriteFile;

namespace {

// Seconds the authorities' clocks lag: their tokens are older than the revocations that follow,
// yet within the five minutes a new token may differ from the clock.
constexpr int kTokenAge = 240;

struct Record {
  int status;
  std::vector<int> info;
  bool operator==(const Record& o) const { return status == o.status && info == o.info; }
  friend void PrintTo(const Record& r, std::ostream* out) {
    *out << "[status " << r.status << " info";
    for (int i : r.info) *out << " " << i;
    *out << "]";
  }
};

std::string Describe(const std::vector<Record>& records) {
  std::ostringstream out;
  for (const Record& r : records) {
    out << " [status " << r.status << " info";
    for (int i : r.info) out << " " << i;
    out << "]";
  }
  return out.str();
}

// A PKI whose certificates name CRLs on a local file server (root.crl, ca.crl and others that
// the tests write), made once per test program; key pairs are shared unless a size is asked.
class Pki {
 public:
  // Destroyed at exit, which stops its servers.
  static Pki& Get() {
    static Pki pki;
    return pki;
  }

  jvo_testkit::TestPki& pki() { return m_pki; }
  const std::string& Dir() const { return m_dir; }
  std::string CrlAt(const std::string& file) { return "crlDistributionPoints = URI:" + m_crl.Url("/files/" + file); }
  std::string Trusted() { return ReadFile(m_pki.Get("root").certPem); }

  // A signing certificate issued by "ca" (or the given CA) from ten days ago.
  const jvo_testkit::PkiCert& Signer(const std::string& name, const std::string& crl = "ca.crl",
                                     const std::string& issuer = "ca") {
    if (m_pki.Has(name)) return m_pki.Get(name);
    jvo_testkit::CertSpec spec;
    spec.notBefore = m_from;
    spec.subject = "/C=CZ/O=JVO Chains/CN=" + name;
    spec.issuer = issuer;
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extendedKeyUsage = "emailProtection";
    spec.extensions = {CrlAt(crl)};
    return m_pki.Issue(name, spec);
  }
  const jvo_testkit::PkiCert& Issue(const std::string& name, jvo_testkit::CertSpec spec) {
    if (m_pki.Has(name)) return m_pki.Get(name);
    spec.notBefore = m_from;
    if (spec.subject.empty()) spec.subject = "/C=CZ/O=JVO Chains/CN=" + name;
    return m_pki.Issue(name, spec);
  }
  const jvo_testkit::PkiCert& Tsa(const std::string& name, const std::string& issuer = "ca") {
    jvo_testkit::CertSpec spec;
    spec.issuer = issuer;
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extendedKeyUsage = "critical,timeStamping";
    spec.extensions = {CrlAt("ca.crl")};
    return Issue(name, spec);
  }
  // An authority on 127.0.0.1 signing with the named certificate, its clock kTokenAge behind.
  jvo_testkit::TsaServer& TsaServer(const std::string& name) {
    std::unique_ptr<jvo_testkit::TsaServer>& server = m_tsas[name];
    if (!server) {
      jvo_testkit::TsaOptions options;
      options.signer = name;
      options.faketime = "-" + std::to_string(kTokenAge);
      server.reset(new jvo_testkit::TsaServer(m_pki, m_dir + "/" + name, options));
      server->Start();
    }
    return *server;
  }
  // The CA's complete CRL (and the root's), as the server gives them now.
  void PublishCrls() {
    jvo_testkit::CrlSpec crl;
    crl.lastUpdate = jvo_testkit::AsnTime(-3600);
    WriteFile(m_dir + "/crl/root.crl", ReadFile(m_pki.Crl("root", crl).der));
    WriteFile(m_dir + "/crl/ca.crl", ReadFile(m_pki.Crl("ca", crl).der));
  }

 private:
  static std::string MadeDir() {
    const std::string dir = padestest::Dir() + "/chains";
    jvo_testkit::RunOk({"mkdir", "-p", dir + "/crl"});
    return dir;
  }
  Pki() : m_dir(MadeDir()), m_crl(m_dir), m_pki(m_dir + "/pki", jvo_testkit::TestPki::Options{true}) {
    jvo_testkit::HttpServerOptions serve;
    serve.root = m_dir + "/crl";
    m_crl.Start(serve);
    m_from = jvo_testkit::AsnTime(-10 * kDay);
    jvo_testkit::CertSpec root;
    root.subject = "/C=CZ/O=JVO Chains/CN=Chains Root";
    root.selfSigned = true;
    root.ca = true;
    root.extensions = {CrlAt("root.crl")};
    Issue("root", root);
    jvo_testkit::CertSpec ca = root;
    ca.subject = "/C=CZ/O=JVO Chains/CN=Chains CA";
    ca.selfSigned = false;
    ca.issuer = "root";
    Issue("ca", ca);
  }

  std::string m_dir;
  jvo_testkit::HttpServer m_crl;
  jvo_testkit::TestPki m_pki;
  std::string m_from;
  std::map<std::string, std::unique_ptr<jvo_testkit::TsaServer>> m_tsas;
};

// Signs `in` (a new revision when it is signed already) into `out` with the certificate's key,
// the chain without the root, the digest and, with an authority, a signature time stamp. With
// `rc`, the signing call's result is handed back instead of being required to succeed.
void Sign(const std::string& in, const std::string& out, const std::string& signer, int digest = JVOPDF_hashSHA256,
          jvo_testkit::TsaServer* tsa = nullptr, long* rc = nullptr) {
  jvo_testkit::TestPki& pki = Pki::Get().pki();
  const std::string p12 = ReadFile(pki.Pkcs12(signer, "heslo"));
  ASSERT_EQ(JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, nullptr, 0,
                                                reinterpret_cast<const unsigned char*>(p12.data()),
                                                static_cast<unsigned>(p12.size()), L"heslo"),
            0);
  JVOPDF_SignatureOptions o{};
  o.signatureHashAlgorithm = digest;
  o.certificatesIncludeOption = 0;
  o.addTimeStamp = tsa ? 1 : 0;
  ASSERT_EQ(JVOPDF_SetSignatureOptions(o), 0);
  if (tsa) {
    ASSERT_EQ(padestest::SetTimeStampServer(tsa->Url()), 0);
  }
  ASSERT_EQ(JVOPDF_SetTrustedCerts(Pki::Get().Trusted().c_str()), 0);
  ASSERT_EQ(JVOPDF_OpenFile(apitest::W(in).c_str()), 0);
  const long result = padestest::SignToFile(out).rc;
  if (rc) {
    *rc = result;
    return;
  }
  ASSERT_EQ(result, 0) << apitest::Utf8(apitest::LastError());
}

// JVOPDF_Verify of the file against the PKI's root: each signature's status and information,
// oldest first.
std::vector<Record> Verify(const std::string& file, int checkRevocation) {
  EXPECT_EQ(JVOPDF_SetTrustedCerts(Pki::Get().Trusted().c_str()), 0);
  EXPECT_EQ(JVOPDF_OpenFile(apitest::W(file).c_str()), 0);
  int overall = -1;
  JVOPDF_DocumentProperties doc{-1, -1, -2};
  EXPECT_EQ(JVOPDF_Verify(&overall, &doc, checkRevocation), 0);
  std::vector<Record> records;
  for (int i = 0; i < doc.signatureCount; ++i) {
    JVOPDF_SignatureProperties p{};
    EXPECT_EQ(JVOPDF_GetSignatureProperties(i, &p), 0);
    records.push_back({p.status, std::vector<int>(p.additionalInfo, p.additionalInfo + p.additionalInfoCount)});
  }
  return records;
}

std::string Path(const std::string& name) { return Pki::Get().Dir() + "/" + name; }

class ChainTrustTest : public apitest::ThreadTest {};

// A signer's distribution point that serves a delta CRL of its CA (signed with the CA's key,
// critical deltaCRLIndicator, no entries) while the CA's complete CRL lists the signer revoked:
// the delta is no CRL for the certificate, the revocation status is unknown. OpenSSL with its
// extended CRL support agrees (without it, what it makes of a delta differs between its
// versions, so that answer is none of this test's).
TEST_F(ChainTrustTest, DeltaCrlIsNoCompleteCrl) {
  Pki& p = Pki::Get();
  jvo_testkit::CrlSpec delta;
  delta.lastUpdate = jvo_testkit::AsnTime(-3600);
  delta.extensions = {"2.5.29.27 = critical,DER:02:02:03:E8"};
  p.Signer("behind-delta", "delta.crl");
  p.Signer("revoked-full", "ca.crl");
  p.Signer("good", "ca.crl");
  // Issued while nothing is revoked yet.
  const jvo_testkit::PkiCrl deltaCrl = p.pki().Crl("ca", delta);
  WriteFile(p.Dir() + "/crl/delta.crl", ReadFile(deltaCrl.der));
  p.pki().Revoke("behind-delta", "keyCompromise", std::time(nullptr) - kDay);
  p.pki().Revoke("revoked-full", "keyCompromise", std::time(nullptr) - kDay);
  p.PublishCrls();

  const jvo_testkit::CommandResult openssl =
      RunCommand({"openssl", "verify", "-crl_check", "-extended_crl", "-CAfile", p.pki().ChainPem("behind-delta"),
                  "-CRLfile", deltaCrl.pem, p.pki().Get("behind-delta").certPem});
  EXPECT_NE((openssl.out + openssl.err).find("unable to get certificate CRL"), std::string::npos)
      << openssl.out << openssl.err;

  const struct {
    const char* signer;
    Record record;
  } cases[] = {
      {"behind-delta", {4, {23}}},
      {"revoked-full", {3, {19}}},
      {"good", {7, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signer);
    const std::string file = Path(std::string("delta-") + c.signer + ".pdf");
    Sign(apitest::A4Pdf(), file, c.signer);
    const std::vector<Record> records = Verify(file, 1);
    ASSERT_EQ(records.size(), 1u) << Describe(records);
    EXPECT_EQ(records[0], c.record) << Describe(records);
    // Without revocation checking the signature is sound.
    EXPECT_EQ(Verify(file, 0).at(0), (Record{7, {}}));
  }
}

// Revision 1 is signed by a signer revoked after the newer signature's time stamp; revision 2 by
// a good signer with a time stamp of an authority revoked later still. RFC 3161 4: revoked for a
// compromised key (keyCompromise, cACompromise) or without a reason code, the authority vouches
// for none of its tokens: the newer signature's stamp is void (status 3, information 45) and the
// older one is judged now (revoked). The other reasons keep earlier tokens: the older signature is
// judged at the stamp's time, when its signer was not yet revoked.
TEST_F(ChainTrustTest, CompromisedTimeStampAuthorityVouchesForNothing) {
  Pki& p = Pki::Get();
  p.Signer("victim");
  p.Signer("good");
  const struct {
    const char* reason;  // empty: not revoked; "none": without a reason code
    std::vector<Record> records;
  } cases[] = {
      {"", {{7, {}}, {7, {}}}},
      {"keyCompromise", {{3, {19}}, {3, {45}}}},
      {"CACompromise", {{3, {19}}, {3, {45}}}},
      {"none", {{3, {19}}, {3, {45}}}},
      {"unspecified", {{7, {}}, {7, {}}}},
      {"affiliationChanged", {{7, {}}, {7, {}}}},
      {"superseded", {{7, {}}, {7, {}}}},
      {"cessationOfOperation", {{7, {}}, {7, {}}}},
  };
  const std::string older = Path("tsa-older.pdf");
  Sign(apitest::A4Pdf(), older, "victim");
  const std::time_t first = std::time(nullptr);
  std::vector<std::string> files;
  for (const auto& c : cases) {
    const std::string name = std::string("tsa-") + (*c.reason ? c.reason : "kept");
    p.Tsa(name);
    files.push_back(Path(name + ".pdf"));
    Sign(older, files.back(), "good", JVOPDF_hashSHA256, &p.TsaServer(name));
  }
  // After every token (each kTokenAge older than its signing), the older signer is revoked, then
  // the authorities.
  const std::time_t last = std::time(nullptr);
  ASSERT_LT(last - first, kTokenAge / 4) << "signing took too long for the tokens' times";
  p.pki().Revoke("victim", "keyCompromise", first - kTokenAge + kTokenAge / 4);
  for (const auto& c : cases) {
    if (!*c.reason) continue;
    const std::string name = std::string("tsa-") + c.reason;
    if (std::string(c.reason) == "none") {
      RunCommand({"openssl", "ca", "-batch", "-config", p.pki().Get("ca").caDir + "/ca.cnf", "-revoke",
                  p.pki().Get(name).certPem});
    } else {
      p.pki().Revoke(name, c.reason, last - kTokenAge / 4);
    }
  }
  p.PublishCrls();
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(cases[i].reason);
    const std::vector<Record> records = Verify(files[i], 1);
    EXPECT_EQ(records, cases[i].records) << Describe(records);
  }
}

// Chains at OpenSSL's security level 1: certificates signed with MD5 or SHA-1 (the signer's, a
// CA's or a time-stamp authority's) and keys under 80 bits of strength are refused; RSA-1024 keys
// and a SHA-1 digest over the signed data stay valid. `openssl verify -auth_level 1` judges each
// signer certificate alike.
TEST_F(ChainTrustTest, AlgorithmFloor) {
  Pki& p = Pki::Get();
  jvo_testkit::CertSpec weakCa;
  weakCa.issuer = "root";
  weakCa.ca = true;
  weakCa.digest = "sha1";
  p.Issue("sha1-ca", weakCa);
  jvo_testkit::CertSpec spec;
  spec.issuer = "ca";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  spec.extendedKeyUsage = "emailProtection";
  spec.digest = "sha1";
  p.Issue("sha1-signed", spec);
  spec.digest = "md5";
  p.Issue("md5-signed", spec);
  spec.digest.clear();
  spec.key = "rsa1024";
  spec.keyBits = 1024;
  p.Issue("rsa1024", spec);
  spec.key = "rsa512";
  spec.keyBits = 512;
  p.Issue("rsa512", spec);
  spec.key.clear();
  spec.keyBits = 2048;
  spec.issuer = "sha1-ca";
  p.Issue("under-sha1-ca", spec);
  jvo_testkit::CertSpec tsa;
  tsa.issuer = "ca";
  tsa.keyUsage = "critical,digitalSignature,nonRepudiation";
  tsa.extendedKeyUsage = "critical,timeStamping";
  tsa.digest = "sha1";
  p.Issue("sha1-tsa", tsa);
  p.Signer("good");

  const std::string helpers = Path("floor-helpers.pem");
  WriteFile(helpers, ReadFile(p.pki().Get("ca").certPem) + ReadFile(p.pki().Get("sha1-ca").certPem));
  const struct {
    const char* signer;
    int digest;
    const char* tsa;  // the authority that stamps, or none
    std::vector<Record> records;
  } cases[] = {
      {"good", JVOPDF_hashSHA256, nullptr, {{7, {}}}},
      {"rsa1024", JVOPDF_hashSHA256, nullptr, {{7, {}}}},
      {"rsa1024", JVOPDF_hashSHA1, nullptr, {{7, {}}}},
      {"sha1-signed", JVOPDF_hashSHA256, nullptr, {{4, {16}}}},
      {"md5-signed", JVOPDF_hashSHA256, nullptr, {{4, {16}}}},
      {"rsa512", JVOPDF_hashSHA256, nullptr, {{4, {16}}}},
      {"under-sha1-ca", JVOPDF_hashSHA256, nullptr, {{4, {16}}}},
      // The authority's token is not trusted: signing refuses it (no records).
      {"good", JVOPDF_hashSHA256, "sha1-tsa", {}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string("floor-") + c.signer + (c.digest == JVOPDF_hashSHA1 ? "-sha1" : "") +
                             (c.tsa ? std::string("-") + c.tsa : "");
    SCOPED_TRACE(name);
    const std::string judged = p.pki().Get(c.tsa ? c.tsa : c.signer).certPem;
    const jvo_testkit::CommandResult openssl = RunCommand(
        {"openssl", "verify", "-auth_level", "1", "-CAfile", p.pki().Get("root").certPem, "-untrusted", helpers, judged});
    EXPECT_EQ(openssl.exitCode == 0, !c.records.empty() && c.records[0].status == 7) << openssl.out << openssl.err;
    const std::string file = Path(name + ".pdf");
    long rc = 0;
    Sign(apitest::A4Pdf(), file, c.signer, c.digest, c.tsa ? &p.TsaServer(c.tsa) : nullptr, &rc);
    if (c.records.empty()) {
      EXPECT_NE(rc, 0);
      EXPECT_FALSE(std::ifstream(file).good());
      continue;
    }
    ASSERT_EQ(rc, 0) << apitest::Utf8(apitest::LastError());
    const std::vector<Record> records = Verify(file, 0);
    EXPECT_EQ(records, c.records) << Describe(records);
  }
}

// RFC 5280 6.1 from the initial policy set any-policy, an explicit policy required only where a
// certificate requires one: a path is sound exactly when `openssl verify -policy_check -policy
// anyPolicy` finds it so, though plain `openssl verify`, which looks at no policy, accepts every
// one. A signature `openssl cms` made with the path's leaf and carrying its CAs is valid in
// JVOPDF_Verify (without revocation checking) or a chain error (status 4, information 16);
// PnwSignPades with the chain to embed signs with the leaf or refuses it with JVOPDF_E_CHAIN.
TEST_F(ChainTrustTest, CertificatePoliciesOfThePath) {
  Pki& p = Pki::Get();
  jvo_testkit::CertSpec leaf;
  leaf.subject = "/C=CZ/O=JVO Chains/CN=";
  leaf.notBefore = jvo_testkit::AsnTime(-10 * kDay);
  leaf.keyUsage = "critical,digitalSignature,nonRepudiation";
  leaf.extendedKeyUsage = "emailProtection";
  const std::vector<jvo_testkit::PolicyPath> paths = jvo_testkit::MakePolicyPaths(p.pki(), "root", "pol", leaf);
  p.Signer("good");
  const std::string base = Path("policy-base.pdf");
  Sign(apitest::A4Pdf(), base, "good");
  const std::string pdf64 = padestest::Base64(ReadFile(apitest::A4Pdf()));
  PnwPadesOptions options{};
  options.signatureOptions.certificatesIncludeOption = 0;

  int valid = 0;
  for (const jvo_testkit::PolicyPath& path : paths) {
    SCOPED_TRACE(path.name);
    const jvo_testkit::PkiCert& cert = p.pki().Get(path.leaf);
    const std::string cas = jvo_testkit::PolicyPathCas(p.pki(), path);
    const std::string verdict = jvo_testkit::OpensslPolicyVerdict(p.pki(), "root", path, {"-purpose", "smimesign"});
    const bool sound = verdict == "OK";
    valid += sound ? 1 : 0;
    EXPECT_EQ(RunCommand({"openssl", "verify", "-purpose", "smimesign", "-CAfile", p.pki().Get("root").certPem,
                          "-untrusted", cas, cert.certPem})
                  .exitCode,
              0);

    const std::string file = Path(path.leaf + ".pdf");
    WriteFile(file, padestest::OpensslSigned(ReadFile(base), 0, cert.certPem, cert.keyPem, cas));
    const std::vector<Record> records = Verify(file, 0);
    EXPECT_EQ(records, (std::vector<Record>{sound ? Record{7, {}} : Record{4, {16}}})) << verdict << Describe(records);

    CERTSTORE__* store = nullptr;
    ASSERT_EQ(PnwOpenMemCertStore(padestest::Base64(ReadFile(p.pki().Pkcs12(path.leaf, "heslo"))).c_str(), L"heslo",
                                  &store),
              0);
    char* out = nullptr;
    EXPECT_EQ(PnwSignPades(&options, store, ReadFile(cert.certPem).c_str(), pdf64.c_str(), &out),
              sound ? 0 : JVOPDF_E_CHAIN)
        << verdict << " " << apitest::Utf8(apitest::LastError());
    if (out) padestest::Take(out);
    EXPECT_EQ(PnwCloseCertStore(store), 0);
  }
  // Both verdicts are in the table.
  EXPECT_GT(valid, 0);
  EXPECT_LT(valid, static_cast<int>(paths.size()));
}

// A time-stamp authority's path keeps its CAs' policy constraints too: signing refuses a token
// whose authority's path breaks them (JVOPDF_E_TSA_RESPONSE), as `openssl verify -policy_check
// -policy anyPolicy -purpose timestampsign` refuses the authority, and takes the others' tokens.
TEST_F(ChainTrustTest, CertificatePoliciesOfTheTimeStampAuthoritysPath) {
  Pki& p = Pki::Get();
  jvo_testkit::CertSpec tsa;
  tsa.subject = "/C=CZ/O=JVO Chains/CN=";
  tsa.notBefore = jvo_testkit::AsnTime(-10 * kDay);
  tsa.keyUsage = "critical,digitalSignature,nonRepudiation";
  tsa.extendedKeyUsage = "critical,timeStamping";
  const std::vector<jvo_testkit::PolicyPath> paths = jvo_testkit::MakePolicyPaths(p.pki(), "root", "tsapol", tsa);
  p.Signer("good");
  // Policies that chain, an explicit policy required and none asserted, anyPolicy inhibited.
  for (size_t i : {0, 2, 8}) {
    const jvo_testkit::PolicyPath& path = paths.at(i);
    SCOPED_TRACE(path.name);
    const std::string verdict = jvo_testkit::OpensslPolicyVerdict(p.pki(), "root", path, {"-purpose", "timestampsign"});
    EXPECT_EQ(verdict == "OK", i == 0) << verdict;
    jvo_testkit::TsaOptions options;
    options.signer = path.leaf;
    options.includeChain = true;  // the path travels in the token
    jvo_testkit::TsaServer server(p.pki(), Path(path.leaf + "-tsa"), options);
    server.Start();
    const std::string file = Path(path.leaf + ".pdf");
    long rc = -1;
    Sign(apitest::A4Pdf(), file, "good", JVOPDF_hashSHA256, &server, &rc);
    EXPECT_EQ(rc, verdict == "OK" ? 0 : JVOPDF_E_TSA_RESPONSE) << apitest::Utf8(apitest::LastError());
    if (rc == 0) {
      EXPECT_EQ(Verify(file, 0), (std::vector<Record>{{7, {}}}));
    }
  }
}

// CRL addresses that accept and stay silent: each address holds one JVOPDF_Verify up once (its
// failure is remembered for the rest of the call), and all the call's downloads together stay
// within CrlTotalTimeout. Every signature gets the verdict of the first.
TEST_F(ChainTrustTest, SilentCrlAddressesHoldAVerificationOnce) {
  Pki& p = Pki::Get();
  p.PublishCrls();
  jvo_testkit::HostilePeer silent(Path("silent-peer"));
  silent.Start("silent", "application/pkix-crl");
  const std::string base = "crlDistributionPoints = URI:http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  for (const char* name : {"silent-a", "silent-b", "silent-c"}) {
    jvo_testkit::CertSpec spec;
    spec.issuer = "ca";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extendedKeyUsage = "emailProtection";
    spec.extensions = {base + name + ".crl"};
    p.Issue(name, spec);
  }
  // Three signatures whose certificates name one silent address, and three that name three.
  const auto signThrice = [&](const std::string& file, const std::vector<std::string>& signers) {
    std::string in = apitest::A4Pdf();
    for (size_t i = 0; i < signers.size(); ++i) {
      const std::string out = file + "." + std::to_string(i) + ".pdf";
      Sign(in, out, signers[i]);
      in = out;
    }
    return in;
  };
  const std::string same = signThrice(Path("silent-same"), {"silent-a", "silent-a", "silent-a"});
  const std::string distinct = signThrice(Path("silent-distinct"), {"silent-a", "silent-b", "silent-c"});

  jvo_testkit::TempDir root;
  jvo_testkit::ScopedEnv env;
  env.Set("JVO_ROOT", root.path().c_str());
  const struct {
    const char* name;
    const std::string* file;
    const char* settings;
    double least, most;  // seconds the verification takes
  } cases[] = {
      // One wait of 2 s for the three signatures (each waited 2 s).
      {"one address", &same, "CrlTotalTimeout=0\n", 2, 4},
      // Three addresses of 2 s each, within 3 s in all.
      {"three addresses", &distinct, "CrlTotalTimeout=3\n", 2.9, 4.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apitest::WriteSettings(std::string("[HTTP]\nConnectTimeout=2\nIdleTimeout=2\nCrlTimeout=10\n") + c.settings);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Record> records = Verify(*c.file, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, c.least);
    EXPECT_LT(seconds, c.most);
    ASSERT_EQ(records.size(), 3u) << Describe(records);
    for (const Record& r : records) EXPECT_EQ(r, (Record{2, {}})) << Describe(records);
  }
}

}  // namespace

}  // namespace chain_trust_test
