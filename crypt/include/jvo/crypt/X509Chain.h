// Certification paths: X509Chain builds the path of one certificate to a
// trusted root with OpenSSL at a chosen verification time and checks the
// revocation status of its certificates from CRLs or OCSP responses, allowing
// for a caution period. Failures raise CryptException (OCSP time failures
// JVOOcsp2Lib::OcspException 138) after an ERROR line.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/crypt/X509Crl.h"
#include "jvo/ocsp/OcspResponse.h"

namespace JVOCrypt2Lib {

class X509Store;
class X509CrlClient;

// One certificate of a built path with the CRL or the OCSP response that was
// used for it (at most one of the two; both owned copies).
class X509ChainElement {
 public:
  explicit X509ChainElement(const X509Certificate& cert);
  X509ChainElement(const X509Certificate& cert, const X509Crl& crl);
  X509ChainElement(const X509Certificate& cert, const JVOOcsp2Lib::OcspResponse& response);
  X509ChainElement(const X509ChainElement& other);
  X509ChainElement& operator=(const X509ChainElement& other);
  virtual ~X509ChainElement();

  const X509Certificate& GetCertificate() const { return m_Certificate; }
  X509Crl* GetCrl() const { return m_pCrl; }
  JVOOcsp2Lib::OcspResponse* GetOcspResponse() const { return m_pOcspResponse; }

  // Elements have no equality: a search in an element vector finds nothing.
  bool operator==(const X509ChainElement&) const { return false; }
  bool operator!=(const X509ChainElement&) const { return true; }

 private:
  X509Certificate m_Certificate;
  X509Crl* m_pCrl;
  JVOOcsp2Lib::OcspResponse* m_pOcspResponse;
};

class X509Chain {
 public:
  X509Chain();
  // Copies every member of policy.
  explicit X509Chain(const X509ChainPolicy& policy);
  X509Chain(const X509Chain&) = delete;
  X509Chain& operator=(const X509Chain&) = delete;
  virtual ~X509Chain();

  // Policy back to its defaults, no elements, verification time 0, the S/MIME signing purpose,
  // security level 1.
  void Reset();
  // The purpose the path is judged for (X509_PURPOSE_SMIME_SIGN unless set): a time-stamping
  // authority's path is judged for X509_PURPOSE_TIMESTAMP_SIGN.
  void SetPurpose(int purpose) { m_nPurpose = purpose; }
  // OpenSSL's security level of every path the chain judges (1 unless set): at 1, keys under 80
  // bits of strength and certificates signed with MD5 or SHA-1 are refused
  // (CRYPT_CHAIN_VERIFICATION_ERROR). 0 judges no strength, for a path that is only looked up.
  void SetAuthLevel(int level) { m_nAuthLevel = level; }

  // Builds and verifies the path of cert under the policy; on success the
  // elements hold the path, the certificate first and the trust anchor last.
  void Build(const X509Certificate& cert);

  // Copies of the elements' certificates, in path order.
  CryptVector<X509Certificate> EnumCertificates() const;
  // Copies of the CRLs of the elements that carry one, in path order.
  CryptVector<X509Crl> EnumCrls() const;
  const CryptVector<X509ChainElement>& GetChainElements() const { return m_vElements; }
  const X509ChainPolicy& GetPolicy() const { return m_policy; }
  // The verification time of the last Build (0 before it).
  time_t GetVerificationTime() const { return m_tVerificationTime; }

  // The CRL tests of a path certificate at time: the CRL must be issued within the certificate's
  // validity (CRYPT_CRL_NOT_TIME_VALID) and cover time plus the caution period
  // (CRYPT_REVOCATION_CAUTION_PERIOD while that moment is still to come, else
  // CRYPT_REVOCATION_STATUS_UNKNOWN).
  virtual void VerifyCertCrl(const X509Certificate& cert, const X509Crl& crl, long time,
                             const CautionPeriod& period);
  // The OCSP tests of a path certificate issued by issuer at time, on the single response that
  // names that certificate: revoked at time (CRYPT_CERTIFICATE_REVOKED), unknown or not covering
  // time plus the caution period (CRYPT_REVOCATION_CAUTION_PERIOD,
  // CRYPT_REVOCATION_STATUS_UNKNOWN), produced or updated outside the certificate's validity
  // (OcspException 138).
  virtual void VerifyCertOcspResponse(const X509Certificate& cert, const X509Certificate& issuer,
                                      const JVOOcsp2Lib::OcspResponse& ocsp, long time,
                                      const CautionPeriod& period);

  // The CryptException code of an OpenSSL verification error and OpenSSL's text for it.
  static int GetError(const X509_STORE_CTX* ctx, StlStringW& text);

 protected:
  // A new OpenSSL store with the certificates of store, cert itself left out.
  X509_STORE* CreateStore(const X509Certificate& cert, X509Store* store);
  // A new stack of duplicates of the store's certificates; null for a store without any.
  STACK_OF(X509) * GetCertificates(const X509Store* store) const;
  // The CRLs the client has for the path of cert, found at the verification time.
  STACK_OF(X509_CRL) * GetCrls(const X509Certificate& cert, X509_STORE* store,
                               STACK_OF(X509) * untrusted, X509CrlClient* client) const;
  void AddChainElements(const X509_STORE_CTX* ctx);
  void VerifyChainElements(const X509_STORE_CTX* ctx, long time);
  void AddChainElement(const X509* cert, const X509_CRL* crl,
                       const JVOOcsp2Lib::OcspResponse* response);
  // The response must be signed by a responder that the trust store authorises for the issuer,
  // judged at its producedAt (CRYPT_REVOCATION_STATUS_UNKNOWN otherwise).
  void VerifyOcspSignature(const X509_STORE_CTX* ctx, const JVOOcsp2Lib::OcspResponse& response);

 private:
  // Writes "message" at ERROR level (when on) and raises code with detail.
  [[noreturn]] void Fail(const char* message, int code, const wchar_t* detail = nullptr) const;
  [[noreturn]] void FailOcsp(const char* message, int code) const;
  bool ChecksRevocation() const;

  CryptLogger* m_pLogger;
  X509ChainPolicy m_policy;
  CryptVector<X509ChainElement> m_vElements;
  time_t m_tVerificationTime;
  int m_nPurpose;
  int m_nAuthLevel;
};

}  // namespace JVOCrypt2Lib
