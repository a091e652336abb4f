// An RFC 3161 TimeStampToken (CMS SignedData over a TSTInfo) decoded into plain fields, checked
// against its request and verified; and TspTimeStamp, the decoded token handed to callers.
#pragma once

#include <ctime>

#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TimeStampRequest.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspHash.h"
#include "jvo/tsp/TspLogger.h"

namespace JVOTsp2Lib {

struct TspMessageImprint {
  TspHash::tspHashAlgorithm hashAlgorithm = TspHash::tspHashNone;
  TspArray<unsigned char> hashedMessage;
};

class TimeStampToken {
 public:
  // Seconds the generation time may lie before or after the system clock.
  static constexpr double kAllowedTimeDifference = 300;

  TimeStampToken();
  TimeStampToken(const TimeStampToken& other);
  TimeStampToken& operator=(const TimeStampToken& other);
  virtual ~TimeStampToken();

  void Reset();
  TimeStampToken* Clone() const;

  void Decode(const TspArray<unsigned char>& token);
  void Decode(const unsigned char* data, unsigned int size);
  // The token as decoded, or re-encoded without attribute certificates.
  TspArray<unsigned char> Encode(int bNoAttributeCert) const;

  // Imprint, nonce, policy (when requested), time within five minutes, TSA certificate present.
  void Verify(const TimeStampRequest& request) const;
  // The signature, by a signer fit for time stamping. Without CA certificates (null or empty)
  // the token's own certificate checks it; with them the signer must chain to one of them.
  void VerifySignature(const TspVector<TspCertificate>* caCertificates) const;
  // As above; intermediates may complete the signer's path but are never trusted themselves, and
  // with systemStore nonzero and no CA certificates the signer must chain to one of the system's
  // trusted roots (OpenSSL's default locations).
  void VerifySignature(const TspVector<TspCertificate>* caCertificates,
                       const TspVector<TspCertificate>* intermediates, int systemStore) const;

  // The certificate that signed the token, when the token carries it; else null.
  const TspCertificate* GetTsaCertificate() const;

  bool IsEmpty() const { return m_aEncoded.IsEmpty(); }
  long GetVersion() const { return m_nVersion; }
  const TspBigNumber& GetSerialNumber() const { return m_serialNumber; }
  const TspBigNumber& GetNonce() const { return m_nonce; }
  const StlString& GetPolicyId() const { return m_szPolicyId; }
  time_t GetTime() const { return m_tGenTime; }
  const StlString& GetGeneralizedTime() const { return m_szGenTime; }
  const TspMessageImprint& GetMessageImprint() const { return m_messageImprint; }

 private:
  void CopyFields(const TimeStampToken& other);
  [[noreturn]] void Fail(const wchar_t* message, int code, const wchar_t* detail = nullptr) const;
  // Logs OpenSSL's queue under label and raises TSP_SIGNATURE_VERIFICATION_ERROR (the owners of
  // OpenSSL objects release them).
  [[noreturn]] void FailOpenSSL(const char* label) const;

  TspLogger* m_pLogger;
  TspArray<unsigned char> m_aEncoded;
  long m_nVersion;
  TspBigNumber m_serialNumber;
  TspBigNumber m_nonce;
  StlString m_szPolicyId;
  time_t m_tGenTime;
  StlString m_szGenTime;
  TspMessageImprint m_messageImprint;
  TspCertificate m_tsaCertificate;
};

class TspTimeStamp {
 public:
  TspTimeStamp();
  TspTimeStamp(const TspTimeStamp& other);
  TspTimeStamp& operator=(const TspTimeStamp& other);
  virtual ~TspTimeStamp();

  void Decode(const TspArray<unsigned char>& token);
  void Decode(const unsigned char* data, unsigned int size);
  TspArray<unsigned char> Encode(int bNoAttributeCert) const;
  void VerifySignature(const TspVector<TspCertificate>* caCertificates) const;
  void Reset();

  time_t GetTime() const { return m_pToken->GetTime(); }
  long GetVersion() const { return m_pToken->GetVersion(); }
  const TspBigNumber& GetSerialNumber() const { return m_pToken->GetSerialNumber(); }
  const TspBigNumber& GetNonce() const { return m_pToken->GetNonce(); }
  StlString GetSerialNumberStringDec() const { return GetSerialNumber().ToStringDec(); }
  StlString GetSerialNumberStringHex() const { return GetSerialNumber().ToStringHex(); }
  StlString GetNonceStringDec() const { return GetNonce().ToStringDec(); }
  StlString GetNonceStringHex() const { return GetNonce().ToStringHex(); }
  const StlString& GetPolicyId() const { return m_pToken->GetPolicyId(); }
  const StlString& GetGeneralizedTime() const { return m_pToken->GetGeneralizedTime(); }
  const TspMessageImprint& GetMessageImprint() const { return m_pToken->GetMessageImprint(); }
  const TspCertificate* GetTsaCertificate() const { return m_pToken->GetTsaCertificate(); }
  const TimeStampToken& GetToken() const { return *m_pToken; }

 private:
  TspLogger* m_pLogger;
  TimeStampToken* m_pToken;
};

}  // namespace JVOTsp2Lib
