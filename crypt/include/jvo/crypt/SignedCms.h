// CMS SignedData (RFC 5652) of the crypto library: signing content (enveloping or detached)
// or a digest with one signer, co-signing, DER decoding and encoding, the size estimate of a
// signature, the parsed view of a SignedData and the verification of its signers.
// Failures raise CryptException after an ERROR line.
#pragma once

#include <openssl/pem.h>  // before cms.h: declares the CMS PEM functions
#include <openssl/cms.h>

#include <ctime>
#include <iosfwd>
#include <utility>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/X509Attribute.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOCrypt2Lib {

class VerifierCms;

class SignedCms {
 public:
  // Which signers the finalisation gives a signingTime attribute. The crypto library of the
  // PKI library gives it to every signer with signed attributes; the signing library only to
  // signers whose signed-attributes option is on (a PAdES signature keeps its signing time in
  // the PDF). One process-wide setting, chosen by the library that carries this code.
  enum cptSigningTimeRule : int {
    cptSigningTimeWithSignedAttributes = 0,
    cptSigningTimeWhenAsked = 1,
  };
  static void SetSigningTimeRule(cptSigningTimeRule rule);
  static cptSigningTimeRule GetSigningTimeRule();

  // The read-only view of one SignerInfo of the SignedData its owner holds; valid while the
  // owner holds that SignedData.
  class SignerInfo {
   public:
    // Parses signer at once; certificate (may be null) is the signer's when known.
    SignerInfo(const SignedCms* owner, const CMS_SignerInfo* signer, const X509* certificate);
    SignerInfo(const SignerInfo& other);
    // Keeps its own logger.
    SignerInfo& operator=(const SignerInfo& other);
    virtual ~SignerInfo();

    virtual void ParseSignerInfo(const CMS_SignerInfo* signer, const X509* certificate);

    // The same SignerInfo of the same owner.
    bool operator==(const SignerInfo& other) const {
      return m_pOwner == other.m_pOwner && m_pSigner == other.m_pSigner;
    }
    bool operator!=(const SignerInfo& other) const { return !(*this == other); }

    int HasSignedAttributes() const;
    int GetSignedAttrCount(int nid) const;
    // oid: dotted text only.
    int GetSignedAttrCount(const char* oid) const;
    int GetUnsignedAttrCount(int nid) const;
    int GetUnsignedAttrCount(const char* oid) const;
    // The one contentType or signingTime attribute: CRYPT_CONTENT_TYPE_NOT_FOUND or
    // CRYPT_SIGNING_TIME_NOT_FOUND when missing, CRYPT_CONTENT_TYPE_REPEATED or
    // CRYPT_SIGNING_TIME_REPEATED when repeated.
    X509_ATTRIBUTE* GetContentTypeAttr() const;
    X509_ATTRIBUTE* GetSigningTimeAttr() const;
    // Dotted OID of the first value, empty unless it is an OBJECT IDENTIFIER.
    static StlString ParseContentType(const X509_ATTRIBUTE* attribute);
    // The first value as a UTCTime or GeneralizedTime; 0 for anything else.
    static time_t ParseSigningTime(const X509_ATTRIBUTE* attribute);
    void AddUnsignedAttribute(const X509Attribute& attribute);
    // OpenSSL's long name of the digest ("sha256").
    StlString GetHashAlgorithmName() const;

    // Every check of this SignerInfo (see SignedCms::Verify).
    void Verify(const VerifierCms& verifier);
    // The SignerInfo's own certificate, else the last matching candidate of the verifier; null
    // when none matches.
    const X509* FindSignerCertificate(const CMS_SignerInfo* signer, const VerifierCms& verifier);
    // The signature (over the signed attributes) and the digest of the owner's content:
    // CRYPT_INVALID_SIGNATURE invalid signature or digest mismatch, CRYPT_HASH_VALUE_INCORRECT
    // digest too big for the key, CRYPT_SIGNATURE_VERIFICATION_ERROR other failures.
    void VerifySignature(const CMS_SignerInfo* signer);
    // CRYPT_CONTENT_TYPE_MISMATCH when oid is not the owner's content type.
    void VerifyContentType(const StlString& oid);
    // The content's digest made elsewhere against signer's messageDigest (CRYPT_INVALID_SIGNATURE
    // when it differs) or, without signed attributes, against its signature;
    // CRYPT_HASH_VALUE_INCORRECT for a digest of another length.
    void VerifyContentDigest(CMS_SignerInfo* signer, const CryptArray<unsigned char>& digest);

    const SignedCms* GetOwner() const { return m_pOwner; }
    CMS_SignerInfo* GetSigner() const { return m_pSigner; }
    long GetVersion() const { return m_nVersion; }
    const StlString& GetContentType() const { return m_szContentType; }
    time_t GetSigningTime() const { return m_tSigningTime; }
    int GetHashAlgorithm() const { return m_nHashAlgorithm; }
    const X509Certificate& GetSignerCertificate() const { return m_signerCertificate; }

