#include "jvo/crypt/SignedCades.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <climits>
#include <string>

#include "CmsText.h"
#include "OpenSSLCall.h"
#include "StreamBio.h"
#include "X509Values.h"
#include "jvo/Ess.h"
#include "jvo/Pkcs7.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/crypt/X509Store.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"

namespace JVOCrypt2Lib {

using detail::Owned;
using JVOClassLib::OwnedX509List;

namespace {

// As SignedCms::Sign: content copied without line-end conversion, no S/MIME capabilities.
constexpr unsigned int kCadesSignBase = CMS_BINARY | CMS_NOSMIMECAP;

struct FreeAttributes {
  void operator()(STACK_OF(X509_ATTRIBUTE) * list) const { sk_X509_ATTRIBUTE_pop_free(list, X509_ATTRIBUTE_free); }
};
using AttributeList = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), FreeAttributes>;

// The hash number of an OpenSSL digest (the signature's digest names the attribute's hash).
CryptHash::cptHashAlgorithm HashOf(const EVP_MD* md) {
  return CryptHash::GetHashAlgorithmByName(OBJ_nid2sn(EVP_MD_get_type(md)));
}

// The hash number of a SignerInfo's digestAlgorithm; none for others.
CryptHash::cptHashAlgorithm HashOfNid(int nid) {
  switch (nid) {
    case NID_sha1: return CryptHash::cptHashSHA1;
    case NID_sha224: return CryptHash::cptHashSHA224;
    case NID_sha256: return CryptHash::cptHashSHA256;
    case NID_sha384: return CryptHash::cptHashSHA384;
    case NID_sha512: return CryptHash::cptHashSHA512;
    default: return CryptHash::cptHashNone;
  }
}

// The certificates of a store (the verifier's further certificates) and those a time-stamp token
// carries, as the untrusted certificates of the authority's path.
class CarriedCertificates : public X509Store {
 public:
  CarriedCertificates(const X509Store* extra, const JVOTsp2Lib::TspTimeStamp& stamp) {
    if (extra) m_certificates = extra->GetCertificates();
    const JVOTsp2Lib::TspArray<unsigned char> token = stamp.Encode(0);
    const unsigned char* p = token.GetData();
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.GetSize())));
    OwnedX509List certs(cms ? CMS_get1_certs(cms.get()) : nullptr);
    for (int i = 0; i < sk_X509_num(certs.get()); ++i) m_certificates.Add(X509Certificate(sk_X509_value(certs.get(), i)));
    ERR_clear_error();
  }
  int FindCertificate(X509Certificate& cert, int) override {
    for (unsigned long i = 0; i < m_certificates.GetSize(); ++i) {
      if (m_certificates.GetAt(i).Equals(cert)) {
        cert = m_certificates.GetAt(i);
        return 1;
      }
    }
    return 0;
  }
  CryptVector<X509Certificate> GetCertificates() const override { return m_certificates; }

 private:
  CryptVector<X509Certificate> m_certificates;
};

std::wstring Subject(const X509Certificate& cert) {
  try {
    return cms::Wide(cert.GetSubjectStringX500());
  } catch (const CryptException&) {
    return std::wstring();  // a name that cannot be printed is left out of the line
  }
}

}  // namespace

// ---- the SignedData ----

SignedCades::SignedCades() : m_pCadesLogger(new CryptLogger(L"SignedCades")), m_pvSigners(nullptr) {}

SignedCades::SignedCades(const CryptArray<unsigned char>& content)
    : SignedCms(content), m_pCadesLogger(new CryptLogger(L"SignedCades")), m_pvSigners(nullptr) {}

SignedCades::SignedCades(CryptArray<unsigned char>&& content)
    : SignedCms(std::move(content)), m_pCadesLogger(new CryptLogger(L"SignedCades")), m_pvSigners(nullptr) {}

SignedCades::~SignedCades() {
  delete m_pvSigners;
  m_pvSigners = nullptr;
}

void SignedCades::FailCades(const char* message, int code, const wchar_t* detail) const {
  cms::Raise(*m_pCadesLogger, message, code, detail);
}

void SignedCades::LogCades(const char* operation, const SignerCms& signer, cptCadesType type,
                           const char* detached) const {
  if (!m_pCadesLogger->IsInfo()) return;
  const X509Certificate& cert = signer.GetCertificate();
  std::wstring serial, issuer;
  try {
    serial = cms::FromUtf8(cert.GetSerialNumberStringDec());
    issuer = cms::Wide(cert.GetIssuerStringX500());
  } catch (const CryptException&) {
    // left out of the line
  }
  std::wstring line = cms::Wide(operation) + L"(";
  if (std::string(operation) != "EstimateSize") line += L"Signer:" + Subject(cert) + L" ";
  line += L"CertSN:" + serial + L" CertIssuer:" + issuer + L" Type:" + std::to_wstring(type);
  if (detached) line += L" Detached:" + cms::Wide(detached);
  m_pCadesLogger->Info((line + L")").c_str());
}

