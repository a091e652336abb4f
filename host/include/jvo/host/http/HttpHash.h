// SHA-1 and SHA-2 digests of the HTTP client.
#pragma once

#include "jvo/classlib/Hash.h"
#include "jvo/host/http/HttpException.h"
#include "jvo/host/jvostd/Containers.h"
#include "jvo/host/jvostd/Strings.h"

namespace JVOHttp {

// Gives the class libraries' digest code the HTTP client's error codes and a typed algorithm enum.
// The wrappers only cast between that enum and the base's values, and the digest work stays in
// BasicHash. Throw goes through ThrowOpenSSLFailure, so OpenSSL's error queue is empty by the time
// the HttpException reaches the caller.
struct HttpHashTraits {
  using String = jvostd::JVOString;
  static const wchar_t* Name() { return L"HttpHash"; }
  static constexpr int kBadArgument = HTTP_BAD_PARAMETER;
  static constexpr int kUnsupported = HTTP_ALGORITHM_NOT_SUPPORTED;
  static constexpr int kHashFailure = HTTP_HASH_FAILED;
  // This table names SHA-224 by sha224WithRSAEncryption.
  static constexpr const char* kSha224Oid = "1.2.840.113549.1.1.14";
  [[noreturn]] static void Throw(int code, const wchar_t* detail) { ThrowOpenSSLFailure(code, detail); }
};

class HttpHash : public JVOClassLib::BasicHash<HttpHashTraits> {
  using Base = JVOClassLib::BasicHash<HttpHashTraits>;

 public:
  // The casts below translate nothing, so these numbers must stay equal to the ones BasicHash
  // uses; renumbering one here would silently select another algorithm.
  enum httpHashAlgorithm {
    httpHashNone = 0,
    httpHashSHA1 = 1,
    httpHashSHA224 = 2,
    httpHashSHA256 = 3,
    httpHashSHA384 = 4,
    httpHashSHA512 = 5,
  };

  explicit HttpHash(httpHashAlgorithm algorithm) : Base(algorithm) {}

  httpHashAlgorithm GetHashAlgorithm() const { return static_cast<httpHashAlgorithm>(Base::GetHashAlgorithm()); }
  // Replaces out's content with the digest; returns its length.
  unsigned Finish(jvostd::JVOArray<unsigned char>& out) {
    // The qualifier is needed: this Finish hides the base's, and an unqualified call would call
    // itself.
    Base::Finish(out);
    // The array's size is the digest's length only because the old content was replaced: 32 for
    // SHA-256, even if out held bytes before.
    return static_cast<unsigned>(out.GetSize());
  }

  static const EVP_MD* GetHashEVP(httpHashAlgorithm algorithm) { return Base::GetHashEVP(algorithm); }
  static httpHashAlgorithm GetHashAlgorithmByName(const char* name) {
    return static_cast<httpHashAlgorithm>(Base::GetHashAlgorithmByName(name));
  }
  static httpHashAlgorithm GetHashAlgorithmByOID(const char* oid) {
    return static_cast<httpHashAlgorithm>(Base::GetHashAlgorithmByOID(oid));
  }
  static jvostd::JVOString GetHashAlgorithmName(httpHashAlgorithm algorithm) {
    return Base::GetHashAlgorithmName(algorithm);
  }
};

}  // namespace JVOHttp
