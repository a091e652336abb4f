// Private keys of the HTTP client (RSA and EC, from PEM or PKCS#12).
#pragma once

#include "jvo/classlib/Key.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/http/HttpException.h"

namespace JVOHttp {

// Binds the class libraries' key templates to the HTTP client, so that the general, RSA and EC key
// types below share one set of error codes and one way to throw, which empties OpenSSL's error
// queue first.
struct HttpKeyTraits {
  using Utils = JVOFERROWHOST_NAMESPACE::TUtil;
  static const wchar_t* Name() { return L"HttpKey"; }
  static constexpr int kBadArgument = HTTP_BAD_PARAMETER;
  static constexpr int kMemory = HTTP_OUT_OF_MEMORY;
  static constexpr int kUnreadable = HTTP_PRIVATE_KEY_UNREADABLE;
  // The four PKCS#12 codes equal those in HttpCertificateTraits; keep them in step, so that
  // callers can treat certificate and key failures alike.
  static constexpr int kPkcs12Decode = HTTP_PKCS12_DECODING_FAILED;
  static constexpr int kPasswordChars = HTTP_PASSWORD_BAD_CHARACTERS;
  static constexpr int kWrongPassword = HTTP_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = HTTP_PKCS12_PARSING_FAILED;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { ThrowOpenSSLFailure(code, detail); }
};

using HttpKey = JVOClassLib::BasicKey<HttpKeyTraits>;
using HttpKeyRSA = JVOClassLib::BasicKeyRSA<HttpKeyTraits>;
using HttpKeyEC = JVOClassLib::BasicKeyEC<HttpKeyTraits>;

}  // namespace JVOHttp
