// Verification of the signers of a SignedData.
#include "jvo/crypt/SignedCms.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <climits>
#include <string>
#include <vector>

#include "CmsText.h"
#include "OpenSSLCall.h"
#include "StreamBio.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/VerifierCms.h"

namespace JVOCrypt2Lib {

using JVOClassLib::Owned;

namespace {

// Checks every signer of a SignedData and stops at the first failure by throwing. VerifyDetached
// and VerifyDigest put the outside content, or its digest, into the owner through a ContentScope
// and then call Verify, which runs SignerInfo::Verify on each signer. That finds the certificate,
// checks the signature and content, compares the content type and, if the option asks for it,
// verifies the certificate. VerifySignature picks its content source from the owner's two scope
// pointers, so these must be set before Verify and cleared afterwards.
constexpr size_t kReadPiece = 64 * 1024;

// The code of a failed content check by the earliest entry of OpenSSL's error queue.
int ContentFailureCode(unsigned long error) {
  const int library = ERR_GET_LIB(error);
  const int reason = ERR_GET_REASON(error);
  if (library == ERR_LIB_RSA && reason == RSA_R_BAD_SIGNATURE) return CRYPT_INVALID_SIGNATURE;
  if (library == ERR_LIB_RSA &&
      (reason == RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY || reason == RSA_R_INVALID_DIGEST_LENGTH))
    return CRYPT_HASH_VALUE_INCORRECT;
  if (library == ERR_LIB_CMS && reason == CMS_R_VERIFICATION_FAILURE)
    return CRYPT_INVALID_SIGNATURE;  // digest mismatch
return CRYPT_SIGNATURE_VERIFICATION_ERROR;
}

// Reads the digest chain to its end; false on a read or write failure.
bool RunThrough(BIO* chain) {
  // The data itself is not needed: the digest BIOs hash the bytes as they are read through, and
  // the null sink discards them.
  Owned<BIO, BIO_free_all> sink(BIO_new(BIO_s_null()));
  if (!sink) {
    ERR_raise(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
    return false;
  }
  std::vector<unsigned char> piece(kReadPiece);
  for (;;) {
    size_t got = 0;
    if (BIO_read_ex(chain, piece.data(), piece.size(), &got) != 1 || got == 0) {
      // A read that gives nothing can mean the end or an error, and only the end may pass;
      // otherwise a digest over part of the content would be compared. If every read fills the
      // buffer, 150 KiB arrives as 64, 64 and 22 KiB, and the fourth read ends the loop.
      if (!BIO_eof(chain)) return false;
      break;
    }
    size_t written = 0;
    if (BIO_write_ex(sink.get(), piece.data(), got, &written) != 1 || written != got) return false;
  }
  // A cipher BIO reports a bad final block through its status, not reliably through the read. A
  // chain without one passes.
  BIO* cipher = BIO_find_type(chain, BIO_TYPE_CIPHER);
  return !cipher || BIO_get_cipher_status(cipher) > 0;
}

// Frees the digest BIOs of a chain that CMS_dataInit built over content, not content itself.
void FreeDigestChain(BIO* head, BIO* content) {
  while (head && head != content) {
    // BIO_pop unlinks the head and returns its successor, which has to be fetched before the head
    // is freed.
    BIO* next = BIO_pop(head);
    BIO_free(head);
    head = next;
  }
}

}  // namespace

// ---- content read from a stream, or given as a digest ----

SignedCms::ContentScope::ContentScope(SignedCms& owner, BIO* content) : m_owner(owner), m_pContent(content) {
  // Every signer's digest algorithm at once: the content is read once.
  BIO* chain = CMS_dataInit(owner.m_pCms, content);
  if (!chain) owner.FailOpenSSL("VerifyDetached: CMS_dataInit() failed.", CRYPT_INTERNAL_ERROR);
  if (!RunThrough(chain)) {
    // The destructor will not run once this constructor throws, and the chain is not yet stored in
    // the owner, so it is freed here.
    FreeDigestChain(chain, content);
    owner.FailOpenSSL("VerifyDetached: the content cannot be read to its end.", CRYPT_INTERNAL_ERROR);
  }
  // Stored only after the whole content has been read, since VerifySignature takes the digests
  // from this chain as final.
  owner.m_pContentDigests = chain;
}

SignedCms::ContentScope::ContentScope(SignedCms& owner, const CryptArray<unsigned char>& digest)
    : m_owner(owner), m_pContent(nullptr) {
  // Only the address is kept, so the digest must outlive the scope; in VerifyDigest it is the
  // caller's argument and does.
  owner.m_pContentDigest = &digest;
}

// Runs also when verification throws, so a later Verify does not meet a freed chain or a digest
// that is gone. For a scope over a digest there is no chain, and the freeing loop ends at once.
SignedCms::ContentScope::~ContentScope() {
  FreeDigestChain(m_owner.m_pContentDigests, m_pContent);
  m_owner.m_pContentDigests = nullptr;
  m_owner.m_pContentDigest = nullptr;
}

// The BIO is freed here, after the inner call has ended its ContentScope; the scope frees only the
// digest BIOs in front of it.
void SignedCms::VerifyDetached(const VerifierCms& verifier, std::istream& content) {
  Owned<BIO, BIO_free_all> bio(detail::NewIstreamBio(content));
  if (!bio) Fail("VerifyDetached: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  VerifyDetached(verifier, bio.get());
}

void SignedCms::VerifyDetached(const VerifierCms& verifier, BIO* content) {
  if (!m_pCms) Fail("VerifyDetached: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  if (!content)
    Fail("VerifyDetached: Bad parameter - content is null", CRYPT_INVALID_PARAMETER,
         L"SignedCms - pBioContent=NULL");
  if (!IsDetached())
    Fail("VerifyDetached: Bad parameter - the SignedData holds its content", CRYPT_INVALID_PARAMETER,
         L"SignedCms - not detached");
  const ContentScope scope(*this, content);
  Verify(verifier);
}

// One digest serves all signers, so each must use an algorithm of that digest's length. With a
// 32-byte SHA-256 value, a signer using SHA-512 fails with CRYPT_HASH_VALUE_INCORRECT.
void SignedCms::VerifyDigest(const VerifierCms& verifier, const CryptArray<unsigned char>& digest) {
  if (!m_pCms) Fail("VerifyDigest: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  if (digest.IsEmpty())
    Fail("VerifyDigest: Bad parameter - digest is empty", CRYPT_INVALID_PARAMETER,
         L"SignedCms - digest is empty");
  const ContentScope scope(*this, digest);
  Verify(verifier);
}

void SignedCms::Verify(const VerifierCms& verifier) {
  if (m_pLogger->IsInfo()) m_pLogger->InfoFormat(L"Verify(VerifyOption:%d)", verifier.GetVerifyOption());
  if (!m_pCms) Fail("Verify: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  // Has to come before m_pSignerInfos is examined. A message without signers is an error, so an
  // empty loop can never count as success.
  EnsureParsed();
  if (!m_pSignerInfos || m_pSignerInfos->IsEmpty()) Fail("Verify: Signer is not present.", CRYPT_NO_SIGNER);
  for (unsigned long i = 0; i < m_pSignerInfos->GetSize(); ++i) {
    // Works on a copy that shares the CMS_SignerInfo, so the certificate set during verification
    // stays with the message after the copy is gone.
    SignerInfo signer(m_pSignerInfos->GetAt(i));
    signer.Verify(verifier);
  }
}

void SignedCms::SignerInfo::Verify(const VerifierCms& verifier) {
  if (m_pLogger->IsInfo()) {
    std::wstring subject;
    try {
      subject = cms::Wide(m_signerCertificate.GetSubjectStringX500());
    } catch (const CryptException&) {
      // A name that cannot be printed is left out of the line.
    }
    m_pLogger->Info((L"Verify(Signer:" + subject + L" VerifyOption:" +
                     std::to_wstring(verifier.GetVerifyOption()) + L")")
                        .c_str());
  }
  if (!m_pSigner) Fail("Verify: Signer is not present.", CRYPT_NO_SIGNER);
  // A detached message with nothing to hash is refused before any certificate is looked up.
  if (m_pOwner->IsDetached() && !m_pOwner->HasContentToVerify())
    Fail("Verify: Signed content not set - m_aContent is empty", CRYPT_NO_CONTENT);
  const X509* found = FindSignerCertificate(m_pSigner, verifier);
  if (!found) Fail("Verify: Signer certificate not found.", CRYPT_SIGNER_CERTIFICATE_NOT_FOUND);
  // Only this SignerInfo gets the certificate (and its public key); one OpenSSL attached before
  // is replaced.
  CMS_SignerInfo_set1_signer_cert(m_pSigner, const_cast<X509*>(found));
  EVP_PKEY* key = nullptr;
  // CMS_SignerInfo_set1_signer_cert returns nothing, so reading the key back is how a certificate
  // without a usable public key is noticed.
  CMS_SignerInfo_get0_algs(m_pSigner, &key, nullptr, nullptr, nullptr);
  if (!key)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop, "Verify: Signer certificate not set.",
               CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  VerifySignature(m_pSigner);
  // Tests the attribute's presence, not the text: an attribute whose value could not be parsed has
  // empty text and must fail rather than be skipped.
  if (GetSignedAttrCount(NID_pkcs9_contentType) > 0) VerifyContentType(m_szContentType);

  const int option = verifier.GetVerifyOption();
  // With any other option the result rests on the signature, content and content type alone, and
  // the certificate itself is not verified.
  if (option == X509Certificate::cptVerifyIssuer || option == X509Certificate::cptVerifyChain) {
    const X509Certificate cert(found);
    cert.Verify(static_cast<X509Certificate::cptVerifyOption>(option), nullptr,
                verifier.GetChainPolicy());
  }
}

// A certificate bound when the signer was parsed is used at once, and the verifier's list is then
// not consulted. Null means that no candidate matched, which Verify reports. The caller does not
// own the result.
const X509* SignedCms::SignerInfo::FindSignerCertificate(const CMS_SignerInfo* signer,
                                                         const VerifierCms& verifier) {
  if (!signer) Fail("FindSignerCertificate: Signer is not present.", CRYPT_NO_SIGNER);
  if (m_signerCertificate.GetX509()) return m_signerCertificate.GetX509();
  const X509* found = nullptr;
  const CryptVector<X509Certificate>& candidates = verifier.GetSignerCertificates();
  for (unsigned long i = 0; i < candidates.GetSize(); ++i) {
    X509* cert = candidates.GetAt(i).GetX509();
    // Since the loop does not stop at a match, an empty entry anywhere in the list fails the call,
    // even after a matching one.
    if (!cert)
      Fail("FindSignerCertificate: cert.GetX509()=NULL", CRYPT_INVALID_PARAMETER,
           L"verifier.GetSignerCertificates().GetX509()==NULL");
    // Every candidate is compared: the last that matches wins.
    if (CMS_SignerInfo_cert_cmp(const_cast<CMS_SignerInfo*>(signer), cert) == 0) found = cert;
  }
  return found;
}

// Works in two steps: the signature over the signed attributes, if there are any, and then the
// content. With attributes the content's digest must equal messageDigest; without them the
// signature is checked against the content's digest directly. The content comes from a given
// digest, a chain already read, the owner's detached bytes or the message itself, tried in that
// order.
void SignedCms::SignerInfo::VerifySignature(const CMS_SignerInfo* signer) {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"VerifySignature()");
  if (!signer)
    Fail("VerifySignature: pSigner is null", CRYPT_INTERNAL_ERROR, L"SignedCms::SignerInfo - pSigner = NULL");
  CMS_SignerInfo* si = const_cast<CMS_SignerInfo*>(signer);
  // ContentFailureCode judges by the earliest queue entry, so entries left by earlier calls would
  // give the wrong code.
  ERR_clear_error();

  // The signature over the signed attributes (RFC 5652 5.4).
  if (CMS_signed_get_attr_count(si) > 0 && CMS_SignerInfo_verify(si) <= 0)
    CallFailed(*m_pLogger, OpenSSLQueue::Log, "VerifySignature: CMS_SignerInfo_verify failed.",
               CRYPT_SIGNATURE_VERIFICATION_ERROR);

  if (const CryptArray<unsigned char>* digest = m_pOwner->m_pContentDigest) {
    VerifyContentDigest(si, *digest);
    return;
  }
  // OpenSSL finishes a copy of the digest state, so the same chain can serve one signer after
  // another. It belongs to the ContentScope and is not freed here.
  if (BIO* digests = m_pOwner->m_pContentDigests) {
    // The content was read once, through every signer's digest, before the first signer.
    if (CMS_SignerInfo_verify_content(si, digests) <= 0)
      CallFailed(*m_pLogger, OpenSSLQueue::Log, "VerifySignature: CMS_SignerInfo_verify_content() failed.",
                 ContentFailureCode(ERR_peek_error()));
    ERR_clear_error();
    return;
  }

  CMS_ContentInfo* cms = m_pOwner->GetCms();
  Owned<BIO, BIO_free_all> detached;
  if (m_pOwner->IsDetached()) {
    const CryptArray<unsigned char>& content = m_pOwner->GetContent();
    if (content.IsEmpty()) Fail("VerifySignature: Signed content is empty.", CRYPT_OUT_OF_BOUNDS);
    // BIO_new_mem_buf takes an int length, so larger content, such as 3 GiB, gets no BIO and fails
    // at the next check instead of being cut by the cast. The BIO reads the owner's buffer without
    // copying it.
    if (content.GetSize() <= static_cast<unsigned long>(INT_MAX))
      detached.reset(BIO_new_mem_buf(content.GetData(), static_cast<int>(content.GetSize())));
    if (!detached) Fail("VerifySignature: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  } else {
    ASN1_OCTET_STRING** position = cms ? CMS_get0_content(cms) : nullptr;
    if (!position || !*position)
      CallFailed(*m_pLogger, OpenSSLQueue::Drop, "VerifySignature: CMS_get0_content() is null or empty",
                 CRYPT_NO_CONTENT);
  }

  // With a null second argument OpenSSL makes the content BIO itself from the content held in the
  // message.
  BIO* chain = CMS_dataInit(cms, detached.get());
  if (!chain)
    CallFailed(*m_pLogger, OpenSSLQueue::Log, "VerifySignature: CMS_dataInit() failed.", CRYPT_INTERNAL_ERROR);
  // Frees the digest BIOs, and the content BIO only when CMS_dataInit made it.
  if (!RunThrough(chain)) {
    FreeDigestChain(chain, detached.get());
    CallFailed(*m_pLogger, OpenSSLQueue::Log, "VerifySignature: CmsCopyContent() failed.", CRYPT_INTERNAL_ERROR);
  }
  // The result is kept rather than tested at once, because CallFailed leaves the method and the
  // chain has no owner to free it.
  const int verified = CMS_SignerInfo_verify_content(si, chain);
  FreeDigestChain(chain, detached.get());
  if (verified <= 0)
    CallFailed(*m_pLogger, OpenSSLQueue::Log, "VerifySignature: CMS_SignerInfo_verify_content() failed.",
               ContentFailureCode(ERR_peek_error()));
  ERR_clear_error();
}

// Does for a ready digest what CMS_SignerInfo_verify_content does for a chain. VerifySignature
// must already have checked the signature over the attributes, because with attributes present
// only messageDigest is compared here.
void SignedCms::SignerInfo::VerifyContentDigest(CMS_SignerInfo* signer, const CryptArray<unsigned char>& digest) {
  X509_ALGOR* algorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &algorithm, nullptr);
  const ASN1_OBJECT* type = nullptr;
  if (algorithm) X509_ALGOR_get0(&type, nullptr, nullptr, algorithm);
  const EVP_MD* md = type ? EVP_get_digestbyobj(type) : nullptr;
  if (!md) Fail("VerifySignature: Unsupported digest algorithm.", CRYPT_ALGORITHM_NOT_SUPPORTED);
  // Compares lengths only: 20 bytes given to a SHA-256 signer, which needs 32, stop here. Two
  // algorithms of equal length are told apart only by the checks below.
  if (static_cast<unsigned long>(EVP_MD_get_size(md)) != digest.GetSize())
    Fail("VerifySignature: The digest given does not fit the signer's digest algorithm.",
         CRYPT_HASH_VALUE_INCORRECT);
  if (CMS_signed_get_attr_count(signer) > 0) {
    // RFC 5652 5.4: the messageDigest attribute is the content's digest.
    const ASN1_OCTET_STRING* stated = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    // The -3 in the search asks for exactly one such attribute with exactly one value, so a
    // repeated or multi-valued messageDigest also ends here, as does one that is not an octet
    // string.
    if (!stated)
      CallFailed(*m_pLogger, OpenSSLQueue::Drop, "VerifySignature: messageDigest attribute not found.",
                 CRYPT_SIGNATURE_VERIFICATION_ERROR);
    // The length test comes first because CRYPTO_memcmp reads digest.GetSize() bytes from both
    // sides.
    if (static_cast<unsigned long>(ASN1_STRING_length(stated)) != digest.GetSize() ||
        CRYPTO_memcmp(ASN1_STRING_get0_data(stated), digest.GetData(), digest.GetSize()) != 0)
      Fail("VerifySignature: The content does not match the messageDigest attribute.",
           CRYPT_INVALID_SIGNATURE);
    return;
  }
  // Without signed attributes the signature is over the digest itself (for RSA its DigestInfo).
  EVP_PKEY* key = nullptr;
  CMS_SignerInfo_get0_algs(signer, &key, nullptr, nullptr, nullptr);
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
  // EVP_PKEY_verify takes a finished digest and does not hash. Setting md tells an RSA key which
  // algorithm the DigestInfo has to name.
  if (!ctx || !value || EVP_PKEY_verify_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop, "VerifySignature: Cannot verify the signature over the digest.",
               CRYPT_SIGNATURE_VERIFICATION_ERROR);
  // Only 1 means a match; 0 is a mismatch and a negative value an error, and both are reported as
  // an invalid signature.
  if (EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)),
                      digest.GetData(), digest.GetSize()) != 1)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop, "VerifySignature: The signature does not match the digest.",
               CRYPT_INVALID_SIGNATURE);
}

// Ties the signed statement of the content's type to the type the message declares. The texts are
// compared exactly, so both must be in the same OID notation: 1.2.840.113549.1.7.1 against
// 1.2.840.113549.1.7.2 is a mismatch.
void SignedCms::SignerInfo::VerifyContentType(const StlString& oid) {
  if (m_pLogger->IsDebug())
    m_pLogger->Debug((L"VerifyContentType(OID:" + cms::FromUtf8(oid) + L")").c_str());
  if (oid.empty())
    Fail("VerifyContentType: Bad parameter - oid is empty", CRYPT_INVALID_PARAMETER,
         L"SignedCms - oid is empty");
  if (oid != m_pOwner->GetContentType())
    Fail("VerifyContentType: SignerInfo.contentType not equals CMS contentType", CRYPT_CONTENT_TYPE_MISMATCH);
}

}  // namespace JVOCrypt2Lib
