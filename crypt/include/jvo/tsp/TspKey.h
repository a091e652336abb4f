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
  static constexpr int kBadArgument = 102;
  static constexpr int kMemory = 104;
  static constexpr int kUnreadable = 115;
  static constexpr int kPkcs12Decode = 130;
  static constexpr int kPasswordChars = 131;
  static constexpr int kWrongPassword = 132;
  static constexpr int kPkcs12Parse = 133;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { TspException::Throw(code, detail); }
};

// GetKeyType(): 0 no key; RSA 1 public only, 2 private exponent only, 3 both; EC 4 public point
// only, 5 private scalar only, 6 both.
typedef int tspKeyType;

using TspKey = JVOClassLib::BasicKey<TspKeyTraits>;
using TspKeyRSA = JVOClassLib::BasicKeyRSA<TspKeyTraits>;
using TspKeyEC = JVOClassLib::BasicKeyEC<TspKeyTraits>;

}  // namespace JVOTsp2Lib
