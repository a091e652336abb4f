// A certificate store in memory for tests of code that takes an X509Store.
#pragma once

#include <string>

#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Store.h"

namespace jvo_testkit {

class CertificateStore : public JVOCrypt2Lib::X509Store {
 public:
  CertificateStore() {}

  void Add(const JVOCrypt2Lib::X509Certificate& cert) { m_certs.Add(cert); }
  // The certificate of a DER file.
  void AddFile(const std::string& derPath);
  void Clear() { m_certs.RemoveAll(); }

  // 1 and cert replaced by the store's copy when it holds an equal certificate.
  int FindCertificate(JVOCrypt2Lib::X509Certificate& cert, int withKey) override;
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> GetCertificates() const override {
    return m_certs;
  }

 private:
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> m_certs;
};

}  // namespace jvo_testkit
