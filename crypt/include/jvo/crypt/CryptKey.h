// Private keys of the crypto library (the key of an X509Certificate): an
// abstract key holding one counted reference to an OpenSSL EVP_PKEY, and its
// RSA and EC kinds. Copies share the OpenSSL key.
#pragma once

#include "jvo/classlib/Key.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {

struct CryptKeyTraits {
  using Utils = JVOCrypt2Lib::Utils;
  static const wchar_t* Name() { return L"CryptKey"; }
  static constexpr int kBadArgument = CRYPT_INVALID_PARAMETER;
  static constexpr int kMemory = CRYPT_OUT_OF_MEMORY;
  static constexpr int kUnreadable = CRYPT_PRIVATE_KEY_UNREADABLE;
  static constexpr int kPkcs12Decode = CRYPT_PKCS12_DECODING_ERROR;
  static constexpr int kPasswordChars = CRYPT_PASSWORD_INVALID_CHARACTERS;
  static constexpr int kWrongPassword = CRYPT_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = CRYPT_PKCS12_PARSING_ERROR;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    CryptException::Throw(code, detail);
  }
};

// GetKeyType(): 0 no key; RSA 1 public only, 2 private exponent only, 3 both;
// EC 4 public point only, 5 private scalar only, 6 both.
typedef int cptKeyType;

using CryptKey = JVOClassLib::BasicKey<CryptKeyTraits>;
using CryptKeyRSA = JVOClassLib::BasicKeyRSA<CryptKeyTraits>;
using CryptKeyEC = JVOClassLib::BasicKeyEC<CryptKeyTraits>;

}  // namespace JVOCrypt2Lib
