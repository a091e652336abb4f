// Private keys of the time-stamp library (the key of a TspCertificate): an abstract key holding one
// counted reference to an OpenSSL EVP_PKEY, and its RSA and EC kinds.
#pragma once

#include "jvo/classlib/Key.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"

namespace JVOTsp2Lib {

struct TspKeyTraits {
  using Utils = JVOTsp2Lib::Utils;
  static const wchar_t* Name() { return L"TspKey"; }
  static constexpr int kBadArgument = TSP_BAD_PARAMETER;
  static constexpr int kMemory = TSP_OUT_OF_MEMORY;
  static constexpr int kUnreadable = TSP_PRIVATE_KEY_UNREADABLE;
  static constexpr int kPkcs12Decode = TSP_PKCS12_DECODING_ERROR;
  static constexpr int kPasswordChars = TSP_PASSWORD_INVALID_CHARACTERS;
  static constexpr int kWrongPassword = TSP_WRONG_PASSWORD;
  static constexpr int kPkcs12Parse = TSP_PKCS12_PARSING_ERROR;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { TspException::Throw(code, detail); }
};

// GetKeyType(): 0 no key; RSA 1 public only, 2 private exponent only, 3 both; EC 4 public point
// only, 5 private scalar only, 6 both.
typedef int tspKeyType;

using TspKey = JVOClassLib::BasicKey<TspKeyTraits>;
using TspKeyRSA = JVOClassLib::BasicKeyRSA<TspKeyTraits>;
using TspKeyEC = JVOClassLib::BasicKeyEC<TspKeyTraits>;

}  // namespace JVOTsp2Lib
