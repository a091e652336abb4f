#include "SigningTrust.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "Velmark.h"
#include "jvo/Iconv.h"
#include "jvo/NamedFile.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/net/X509MemoryStore.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspClient.h"

using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::CryptVector;
using JVOCrypt2Lib::X509Certificate;

namespace VelmarkPrivat {

namespace {

// The certificates of a PEM text; none when it holds none or cannot be read.
CryptVector<X509Certificate> pemCertificates(const char* pem) {
  if (!pem || !*pem) return CryptVector<X509Certificate>();
  try {
    return JVOCrypt2Lib::X509MemoryStore(pem).GetCertificates();
  } catch (const CryptException& e) {
    log(LogError, L"Certificates of a PEM text not read. Cause=" + std::to_wstring(e.GetErrorNumber()));
    return CryptVector<X509Certificate>();
  }
}

void append(CryptVector<X509Certificate>& to, const CryptVector<X509Certificate>& from) {
  for (unsigned long i = 0; i < from.GetSize(); ++i) to.Add(from.GetAt(i));
}

// What the signer's chain may be built from (include options 0 and 2), in this order: the Pnw
// root store, the Pnw CA store, the thread's trusted certificates, the certificates of the
// signer's source (the PKCS#12 file's, the card's) and those of JVOPDF_AddCertificate.
CryptVector<X509Certificate> chainCandidates(const ThreadState& s) {
  CryptVector<X509Certificate> all = s.callerRoots;
  append(all, s.callerCas);
  append(all, threadTrustedCertificates(s));
  append(all, s.sourceCertificates);
  if (s.cardStore) {
    try {
      append(all, s.cardStore->GetCertificates());
    } catch (const CryptException& e) {
      log(LogError, L"Certificates of the card not read. Cause=" + std::to_wstring(e.GetErrorNumber()));
    } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
      log(LogError, L"Certificates of the card not read. Cause=" + std::to_wstring(e.code));
    }
  }
  append(all, s.additionalCerts);
  return all;
}

}  // namespace

CryptVector<X509Certificate> systemCertificates() {
  const char* named = std::getenv(X509_get_default_cert_file_env());
  const std::string file = named && *named ? named : X509_get_default_cert_file();
  // Read once per file: the bundle changes only when the system's certificates are updated.
  static std::mutex lock;
  static std::string cachedFile;
  static CryptVector<X509Certificate> cached;
  std::lock_guard<std::mutex> guard(lock);
  if (file != cachedFile) {
    // A bundle beyond 16 MiB is no trust store (Debian's holds about 200 KB).
    std::string text, why;
    if (!jvo::ReadNamedFile(file, 16 * 1024 * 1024, text, &why))
      log(LogWarning, L"System certificates file \"" + jvo::ToWide(file, "UTF-8") + L"\" not read: " +
                          jvo::ToWide(why, "UTF-8"));
    cached = pemCertificates(text.c_str());
    cachedFile = file;
  }
  return cached;
}

CryptVector<X509Certificate> threadTrustedCertificates(const ThreadState& s) {
  return pemCertificates(s.trustedCerts ? s.trustedCerts->c_str() : nullptr);
}

void setCallerStores(const CryptVector<X509Certificate>& roots, const CryptVector<X509Certificate>& cas) {
  ThreadState& s = threadState();
  s.callerRoots = roots;
  s.callerCas = cas;
}

CryptVector<X509Certificate> signerChain(const ThreadState& s) {
  const X509Certificate& signer = s.signer->GetCertificate();
  auto build = [&](const CryptVector<X509Certificate>& candidates) {
    JVOCrypt2Lib::X509MemoryStore store;
    store.AddCertificateRange(candidates);
    JVOCrypt2Lib::X509ChainPolicy policy;
    policy.SetRevocationOption(JVOCrypt2Lib::X509ChainPolicy::cptRevocationNone);
    policy.SetTrustStore(&store);
    policy.SetExtraStore(&store);
    JVOCrypt2Lib::X509Chain chain(policy);
    // Only the certificates to embed are looked up: a verifier judges their strength.
    chain.SetAuthLevel(0);
    chain.Build(signer);
    return chain.EnumCertificates();
  };
  CryptVector<X509Certificate> candidates = chainCandidates(s);
  try {
    return build(candidates);
  } catch (const CryptException& e) {
    // The system's store is large: read only when the caller's certificates do not do.
    log(LogDebug, L"Signer's chain not found in the caller's certificates. Cause=" + std::to_wstring(e.GetErrorNumber()));
  }
  append(candidates, systemCertificates());
  return build(candidates);
}

CryptVector<X509Certificate> timeStampRoots(const ThreadState& s) {
  CryptVector<X509Certificate> roots = s.callerRoots;
  append(roots, threadTrustedCertificates(s));
  return roots;
}

CryptVector<X509Certificate> timeStampHelpers(const ThreadState& s) {
  CryptVector<X509Certificate> helpers = s.callerCas;
  append(helpers, s.sourceCertificates);
  append(helpers, s.additionalCerts);
  return helpers;
}

namespace {

void toTsp(const CryptVector<X509Certificate>& from, JVOTsp2Lib::TspVector<JVOTsp2Lib::TspCertificate>& to) {
  for (unsigned long i = 0; i < from.GetSize(); ++i)
    if (const X509* x = from.GetAt(i).GetX509()) to.Add(JVOTsp2Lib::TspCertificate(x));
}

}  // namespace

TimeStampTrustScope::TimeStampTrustScope(JVOTsp2Lib::TspClient* client, const CryptVector<X509Certificate>& roots,
                                         const CryptVector<X509Certificate>& helpers)
    : m_client(client) {
  if (!m_client) return;
  toTsp(roots, m_roots);
  toTsp(helpers, m_helpers);
  m_client->SetTsaCertificates(m_roots.IsEmpty() ? nullptr : &m_roots);
  m_client->SetTsaIntermediates(&m_helpers);
  m_client->SetTrustSystemStore(1);  // when no roots are given
}

TimeStampTrustScope::~TimeStampTrustScope() {
  if (!m_client) return;
  m_client->SetTsaCertificates(nullptr);
  m_client->SetTsaIntermediates(nullptr);
  m_client->SetTrustSystemStore(0);
}

ChainStoreScope::ChainStoreScope(JVOCrypt2Lib::SignerCms& signer, JVOCrypt2Lib::X509Store& store) : m_signer(signer) {
  // The chain is only looked up here, for the certificates the signature carries: a root among
  // them is the one the chain ends in, never trust given to anything.
  m_signer.SetTrustStore(&store);
  m_signer.SetExtraStore(&store);
}

ChainStoreScope::~ChainStoreScope() {
  m_signer.SetTrustStore(nullptr);
  m_signer.SetExtraStore(nullptr);
}

}  // namespace VelmarkPrivat