void SignedCades::FreeCms(int freeContent) {
  SignedCms::FreeCms(freeContent);
  delete m_pvSigners;
  m_pvSigners = nullptr;
}

void SignedCades::ParseCms(CMS_ContentInfo* cms) {
  SignedCms::ParseCms(cms);
  if (!CMS_get0_SignerInfos(cms)) return;
  delete m_pvSigners;
  m_pvSigners = nullptr;
  // The CAdES view of each SignerInfo the base parsed, in the same order and with the same
  // signer certificate (the attached one, else the first of the set that matches).
  std::unique_ptr<CryptVector<SignerInfo>> signers(new CryptVector<SignerInfo>());
  if (const CryptVector<SignedCms::SignerInfo>* parsed = GetSignerInfos()) {
    for (unsigned long i = 0; i < parsed->GetSize(); ++i) {
      const SignedCms::SignerInfo& base = parsed->GetAt(i);
      signers->Add(SignerInfo(this, base.GetSigner(), base.GetSignerCertificate().GetX509()));
    }
  }
  m_pvSigners = signers.release();
}

CMS_SignerInfo* SignedCades::AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags) {
  return AddCadesSigner(cms, signer, flags);
}

CMS_SignerInfo* SignedCades::AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer, unsigned int flags) {
  return AddCadesSigner(cms, signer, flags);
}

CMS_SignerInfo* SignedCades::AddCadesSigner(CMS_ContentInfo* cms, const SignerCms& signer, unsigned int flags) {
  if (!cms)
    FailCades("AddSignerCades: Bad parameter - pCms is null", CRYPT_INVALID_PARAMETER,
              L"SignedCades - pCms=NULL");
  const X509Certificate& cert = signer.GetCertificate();
  if (!cert.GetX509())
    FailCades("AddSignerCades: Signer certificate is null.", CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  EVP_PKEY* key = cert.GetPrivateKey() ? cert.GetPrivateKey()->GetKeyEVP() : nullptr;
  if (!key) FailCades("AddSignerCades: Signer private key is not set.", CRYPT_SIGNER_KEY_UNUSABLE);
  cert.Verify(signer.GetVerifyOption(), nullptr, nullptr);
  const EVP_MD* md = SignerDigest(signer, "AddSignerCades");
  CMS_SignerInfo* added = CMS_add1_signer(cms, cert.GetX509(), key, md, flags);
  if (!added)
    CallFailed(*m_pCadesLogger, OpenSSLQueue::Log, "AddSignerCades: CMS_add1_signer() failed.",
               CRYPT_ADD_SIGNER_ERROR);

  // ETSI EN 319 122-1 5.2.2: signingCertificate for SHA-1 signatures, signingCertificateV2 with
  // the signature's hash otherwise. The finalisation adds contentType and messageDigest to it.
  const SigningCertificateAttribute attribute(cert, nullptr, HashOf(md));
  if (!attribute.GetAttribute())
    FailCades("AddSignerCades: Cannot create signing certificate attribute - GetX509Attr()=NULL",
              CRYPT_ASN1_ENCODING_ERROR);
  if (!CMS_signed_add1_attr(added, const_cast<X509_ATTRIBUTE*>(attribute.GetAttribute())))
    CallFailed(*m_pCadesLogger, OpenSSLQueue::Log, "AddSignerCades: CMS_signed_add1_attr() failed.",
               CRYPT_ASN1_ENCODING_ERROR);
  return added;
}

void SignedCades::Sign(const SignerCades& signer, cptCadesType type, int detached) {
  LogCades("Sign", signer, type, detached ? "TRUE" : "FALSE");
  SignedCms::Sign(signer, detached);
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty())
    FailCades("Sign: Signer is not present.", CRYPT_NO_SIGNER, L"SignedCades - no signer");
  m_pvSigners->GetAt(0).Upgrade(type, signer.GetTspClient());
}

void SignedCades::SignDetached(const SignerCades& signer, cptCadesType type, std::istream& content) {
  Owned<BIO, BIO_free_all> bio(detail::NewIstreamBio(content));
  if (!bio) FailCades("SignDetached: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  SignDetached(signer, type, bio.get());
}

void SignedCades::SignDetached(const SignerCades& signer, cptCadesType type, BIO* content) {
  LogCades("SignDetached", signer, type, "TRUE");
  SignedCms::SignDetached(signer, content);
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty())
    FailCades("SignDetached: Signer is not present.", CRYPT_NO_SIGNER, L"SignedCades - no signer");
  m_pvSigners->GetAt(0).Upgrade(type, signer.GetTspClient());
}

