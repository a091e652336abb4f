#include "jvo/ocsp/OcspResponse.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "OpenSSLErrors.h"
#include "jvo/X509Cer.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/classlib/X509Values.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/ocsp/OcspHash.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {

using JVOClassLib::Owned;
using JVOClassLib::x509::CopyOctets;
using JVOClassLib::x509::GeneralizedTimeToTime;
using JVOClassLib::x509::ToDer;

namespace {

StlString HexText(const OcspArray<unsigned char>& bytes) {
  return JVOClassLib::x509::HexText<StlString, Utils>(bytes);
}

// RFC 6960 4.2.1: ResponseData ::= SEQUENCE { version [0] EXPLICIT Version
// DEFAULT v1, ... }. OpenSSL has no accessor for it, so read the DER.
long long ResponseDataVersion(const OCSP_RESPDATA* data) {
  unsigned char* der = nullptr;
  const int length = i2d_OCSP_RESPDATA(const_cast<OCSP_RESPDATA*>(data), &der);
  if (length < 1) return 0;
  long long version = 0;
  const unsigned char* p = der;
  long inner = 0;
  int tag = 0, cls = 0;
  if (!(ASN1_get_object(&p, &inner, &tag, &cls, length) & 0x80) && tag == V_ASN1_SEQUENCE) {
    const unsigned char* q = p;
    long fieldLength = 0;
    if (!(ASN1_get_object(&q, &fieldLength, &tag, &cls, inner) & 0x80) &&
        cls == V_ASN1_CONTEXT_SPECIFIC && tag == 0) {
      ASN1_INTEGER* value = d2i_ASN1_INTEGER(nullptr, &q, fieldLength);
      if (value) {
        int64_t v = 0;
        if (ASN1_INTEGER_get_int64(&v, value) == 1) version = v;
        ASN1_INTEGER_free(value);
      }
    }
  }
  OPENSSL_free(der);
  ERR_clear_error();
  return version;
}

// The failures of the response classes: an ERROR line when a text is given (and the level is on),
// OpenSSL's error queue emptied, then the exception.
[[noreturn]] void Fail(const OcspLogger& logger, int code, const wchar_t* detail, const wchar_t* log) {
  if (log && logger.IsError()) logger.Error(log);
  ERR_clear_error();
  OcspException::Throw(code, detail);
}

// The same after an OpenSSL call: the line is the text and OpenSSL's error queue.
[[noreturn]] void FailOpenSSL(const OcspLogger& logger, int code, const wchar_t* detail, const char* log) {
  if (logger.IsError()) logger.ErrorsOpenSSL(StlString(log));
  ERR_clear_error();
  OcspException::Throw(code, detail);
}

// True when `expected` holds exactly the digest.
bool DigestEquals(const EVP_MD* md, const OcspArray<unsigned char>& expected,
                  const unsigned char* digest, unsigned int length) {
  return md && expected.GetSize() == length && length > 0 &&
         std::memcmp(expected.GetData(), digest, length) == 0;
}

}  // namespace

// ---------------------------------------------------------------- responder id

void OcspResponderId::Reset() {
  m_wszName = L"";
  m_aKeyHash.RemoveAll();
}

// ------------------------------------------------------------ single response

OcspSingleResponse::OcspSingleResponse(const OCSP_SINGLERESP* single)
    : m_pLogger(new OcspLogger(L"OcspSingleResponse")), m_dtThisUpdate(0), m_dtNextUpdate(0),
      m_dtRevocationTime(0), m_nRevocationReason(-1), m_eCertStatus(ocspCertStatusUnknown),
      m_pSerialNumber(nullptr), m_nHashAlgorithmNid(NID_undef) {
  try {
    Parse(single);
  } catch (...) {
    BN_free(m_pSerialNumber);
    delete m_pLogger;
    throw;
  }
}

OcspSingleResponse::OcspSingleResponse(const OcspSingleResponse& other)
    : m_pLogger(new OcspLogger(L"OcspSingleResponse")), m_dtThisUpdate(0), m_dtNextUpdate(0),
      m_dtRevocationTime(0), m_nRevocationReason(-1), m_eCertStatus(ocspCertStatusUnknown),
      m_pSerialNumber(nullptr), m_nHashAlgorithmNid(NID_undef) {
  try {
    *this = other;
  } catch (...) {
    delete m_pLogger;
    throw;
  }
}

