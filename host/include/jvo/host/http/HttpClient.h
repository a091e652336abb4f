// The host's HTTP(S) client: the settings every request uses, and GET and POST, each answered
// by an HttpResponse or an HttpException. The libcurl implementation is CurlHttpClient.
#pragma once

#include "jvo/host/http/HttpResponse.h"
#include "jvo/host/jvostd/Containers.h"
#include "jvo/host/jvostd/Strings.h"

namespace JVOHttp {

class HttpCertificate;

class HttpClient {
 public:
  enum httpMethod { httpGet = 0, httpPost = 1 };

  HttpClient();
  virtual ~HttpClient();

  // Status 0; every text emptied (the password wiped first); no client certificate; no proxy.
  virtual void Reset();

  virtual HttpResponse Get(const jvostd::JVOStringW& url) = 0;
  virtual HttpResponse Get(const wchar_t* url) = 0;
  virtual HttpResponse Post(const jvostd::JVOStringW& url, const jvostd::JVOArray<unsigned char>& data) = 0;
  virtual HttpResponse Post(const wchar_t* url, const unsigned char* data, unsigned int length) = 0;

  // The status of the last request; 0 before one and while one runs.
  long GetStatus() const { return m_nStatus; }

  // Sent as "Content-Type: " when not empty; required for POST.
  void SetContentType(const wchar_t* value) { m_sContentType = value; }
  const jvostd::JVOStringW& GetContentType() const { return m_sContentType; }
  // When set, the reply's Content-Type must equal it exactly (HTTP_UNEXPECTED_RESPONSE otherwise).
  void SetExpectedContentType(const wchar_t* value) { m_sExpectedContentType = value; }
  const jvostd::JVOStringW& GetExpectedContentType() const { return m_sExpectedContentType; }
  // Sent as "Cookie: " when not empty.
  void SetCookie(const wchar_t* value) { m_sCookie = value; }
  // Presented to a server that asks; not owned, must hold a private key.
  void SetClientCertificate(HttpCertificate* certificate) { m_pClientCertificate = certificate; }
  HttpCertificate* GetClientCertificate() const { return m_pClientCertificate; }
  // Basic authentication when the user is not empty.
  void SetUser(const wchar_t* user) { m_sUser = user; }
  void SetPassword(const wchar_t* password);
  void SetProxyServer(const wchar_t* server) { m_sProxyServer = server; }
  void SetUseProxy(bool use) { m_bUseProxy = use; }

 protected:
  long m_nStatus;
  jvostd::JVOStringW m_sContentType;
  jvostd::JVOStringW m_sExpectedContentType;
  jvostd::JVOStringW m_sCookie;
  HttpCertificate* m_pClientCertificate;
  jvostd::JVOStringW m_sUser;
  jvostd::JVOStringW m_sPassword;
  jvostd::JVOStringW m_sProxyServer;
  // Emptied by Reset, read by nothing.
  jvostd::JVOStringW m_sExtra1;
  jvostd::JVOStringW m_sExtra2;
  bool m_bUseProxy;
};

}  // namespace JVOHttp
