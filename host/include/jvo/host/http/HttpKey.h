// Private keys of the HTTP client (RSA and EC, from PEM or PKCS#12).
#pragma once

#include "jvo/classlib/Key.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/http/HttpException.h"

namespace JVOHttp {

struct HttpKeyTraits {
  using Utils = JVOFERROWHOST_NAMESPACE::TUtil;
  static const wchar_t* Name() { return L"HttpKey"; }
  static constexpr int kBadArgument = 102;
  static constexpr int kMemory = 104;
  static constexpr int kUnreadable = 112;
  static constexpr int kPkcs12Decode = 126;
  static constexpr int kPasswordChars = 127;
  static constexpr int kWrongPassword = 128;
  static constexpr int kPkcs12Parse = 129;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { HttpException::Throw(code, detail); }
};

using HttpKey = JVOClassLib::BasicKey<HttpKeyTraits>;
using HttpKeyRSA = JVOClassLib::BasicKeyRSA<HttpKeyTraits>;
using HttpKeyEC = JVOClassLib::BasicKeyEC<HttpKeyTraits>;

}  // namespace JVOHttp
