// Message digests of the PDF core over OpenSSL's EVP interface.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <vector>

namespace JVOPDFCoreLib {

class CryptHash {
 public:
  enum cptHashAlgorithm : int {
    cptHashMD5 = 1,
    cptHashSHA1 = 2,
    cptHashSHA224 = 3,
    cptHashSHA256 = 4,
    cptHashSHA384 = 5,
    cptHashSHA512 = 6,
  };

  explicit CryptHash(cptHashAlgorithm algorithm);
  virtual ~CryptHash();
  CryptHash(const CryptHash&) = delete;
  CryptHash& operator=(const CryptHash&) = delete;

  // Starts the same digest again.
  void Reset();
  void Update(const std::vector<unsigned char>& data);
  void Update(const unsigned char* data, size_t length);
  // Replaces out's content by the digest and returns its length; Reset
  // before the next use.
  int Finish(std::vector<unsigned char>& out);

  cptHashAlgorithm GetHashAlgorithm() const { return m_algorithm; }

  // Null for a value outside the table; throws for a SHA-2 digest that
  // OpenSSL lacks.
  static const EVP_MD* GetHashEVP(int algorithm);
  static const EVP_MD* GetHashEVPByName(const char* name);
  // Case-insensitive: "MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512".
  static cptHashAlgorithm GetHashAlgorithmByName(const char* name);
  // Dotted digest-algorithm OIDs.
  static cptHashAlgorithm GetHashAlgorithmByOID(const char* oid);
  // Empty for a value outside the table.
  static std::string GetHashAlgorithmName(int algorithm);

 private:
  EVP_MD_CTX* m_ctx = nullptr;
  const EVP_MD* m_md = nullptr;  // not owned
  cptHashAlgorithm m_algorithm;
};

}  // namespace JVOPDFCoreLib
