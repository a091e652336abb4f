// X.509 certificate of the OCSP library: the class libraries' certificate (an OpenSSL certificate,
// shared by copies, with the fields the library reads decoded, an optional private key) without
// parsed names, key usages or a logger. Failures throw OcspException without logging and leave
// OpenSSL's error queue empty.
#pragma once

#include <openssl/err.h>
#include <openssl/x509.h>

#include "jvo/classlib/Certificate.h"
#include "jvo/classlib/OpenSSLLogger.h"
#include "jvo/ocsp/Containers.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/OcspKey.h"
#include "jvo/ocsp/StlString.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {

struct OcspCertificateTraits {
  using String = StlString;
  using WString = StlStringW;
  using Bytes = OcspArray<unsigned char>;
  using Strings = OcspVector<StlString>;
  using Name = JVOClassLib::NoName;
  using Key = OcspKey;
  using Logger = JVOClassLib::SilentLogger;
  using Utils = JVOOcsp2Lib::Utils;
  using Exception = OcspException;
  static const wchar_t* LoggerName() { return L"OcspCertificate"; }
  static constexpr unsigned long kNameFlags = 0;  // RFC 2253 separators, no quotes
  static constexpr const char* kPemIsNull = "ImportPEM: pszCertPem is NULL";
  static constexpr int kBadArgument = OCSP_E_BAD_PARAMETER;
  static constexpr int kMemory = OCSP_E_OUT_OF_MEMORY;
  static constexpr int kAlgorithm = OCSP_E_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kEncode = OCSP_E_ASN1_ENCODING;
  static constexpr int kDecode = OCSP_E_ASN1_DECODING;
  static constexpr int kKeyType = OCSP_E_PRIVATE_KEY_UNREADABLE;
  static constexpr int kPemOut = OCSP_E_BASE64_ENCODING;
  static constexpr int kPemIn = OCSP_E_BASE64_DECODING;
  static constexpr int kPkcs12Decode = OCSP_E_PKCS12_DECODING;
  static constexpr int kPasswordChars = OCSP_E_PASSWORD_CHARACTERS;
  static constexpr int kWrongPassword = OCSP_E_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = OCSP_E_PKCS12_PARSING;
  static constexpr int kTime = OCSP_E_CERT_NOT_TIME_VALID;
  static constexpr int kSignature = OCSP_E_CERT_SIGNATURE;
  struct Options : JVOClassLib::CertificateOptions {
    static constexpr const wchar_t* kPemNullDetail = L"pszCertPem=NULL";
    static constexpr const wchar_t* kPemEmptyDetail = L"nCertPemSize=0";
    static constexpr bool kParsePkcs12 = false;
    static constexpr bool kReverseExtendedKeyUsages = false;
    static constexpr bool kUncomparableTimeFails = true;
  };
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    ERR_clear_error();
    OcspException::Throw(code, detail);
  }
};

class OcspCertificate : public JVOClassLib::BasicCertificate<OcspCertificate, OcspCertificateTraits> {
  using Base = JVOClassLib::BasicCertificate<OcspCertificate, OcspCertificateTraits>;
  friend Base;

 public:
  // Bit 0 also checks the signature with the certificate's own public key.
  enum ocspVerifyOption {
    ocspVerifyTime = 0,
    ocspVerifySignature = 1,
  };

  OcspCertificate() {}
  // Null raises OCSP_E_BAD_PARAMETER "pCert=NULL"; else ImportX509.
  explicit OcspCertificate(const X509* cert) { ImportX509(cert); }
  explicit OcspCertificate(const char* pem) { ImportPEM(pem); }
  OcspCertificate(const unsigned char* der, long size) { Import(der, size); }
  OcspCertificate(const OcspCertificate& other) : Base() { CopyFrom(other); }
  OcspCertificate& operator=(const OcspCertificate& other);
  ~OcspCertificate() override {}

  // cert (shared, not duplicated), decoded.
  using Base::ImportX509;

  // Validity period at the current time (OCSP_E_CERT_NOT_TIME_VALID); with bit 0 also the
  // signature by the certificate's own key (OCSP_E_CERT_SIGNATURE). An empty certificate passes
  // unchecked.
  void Verify(ocspVerifyOption option) const;

  int GetSignatureNid() const { return GetSignatureAlgorithm(); }

 private:
  // Not kept by this library.
  using Base::GetIssuerName;
  using Base::GetKeyUsage;
  using Base::GetSubjectName;
};

}  // namespace JVOOcsp2Lib