   private:
    void RequireSigner(const char* operation) const;
    // The object of a dotted OID (the caller frees it); CRYPT_INTERNAL_ERROR for other texts.
    ASN1_OBJECT* Object(const char* oid, const char* operation) const;
    X509_ATTRIBUTE* SingleSignedAttribute(int nid, const char* operation, const char* name,
                                          int missing, int repeated) const;
    [[noreturn]] void Fail(const char* message, int code, const wchar_t* detail = nullptr) const;

    const SignedCms* m_pOwner;
    CMS_SignerInfo* m_pSigner;
    long m_nVersion;
    StlString m_szContentType;
    time_t m_tSigningTime;
    int m_nHashAlgorithm;
    X509Certificate m_signerCertificate;
    CryptLogger* m_pLogger;
  };

  SignedCms();
  // Content to sign, or the content of a detached signature to check: a copy of content.
  explicit SignedCms(const CryptArray<unsigned char>& content);
  // The same without a copy: content's storage is taken over and the caller's array is left
  // empty (SignedCms cms(std::move(content))).
  explicit SignedCms(CryptArray<unsigned char>&& content);
  SignedCms(const SignedCms&) = delete;
  SignedCms& operator=(const SignedCms&) = delete;
  virtual ~SignedCms();

  // A new SignedData over the content with one signer. An enveloping signature holds the content
  // in the SignedData too, since it goes into the output.
  void Sign(const SignerCms& signer, int detached);
  // The same over size bytes at content, which the SignedData borrows for its encapsulated
  // content instead of a copy (a message of megabytes): content must stay as it is while the
  // object holds this signature (until it signs again, is replaced or goes); GetContent stays
  // empty.
  void Sign(const SignerCms& signer, const unsigned char* content, size_t size, int detached);
  // A new detached SignedData over content read from the stream or BIO in blocks, to its end: the
  // memory used does not grow with the content, which the object does not keep (GetContent stays as
  // it was). A stream that fails before its end raises CRYPT_SIGNING_ERROR and nothing is signed.
  void SignDetached(const SignerCms& signer, std::istream& content);
  void SignDetached(const SignerCms& signer, BIO* content);
  // A new detached SignedData whose signer signs hash, the digest of content made elsewhere.
  void SignDigest(const SignerCms& signer, const CryptArray<unsigned char>& hash);
  // Adds a signer over the content to the SignedData held; the signers present stay untouched.
  void CoSign(const SignerCms& signer);
  // The same for a detached SignedData whose content is read from the stream or BIO in blocks
  // (CRYPT_INVALID_PARAMETER when the SignedData held is not detached).
  void CoSignDetached(const SignerCms& signer, std::istream& content);
  void CoSignDetached(const SignerCms& signer, BIO* content);
  // Every SignerInfo in order; the first failure raises.
  void Verify(const VerifierCms& verifier);
  // The same for a detached SignedData whose content is read once, in blocks, from the stream
  // or BIO (instead of GetContent); a stream that fails before its end raises CRYPT_INTERNAL_ERROR.
  void VerifyDetached(const VerifierCms& verifier, std::istream& content);
  void VerifyDetached(const VerifierCms& verifier, BIO* content);
  // The same against digest, the content's digest made elsewhere with the signers' digest
  // algorithm: a signer's messageDigest (or, without signed attributes, its signature) must
  // match it; CRYPT_HASH_VALUE_INCORRECT when its length is not that of the signer's digest.
  void VerifyDigest(const VerifierCms& verifier, const CryptArray<unsigned char>& digest);

  virtual void Decode(const CryptArray<unsigned char>& der);
  // Empty when no SignedData is held.
  virtual CryptArray<unsigned char> Encode() const;
  // An upper bound of the DER size Sign would produce; 0 when it cannot be estimated.
  long EstimateSize(const SignerCms& signer, int detached) const;

