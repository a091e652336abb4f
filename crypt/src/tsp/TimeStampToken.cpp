#include "jvo/tsp/TimeStampToken.h"

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "OpenSSLCall.h"
#include "TspDer.h"
#include "jvo/Cms.h"
#include "jvo/Ess.h"
#include "jvo/Param.h"
#include "jvo/Time.h"
#include "jvo/X509Cer.h"
#include "jvo/Ts.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"

namespace JVOTsp2Lib {

namespace {

using JVOClassLib::Owned;

// An INTEGER of the TSTInfo (serial number, nonce) as an unsigned number of at most 64 bytes.
void ReadNumber(const ASN1_INTEGER* number, TspBigNumber& out) {
  out = TspBigNumber();
  if (!number || ASN1_STRING_length(number) == 0) return;
  Owned<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(number, nullptr));
  if (!bn) TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
  if (BN_num_bits(bn.get()) > 512) TspException::Throw(TSP_OUT_OF_BOUNDS, nullptr);
  out.length = static_cast<unsigned int>(BN_bn2bin(bn.get(), out.value));
}

// Dotted text of at most 127 characters; TSP_ASN1_DECODING_ERROR otherwise.
StlString OidText(const ASN1_OBJECT* oid) {
  char buffer[128];
  const int n = oid ? OBJ_obj2txt(buffer, sizeof(buffer), oid, 1) : 0;
  if (n <= 0 || n >= static_cast<int>(sizeof(buffer))) TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
  return StlString(buffer);
}

std::wstring Wide(const StlString& text) { return Utils::MultiByte2WideChar(text.c_str(), "UTF-8"); }

std::wstring HexOrNone(const TspArray<unsigned char>& bytes) {
  if (bytes.IsEmpty()) return L"None";
  return Wide(StlString(Utils::Bin2HexStr(bytes.GetData(), bytes.GetSize(), 0, nullptr).c_str()));
}

std::wstring NumberOrNone(const TspBigNumber& n) {
  return n.length == 0 ? std::wstring(L"None") : Wide(n.ToStringDec());
}

std::wstring TimeText(time_t t) { return Utils::ConvTime_t("%d.%m.%Y %H:%M:%S", &t, false); }

using SigningCertificates = Owned<JVO_ESS_SIGNING_CERT_V2, JVO_ESS_SIGNING_CERT_V2_free>;

// The signer's ESS signing-certificate attribute of one version, decoded: null when it is absent.
// ESSCertID (RFC 2634 5.4.1) is ESSCertIDv2 (RFC 5035 5.4.1.1) without its hashAlgorithm, so one
// readable type holds both. An attribute that cannot be read, or lists nothing, sets malformed.
SigningCertificates SigningCertificatesOf(PKCS7_SIGNER_INFO* si, int nid, bool v1, bool& malformed) {
  ASN1_TYPE* value = PKCS7_get_signed_attribute(si, nid);
  if (!value) return SigningCertificates();
  if (value->type != V_ASN1_SEQUENCE) {
    malformed = true;
    return SigningCertificates();
  }
  const unsigned char* start = value->value.sequence->data;
  const long length = value->value.sequence->length;
  const unsigned char* p = start;
  SigningCertificates list(d2i_JVO_ESS_SIGNING_CERT_V2(nullptr, &p, length));
  if (!list || p != start + length || sk_JVO_ESS_CERT_ID_V2_num(list->certs) <= 0) malformed = true;
  for (int i = 0; list && v1 && i < sk_JVO_ESS_CERT_ID_V2_num(list->certs); ++i)
    if (sk_JVO_ESS_CERT_ID_V2_value(list->certs, i)->hashAlgorithm) malformed = true;
  return list;
}

// The digest an identifier names its certificate by: SHA-1 in version 1, else its hashAlgorithm
// (SHA-256 when absent); null for one OpenSSL does not know.
const EVP_MD* DigestOf(const JVO_ESS_CERT_ID_V2* id, bool v1) {
  if (v1) return EVP_sha1();
  return id->hashAlgorithm ? EVP_get_digestbyobj(id->hashAlgorithm->algorithm) : EVP_sha256();
}

// RFC 5035 5.4.1.1: issuerSerial holds the certificate's issuer as its one directoryName, and its
// serial number.
bool IssuerSerialNames(const JVO_ESS_ISSUER_SERIAL* issuerSerial, const X509* cert) {
  if (!issuerSerial || sk_GENERAL_NAME_num(issuerSerial->issuer) != 1) return false;
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(issuerSerial->issuer, 0);
  return name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(cert)) == 0 &&
         ASN1_INTEGER_cmp(issuerSerial->serialNumber, X509_get0_serialNumber(cert)) == 0;
}

