#include "jvo_testkit/CertificateStore.h"

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

void CertificateStore::AddFile(const std::string& derPath) {
  const std::string der = ReadFile(derPath);
  Add(JVOCrypt2Lib::X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                                    static_cast<long>(der.size())));
}

int CertificateStore::FindCertificate(JVOCrypt2Lib::X509Certificate& cert, int /*withKey*/) {
  for (unsigned long i = 0; i < m_certs.GetSize(); ++i) {
    if (m_certs.GetAt(i).Equals(cert)) {
      cert = m_certs.GetAt(i);
      return 1;
    }
  }
  return 0;
}

}  // namespace jvo_testkit
