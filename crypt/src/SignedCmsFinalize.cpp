// Finalisation of one SignerInfo from OpenSSL's public calls. OpenSSL 3.0 finalises only a
// whole SignedData (CMS_final re-signs every signer it holds) and its CMS_SignerInfo_sign always
// adds signingTime, so the digest, the signed attributes and the signature are made here.
#include "jvo/crypt/SignedCms.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jvo/classlib/OpenSSLOwned.h"

namespace JVOCrypt2Lib {

using JVOClassLib::Owned;

namespace {

std::atomic<int> g_signingTimeRule{SignedCms::cptSigningTimeWithSignedAttributes};

constexpr size_t kFinalizeReadPiece = 64 * 1024;

// An entry on OpenSSL's error queue under this file's label.
void PushError(int library, int reason, const char* function) {
  ERR_new();
  ERR_set_debug("cms/SignedCms", 0, function);
  ERR_set_error(library, reason, nullptr);
}
#define CMS_FAIL(reason) PushError(ERR_LIB_CMS, (reason), __func__)

int NullParameter() {
  CMS_FAIL(ERR_R_PASSED_NULL_PARAMETER);
  return 0;
}

// The SignerInfo's private key and the digest its digestAlgorithm names; false (with the
// reason on the queue) when either is missing.
bool KeyAndDigest(CMS_SignerInfo* signer, EVP_PKEY** key, const EVP_MD** md) {
  X509_ALGOR* algorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, key, nullptr, &algorithm, nullptr);
  if (!*key) {
    CMS_FAIL(CMS_R_NO_PRIVATE_KEY);
    return false;
  }
  const ASN1_OBJECT* type = nullptr;
  if (algorithm) X509_ALGOR_get0(&type, nullptr, nullptr, algorithm);
  *md = type ? EVP_get_digestbyobj(type) : nullptr;
  if (!*md) {
    CMS_FAIL(CMS_R_NO_MATCHING_DIGEST);
    return false;
  }
  return true;
}

// Streams content into the digest. With fill (the eContent still to be filled in) the bytes
// become the encapsulated content. A memory BIO is digested in place, without a copy.
bool DigestContent(BIO* content, const EVP_MD* md, unsigned int flags, ASN1_OCTET_STRING* fill,
                   unsigned char* digest, unsigned int* digestLength) {
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;

  Owned<BIO, BIO_free_all> canonical;
  BIO* source = content;
  if (!(flags & CMS_BINARY)) {
    // Text: MIME canonical line ends, as OpenSSL's own finalisation copies them.
    canonical.reset(BIO_new(BIO_s_mem()));
    if (!canonical || !SMIME_crlf_copy(content, canonical.get(), static_cast<int>(flags))) {
      CMS_FAIL(ERR_R_MALLOC_FAILURE);
      return false;
    }
    source = canonical.get();
  }

  char* data = nullptr;
  const long size = BIO_method_type(source) == BIO_TYPE_MEM ? BIO_get_mem_data(source, &data) : -1;
  if (size >= 0) {
    if (size > 0 && EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(size)) != 1) return false;
    if (fill && (size > INT_MAX || !ASN1_OCTET_STRING_set(fill, reinterpret_cast<unsigned char*>(data),
                                                          static_cast<int>(size)))) {
      CMS_FAIL(ERR_R_MALLOC_FAILURE);
      return false;
    }
  } else {
    Owned<BIO, BIO_free_all> kept(fill ? BIO_new(BIO_s_mem()) : nullptr);
    if (fill && !kept) {
      CMS_FAIL(ERR_R_MALLOC_FAILURE);
      return false;
    }
    std::vector<unsigned char> piece(kFinalizeReadPiece);
    for (;;) {
      // BIO_read, not BIO_read_ex: 0 is the end of the content, below 0 a failure to read
      // (a signature over part of the content must not come out of it).
      const int got = BIO_read(source, piece.data(), static_cast<int>(piece.size()));
      if (got == 0) break;
      if (got < 0) {
        CMS_FAIL(ERR_R_BIO_LIB);
        return false;
      }
      const size_t size = static_cast<size_t>(got);
      if (EVP_DigestUpdate(ctx.get(), piece.data(), size) != 1) return false;
      size_t written = 0;
      if (kept && (BIO_write_ex(kept.get(), piece.data(), size, &written) != 1 || written != size)) {
        CMS_FAIL(ERR_R_MALLOC_FAILURE);
        return false;
      }
    }
    if (kept) {
      char* keptData = nullptr;
      const long keptSize = BIO_get_mem_data(kept.get(), &keptData);
      if (keptSize < 0 || keptSize > INT_MAX ||
          !ASN1_OCTET_STRING_set(fill, reinterpret_cast<unsigned char*>(keptData),
                                 static_cast<int>(keptSize))) {
        CMS_FAIL(ERR_R_MALLOC_FAILURE);
        return false;
      }
    }
  }
  if (fill) fill->flags &= ~ASN1_STRING_FLAG_CONT;
  return EVP_DigestFinal_ex(ctx.get(), digest, digestLength) == 1;
}

