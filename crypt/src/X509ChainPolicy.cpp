#include "jvo/crypt/X509ChainPolicy.h"

namespace JVOCrypt2Lib {

void X509ChainPolicy::Reset() {
  m_nRevocationOption = cptRevocationAll;
  m_nRevocationSource = cptRevocationSourceCrl;
  m_bUseThisUpdate = 0;
  m_pTrustStore = nullptr;
  m_pExtraStore = nullptr;
  m_pCrlClient = nullptr;
  m_pOcspClient = nullptr;
  m_tVerificationTime = 0;
  m_CautionPeriod = CautionPeriod();
}

}  // namespace JVOCrypt2Lib
