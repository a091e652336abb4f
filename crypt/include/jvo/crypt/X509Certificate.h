// X.509 certificate of the crypto library: an owned OpenSSL X509 with the
// fields the system reads parsed once on import, and an optional private key.
// Copies are deep, except the OpenSSL private key, which copies share by
// reference count. Failures raise CryptException after an ERROR line.
#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <ctime>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/X509Name.h"

namespace JVOCrypt2Lib {

class X509ChainPolicy;

class X509Certificate {
 public:
  enum cptCompareOption : int {
    cptCompareSubject = 0,           // subject names equal
    cptCompareIssuer = 1,            // issuer names equal
    cptCompareIssuerAndSerial = 2,   // issuer and serial number equal
    cptCompareCertificateType = 3,   // the same kind: qualified, twin, standard
    cptCompareTwinId = 4,            // the same twin identifier
  };
  enum cptVerifyOption : int {
    cptVerifyTime = 0,    // time validity only
    cptVerifyIssuer = 1,  // and the signature by a given issuer
    cptVerifyChain = 2,   // and a chain built under a chain policy
  };

  // Key usage bits as kept in GetKeyUsage().
  static constexpr unsigned long kDigitalSignature = 0x80;
  static constexpr unsigned long kNonRepudiation = 0x40;
  static constexpr unsigned long kKeyEncipherment = 0x20;
  static constexpr unsigned long kDataEncipherment = 0x10;
  static constexpr unsigned long kKeyAgreement = 0x08;
  static constexpr unsigned long kKeyCertSign = 0x04;
  static constexpr unsigned long kCrlSign = 0x02;
  static constexpr unsigned long kEncipherOnly = 0x01;
  static constexpr unsigned long kDecipherOnly = 0x8000;

  X509Certificate();
  // Null raises 102 "pCert=NULL"; else a duplicate is held and parsed.
  explicit X509Certificate(const X509* cert);
  explicit X509Certificate(const char* pem);
  X509Certificate(const unsigned char* der, long size);
  X509Certificate(const X509Certificate& other);
  X509Certificate& operator=(const X509Certificate& other);
  virtual ~X509Certificate();

  void Reset();
  // DER import; a failed decoding leaves the certificate empty.
  void Import(const unsigned char* der, long size);
  void ImportPEM(const char* pem);
  // The certificate and private key of a PKCS#12 file; further certificates are not read.
  void ImportPKCS12(const unsigned char* data, long size, const wchar_t* password);

  CryptArray<unsigned char> Export() const;
  StlString ExportPEM() const;

  bool Equals(const X509Certificate& other) const;
  bool operator==(const X509Certificate& other) const { return Equals(other); }
  bool operator!=(const X509Certificate& other) const { return !Equals(other); }
  // False unless both hold a certificate; options above 4 give false.
  bool Compare(cptCompareOption option, const X509Certificate& other) const;

  // Time validity now (118), then by option the issuer's signature (119) or
  // the chain under the policy. An empty certificate only warns.
  void Verify(cptVerifyOption option, X509Certificate* issuer, X509ChainPolicy* policy) const;

  bool IsCA() const;
  bool IsSelfSigned() const;
  // QC statements hold the ETSI QcCompliance statement (0.4.0.1862.1.1).
  bool IsQualified() const;
  bool IsJvoTwins() const;
  // IsJvo and IsJvoStandard look at the issuer's text only: anyone can put
  // such a text into a name. They serve display and selection; no trust
  // decision may rest on them.
  bool IsJvo() const;
  bool IsJvoStandard() const;
  // A key is held and OpenSSL confirms that it belongs to the certificate.
  bool HasPrivateKey() const;
  // Seconds from now to notAfter (negative after expiry).
  double GetTimeToExpiration() const;