// The identifier's certHash is the digest of the certificate's DER.
bool HashNames(const JVO_ESS_CERT_ID_V2* id, const EVP_MD* md, const X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!md || !id->certHash || X509_digest(cert, md, digest, &length) != 1) return false;
  return ASN1_STRING_length(id->certHash) == static_cast<int>(length) &&
         CRYPTO_memcmp(ASN1_STRING_get0_data(id->certHash), digest, length) == 0;
}

enum class Named { Signer, OtherSigner, OtherCertificate };

// RFC 5035 5.4 (RFC 3161 2.4.2): the first identifier names the certificate the signature is
// checked with; the others name further certificates of the path, which the token need not carry.
// A further one that names its certificate by issuer and serial number limits the path to that
// certificate: each certificate at hand (carried or given) with that issuer and serial number must
// be the one named. One without issuer and serial number is known by its hash alone, so no
// certificate at hand can be told to differ from it.
Named CheckNames(const JVO_ESS_SIGNING_CERT_V2& list, bool v1, const X509* signer, const STACK_OF(X509)* present) {
  const JVO_ESS_CERT_ID_V2* first = sk_JVO_ESS_CERT_ID_V2_value(list.certs, 0);
  if (!HashNames(first, DigestOf(first, v1), signer) ||
      (first->issuerSerial && !IssuerSerialNames(first->issuerSerial, signer)))
    return Named::OtherSigner;
  for (int i = 1; i < sk_JVO_ESS_CERT_ID_V2_num(list.certs); ++i) {
    const JVO_ESS_CERT_ID_V2* id = sk_JVO_ESS_CERT_ID_V2_value(list.certs, i);
    if (!id->issuerSerial) continue;
    const EVP_MD* md = DigestOf(id, v1);
    for (int k = 0; k < sk_X509_num(present); ++k) {
      const X509* x = sk_X509_value(present, k);
      if (IssuerSerialNames(id->issuerSerial, x) && !HashNames(id, md, x)) return Named::OtherCertificate;
    }
  }
  return Named::Signer;
}

}  // namespace

TimeStampToken::TimeStampToken() : m_pLogger(new TspLogger(L"TimeStampToken")) { Reset(); }

TimeStampToken::TimeStampToken(const TimeStampToken& other) : TimeStampToken() { CopyFields(other); }

TimeStampToken& TimeStampToken::operator=(const TimeStampToken& other) {
  if (this != &other) CopyFields(other);
  return *this;
}

TimeStampToken::~TimeStampToken() { delete m_pLogger; }

void TimeStampToken::CopyFields(const TimeStampToken& other) {
  m_aEncoded = other.m_aEncoded;
  m_nVersion = other.m_nVersion;
  m_serialNumber = other.m_serialNumber;
  m_nonce = other.m_nonce;
  m_szPolicyId = other.m_szPolicyId;
  m_tGenTime = other.m_tGenTime;
  m_szGenTime = other.m_szGenTime;
  m_messageImprint.hashAlgorithm = other.m_messageImprint.hashAlgorithm;
  m_messageImprint.hashedMessage = other.m_messageImprint.hashedMessage;
  m_tsaCertificate = other.m_tsaCertificate;
}

TimeStampToken* TimeStampToken::Clone() const { return new TimeStampToken(*this); }

void TimeStampToken::Reset() {
  m_aEncoded.RemoveAll();
  m_nVersion = 0;
  m_serialNumber = TspBigNumber();
  m_nonce = TspBigNumber();
  m_szPolicyId.clear();
  m_tGenTime = 0;
  m_szGenTime.clear();
  m_messageImprint.hashAlgorithm = TspHash::tspHashNone;
  m_messageImprint.hashedMessage.RemoveAll();
  m_tsaCertificate.Reset();
}

void TimeStampToken::Fail(const wchar_t* message, int code, const wchar_t* detail) const {
  if (m_pLogger->IsError()) m_pLogger->Error(message);
  TspException::Throw(code, detail);
}

