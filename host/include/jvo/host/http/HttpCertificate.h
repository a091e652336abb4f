// X.509 certificate of the HTTP client, for its CA list and its client certificate: the class
// libraries' certificate (an owned OpenSSL certificate with its decoded fields and an optional
// private key; deep copies) without parsed names, key usages or a logger. Failures throw
// HttpException and leave OpenSSL's error queue empty.
#pragma once

#include <openssl/err.h>
#include <openssl/x509.h>

#include "jvo/classlib/Certificate.h"
#include "jvo/classlib/OpenSSLLogger.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/http/HttpException.h"
#include "jvo/host/http/HttpKey.h"
#include "jvo/host/jvostd/Containers.h"
#include "jvo/host/jvostd/Strings.h"

namespace JVOHttp {

struct HttpCertificateTraits {
  using String = jvostd::JVOString;
  using WString = jvostd::JVOStringW;
  using Bytes = jvostd::JVOArray<unsigned char>;
  using Strings = jvostd::JVOVector<jvostd::JVOString>;
  using Name = JVOClassLib::NoName;
  using Key = HttpKey;
  using Logger = JVOClassLib::SilentLogger;
  using Utils = JVOFERROWHOST_NAMESPACE::TUtil;
  using Exception = HttpException;
  static const wchar_t* LoggerName() { return L"HttpCertificate"; }
  static constexpr unsigned long kNameFlags = 0;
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
    static constexpr bool kReverseExtendedKeyUsages = false;
  };
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    ERR_clear_error();
    HttpException::Throw(code, detail);
  }
};

class HttpCertificate : public JVOClassLib::BasicCertificate<HttpCertificate, HttpCertificateTraits> {
  using Base = JVOClassLib::BasicCertificate<HttpCertificate, HttpCertificateTraits>;
  friend Base;

 public:
  // Bit 1 also checks the certificate's own signature.
  enum ocspVerifyOption {
    ocspVerifyTime = 0,
    ocspVerifySignature = 1,
  };

  HttpCertificate() {}
  // Null raises 102 "pCert=NULL".
  explicit HttpCertificate(const X509* cert) { ImportX509(cert); }
  explicit HttpCertificate(const char* pem) { ImportPEM(pem); }
  HttpCertificate(const unsigned char* der, long size) { Import(der, size); }
  HttpCertificate(const HttpCertificate& other) : Base() { CopyFrom(other); }
  HttpCertificate& operator=(const HttpCertificate& other);
  ~HttpCertificate() override {}

  using Base::ImportX509;

  // The validity period at the current time (131); with bit 1 also the signature by the
  // certificate's own key (132). An empty certificate passes unchecked.
  void Verify(ocspVerifyOption option) const;

 private:
  using Base::GetIssuerName;
  using Base::GetKeyUsage;
  using Base::GetSubjectName;
};

}  // namespace JVOHttp
