// What one CMS signature needs: the signer's certificate with its private key, the
// certificates to put into the SignedData, the hash algorithm and the signing options.
#pragma once

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOCrypt2Lib {

class X509Store;

class SignerCms {
 public:
  // Which certificates the SignedData receives besides the further certificates.
  enum cptIncludeOption : int {
    cptIncludeNone = 0,       // none, not even the signer's certificate
    cptIncludeSigner = 1,     // the signer's certificate
    cptIncludeChain = 2,      // the signer's path under the trust store, without the root
    cptIncludeWholeChain = 3  // the whole path, root included
  };

  // Both reset every setting; the second then copies the certificate (with its key).
  SignerCms();
  explicit SignerCms(const X509Certificate& certificate);
  virtual ~SignerCms();

  // No certificate, no further certificates, no stores, the certificate's own hash, include
  // option 0, no signed attributes, verify option 0 (time validity).
  virtual void Reset();

  void SetIncludeOption(cptIncludeOption option);
  cptIncludeOption GetIncludeOption() const { return m_eIncludeOption; }

  const X509Certificate& GetCertificate() const { return m_certificate; }
  void SetCertificate(const X509Certificate& certificate) { m_certificate = certificate; }
  CryptVector<X509Certificate>& GetCertificates() { return m_vCertificates; }
  const CryptVector<X509Certificate>& GetCertificates() const { return m_vCertificates; }
  // Not owned; required by include options 2 and 3.
  X509Store* GetTrustStore() const { return m_pTrustStore; }
  void SetTrustStore(X509Store* store) { m_pTrustStore = store; }
  // Not owned; optional untrusted intermediates for the path.
  X509Store* GetExtraStore() const { return m_pExtraStore; }
  void SetExtraStore(X509Store* store) { m_pExtraStore = store; }
  // cptHashNone: the hash of the certificate's own signature algorithm.
  CryptHash::cptHashAlgorithm GetHashAlgorithm() const { return m_eHashAlgorithm; }
  void SetHashAlgorithm(CryptHash::cptHashAlgorithm algorithm) { m_eHashAlgorithm = algorithm; }
  // Nonzero: signatures with signed attributes.
  int GetSignedAttributes() const { return m_nSignedAttributes; }
  void SetSignedAttributes(int on) { m_nSignedAttributes = on; }
  // The check the certificate passes before it signs (X509Certificate::Verify, without issuer
  // and chain policy).
  X509Certificate::cptVerifyOption GetVerifyOption() const { return m_eVerifyOption; }
  void SetVerifyOption(X509Certificate::cptVerifyOption option) { m_eVerifyOption = option; }

 protected:
  X509Certificate m_certificate;
  CryptVector<X509Certificate> m_vCertificates;
  X509Store* m_pTrustStore;
  X509Store* m_pExtraStore;
  CryptHash::cptHashAlgorithm m_eHashAlgorithm;
  cptIncludeOption m_eIncludeOption;
  int m_nSignedAttributes;
  X509Certificate::cptVerifyOption m_eVerifyOption;
};

}  // namespace JVOCrypt2Lib