void TimeStampToken::FailOpenSSL(const char* label) const {
  CallFailed(*m_pLogger, OpenSSLQueue::Log, label, TSP_SIGNATURE_VERIFICATION_ERROR);
}

void TimeStampToken::Decode(const TspArray<unsigned char>& token) {
  Decode(token.GetData(), static_cast<unsigned int>(token.GetSize()));
}

void TimeStampToken::Decode(const unsigned char* data, unsigned int size) {
  Reset();
  if (!data) TspException::Throw(TSP_BAD_PARAMETER, nullptr);
  const unsigned char* p = data;
  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(
      Checked(d2i_CMS_ContentInfo(nullptr, &p, size), TSP_INVALID_ENCODED_TOKEN));
  Owned<TS_TST_INFO, TS_TST_INFO_free> info(Checked(JVO_TS_CMS_to_TSTInfo(cms.get()), TSP_ASN1_DECODING_ERROR));
  m_nVersion = TS_TST_INFO_get_version(info.get());
  ReadNumber(TS_TST_INFO_get_serial(info.get()), m_serialNumber);
  ReadNumber(TS_TST_INFO_get_nonce(info.get()), m_nonce);
  if (const ASN1_OBJECT* policy = TS_TST_INFO_get_policy_id(info.get())) {
    if (OBJ_length(policy) == 0) TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
    m_szPolicyId = OidText(policy);
  }

  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  ASN1_OCTET_STRING* hashed = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  if (!algorithm || !hashed) TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
  m_messageImprint.hashedMessage.Append(ASN1_STRING_get0_data(hashed),
                                        static_cast<unsigned long>(ASN1_STRING_length(hashed)));
  const ASN1_OBJECT* algorithmOid = nullptr;
  X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
  m_messageImprint.hashAlgorithm = TspHash::GetHashAlgorithmByOID(OidText(algorithmOid).c_str());

  const ASN1_GENERALIZEDTIME* genTime = TS_TST_INFO_get_time(info.get());
  if (!genTime || ASN1_STRING_length(genTime) <= 0) TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
  std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(genTime)),
                   static_cast<size_t>(ASN1_STRING_length(genTime)));
  m_szGenTime = text.c_str();
  // RFC 3161 2.4.2: GeneralizedTime in UTC ("Z"), seconds optionally with a fraction.
  const size_t z = text.rfind('Z');
  if (z == std::string::npos) TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
  const size_t dot = text.rfind('.', z);
  if (dot != std::string::npos) text.erase(dot, z - dot);
  m_tGenTime = JVO_Time_MakeGMTime(text.c_str());
  if (m_tGenTime <= 0) {
    m_tGenTime = 0;
    TspException::Throw(TSP_ASN1_DECODING_ERROR, nullptr);
  }

  // The TSA certificate is the one the signer info names, wherever it stands in the set.
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
  JVOClassLib::OwnedX509List certs(CMS_get1_certs(cms.get()));
  for (int i = 0; signer && certs && i < sk_X509_num(certs.get()); ++i) {
    X509* cert = sk_X509_value(certs.get(), i);
    if (CMS_SignerInfo_cert_cmp(signer, cert) == 0) {
      m_tsaCertificate.ImportX509(cert);
      break;
    }
  }
  ERR_clear_error();
  m_aEncoded.Append(data, size);
}

TspArray<unsigned char> TimeStampToken::Encode(int bNoAttributeCert) const {
  if (m_aEncoded.IsEmpty()) TspException::Throw(TSP_NO_TOKEN, nullptr);
  if (!bNoAttributeCert) return m_aEncoded;
  const unsigned char* p = m_aEncoded.GetData();
  Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(
      Checked(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(m_aEncoded.GetSize())), TSP_INVALID_ENCODED_TOKEN));
  Owned<CMS_ContentInfo, CMS_ContentInfo_free> copy(
      Checked(JVO_CMS_SignedData_RemoveAttributeCertificates(cms.get()), TSP_ASN1_ENCODING_ERROR));
  return EncodeDer(copy.get(), i2d_CMS_ContentInfo, TSP_ASN1_ENCODING_ERROR);
}

const TspCertificate* TimeStampToken::GetTsaCertificate() const {
  return m_tsaCertificate.GetSubjectStringX500().empty() ? nullptr : &m_tsaCertificate;
}