void SignedCades::SignDigest(const SignerCades& signer, cptCadesType type, const CryptArray<unsigned char>& hash) {
  LogCades("SignDigest", signer, type, nullptr);
  SignedCms::SignDigest(signer, hash);
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty())
    FailCades("SignDigest: Signer is not present.", CRYPT_NO_SIGNER, L"SignedCades - no signer");
  m_pvSigners->GetAt(0).Upgrade(type, signer.GetTspClient());
}

void SignedCades::CoSign(const SignerCades& signer, cptCadesType type) {
  LogCades("CoSign", signer, type, nullptr);
  SignedCms::CoSign(signer);
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty())
    FailCades("CoSign: Signer is not present.", CRYPT_NO_SIGNER, L"SignedCades - no signer");
  // CMS_add1_signer appends: the new SignerInfo is the last.
  m_pvSigners->GetAt(m_pvSigners->GetSize() - 1).Upgrade(type, signer.GetTspClient());
}

void SignedCades::CoSignDetached(const SignerCades& signer, cptCadesType type, std::istream& content) {
  Owned<BIO, BIO_free_all> bio(detail::NewIstreamBio(content));
  if (!bio) FailCades("CoSignDetached: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  CoSignDetached(signer, type, bio.get());
}

void SignedCades::CoSignDetached(const SignerCades& signer, cptCadesType type, BIO* content) {
  LogCades("CoSignDetached", signer, type, nullptr);
  SignedCms::CoSignDetached(signer, content);
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty())
    FailCades("CoSignDetached: Signer is not present.", CRYPT_NO_SIGNER, L"SignedCades - no signer");
  m_pvSigners->GetAt(m_pvSigners->GetSize() - 1).Upgrade(type, signer.GetTspClient());
}

void SignedCades::Upgrade(cptCadesType type, JVOTsp2Lib::TspClient* client) {
  if (m_pCadesLogger->IsInfo()) m_pCadesLogger->Info((L"Upgrade(Type:" + std::to_wstring(type) + L")").c_str());
  if (!GetCms()) FailCades("Upgrade: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty()) FailCades("Upgrade: Signer is not present.", CRYPT_NO_SIGNER);
  for (unsigned long i = 0; i < m_pvSigners->GetSize(); ++i) {
    SignerInfo signer(m_pvSigners->GetAt(i));
    signer.Upgrade(type, client);
  }
}

void SignedCades::UpdateSignerCades(const SignerInfo& signerInfo) {
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty())
    FailCades("UpdateSignerCades: Signer is not present.", CRYPT_INTERNAL_ERROR,
              L"SignedCades - m_pvSigners=NULL");
  unsigned long index = 0;
  if (!m_pvSigners->Find(signerInfo, index, 0))
    FailCades("UpdateSignerCades: Bad parameter - signer not found", CRYPT_INVALID_PARAMETER,
              L"SignedCades - signer not found");
  SignerInfo& element = m_pvSigners->GetAt(index);
  if (&element != &signerInfo) element = signerInfo;
}

