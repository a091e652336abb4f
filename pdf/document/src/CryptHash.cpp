#include "jvo/pdf/CryptHash.h"

#include <climits>
#include <cstring>

#include "CryptoCheck.h"
#include "jvo/pdf/StringUtils.h"

namespace JVOPDFCoreLib {

namespace {

struct HashRow {
  const char* name;  // OpenSSL's name, also the name accepted by look-ups
  const char* oid;
};
// Indexed by cptHashAlgorithm - 1.
const HashRow kHashes[] = {
    {"MD5", "1.2.840.113549.2.5"},         {"SHA1", "1.3.14.3.2.26"},
    {"SHA224", "2.16.840.1.101.3.4.2.4"}, {"SHA256", "2.16.840.1.101.3.4.2.1"},
    {"SHA384", "2.16.840.1.101.3.4.2.2"}, {"SHA512", "2.16.840.1.101.3.4.2.3"},
};
const int kHashCount = sizeof(kHashes) / sizeof(kHashes[0]);

const char kHashClass[] = "CryptHash";

}  // namespace

CryptHash::CryptHash(cptHashAlgorithm algorithm) : m_algorithm(algorithm) {
  m_md = GetHashEVP(algorithm);
  if (!m_md) CryptoFailure("Error loading Message Digest", ERR_DIGEST, kHashClass, "Constructor");
  m_ctx = EVP_MD_CTX_new();
  if (!m_ctx || EVP_DigestInit_ex(m_ctx, m_md, nullptr) != 1) {
    EVP_MD_CTX_free(m_ctx);
    CryptoFailure("Error loading Message Digest", ERR_DIGEST, kHashClass, "Constructor");
  }
}

CryptHash::~CryptHash() { EVP_MD_CTX_free(m_ctx); }

void CryptHash::Reset() {
  if (EVP_MD_CTX_reset(m_ctx) != 1 || EVP_DigestInit_ex(m_ctx, m_md, nullptr) != 1)
    CryptoFailure("Error loading Message Digest", ERR_DIGEST, kHashClass, "Reset");
}

void CryptHash::Update(const std::vector<unsigned char>& data) { Update(data.data(), data.size()); }

void CryptHash::Update(const unsigned char* data, size_t length) {
  if (!length) return;
  if (!data || EVP_DigestUpdate(m_ctx, data, length) != 1)
    CryptoFailure("Error updating Message Digest", ERR_DIGEST, kHashClass, "Update");
}

int CryptHash::Finish(std::vector<unsigned char>& out) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  CheckOpenSSL(EVP_DigestFinal_ex(m_ctx, md, &length), "Error finalizing Message Digest", ERR_DIGEST, kHashClass,
               "Finish");
  out.assign(md, md + length);
  return static_cast<int>(length);
}

const EVP_MD* CryptHash::GetHashEVP(int algorithm) {
  if (algorithm < 1 || algorithm > kHashCount) return nullptr;
  const char* name = kHashes[algorithm - 1].name;
  const EVP_MD* md = EVP_get_digestbyname(name);
  if (!md && algorithm >= cptHashSHA224)
    CryptoFailure(std::string(name) + " not supported by this version of OpenSSL", ERR_UNSUPPORTED_ALGORITHM,
                  kHashClass, "GetHashEVP");
  return md;
}

const EVP_MD* CryptHash::GetHashEVPByName(const char* name) {
  return GetHashEVP(GetHashAlgorithmByName(name));
}

CryptHash::cptHashAlgorithm CryptHash::GetHashAlgorithmByName(const char* name) {
  if (!name) CryptoFailure("pszName == NULL", ERR_BAD_ARGUMENT, kHashClass, "GetHashAlgorithmByName");
  const std::string upper = StringUtils::ToUpper(name);
  for (int i = 0; i < kHashCount; ++i)
    if (upper == kHashes[i].name) return static_cast<cptHashAlgorithm>(i + 1);
  CryptoFailure("Unknown algorithm name", ERR_UNSUPPORTED_ALGORITHM, kHashClass, "GetHashAlgorithmByName");
}

CryptHash::cptHashAlgorithm CryptHash::GetHashAlgorithmByOID(const char* oid) {
  if (!oid) CryptoFailure("pszOID == NULL", ERR_BAD_ARGUMENT, kHashClass, "GetHashAlgorithmByOID");
  for (int i = 0; i < kHashCount; ++i)
    if (std::strcmp(oid, kHashes[i].oid) == 0) return static_cast<cptHashAlgorithm>(i + 1);
  CryptoFailure("Unknown OID", ERR_UNSUPPORTED_ALGORITHM, kHashClass, "GetHashAlgorithmByOID");
}

std::string CryptHash::GetHashAlgorithmName(int algorithm) {
  if (algorithm < 1 || algorithm > kHashCount) return std::string();
  return kHashes[algorithm - 1].name;
}

}  // namespace JVOPDFCoreLib
