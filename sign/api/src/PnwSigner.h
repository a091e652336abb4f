// The Pnw interface's one signing worker, PNW_SIGNER: CMS, CAdES and PAdES signatures, the
// time-stamp options of CAdES-T and PAdES signatures and the root and CA stores of chain building.
#pragma once

#include <memory>
#include <mutex>

#include "jvo/api/Pnw.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOTsp2Lib {
class HttpClient;
class TspCertificate;
class TspClient;
}  // namespace JVOTsp2Lib

namespace PenwickLib {

class CertStore;

// One set of time-stamp options: the time-stamp client, its HTTP client and the TSA client
// certificate. A set is never changed once made; new options replace the whole set, and a signing
// call keeps the set it started with. The client itself is used by one request at a time (it
// takes on the digest of the first signature it stamps when none was chosen).
struct TimeStampSetup {
  TimeStampSetup();
  ~TimeStampSetup();
  TimeStampSetup(const TimeStampSetup&) = delete;
  TimeStampSetup& operator=(const TimeStampSetup&) = delete;

  int authMethod = 0;      // 1 none, 2 user name and password, 3 client certificate
  int connectionType = 0;  // 1 direct, 2 through a proxy
  // The time-stamp client uses the HTTP client, which uses the certificate: released in reverse.
  std::unique_ptr<JVOTsp2Lib::TspCertificate> tsaCertificate;
  std::unique_ptr<JVOTsp2Lib::HttpClient> httpClient;
  std::unique_ptr<JVOTsp2Lib::TspClient> client;
  std::mutex use;
};

// The bytes of a Base64 signature; CRYPT_BASE64_DECODING_ERROR when the text holds no Base64 at all.
JVOCrypt2Lib::CryptArray<unsigned char> DecodedSignature(const char* base64);

// The kinds of SignCmsOrCades and CoSignCmsOrCades: a CAdES profile (1 BES, 2 T) or plain CMS.
constexpr int kPlainCms = 0x7FFFFFFF;

class Signer {
 public:
  Signer();
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Drops the time-stamp client with its HTTP client and TSA client certificate; method and
  // connection type back to 0.
  void ClearTimeStampOptions();
  // Replaces the time-stamp options; a refused record leaves none (PNW_E_PARAMETER for a
  // connection type other than 1 or 2, PNW_E_HANDLE for method 3 without a live certificate).
  long SetTimeStampOptions(const PnwTimeStampOptions& options);
  // The options set now (null when there are none), for one operation to keep.
  std::shared_ptr<TimeStampSetup> GetTimeStampSetup() const;

  // A new CMS (kind kPlainCms) or CAdES signature of the Base64 content with the store's key of
  // the certificate; the result in Base64 without line breaks. Throws the libraries' exceptions.
  void SignCmsOrCades(int kind, CertStore& store, const char* certificatePem, const char* contentBase64,
                      int detached, JVOCrypt2Lib::StlString& resultBase64);
  // The signature with one more signer (the content is needed for a detached one only).
  void CoSignCmsOrCades(int kind, CertStore& store, const char* certificatePem, const char* signatureBase64,
                        int detached, const char* contentBase64, JVOCrypt2Lib::StlString& resultBase64);
  // Profile 2: one more signature time stamp for every signer; 1 leaves the signature as it is.
  void UpgradeCades(int profile, const char* signatureBase64, int detached, const char* contentBase64,
                    JVOCrypt2Lib::StlString& resultBase64);

  // PAdES through the calling thread's JVOPDF_ interface; JVOPDF_ codes, or the Pnw ones.
  long SignPades(const PnwPadesOptions& options, CertStore& store, const char* certificatePem,
                 const char* pdfBase64, JVOCrypt2Lib::StlString& result);
  long TimeStampPades(const char* pdfBase64, JVOCrypt2Lib::StlString& result);
  // The two steps that hand the time-stamp options to the JVOPDF_ interface.
  static long SetPadesTimeStampOptions(int authenticationMethod, const TimeStampSetup& setup);
  static long SetPadesConnectionOptions(int connectionType, const TimeStampSetup& setup);

  // References the caller keeps open while they are set (not owned).
  void SetCertStoreRoot(CertStore* store) { m_certStoreRoot = store; }
  void SetCertStoreCa(CertStore* store) { m_certStoreCa = store; }
  CertStore* GetCertStoreRoot() const { return m_certStoreRoot; }
  CertStore* GetCertStoreCa() const { return m_certStoreCa; }

  // The certificates of the root store set (else the default one), and of the CA store.
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> RootCertificates() const;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> CaCertificates() const;

  // The stores of the built-in bundles, made on first use; null when they cannot be made.
  static CertStore* GetDefaultStoreRoot();
  static CertStore* GetDefaultStoreCa();

  // The chain of a certificate (end entity first) without revocation checking, anchored in the
  // root store set (else the default one), with the CA store set (else the default one).
  void BuildCertChain(const JVOCrypt2Lib::CryptArray<unsigned char>& certificateDer,
                      JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& chain);

  // 0 when no options are set.
  int GetTimeStampAuthMethod() const;
  int GetConnectionType() const;

 private:
  // New options from the record (none, with the refusal's code, when it is refused).
  static long MakeTimeStampSetup(const PnwTimeStampOptions& options, std::shared_ptr<TimeStampSetup>& made);
  // A PIN loop on the store (the retry question after a wrong PIN, the message for a blocked one)
  // that attaches the certificate's private key.
  static void AssignPrivateKey(CertStore& store, JVOCrypt2Lib::X509Certificate& certificate);

  mutable std::mutex m_lock;  // guards m_timeStamp
  std::shared_ptr<TimeStampSetup> m_timeStamp;
  CertStore* m_certStoreRoot = nullptr;
  CertStore* m_certStoreCa = nullptr;
};

// PNW_SIGNER, made on first use and released at exit.
Signer& PnwSigner();

}  // namespace PenwickLib
