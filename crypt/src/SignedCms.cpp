#include "jvo/crypt/SignedCms.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <string>

#include "CmsText.h"
#include "OpenSSLCall.h"
#include "StreamBio.h"
#include "X509Values.h"
#include "jvo/Cms.h"
#include "jvo/Pkcs7.h"
#include "jvo/crypt/CardKey.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509ChainPolicy.h"

namespace JVOCrypt2Lib {

using detail::Owned;
using JVOClassLib::OwnedX509List;

namespace {

// CMS_BINARY (content copied without line-end conversion) | CMS_NOSMIMECAP.
constexpr unsigned int kSignBase = CMS_BINARY | CMS_NOSMIMECAP;
constexpr unsigned int kSignDigestBase = kSignBase | CMS_DETACHED;
constexpr unsigned int kCoSignBase = kSignBase | CMS_NOCERTS;
const char kIdData[] = "1.2.840.113549.1.7.1";

// A caller's bytes lent to a SignedData as its content, taken out again (not OpenSSL's to free:
// ASN1_STRING_set0 would free them).
void ReturnLent(ASN1_OCTET_STRING* content) {
  if (!content) return;
  content->data = nullptr;
  content->length = 0;
}

// A read-only memory BIO over bytes; null when it cannot be made.
BIO* MemoryBio(const unsigned char* bytes, size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) return nullptr;
  return BIO_new_mem_buf(bytes, static_cast<int>(size));
}

BIO* MemoryBio(const CryptArray<unsigned char>& bytes) { return MemoryBio(bytes.GetData(), bytes.GetSize()); }

// The version field of a SignedData, as held. OpenSSL has no reader for it: the ContentInfo is
// encoded without its content (kept aside for that moment) and the version read from the DER.
long SignedDataVersion(CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** position = CMS_get0_content(cms);
  ASN1_OCTET_STRING* content = position ? *position : nullptr;
  if (position) *position = nullptr;
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  if (position) *position = content;
  long version = 0;
  if (length > 0) {
    // ContentInfo ::= SEQUENCE { contentType, [0] EXPLICIT SignedData ::= SEQUENCE { version ...
    const unsigned char* p = der;
    const unsigned char* end = der + length;
    long size = 0;
    int tag = 0, xclass = 0;
    bool ok = !(ASN1_get_object(&p, &size, &tag, &xclass, end - p) & 0x80) && tag == V_ASN1_SEQUENCE;
    if (ok) {
      Owned<ASN1_OBJECT, ASN1_OBJECT_free> type(d2i_ASN1_OBJECT(nullptr, &p, end - p));
      ok = type && !(ASN1_get_object(&p, &size, &tag, &xclass, end - p) & 0x80) &&
           xclass == V_ASN1_CONTEXT_SPECIFIC && tag == 0 &&
           !(ASN1_get_object(&p, &size, &tag, &xclass, end - p) & 0x80) && tag == V_ASN1_SEQUENCE;
    }
    if (ok) {
      Owned<ASN1_INTEGER, ASN1_INTEGER_free> value(d2i_ASN1_INTEGER(nullptr, &p, end - p));
      if (value) version = ASN1_INTEGER_get(value.get());
    }
  }
  OPENSSL_free(der);
  ERR_clear_error();
  return version;
}

// Pushes a counted reference to cert onto list (freed with the list); a null cert raises
// CRYPT_INTERNAL_ERROR with detail.
void PushShared(STACK_OF(X509)* list, X509* cert, const wchar_t* detail) {
  if (!cert || X509_up_ref(cert) != 1) CallFailed(CRYPT_INTERNAL_ERROR, detail);
  if (!sk_X509_push(list, cert)) {
    X509_free(cert);
    CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  }
}

bool Holds(const STACK_OF(X509)* list, X509* cert) {
  for (int i = 0; i < sk_X509_num(list); ++i) {
    if (X509_cmp(sk_X509_value(list, i), cert) == 0) return true;
  }
  return false;
}

}  // namespace

// ---- construction ----

SignedCms::SignedCms()
    : m_pCms(nullptr), m_nVersion(0), m_nDetached(0), m_pLogger(new CryptLogger(L"SignedCms")),
      m_pSignerInfos(nullptr), m_pContentDigests(nullptr), m_pContentDigest(nullptr), m_bParsePending(false) {}

