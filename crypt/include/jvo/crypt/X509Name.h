// A distinguished name of the crypto library: an owned OpenSSL X509_NAME and
// the eight attribute texts the system reads (country, state, locality,
// organization, unit, common name, the authority's serial number, e-mail).
#pragma once

#include "jvo/classlib/Name.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {

struct CryptNameTraits {
  using WString = StlStringW;
  using Utils = JVOCrypt2Lib::Utils;
  static constexpr int kBadArgument = CRYPT_INVALID_PARAMETER;
  static constexpr int kMemory = CRYPT_OUT_OF_MEMORY;
  static constexpr int kItems = CRYPT_ASN1_DECODING_ERROR;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    CryptException::Throw(code, detail);
  }
};

class X509Name : public JVOClassLib::BasicName<CryptNameTraits> {
  using Base = JVOClassLib::BasicName<CryptNameTraits>;

 public:
  using Base::Base;
  ~X509Name() override {}
};

}  // namespace JVOCrypt2Lib
