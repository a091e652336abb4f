#include "CmsTestSupport.h"

#include <algorithm>
#include <sstream>

#include "jvo/Ess.h"

using jvo_testkit::CertSpec;
using jvo_testkit::PkiCert;

namespace cmstest {

namespace {

// An end-entity signing certificate issued by the root.
CertSpec SigningSpec(const std::string& subject) {
  CertSpec spec;
  spec.subject = subject;
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  spec.extendedKeyUsage = "emailProtection";
  spec.issuer = "root";
  return spec;
}

}  // namespace

CmsPki& CmsPki::Get() {
  static CmsPki pki;
  return pki;
}

CmsPki::CmsPki() : m_dir("jvo-cms"), m_pki(m_dir.path()) {
  crypt_test::StartOpenSSL();
}

const PkiCert& CmsPki::Cert(const std::string& name) {
  if (m_pki.Has(name)) return m_pki.Get(name);
  return m_pki.Issue(name, SigningSpec("/C=CZ/O=JVO Test/CN=CMS " + name));
}

X509Certificate CmsPki::Signer(const std::string& name) {
  return Load(name == "expired" ? Expired() : name == "dave" ? Dave() : Cert(name), true);
}

X509Certificate CmsPki::Public(const std::string& name) { return Load(Cert(name), false); }

X509Certificate CmsPki::Load(const PkiCert& pkiCert, bool withKey) {
  X509Certificate cert;
  if (withKey) {
    jvo_testkit::TestPki& pki = m_twin && m_twin->Has(pkiCert.name) &&
                                        m_twin->Get(pkiCert.name).certDer == pkiCert.certDer
                                    ? *m_twin
                                    : m_pki;
    const std::string data = jvo_testkit::ReadFile(pki.Pkcs12(pkiCert.name, "pw"));
    cert.ImportPKCS12(reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<long>(data.size()), L"pw");
  } else {
    const std::string der = jvo_testkit::ReadFile(pkiCert.certDer);
    cert.Import(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
  }
  return cert;
}

const PkiCert& CmsPki::Dave() {
  if (m_pki.Has("dave")) return m_pki.Get("dave");
  CertSpec spec = SigningSpec("/C=CZ/O=JVO Test/CN=CMS dave");
  spec.issuer = "intermediate";
  spec.key = "alice";
  return m_pki.Issue("dave", spec);
}

const PkiCert& CmsPki::Carol() {
  if (m_pki.Has("carol")) return m_pki.Get("carol");
  CertSpec spec = SigningSpec("/C=CZ/O=JVO Test/CN=CMS carol");
  spec.serial = "7A7A7A";
  spec.key = "carol";
  return m_pki.Issue("carol", spec);
}

const PkiCert& CmsPki::Twin() {
  if (!m_twin)
    m_twin.reset(new jvo_testkit::TestPki(m_dir / "twin", jvo_testkit::TestPki::Options{true}));
  if (m_twin->Has("carol")) return m_twin->Get("carol");
  CertSpec spec = SigningSpec("/C=CZ/O=JVO Test/CN=CMS carol twin");
  spec.serial = "7A7A7A";
  return m_twin->Issue("carol", spec);
}

const PkiCert& CmsPki::Expired() {
  if (m_pki.Has("expired")) return m_pki.Get("expired");
  CertSpec spec = SigningSpec("/C=CZ/O=JVO Test/CN=CMS expired");
  spec.notBefore = jvo_testkit::AsnTime(-30 * jvo_testkit::kDay);
  spec.notAfter = jvo_testkit::AsnTime(-jvo_testkit::kDay);
  spec.key = "alice";
  return m_pki.Issue("expired", spec);
}

JVOCrypt2Lib::SignerCms Signer(const std::string& name, int attributes,
                               JVOCrypt2Lib::SignerCms::cptIncludeOption include) {
  JVOCrypt2Lib::SignerCms signer(CmsPki::Get().Signer(name));
  signer.SetSignedAttributes(attributes);
  signer.SetIncludeOption(include);
  return signer;
}

const PkiCert& FloorSigner(const std::string& name) {
  jvo_testkit::TestPki& pki = CmsPki::Get().Pki();
  if (pki.Has(name)) return pki.Get(name);
  CertSpec spec = SigningSpec("/C=CZ/O=JVO Test/CN=CMS " + name);
  if (name == "floor-sha1") spec.digest = "sha1";
  if (name == "floor-md5") spec.digest = "md5";
  if (name == "floor-rsa1024") spec.keyBits = 1024;
  if (name == "floor-rsa512") spec.keyBits = 512;
  if (name == "floor-weak-ca") {
    if (!pki.Has("floor-sha1-ca")) {
      CertSpec ca;
      ca.subject = "/C=CZ/O=JVO Test/CN=CMS SHA-1 CA";
      ca.issuer = "root";
      ca.ca = true;
      ca.digest = "sha1";
      pki.Issue("floor-sha1-ca", ca);
    }
    spec.issuer = "floor-sha1-ca";
  }
  return pki.Issue(name, spec);
}

std::string OpensslVerifyAtLevel1(const PkiCert& cert) {
  jvo_testkit::TestPki& pki = CmsPki::Get().Pki();
  FloorSigner("floor-weak-ca");
  const std::string helpers = CmsPki::Get().Path("floor-helpers.pem");
  jvo_testkit::WriteFile(helpers, jvo_testkit::ReadFile(pki.Intermediate().certPem) +
                                      jvo_testkit::ReadFile(pki.Get("floor-sha1-ca").certPem));
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
      {"openssl", "verify", "-auth_level", "1", "-CAfile", pki.Root().certPem, "-untrusted", helpers, cert.certPem});
  if (r.exitCode == 0 && r.out.find(": OK") != std::string::npos) return "";
  return "exit " + std::to_string(r.exitCode) + ": " + r.out + r.err;
}

std::string OpensslVerify(const std::string& der, const std::string& content,
                          const std::vector<std::string>& extraCerts, const std::string& caFile) {
  jvo_testkit::TempDir dir("jvo-cms-verify");
  jvo_testkit::WriteFile(dir / "sig.der", der);
  std::vector<std::string> args = {"openssl", "cms", "-verify", "-inform", "DER", "-in",
                                   dir / "sig.der", "-CAfile",
                                   caFile.empty() ? CmsPki::Get().RootPem() : caFile, "-binary",
                                   "-out", dir / "out"};
  for (const std::string& extra : extraCerts) {
    args.push_back("-certfile");
    args.push_back(extra);
  }
  if (!content.empty()) {
    jvo_testkit::WriteFile(dir / "content", content);
    args.push_back("-content");
    args.push_back(dir / "content");
  }
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(args);
  if (r.exitCode == 0 && r.err.find("Verification successful") != std::string::npos) return "";
  return "exit " + std::to_string(r.exitCode) + ": " + r.out + r.err;
}

std::string OpensslPrint(const std::string& der) {
  jvo_testkit::TempDir dir("jvo-cms-print");
  jvo_testkit::WriteFile(dir / "sig.der", der);
  return jvo_testkit::RunOk({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in",
                             dir / "sig.der", "-noout"})
      .out;
}

std::vector<std::string> SignerBlocks(const std::string& print) {
  std::vector<std::string> blocks;
  const size_t start = print.find("signerInfos:");
  if (start == std::string::npos) return blocks;
  std::istringstream in(print.substr(start));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    // Each SignerInfo starts with its version, eight blanks in.
    if (line.rfind("        version:", 0) == 0) blocks.emplace_back();
    if (!blocks.empty() && !line.empty()) blocks.back() += line + "\n";
  }
  return blocks;
}

