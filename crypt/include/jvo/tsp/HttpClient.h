// The HTTP transport the time-stamp client posts its requests through. The library declares it
// only; callers implement it and inject it (the client never owns it).
#pragma once

#include "jvo/tsp/Containers.h"
#include "jvo/tsp/StlString.h"

namespace JVOTsp2Lib {

class TspCertificate;

class HttpClient {
 public:
  HttpClient() : m_nLastHttpStatus(0), m_pAuthCert(nullptr), m_nUseProxy(0) {}
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  virtual ~HttpClient() { Reset(); }

  virtual TspArray<unsigned char> Get(StlStringW url) = 0;
  virtual TspArray<unsigned char> Get(const wchar_t* url) = 0;
  // Sends body as one POST with the request content type and returns the whole body of a 200
  // reply of the reply content type (any type when that is empty); raises TspException on
  // every failure.
  virtual TspArray<unsigned char> Post(StlStringW url, TspArray<unsigned char> body) = 0;
  virtual TspArray<unsigned char> Post(const wchar_t* url, const unsigned char* body, unsigned int size) = 0;

  // Clears every setting; the passwords are wiped.
  void Reset() {
    m_nLastHttpStatus = 0;
    m_wszRequestContentType.clear();
    m_wszReplyContentType.clear();
    m_pAuthCert = nullptr;
    m_wszUserName.clear();
    Wipe(m_wszPassword);
    m_wszProxyAddress.clear();
    m_wszProxyUserName.clear();
    Wipe(m_wszProxyPassword);
    m_nUseProxy = 0;
  }

  // 0 when a request starts; the status of a reply that is not 200.
  int GetLastHttpStatus() const { return m_nLastHttpStatus; }
  const StlStringW& GetRequestContentType() const { return m_wszRequestContentType; }
  void SetRequestContentType(const StlStringW& type) { m_wszRequestContentType = type; }
  const StlStringW& GetReplyContentType() const { return m_wszReplyContentType; }
  void SetReplyContentType(const StlStringW& type) { m_wszReplyContentType = type; }
  // Certificate with private key for TLS client authentication; not owned.
  TspCertificate* GetAuthCertificate() const { return m_pAuthCert; }
  void SetAuthCertificate(TspCertificate* cert) { m_pAuthCert = cert; }
  // HTTP Basic authentication when the user name is not empty.
  const StlStringW& GetUserName() const { return m_wszUserName; }
  void SetUserName(const StlStringW& name) { m_wszUserName = name; }
  const StlStringW& GetPassword() const { return m_wszPassword; }
  void SetPassword(const StlStringW& password) {
    Wipe(m_wszPassword);
    m_wszPassword = password;
  }
  const StlStringW& GetProxyAddress() const { return m_wszProxyAddress; }
  void SetProxyAddress(const StlStringW& address) { m_wszProxyAddress = address; }
  const StlStringW& GetProxyUserName() const { return m_wszProxyUserName; }
  void SetProxyUserName(const StlStringW& name) { m_wszProxyUserName = name; }
  const StlStringW& GetProxyPassword() const { return m_wszProxyPassword; }
  void SetProxyPassword(const StlStringW& password) {
    Wipe(m_wszProxyPassword);
    m_wszProxyPassword = password;
  }
  int GetUseProxy() const { return m_nUseProxy; }
  void SetUseProxy(int use) { m_nUseProxy = use; }

 protected:
  void SetLastHttpStatus(int status) { m_nLastHttpStatus = status; }

 private:
  static void Wipe(StlStringW& secret);

  int m_nLastHttpStatus;
  StlStringW m_wszRequestContentType;
  StlStringW m_wszReplyContentType;
  TspCertificate* m_pAuthCert;
  StlStringW m_wszUserName;
  StlStringW m_wszPassword;
  StlStringW m_wszProxyAddress;
  StlStringW m_wszProxyUserName;
  StlStringW m_wszProxyPassword;
  int m_nUseProxy;
};

}  // namespace JVOTsp2Lib
