// CAdES signed data (ETSI TS 101 733 / EN 319 122): CMS signatures that carry a
// signing-certificate attribute, raised from CAdES-BES to CAdES-T by a signature time stamp
// obtained through the time-stamp client, and verified with the signing-certificate attribute
// and the signature time stamps. Failures raise CryptException after an ERROR line; failures of
// the time-stamp client and of time-stamp tokens raise TspException.
#pragma once

#include <memory>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/SigningCertificateAttribute.h"
#include "jvo/crypt/TimeStampAttribute.h"
#include "jvo/crypt/VerifierCms.h"

namespace JVOTsp2Lib {
class TspClient;
}

namespace JVOCrypt2Lib {

class SignedCades : public SignedCms {
 public:
  // 1 CAdES-BES (no time stamp is added); 2 CAdES-T, which always adds a signature time stamp;
  // 3 and above add one only when the SignerInfo has none; 0 and below behave like 1.
  using cptCadesType = int;
  static constexpr cptCadesType cptCadesBES = 1;
  static constexpr cptCadesType cptCadesT = 2;

  // The CAdES view of one SignerInfo of the SignedData its owner holds.
  class SignerInfo : public SignedCms::SignerInfo {
   public:
    // Parses the CAdES attributes at once: CRYPT_INVALID_MESSAGE_FORMAT without signed attributes,
    // CRYPT_SIGNING_CERTIFICATE_NOT_FOUND without a signing-certificate attribute,
    // CRYPT_SIGNING_CERTIFICATE_REPEATED with two of the chosen version; a bad signature time stamp
    // raises TspException.
    SignerInfo(const SignedCades* owner, const CMS_SignerInfo* signer, const X509* certificate);
    SignerInfo(const SignerInfo& other);
    // Keeps its own logger.
    SignerInfo& operator=(const SignerInfo& other);
    ~SignerInfo() override;

    void ParseSignerInfo(const CMS_SignerInfo* signer, const X509* certificate) override;

    // The one signing-certificate signed attribute: version 1 when present, else version 2.
    X509_ATTRIBUTE* GetSigningCertAttr() const;
    SigningCertificateAttribute ParseSigningCertificate(X509_ATTRIBUTE* attribute) const;
    // One element per signatureTimeStampToken unsigned attribute of signer, in order.
    CryptVector<TimeStampAttribute> ParseSignatureTimeStamps(const CMS_SignerInfo* signer) const;

    // Adds a signature time stamp as type asks (see cptCadesType) and writes the new state back
    // into the owner's list.
    void Upgrade(cptCadesType type, JVOTsp2Lib::TspClient* client);
    // Adds one signature time stamp over the signature value. A client without hash algorithm
    // gets the SignerInfo's digest algorithm, and keeps it.
    void AddTimeStamp(JVOTsp2Lib::TspClient* client);
    // The checks of a CMS SignerInfo (the content type always), the signing-certificate attribute
    // against the signer's certificate, each signature time stamp (its signature, and its imprint
    // against the signature value: TspException TSP_HASH_INCORRECT when it stamps other bytes; when
    // the verifier checks the signer's chain, the authority's chain to the same trusted roots for
    // time stamping at the token's time: TspException TSP_SIGNATURE_VERIFICATION_ERROR), then the
    // signer's certificate as the verifier asks. The type changes nothing.
    void Verify(const VerifierCades& verifier, cptCadesType type);
    // CRYPT_SIGNING_CERTIFICATE_MISMATCH unless the attribute names certificate (issuer, serial
    // number, certificate hash); CRYPT_ALGORITHM_NOT_SUPPORTED for an empty identifier list or an
    // unknown hash.
    void VerifySigningCert(const SigningCertificateAttribute& attribute, const X509* certificate) const;
    // The digest of the signature value of signer; CRYPT_INVALID_SIGNATURE without signature
    // octets.
    CryptArray<unsigned char> ComputeSignatureHash(const CMS_SignerInfo* signer,
                                                   CryptHash::cptHashAlgorithm hash) const;

    const SigningCertificateAttribute& GetSigningCertificateAttribute() const { return m_signingCertificate; }
    const CryptVector<TimeStampAttribute>& GetSignatureTimeStamps() const { return m_vTimeStamps; }

