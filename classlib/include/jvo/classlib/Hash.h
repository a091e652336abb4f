// The message digest of the class libraries over OpenSSL, written once.
//
// Algorithms are numbered alike in every library: 0 none, 1 SHA-1,
// 2 SHA-224, 3 SHA-256, 4 SHA-384, 5 SHA-512. Each library names its class
// through a traits type and gives it its enumeration:
//
//   struct Traits {
//     using String = ...;                  // the library's StlString
//     using Bytes = ...;                   // the library's byte array
//     static const wchar_t* Name();        // detail prefix, e.g. L"OcspHash"
//     static constexpr int kBadArgument;   // null name or OID
//     static constexpr int kUnsupported;   // algorithm unknown to the table or to OpenSSL
//     static constexpr int kHashFailure;   // digest cannot be set up, fed or finished
//     [[noreturn]] static void Throw(int code, const wchar_t* detail);
//     static constexpr const char* kSha224Oid;  // optional: the OID GetHashAlgorithmByOID
//                                               // takes for SHA-224 (default its digest OID)
//   };
//   class OcspHash : public JVOClassLib::BasicHash<OcspHashTraits> { ... };
//
// Failures throw without logging.
#pragma once

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <string>
#include <type_traits>

namespace JVOClassLib {

namespace hash_detail {
template <class Traits, class = void>
struct Sha224Oid {
  static constexpr const char* value = "2.16.840.1.101.3.4.2.4";
};
template <class Traits>
struct Sha224Oid<Traits, std::void_t<decltype(Traits::kSha224Oid)>> {
  static constexpr const char* value = Traits::kSha224Oid;
};
}  // namespace hash_detail

template <class Traits>
class BasicHash {
 public:
  explicit BasicHash(int algorithm)
      : m_ctx(nullptr), m_pMd(GetHashEVP(algorithm)), m_eHashAlg(algorithm) {
    if (!m_pMd) Fail(L"Error loading Message Digest");
    m_ctx = EVP_MD_CTX_new();
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, m_pMd, nullptr) != 1) {
      EVP_MD_CTX_free(m_ctx);
      Fail(L"Error loading Message Digest");
    }
  }
  BasicHash(const BasicHash&) = delete;
  BasicHash& operator=(const BasicHash&) = delete;
  virtual ~BasicHash() { EVP_MD_CTX_free(m_ctx); }

  // Starts the same digest again.
  void Reset() {
    if (EVP_MD_CTX_reset(m_ctx) != 1 || EVP_DigestInit_ex(m_ctx, m_pMd, nullptr) != 1) {
      Fail(L"Error loading Message Digest");
    }
  }

  void Update(const unsigned char* data, unsigned long length) {
    if (EVP_DigestUpdate(m_ctx, data, length) != 1) Fail(L"Error updating Message Digest");
  }
  template <class Bytes>
  void Update(const Bytes& data) {
    Update(data.GetData(), data.GetSize());
  }

  // Replaces out's contents with the digest; Reset before further use.
  template <class Bytes>
  void Finish(Bytes& out) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_ctx, md, &length) != 1) Fail(L"Error finalizing Message Digest");
    out.RemoveAll();
    out.Append(md, length);
  }

  int GetHashAlgorithm() const { return m_eHashAlg; }

  // Null for 0 and numbers outside the table.
  static const EVP_MD* GetHashEVP(int algorithm) {
    const char* name = TableName(algorithm);
    if (!name) return nullptr;
    const EVP_MD* md = EVP_get_digestbyname(name);
    if (!md && algorithm != 1) {
      const std::wstring detail = std::wstring(Traits::Name()) + L" - " + Widen(name) +
                                  L" not supported by this version of OpenSSL";
      Traits::Throw(Traits::kUnsupported, detail.c_str());
    }
    return md;
  }
  static const EVP_MD* GetHashEVPByName(const char* name) {
    return GetHashEVP(GetHashAlgorithmByName(name));
  }

  // Case-insensitive: "sha256" is 3; "SHA-256" is not in the table.
  static int GetHashAlgorithmByName(const char* name) {
    if (!name) Fail(L"pszName == NULL", Traits::kBadArgument);
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int a = 1; a <= 5; ++a) {
      if (upper == TableName(a)) return a;
    }
    Traits::Throw(Traits::kUnsupported, nullptr);
  }

  // Exact dotted digest-algorithm OIDs.
  static int GetHashAlgorithmByOID(const char* oid) {
    if (!oid) Fail(L"pszOID == NULL", Traits::kBadArgument);
    static const char* const kOids[] = {"1.3.14.3.2.26", hash_detail::Sha224Oid<Traits>::value,
                                        "2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                        "2.16.840.1.101.3.4.2.3"};
    for (int a = 1; a <= 5; ++a) {
      if (std::strcmp(oid, kOids[a - 1]) == 0) return a;
    }
    Traits::Throw(Traits::kUnsupported, nullptr);
  }

  // Empty for 0 and numbers outside the table.
  static typename Traits::String GetHashAlgorithmName(int algorithm) {
    const char* name = TableName(algorithm);
    return typename Traits::String(name ? name : "");
  }

 private:
  static const char* TableName(int algorithm) {
    static const char* const kNames[] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
    return algorithm >= 1 && algorithm <= 5 ? kNames[algorithm - 1] : nullptr;
  }
  static std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }
  [[noreturn]] static void Fail(const wchar_t* what, int code = Traits::kHashFailure) {
    const std::wstring detail = std::wstring(Traits::Name()) + L" - " + what;
    Traits::Throw(code, detail.c_str());
  }

  EVP_MD_CTX* m_ctx;
  const EVP_MD* m_pMd;
  int m_eHashAlg;
};

}  // namespace JVOClassLib
