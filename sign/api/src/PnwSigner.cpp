#include "PnwSigner.h"

#include "PnwCertStore.h"
#include "jvo/crypt/X509Chain.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspClient.h"

namespace PenwickLib {

namespace {

std::unique_ptr<CertStore> g_defaultStoreRoot;
std::unique_ptr<CertStore> g_defaultStoreCa;

}  // namespace

Signer::Signer() = default;

Signer::~Signer() {
  ClearTimeStampOptions();
  g_defaultStoreRoot.reset();
  g_defaultStoreCa.reset();
}

void Signer::ClearTimeStampOptions() {
  m_timeStampClient.reset();
  m_httpClient.reset();
  m_tsaCertificate.reset();
  m_timeStampAuthMethod = 0;
  m_connectionType = 0;
}

CertStore* Signer::GetDefaultStoreRoot() {
  if (!g_defaultStoreRoot) g_defaultStoreRoot.reset(CertStore::CreateDefaultRoot());
  return g_defaultStoreRoot.get();
}

CertStore* Signer::GetDefaultStoreCa() {
  if (!g_defaultStoreCa) g_defaultStoreCa.reset(CertStore::CreateDefaultCa());
  return g_defaultStoreCa.get();
}

void Signer::BuildCertChain(const JVOCrypt2Lib::CryptArray<unsigned char>& certificateDer,
                            JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate>& chain) {
  JVOCrypt2Lib::X509ChainPolicy policy;
  policy.SetRevocationOption(JVOCrypt2Lib::X509ChainPolicy::cptRevocationNone);
  CertStore* root = m_certStoreRoot ? m_certStoreRoot : GetDefaultStoreRoot();
  CertStore* ca = m_certStoreCa ? m_certStoreCa : GetDefaultStoreCa();
  policy.SetTrustStore(root ? root->GetCertStore() : nullptr);
  policy.SetExtraStore(ca ? ca->GetCertStore() : nullptr);
  const JVOCrypt2Lib::X509Certificate certificate(certificateDer.GetData(), static_cast<long>(certificateDer.GetSize()));
  JVOCrypt2Lib::X509Chain builder(policy);
  builder.Build(certificate);
  chain = builder.EnumCertificates();
}

Signer& PnwSigner() {
  static Signer signer;
  return signer;
}

}  // namespace PenwickLib
