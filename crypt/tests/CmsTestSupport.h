// Shared pieces of the CMS signing and verification tests: a test PKI whose signers come with
// their private keys, and readers of `openssl cms` output.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace cmstest {

using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::X509Certificate;

inline CryptArray<unsigned char> Array(const std::string& bytes) {
  return CryptArray<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size());
}
inline std::string String(const CryptArray<unsigned char>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

// Signers of the standard root and intermediate, made on first use, once per test process.
class CmsPki {
 public:
  static CmsPki& Get();

  jvo_testkit::TestPki& Pki() { return m_pki; }
  std::string Path(const std::string& file) const { return m_dir / file; }

  // An end-entity signing certificate issued by the root (so that `-CAfile root.pem` is all
  // openssl needs).
  const jvo_testkit::PkiCert& Cert(const std::string& name);
  // That certificate with its private key, read from a PKCS#12 file.
  X509Certificate Signer(const std::string& name);
  // The certificate alone.
  X509Certificate Public(const std::string& name);
  // "dave", issued by the intermediate CA (alice's key).
  const jvo_testkit::PkiCert& Dave();
  // Expired yesterday (alice's key).
  const jvo_testkit::PkiCert& Expired();
  // "carol", and her twin: the same issuer name and serial number from another PKI, another key.
  const jvo_testkit::PkiCert& Carol();
  const jvo_testkit::PkiCert& Twin();
  X509Certificate Load(const jvo_testkit::PkiCert& cert, bool withKey);
  // Root as PEM, for -CAfile.
  std::string RootPem() { return m_pki.Root().certPem; }

 private:
  CmsPki();
  jvo_testkit::TempDir m_dir;
  jvo_testkit::TestPki m_pki;
  std::unique_ptr<jvo_testkit::TestPki> m_twin;
};

// A signer of CmsPki with its key.
JVOCrypt2Lib::SignerCms Signer(const std::string& name, int attributes,
                               JVOCrypt2Lib::SignerCms::cptIncludeOption include);

// Signers of CmsPki for the algorithm floor, issued on first use: "floor-sha1" and "floor-md5"
// (certificates the root signed with that digest), "floor-rsa1024" and "floor-rsa512" (keys of
// that size), "floor-weak-ca" (under "floor-sha1-ca", a CA the root signed with SHA-1).
const jvo_testkit::PkiCert& FloorSigner(const std::string& name);
// `openssl verify -auth_level 1` of a certificate against CmsPki's root, with the intermediate
// and "floor-sha1-ca" as untrusted helpers: empty when it verifies, else openssl's words.
std::string OpensslVerifyAtLevel1(const jvo_testkit::PkiCert& cert);

// `openssl cms -verify -CAfile caFile -binary` of a DER SignedData (detached: against content);
// empty when it verifies, else openssl's output. extraCerts are further -certfile PEM files;
// caFile empty: CmsPki's root.
std::string OpensslVerify(const std::string& der, const std::string& content = "",
                          const std::vector<std::string>& extraCerts = {},
                          const std::string& caFile = "");
// Whether a line of the card stand-in's trace is a C_Sign that hands out a signature.
inline bool IsCardSignature(const std::string& line) {
  const std::string tail = " out=buffer";
  return line.rfind("C_Sign ", 0) == 0 && line.size() >= tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// `openssl cms -cmsout -print` of a DER SignedData.
std::string OpensslPrint(const std::string& der);
// The short names of each SignerInfo's signed attributes, in the order printed.
std::vector<std::vector<std::string>> SignedAttributeNames(const std::string& print);
// Each SignerInfo's printed block.
std::vector<std::string> SignerBlocks(const std::string& print);
// Number of certificates printed.
int CertificateCount(const std::string& print);
// The digestAlgorithm of each SignerInfo ("sha256").
std::vector<std::string> SignerDigests(const std::string& print);
// The sorted short names of one SignerInfo's signed attributes, as openssl prints them.
std::vector<std::string> AttributesOf(const std::string& der, size_t signer = 0);

// A SignedData whose signers get a signed attribute of their own (signingCertificateV2), as
// CAdES signing adds one, and optionally a signingTime given beforehand.
class CadesLike : public JVOCrypt2Lib::SignedCms {
 public:
  using SignedCms::SignedCms;
  ASN1_TIME* signingTime = nullptr;

  CMS_SignerInfo* AddSignerCms(CMS_ContentInfo* cms, const JVOCrypt2Lib::SignerCms& signer,
                               unsigned int flags) override;
};

// Sets the signing-time rule for one scope.
class Rule {
 public:
  explicit Rule(JVOCrypt2Lib::SignedCms::cptSigningTimeRule rule) {
    JVOCrypt2Lib::SignedCms::SetSigningTimeRule(rule);
  }
  ~Rule() {
    JVOCrypt2Lib::SignedCms::SetSigningTimeRule(
        JVOCrypt2Lib::SignedCms::cptSigningTimeWithSignedAttributes);
  }
};

}  // namespace cmstest
