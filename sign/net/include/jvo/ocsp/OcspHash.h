// SHA-1 and SHA-2 digests of the OCSP library.
#pragma once

#include "jvo/classlib/Hash.h"
#include "jvo/ocsp/Containers.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/StlString.h"

namespace JVOOcsp2Lib {

struct OcspHashTraits {
  using String = StlString;
  static const wchar_t* Name() { return L"OcspHash"; }
  static constexpr int kBadArgument = OCSP_E_BAD_PARAMETER;
  static constexpr int kUnsupported = OCSP_E_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kHashFailure = OCSP_E_HASH;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    OcspException::Throw(code, detail);
  }
};

class OcspHash : public JVOClassLib::BasicHash<OcspHashTraits> {
  using Base = JVOClassLib::BasicHash<OcspHashTraits>;

 public:
  // The numbering shared with the crypto and time-stamp libraries.
  enum ocspHashAlgorithm {
    ocspHashNone = 0,
    ocspHashSHA1 = 1,
    ocspHashSHA224 = 2,
    ocspHashSHA256 = 3,
    ocspHashSHA384 = 4,
    ocspHashSHA512 = 5,
  };

  explicit OcspHash(ocspHashAlgorithm algorithm) : Base(algorithm) {}

  ocspHashAlgorithm GetHashAlgorithm() const {
    return static_cast<ocspHashAlgorithm>(Base::GetHashAlgorithm());
  }

  static const EVP_MD* GetHashEVP(ocspHashAlgorithm algorithm) { return Base::GetHashEVP(algorithm); }
  static ocspHashAlgorithm GetHashAlgorithmByName(const char* name) {
    return static_cast<ocspHashAlgorithm>(Base::GetHashAlgorithmByName(name));
  }
  static ocspHashAlgorithm GetHashAlgorithmByOID(const char* oid) {
    return static_cast<ocspHashAlgorithm>(Base::GetHashAlgorithmByOID(oid));
  }
  static StlString GetHashAlgorithmName(ocspHashAlgorithm algorithm) {
    return Base::GetHashAlgorithmName(algorithm);
  }
};

}  // namespace JVOOcsp2Lib