std::vector<std::vector<std::string>> SignedAttributeNames(const std::string& print) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& block : SignerBlocks(print)) {
    out.emplace_back();
    const size_t from = block.find("signedAttrs:");
    const size_t to = block.find("signatureAlgorithm:");
    std::istringstream in(block.substr(from, to - from));
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find("object: ");
      if (at == std::string::npos) continue;
      std::string name = line.substr(at + 8);
      out.back().push_back(name.substr(0, name.find(' ')));
    }
  }
  return out;
}

int CertificateCount(const std::string& print) {
  int count = 0;
  for (size_t at = print.find("d.certificate:"); at != std::string::npos;
       at = print.find("d.certificate:", at + 1))
    ++count;
  return count;
}

std::vector<std::string> SignerDigests(const std::string& print) {
  std::vector<std::string> out;
  for (const std::string& block : SignerBlocks(print)) {
    const size_t at = block.find("digestAlgorithm:");
    const size_t name = block.find("algorithm: ", at + 16);
    out.push_back(block.substr(name + 11, block.find(' ', name + 11) - name - 11));
  }
  return out;
}

std::vector<std::string> AttributesOf(const std::string& der, size_t signer) {
  auto names = SignedAttributeNames(OpensslPrint(der)).at(signer);
  std::sort(names.begin(), names.end());
  return names;
}

CMS_SignerInfo* CadesLike::AddSignerCms(CMS_ContentInfo* cms, const JVOCrypt2Lib::SignerCms& signer,
                                        unsigned int flags) {
  CMS_SignerInfo* si = SignedCms::AddSignerCms(cms, signer, flags);
  ESS_SIGNING_CERT_V2* value =
      JVO_Attr_SigningCertificateV2_Create(signer.GetCertificate().GetX509(), nullptr, EVP_sha256(), 0);
  unsigned char* der = nullptr;
  const int length = i2d_ESS_SIGNING_CERT_V2(value, &der);
  ESS_SIGNING_CERT_V2_free(value);
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, der, length);
  OPENSSL_free(der);
  EXPECT_EQ(CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE,
                                        sequence, -1),
            1);
  ASN1_STRING_free(sequence);
  if (signingTime) AddSigningTime(si, signingTime);
  return si;
}

}  // namespace cmstest