OcspSingleResponse& OcspSingleResponse::operator=(const OcspSingleResponse& other) {
  if (this == &other) return *this;
  BIGNUM* serial = nullptr;
  if (other.m_pSerialNumber) {
    serial = BN_dup(other.m_pSerialNumber);
    if (!serial) OcspException::Throw(OCSP_E_OUT_OF_MEMORY, nullptr);
  }
  m_aIssuerNameHash = other.m_aIssuerNameHash;
  m_aIssuerKeyHash = other.m_aIssuerKeyHash;
  BN_free(m_pSerialNumber);
  m_pSerialNumber = serial;
  m_dtThisUpdate = other.m_dtThisUpdate;
  m_dtNextUpdate = other.m_dtNextUpdate;
  m_dtRevocationTime = other.m_dtRevocationTime;
  m_nRevocationReason = other.m_nRevocationReason;
  m_eCertStatus = other.m_eCertStatus;
  m_nHashAlgorithmNid = other.m_nHashAlgorithmNid;
  return *this;
}

OcspSingleResponse::~OcspSingleResponse() {
  BN_free(m_pSerialNumber);
  delete m_pLogger;
}

void OcspSingleResponse::Parse(const OCSP_SINGLERESP* single) {
  if (!single) Fail(*m_pLogger, OCSP_E_BAD_PARAMETER, L"pSingleResp=NULL", L"Parse: pSingleResp=NULL");
  OCSP_SINGLERESP* s = const_cast<OCSP_SINGLERESP*>(single);

  int reason = OCSP_REVOKED_STATUS_NOSTATUS;
  ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
  const int status = OCSP_single_get0_status(s, &reason, &revoked, &thisUpdate, &nextUpdate);
  if (status < 0) Fail(*m_pLogger, OCSP_E_PARSE, L"nCertStatus<0", L"Parse: Error OCSP_single_get0_status");

  m_eCertStatus = status;
  if (thisUpdate) m_dtThisUpdate = GeneralizedTimeToTime(thisUpdate);
  if (nextUpdate) m_dtNextUpdate = GeneralizedTimeToTime(nextUpdate);
  if (revoked) m_dtRevocationTime = GeneralizedTimeToTime(revoked);
  m_nRevocationReason =
      status == V_OCSP_CERTSTATUS_REVOKED && reason != OCSP_REVOKED_STATUS_NOSTATUS ? reason : -1;

  ASN1_OCTET_STRING *nameHash = nullptr, *keyHash = nullptr;
  ASN1_OBJECT* algorithm = nullptr;
  ASN1_INTEGER* serial = nullptr;
  OCSP_id_get0_info(&nameHash, &algorithm, &keyHash, &serial,
                    const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(s)));
  m_pSerialNumber = serial ? ASN1_INTEGER_to_BN(serial, nullptr) : nullptr;
  if (!m_pSerialNumber) {
    Fail(*m_pLogger, OCSP_E_PARSE, L"ASN1_INTEGER_to_BN() failed", L"Parse: Parsing certificate serial number failed.");
  }
  CopyOctets(nameHash, m_aIssuerNameHash);
  CopyOctets(keyHash, m_aIssuerKeyHash);
  m_nHashAlgorithmNid = algorithm ? OBJ_obj2nid(algorithm) : NID_undef;
}

