// The Pnw interface's one signing worker, PNW_SIGNER: the time-stamp options of CAdES-T and PAdES
// signatures and the root and CA stores of chain building.
#pragma once

#include <memory>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOTsp2Lib {
class HttpClient;
class TspCertificate;
class TspClient;
}  // namespace JVOTsp2Lib

namespace PenwickLib {

class CertStore;

class Signer {
 public:
  Signer();
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Drops the time-stamp client with its HTTP client and TSA client certificate; method and
  // connection type back to 0.
  void ClearTimeStampOptions();

  // References the caller keeps open while they are set (not owned).
  void SetCertStoreRoot(CertStore* store) { m_certStoreRoot = store; }
  void SetCertStoreCa(CertStore* store) { m_certStoreCa = store; }
  CertStore* GetCertStoreRoot() const { return m_certStoreRoot; }
  CertStore* GetCertStoreCa() const { return m_certStoreCa; }

  // The stores of the built-in bundles, made on first use; null when they cannot be made.
  static CertStore* GetDefaultStoreRoot();
  static CertStore* GetDefaultStoreCa();

  // The chain of a certificate (end entity first) without revocation checking, anchored in the
  // root store set (else the default one), with the CA store set (else the default one).
  void BuildCertChain(const JVOCrypt2Lib::CryptArray<unsigned char>& certificateDer,
                      JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& chain);

  int GetTimeStampAuthMethod() const { return m_timeStampAuthMethod; }
  int GetConnectionType() const { return m_connectionType; }
  JVOTsp2Lib::TspClient* GetTimeStampClient() const { return m_timeStampClient.get(); }

 private:
  int m_timeStampAuthMethod = 0;  // 1 none, 2 user name and password, 3 client certificate
  int m_connectionType = 0;       // 1 direct, 2 through a proxy
  // The time-stamp client uses the HTTP client, which uses the certificate: released in reverse.
  std::unique_ptr<JVOTsp2Lib::TspCertificate> m_tsaCertificate;
  std::unique_ptr<JVOTsp2Lib::HttpClient> m_httpClient;
  std::unique_ptr<JVOTsp2Lib::TspClient> m_timeStampClient;
  CertStore* m_certStoreRoot = nullptr;
  CertStore* m_certStoreCa = nullptr;
};

// PNW_SIGNER, made on first use and released at exit.
Signer& PnwSigner();

}  // namespace PenwickLib