void SignedCades::Verify(const VerifierCades& verifier, cptCadesType type) {
  if (m_pCadesLogger->IsInfo())
    m_pCadesLogger->Info((L"Verify(VerifyOption:" + std::to_wstring(verifier.GetVerifyOption()) + L")").c_str());
  if (!GetCms()) FailCades("Verify: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  EnsureParsed();
  if (!m_pvSigners || m_pvSigners->IsEmpty()) FailCades("Verify: Signer is not present.", CRYPT_NO_SIGNER);
  for (unsigned long i = 0; i < m_pvSigners->GetSize(); ++i) {
    SignerInfo signer(m_pvSigners->GetAt(i));
    signer.Verify(verifier, type);
  }
}

void SignedCades::VerifyDetached(const VerifierCades& verifier, cptCadesType type, std::istream& content) {
  Owned<BIO, BIO_free_all> bio(detail::NewIstreamBio(content));
  if (!bio) FailCades("VerifyDetached: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);
  VerifyDetached(verifier, type, bio.get());
}

void SignedCades::VerifyDetached(const VerifierCades& verifier, cptCadesType type, BIO* content) {
  if (!GetCms()) FailCades("VerifyDetached: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  if (!content)
    FailCades("VerifyDetached: Bad parameter - content is null", CRYPT_INVALID_PARAMETER,
              L"SignedCades - pBioContent=NULL");
  if (!IsDetached())
    FailCades("VerifyDetached: Bad parameter - the SignedData holds its content", CRYPT_INVALID_PARAMETER,
              L"SignedCades - not detached");
  const ContentScope scope(*this, content);
  Verify(verifier, type);
}

void SignedCades::VerifyDigest(const VerifierCades& verifier, cptCadesType type,
                               const CryptArray<unsigned char>& digest) {
  if (!GetCms()) FailCades("VerifyDigest: CMS not present - m_pCms is null", CRYPT_NO_MESSAGE);
  if (digest.IsEmpty())
    FailCades("VerifyDigest: Bad parameter - digest is empty", CRYPT_INVALID_PARAMETER,
              L"SignedCades - digest is empty");
  const ContentScope scope(*this, digest);
  Verify(verifier, type);
}

long SignedCades::EstimateSize(const SignerCades& signer, cptCadesType type, int detached) const {
  LogCades("EstimateSize", signer, type, detached ? "TRUE" : "FALSE");
  if (!detached && GetContent().IsEmpty())
    FailCades("EstimateSize: Signed content not set - m_aContent is empty", CRYPT_NO_CONTENT);
  const X509Certificate& cert = signer.GetCertificate();
  if (!cert.GetX509())
    FailCades("EstimateSize: Signer certificate is null.", CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  EVP_PKEY* key = cert.GetPrivateKey() ? cert.GetPrivateKey()->GetKeyEVP() : nullptr;
  if (!key) FailCades("EstimateSize: Signer private key is not set.", CRYPT_SIGNER_KEY_UNUSABLE);
  const EVP_MD* md = SignerDigest(signer, "EstimateSize");

  OwnedX509List certs(EnumSignerCertificates(signer, 1));
  const CryptArray<unsigned char>& content = GetContent();
  Owned<BIO, BIO_free_all> bio(content.IsEmpty() || content.GetSize() > static_cast<unsigned long>(INT_MAX)
                                   ? BIO_new(BIO_s_mem())
                                   : BIO_new_mem_buf(content.GetData(), static_cast<int>(content.GetSize())));
  if (!bio) FailCades("EstimateSize: pBioContent=NULL", CRYPT_OUT_OF_MEMORY);

  const SigningCertificateAttribute attribute(cert, nullptr, HashOf(md));
  if (!attribute.GetAttribute()) FailCades("EstimateSize: GetX509Attr()=NULL", CRYPT_ASN1_ENCODING_ERROR);
  AttributeList attributes(sk_X509_ATTRIBUTE_new_null());
  X509_ATTRIBUTE* copy = X509_ATTRIBUTE_dup(attribute.GetAttribute());
  if (!copy || !attributes || !sk_X509_ATTRIBUTE_push(attributes.get(), copy)) {
    X509_ATTRIBUTE_free(copy);
    CallFailed(*m_pCadesLogger, OpenSSLQueue::Drop, "EstimateSize: X509_ATTRIBUTE_dup() failed - pAttr=NULL",
               CRYPT_INTERNAL_ERROR);
  }

  unsigned int flags = Flags(kCadesSignBase, signer, detached);
  // A CAdES signature always has signed attributes (contentType among them), whatever the
  // signer's setting; CMS_sign places the further certificates even under CMS_NOCERTS.
  flags &= ~static_cast<unsigned int>(CMS_NOATTR);
  if (sk_X509_num(certs.get()) > 0) flags &= ~static_cast<unsigned int>(CMS_NOCERTS);
  const int size = JVO_PKCS7_GetSignSize(cert.GetX509(), key, certs.get(), bio.get(), static_cast<int>(flags),
                                         md, attributes.get(), nullptr);
  if (size < 1) {
    if (m_pCadesLogger->IsError()) m_pCadesLogger->Error(L"EstimateSize: Failed to estimate signature size.");
    if (size < 0 && m_pCadesLogger->IsError())
      m_pCadesLogger->ErrorsOpenSSL(StlString("EstimateSize: JVO_PKCS7_GetSignSize() failed."));
    ERR_clear_error();
    return 0;
  }
  // Signing with type 2 and above adds a signature time stamp to the new signature.
  return type >= cptCadesT ? size + kTimeStampReserve : size;
}

// ---- one SignerInfo ----

SignedCades::SignerInfo::SignerInfo(const SignedCades* owner, const CMS_SignerInfo* signer, const X509* certificate)
    : SignedCms::SignerInfo(owner, signer, certificate),
      m_pCadesOwner(owner),
      m_pLogger(new CryptLogger(L"SignedCades.SignerInfo")) {
  ParseSignerInfo(signer, certificate);
}

SignedCades::SignerInfo::SignerInfo(const SignerInfo& other)
    : SignedCms::SignerInfo(other),
      m_pCadesOwner(other.m_pCadesOwner),
      m_signingCertificate(other.m_signingCertificate),
      m_vTimeStamps(other.m_vTimeStamps),
      m_pLogger(new CryptLogger(L"SignedCades.SignerInfo")) {}

SignedCades::SignerInfo& SignedCades::SignerInfo::operator=(const SignerInfo& other) {
  if (this != &other) {
    SignedCms::SignerInfo::operator=(other);
    m_pCadesOwner = other.m_pCadesOwner;
    m_signingCertificate = other.m_signingCertificate;
    m_vTimeStamps = other.m_vTimeStamps;
  }
  return *this;
}

SignedCades::SignerInfo::~SignerInfo() {}

void SignedCades::SignerInfo::Fail(const char* message, int code, const wchar_t* detail) const {
  cms::Raise(*m_pLogger, message, code, detail);
}

void SignedCades::SignerInfo::ParseSignerInfo(const CMS_SignerInfo* signer, const X509* certificate) {
  if (!signer)
    Fail("ParseSignerInfo: Bad parameter - pSigner is null", CRYPT_INVALID_PARAMETER,
         L"SignedCades::SignerInfo - pSigner=NULL");
  if (CMS_signed_get_attr_count(const_cast<CMS_SignerInfo*>(signer)) <= 0)
    Fail("ParseSignerInfo: No signed attributes.", CRYPT_INVALID_MESSAGE_FORMAT);
  SignedCms::SignerInfo::ParseSignerInfo(signer, certificate);
  X509_ATTRIBUTE* attribute = GetSigningCertAttr();
  if (!attribute) Fail("ParseSignerInfo: pSigningCert=NULL", CRYPT_ASN1_DECODING_ERROR);
  m_signingCertificate = ParseSigningCertificate(attribute);
  m_vTimeStamps = ParseSignatureTimeStamps(signer);
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetSigningCertAttr() const {
  CMS_SignerInfo* si = GetSigner();
  if (!si)
    Fail("GetSigningCertAttr: m_pSigner is null", CRYPT_INTERNAL_ERROR,
         L"SignedCades::SignerInfo - m_pSigner = NULL");
  // Version 1 when present (RFC 5035 5.4: a verifier may accept either), else version 2.
  int nid = NID_id_smime_aa_signingCertificate;
  int count = GetSignedAttrCount(nid);
  if (count == 0) {
    nid = NID_id_smime_aa_signingCertificateV2;
    count = GetSignedAttrCount(nid);
  }
  if (count == 0)
    Fail("GetSigningCertAttr: Signed attribute signing certificate not found.",
         CRYPT_SIGNING_CERTIFICATE_NOT_FOUND);
  if (count > 1)
    Fail("GetSigningCertAttr: Signed attribute signing certificate occurs more than once.",
         CRYPT_SIGNING_CERTIFICATE_REPEATED);
  return CMS_signed_get_attr(si, CMS_signed_get_attr_by_NID(si, nid, -1));
}

SigningCertificateAttribute SignedCades::SignerInfo::ParseSigningCertificate(X509_ATTRIBUTE* attribute) const {
  if (!attribute) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"SignedCades::SignerInfo - pAttr = NULL");
  return SigningCertificateAttribute(attribute);
}

CryptVector<TimeStampAttribute> SignedCades::SignerInfo::ParseSignatureTimeStamps(const CMS_SignerInfo* signer) const {
  CryptVector<TimeStampAttribute> stamps;
  CMS_SignerInfo* si = const_cast<CMS_SignerInfo*>(signer);
  if (!si) return stamps;
  for (int at = -1; (at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, at)) >= 0;)
    stamps.Add(TimeStampAttribute(CMS_unsigned_get_attr(si, at)));
  return stamps;
}

void SignedCades::SignerInfo::Upgrade(cptCadesType type, JVOTsp2Lib::TspClient* client) {
  if (m_pLogger->IsInfo())
    m_pLogger->Info((L"Upgrade(Signer:" + Subject(GetSignerCertificate()) + L" Type:" + std::to_wstring(type) + L")")
                        .c_str());
  int count = GetSignedAttrCount(NID_id_smime_aa_signingCertificate);
  if (count == 0) count = GetSignedAttrCount(NID_id_smime_aa_signingCertificateV2);
  if (count == 0)
    Fail("Upgrade: Missing signing certificate attribute.", CRYPT_SIGNING_CERTIFICATE_NOT_FOUND);
  if (count > 1)
    Fail(("Upgrade: More signing certificate attributes (AttrCount=" + std::to_string(count) + ").").c_str(),
         CRYPT_SIGNING_CERTIFICATE_REPEATED);
  if (type <= cptCadesBES) {
    if (m_pLogger->IsDebug()) m_pLogger->Debug(L"Upgrade: CAdES-BES upgrade not necessary.");
    return;
  }
  const int archives = GetUnsignedAttrCount(NID_id_smime_aa_ets_archiveTimeStamp);
  if (type == cptCadesT || GetUnsignedAttrCount(NID_id_smime_aa_timeStampToken) == 0) {
    // A signature time stamp after an archive time stamp would fall outside what it covers.
    if (archives > 0)
      Fail("Upgrade: Cannot add signature timestamp. Archive timestamp found.", CRYPT_INVALID_PARAMETER);
    AddTimeStamp(client);
  }
  const_cast<SignedCades*>(m_pCadesOwner)->UpdateSignerCades(*this);
}

void SignedCades::SignerInfo::AddTimeStamp(JVOTsp2Lib::TspClient* client) {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"Adding timestamp...");
  if (!client)
    Fail("AddTimeStamp: Bad parameter - pTspClient is null", CRYPT_INVALID_PARAMETER,
         L"SignedCades::SignerInfo - pTspClient=NULL");
  if (client->GetHashAlgorithm() == JVOTsp2Lib::TspHash::tspHashNone) {
    const CryptHash::cptHashAlgorithm derived = HashOfNid(GetHashAlgorithm());
    if (derived == CryptHash::cptHashNone)
      Fail("AddTimeStamp: Bad parameter - Hash algorithm not set", CRYPT_INVALID_PARAMETER,
           L"SignedCades::SignerInfo - pTspClient->GetHashAlgorithm()=tspHashNone");
    // The numbering of the two libraries' hashes is the same.
    client->SetHashAlgorithm(static_cast<JVOTsp2Lib::TspHash::tspHashAlgorithm>(derived));
  }
  // ETSI EN 319 122-1 5.3: the time stamp is over the signature value.
  const CryptArray<unsigned char> hash =
      ComputeSignatureHash(GetSigner(), static_cast<CryptHash::cptHashAlgorithm>(client->GetHashAlgorithm()));
  const JVOTsp2Lib::TspTimeStamp timeStamp =
      client->TimeStamp(hash.GetData(), static_cast<unsigned int>(hash.GetSize()), 1);
  AddUnsignedAttribute(TimeStampAttribute::CreateFromTimeStamp(timeStamp));
  m_vTimeStamps = ParseSignatureTimeStamps(GetSigner());
}

CryptArray<unsigned char> SignedCades::SignerInfo::ComputeSignatureHash(const CMS_SignerInfo* signer,
                                                                        CryptHash::cptHashAlgorithm hash) const {
  if (!signer)
    Fail("ComputeSignatureHash: Bad parameter - pSigner is null", CRYPT_INVALID_PARAMETER,
         L"SignedCades::SignerInfo - pSigner=NULL");
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(const_cast<CMS_SignerInfo*>(signer));
  if (!value || ASN1_STRING_length(value) <= 0)
    Fail("ComputeSignatureHash: No signature data.", CRYPT_INVALID_SIGNATURE);
  CryptHash digest(hash);
  digest.Update(ASN1_STRING_get0_data(value), static_cast<unsigned long>(ASN1_STRING_length(value)));
  CryptArray<unsigned char> out;
  digest.Finish(out);
  return out;
}

void SignedCades::SignerInfo::Verify(const VerifierCades& verifier, cptCadesType) {
  if (m_pLogger->IsInfo())
    m_pLogger->Info((L"Verify(Signer:" + Subject(GetSignerCertificate()) + L" VerifyOption:" +
                     std::to_wstring(verifier.GetVerifyOption()) + L")")
                        .c_str());
  CMS_SignerInfo* si = GetSigner();
  if (!si) Fail("Verify: Signer is not present.", CRYPT_NO_SIGNER);
  if (m_pCadesOwner->IsDetached() && !m_pCadesOwner->HasContentToVerify())
    Fail("Verify: Signed content not set - m_aContent is empty", CRYPT_NO_CONTENT);
  const X509* found = FindSignerCertificate(si, verifier);
  if (!found) Fail("Verify: Signer certificate not found.", CRYPT_SIGNER_CERTIFICATE_NOT_FOUND);
  CMS_SignerInfo_set1_signer_cert(si, const_cast<X509*>(found));
  EVP_PKEY* key = nullptr;
  CMS_SignerInfo_get0_algs(si, &key, nullptr, nullptr, nullptr);
  if (!key)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop, "Verify: Signer certificate not set.",
               CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  VerifySignature(si);
  VerifyContentType(GetContentType());
  VerifySigningCert(m_signingCertificate, found);
  // Before the signer's certificate: a token that fails never lends its time to anything.
  const bool authorityStatusUnknown = VerifyTimeStamps(verifier);

  const int option = verifier.GetVerifyOption();
  if (option == X509Certificate::cptVerifyIssuer || option == X509Certificate::cptVerifyChain)
    X509Certificate(found).Verify(static_cast<X509Certificate::cptVerifyOption>(option), nullptr,
                                  verifier.GetChainPolicy());
  if (authorityStatusUnknown)
    JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_AUTHORITY_REVOCATION_UNKNOWN, nullptr);
}

bool SignedCades::SignerInfo::VerifyTimeStamps(const VerifierCades& verifier) const {
  // The authority is judged as the signer is: with the signer's chain, its own chain too.
  const X509ChainPolicy* policy =
      verifier.GetVerifyOption() == X509Certificate::cptVerifyChain ? verifier.GetChainPolicy() : nullptr;
  bool statusUnknown = false;
  for (unsigned long i = 0; i < m_vTimeStamps.GetSize(); ++i) {
    const JVOTsp2Lib::TspTimeStamp& stamp = m_vTimeStamps.GetAt(i).GetTimeStamp();
    // The token's signature, by the time-stamping certificate it carries and names.
    try {
      stamp.VerifySignature(nullptr);
    } catch (const JVOTsp2Lib::TspException&) {
      if (m_pLogger->IsError()) m_pLogger->Error(L"Verify: Signature time stamp does not verify.");
      throw;
    }
    // Its imprint must be the digest of this signature value (ETSI EN 319 122-1 5.3).
    const JVOTsp2Lib::TspMessageImprint& imprint = stamp.GetMessageImprint();
    if (imprint.hashAlgorithm == JVOTsp2Lib::TspHash::tspHashNone) {
      if (m_pLogger->IsError()) m_pLogger->Error(L"Verify: Signature time stamp hash algorithm not supported.");
      JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_ALGORITHM_NOT_SUPPORTED, nullptr);
    }
    const CryptArray<unsigned char> expected =
        ComputeSignatureHash(GetSigner(), static_cast<CryptHash::cptHashAlgorithm>(imprint.hashAlgorithm));
    const JVOTsp2Lib::TspArray<unsigned char>& stamped = imprint.hashedMessage;
    if (stamped.GetSize() != expected.GetSize() ||
        CRYPTO_memcmp(stamped.GetData(), expected.GetData(), expected.GetSize()) != 0) {
      if (m_pLogger->IsError()) m_pLogger->Error(L"Verify: Signature time stamp does not match the signature value.");
      JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_HASH_INCORRECT, nullptr);
    }
    if (!policy) continue;
    try {
      VerifyTimeStampAuthority(stamp, *policy);
    } catch (const JVOTsp2Lib::TspException& e) {
      if (e.GetErrorNumber() != JVOTsp2Lib::TSP_AUTHORITY_REVOCATION_UNKNOWN) throw;
      statusUnknown = true;
    }
  }
  return statusUnknown;
}

