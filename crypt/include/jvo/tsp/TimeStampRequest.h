// An RFC 3161 TimeStampReq for a hash the caller has computed.
#pragma once

#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TspHash.h"

namespace JVOTsp2Lib {

// An unsigned integer of at most 64 bytes (serial numbers and nonces): big-endian, significant
// bytes first; length 0 means absent.
struct TspBigNumber {
  unsigned char value[64] = {};
  unsigned int length = 0;

  // Decimal, or upper-case hex as OpenSSL prints it; "0" when absent; empty when OpenSSL fails.
  StlString ToStringDec() const;
  StlString ToStringHex() const;
};

class TimeStampRequest {
 public:
  TimeStampRequest();
  virtual ~TimeStampRequest() {}

  void Reset();
  // A fresh random 8-byte nonce whose first byte is never 0.
  void SetNonceWeak();
  // The DER TimeStampReq (RFC 3161 2.4.1); 102 without imprint or algorithm, 113 when it cannot
  // be built or encoded.
  TspArray<unsigned char> Encode() const;

  TspHash::tspHashAlgorithm GetHashAlgorithm() const { return m_eHashAlg; }
  void SetHashAlgorithm(TspHash::tspHashAlgorithm algorithm) { m_eHashAlg = algorithm; }
  const TspArray<unsigned char>& GetMessageImprint() const { return m_aMessageImprint; }
  void SetMessageImprint(const TspArray<unsigned char>& hash) { m_aMessageImprint = hash; }
  const TspBigNumber& GetNonce() const { return m_nonce; }
  const StlString& GetPolicyId() const { return m_szPolicyId; }
  void SetPolicyId(const StlString& oid) { m_szPolicyId = oid; }
  int GetCertReq() const { return m_nCertReq; }
  void SetCertReq(int certReq) { m_nCertReq = certReq; }

 private:
  TspHash::tspHashAlgorithm m_eHashAlg;
  TspArray<unsigned char> m_aMessageImprint;
  TspBigNumber m_nonce;
  StlString m_szPolicyId;
  int m_nCertReq;
};

}  // namespace JVOTsp2Lib
