// X.509 certificate of the crypto library: the class libraries' certificate
// (parsed fields, optional private key, deep copies) with the authority's twin
// identifier and QC statements, certificate kinds and chain verification.
// Failures raise CryptException after an ERROR line.
#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <ctime>

#include "jvo/classlib/Certificate.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Name.h"

namespace JVOCrypt2Lib {

class X509ChainPolicy;
class X509Certificate;

struct X509CertificateTraits {
  using String = StlString;
  using WString = StlStringW;
  using Bytes = CryptArray<unsigned char>;
  using Strings = CryptVector<StlString>;
  using Name = X509Name;
  using Key = CryptKey;
  using Logger = CryptLogger;
  using Utils = JVOCrypt2Lib::Utils;
  using Exception = CryptException;
  static const wchar_t* LoggerName() { return L"X509Certificate"; }
  // XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_ESC_QUOTE
  static constexpr unsigned long kNameFlags = 0x01010008UL;
  static constexpr const char* kPemIsNull = "ImportPEM: pCert is NULL";
  static constexpr int kBadArgument = CRYPT_INVALID_PARAMETER;
  static constexpr int kMemory = CRYPT_OUT_OF_MEMORY;
  static constexpr int kKeyType = CRYPT_PRIVATE_KEY_UNREADABLE;
  static constexpr int kEncode = CRYPT_ASN1_ENCODING_ERROR;
  static constexpr int kDecode = CRYPT_ASN1_DECODING_ERROR;
  static constexpr int kPemOut = CRYPT_BASE64_ENCODING_ERROR;
  static constexpr int kPemIn = CRYPT_BASE64_DECODING_ERROR;
  static constexpr int kPkcs12Decode = CRYPT_PKCS12_DECODING_ERROR;
  static constexpr int kAlgorithm = CRYPT_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kTime = CRYPT_CERTIFICATE_NOT_TIME_VALID;
  static constexpr int kSignature = CRYPT_CERTIFICATE_SIGNATURE_INVALID;
  static constexpr int kPasswordChars = CRYPT_PASSWORD_INVALID_CHARACTERS;
  static constexpr int kWrongPassword = CRYPT_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = CRYPT_PKCS12_PARSING_ERROR;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { CryptException::Throw(code, detail); }
};

class X509Certificate : public JVOClassLib::BasicCertificate<X509Certificate, X509CertificateTraits> {
  using Base = JVOClassLib::BasicCertificate<X509Certificate, X509CertificateTraits>;
  friend Base;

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

  X509Certificate() {}
  // Null raises CRYPT_INVALID_PARAMETER "pCert=NULL"; else ImportX509 (cert shared, not
  // duplicated).
  explicit X509Certificate(const X509* cert) { ImportX509(cert); }
  explicit X509Certificate(const char* pem) { ImportPEM(pem); }
  X509Certificate(const unsigned char* der, long size) { Import(der, size); }
  X509Certificate(const X509Certificate& other) : Base() { CopyFrom(other); }
  X509Certificate& operator=(const X509Certificate& other);
  ~X509Certificate() override {}

  // False unless both hold a certificate; options above 4 give false.
  bool Compare(cptCompareOption option, const X509Certificate& other) const;

  // Time validity now (CRYPT_CERTIFICATE_NOT_TIME_VALID), then by option the issuer's signature
  // (CRYPT_CERTIFICATE_SIGNATURE_INVALID) or the chain under the policy (X509Chain::Build); a
  // policy with a verification time of its own has validity judged at that time by the chain
  // instead. An empty certificate only warns.
  void Verify(cptVerifyOption option, X509Certificate* issuer, X509ChainPolicy* policy) const;

  // QC statements hold the ETSI QcCompliance statement (0.4.0.1862.1.1).
  bool IsQualified() const;
  bool IsJvoTwins() const;
  // IsJvo and IsJvoStandard look at the issuer's text only: anyone can put
  // such a text into a name. They serve display and selection; no trust
  // decision may rest on them.
  bool IsJvo() const;
  bool IsJvoStandard() const;

  // Dotted statement OIDs in the order of the extension.
  const CryptVector<StlString>& GetQCStatements() const { return m_vQCStatements; }
  StlString GetJvoTwinId() const;

  // The statement identifiers of a qcStatements extension; false when the value does not decode
  // or an OID cannot be printed.
  static bool ParseQCStatements(X509_EXTENSION* ext, CryptVector<StlString>& out);
  static void ParseJvoTwinId(X509_EXTENSION* ext, CryptArray<unsigned char>& out);

 private:
  void ParseBeforeExtensions(X509* cert);
  void ParseExtension(int nid, X509_EXTENSION* ext);
  void ResetExtensions();
  void CopyExtensions(const X509Certificate& other);

  CryptArray<unsigned char> m_aJvoTwinId;
  CryptVector<StlString> m_vQCStatements;
};

}  // namespace JVOCrypt2Lib
