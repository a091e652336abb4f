// The parsed view of one SignerInfo.
#include "jvo/crypt/SignedCms.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <string>

#include "CmsText.h"
#include "OpenSSLCall.h"
#include "X509Values.h"
#include "jvo/Time.h"
#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

using detail::Owned;

// Turns one OpenSSL CMS_SignerInfo into plain members (version, digest algorithm, certificate,
// content type, signing time) and offers attribute counts and lookups over it. The constructor
// hands everything to ParseSignerInfo, which sets m_pSigner first because the attribute methods it
// then calls read that pointer. The owner and the CMS_SignerInfo are borrowed, so both must
// outlive this object and its copies. Failures leave through Fail or CallFailed, and the code
// after such calls relies on them not returning.
SignedCms::SignerInfo::SignerInfo(const SignedCms* owner, const CMS_SignerInfo* signer,
                                  const X509* certificate)
    : m_pOwner(owner), m_pSigner(const_cast<CMS_SignerInfo*>(signer)), m_nVersion(0),
      m_tSigningTime(0), m_nHashAlgorithm(0),
      m_pLogger(new CryptLogger(L"SignedCms.SignerInfo")) {
  try {
    ParseSignerInfo(signer, certificate);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the logger has to be
    // deleted here.
    delete m_pLogger;
    throw;
  }
}

// A copy points to the same CMS_SignerInfo, so a change made through one is seen by the other. The
// logger is created anew because each object deletes its own; sharing it would delete it twice.
SignedCms::SignerInfo::SignerInfo(const SignerInfo& other)
    : m_pOwner(other.m_pOwner), m_pSigner(other.m_pSigner), m_nVersion(other.m_nVersion),
      m_szContentType(other.m_szContentType), m_tSigningTime(other.m_tSigningTime),
      m_nHashAlgorithm(other.m_nHashAlgorithm), m_signerCertificate(other.m_signerCertificate),
      m_pLogger(new CryptLogger(L"SignedCms.SignerInfo")) {}

// m_pLogger is left out on purpose: the target keeps the logger it already owns and will delete.
SignedCms::SignerInfo& SignedCms::SignerInfo::operator=(const SignerInfo& other) {
  if (this != &other) {
    m_pOwner = other.m_pOwner;
    m_pSigner = other.m_pSigner;
    m_nVersion = other.m_nVersion;
    m_szContentType = other.m_szContentType;
    m_tSigningTime = other.m_tSigningTime;
    m_nHashAlgorithm = other.m_nHashAlgorithm;
    m_signerCertificate = other.m_signerCertificate;
  }
  return *this;
}

SignedCms::SignerInfo::~SignerInfo() { delete m_pLogger; }

void SignedCms::SignerInfo::Fail(const char* message, int code, const wchar_t* detail) const {
  cms::Raise(*m_pLogger, message, code, detail);
}

void SignedCms::SignerInfo::RequireSigner(const char* operation) const {
  if (!m_pSigner)
    Fail((std::string(operation) + ": m_pSigner is null").c_str(), CRYPT_INTERNAL_ERROR,
         L"SignedCms::SignerInfo - m_pSigner = NULL");
}

