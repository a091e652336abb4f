#include "jvo/crypt/SignerCms.h"

namespace JVOCrypt2Lib {

SignerCms::SignerCms() { SignerCms::Reset(); }

SignerCms::SignerCms(const X509Certificate& certificate) {
  SignerCms::Reset();
  m_certificate = certificate;
}

SignerCms::~SignerCms() {}

void SignerCms::Reset() {
  m_certificate.Reset();
  m_vCertificates.RemoveAll();
  m_pTrustStore = nullptr;
  m_pExtraStore = nullptr;
  m_eHashAlgorithm = CryptHash::cptHashNone;
  m_eIncludeOption = cptIncludeNone;
  m_nSignedAttributes = 0;
  m_eVerifyOption = X509Certificate::cptVerifyTime;
}

void SignerCms::SetIncludeOption(cptIncludeOption option) { m_eIncludeOption = option; }

}  // namespace JVOCrypt2Lib
