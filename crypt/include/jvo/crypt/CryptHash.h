// Message digest of the crypto library and its table of hash algorithms. The
// numbering is shared with the time-stamp and OCSP libraries.
#pragma once

#include "jvo/classlib/Hash.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

struct CryptHashTraits {
  using String = StlString;
  static const wchar_t* Name() { return L"CryptHash"; }
  static constexpr int kBadArgument = CRYPT_INVALID_PARAMETER;
  static constexpr int kUnsupported = CRYPT_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kHashFailure = CRYPT_HASH_GENERATION_ERROR;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    CryptException::Throw(code, detail);
  }
};

class CryptHash : public JVOClassLib::BasicHash<CryptHashTraits> {
  using Base = JVOClassLib::BasicHash<CryptHashTraits>;

 public:
  enum cptHashAlgorithm : int {
    cptHashNone = 0,
    cptHashSHA1 = 1,
    cptHashSHA224 = 2,
    cptHashSHA256 = 3,
    cptHashSHA384 = 4,
    cptHashSHA512 = 5,
  };

  // CRYPT_HASH_GENERATION_ERROR for 0 and numbers outside the table.
  explicit CryptHash(cptHashAlgorithm algorithm) : Base(algorithm) {}
  ~CryptHash() override {}

  cptHashAlgorithm GetHashAlgorithm() const {
    return static_cast<cptHashAlgorithm>(Base::GetHashAlgorithm());
  }

  // Null for 0 and numbers outside the table; CRYPT_ALGORITHM_NOT_SUPPORTED for a SHA-2 digest
  // OpenSSL lacks.
  static const EVP_MD* GetHashEVP(cptHashAlgorithm algorithm) { return Base::GetHashEVP(algorithm); }
  static const EVP_MD* GetHashEVPByName(const char* name) { return Base::GetHashEVPByName(name); }
  // "SHA1" ... "SHA512" in any case; CRYPT_INVALID_PARAMETER for null,
  // CRYPT_ALGORITHM_NOT_SUPPORTED for other names.
  static cptHashAlgorithm GetHashAlgorithmByName(const char* name) {
    return static_cast<cptHashAlgorithm>(Base::GetHashAlgorithmByName(name));
  }
  // Exact dotted digest OIDs; CRYPT_INVALID_PARAMETER for null, CRYPT_ALGORITHM_NOT_SUPPORTED for
  // others.
  static cptHashAlgorithm GetHashAlgorithmByOID(const char* oid) {
    return static_cast<cptHashAlgorithm>(Base::GetHashAlgorithmByOID(oid));
  }
  // Empty for numbers outside the table.
  static StlString GetHashAlgorithmName(cptHashAlgorithm algorithm) {
    return Base::GetHashAlgorithmName(algorithm);
  }
};

}  // namespace JVOCrypt2Lib