// Asks sign for the signature length (null output), then for the signature, and stores it as
// the SignerInfo's signature value.
template <class Sign>
int StoreSignature(CMS_SignerInfo* signer, Sign sign) {
  size_t size = 0;
  if (!sign(nullptr, &size)) {
    CMS_FAIL(CMS_R_SIGNFINAL_ERROR);
    return 0;
  }
  unsigned char* value = static_cast<unsigned char*>(OPENSSL_malloc(size));
  if (!value) {
    CMS_FAIL(ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (!sign(value, &size) || size > INT_MAX) {
    OPENSSL_free(value);
    CMS_FAIL(CMS_R_SIGNFINAL_ERROR);
    return 0;
  }
  ASN1_STRING_set0(CMS_SignerInfo_get0_signature(signer), value, static_cast<int>(size));
  return 1;
}

// The signature value over a digest (for RSA PKCS#1 v1.5 over its DigestInfo): a SignerInfo
// without signed attributes.
int SignDigestValue(CMS_SignerInfo* signer, EVP_PKEY* key, const EVP_MD* md,
                    const unsigned char* digest, unsigned int length) {
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) {
    CMS_FAIL(CMS_R_SIGNFINAL_ERROR);
    return 0;
  }
  return StoreSignature(signer, [&](unsigned char* out, size_t* size) {
    return EVP_PKEY_sign(ctx.get(), out, size, digest, length) > 0;
  });
}

// messageDigest and contentType (RFC 5652 11.1, 11.2), then the signature over the attributes;
// without signed attributes the signature over the digest itself.
int SignOverDigest(CMS_ContentInfo* cms, CMS_SignerInfo* signer, EVP_PKEY* key, const EVP_MD* md,
                   unsigned char* digest, unsigned int length, unsigned int flags) {
  if (CMS_signed_get_attr_count(signer) < 0) return SignDigestValue(signer, key, md, digest, length);
  const ASN1_OBJECT* type = CMS_get0_eContentType(cms);
  if (!CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest,
                                   static_cast<int>(length)) ||
      !type ||
      !CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, type, -1)) {
    CMS_FAIL(ERR_R_MALLOC_FAILURE);
    return 0;
  }
  return SignedCms::SignSigner(signer, flags);
}

// The key method's CMS signing hook (EVP_PKEY_CTRL_CMS_SIGN), stage 0 before the signature and 1
// after it, as OpenSSL's own SignerInfo signing called it before 3.0. A method without the hook
// (keys of OpenSSL 3's providers: "not supported") lets the signature go on; a method that has
// it (an engine's, such as the card's) may refuse, and then nothing is signed.
bool KeyHook(EVP_PKEY_CTX* keyContext, CMS_SignerInfo* signer, int stage) {
  if (!keyContext) return true;
  ERR_set_mark();
  const int answer = EVP_PKEY_CTX_ctrl(keyContext, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_CMS_SIGN, stage, signer);
  if (answer == -2) {
    ERR_pop_to_mark();
    return true;
  }
  ERR_clear_last_mark();
  return answer > 0;
}

struct Encoded {
  X509_ATTRIBUTE* attribute;
  std::string der;
};

// X.690 11.6: a DER SET OF is ordered by the encodings of its elements.
bool DerLess(const Encoded& a, const Encoded& b) {
  const size_t n = std::min(a.der.size(), b.der.size());
  const int c = std::memcmp(a.der.data(), b.der.data(), n);
  return c != 0 ? c < 0 : a.der.size() < b.der.size();
}

// Sorts the SignerInfo's signed attributes into DER order, in the SignerInfo too (so that the
// set verifies as it is held as well as after a round trip), and returns the DER of the SET OF
// that the signature covers (RFC 5652 5.4).
bool SortedSignedAttributes(CMS_SignerInfo* signer, std::string& out) {
  const int count = CMS_signed_get_attr_count(signer);
  std::vector<Encoded> attributes;
  struct Release {
    std::vector<Encoded>* list;
    ~Release() {
      for (Encoded& e : *list) X509_ATTRIBUTE_free(e.attribute);
    }
  } release{&attributes};
  for (int i = count - 1; i >= 0; --i) {
    X509_ATTRIBUTE* attribute = CMS_signed_delete_attr(signer, i);
    if (!attribute) return false;
    attributes.push_back(Encoded{attribute, std::string()});
  }
  size_t total = 0;
  for (Encoded& e : attributes) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_ATTRIBUTE(e.attribute, &der);
    if (length <= 0) return false;
    e.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    total += e.der.size();
  }
  std::sort(attributes.begin(), attributes.end(), DerLess);
  for (const Encoded& e : attributes) {
    if (!CMS_signed_add1_attr(signer, e.attribute)) return false;
  }
  if (total > INT_MAX / 2) return false;
  const int size = ASN1_object_size(1, static_cast<int>(total), V_ASN1_SET);
  if (size <= 0) return false;
  out.assign(static_cast<size_t>(size), '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(&out[0]);
  ASN1_put_object(&p, 1, static_cast<int>(total), V_ASN1_SET, V_ASN1_UNIVERSAL);
  for (const Encoded& e : attributes) {
    std::memcpy(p, e.der.data(), e.der.size());
    p += e.der.size();
  }
  return true;
}

}  // namespace