void OcspSingleResponse::CheckValidity(long tolerance) const {
  if (m_dtThisUpdate == 0) {
    Fail(*m_pLogger, OCSP_E_RESPONSE_NOT_TIME_VALID, L"m_dtThisUpdate=0", L"CheckValidity: m_dtThisUpdate=0");
  }
  Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> thisUpdate(ASN1_GENERALIZEDTIME_new());
  if (!thisUpdate) Fail(*m_pLogger, OCSP_E_INTERNAL, L"pThisUpdate=NULL", L"CheckValidity: pThisUpdate=NULL");
  if (!ASN1_GENERALIZEDTIME_set(thisUpdate.get(), m_dtThisUpdate)) {
    Fail(*m_pLogger, OCSP_E_INTERNAL, nullptr,
         L"CheckValidity: Error ASN1_GENERALIZEDTIME_set(pThisUpdate, m_dtThisUpdate)");
  }
  Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> nextUpdate;
  if (m_dtNextUpdate != 0) {
    nextUpdate.reset(ASN1_GENERALIZEDTIME_new());
    if (!nextUpdate) Fail(*m_pLogger, OCSP_E_INTERNAL, L"pNextUpdate=NULL", L"CheckValidity: pNextUpdate=NULL");
    if (!ASN1_GENERALIZEDTIME_set(nextUpdate.get(), m_dtNextUpdate)) {
      Fail(*m_pLogger, OCSP_E_INTERNAL, nullptr,
           L"CheckValidity: Error ASN1_GENERALIZEDTIME_set(pNextUpdate, m_dtNextUpdate)");
    }
  }
  // No maximum age: thisUpdate may be as old as it likes.
  if (OCSP_check_validity(thisUpdate.get(), nextUpdate.get(), tolerance, -1) != 1) {
    if (m_pLogger->IsError()) m_pLogger->ErrorsOpenSSL(StlString("CheckValidity: Error OCSP_check_validity"));
    Fail(*m_pLogger, OCSP_E_RESPONSE_NOT_TIME_VALID, nullptr, nullptr);
  }
}

bool OcspSingleResponse::Matches(const X509* cert, const X509* issuer) const {
  if (!cert || !issuer || !m_pSerialNumber) return false;
  const EVP_MD* md = EVP_get_digestbynid(m_nHashAlgorithmNid);
  if (!md) return false;

  Owned<BIGNUM, BN_free> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!serial || BN_cmp(serial.get(), m_pSerialNumber) != 0) return false;

  // The issuer name as the certificate carries it, the key as the issuer holds it.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_NAME_digest(X509_get_issuer_name(cert), md, digest, &length) != 1 ||
      !DigestEquals(md, m_aIssuerNameHash, digest, length)) {
    ERR_clear_error();
    return false;
  }
  if (X509_pubkey_digest(issuer, md, digest, &length) != 1 ||
      !DigestEquals(md, m_aIssuerKeyHash, digest, length)) {
    ERR_clear_error();
    return false;
  }
  return true;
}

StlString OcspSingleResponse::GetCertificateSerialNumberDec() const {
  StlString text;
  if (m_pSerialNumber && !JVOClassLib::x509::NumberText(m_pSerialNumber, false, text)) {
    Fail(*m_pLogger, OCSP_E_INTERNAL, L"BN_bn2dec() failed", L"GetCertificateSerialNumberDec: BN_bn2dec() failed.");
  }
  return text;
}

StlString OcspSingleResponse::GetCertificateSerialNumberHex() const {
  StlString text;
  if (m_pSerialNumber && !JVOClassLib::x509::NumberText(m_pSerialNumber, true, text)) {
    Fail(*m_pLogger, OCSP_E_INTERNAL, L"BN_bn2hex() failed", L"GetCertificateSerialNumberHex: BN_bn2hex() failed.");
  }
  return text;
}

StlString OcspSingleResponse::GetIssuerNameHashHex() const { return HexText(m_aIssuerNameHash); }

StlString OcspSingleResponse::GetIssuerKeyHashHex() const { return HexText(m_aIssuerKeyHash); }

// ------------------------------------------------------------------- response

OcspResponse::OcspResponse()
    : m_pLogger(new OcspLogger(L"OcspResponse")), m_nVersion(0), m_dtProducedAt(0), m_eStatus(0),
      m_pResponderCert(nullptr) {
  Reset();
}

OcspResponse::OcspResponse(const OcspResponse& other)
    : m_pLogger(new OcspLogger(L"OcspResponse")), m_nVersion(0), m_dtProducedAt(0), m_eStatus(0),
      m_pResponderCert(nullptr) {
  try {
    CopyFrom(other);
  } catch (...) {
    delete m_pResponderCert;
    delete m_pLogger;
    throw;
  }
}

