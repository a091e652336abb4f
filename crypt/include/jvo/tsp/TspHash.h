// Message digest of the time-stamp library and its table of hash algorithms.
#pragma once

#include "jvo/classlib/Hash.h"
#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TspException.h"

namespace JVOTsp2Lib {

struct TspHashTraits {
  using String = StlString;
  using Bytes = TspArray<unsigned char>;
  static const wchar_t* Name() { return L"TspHash"; }
  static constexpr int kBadArgument = TSP_BAD_PARAMETER;
  static constexpr int kUnsupported = TSP_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kHashFailure = TSP_HASH_GENERATION_ERROR;
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { TspException::Throw(code, detail); }
};

class TspHash : public JVOClassLib::BasicHash<TspHashTraits> {
  using Base = JVOClassLib::BasicHash<TspHashTraits>;

 public:
  // Numbered as in the crypto and OCSP libraries.
  enum tspHashAlgorithm : int {
    tspHashNone = 0,
    tspHashSHA1 = 1,
    tspHashSHA224 = 2,
    tspHashSHA256 = 3,
    tspHashSHA384 = 4,
    tspHashSHA512 = 5,
  };

  explicit TspHash(tspHashAlgorithm algorithm) : Base(algorithm) {}
  ~TspHash() override {}

  tspHashAlgorithm GetHashAlgorithm() const {
    return static_cast<tspHashAlgorithm>(Base::GetHashAlgorithm());
  }

  // "SHA1" ... "SHA512", any case; TSP_ALGORITHM_NOT_SUPPORTED for other names.
  static tspHashAlgorithm GetHashAlgorithmByName(const char* name) {
    return static_cast<tspHashAlgorithm>(Base::GetHashAlgorithmByName(name));
  }
  // Exact dotted digest OIDs; TSP_ALGORITHM_NOT_SUPPORTED for others.
  static tspHashAlgorithm GetHashAlgorithmByOID(const char* oid) {
    return static_cast<tspHashAlgorithm>(Base::GetHashAlgorithmByOID(oid));
  }
};

}  // namespace JVOTsp2Lib