SignedCms::SignedCms(const CryptArray<unsigned char>& content) : SignedCms() {
  m_aContent = content;
}

SignedCms::SignedCms(CryptArray<unsigned char>&& content) : SignedCms() {
  m_aContent = std::move(content);
}

SignedCms::~SignedCms() {
  FreeCms(1);
  delete m_pLogger;
}

void SignedCms::FreeCms(int freeContent) {
  m_bParsePending = false;
  delete m_pSignerInfos;
  m_pSignerInfos = nullptr;
  ReturnLent(m_pLentContent);
  m_pLentContent = nullptr;
  CMS_ContentInfo_free(m_pCms);
  m_pCms = nullptr;
  m_nVersion = 0;
  m_nDetached = 0;
  m_szContentType.clear();
  m_vCertificates.RemoveAll();
  if (freeContent) m_aContent.RemoveAll();
}

// ---- logging and failures ----

void SignedCms::Fail(const char* message, int code, const wchar_t* detail) const {
  cms::Raise(*m_pLogger, message, code, detail);
}

void SignedCms::FailOpenSSL(const char* message, int code) const {
  // A card key whose signature the holder declined (its PIN for this signature cancelled, wrong
  // or blocked), whose card was another before the signature started, or that may not sign:
  // that, not a signing error.
  if (code == CRYPT_SIGNING_ERROR) {
    if (const int verdict = CardKey::Verdict(ERR_peek_error())) code = verdict;
  }
  CallFailed(*m_pLogger, OpenSSLQueue::Log, message, code);
}

void SignedCms::Hold(CMS_ContentInfo* cms) {
  FreeCms(0);
  m_pCms = cms;
  // Parsing a SignedData just made (its certificates copied, each SignerInfo read back) costs
  // more than the signature on a card: it waits for a caller that reads the result.
  m_bParsePending = true;
}

void SignedCms::EnsureParsed() const {
  if (!m_bParsePending) return;
  SignedCms* self = const_cast<SignedCms*>(this);
  self->m_bParsePending = false;
  try {
    self->ParseCms(m_pCms);
  } catch (...) {
    // The next getter tries again and reports the cause, rather than a signer that is missing.
    self->m_bParsePending = true;
    throw;
  }
}

void SignedCms::LogSigner(const char* operation, const SignerCms& signer, const char* detached) const {
  if (!m_pLogger->IsInfo()) return;
  const X509Certificate& cert = signer.GetCertificate();
  std::wstring subject, serial, issuer;
  try {
    subject = cms::Wide(cert.GetSubjectStringX500());
    serial = cms::FromUtf8(cert.GetSerialNumberStringDec());
    issuer = cms::Wide(cert.GetIssuerStringX500());
  } catch (const CryptException&) {
    // A name that cannot be printed is left out of the line.
  }
  const std::string op(operation);
  std::wstring line = cms::Wide(operation) + L"(";
  if (op != "EstimateSize") line += L"Signer:" + subject + L" ";
  line += L"CertSN:" + serial + L" CertIssuer:" + issuer;
  if (detached) line += L" Detached:" + cms::Wide(detached);
  line += L")";
  m_pLogger->Info(line.c_str());
}

unsigned int SignedCms::Flags(unsigned int base, const SignerCms& signer, int detached) {
  unsigned int flags = base;
  if (!signer.GetSignedAttributes()) flags |= CMS_NOATTR;
  if (signer.GetIncludeOption() == SignerCms::cptIncludeNone) flags |= CMS_NOCERTS;
  if (detached) flags |= CMS_DETACHED;
  return flags;
}

const EVP_MD* SignedCms::SignerDigest(const SignerCms& signer, const char* operation) const {
  const EVP_MD* md = nullptr;
  try {
    md = signer.GetHashAlgorithm() != CryptHash::cptHashNone
             ? CryptHash::GetHashEVP(signer.GetHashAlgorithm())
             : CryptHash::GetHashEVPByName(signer.GetCertificate().GetHashAlgorithmName().c_str());
  } catch (const CryptException&) {
    md = nullptr;
  }
  if (!md) Fail((std::string(operation) + ": pDigest is null").c_str(), CRYPT_ALGORITHM_NOT_SUPPORTED);
  return md;
}

// ---- signing ----

