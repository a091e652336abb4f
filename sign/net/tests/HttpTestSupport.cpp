/*
 * Gives the HTTP tests their servers, certificates and request calls. One Servers object, built at
 * the first Get, owns the temporary directory, the test PKI and the servers; its accessors create
 * what they need on the first call and return the same object afterwards. The gtest environment
 * destroys it in TearDown. Fetch runs one timed request and moves the reply into a string through
 * TakeParam, which also frees the library's buffer.
 */
#include "HttpTestSupport.h"

#include <dirent.h>

#include <chrono>

#include "jvo/crypt/JVOCrypt2.h"

namespace http_test {

namespace {

// Holds a pointer rather than the object so that Release can destroy the servers before static
// destruction. A Get after Release would build a new set.
std::unique_ptr<Servers>& Instance() {
  static std::unique_ptr<Servers> servers;
  return servers;
}

// OpenSSL and the crypto and time-stamp libraries started as the signing library starts them;
// the servers stopped at the end.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(JVOCrypt2_Initialize(1), 1); }
  void TearDown() override { Servers::Release(); }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

// Clearing data and length after the free makes a second call on the same record return an empty
// string instead of freeing twice.
std::string TakeParam(JVO_Param& param) {
  std::string bytes;
  if (param.data) {
    bytes.assign(static_cast<const char*>(param.data), static_cast<size_t>(param.length));
    JVO_Param_MemFree(&param);
    param.data = nullptr;
    param.length = 0;
  }
  return bytes;
}

std::string Base64(const std::string& bytes) {
  // -w0 turns off line wrapping, so a long value still compares with a single header line.
  jvo_testkit::CommandOptions options;
  options.input = bytes;
  return jvo_testkit::RunOk({"base64", "-w0"}, options).out;
}

std::string CertificateDer(const std::string& pemPath) {
  return jvo_testkit::RunOk({"openssl", "x509", "-in", pemPath, "-outform", "DER"}).out;
}

int OpenDescriptors() {
  // The count takes in ".", ".." and the descriptor that opendir itself holds, so compare two
  // calls rather than reading it as an exact number. It is 0 if the directory cannot be opened.
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

Servers& Servers::Get() {
  if (!Instance()) Instance().reset(new Servers());
  return *Instance();
}

void Servers::Release() { Instance().reset(); }

// m_dir is declared before m_pki and the servers, so it exists when the PKI is built and is
// destroyed after all of them.
Servers::Servers() : m_pki(m_dir / "pki", jvo_testkit::TestPki::Options{true}) {}

const std::string& Servers::TrustPem() {
  if (m_trust.empty()) {
    jvo_testkit::TlsServerCertificate(m_pki);
    m_trust = m_pki.ChainPem("localhost");
  }
  return m_trust;
}

const jvo_testkit::PkiCert& Servers::Client() {
  if (!m_pki.Has("client")) m_pki.EndEntity("client", "/CN=Test Client");
  return m_pki.Get("client");
}

// Returns the path, not the bytes. The file of 1,048,576 bytes lies in m_dir, the root that Start
// gives each server.
const std::string& Servers::BigFile() {
  if (m_big.empty()) {
    m_big = m_dir / "big.bin";
    jvo_testkit::WriteFile(m_big, jvo_testkit::RandomBytes(1 << 20));
  }
  return m_big;
}

// The options count only on the call that creates the server; later calls return the running one
// unchanged.
jvo_testkit::HttpServer& Servers::Start(std::unique_ptr<jvo_testkit::HttpServer>& server, const std::string& name,
                                        const jvo_testkit::HttpServerOptions& options) {
  if (!server) {
    server.reset(new jvo_testkit::HttpServer(m_dir / name));
    jvo_testkit::HttpServerOptions o = options;
    o.root = m_dir.path();
    server->Start(o);
  }
  return *server;
}

jvo_testkit::HttpServer& Servers::Plain() { return Start(m_plain, "plain", {}); }

jvo_testkit::HttpServer& Servers::Tls() {
  const jvo_testkit::PkiCert& cert = jvo_testkit::TlsServerCertificate(m_pki);
  return Start(m_tls, "tls", {"", cert.certPem, cert.keyPem, ""});
}

jvo_testkit::HttpServer& Servers::SelfSigned() {
  const jvo_testkit::PkiCert& cert = jvo_testkit::TlsServerCertificate(m_pki, "selfsigned", "DNS:localhost, IP:127.0.0.1", true);
  return Start(m_selfSigned, "selfsigned", {"", cert.certPem, cert.keyPem, ""});
}

jvo_testkit::HttpServer& Servers::OtherHost() {
  const jvo_testkit::PkiCert& cert = jvo_testkit::TlsServerCertificate(m_pki, "other.example", "DNS:other.example");
  return Start(m_otherHost, "otherhost", {"", cert.certPem, cert.keyPem, ""});
}

jvo_testkit::HttpServer& Servers::ClientAuth() {
  const jvo_testkit::PkiCert& cert = jvo_testkit::TlsServerCertificate(m_pki);
  // The trust in the fourth option, left empty by the other TLS servers, is the only difference
  // from Tls().
  return Start(m_clientAuth, "clientauth", {"", cert.certPem, cert.keyPem, TrustPem()});
}

jvo_testkit::Tinyproxy& Servers::Proxy() {
  if (!m_proxy) {
    m_proxy.reset(new jvo_testkit::Tinyproxy(m_dir / "proxy"));
    m_proxy->Start(ProxyUser(), ProxyPassword());
  }
  return *m_proxy;
}

// The 4 skips CR LF CR LF: in "HTTP/1.0 200 OK\r\n\r\nabc" the match is at 15 and the body starts
// at 19. A reply without an empty line gives an empty string, just as an empty body does.
std::string Result::Body() const {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

Result Fetch(bool tls, const Request& request, JVO_Param* body, JVO_HTTP_ProgressCallback progress, void* userArg,
             JVO_Param* serverCert) {
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY};
  const auto start = std::chrono::steady_clock::now();
  Result result;
  result.rc = tls ? JVO_HTTPS_Connect(&out, serverCert, body, request.get(), progress, userArg)
                  : JVO_HTTP_Connect(&out, body, request.get(), progress, userArg);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Taken whatever rc says, so output left by a failed call is freed too and can be examined.
  result.reply = TakeParam(out);
  return result;
}

}  // namespace http_test
