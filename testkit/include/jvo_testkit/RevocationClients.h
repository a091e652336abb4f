// Revocation sources for certificate chain tests: a CRL client that serves a
// test's CRL files, and an OCSP client that asks `openssl ocsp` responders on
// 127.0.0.1 (OcspResponder) for each certificate.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Crl.h"
#include "jvo/crypt/X509CrlClient.h"
#include "jvo/crypt/X509OcspClient.h"
#include "jvo/ocsp/OcspResponse.h"

namespace jvo_testkit {

class FileCrlClient : public JVOCrypt2Lib::X509CrlClient {
 public:
  // Serves the CRL of a DER file for the certificates its issuer issued; a
  // later CRL of the same issuer replaces an earlier one.
  void Serve(const std::string& derPath);
  // Serves the CRL of a DER file at url.
  void ServeUrl(const std::wstring& url, const std::string& derPath);
  // Forgets every CRL and every question.
  void Clear();

  // The served CRL whose issuer is cert's issuer; null when none.
  JVOCrypt2Lib::X509Crl* GetCrl(const JVOCrypt2Lib::X509Certificate& cert) override;
  JVOCrypt2Lib::X509Crl* GetCrl(const wchar_t* url) override;

  // Subjects of the certificates asked about, in order.
  const std::vector<std::wstring>& Asked() const { return m_asked; }

 private:
  std::vector<JVOCrypt2Lib::X509Crl> m_crls;
  std::vector<std::pair<std::wstring, JVOCrypt2Lib::X509Crl>> m_urls;
  std::vector<std::wstring> m_asked;
};

class ResponderOcspClient : public JVOCrypt2Lib::X509OcspClient {
 public:
  // Request and response files go to workDir.
  explicit ResponderOcspClient(const std::string& workDir) : m_dir(workDir) {}

  // Certificates of issuer are asked about at url (OcspResponder::Url); a
  // later url for the same issuer replaces an earlier one.
  void AddResponder(const JVOCrypt2Lib::X509Certificate& issuer, const std::string& url);
  // Forgets every responder and every question.
  void Clear();

  // The parsed response of the issuer's responder, unverified (the chain
  // verifies it); null without a responder or when the request fails.
  const JVOOcsp2Lib::OcspResponse* GetOcspResponse(const JVOCrypt2Lib::X509Certificate& cert,
                                                   const JVOCrypt2Lib::X509Certificate& issuer) override;

  // Subjects of the certificates asked about, in order, and the trust store
  // each call saw.
  const std::vector<std::wstring>& Asked() const { return m_asked; }
  const std::vector<JVOCrypt2Lib::X509Store*>& TrustStores() const { return m_trustStores; }

 private:
  std::string m_dir;
  std::vector<std::pair<JVOCrypt2Lib::X509Certificate, std::string>> m_responders;
  JVOOcsp2Lib::OcspResponse m_response;
  int m_count = 0;
  std::vector<std::wstring> m_asked;
  std::vector<JVOCrypt2Lib::X509Store*> m_trustStores;
};

}  // namespace jvo_testkit