void SignedCades::SignerInfo::VerifyTimeStampAuthority(const JVOTsp2Lib::TspTimeStamp& stamp,
                                                       const X509ChainPolicy& signerPolicy) const {
  const JVOTsp2Lib::TspCertificate* authority = stamp.GetTsaCertificate();
  if (!authority || !authority->GetX509() || stamp.GetTime() <= 0) {
    if (m_pLogger->IsError()) m_pLogger->Error(L"Verify: Signature time stamp names no authority or time.");
    JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_SIGNATURE_VERIFICATION_ERROR, nullptr);
  }
  // RFC 3161 2.3 and 4.3: the authority's certificate was valid for time stamping when it
  // stamped, on a path to a root the verifier trusts; the certificates the token carries help
  // to find that path.
  X509ChainPolicy policy(signerPolicy);
  policy.SetVerificationTime(stamp.GetTime());
  CarriedCertificates carried(signerPolicy.GetExtraStore(), stamp);
  policy.SetExtraStore(&carried);
  X509Chain chain(policy);
  chain.SetPurpose(X509_PURPOSE_TIMESTAMP_SIGN);
  try {
    chain.Build(X509Certificate(authority->GetX509()));
  } catch (const CryptException& e) {
    // The path to the trusted roots was found (the chain is built before its revocation data is
    // asked for), only a certificate's revocation status is missing: not a forgery.
    if (e.GetErrorNumber() == CRYPT_REVOCATION_STATUS_UNKNOWN) {
      if (m_pLogger->IsError())
        m_pLogger->Error(L"Verify: Revocation status of the signature time stamp authority is unknown.");
      JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_AUTHORITY_REVOCATION_UNKNOWN, nullptr);
    }
    // Revoked when it stamped, or since for a compromised key (RFC 3161 4).
    if (e.GetErrorNumber() == CRYPT_CERTIFICATE_REVOKED) {
      if (m_pLogger->IsError()) m_pLogger->Error(L"Verify: Signature time stamp authority is revoked.");
      JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_AUTHORITY_REVOKED, nullptr);
    }
    if (m_pLogger->IsError())
      m_pLogger->Error((L"Verify: Signature time stamp authority is not trusted (" + std::to_wstring(e.GetErrorNumber()) +
                        L").")
                           .c_str());
    JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_SIGNATURE_VERIFICATION_ERROR, nullptr);
  } catch (const JVOOcsp2Lib::OcspException& e) {
    if (m_pLogger->IsError())
      m_pLogger->Error((L"Verify: Signature time stamp authority is not trusted (OCSP " +
                        std::to_wstring(e.GetErrorNumber()) + L").")
                           .c_str());
    JVOTsp2Lib::TspException::Throw(JVOTsp2Lib::TSP_SIGNATURE_VERIFICATION_ERROR, nullptr);
  }
}

