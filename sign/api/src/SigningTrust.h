// Where the certificates of a signature's chain come from, and the roots a time-stamp authority
// must chain to before its token goes into a signature.
#pragma once

#include "ThreadState.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/tsp/Containers.h"

namespace JVOCrypt2Lib {
class SignerCms;
class X509Store;
}  // namespace JVOCrypt2Lib
namespace JVOTsp2Lib {
class TspCertificate;
class TspClient;
}  // namespace JVOTsp2Lib

namespace VelmarkPrivat {

// The certificates of the system's trust store: OpenSSL's default certificate file (or the one
// SSL_CERT_FILE names), read once; empty when it cannot be read.
JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> systemCertificates();

// The thread's trusted certificates (JVOPDF_SetTrustedCerts) as far as they can be read.
JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> threadTrustedCertificates(const ThreadState& s);

// The Pnw interface's root and CA stores for the signatures it makes on this thread; cleared with
// the signer (JVOPDF_ResetAllSignatureSettings).
void setCallerStores(const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& roots,
                     const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& cas);

// The chain of the thread's signer (end entity first) from the caller's certificates, or, when
// they do not make one, with the system's trust store too; raises the chain builder's failure.
JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> signerChain(const ThreadState& s);

// Gives the signer a store to build its chain from while it signs, when its include option
// embeds a chain; takes it away again at the end.
class ChainStoreScope {
 public:
  ChainStoreScope(JVOCrypt2Lib::SignerCms& signer, JVOCrypt2Lib::X509Store& store);
  ~ChainStoreScope();
  ChainStoreScope(const ChainStoreScope&) = delete;
  ChainStoreScope& operator=(const ChainStoreScope&) = delete;

 private:
  JVOCrypt2Lib::SignerCms& m_signer;
};

// What a time-stamp authority is judged by before its token goes into a signature, as the
// verifier will judge it: its path must end in one of the roots the caller trusts, else in one
// of the system's trusted roots; the helpers may complete the path but are never trusted. The
// client keeps these while the scope lives.
class TimeStampTrustScope {
 public:
  TimeStampTrustScope(JVOTsp2Lib::TspClient* client, const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& roots,
                      const JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& helpers);
  ~TimeStampTrustScope();
  TimeStampTrustScope(const TimeStampTrustScope&) = delete;
  TimeStampTrustScope& operator=(const TimeStampTrustScope&) = delete;

 private:
  JVOTsp2Lib::TspClient* m_client;
  JVOTsp2Lib::TspVector<JVOTsp2Lib::TspCertificate> m_roots;
  JVOTsp2Lib::TspVector<JVOTsp2Lib::TspCertificate> m_helpers;
};

// The roots the caller of the thread trusts for time-stamp authorities: the Pnw root store and the
// thread's trusted certificates.
JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> timeStampRoots(const ThreadState& s);
// The certificates that may complete an authority's path: the Pnw CA store, the signer's PKCS#12
// file's and those of JVOPDF_AddCertificate.
JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> timeStampHelpers(const ThreadState& s);

}  // namespace VelmarkPrivat
