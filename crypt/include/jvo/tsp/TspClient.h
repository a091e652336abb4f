// Obtains RFC 3161 time stamps for a hash from a time-stamp authority through an injected
// HTTP transport, checks the reply and returns the decoded token.
#pragma once

#include "jvo/tsp/Containers.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/StlString.h"
#include "jvo/tsp/TimeStampToken.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspHash.h"
#include "jvo/tsp/TspLogger.h"

namespace JVOTsp2Lib {

class TspClient {
 public:
  TspClient();
  TspClient(const TspClient&) = delete;
  TspClient& operator=(const TspClient&) = delete;
  virtual ~TspClient();

  // Back to no transport, no address, no policy, no algorithm, nonces on, no TSA certificates,
  // intermediates or system trust.
  void Reset();

  // hash: the digest of the data, made with the client's algorithm. verify nonzero checks the
  // token against the request and its signature (against the TSA certificates when set).
  TspTimeStamp TimeStamp(const TspArray<unsigned char>& hash, int verify);
  TspTimeStamp TimeStamp(const unsigned char* hash, unsigned int size, int verify);

  // The transport; not owned.
  HttpClient* GetHttpClient() const { return m_pClient; }
  void SetHttpClient(HttpClient* client) { m_pClient = client; }
  const StlStringW& GetTsaAddress() const { return m_wszTsaAddress; }
  void SetTsaAddress(const StlStringW& address) { m_wszTsaAddress = address; }
  // Dotted OID of the requested TSA policy; empty for none.
  const StlString& GetPolicyId() const { return m_szPolicyId; }
  void SetPolicyId(const StlString& oid) { m_szPolicyId = oid; }
  TspHash::tspHashAlgorithm GetHashAlgorithm() const { return m_eHashAlg; }
  void SetHashAlgorithm(TspHash::tspHashAlgorithm algorithm) { m_eHashAlg = algorithm; }
  int GetUseNonce() const { return m_nUseNonce; }
  void SetUseNonce(int use) { m_nUseNonce = use; }
  // The CA certificates the signature check trusts; null or empty: the token's own certificate.
  // Not owned.
  TspVector<TspCertificate>* GetTsaCertificates() const { return m_pTsaCertificates; }
  void SetTsaCertificates(TspVector<TspCertificate>* certificates) { m_pTsaCertificates = certificates; }
  // Further certificates that may complete the authority's path, never trusted themselves; null
  // for none. Not owned.
  TspVector<TspCertificate>* GetTsaIntermediates() const { return m_pTsaIntermediates; }
  void SetTsaIntermediates(TspVector<TspCertificate>* certificates) { m_pTsaIntermediates = certificates; }
  // Nonzero: without TSA certificates the authority must chain to the system's trusted roots
  // (OpenSSL's default locations) rather than the token's own certificate being taken as is.
  int GetTrustSystemStore() const { return m_nTrustSystemStore; }
  void SetTrustSystemStore(int trust) { m_nTrustSystemStore = trust; }

 private:
  [[noreturn]] void Fail(const wchar_t* message, int code, const wchar_t* detail) const;

  TspLogger* m_pLogger;
  HttpClient* m_pClient;
  StlStringW m_wszTsaAddress;
  StlString m_szPolicyId;
  TspHash::tspHashAlgorithm m_eHashAlg;
  int m_nUseNonce;
  TspVector<TspCertificate>* m_pTsaCertificates;
  TspVector<TspCertificate>* m_pTsaIntermediates;
  int m_nTrustSystemStore;
};

}  // namespace JVOTsp2Lib
