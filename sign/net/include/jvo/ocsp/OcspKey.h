// Private keys of the OCSP library (RSA and EC, from PEM or PKCS#12).
#pragma once

#include "jvo/classlib/Key.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {

struct OcspKeyTraits {
  using Utils = JVOOcsp2Lib::Utils;
  static const wchar_t* Name() { return L"OcspKey"; }
  static constexpr int kBadArgument = OCSP_E_BAD_PARAMETER;
  static constexpr int kMemory = OCSP_E_OUT_OF_MEMORY;
  static constexpr int kUnreadable = OCSP_E_PRIVATE_KEY_UNREADABLE;
  static constexpr int kPkcs12Decode = OCSP_E_PKCS12_DECODING;
  static constexpr int kPasswordChars = OCSP_E_PASSWORD_CHARACTERS;
  static constexpr int kWrongPassword = OCSP_E_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = OCSP_E_PKCS12_PARSING;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    OcspException::Throw(code, detail);
  }
};

using OcspKey = JVOClassLib::BasicKey<OcspKeyTraits>;
using OcspKeyRSA = JVOClassLib::BasicKeyRSA<OcspKeyTraits>;
using OcspKeyEC = JVOClassLib::BasicKeyEC<OcspKeyTraits>;

}  // namespace JVOOcsp2Lib
