// Settings of CMS and CAdES signature verification (defined for the signing library, read by
// SignedCms::Verify): how the signer's certificate is checked, candidate signer certificates
// and the chain policy.
#pragma once

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOCrypt2Lib {

class X509ChainPolicy;

class VerifierCms {
 public:
  VerifierCms() { Reset(); }
  virtual ~VerifierCms() {}

  // Verify option 2, no candidates, no policy.
  virtual void Reset() {
    m_eVerifyOption = 2;
    m_vSignerCertificates.RemoveAll();
    m_pChainPolicy = nullptr;
  }

  // After a signature verified: 2 checks the signer's certificate with its chain under the
  // policy, 1 its time validity and issuer's signature (there is none: it fails), any other
  // value skips the certificate check.
  int GetVerifyOption() const { return m_eVerifyOption; }
  void SetVerifyOption(int option) { m_eVerifyOption = option; }
  // Searched when a SignerInfo carries no certificate: the last that matches is taken.
  CryptVector<X509Certificate>& GetSignerCertificates() { return m_vSignerCertificates; }
  const CryptVector<X509Certificate>& GetSignerCertificates() const { return m_vSignerCertificates; }
  // Not owned.
  X509ChainPolicy* GetChainPolicy() const { return m_pChainPolicy; }
  void SetChainPolicy(X509ChainPolicy* policy) { m_pChainPolicy = policy; }

 protected:
  int m_eVerifyOption;
  CryptVector<X509Certificate> m_vSignerCertificates;
  X509ChainPolicy* m_pChainPolicy;
};

// The parameter type of CAdES verification; its own setting is read by nothing.
class VerifierCades : public VerifierCms {
 public:
  VerifierCades() : m_nReserved(0) {}
  ~VerifierCades() override {}

  void Reset() override {
    VerifierCms::Reset();
    m_nReserved = 0;
  }

 protected:
  int m_nReserved;
};

}  // namespace JVOCrypt2Lib
