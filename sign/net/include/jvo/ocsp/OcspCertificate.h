// X.509 certificate of the OCSP library: an owned OpenSSL certificate with
// the fields the library reads decoded, and an optional private key.
// Failures throw OcspException without logging.
#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <ctime>

#include "jvo/ocsp/Containers.h"
#include "jvo/ocsp/OcspKey.h"
#include "jvo/ocsp/StlString.h"

namespace JVOOcsp2Lib {

class OcspCertificate {
 public:
  // Bit 0 also checks the signature with the certificate's own public key.
  enum ocspVerifyOption {
    ocspVerifyTime = 0,
    ocspVerifySignature = 1,
  };

  OcspCertificate();
  explicit OcspCertificate(const X509* cert);
  explicit OcspCertificate(const char* pem);
  OcspCertificate(const unsigned char* der, long size);
  OcspCertificate(const OcspCertificate& other);
  OcspCertificate& operator=(const OcspCertificate& other);
  virtual ~OcspCertificate();

  void Reset();
  void Import(const unsigned char* der, long size);
  // The first certificate of the text.
  void ImportPEM(const char* pem);
  void ImportX509(const X509* cert);
  // Keeps the certificate and key as they are: the decoded fields stay empty.
  void ImportPKCS12(const unsigned char* data, long size, const wchar_t* password);

  OcspArray<unsigned char> Export() const;
  StlString ExportPEM() const;

  // Validity period at the current time; with bit 0 also the signature.
  void Verify(ocspVerifyOption option) const;

  StlString GetSignatureAlgorithmName() const;
  StlString GetHashAlgorithmName() const;
  StlString GetSerialNumberStringDec() const;
  StlString GetSerialNumberStringHex() const;
  StlStringW GetSubjectStringX500() const;
  StlStringW GetIssuerStringX500() const;
  StlString GetSubjectKeyIdStringHex() const;
  StlString GetAuthorityKeyIdStringHex() const;

  bool IsCA() const;
  bool IsSelfSigned() const;
  bool HasPrivateKey() const;
  // Keeps a new key object over key's OpenSSL key (none for null or another kind).
  void SetPrivateKey(OcspKey* key);

  bool Equals(const OcspCertificate& other) const;
  bool operator==(const OcspCertificate& other) const { return Equals(other); }
  bool operator!=(const OcspCertificate& other) const { return !Equals(other); }

  X509* GetX509() const { return m_pCert; }
  long long GetVersion() const { return m_nVersion; }
  time_t GetNotBefore() const { return m_dtNotBefore; }
  time_t GetNotAfter() const { return m_dtNotAfter; }
  const BIGNUM* GetSerialNumber() const { return m_pSerialNumber; }
  int GetSignatureNid() const { return m_nSignatureNid; }
  const OcspArray<unsigned char>& GetSubject() const { return m_aSubject; }
  const OcspArray<unsigned char>& GetIssuer() const { return m_aIssuer; }
  const OcspArray<unsigned char>& GetSubjectKeyId() const { return m_aSubjectKeyId; }
  const OcspArray<unsigned char>& GetAuthorityKeyId() const { return m_aAuthorityKeyId; }
  const OcspVector<StlString>& GetExtendedKeyUsages() const { return m_vExtendedKeyUsages; }
  OcspKey* GetPrivateKey() const { return m_pKey; }

 private:
  void ParseX509(const X509* cert);
  StlStringW PrintName(const X509_NAME* name, const OcspArray<unsigned char>& der) const;

  X509* m_pCert;
  OcspKey* m_pKey;
  long long m_nVersion;
  time_t m_dtNotBefore;
  time_t m_dtNotAfter;
  BIGNUM* m_pSerialNumber;
  int m_nSignatureNid;
  OcspArray<unsigned char> m_aSubject;
  OcspArray<unsigned char> m_aIssuer;
  OcspArray<unsigned char> m_aSubjectKeyId;
  OcspArray<unsigned char> m_aAuthorityKeyId;
  OcspVector<StlString> m_vExtendedKeyUsages;
};

}  // namespace JVOOcsp2Lib
