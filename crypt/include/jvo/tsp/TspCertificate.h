// X.509 certificate of the time-stamp library: the class libraries' certificate (parsed fields,
// optional private key, copies sharing the X509) with the certificate policies and the OCSP URL.
// Failures raise TspException after an ERROR line.
#pragma once

#include <openssl/x509.h>

#include "jvo/classlib/Certificate.h"
#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/TspKey.h"
#include "jvo/tsp/TspLogger.h"
#include "jvo/tsp/TspName.h"
#include "jvo/tsp/Utils.h"

namespace JVOTsp2Lib {

struct TspCertificateTraits {
  using String = StlString;
  using WString = StlStringW;
  using Bytes = TspArray<unsigned char>;
  using Strings = TspVector<StlString>;
  using Name = TspName;
  using Key = TspKey;
  using Logger = TspLogger;
  using Utils = JVOTsp2Lib::Utils;
  using Exception = TspException;
  static const wchar_t* LoggerName() { return L"TspCertificate"; }
  static constexpr unsigned long kNameFlags = 0;  // RFC 2253 separators, no quotes
  static constexpr const char* kPemIsNull = "ImportPEM: pszCert is NULL";
  static constexpr int kBadArgument = TSP_BAD_PARAMETER;
  static constexpr int kMemory = TSP_OUT_OF_MEMORY;
  static constexpr int kAlgorithm = TSP_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kEncode = TSP_ASN1_ENCODING_ERROR;
  static constexpr int kDecode = TSP_ASN1_DECODING_ERROR;
  static constexpr int kKeyType = TSP_PRIVATE_KEY_UNREADABLE;
  static constexpr int kPemOut = TSP_BASE64_ENCODING_ERROR;
  static constexpr int kPemIn = TSP_BASE64_DECODING_ERROR;
  static constexpr int kPkcs12Decode = TSP_PKCS12_DECODING_ERROR;
  static constexpr int kPasswordChars = TSP_PASSWORD_INVALID_CHARACTERS;
  static constexpr int kWrongPassword = TSP_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = TSP_PKCS12_PARSING_ERROR;
  static constexpr int kTime = TSP_CERTIFICATE_NOT_TIME_VALID;
  static constexpr int kSignature = TSP_CERTIFICATE_SIGNATURE_INVALID;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { TspException::Throw(code, detail); }
};

class TspCertificate : public JVOClassLib::BasicCertificate<TspCertificate, TspCertificateTraits> {
  using Base = JVOClassLib::BasicCertificate<TspCertificate, TspCertificateTraits>;
  friend Base;

 public:
  enum tspCompareOption : int {
    tspCompareSubject = 0,
    tspCompareIssuer = 1,
    tspCompareIssuerAndSerial = 2,
  };
  // 1 checks the time validity and the signature by an issuer; any other value the time only.
  enum tspVerifyOption : int {
    tspVerifyTime = 0,
    tspVerifySignature = 1,
  };

  TspCertificate() {}
  // Null raises TSP_BAD_PARAMETER "pCert=NULL"; else ImportX509.
  explicit TspCertificate(const X509* cert);
  explicit TspCertificate(const char* pem) { ImportPEM(pem); }
  TspCertificate(const unsigned char* der, long size) { Import(der, size); }
  TspCertificate(const TspCertificate& other) : Base() { Copy(other); }
  TspCertificate& operator=(const TspCertificate& other);
  ~TspCertificate() override {}

  // Copy of other's fields into this (empty) certificate; the X509 is shared.
  virtual void Copy(const TspCertificate& other) { CopyFrom(other); }

  // cert (shared, not duplicated), parsed.
  using Base::ImportX509;

  // False unless both hold a certificate; other options give false.
  bool Compare(tspCompareOption option, const TspCertificate& other) const { return CompareNames(option, other); }
  // Time validity now (TSP_CERTIFICATE_NOT_TIME_VALID); with tspVerifySignature also the signature
  // by issuer (TSP_CERTIFICATE_SIGNATURE_INVALID). An empty certificate only warns.
  void Verify(tspVerifyOption option, const TspCertificate* issuer) const;

  // "RSAEncryption" for sha256WithRSAEncryption.
  StlString GetKeyAlgorithmName() const;
  // Dotted policy OIDs in the order of the extension.
  const TspVector<StlString>& GetCertificatePolicies() const { return m_vCertificatePolicies; }
  // The last OCSP URI of the authority information access.
  const StlString& GetOcspUrl() const { return m_szOcspUrl; }

 private:
  void ParseExtension(int nid, X509_EXTENSION* ext);
  void ResetExtensions();
  void CopyExtensions(const TspCertificate& other);

  TspVector<StlString> m_vCertificatePolicies;
  StlString m_szOcspUrl;
};

}  // namespace JVOTsp2Lib