  X509* GetX509() const { return m_pX509; }
  CryptKey* GetPrivateKey() const { return m_pKey; }
  long GetVersion() const { return m_nVersion; }
  time_t GetNotBefore() const { return m_tNotBefore; }
  time_t GetNotAfter() const { return m_tNotAfter; }
  const BIGNUM* GetSerialNumber() const { return m_pSerialNumber; }
  int GetSignatureAlgorithm() const { return m_nSignatureAlgorithm; }
  const X509Name& GetSubjectName() const { return m_subject; }
  const X509Name& GetIssuerName() const { return m_issuer; }
  const CryptArray<unsigned char>& GetSubject() const { return m_aSubject; }
  const CryptArray<unsigned char>& GetIssuer() const { return m_aIssuer; }
  const CryptArray<unsigned char>& GetSubjectKeyId() const { return m_aSubjectKeyId; }
  const CryptArray<unsigned char>& GetAuthorityKeyId() const { return m_aAuthorityKeyId; }
  unsigned long GetKeyUsage() const { return m_nKeyUsage; }
  // Dotted OIDs, in the reverse of their order in the certificate.
  const CryptVector<StlString>& GetExtendedKeyUsages() const { return m_vExtendedKeyUsages; }
  // Dotted statement OIDs in the order of the extension.
  const CryptVector<StlString>& GetQCStatements() const { return m_vQCStatements; }

  // "sha256WithRSAEncryption"; "undefined" for an empty certificate.
  StlString GetSignatureAlgorithmName() const;
  // "sha256" for sha256WithRSAEncryption; a name without "With" whole.
  StlString GetHashAlgorithmName() const;
  StlString GetSerialNumberStringDec() const;
  // Upper-case hex.
  StlString GetSerialNumberStringHex() const;
  StlString GetJvoTwinId() const;
  // RFC 2253-style text in the name's own order, without escapes.
  StlStringW GetSubjectStringX500() const;
  StlStringW GetIssuerStringX500() const;
  // Lower-case hex; empty when absent.
  StlString GetSubjectKeyIdStringHex() const;
  StlString GetAuthorityKeyIdStringHex() const;

  // Replaces the key by a new key object over key's OpenSSL key (none for
  // null or a key neither RSA nor EC).
  void SetPrivateKey(CryptKey* key);

  // One extension each into its field.
  static void ParseSubjectKeyId(X509_EXTENSION* ext, CryptArray<unsigned char>& out);
  static void ParseAuthorityKeyId(X509_EXTENSION* ext, CryptArray<unsigned char>& out);
  static void ParseKeyUsage(X509_EXTENSION* ext, unsigned long& out);
  // False when an OID cannot be printed.
  static bool ParseExtendedKeyUsage(X509_EXTENSION* ext, CryptVector<StlString>& out);
  static bool ParseQCStatements(X509_EXTENSION* ext, CryptVector<StlString>& out);
  static void ParseJvoTwinId(X509_EXTENSION* ext, CryptArray<unsigned char>& out);

 protected:
  // Fills the fields from cert, which must be the held X509.
  void ParseX509(X509* cert);

 private:
  void CopyFrom(const X509Certificate& other);
  StlStringW PrintName(const CryptArray<unsigned char>& der, const X509_NAME* name,
                       const char* operation) const;
  StlString PrintSerial(bool hex) const;
  // Writes "message" at ERROR level (when on) and raises code with detail.
  [[noreturn]] void Fail(const char* message, int code, const wchar_t* detail = nullptr) const;

  CryptLogger* m_pLogger;
  X509* m_pX509;
  CryptKey* m_pKey;
  long m_nVersion;
  time_t m_tNotBefore;
  time_t m_tNotAfter;
  BIGNUM* m_pSerialNumber;
  int m_nSignatureAlgorithm;
  X509Name m_subject;
  X509Name m_issuer;
  CryptArray<unsigned char> m_aSubject;
  CryptArray<unsigned char> m_aIssuer;
  CryptArray<unsigned char> m_aSubjectKeyId;
  CryptArray<unsigned char> m_aAuthorityKeyId;
  CryptArray<unsigned char> m_aJvoTwinId;
  unsigned long m_nKeyUsage;
  CryptVector<StlString> m_vExtendedKeyUsages;
  CryptVector<StlString> m_vQCStatements;
};

}  // namespace JVOCrypt2Lib