OcspResponse& OcspResponse::operator=(const OcspResponse& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

void OcspResponse::CopyFrom(const OcspResponse& other) {
  OcspCertificate* responder =
      other.m_pResponderCert ? new OcspCertificate(*other.m_pResponderCert) : nullptr;
  try {
    m_aResponse = other.m_aResponse;
    m_ResponderId.m_wszName = other.m_ResponderId.m_wszName;
    m_ResponderId.m_aKeyHash = other.m_ResponderId.m_aKeyHash;
    m_vSingleResponses = other.m_vSingleResponses;
  } catch (...) {
    delete responder;
    throw;
  }
  m_nVersion = other.m_nVersion;
  m_dtProducedAt = other.m_dtProducedAt;
  m_eStatus = other.m_eStatus;
  delete m_pResponderCert;
  m_pResponderCert = responder;
}

OcspResponse::~OcspResponse() {
  delete m_pResponderCert;
  delete m_pLogger;
}

void OcspResponse::Reset() {
  m_aResponse.RemoveAll();
  m_eStatus = 0;
  m_dtProducedAt = 0;
  m_nVersion = 0;
  m_ResponderId.Reset();
  m_vSingleResponses.RemoveAll();
  delete m_pResponderCert;
  m_pResponderCert = nullptr;
}

void OcspResponse::Decode(const OcspArray<unsigned char>& response) {
  Decode(response.GetData(), response.GetSize());
}

void OcspResponse::Decode(const unsigned char* data, unsigned long size) {
  if (!data) Fail(*m_pLogger, OCSP_E_NO_RESPONSE, nullptr, L"Decode: pResponse=NULL");
  if (size == 0) Fail(*m_pLogger, OCSP_E_SIZE_MISMATCH, nullptr, L"Decode: nSize=0");
  Reset();
  m_aResponse.Append(data, size);
  if (size > static_cast<unsigned long>(LONG_MAX))
    Fail(*m_pLogger, OCSP_E_INVALID_RESPONSE, nullptr, L"Decode: Error d2i_OCSP_RESPONSE");
  const unsigned char* p = data;
  Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(size)));
  if (!response) Fail(*m_pLogger, OCSP_E_INVALID_RESPONSE, nullptr, L"Decode: Error d2i_OCSP_RESPONSE");
  Parse(response.get());
}

void OcspResponse::Parse(const OCSP_RESPONSE* response) {
  if (!response) Fail(*m_pLogger, OCSP_E_BAD_PARAMETER, L"pResp=NULL", L"Parse: pResp is NULL");
  // What an earlier parse left goes first (the encoded bytes are Decode's).
  m_dtProducedAt = 0;
  m_nVersion = 0;
  m_ResponderId.Reset();
  m_vSingleResponses.RemoveAll();
  delete m_pResponderCert;
  m_pResponderCert = nullptr;
  m_eStatus = OCSP_response_status(const_cast<OCSP_RESPONSE*>(response));
  if (m_eStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) return;

  Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(
      OCSP_response_get1_basic(const_cast<OCSP_RESPONSE*>(response)));
  if (!basic) Fail(*m_pLogger, OCSP_E_INVALID_RESPONSE, nullptr, L"Parse: Error OCSP_response_get1_basic");
  const OCSP_RESPDATA* data = OCSP_resp_get0_respdata(basic.get());
  if (!data) Fail(*m_pLogger, OCSP_E_INVALID_RESPONSE, nullptr, L"Parse: pRespData is NULL");

  m_nVersion = ResponseDataVersion(data);

  const ASN1_GENERALIZEDTIME* producedAt = OCSP_resp_get0_produced_at(basic.get());
  if (!producedAt) Fail(*m_pLogger, OCSP_E_PARSE, L"pRespData->producetAt=NULL", L"Parse: Bad producedAt");
  m_dtProducedAt = GeneralizedTimeToTime(producedAt);

  const ASN1_OCTET_STRING* keyHash = nullptr;
  const X509_NAME* name = nullptr;
  if (OCSP_resp_get0_id(basic.get(), &keyHash, &name) != 1 || (!keyHash && !name)) {
    Fail(*m_pLogger, OCSP_E_PARSE, L"pRespData->responderId=NULL", L"Parse: Bad responderId");
  }
  if (keyHash) {
    if (ToDer(keyHash, i2d_ASN1_OCTET_STRING, m_ResponderId.m_aKeyHash) < 1) {
      Fail(*m_pLogger, OCSP_E_PARSE, nullptr, L"Parse: Error OCSP_RESPID_KEY");
    }
  } else {
    StlStringW printed;
    if (!JVOClassLib::x509::PrintName<Utils>(name, 0, printed)) {
      Fail(*m_pLogger, OCSP_E_PARSE, nullptr, L"Parse: Error OCSP_RESPID_NAME");
    }
    m_ResponderId.m_wszName.append(printed);
  }

  // The responder's certificate, when the response carries it.
  const STACK_OF(X509)* certs = OCSP_resp_get0_certs(basic.get());
  const X509* responder = nullptr;
  if (name) {
    responder = X509_find_by_subject(const_cast<STACK_OF(X509)*>(certs), const_cast<X509_NAME*>(name));
  } else {
    if (ASN1_STRING_length(keyHash) != SHA_DIGEST_LENGTH) {
      Fail(*m_pLogger, OCSP_E_PARSE, nullptr, L"Parse: Incorrect length of responder's key hash");
    }
    for (int i = 0; !responder && i < sk_X509_num(certs); ++i) {
      const X509* candidate = sk_X509_value(certs, i);
      unsigned char digest[SHA_DIGEST_LENGTH];
      unsigned int length = 0;
      if (X509_pubkey_digest(candidate, EVP_sha1(), digest, &length) == 1 &&
          length == SHA_DIGEST_LENGTH &&
          std::memcmp(digest, ASN1_STRING_get0_data(keyHash), SHA_DIGEST_LENGTH) == 0) {
        responder = candidate;
      }
    }
  }
  if (responder) m_pResponderCert = new OcspCertificate(responder);

  const int count = OCSP_resp_count(basic.get());
  for (int i = 0; i < count; ++i) {
    const OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
    if (!single) Fail(*m_pLogger, OCSP_E_PARSE, nullptr, L"Parse: Error OCSP_resp_get0");
    m_vSingleResponses.Add(OcspSingleResponse(single));
  }
  ERR_clear_error();
}