void SignedCms::SignerInfo::ParseSignerInfo(const CMS_SignerInfo* signer, const X509* certificate) {
  if (!signer)
    Fail("ParseSignerInfo: Bad parameter - pSigner is null", CRYPT_INVALID_PARAMETER,
         L"SignedCms.SignerInfo - pSigner=NULL");
  CMS_SignerInfo* si = const_cast<CMS_SignerInfo*>(signer);
  // Must precede the attribute calls below, which go through RequireSigner and fail while
  // m_pSigner is null.
  m_pSigner = si;

  // RFC 5652 5.3: version 1 with issuerAndSerialNumber, 3 with subjectKeyIdentifier.
  ASN1_OCTET_STRING* keyId = nullptr;
  // OpenSSL fills in either the key identifier or the issuer and serial and leaves the rest
  // untouched, so the null start values are what makes the test of keyId meaningful.
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial);
  m_nVersion = keyId ? 3 : 1;

  EVP_PKEY* key = nullptr;
  X509* attached = nullptr;
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(si, &key, &attached, &digest, nullptr);
  if (!digest) Fail("ParseSignerInfo: pDigestAlgorithm=NULL", CRYPT_INVALID_MESSAGE_FORMAT);
  const ASN1_OBJECT* type = nullptr;
  X509_ALGOR_get0(&type, nullptr, nullptr, digest);
  // An OID that OpenSSL's object table does not know also gives NID_undef, so an unknown digest
  // algorithm ends the parse here rather than at verification.
  m_nHashAlgorithm = type ? OBJ_obj2nid(type) : NID_undef;
  if (m_nHashAlgorithm == NID_undef)
    Fail("ParseSignerInfo: m_nHashAlgorithm == NID_undef", CRYPT_ALGORITHM_NOT_SUPPORTED);

  // A certificate passed by the caller goes before one already attached to the CMS_SignerInfo.
  // With neither, the member is reset and FindSignerCertificate later searches the verifier's
  // list.
  const X509* cert = certificate ? certificate : attached;
  if (cert)
    m_signerCertificate = X509Certificate(cert);
  else
    m_signerCertificate.Reset();

  // Set before the early returns below, so that a signer without signed attributes ends with an
  // empty content type and time 0.
  m_szContentType.clear();
  m_tSigningTime = 0;
  if (!HasSignedAttributes()) return;
  const X509_ATTRIBUTE* contentType = GetContentTypeAttr();
  // A missing or repeated contentType has already failed inside GetContentTypeAttr; this catches
  // only a null result from the fetch itself.
  if (!contentType) Fail("ParseSignerInfo: pContentType=NULL", CRYPT_ASN1_DECODING_ERROR);
  m_szContentType = ParseContentType(contentType);
  // Unlike contentType, signingTime may be absent. The count is taken first because
  // GetSigningTimeAttr treats absence as an error; two occurrences still fail there.
  if (GetSignedAttrCount(NID_pkcs9_signingTime) == 0) return;
  const X509_ATTRIBUTE* signingTime = GetSigningTimeAttr();
  if (!signingTime) Fail("ParseSignerInfo: pSigningTime=NULL", CRYPT_ASN1_DECODING_ERROR);
  m_tSigningTime = ParseSigningTime(signingTime);
}

int SignedCms::SignerInfo::HasSignedAttributes() const {
  RequireSigner("HasSignedAttributes");
  return CMS_signed_get_attr_count(m_pSigner) > 0 ? 1 : 0;
}

namespace {

// Occurrences of an attribute type, counted with one of OpenSSL's attribute searches.
template <class Type, class Find>
int Count(CMS_SignerInfo* signer, Type type, Find find) {
  int count = 0;
  // Each search starts after the position it is given, so -1 starts at the first attribute. With
  // matches at positions 0 and 2 the calls return 0, 2 and then -1, which gives 2. Any negative
  // result ends the loop, including the -2 for a NID without an object.
  for (int at = -1; (at = find(signer, type, at)) >= 0;) ++count;
  return count;
}

}  // namespace

// The flag 1 makes OBJ_txt2obj accept only dotted numbers, not names such as "contentType". A null
// or malformed oid fails. The caller owns the returned object and must free it, as the counting
// methods do through Owned.
ASN1_OBJECT* SignedCms::SignerInfo::Object(const char* oid, const char* operation) const {
  ASN1_OBJECT* type = oid ? OBJ_txt2obj(oid, 1) : nullptr;
  if (!type)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop, (std::string(operation) + ": pAsn1Obj is null").c_str(),
               CRYPT_INTERNAL_ERROR, L"SignedCms::SignerInfo - pAsn1Obj = NULL");
  return type;
}

int SignedCms::SignerInfo::GetSignedAttrCount(int nid) const {
  RequireSigner("GetSignedAttrCount");
  return Count(m_pSigner, nid, CMS_signed_get_attr_by_NID);
}

int SignedCms::SignerInfo::GetSignedAttrCount(const char* oid) const {
  RequireSigner("GetSignedAttrCount");
  const Owned<ASN1_OBJECT, ASN1_OBJECT_free> type(Object(oid, "GetSignedAttrCount"));
  return Count(m_pSigner, type.get(), CMS_signed_get_attr_by_OBJ);
}

int SignedCms::SignerInfo::GetUnsignedAttrCount(int nid) const {
  RequireSigner("GetUnsignedAttrCount");
  return Count(m_pSigner, nid, CMS_unsigned_get_attr_by_NID);
}