void TimeStampToken::Verify(const TimeStampRequest& request) const {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"Verify");
  if (m_aEncoded.IsEmpty()) Fail(L"Verify: No token present.", TSP_NO_TOKEN);

  const TspArray<unsigned char>& reqHash = request.GetMessageImprint();
  if (request.GetHashAlgorithm() != m_messageImprint.hashAlgorithm ||
      reqHash != m_messageImprint.hashedMessage) {
    if (m_pLogger->IsError())
      m_pLogger->ErrorFormat(L"Verify: Hash not correct (req:%ls resp:%ls).", HexOrNone(reqHash).c_str(),
                             HexOrNone(m_messageImprint.hashedMessage).c_str());
    TspException::Throw(TSP_HASH_INCORRECT, nullptr);
  }

  const TspBigNumber& reqNonce = request.GetNonce();
  if (reqNonce.length != m_nonce.length || std::memcmp(reqNonce.value, m_nonce.value, m_nonce.length) != 0) {
    if (m_pLogger->IsError())
      m_pLogger->ErrorFormat(L"Verify: Nonce not correct (req:%ls resp:%ls).", NumberOrNone(reqNonce).c_str(),
                             NumberOrNone(m_nonce).c_str());
    TspException::Throw(TSP_NONCE_INCORRECT, nullptr);
  }

  if (!request.GetPolicyId().empty() && request.GetPolicyId() != m_szPolicyId) {
    if (m_pLogger->IsError())
      m_pLogger->ErrorFormat(L"Verify: Policy not correct (req:%ls resp:%ls).", Wide(request.GetPolicyId()).c_str(),
                             Wide(m_szPolicyId).c_str());
    TspException::Throw(TSP_POLICY_INCORRECT, nullptr);
  }

  const time_t now = time(nullptr);
  const double difference = difftime(m_tGenTime, now);
  if (difference < -kAllowedTimeDifference || difference > kAllowedTimeDifference) {
    if (m_pLogger->IsError())
      m_pLogger->ErrorFormat(
          L"Verify: Time difference is over 5 minutes (tokentime(UTC):%ls systime(UTC):%ls).",
          TimeText(m_tGenTime).c_str(), TimeText(now).c_str());
    TspException::Throw(TSP_TIME_DIFFERENCE_TOO_LARGE, nullptr);
  }

  if (!GetTsaCertificate()) Fail(L"Verify: TSA certificate not present.", TSP_NO_TSA_CERTIFICATE);
}

void TimeStampToken::VerifySignature(const TspVector<TspCertificate>* caCertificates) const {
  VerifySignature(caCertificates, nullptr, 0);
}

