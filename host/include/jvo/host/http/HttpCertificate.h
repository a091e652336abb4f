// X.509 certificate of the HTTP client, for its CA list and its client certificate: the class
// libraries' certificate (an owned OpenSSL certificate with its decoded fields and an optional
// private key; deep copies) without parsed names, key usages or a logger. Failures throw
// HttpException and leave OpenSSL's error queue empty.
#pragma once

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
  static constexpr int kBadArgument = HTTP_BAD_PARAMETER;
  static constexpr int kMemory = HTTP_OUT_OF_MEMORY;
  static constexpr int kAlgorithm = HTTP_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kEncode = HTTP_ASN1_ENCODING_FAILED;
  static constexpr int kDecode = HTTP_ASN1_DECODING_FAILED;
  static constexpr int kKeyType = HTTP_PRIVATE_KEY_UNREADABLE;
  static constexpr int kPemOut = HTTP_BASE64_ENCODING_FAILED;
  static constexpr int kPemIn = HTTP_BASE64_DECODING_FAILED;
  static constexpr int kPkcs12Decode = HTTP_PKCS12_DECODING_FAILED;
  static constexpr int kPasswordChars = HTTP_PASSWORD_BAD_CHARACTERS;
  static constexpr int kWrongPassword = HTTP_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = HTTP_PKCS12_PARSING_FAILED;
  static constexpr int kTime = HTTP_CERTIFICATE_NOT_TIME_VALID;
  static constexpr int kSignature = HTTP_CERTIFICATE_BAD_SIGNATURE;
  struct Options : JVOClassLib::CertificateOptions {
    static constexpr const wchar_t* kPemNullDetail = L"pszCertPem=NULL";
    static constexpr const wchar_t* kPemEmptyDetail = L"nCertPemSize=0";
    static constexpr bool kReverseExtendedKeyUsages = false;
  };
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { ThrowOpenSSLFailure(code, detail); }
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
  // Null raises HTTP_BAD_PARAMETER "pCert=NULL".
  explicit HttpCertificate(const X509* cert) { ImportX509(cert); }
  explicit HttpCertificate(const char* pem) { ImportPEM(pem); }
  HttpCertificate(const unsigned char* der, long size) { Import(der, size); }
  HttpCertificate(const HttpCertificate& other) : Base() { CopyFrom(other); }
  HttpCertificate& operator=(const HttpCertificate& other);
  ~HttpCertificate() override {}

  using Base::ImportX509;

  // The validity period at the current time (HTTP_CERTIFICATE_NOT_TIME_VALID); with bit 1 also
  // the signature by the certificate's own key (HTTP_CERTIFICATE_BAD_SIGNATURE). An empty
  // certificate passes unchecked.
  void Verify(ocspVerifyOption option) const;

 private:
  using Base::GetIssuerName;
  using Base::GetKeyUsage;
  using Base::GetSubjectName;
};

}  // namespace JVOHttp