   private:
    [[noreturn]] void Fail(const char* message, int code, const wchar_t* detail = nullptr) const;
    // Each signature time stamp: its signature, its imprint, and (with a chain policy) its
    // authority's path at its time. True when an authority's path holds but the revocation
    // status of one of its certificates could not be had (raised once the signer's own
    // certificate has been checked: the signer's verdict comes first).
    bool VerifyTimeStamps(const VerifierCades& verifier) const;
    // TspException TSP_SIGNATURE_VERIFICATION_ERROR unless the token's signer has a path to the
    // policy's trusted roots for time stamping, judged at the token's time;
    // TSP_AUTHORITY_REVOCATION_UNKNOWN when the path holds but revocation data for it is missing.
    void VerifyTimeStampAuthority(const JVOTsp2Lib::TspTimeStamp& stamp, const X509ChainPolicy& policy) const;

    const SignedCades* m_pCadesOwner;
    SigningCertificateAttribute m_signingCertificate;
    CryptVector<TimeStampAttribute> m_vTimeStamps;
    std::unique_ptr<CryptLogger> m_pLogger;
  };

  SignedCades();
  // Content to sign, or the content of a detached signature to check: a copy of content.
  explicit SignedCades(const CryptArray<unsigned char>& content);
  // The same without a copy: content's storage is taken over, the caller's array is left empty.
  explicit SignedCades(CryptArray<unsigned char>&& content);
  ~SignedCades() override;

  // A new SignedData over the content with one CAdES signer, upgraded to type with the
  // signer's time-stamp client. When the upgrade fails, the CAdES-BES signature stays held.
  void Sign(const SignerCades& signer, cptCadesType type, int detached);
  // The same, detached, over content read from the stream or BIO in blocks (see
  // SignedCms::SignDetached).
  void SignDetached(const SignerCades& signer, cptCadesType type, std::istream& content);
  void SignDetached(const SignerCades& signer, cptCadesType type, BIO* content);
  // The same over a digest of the content made elsewhere (detached).
  void SignDigest(const SignerCades& signer, cptCadesType type, const CryptArray<unsigned char>& hash);
  // Adds a CAdES signer and upgrades it alone; the signers present stay untouched.
  void CoSign(const SignerCades& signer, cptCadesType type);
  // The same for a detached SignedData whose content is read from the stream or BIO.
  void CoSignDetached(const SignerCades& signer, cptCadesType type, std::istream& content);
  void CoSignDetached(const SignerCades& signer, cptCadesType type, BIO* content);
  // Upgrades every SignerInfo in order; the first failure ends it (those before keep their time
  // stamps).
  void Upgrade(cptCadesType type, JVOTsp2Lib::TspClient* client);
  // Verifies every SignerInfo in order; the first failure raises.
  void Verify(const VerifierCades& verifier, cptCadesType type);
  // The same with a detached SignedData's content read once from the stream or BIO, or against
  // the content's digest made elsewhere (see SignedCms::VerifyDetached and VerifyDigest).
  void VerifyDetached(const VerifierCades& verifier, cptCadesType type, std::istream& content);
  void VerifyDetached(const VerifierCades& verifier, cptCadesType type, BIO* content);
  void VerifyDigest(const VerifierCades& verifier, cptCadesType type, const CryptArray<unsigned char>& digest);
  // An upper bound of the DER size Sign would produce; plus kTimeStampReserve for type 2.
  // 0 when it cannot be estimated.
  long EstimateSize(const SignerCades& signer, cptCadesType type, int detached) const;

  void FreeCms(int freeContent) override;
  void ParseCms(CMS_ContentInfo* cms) override;
  // Every signer this class adds gets the signing-certificate attribute.
  CMS_SignerInfo* AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags) override;
  // The checks of AddSignerCms, CMS_add1_signer, then the signing-certificate attribute for the
  // signer's certificate and digest.
  virtual CMS_SignerInfo* AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer, unsigned int flags);
  // Stores signerInfo's state over the equal element of the list.
  virtual void UpdateSignerCades(const SignerInfo& signerInfo);

  // The CAdES view of the SignerInfos, beside and in the order of GetSignerInfos(); null when
  // nothing was parsed.
  CryptVector<SignerInfo>* GetCadesSignerInfos() const {
    EnsureParsed();
    return m_pvSigners;
  }

  // Bytes the size estimate adds for one signature time stamp: the attribute around a token of
  // an RSA-signed time stamp that carries its TSA certificate.
  static constexpr long kTimeStampReserve = 4000;

 private:
  CMS_SignerInfo* AddCadesSigner(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags);
  void LogCades(const char* operation, const SignerCms& signer, cptCadesType type, const char* detached) const;
  [[noreturn]] void FailCades(const char* message, int code, const wchar_t* detail = nullptr) const;

  std::unique_ptr<CryptLogger> m_pCadesLogger;
  CryptVector<SignerInfo>* m_pvSigners;
};

}  // namespace JVOCrypt2Lib
