#include "jvo_testkit/RevocationClients.h"

#include <stdexcept>

#include "jvo_testkit/OcspResponder.h"
#include "jvo_testkit/Process.h"

namespace jvo_testkit {

using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509Crl;

namespace {

X509Crl LoadCrl(const std::string& derPath) {
  const std::string der = ReadFile(derPath);
  if (der.empty()) throw std::runtime_error("FileCrlClient: cannot read " + derPath);
  return X509Crl(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

std::wstring SubjectOf(const X509Certificate& cert) {
  const JVOCrypt2Lib::StlStringW subject = cert.GetSubjectStringX500();
  return subject.c_str() ? subject.c_str() : L"";
}

}  // namespace

void FileCrlClient::Serve(const std::string& derPath) {
  X509Crl crl = LoadCrl(derPath);
  for (auto& served : m_crls) {
    if (served.GetIssuer() == crl.GetIssuer()) {
      served = crl;
      return;
    }
  }
  m_crls.push_back(crl);
}

void FileCrlClient::ServeUrl(const std::wstring& url, const std::string& derPath) {
  m_urls.emplace_back(url, LoadCrl(derPath));
}

void FileCrlClient::Clear() {
  m_crls.clear();
  m_urls.clear();
  m_asked.clear();
}

X509Crl* FileCrlClient::GetCrl(const X509Certificate& cert) {
  m_asked.push_back(SubjectOf(cert));
  for (auto& served : m_crls) {
    if (served.GetIssuer() == cert.GetIssuer()) return &served;
  }
  return nullptr;
}

X509Crl* FileCrlClient::GetCrl(const wchar_t* url) {
  for (auto& served : m_urls) {
    if (url && served.first == url) return &served.second;
  }
  return nullptr;
}

void ResponderOcspClient::AddResponder(const X509Certificate& issuer, const std::string& url) {
  for (auto& responder : m_responders) {
    if (responder.first.Equals(issuer)) {
      responder.second = url;
      return;
    }
  }
  m_responders.emplace_back(issuer, url);
}

void ResponderOcspClient::Clear() {
  m_responders.clear();
  m_asked.clear();
  m_trustStores.clear();
}

const JVOOcsp2Lib::OcspResponse* ResponderOcspClient::GetOcspResponse(const X509Certificate& cert,
                                                                       const X509Certificate& issuer) {
  m_asked.push_back(SubjectOf(cert));
  m_trustStores.push_back(trustStore);
  const std::string* url = nullptr;
  for (const auto& responder : m_responders) {
    if (responder.first.Equals(issuer)) url = &responder.second;
  }
  if (!url) return nullptr;

  const std::string base = m_dir + "/ocsp-" + std::to_string(++m_count);
  WriteFile(base + ".cert.pem", cert.ExportPEM().c_str());
  WriteFile(base + ".issuer.pem", issuer.ExportPEM().c_str());
  std::string der;
  try {
    der = FetchOcspResponse(*url, base + ".issuer.pem", {base + ".cert.pem"}, base + ".der");
  } catch (const std::runtime_error&) {
    return nullptr;
  }
  m_response.Decode(reinterpret_cast<const unsigned char*>(der.data()), der.size());
  return &m_response;
}

}  // namespace jvo_testkit