void SignedCms::SetSigningTimeRule(cptSigningTimeRule rule) { g_signingTimeRule = rule; }

SignedCms::cptSigningTimeRule SignedCms::GetSigningTimeRule() {
  return static_cast<cptSigningTimeRule>(g_signingTimeRule.load());
}

int SignedCms::FinalizeSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, BIO* content,
                              unsigned int flags) {
  if (!cms || !signer || !content) return NullParameter();
  ASN1_OCTET_STRING** position = CMS_get0_content(cms);
  if (!position) {
    CMS_FAIL(CMS_R_CONTENT_NOT_FOUND);
    return 0;
  }
  // An enveloping SignedData made with CMS_PARTIAL holds a placeholder for its content.
  ASN1_OCTET_STRING* fill =
      *position && ((*position)->flags & ASN1_STRING_FLAG_CONT) ? *position : nullptr;
  EVP_PKEY* key = nullptr;
  const EVP_MD* md = nullptr;
  if (!KeyAndDigest(signer, &key, &md)) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!DigestContent(content, md, flags, fill, digest, &length)) return 0;
  return SignOverDigest(cms, signer, key, md, digest, length, flags);
}

int SignedCms::FinalizeDigestSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer,
                                    unsigned char* hash, unsigned int length, unsigned int flags) {
  if (!cms || !signer || !hash) return NullParameter();
  EVP_PKEY* key = nullptr;
  const EVP_MD* md = nullptr;
  if (!KeyAndDigest(signer, &key, &md)) return 0;
  if (EVP_MD_get_size(md) != static_cast<int>(length)) {
    CMS_FAIL(CMS_R_MESSAGEDIGEST_WRONG_LENGTH);
    return 0;
  }
  return SignOverDigest(cms, signer, key, md, hash, length, flags);
}

int SignedCms::SignSigner(CMS_SignerInfo* signer, unsigned int flags) {
  if (!signer) return NullParameter();
  EVP_PKEY* key = nullptr;
  const EVP_MD* md = nullptr;
  if (!KeyAndDigest(signer, &key, &md)) return 0;
  const bool wantTime =
      GetSigningTimeRule() == cptSigningTimeWithSignedAttributes || !(flags & CMS_NOATTR);
  if (wantTime && CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1) < 0 &&
      !AddSigningTime(signer, nullptr))
    return 0;
  // RFC 5652 11: a SignerInfo carries each of these at most once.
  for (int nid : {NID_pkcs9_messageDigest, NID_pkcs9_contentType, NID_pkcs9_signingTime}) {
    const int first = CMS_signed_get_attr_by_NID(signer, nid, -1);
    if (first >= 0 && CMS_signed_get_attr_by_NID(signer, nid, first) >= 0) {
      CMS_FAIL(CMS_R_ATTRIBUTE_ERROR);
      return 0;
    }
  }

  std::string attributes;
  if (!SortedSignedAttributes(signer, attributes)) {
    CMS_FAIL(ERR_R_MALLOC_FAILURE);
    return 0;
  }
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* keyContext = nullptr;  // the digest context's
  if (!ctx || EVP_DigestSignInit(ctx.get(), &keyContext, md, nullptr, key) <= 0) {
    CMS_FAIL(CMS_R_SIGNFINAL_ERROR);
    return 0;
  }
  if (!KeyHook(keyContext, signer, 0)) {
    CMS_FAIL(CMS_R_CTRL_ERROR);
    return 0;
  }
  const unsigned char* tbs = reinterpret_cast<const unsigned char*>(attributes.data());
  if (!StoreSignature(signer, [&](unsigned char* out, size_t* size) {
        return EVP_DigestSign(ctx.get(), out, size, tbs, attributes.size()) > 0;
      }))
    return 0;
  if (!KeyHook(keyContext, signer, 1)) {
    CMS_FAIL(CMS_R_CTRL_ERROR);
    return 0;
  }
  return 1;
}

int SignedCms::AddSigningTime(CMS_SignerInfo* signer, ASN1_TIME* time) {
  if (!signer) return NullParameter();
  // UTCTime for 1950 to 2049, GeneralizedTime otherwise (RFC 5652 11.3).
  Owned<ASN1_TIME, ASN1_TIME_free> now(time ? nullptr : X509_gmtime_adj(nullptr, 0));
  const ASN1_TIME* value = time ? time : now.get();
  if (!value || !CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, ASN1_STRING_type(value),
                                             value, -1)) {
    CMS_FAIL(ERR_R_MALLOC_FAILURE);
    return 0;
  }
  return 1;
}

}  // namespace JVOCrypt2Lib

#undef CMS_FAIL