void SignedCms::Sign(const SignerCms& signer, int detached) {
  LogSigner("Sign", signer, detached ? "TRUE" : "FALSE");
  if (m_aContent.IsEmpty()) Fail("Sign: Signed content not set - m_aContent is empty", CRYPT_NO_CONTENT);
  SignBytes(signer, m_aContent.GetData(), m_aContent.GetSize(), detached, false);
}

void SignedCms::Sign(const SignerCms& signer, const unsigned char* content, size_t size, int detached) {
  LogSigner("Sign", signer, detached ? "TRUE" : "FALSE");
  if (!content || size == 0) Fail("Sign: Signed content not set - m_aContent is empty", CRYPT_NO_CONTENT);
  FreeCms(1);
  SignBytes(signer, content, size, detached, true);
}

void SignedCms::SignBytes(const SignerCms& signer, const unsigned char* bytes, size_t size, int detached,
                          bool borrow) {
  Owned<BIO, BIO_free_all> content(MemoryBio(bytes, size));
  if (!content) Fail("Sign: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  // CMS_add1_signer adds the signer's certificate itself (unless CMS_NOCERTS).
  OwnedX509List certs(EnumSignerCertificates(signer, 1));
  const unsigned int flags = Flags(kSignBase, signer, detached);

  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(
      CMS_sign(nullptr, nullptr, certs.get(), content.get(), flags | CMS_PARTIAL));
  if (!cms) FailOpenSSL("Sign: CMS_sign() failed.", CRYPT_ASN1_ENCODING_ERROR);
  CMS_SignerInfo* added = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
  // Lent: the placeholder takes the bytes as they are (the finaliser then only digests them),
  // and gives them back unless the signature is held.
  struct Lent {
    ASN1_OCTET_STRING* content = nullptr;
    ~Lent() { ReturnLent(content); }
  } lent;
  ASN1_OCTET_STRING** position = borrow && !detached ? CMS_get0_content(cms.get()) : nullptr;
  if (position && *position && ((*position)->flags & ASN1_STRING_FLAG_CONT)) {
    ASN1_STRING_set0(*position, const_cast<unsigned char*>(bytes), static_cast<int>(size));
    (*position)->flags &= ~ASN1_STRING_FLAG_CONT;
    lent.content = *position;
  }
  if (!FinalizeSigner(cms.get(), added, content.get(), flags))
    FailOpenSSL("Sign: FinalizeSigner() failed.", CRYPT_SIGNING_ERROR);

  Hold(cms.release());
  m_pLentContent = lent.content;
  lent.content = nullptr;
}

void SignedCms::SignDetached(const SignerCms& signer, std::istream& content) {
  Owned<BIO, BIO_free_all> bio(detail::NewIstreamBio(content));
  if (!bio) Fail("SignDetached: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  SignDetached(signer, bio.get());
}

void SignedCms::SignDetached(const SignerCms& signer, BIO* content) {
  LogSigner("SignDetached", signer, "TRUE");
  if (!content)
    Fail("SignDetached: Bad parameter - content is null", CRYPT_INVALID_PARAMETER,
         L"SignedCms - pBioContent=NULL");
  // CMS_add1_signer adds the signer's certificate itself (unless CMS_NOCERTS).
  OwnedX509List certs(EnumSignerCertificates(signer, 1));
  const unsigned int flags = Flags(kSignBase, signer, 1);

  // Nothing is read here: CMS_PARTIAL leaves the digest to the finaliser, which reads content in
  // blocks.
  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(
      CMS_sign(nullptr, nullptr, certs.get(), nullptr, flags | CMS_PARTIAL));
  if (!cms) FailOpenSSL("SignDetached: CMS_sign() failed.", CRYPT_ASN1_ENCODING_ERROR);
  CMS_SignerInfo* added = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
  if (!FinalizeSigner(cms.get(), added, content, flags))
    FailOpenSSL("SignDetached: FinalizeSigner() failed.", CRYPT_SIGNING_ERROR);

  Hold(cms.release());
}

void SignedCms::SignDigest(const SignerCms& signer, const CryptArray<unsigned char>& hash) {
  LogSigner("SignDigest", signer, nullptr);
  if (hash.IsEmpty())
    Fail("SignDigest: Bad parameter - hash is empty", CRYPT_INVALID_PARAMETER, L"SignedCms - hash is empty.");
  const EVP_MD* md = SignerDigest(signer, "SignDigest");
  if (static_cast<unsigned long>(EVP_MD_get_size(md)) != hash.GetSize())
    Fail("SignDigest: Bad hash size", CRYPT_HASH_VALUE_INCORRECT);
  OwnedX509List certs(EnumSignerCertificates(signer, 1));
  const unsigned int flags = Flags(kSignDigestBase, signer, 0);

  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(
      CMS_sign(nullptr, nullptr, certs.get(), nullptr, flags | CMS_PARTIAL));
  if (!cms) FailOpenSSL("SignDigest: CMS_sign() failed.", CRYPT_ASN1_ENCODING_ERROR);
  CMS_SignerInfo* added = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
  if (!FinalizeDigestSigner(cms.get(), added, const_cast<unsigned char*>(hash.GetData()),
                            static_cast<unsigned int>(hash.GetSize()), flags))
    FailOpenSSL("SignDigest: FinalizeDigestSigner() failed.", CRYPT_SIGNING_ERROR);

  Hold(cms.release());
}

void SignedCms::CoSign(const SignerCms& signer) {
  LogSigner("CoSign", signer, nullptr);
  if (!m_pCms) Fail("CoSign: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  if (m_aContent.IsEmpty()) Fail("CoSign: Signed content not set - m_aContent is empty", CRYPT_NO_CONTENT);
  Owned<BIO, BIO_free_all> content(MemoryBio(m_aContent));
  if (!content) Fail("CoSign: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);

  // The new signer goes into a copy, so that a failure leaves the SignedData held as it was.
  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_ContentInfo_dup(m_pCms));
  if (!cms) FailOpenSSL("CoSign: CMS_ContentInfo_dup() failed.", CRYPT_OUT_OF_MEMORY);
  AddSignerCertificates(cms.get(), signer);
  const unsigned int flags = Flags(kCoSignBase, signer, CMS_is_detached(cms.get()));
  CMS_SignerInfo* added = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
  if (!FinalizeSigner(cms.get(), added, content.get(), flags))
    FailOpenSSL("CoSign: FinalizeSigner() failed.", CRYPT_SIGNING_ERROR);

  Hold(cms.release());
}

void SignedCms::CoSignDetached(const SignerCms& signer, std::istream& content) {
  Owned<BIO, BIO_free_all> bio(detail::NewIstreamBio(content));
  if (!bio) Fail("CoSignDetached: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  CoSignDetached(signer, bio.get());
}

void SignedCms::CoSignDetached(const SignerCms& signer, BIO* content) {
  LogSigner("CoSignDetached", signer, nullptr);
  if (!m_pCms) Fail("CoSignDetached: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  if (!content)
    Fail("CoSignDetached: Bad parameter - content is null", CRYPT_INVALID_PARAMETER,
         L"SignedCms - pBioContent=NULL");
  if (!CMS_is_detached(m_pCms))
    Fail("CoSignDetached: Bad parameter - the SignedData holds its content", CRYPT_INVALID_PARAMETER,
         L"SignedCms - not detached");

  // As CoSign: the new signer goes into a copy.
  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_ContentInfo_dup(m_pCms));
  if (!cms) FailOpenSSL("CoSignDetached: CMS_ContentInfo_dup() failed.", CRYPT_OUT_OF_MEMORY);
  AddSignerCertificates(cms.get(), signer);
  const unsigned int flags = Flags(kCoSignBase, signer, 1);
  CMS_SignerInfo* added = AddSignerCms(cms.get(), signer, flags | CMS_PARTIAL);
  if (!FinalizeSigner(cms.get(), added, content, flags))
    FailOpenSSL("CoSignDetached: FinalizeSigner() failed.", CRYPT_SIGNING_ERROR);

  Hold(cms.release());
}

CMS_SignerInfo* SignedCms::AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer,
                                        unsigned int flags) {
  if (!cms)
    Fail("AddSignerCms: Bad parameter - pCms is null", CRYPT_INVALID_PARAMETER, L"SignedCms - pCms=NULL");
  const X509Certificate& cert = signer.GetCertificate();
  if (!cert.GetX509()) Fail("AddSignerCms: Signer certificate is null.", CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  EVP_PKEY* key = cert.GetPrivateKey() ? cert.GetPrivateKey()->GetKeyEVP() : nullptr;
  if (!key) Fail("AddSignerCms: Signer private key is not set.", CRYPT_SIGNER_KEY_UNUSABLE);
  cert.Verify(signer.GetVerifyOption(), nullptr, nullptr);
  const EVP_MD* md = SignerDigest(signer, "AddSignerCms");
  // Refuses a key of another certificate and, without CMS_NOCERTS, a certificate already held.
  CMS_SignerInfo* added = CMS_add1_signer(cms, cert.GetX509(), key, md, flags);
  if (!added) FailOpenSSL("AddSignerCms: CMS_add1_signer() failed.", CRYPT_ADD_SIGNER_ERROR);
  return added;
}

void SignedCms::AddSignerCertificates(CMS_ContentInfo* cms, const SignerCms& signer) {
  if (!cms)
    Fail("AddSignerCertificates: Bad parameter - pCms is null", CRYPT_INVALID_PARAMETER,
         L"SignedCms - pCms=NULL");
  OwnedX509List set(EnumSignerCertificates(signer, 0));
  OwnedX509List held(CMS_get1_certs(cms));
  ERR_clear_error();  // no certificates at all is no error
  if (!held) held.reset(sk_X509_new_null());
  if (!held) Fail("AddSignerCertificates: sk_X509_new_null() failed.", CRYPT_OUT_OF_MEMORY);
  for (int i = 0; i < sk_X509_num(set.get()); ++i) {
    X509* cert = sk_X509_value(set.get(), i);
    if (Holds(held.get(), cert)) continue;
    if (!CMS_add1_cert(cms, cert))
      FailOpenSSL("AddSignerCertificates: CMS_add1_cert() failed.", CRYPT_ADD_SIGNER_ERROR);
    // The list holds counted references; a certificate twice in the set is added once.
    if (!X509_up_ref(cert) || !sk_X509_push(held.get(), cert)) {
      Fail("AddSignerCertificates: sk_X509_push() failed.", CRYPT_OUT_OF_MEMORY);
    }
  }
}

STACK_OF(X509)* SignedCms::EnumSignerCertificates(const SignerCms& signer, int skipSigner) const {
  const X509Certificate& cert = signer.GetCertificate();
  const int include = signer.GetIncludeOption();
  if (include != SignerCms::cptIncludeNone && !cert.GetX509())
    Fail("EnumSignerCertificates: Signer certificate is null.", CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  OwnedX509List list(sk_X509_new_null());
  if (!list) Fail("EnumSignerCertificates: sk_X509_new_null() failed.", CRYPT_OUT_OF_MEMORY);

  if (include == SignerCms::cptIncludeSigner && !skipSigner)
    PushShared(list.get(), cert.GetX509(), L"pSignerCert==NULL");
  if (include == SignerCms::cptIncludeChain || include == SignerCms::cptIncludeWholeChain) {
    if (!signer.GetTrustStore())
      Fail("EnumSignerCertificates: Trust store not set - signer.GetTrustStore()=NULL",
           CRYPT_INVALID_PARAMETER, L"signer.GetTrustStore()==NULL");
    AddChainCertificates(list.get(), signer, skipSigner);
  }
  // A further certificate that the chain holds already goes in once: OpenSSL refuses a
  // certificate given twice. The signer's own is left to CMS_add1_signer when skipSigner is set
  // and the include option has it add one.
  const CryptVector<X509Certificate>& further = signer.GetCertificates();
  for (unsigned long i = 0; i < further.GetSize(); ++i) {
    X509* x = further.GetAt(i).GetX509();
    if (!x)
      Fail("EnumSignerCertificates: Further certificate is null.", CRYPT_INVALID_PARAMETER,
           L"signer.GetCertificates().GetX509()==NULL");
    if (Holds(list.get(), x)) continue;
    if (skipSigner && include != SignerCms::cptIncludeNone && X509_cmp(x, cert.GetX509()) == 0) continue;
    PushShared(list.get(), x, L"pCert==NULL");
  }
  return list.release();
}

void SignedCms::AddChainCertificates(STACK_OF(X509)* list, const SignerCms& signer,
                                     int skipSigner) const {
  X509ChainPolicy policy;
  policy.SetRevocationOption(X509ChainPolicy::cptRevocationNone);
  policy.SetTrustStore(signer.GetTrustStore());
  if (signer.GetExtraStore()) policy.SetExtraStore(signer.GetExtraStore());
  X509Chain chain(policy);
  // Only the certificates to embed are looked up: a verifier judges their strength.
  chain.SetAuthLevel(0);
  chain.Build(signer.GetCertificate());

  // From the signer's certificate towards the root; include option 2 leaves the root out.
  const CryptVector<X509ChainElement>& elements = chain.GetChainElements();
  const unsigned long count = elements.GetSize();
  for (unsigned long i = skipSigner ? 1 : 0; i < count; ++i) {
    if (signer.GetIncludeOption() == SignerCms::cptIncludeChain && i == count - 1) break;
    X509* cert = elements.GetAt(i).GetCertificate().GetX509();
    if (!cert) Fail("EnumSignerCertificates: Chain element without certificate.", CRYPT_INTERNAL_ERROR);
    PushShared(list, cert, L"pCert==NULL");
  }
}

// ---- decoding, encoding, size ----

void SignedCms::Decode(const CryptArray<unsigned char>& der) {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"Decoding...");
  if (der.IsEmpty())
    Fail("Decode: Bad parameter - msg is empty.", CRYPT_INVALID_PARAMETER,
         L"SignedCms - Crypto message is empty.");
  FreeCms(0);
  const unsigned char* p = der.GetData();
  m_pCms = der.GetSize() <= static_cast<unsigned long>(LONG_MAX)
               ? d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize()))
               : nullptr;
  if (!m_pCms) FailOpenSSL("Decode: d2i_CMS_ContentInfo() failed.", CRYPT_ASN1_DECODING_ERROR);
  ParseCms(m_pCms);
}

CryptArray<unsigned char> SignedCms::Encode() const {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"Encoding...");
  CryptArray<unsigned char> der;
  if (!m_pCms) return der;
  // Measured, then written straight into the array (a SignedData can hold megabytes).
  const int length = i2d_CMS_ContentInfo(m_pCms, nullptr);
  if (length < 1) FailOpenSSL("Encode: i2d_CMS_ContentInfo() failed.", CRYPT_ASN1_ENCODING_ERROR);
  der.SetSize(static_cast<unsigned long>(length));
  unsigned char* at = der.GetData();
  if (i2d_CMS_ContentInfo(m_pCms, &at) != length)
    FailOpenSSL("Encode: i2d_CMS_ContentInfo() failed.", CRYPT_ASN1_ENCODING_ERROR);
  return der;
}

long SignedCms::EstimateSize(const SignerCms& signer, int detached) const {
  LogSigner("EstimateSize", signer, detached ? "TRUE" : "FALSE");
  if (!detached && m_aContent.IsEmpty())
    Fail("EstimateSize: Signed content not set - m_aContent is empty", CRYPT_NO_CONTENT);
  const X509Certificate& cert = signer.GetCertificate();
  if (!cert.GetX509()) Fail("EstimateSize: Signer certificate is null.", CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  EVP_PKEY* key = cert.GetPrivateKey() ? cert.GetPrivateKey()->GetKeyEVP() : nullptr;
  if (!key) Fail("EstimateSize: Signer private key is not set.", CRYPT_SIGNER_KEY_UNUSABLE);
  const EVP_MD* md = SignerDigest(signer, "EstimateSize");

  OwnedX509List certs(EnumSignerCertificates(signer, 1));
  Owned<BIO, BIO_free_all> content(m_aContent.IsEmpty() ? BIO_new(BIO_s_mem()) : MemoryBio(m_aContent));
  if (!content) Fail("EstimateSize: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  unsigned int flags = Flags(kSignBase, signer, detached);
  // CMS_sign places the further certificates even under CMS_NOCERTS, which the PKCS#7 estimate
  // leaves out with everything else: counting the signer's certificate too keeps it an upper
  // bound.
  if (sk_X509_num(certs.get()) > 0) flags &= ~static_cast<unsigned int>(CMS_NOCERTS);
  const int size = JVO_PKCS7_GetSignSize(cert.GetX509(), key, certs.get(), content.get(),
                                         static_cast<int>(flags), md, nullptr, nullptr);
  if (size < 1) {
    if (m_pLogger->IsError()) m_pLogger->Error(L"EstimateSize: Failed to estimate signature size.");
    if (size < 0 && m_pLogger->IsError())
      m_pLogger->ErrorsOpenSSL(StlString("EstimateSize: JVO_PKCS7_GetSignSize() failed."));
    ERR_clear_error();
    return 0;
  }
  return size;
}

// ---- parsing ----

void SignedCms::ParseCms(CMS_ContentInfo* cms) {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"Parsing...");
  if (!cms) Fail("ParseCms: Bad parameter - pCms is null", CRYPT_INVALID_PARAMETER, L"SignedCms - pCms=NULL");
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
    Fail("ParseCms: pSignedData=NULL", CRYPT_INVALID_MESSAGE_FORMAT);
  const long version = SignedDataVersion(cms);
  const int detached = CMS_is_detached(cms);
  ASN1_OCTET_STRING** position = CMS_get0_content(cms);
  if (!position) CallFailed(*m_pLogger, OpenSSLQueue::Drop, "ParseCms: pContentPos=NULL", CRYPT_INTERNAL_ERROR);
  if (!*position && !detached) Fail("ParseCms: *pContentPos=NULL", CRYPT_INVALID_MESSAGE_FORMAT);
  const ASN1_OBJECT* type = CMS_get0_eContentType(cms);
  if (!type) Fail("ParseCms: pContentType=NULL", CRYPT_ASN1_DECODING_ERROR);
  const StlString contentType = ParseContentType(type);
  if (contentType.compare(kIdData) != 0)
    Fail("ParseCms: m_szContentType!=SignedData", CRYPT_INVALID_MESSAGE_FORMAT);

  OwnedX509List certs(CMS_get1_certs(cms));
  ERR_clear_error();
  CryptVector<X509Certificate> certificates;
  if (certs) certificates = ParseCertificates(certs.get());
  std::unique_ptr<CryptVector<SignerInfo>> signerInfos;
  if (STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms))
    signerInfos.reset(CreateSignerInfos(this, signers, certs.get()));

  m_nVersion = version;
  m_nDetached = detached;
  if (*position) {
    m_aContent.RemoveAll();
    m_aContent.Append(ASN1_STRING_get0_data(*position),
                      static_cast<unsigned long>(ASN1_STRING_length(*position)));
  }
  m_szContentType = contentType;
  m_vCertificates = certificates;
  delete m_pSignerInfos;
  m_pSignerInfos = signerInfos.release();
}

StlString SignedCms::ParseContentType(const ASN1_OBJECT* type) {
  if (!type) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"SignedCms - pContentType=NULL");
  StlString text;
  if (!JVOClassLib::x509::OidText(type, text) || text.empty()) CallFailed(CRYPT_ASN1_DECODING_ERROR);
  return text;
}