int SignedCms::SignerInfo::GetUnsignedAttrCount(const char* oid) const {
  RequireSigner("GetUnsignedAttrCount");
  const Owned<ASN1_OBJECT, ASN1_OBJECT_free> type(Object(oid, "GetUnsignedAttrCount"));
  return Count(m_pSigner, type.get(), CMS_unsigned_get_attr_by_OBJ);
}

// Gives the attribute only if it occurs exactly once; the caller chooses the error codes for none
// and for several. The result points into the CMS_SignerInfo and must not be freed.
X509_ATTRIBUTE* SignedCms::SignerInfo::SingleSignedAttribute(int nid, const char* operation,
                                                             const char* name, int missing,
                                                             int repeated) const {
  RequireSigner(operation);
  const int count = GetSignedAttrCount(nid);
  const std::string prefix = std::string(operation) + ": Signed attribute " + name;
  if (count == 0) Fail((prefix + " not found.").c_str(), missing);
  if (count > 1) Fail((prefix + " occurs more than once.").c_str(), repeated);
  return CMS_signed_get_attr(m_pSigner, CMS_signed_get_attr_by_NID(m_pSigner, nid, -1));
}

X509_ATTRIBUTE* SignedCms::SignerInfo::GetContentTypeAttr() const {
  return SingleSignedAttribute(NID_pkcs9_contentType, "GetContentTypeAttr", "pkcs9_contentType",
                               CRYPT_CONTENT_TYPE_NOT_FOUND, CRYPT_CONTENT_TYPE_REPEATED);
}

X509_ATTRIBUTE* SignedCms::SignerInfo::GetSigningTimeAttr() const {
  return SingleSignedAttribute(NID_pkcs9_signingTime, "GetSigningTimeAttr", "pkcs9_signingTime",
                               CRYPT_SIGNING_TIME_NOT_FOUND, CRYPT_SIGNING_TIME_REPEATED);
}

// Reads the first value only. A null attribute, a value that is not an OID or a failed conversion
// gives empty text instead of an error; VerifyContentType later rejects the empty text.
StlString SignedCms::SignerInfo::ParseContentType(const X509_ATTRIBUTE* attribute) {
  StlString text;
  const ASN1_TYPE* value = attribute ? X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(attribute), 0)
                                     : nullptr;
  if (value && value->type == V_ASN1_OBJECT && !JVOClassLib::x509::OidText(value->value.object, text)) {
    // The failure is absorbed here, so its entries must not stay in OpenSSL's queue and be taken
    // for the cause of a later error.
    ERR_clear_error();
    text.clear();
  }
  return text;
}

time_t SignedCms::SignerInfo::ParseSigningTime(const X509_ATTRIBUTE* attribute) {
  const ASN1_TYPE* value = attribute ? X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(attribute), 0)
                                     : nullptr;
  // 0 therefore stands both for a missing signing time and for a value of another ASN.1 type.
  if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return 0;
  const ASN1_STRING* time = value->value.asn1_string;
  // Copied by its stated length, so the terminator that c_str() supplies does not depend on the
  // ASN.1 buffer having one.
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                         static_cast<size_t>(ASN1_STRING_length(time)));
  return JVO_Time_MakeGMTime(text.c_str());
}

// Unsigned attributes are outside the signature, so adding one does not invalidate it. OpenSSL
// stores its own copy, and the caller keeps the one passed in.
void SignedCms::SignerInfo::AddUnsignedAttribute(const X509Attribute& attribute) {
  RequireSigner("AddUnsignedAttribute");
  X509_ATTRIBUTE* value = const_cast<X509_ATTRIBUTE*>(attribute.GetAttribute());
  if (!value || CMS_unsigned_add1_attr(m_pSigner, value) != 1)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop, "AddUnsignedAttribute: CMS_unsigned_add1_attr() failed.",
               CRYPT_ADD_ATTRIBUTE_ERROR);
}

StlString SignedCms::SignerInfo::GetHashAlgorithmName() const {
  // Gives the long name from OpenSSL's table, such as "sha256". A NID it does not know gives null,
  // returned as empty text.
  const char* name = OBJ_nid2ln(m_nHashAlgorithm);
  return StlString(name ? name : "");
}

}  // namespace JVOCrypt2Lib