void TimeStampToken::VerifySignature(const TspVector<TspCertificate>* caCertificates,
                                     const TspVector<TspCertificate>* intermediates, int systemStore) const {
  if (m_aEncoded.IsEmpty()) TspException::Throw(TSP_NO_TOKEN, nullptr);
  TspArray<unsigned char> encoded = Encode(1);
  if (encoded.IsEmpty()) TspException::Throw(TSP_INVALID_ENCODED_TOKEN, nullptr);

  JVOClassLib::BorrowedX509List cas(sk_X509_new_null());
  if (!cas) TspException::Throw(TSP_OUT_OF_MEMORY, nullptr);
  for (unsigned long i = 0; caCertificates && i < caCertificates->GetSize(); ++i) {
    X509* x = caCertificates->GetAt(i).GetX509();
    if (!x) Fail(L"CA certificate is NULL.", TSP_INTERNAL_ERROR, L"pX509=NULL");
    if (!sk_X509_push(cas.get(), x)) TspException::Throw(TSP_OUT_OF_MEMORY, nullptr);
  }

  JVO_Param param = {encoded.GetData(), static_cast<int>(encoded.GetSize()), JVO_PARAM_MEMORY | JVO_PARAM_DER};
  Owned<PKCS7, PKCS7_free> p7(JVO_Param_Pkcs7Open(&param, JVO_PARAM_IN));
  if (!p7) FailOpenSSL("Error JVO_Param_Pkcs7Open");

  const bool withCas = sk_X509_num(cas.get()) > 0;
  const bool withTrust = withCas || systemStore;
  Owned<X509_STORE, X509_STORE_free> store;
  if (withTrust) {
    store.reset(X509_STORE_new());
    if (!store) FailOpenSSL("Error X509_STORE_new");
    // OpenSSL's default security level: MD5- or SHA-1-signed certificates and keys under 80
    // bits of strength are not trusted, as in every chain the verification builds.
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_get0_param(store.get()), 1);
    // The policy constraints of the authority's CAs hold, as in every chain (RFC 5280 6.1).
    if (JVO_X509Cer_SetPolicyCheck(X509_STORE_get0_param(store.get())) != 1)
      FailOpenSSL("Error X509_VERIFY_PARAM_set1_policies");
    if (!withCas && X509_STORE_set_default_paths(store.get()) != 1) FailOpenSSL("X509_STORE_set_default_paths");
    // Path helpers only: without X509_V_FLAG_PARTIAL_CHAIN a certificate that is not
    // self-signed is never a trust anchor, wherever it stands.
    for (unsigned long i = 0; intermediates && i < intermediates->GetSize(); ++i) {
      X509* x = intermediates->GetAt(i).GetX509();
      if (!x) Fail(L"CA certificate is NULL.", TSP_INTERNAL_ERROR, L"pX509=NULL");
      if (X509_check_issued(x, x) == X509_V_OK) continue;  // a root among them is not trusted
      if (X509_STORE_add_cert(store.get(), x) != 1) FailOpenSSL("X509_STORE_add_cert");
    }
    for (int i = 0; i < sk_X509_num(cas.get()); ++i) {
      X509* x = sk_X509_value(cas.get(), i);
      if (!x) FailOpenSSL("Error sk_X509_value");
      if (m_pLogger->IsDebug()) {
        char subject[512];
        X509_NAME_oneline(X509_get_subject_name(x), subject, sizeof(subject));
        m_pLogger->DebugFormat(L"certificate CA: SN=%li '%ls'", ASN1_INTEGER_get(X509_get0_serialNumber(x)),
                               Utils::MultiByte2WideChar(subject, "UTF-8").c_str());
      }
      if (X509_STORE_add_cert(store.get(), x) != 1) FailOpenSSL("X509_STORE_add_cert");
    }
    // RFC 3161 2.3: the signer must carry the (critical, sole) timeStamping key purpose.
    if (X509_STORE_set_purpose(store.get(), X509_PURPOSE_TIMESTAMP_SIGN) != 1) FailOpenSSL("X509_STORE_set_purpose");
  }
  // The configured certificates also serve to find a signer that the token does not carry.
  const int flags = PKCS7_BINARY | PKCS7_NOCRL | (withTrust ? 0 : PKCS7_NOVERIFY);
  if (PKCS7_verify(p7.get(), withCas ? cas.get() : nullptr, store.get(), nullptr, nullptr, flags) != 1)
    FailOpenSSL("PKCS7_verify");

  // A token is never taken on its own word: its signer must be a time-stamping certificate and
  // the one that the signing-certificate attribute names (RFC 3161 2.4.2, RFC 5035).
  JVOClassLib::BorrowedX509List signers(
      PKCS7_get0_signers(p7.get(), withCas ? cas.get() : nullptr, 0));
  X509* signerCert = signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
  if (!signerCert) FailOpenSSL("PKCS7_get0_signers");
  if (X509_check_purpose(signerCert, X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1)
    CallFailed(*m_pLogger, OpenSSLQueue::Drop,
               "VerifySignature: The signer lacks the critical timeStamping extended key usage.",
               TSP_SIGNATURE_VERIFICATION_ERROR);
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  // RFC 3161 2.4.1: the token names its signer in signingCertificate or signingCertificateV2;
  // each one present must name it first.
  bool malformed = false;
  const SigningCertificates v1 = SigningCertificatesOf(si, NID_id_smime_aa_signingCertificate, true, malformed);
  const SigningCertificates v2 = SigningCertificatesOf(si, NID_id_smime_aa_signingCertificateV2, false, malformed);
  if (malformed || (!v1 && !v2))
    CallFailed(*m_pLogger, OpenSSLQueue::Drop,
               "VerifySignature: The signing-certificate attribute is missing or cannot be read.",
               TSP_SIGNATURE_VERIFICATION_ERROR);
  // The certificates at hand: the signer, those the token carries and those given.
  JVOClassLib::BorrowedX509List present(sk_X509_new_null());
  if (!present || !sk_X509_push(present.get(), signerCert)) TspException::Throw(TSP_OUT_OF_MEMORY, nullptr);
  STACK_OF(X509)* carried = PKCS7_type_is_signed(p7.get()) ? p7->d.sign->cert : nullptr;
  for (int i = 0; carried && i < sk_X509_num(carried); ++i)
    if (!sk_X509_push(present.get(), sk_X509_value(carried, i))) TspException::Throw(TSP_OUT_OF_MEMORY, nullptr);
  for (int i = 0; i < sk_X509_num(cas.get()); ++i)
    if (!sk_X509_push(present.get(), sk_X509_value(cas.get(), i))) TspException::Throw(TSP_OUT_OF_MEMORY, nullptr);
  for (unsigned long i = 0; intermediates && i < intermediates->GetSize(); ++i)
    if (X509* x = intermediates->GetAt(i).GetX509())
      if (!sk_X509_push(present.get(), x)) TspException::Throw(TSP_OUT_OF_MEMORY, nullptr);
  for (const SigningCertificates* list : {&v1, &v2}) {
    if (!*list) continue;
    const Named named = CheckNames(**list, list == &v1, signerCert, present.get());
    if (named == Named::OtherSigner)
      CallFailed(*m_pLogger, OpenSSLQueue::Drop,
                 "VerifySignature: The signing-certificate attribute does not name the signer.",
                 TSP_SIGNATURE_VERIFICATION_ERROR);
    if (named == Named::OtherCertificate)
      CallFailed(*m_pLogger, OpenSSLQueue::Drop,
                 "VerifySignature: A certificate at hand differs from the one the signing-certificate attribute "
                 "names for its issuer and serial number.",
                 TSP_SIGNATURE_VERIFICATION_ERROR);
  }
}