void OcspResponse::Verify(OcspVector<OcspCertificate>* caCertificates) const {
  if (m_pLogger->IsDebug()) m_pLogger->Debug(L"Verify OCSP response...");
  if (m_eStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    Fail(*m_pLogger, OCSP_E_RESPONSE_STATUS, nullptr, L"Verify: m_eStatus!=ocspRespStatusSuccessful");
  }
  if (m_aResponse.IsEmpty()) Fail(*m_pLogger, OCSP_E_NO_RESPONSE, nullptr, L"Verify: m_aResponse is empty");
  if (m_vSingleResponses.IsEmpty())
    Fail(*m_pLogger, OCSP_E_NO_RESPONSE, nullptr, L"Verify: m_vSingleResponses is empty");
  // A response is verified only against CA certificates the caller trusts.
  if (!caCertificates || caCertificates->IsEmpty()) Fail(*m_pLogger, OCSP_E_NO_SERVER_CERTIFICATE, nullptr, nullptr);

  // By position: the caller's iterator over the list stays as it was.
  std::vector<X509*> cas;
  for (unsigned long i = 0; i < caCertificates->GetSize(); ++i) {
    X509* x = caCertificates->GetAt(i).GetX509();
    if (!x) Fail(*m_pLogger, OCSP_E_INTERNAL, L"pCACertX509=NULL", L"Verify: CA certificate is NULL.");
    cas.push_back(x);
  }

  Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  if (!store) FailOpenSSL(*m_pLogger, OCSP_E_INTERNAL, L"pCACertsX509Store=NULL", "Verify: Error X509_STORE_new");
  // The responder's path keeps its CAs' policy constraints (RFC 5280 6.1).
  if (JVO_X509Cer_SetPolicyCheck(X509_STORE_get0_param(store.get())) != 1)
    FailOpenSSL(*m_pLogger, OCSP_E_INTERNAL, nullptr, "Verify: Error X509_VERIFY_PARAM_set1_policies");
  for (X509* ca : cas) {
    ERR_clear_error();
    if (X509_STORE_add_cert(store.get(), ca) == 1) {
      if (m_pLogger->IsDebug()) {
        char* subject = X509_NAME_oneline(X509_get_subject_name(ca), nullptr, 0);
        const std::wstring wide = Utils::MultiByte2WideChar(subject ? subject : "", "UTF-8");
        OPENSSL_free(subject);
        m_pLogger->DebugFormat(L"certificate CA: SN=%li '%ls'",
                               ASN1_INTEGER_get(X509_get0_serialNumber(ca)), wide.c_str());
      }
      continue;
    }
    // A CA given twice is kept once.
    if (jvo_net::IsReason(ERR_peek_last_error(), ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE)) {
      ERR_clear_error();
      continue;
    }
    FailOpenSSL(*m_pLogger, OCSP_E_INTERNAL, nullptr, "Verify: Error X509_STORE_add_cert");
  }

  const OcspArray<unsigned char> der = GetBasicResponse();
  if (der.IsEmpty()) Fail(*m_pLogger, OCSP_E_INTERNAL, nullptr, L"Verify: GetBasicResponse() is empty");
  const unsigned char* p = der.GetData();
  Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(
      d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(der.GetSize())));
  if (!basic) Fail(*m_pLogger, OCSP_E_ASN1_DECODING, nullptr, L"Verify: Error d2i_OCSP_BASICRESP");

  ERR_clear_error();
  if (OCSP_basic_verify(basic.get(), nullptr, store.get(), 0) <= 0) {
    const bool signature = jvo_net::IsReason(ERR_peek_last_error(), ERR_LIB_OCSP, OCSP_R_SIGNATURE_FAILURE);
    FailOpenSSL(*m_pLogger, signature ? OCSP_E_INVALID_SIGNATURE : OCSP_E_VERIFICATION, nullptr,
                "Verify: Error OCSP_basic_verify");
  }

  for (unsigned long i = 0; i < m_vSingleResponses.GetSize(); ++i) {
    m_vSingleResponses.GetAt(i).CheckValidity(300);
  }
}