void SignedCades::SignerInfo::VerifySigningCert(const SigningCertificateAttribute& attribute,
                                                const X509* certificate) const {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"VerifySigningCert()");
  const CryptArray<unsigned char> value = attribute.GetValue();
  if (value.IsEmpty())
    Fail("VerifySigningCert: Bad parameter - attr.GetValue() is empty", CRYPT_INVALID_PARAMETER,
         L"SignedCades::SignerInfo - aEssSignCert.IsEmpty()");
  if (!certificate)
    Fail("VerifySigningCert: Bad parameter - pSignerCert is null", CRYPT_INVALID_PARAMETER,
         L"SignedCades::SignerInfo - pSignerCert=NULL");
  X509* cert = const_cast<X509*>(certificate);

  // RFC 2634 5.4: ESSCertID is ESSCertIDv2 (RFC 5035 5.4.1.1) without its hashAlgorithm, so one
  // decoder reads both versions; a version-1 identifier that names an algorithm is malformed.
  const bool v1 = attribute.GetOID() == SigningCertificateAttribute::kOidV1;
  const unsigned char* p = value.GetData();
  const long length = static_cast<long>(value.GetSize());
  Owned<JVO_ESS_SIGNING_CERT_V2, JVO_ESS_SIGNING_CERT_V2_free> decoded(d2i_JVO_ESS_SIGNING_CERT_V2(nullptr, &p, length));
  const JVO_ESS_CERT_ID_V2* first = decoded && decoded->certs && sk_JVO_ESS_CERT_ID_V2_num(decoded->certs) > 0
                                        ? sk_JVO_ESS_CERT_ID_V2_value(decoded->certs, 0)
                                        : nullptr;
  if (!decoded || p != value.GetData() + length || (v1 && first && first->hashAlgorithm))
    CallFailed(*m_pLogger, OpenSSLQueue::Drop,
               v1 ? "VerifySigningCert: Decode signing certificate attribute error."
                  : "VerifySigningCert: Decode signing certificate V2 attribute error.",
               CRYPT_ASN1_DECODING_ERROR);
  if (!decoded->certs) {
    if (v1)
      Fail("VerifySigningCert: pEssSignCert->cert_ids is null.", CRYPT_INTERNAL_ERROR,
           L"SignedCades::SignerInfo - pEssCertIds=NULL");
    Fail("VerifySigningCert: pEssCertIdsV2->certs is null.", CRYPT_INTERNAL_ERROR,
         L"SignedCades::SignerInfo - pEssCertIdsV2=NULL");
  }
  if (!first) Fail("VerifySigningCert: Unsupported hash algorithm.", CRYPT_ALGORITHM_NOT_SUPPORTED);

  if (first->issuerSerial) {
    const GENERAL_NAMES* names = first->issuerSerial->issuer;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(cert)) != 0)
        Fail("VerifySigningCert: Certificate issuer does not match the signing certificate.",
             CRYPT_SIGNING_CERTIFICATE_MISMATCH);
    }
    if (ASN1_INTEGER_cmp(first->issuerSerial->serialNumber, X509_get0_serialNumber(cert)) != 0)
      Fail("VerifySigningCert: Certificate serial number does not match the signing certificate.",
           CRYPT_SIGNING_CERTIFICATE_MISMATCH);
  }

  const EVP_MD* md = v1 ? EVP_sha1() : first->hashAlgorithm ? EVP_get_digestbyobj(first->hashAlgorithm->algorithm) : EVP_sha256();
  if (!md) Fail("VerifySigningCert: Unsupported hash algorithm.", CRYPT_ALGORITHM_NOT_SUPPORTED);
  const ASN1_OCTET_STRING* stated = first->certHash;
  if (!stated || ASN1_STRING_length(stated) != EVP_MD_get_size(md))
    Fail("VerifySigningCert: Certificate hash size incorrect.", CRYPT_INTERNAL_ERROR,
         L"nHashSize=pHash->length()");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (X509_digest(cert, md, digest, &digestLength) != 1)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop, "VerifySigningCert: Failed to compute certificate hash.",
               CRYPT_HASH_GENERATION_ERROR);
  if (digestLength != static_cast<unsigned int>(ASN1_STRING_length(stated)) ||
      CRYPTO_memcmp(digest, ASN1_STRING_get0_data(stated), digestLength) != 0)
    Fail("VerifySigningCert: Certificate hash does not match the signing certificate.",
         CRYPT_SIGNING_CERTIFICATE_MISMATCH);
}

}  // namespace JVOCrypt2Lib