CryptVector<X509Certificate> SignedCms::ParseCertificates(const STACK_OF(X509)* certificates) {
  if (!certificates) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"SignedCms - pCerts=NULL");
  CryptVector<X509Certificate> out;
  for (int i = 0; i < sk_X509_num(certificates); ++i) out.Add(X509Certificate(sk_X509_value(certificates, i)));
  return out;
}

CryptVector<SignedCms::SignerInfo>* SignedCms::CreateSignerInfos(const SignedCms* owner,
                                                                 const STACK_OF(CMS_SignerInfo)* signers,
                                                                 const STACK_OF(X509)* certificates) {
  if (!owner) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"SignedCms - pSignedCms=NULL");
  if (!signers) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"SignedCms - pSigners=NULL");
  std::unique_ptr<CryptVector<SignerInfo>> out(new CryptVector<SignerInfo>());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
    if (!signer) CryptException::Throw(CRYPT_INTERNAL_ERROR, nullptr);
    X509* cert = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &cert, nullptr, nullptr);
    for (int k = 0; !cert && k < sk_X509_num(certificates); ++k) {
      X509* candidate = sk_X509_value(certificates, k);
      if (!candidate) CryptException::Throw(CRYPT_INTERNAL_ERROR, nullptr);
      if (CompareSignerCertificate(signer, candidate) == 0) cert = candidate;
    }
    out->Add(SignerInfo(owner, signer, cert));
  }
  return out.release();
}

int SignedCms::CompareSignerCertificate(CMS_SignerInfo* signer, X509* certificate) {
  if (!signer) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pSignerId==NULL");
  if (!certificate) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCert==NULL");
  // Issuer and serial number, or the subject key identifier; -1 for any other identifier.
  return CMS_SignerInfo_cert_cmp(signer, certificate);
}

}  // namespace JVOCrypt2Lib
