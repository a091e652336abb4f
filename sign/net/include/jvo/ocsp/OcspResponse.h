// OCSP responses (RFC 6960): decoding, parsing and verification of the DER
// bytes of an OCSPResponse that another component fetched.
//
// Times are time_t (UTC); 0 means absent, -1 a malformed time text.
#pragma once

#include <openssl/bn.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <ctime>

#include "jvo/ocsp/Containers.h"
#include "jvo/ocsp/OcspCertificate.h"
#include "jvo/ocsp/OcspLogger.h"
#include "jvo/ocsp/StlString.h"

namespace JVOOcsp2Lib {

// The responder identification: by name (printed) or by key hash.
class OcspResponderId {
 public:
  OcspResponderId() {}
  void Reset();

  const StlStringW& GetName() const { return m_wszName; }
  // The whole DER of the KeyHash OCTET STRING (04 14 and 20 bytes of SHA-1).
  const OcspArray<unsigned char>& GetKeyHash() const { return m_aKeyHash; }

 private:
  friend class OcspResponse;
  StlStringW m_wszName;
  OcspArray<unsigned char> m_aKeyHash;
};

// One SingleResponse: the status of one certificate.
class OcspSingleResponse {
 public:
  enum ocspCertStatus {
    ocspCertStatusGood = 0,
    ocspCertStatusRevoked = 1,
    ocspCertStatusUnknown = 2,
  };

  explicit OcspSingleResponse(const OCSP_SINGLERESP* single);
  OcspSingleResponse(const OcspSingleResponse& other);
  OcspSingleResponse& operator=(const OcspSingleResponse& other);
  virtual ~OcspSingleResponse();

  // thisUpdate no later than now + tolerance; nextUpdate, when present, no
  // earlier than now - tolerance nor than thisUpdate. Throws
  // OCSP_E_RESPONSE_NOT_TIME_VALID.
  void CheckValidity(long tolerance) const;

  // True when the CertID names `cert` as issued by `issuer` (RFC 6960 4.1.1:
  // hash of the certificate's issuer name, hash of the issuer's public key,
  // serial number), under the CertID's own hash algorithm.
  bool Matches(const X509* cert, const X509* issuer) const;

  StlString GetCertificateSerialNumberDec() const;
  StlString GetCertificateSerialNumberHex() const;
  StlString GetIssuerNameHashHex() const;
  StlString GetIssuerKeyHashHex() const;

  // Single responses have no equality: Find over them never matches.
  bool operator==(const OcspSingleResponse&) const { return false; }
  bool operator!=(const OcspSingleResponse&) const { return true; }

  time_t GetThisUpdate() const { return m_dtThisUpdate; }
  time_t GetNextUpdate() const { return m_dtNextUpdate; }
  time_t GetRevocationTime() const { return m_dtRevocationTime; }
  int GetRevocationReason() const { return m_nRevocationReason; }
  int GetCertStatus() const { return m_eCertStatus; }
  const BIGNUM* GetSerialNumber() const { return m_pSerialNumber; }
  const OcspArray<unsigned char>& GetIssuerNameHash() const { return m_aIssuerNameHash; }
  const OcspArray<unsigned char>& GetIssuerKeyHash() const { return m_aIssuerKeyHash; }
  // OpenSSL NID of the CertID's hash algorithm (NID_undef when unknown).
  int GetHashAlgorithmNid() const { return m_nHashAlgorithmNid; }

 private:
  void Parse(const OCSP_SINGLERESP* single);

  OcspLogger* m_pLogger;
  time_t m_dtThisUpdate;
  time_t m_dtNextUpdate;
  time_t m_dtRevocationTime;
  int m_nRevocationReason;
  int m_eCertStatus;
  BIGNUM* m_pSerialNumber;
  OcspArray<unsigned char> m_aIssuerNameHash;
  OcspArray<unsigned char> m_aIssuerKeyHash;
  int m_nHashAlgorithmNid;
};

// One whole OCSPResponse.
class OcspResponse {
 public:
  // RFC 6960 responseStatus.
  enum ocspResponseStatus {
    ocspRespStatusSuccessful = 0,
    ocspRespStatusMalformedRequest = 1,
    ocspRespStatusInternalError = 2,
    ocspRespStatusTryLater = 3,
    ocspRespStatusSigRequired = 5,
    ocspRespStatusUnauthorized = 6,
  };

  OcspResponse();
  OcspResponse(const OcspResponse& other);
  OcspResponse& operator=(const OcspResponse& other);
  virtual ~OcspResponse();

  bool Equals(const OcspResponse& other) const { return m_aResponse == other.m_aResponse; }
  bool operator==(const OcspResponse& other) const { return Equals(other); }
  bool operator!=(const OcspResponse& other) const { return !Equals(other); }

  void Reset();
  void Decode(const OcspArray<unsigned char>& response);
  void Decode(const unsigned char* data, unsigned long size);
  // Fills the object from a decoded response (the caller keeps it).
  void Parse(const OCSP_RESPONSE* response);
  OcspArray<unsigned char> Encode() const { return m_aResponse; }

  // Checks the responder's signature and authorisation against the given CA
  // certificates and the time window of every single response. Throws on
  // every failure; changes nothing.
  void Verify(OcspVector<OcspCertificate>* caCertificates) const;

  // The single response that answers for `cert` issued by `issuer`: a
  // response is only ever used for the certificate its CertID names, never
  // for another one. OCSP_E_BAD_PARAMETER for a missing certificate,
  // OCSP_E_NO_RESPONSE when no single response names the certificate.
  const OcspSingleResponse& GetSingleResponse(const OcspCertificate& cert,
                                              const OcspCertificate& issuer) const;
  const OcspSingleResponse& GetSingleResponse(const X509* cert, const X509* issuer) const;

  // The BasicOCSPResponse re-encoded; empty when there is no response.
  OcspArray<unsigned char> GetBasicResponse() const;
  StlString GetStatusString() const;
  // SHA-1 of the whole OCSPResponse DER.
  OcspArray<unsigned char> GetSHA1Hash() const;
  StlString GetSHA1HashHex() const;

  const OcspVector<OcspSingleResponse>& GetSingleResponses() const { return m_vSingleResponses; }
  time_t GetProducedAt() const { return m_dtProducedAt; }
  int GetStatus() const { return m_eStatus; }
  long long GetVersion() const { return m_nVersion; }
  const OcspResponderId& GetResponderId() const { return m_ResponderId; }
  const OcspCertificate* GetResponderCertificate() const { return m_pResponderCert; }

 private:
  void CopyFrom(const OcspResponse& other);

  OcspArray<unsigned char> m_aResponse;
  OcspLogger* m_pLogger;
  long long m_nVersion;
  time_t m_dtProducedAt;
  int m_eStatus;
  OcspResponderId m_ResponderId;
  OcspVector<OcspSingleResponse> m_vSingleResponses;
  OcspCertificate* m_pResponderCert;
};

}  // namespace JVOOcsp2Lib
