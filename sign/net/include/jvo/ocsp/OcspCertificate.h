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
  static constexpr int kBadArgument = 102;
  static constexpr int kMemory = 104;
  static constexpr int kAlgorithm = 109;
  static constexpr int kEncode = 110;
  static constexpr int kDecode = 111;
  static constexpr int kKeyType = 112;
  static constexpr int kPemOut = 124;
  static constexpr int kPemIn = 125;
  static constexpr int kPkcs12Decode = 126;
  static constexpr int kPasswordChars = 127;
  static constexpr int kWrongPassword = 128;
  static constexpr int kPkcs12Parse = 129;
  static constexpr int kTime = 131;
  static constexpr int kSignature = 132;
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
  // Null raises 102 "pCert=NULL"; else ImportX509.
  explicit OcspCertificate(const X509* cert) { ImportX509(cert); }
  explicit OcspCertificate(const char* pem) { ImportPEM(pem); }
  OcspCertificate(const unsigned char* der, long size) { Import(der, size); }
  OcspCertificate(const OcspCertificate& other) : Base() { CopyFrom(other); }
  OcspCertificate& operator=(const OcspCertificate& other);
  ~OcspCertificate() override {}

  // cert (shared, not duplicated), decoded.
  using Base::ImportX509;

  // Validity period at the current time (131); with bit 0 also the signature by the
  // certificate's own key (132). An empty certificate passes unchecked.
  void Verify(ocspVerifyOption option) const;

  int GetSignatureNid() const { return GetSignatureAlgorithm(); }

 private:
  // Not kept by this library.
  using Base::GetIssuerName;
  using Base::GetKeyUsage;
  using Base::GetSubjectName;
};

}  // namespace JVOOcsp2Lib