TspTimeStamp::TspTimeStamp() : m_pLogger(new TspLogger(L"TspTimeStamp")), m_pToken(new TimeStampToken()) {}

TspTimeStamp::TspTimeStamp(const TspTimeStamp& other)
    : m_pLogger(new TspLogger(L"TspTimeStamp")), m_pToken(other.m_pToken->Clone()) {}

TspTimeStamp& TspTimeStamp::operator=(const TspTimeStamp& other) {
  if (this != &other) {
    TimeStampToken* copy = other.m_pToken->Clone();
    delete m_pToken;
    m_pToken = copy;
  }
  return *this;
}

TspTimeStamp::~TspTimeStamp() {
  delete m_pLogger;
  delete m_pToken;
}

void TspTimeStamp::Decode(const TspArray<unsigned char>& token) {
  Decode(token.GetData(), static_cast<unsigned int>(token.GetSize()));
}

void TspTimeStamp::Decode(const unsigned char* data, unsigned int size) {
  if (m_pLogger->IsDebug()) m_pLogger->DebugFormat(L"Decode(token size:%d)", static_cast<int>(size));
  if (!data) {
    if (m_pLogger->IsError()) m_pLogger->Error(L"Decode: Bad parameter - token is null");
    TspException::Throw(TSP_NO_TOKEN, nullptr);
  }
  m_pToken->Reset();
  m_pToken->Decode(data, size);
  if (m_pLogger->IsDebug()) {
    m_pLogger->DebugFormat(L"Decoded token SN:%ls Nonce:%ls GenTime:%ls", Wide(GetSerialNumberStringDec()).c_str(),
                           Wide(GetNonceStringDec()).c_str(), Wide(GetGeneralizedTime()).c_str());
    m_pLogger->DebugFormat(L"UTCTime from time_t:%ls", TimeText(GetTime()).c_str());
  }
}

TspArray<unsigned char> TspTimeStamp::Encode(int bNoAttributeCert) const {
  if (m_pLogger->IsDebug())
    m_pLogger->DebugFormat(L"Export(bNoAttributeCert=%ls)", bNoAttributeCert ? L"TRUE" : L"FALSE");
  return m_pToken->Encode(bNoAttributeCert);
}

void TspTimeStamp::VerifySignature(const TspVector<TspCertificate>* caCertificates) const {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"VerifySignature");
  m_pToken->VerifySignature(caCertificates);
}

void TspTimeStamp::Reset() { m_pToken->Reset(); }

}  // namespace JVOTsp2Lib
