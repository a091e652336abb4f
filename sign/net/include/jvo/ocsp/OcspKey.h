// Private keys of the OCSP library (RSA and EC, from PEM or PKCS#12).
#pragma once

#include "jvo/classlib/Key.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {

struct OcspKeyTraits {
  using Utils = JVOOcsp2Lib::Utils;
  static const wchar_t* Name() { return L"OcspKey"; }
  static constexpr int kBadArgument = 102;
  static constexpr int kMemory = 104;
  static constexpr int kUnreadable = 112;
  static constexpr int kPkcs12Decode = 126;
  static constexpr int kPasswordChars = 127;
  static constexpr int kWrongPassword = 128;
  static constexpr int kPkcs12Parse = 129;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    OcspException::Throw(code, detail);
  }
};

using OcspKey = JVOClassLib::BasicKey<OcspKeyTraits>;
using OcspKeyRSA = JVOClassLib::BasicKeyRSA<OcspKeyTraits>;
using OcspKeyEC = JVOClassLib::BasicKeyEC<OcspKeyTraits>;

}  // namespace JVOOcsp2Lib
