// A certificate revocation list of the crypto library: an owned OpenSSL
// X509_CRL and the members the rest of the system reads without OpenSSL.
// Failures raise CryptException; the class does not log.
#pragma once

#include <openssl/x509.h>

#include <ctime>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

class X509Crl {
 public:
  X509Crl();
  // Null raises CRYPT_INVALID_PARAMETER "pCrl=NULL"; else a duplicate is held and parsed.
  explicit X509Crl(const X509_CRL* crl);
  X509Crl(const unsigned char* data, long size);
  X509Crl(const X509Crl& other);
  X509Crl& operator=(const X509Crl& other);
  virtual ~X509Crl();

  void Reset();
  // DER import: CRYPT_INVALID_PARAMETER for null data or size <= 0, CRYPT_ASN1_DECODING_ERROR for
  // bytes that do not decode.
  void Import(const unsigned char* data, long size);
  // Fills the members from crl, which is not taken over.
  void ParseX509Crl(X509_CRL* crl);

  // Both hold a CRL and OpenSSL finds their issuers equal.
  bool Equals(const X509Crl& other) const;
  bool operator==(const X509Crl& other) const { return Equals(other); }
  bool operator!=(const X509Crl& other) const { return !Equals(other); }

  // DER; empty for an empty object.
  CryptArray<unsigned char> Export() const;
  StlString GetSignatureAlgorithmName() const;
  // "sha256" for sha256WithRSAEncryption; a name without "With" whole.
  StlString GetHashAlgorithmName() const;
  // RFC 2253-style text in the name's own order, without escapes.
  StlStringW GetIssuerStringX500() const;
  StlString GetAuthorityKeyIdStringHex() const;

  X509_CRL* GetX509Crl() const { return m_pCrl; }
  // 0 for a v1 CRL, 1 for v2.
  long GetVersion() const { return m_nVersion; }
  time_t GetThisUpdate() const { return m_tThisUpdate; }
  time_t GetNextUpdate() const { return m_tNextUpdate; }
  int GetSignatureAlgorithm() const { return m_nSignatureAlgorithm; }
  const CryptArray<unsigned char>& GetIssuer() const { return m_aIssuer; }
  const CryptArray<unsigned char>& GetAuthorityKeyId() const { return m_aAuthorityKeyId; }

 private:
  X509_CRL* m_pCrl;
  long m_nVersion;
  time_t m_tThisUpdate;
  time_t m_tNextUpdate;
  int m_nSignatureAlgorithm;
  CryptArray<unsigned char> m_aIssuer;
  CryptArray<unsigned char> m_aAuthorityKeyId;
};

}  // namespace JVOCrypt2Lib