  // Frees the SignedData and the parsed fields; the content only with freeContent.
  virtual void FreeCms(int freeContent);
  // Fills the parsed fields from cms, which the object holds.
  virtual void ParseCms(CMS_ContentInfo* cms);
  // Checks the signer and adds it to cms (CMS_add1_signer); returns the new SignerInfo.
  virtual CMS_SignerInfo* AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer,
                                       unsigned int flags);

  // Adds the co-signer's certificate set, leaving out certificates cms already holds.
  void AddSignerCertificates(CMS_ContentInfo* cms, const SignerCms& signer);
  // The include option's certificates (the signer's own left out with skipSigner), then the
  // further certificates; a new list of copies that the caller frees with its certificates.
  STACK_OF(X509)* EnumSignerCertificates(const SignerCms& signer, int skipSigner) const;

  // Finalisation of one SignerInfo, leaving every other signer of cms as it is. Each returns
  // 1 or 0 with the reason on OpenSSL's error queue.
  // Digests the content read from the BIO (and stores it when cms is enveloping and its content
  // is still to be filled in), then signs.
  static int FinalizeSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, BIO* content,
                            unsigned int flags);
  // Signs over a digest made elsewhere.
  static int FinalizeDigestSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer,
                                  unsigned char* hash, unsigned int length, unsigned int flags);
  // Adds signingTime where the signing-time rule asks for it and signs the DER set of the
  // signed attributes.
  static int SignSigner(CMS_SignerInfo* signer, unsigned int flags);
  // Adds a signingTime attribute: time, or now when null.
  static int AddSigningTime(CMS_SignerInfo* signer, ASN1_TIME* time);

  static StlString ParseContentType(const ASN1_OBJECT* type);
  static CryptVector<X509Certificate> ParseCertificates(const STACK_OF(X509)* certificates);
  static CryptVector<SignerInfo>* CreateSignerInfos(const SignedCms* owner,
                                                    const STACK_OF(CMS_SignerInfo)* signers,
                                                    const STACK_OF(X509)* certificates);
  // 0 when certificate is the one the SignerIdentifier names.
  static int CompareSignerCertificate(CMS_SignerInfo* signer, X509* certificate);

  CMS_ContentInfo* GetCms() const { return m_pCms; }
  // The parsed view of a SignedData that this object made itself is built on first use: a
  // signature that is only encoded needs none of it.
  long GetVersion() const {
    EnsureParsed();
    return m_nVersion;
  }
  int IsDetached() const {
    EnsureParsed();
    return m_nDetached;
  }
  const CryptArray<unsigned char>& GetContent() const { return m_aContent; }
  void SetContent(const CryptArray<unsigned char>& content) { m_aContent = content; }
  // Takes content's storage over; the caller's array is left empty.
  void SetContent(CryptArray<unsigned char>&& content) { m_aContent = std::move(content); }
  const StlString& GetContentType() const {
    EnsureParsed();
    return m_szContentType;
  }
  const CryptVector<X509Certificate>& GetCertificates() const {
    EnsureParsed();
    return m_vCertificates;
  }
  // Null when nothing was parsed.
  CryptVector<SignerInfo>* GetSignerInfos() const {
    EnsureParsed();
    return m_pSignerInfos;
  }

 protected:
  // The flag word of an operation: base bits, no signed attributes and no certificates from
  // the signer, detached on request.
  static unsigned int Flags(unsigned int base, const SignerCms& signer, int detached);
  [[noreturn]] void Fail(const char* message, int code, const wchar_t* detail = nullptr) const;
  [[noreturn]] void FailOpenSSL(const char* message, int code) const;
  // Makes cms, just made by this object, the SignedData held; it is parsed on first use.
  void Hold(CMS_ContentInfo* cms);
  // borrow: an enveloping SignedData takes content itself as its encapsulated content.
  void SignBytes(const SignerCms& signer, const unsigned char* content, size_t size, int detached, bool borrow);
  // Parses the SignedData held when Hold left that to its first use (through ParseCms, with the
  // derived class's part).
  void EnsureParsed() const;
  // Reads the digest of the signer's hash setting; CRYPT_ALGORITHM_NOT_SUPPORTED after
  // "<operation>: pDigest is null".
  const EVP_MD* SignerDigest(const SignerCms& signer, const char* operation) const;
  void LogSigner(const char* operation, const SignerCms& signer, const char* detached) const;
  // Copies of the signer's path under its trust store (include options 2 and 3).
  void AddChainCertificates(STACK_OF(X509)* list, const SignerCms& signer, int skipSigner) const;
  // Whether a detached SignedData's content can be checked: held, being read from a stream or
  // given as a digest.
  bool HasContentToVerify() const { return !m_aContent.IsEmpty() || m_pContentDigests || m_pContentDigest; }

  // For the length of one VerifyDetached or VerifyDigest: the digests of the content read from a
  // BIO (OpenSSL's digest BIO chain over it, read to its end; CRYPT_INTERNAL_ERROR when the content
  // cannot be read), or a digest given.
  class ContentScope {
   public:
    ContentScope(SignedCms& owner, BIO* content);
    ContentScope(SignedCms& owner, const CryptArray<unsigned char>& digest);
    ~ContentScope();
    ContentScope(const ContentScope&) = delete;
    ContentScope& operator=(const ContentScope&) = delete;

   private:
    SignedCms& m_owner;
    BIO* m_pContent;
  };

  CMS_ContentInfo* m_pCms;
  long m_nVersion;
  int m_nDetached;
  CryptArray<unsigned char> m_aContent;
  StlString m_szContentType;
  CryptVector<X509Certificate> m_vCertificates;
  CryptLogger* m_pLogger;
  CryptVector<SignerInfo>* m_pSignerInfos;
  BIO* m_pContentDigests;
  const CryptArray<unsigned char>* m_pContentDigest;
  // Hold left the parsing of m_pCms to EnsureParsed.
  bool m_bParsePending;
  // The encapsulated content of m_pCms when it is a caller's bytes, given back before m_pCms
  // goes.
  ASN1_OCTET_STRING* m_pLentContent = nullptr;
};

}  // namespace JVOCrypt2Lib
