// Helpers of the HTTP client's tests: texts out of the library's records, expected values from
// the `base64` and `openssl` programs, and the servers of the test program, each started on
// first use (ctest runs every test case in a process of its own) and stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jvo/Param.h"
#include "jvo/net/Http.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace http_test {

// The text of a heap string, which is freed.
inline std::string Take(char* text) {
  std::string s = text ? text : "";
  std::free(text);
  return s;
}

// The bytes of a memory record, whose buffer is freed.
std::string TakeParam(JVO_Param& param);
// Base64 of bytes as the `base64` program writes it.
std::string Base64(const std::string& bytes);
// DER of a PEM certificate file, as `openssl x509` writes it.
std::string CertificateDer(const std::string& pemPath);
// The number of open descriptors of this process.
int OpenDescriptors();

// The servers and certificates of one test program.
class Servers {
 public:
  static Servers& Get();
  // Stops everything (at the end of the program).
  static void Release();

  jvo_testkit::TestPki& Pki() { return m_pki; }
  const std::string& Dir() const { return m_dir.path(); }
  // PEM of the test CAs (intermediate and root): the trust for the TLS servers.
  const std::string& TrustPem();
  // A client certificate with its key, issued by the intermediate CA.
  const jvo_testkit::PkiCert& Client();
  // 1 MB of random bytes served as /files/big.bin.
  const std::string& BigFile();

  jvo_testkit::HttpServer& Plain();
  // TLS for localhost and 127.0.0.1.
  jvo_testkit::HttpServer& Tls();
  jvo_testkit::HttpServer& SelfSigned();
  // TLS with a certificate for another host name.
  jvo_testkit::HttpServer& OtherHost();
  // TLS demanding a client certificate of the test CAs.
  jvo_testkit::HttpServer& ClientAuth();
  // tinyproxy demanding ProxyUser() and ProxyPassword().
  jvo_testkit::Tinyproxy& Proxy();
  static const char* ProxyUser() { return "proxyuser"; }
  static const char* ProxyPassword() { return "proxy-secret"; }

 private:
  Servers();
  jvo_testkit::HttpServer& Start(std::unique_ptr<jvo_testkit::HttpServer>& server, const std::string& name,
                                 const jvo_testkit::HttpServerOptions& options);

  jvo_testkit::TempDir m_dir;
  jvo_testkit::TestPki m_pki;
  std::string m_trust;
  std::string m_big;
  std::unique_ptr<jvo_testkit::HttpServer> m_plain, m_tls, m_selfSigned, m_otherHost, m_clientAuth;
  std::unique_ptr<jvo_testkit::Tinyproxy> m_proxy;
};

// A request record over strings it keeps.
class Request {
 public:
  explicit Request(const std::string& url) : m_url(url) {
    m_request.pcURL = &m_url[0];
    m_request.iVersion = 1;
  }
  JVO_HTTP_Request* operator->() { return &m_request; }
  const JVO_HTTP_Request* get() const { return &m_request; }
  // Keeps the text and returns a pointer for a field.
  char* Keep(const std::string& text) {
    m_texts.push_back(std::make_unique<std::string>(text));
    return &(*m_texts.back())[0];
  }
  void Proxy(int port, const std::string& user = "", const std::string& password = "") {
    m_request.pcProxyHost = Keep("127.0.0.1");
    m_request.usProxyPort = static_cast<unsigned short>(port);
    if (!user.empty()) {
      m_request.pcProxyUser = Keep(user);
      m_request.pcProxyPassword = Keep(password);
    }
  }

 private:
  std::string m_url;
  JVO_HTTP_Request m_request{};
  std::vector<std::unique_ptr<std::string>> m_texts;
};

struct Result {
  int rc = -99;
  std::string reply;  // the raw reply as received
  double seconds = 0;
  // The body behind the header's empty line.
  std::string Body() const;
};

// One call of JVO_HTTP_Connect (or JVO_HTTPS_Connect with tls) into a memory output.
Result Fetch(bool tls, const Request& request, JVO_Param* body = nullptr, JVO_HTTP_ProgressCallback progress = nullptr,
             void* userArg = nullptr, JVO_Param* serverCert = nullptr);

}  // namespace http_test
