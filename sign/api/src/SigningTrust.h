// Where the certificates of a signature's chain come from, and the roots a time-stamp authority
// must chain to before its token goes into a signature.
#pragma once

#include "ThreadState.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOCrypt2Lib {
class SignerCms;
class X509Store;
}  // namespace JVOCrypt2Lib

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

// What the signer's chain may be built from (include options 0 and 2), in this order: the Pnw
// root store, the Pnw CA store, the thread's trusted certificates, the certificates of the
// signer's source (the PKCS#12 file's, the card's), those of JVOPDF_AddCertificate, and, when
// asked, the system's trust store.
JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> chainCandidates(const ThreadState& s, bool withSystem);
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

}  // namespace VelmarkPrivat
