// The CAdES signer settings of the signing library: a CMS signer and the time-stamp client
// that CAdES signing and upgrades use.
#pragma once

#include "jvo/crypt/SignerCms.h"

namespace JVOTsp2Lib {
class TspClient;
}

namespace JVOCrypt2Lib {

class SignerCades : public SignerCms {
 public:
  SignerCades() : m_pTspClient(nullptr) {}
  explicit SignerCades(const X509Certificate& certificate)
      : SignerCms(certificate), m_pTspClient(nullptr) {}
  ~SignerCades() override {}

  void Reset() override {
    SignerCms::Reset();
    m_pTspClient = nullptr;
  }

  // Not owned; null: no time stamp.
  JVOTsp2Lib::TspClient* GetTspClient() const { return m_pTspClient; }
  void SetTspClient(JVOTsp2Lib::TspClient* client) { m_pTspClient = client; }

 protected:
  JVOTsp2Lib::TspClient* m_pTspClient;
};

}  // namespace JVOCrypt2Lib
