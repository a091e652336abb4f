// HttpClient over libcurl: one transfer per request over HTTP/1.1, the server's certificate
// and name always verified (against the CA list when one is set, else the system's trust),
// redirects never followed.
#pragma once

#include <openssl/ssl.h>

#include "jvo/host/http/HttpCertificate.h"
#include "jvo/host/http/HttpClient.h"
#include "jvo/host/http/HttpLogger.h"

struct curl_slist;

namespace JVOHttp {

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;

  // HttpClient::Reset; no CA list; 5 s to connect; no limit on the whole transfer, on stalls
  // or on the body's size.
  void Reset() override;

  HttpResponse Get(const jvostd::JVOStringW& url) override;
  HttpResponse Get(const wchar_t* url) override;
  HttpResponse Post(const jvostd::JVOStringW& url, const jvostd::JVOArray<unsigned char>& data) override;
  HttpResponse Post(const wchar_t* url, const unsigned char* data, unsigned int length) override;

  // Trusted instead of the system's store when not empty; not owned.
  void SetCACertificates(jvostd::JVOVector<HttpCertificate>* certificates) { m_pCACertificates = certificates; }
  // Seconds; 0 is no limit.
  void SetConnectionTimeout(long seconds) { m_nConnectionTimeout = seconds; }
  void SetTimeout(long seconds) { m_nTimeout = seconds; }
  // A transfer that receives nothing for this many seconds ends as a time-out (HTTP_TIMEOUT);
  // 0 is no limit.
  void SetStallTimeout(long seconds) { m_nStallTimeout = seconds; }
  // A reply body above this many bytes ends the transfer (HTTP_COMMUNICATION_FAILED); 0 is no
  // limit.
  void SetMaxBodySize(unsigned long long bytes) { m_nMaxBodySize = bytes; }

  HttpResponse PerformRequest(httpMethod method, const wchar_t* url, const unsigned char* data,
                              unsigned int length);
  // libcurl's result (CURLcode) of the last request's transfer; -1 when none was made (a
  // request refused before it). A failed transfer's HttpException carries libcurl's text.
  int GetTransferResult() const { return m_nTransferResult; }

  // libcurl's write function: appends size * count bytes to the JVOArray<unsigned char> given
  // as user data; 0 (ending the transfer) without one.
  static size_t write_callback(char* data, size_t size, size_t count, void* user);
  // libcurl's TLS set-up hook: InitSSLContext of the client given as user data; 2 without one.
  static int ssl_ctx_callback(void* curl, void* context, void* user);
  // Adds the CA list and the client certificate to the context; 0, or 2 on failure.
  int InitSSLContext(SSL_CTX* context);
  // Fills the response from the header and body bytes and the transfer; false without status.
  bool ReadResponse(HttpResponse& response, const jvostd::JVOArray<unsigned char>& header,
                    const jvostd::JVOArray<unsigned char>& body, void* curl);
  // The value of the first header line whose name is exactly name, NUL-terminated in out. Lines
  // whose name or value would not fit 2047 bytes are skipped.
  static bool GetHttpHeader(const char* name, const char* header, jvostd::JVOArray<char>& out);

 protected:
  curl_slist* AddHttpHeader(curl_slist* list, const wchar_t* name, const wchar_t* value) const;

 private:
  // Every libcurl set-up call's result goes through here. A call that failed ends the request
  // before anything is sent, logged with what was set and libcurl's text: HTTP_OUT_OF_MEMORY,
  // HTTP_BAD_PARAMETER for a value libcurl refuses (a URL above its 8 MB limit), else
  // HTTP_INTERNAL_ERROR.
  void CurlCheck(int result, const char* what) const;
  static int progress_callback(void* user, long long downloadTotal, long long downloadNow,
                               long long uploadTotal, long long uploadNow);
  // The named header of the reply as a wide text; empty when absent.
  jvostd::JVOStringW HeaderValue(const char* name, const jvostd::JVOArray<unsigned char>& header,
                                 bool* found) const;
  void LogBody(const jvostd::JVOArray<unsigned char>& body) const;

  HttpLogger m_logger;
  jvostd::JVOVector<HttpCertificate>* m_pCACertificates;
  long m_nConnectionTimeout;
  long m_nTimeout;
  long m_nStallTimeout;
  unsigned long long m_nMaxBodySize;
  int m_nTransferResult;
};

}  // namespace JVOHttp