const OcspSingleResponse& OcspResponse::GetSingleResponse(const OcspCertificate& cert,
                                                          const OcspCertificate& issuer) const {
  return GetSingleResponse(cert.GetX509(), issuer.GetX509());
}

const OcspSingleResponse& OcspResponse::GetSingleResponse(const X509* cert, const X509* issuer) const {
  if (!cert) Fail(*m_pLogger, OCSP_E_BAD_PARAMETER, L"pCert=NULL", L"GetSingleResponse: pCert is NULL");
  if (!issuer) Fail(*m_pLogger, OCSP_E_BAD_PARAMETER, L"pIssuer=NULL", L"GetSingleResponse: pIssuer is NULL");
  for (unsigned long i = 0; i < m_vSingleResponses.GetSize(); ++i) {
    const OcspSingleResponse& single = m_vSingleResponses.GetAt(i);
    if (single.Matches(cert, issuer)) return single;
  }
  Fail(*m_pLogger, OCSP_E_NO_RESPONSE, L"no single response for the certificate",
       L"GetSingleResponse: The response does not answer for the certificate.");
}

OcspArray<unsigned char> OcspResponse::GetBasicResponse() const {
  OcspArray<unsigned char> result;
  if (m_aResponse.IsEmpty()) return result;
  const unsigned char* p = m_aResponse.GetData();
  Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(
      d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(m_aResponse.GetSize())));
  if (!response) Fail(*m_pLogger, OCSP_E_ASN1_DECODING, nullptr, L"GetBasicResponse: Error d2i_OCSP_RESPONSE");
  Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_response_get1_basic(response.get()));
  if (!basic) Fail(*m_pLogger, OCSP_E_ASN1_DECODING, nullptr, L"GetBasicResponse: Error OCSP_response_get1_basic");
  if (ToDer(basic.get(), i2d_OCSP_BASICRESP, result) < 1) {
    Fail(*m_pLogger, OCSP_E_ASN1_ENCODING, nullptr, L"GetBasicResponse: Error i2d_OCSP_BASICRESP");
  }
  return result;
}

StlString OcspResponse::GetStatusString() const { return StlString(OCSP_response_status_str(m_eStatus)); }

OcspArray<unsigned char> OcspResponse::GetSHA1Hash() const {
  OcspHash hash(OcspHash::ocspHashSHA1);
  hash.Update(m_aResponse);
  OcspArray<unsigned char> digest;
  hash.Finish(digest);
  return digest;
}

StlString OcspResponse::GetSHA1HashHex() const { return HexText(GetSHA1Hash()); }

}  // namespace JVOOcsp2Lib
