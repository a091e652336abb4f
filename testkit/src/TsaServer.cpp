/*
 * Runs a time-stamping server for tests as a Python program and sends it queries over HTTP. Start
 * turns the options into an OpenSSL TSA configuration and command-line flags, launches the program
 * and learns the port from its log, so Post works only after Start has returned. Certificates and
 * keys come from the TestPki handed in. HttpPost is a small blocking HTTP/1.0 client that needs no
 * server object and can be used by itself.
 */
#include "jvo_testkit/TsaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "jvo_testkit/HttpServers.h"

namespace jvo_testkit {

namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::string Lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char may
  // hold.
  for (auto& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

}  // namespace

TsaServer::TsaServer(TestPki& pki, const std::string& dir, const TsaOptions& options)
    : m_pki(pki), m_dir(dir), m_options(options) {
  // The result is not looked at, so a directory that exists already is used again.
  mkdir(m_dir.c_str(), 0700);
}

TsaServer::~TsaServer() { Stop(); }

const PkiCert& TsaServer::Signer() const {
  // The certificate is made at first use. A test can put one of its own under this name
  // beforehand, and it is then taken as it is.
  if (!m_pki.Has(m_options.signer)) m_pki.TimeStamping(m_options.signer);
  return m_pki.Get(m_options.signer);
}

std::string TsaServer::CaFile() const { return m_pki.ChainPem(Signer().name); }

void TsaServer::Start() {
  // Allows Start on a server that is already running: the old process goes first.
  Stop();
  const PkiCert& signer = Signer();
  const std::string serial = m_dir + "/tsaserial";
  // Written only once: OpenSSL advances the number in this file with each time stamp, so serials
  // go on counting over a restart.
  if (!FileExists(serial)) WriteFile(serial, m_options.serial + "\n");

  std::ostringstream cnf;
  cnf << "[ tsa ]\ndefault_tsa = tsa_config\n"
      << "[ tsa_config ]\n"
      << "serial = " << serial << "\n"
      << "crypto_device = builtin\n"
      << "signer_cert = " << signer.certPem << "\n"
      << "signer_key = " << signer.keyPem << "\n"
      << "signer_digest = " << m_options.signerDigest << "\n"
      << "default_policy = " << m_options.policy << "\n"
      << "digests = " << m_options.digests << "\n"
      << "clock_precision_digits = " << m_options.clockPrecisionDigits << "\n"
      << "ordering = yes\n"
      << "tsa_name = " << (m_options.tsaName ? "yes" : "no") << "\n"
      << "ess_cert_id_chain = " << (m_options.essNamesChain ? "yes" : "no") << "\n"
      << "ess_cert_id_alg = " << m_options.essCertIdAlg << "\n";
  if (!m_options.otherPolicies.empty()) cnf << "other_policies = " << Join(m_options.otherPolicies) << "\n";
  if (!m_options.accuracy.empty()) cnf << "accuracy = " << m_options.accuracy << "\n";
  // OpenSSL can name only certificates it has been given, so a signing-certificate attribute that
  // covers the chain needs this line even when the chain is not asked for by itself.
  if (m_options.includeChain || m_options.essNamesChain) cnf << "certs = " << CaFile() << "\n";
  WriteFile(Config(), cnf.str());

  const std::string work = m_dir + "/exchanges";
  mkdir(work.c_str(), 0700);
  // The server binds a port of the system's choice and reports it: no other process can take
  // the port between a check and the bind.
  m_port = 0;
  std::vector<std::string> argv = {Python3(), std::string(JVO_TESTKIT_DATA_DIR) + "/tsa_server.py",
                                   "--port", "0", "--config", Config(), "--workdir", work};
  if (!m_options.faketime.empty()) {
    // These values go to the program as arguments and not into its environment, so the Python
    // process itself does not start under the shifted clock.
    const std::map<std::string, std::string> env = FakeTimeEnv(m_options.faketime);
    // "--faketime=-2d": a value after a separate argument would read as an option.
    argv.insert(argv.end(), {"--faketime=" + env.at("FAKETIME"), "--faketime-preload", env.at("LD_PRELOAD")});
  }
  if (m_options.nonce == TsaNonce::Change) argv.insert(argv.end(), {"--nonce", "change"});
  if (m_options.nonce == TsaNonce::Drop) argv.insert(argv.end(), {"--nonce", "drop"});
  if (m_options.ignoreRequestedPolicy) argv.push_back("--strip-policy");
  if (m_options.neverIncludeCert) argv.push_back("--strip-certreq");
  if (!m_options.resignWith.empty()) {
    // Unlike Signer, this creates nothing: the named certificate must be in the PKI already, as
    // must those in carry.
    const PkiCert& other = m_pki.Get(m_options.resignWith);
    argv.insert(argv.end(), {"--resign-cert", other.certPem, "--resign-key", other.keyPem});
  }
  if (!m_options.carry.empty()) {
    std::string files;
    // The file names are joined with commas, so none of the paths may contain one.
    for (const std::string& name : m_options.carry) files += (files.empty() ? "" : ",") + m_pki.Get(name).certDer;
    argv.insert(argv.end(), {"--carry", files});
  }
  if (!m_options.cannedReply.empty()) {
    WriteFile(m_dir + "/canned.tsr", m_options.cannedReply);
    argv.insert(argv.end(), {"--canned", m_dir + "/canned.tsr"});
  }
  if (m_options.tls) {
    // Client certificates are checked against the chain of the server's own certificate.
    // requireClientCert has no effect without tls.
    const PkiCert& server = TlsServerCertificate(m_pki);
    argv.insert(argv.end(), {"--cert", server.certPem, "--key", server.keyPem});
    if (m_options.requireClientCert) argv.insert(argv.end(), {"--client-ca", m_pki.ChainPem(server.name)});
  }
  CommandOptions options;
  // Passed in the environment, which keeps the credentials off the command line.
  if (!m_options.basicAuth.empty()) options.env["JVO_TSA_BASIC"] = m_options.basicAuth;
  // Has to match the program's output to the letter, with the port directly after it.
  const std::string listening = "tsa: listening on 127.0.0.1:";
  if (!m_server.Start(argv, options, m_dir) || !m_server.WaitForOutput(listening))
    throw std::runtime_error("TsaServer: the server did not start:\n" + m_server.Log());
  const std::string log = m_server.Log();
  m_port = std::atoi(log.c_str() + log.find(listening) + listening.size());
}

void TsaServer::Stop() { m_server.Stop(); }

std::string TsaServer::Post(const std::string& query) const {
  HttpReply r = HttpPost(Url(), "application/timestamp-query", query);
  // Looks at the HTTP status only. A time-stamp reply that reports a rejection inside its body is
  // returned like any other.
  if (r.status != 200)
    throw std::runtime_error("TsaServer: HTTP " + std::to_string(r.status) + ": " + r.body + "\n" +
                             m_server.Log());
  return r.body;
}

HttpReply HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                   int timeoutSeconds) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0)
    throw std::runtime_error("HttpPost: not an http URL: " + url);
  // "localhost:8080/tsa" splits into host "localhost", port 8080 and path "/tsa". Without a slash
  // the path is "/", and without a colon the port is 80.
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = hostPort.rfind(':');
  std::string host = hostPort.substr(0, colon);
  int port = colon == std::string::npos ? 80 : std::stoi(hostPort.substr(colon + 1));
  // inet_pton takes numeric addresses only and looks up no names, so this one name is translated
  // by hand.
  if (host == "localhost") host = "127.0.0.1";

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("HttpPost: host must be an IPv4 address: " + host);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("HttpPost: socket failed");
  // The limit applies to each send and recv, not to the whole exchange. When it runs out while
  // reading, recv returns -1 and the "no reply" error follows.
  timeval tv{};
  tv.tv_sec = timeoutSeconds;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  if (connect(s, (sockaddr*)&addr, sizeof(addr)) != 0) {
    close(s);
    throw std::runtime_error("HttpPost: cannot connect to " + hostPort);
  }
  // HTTP/1.0 with "Connection: close" makes the server end its reply by closing the connection.
  // The read loop below depends on that, as it looks at neither Content-Length nor chunks.
  std::string request = "POST " + path + " HTTP/1.0\r\nHost: " + hostPort +
                        "\r\nContent-Type: " + contentType +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the other side into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(s);
      throw std::runtime_error("HttpPost: send failed");
    }
    sent += (size_t)n;
  }
  std::string raw;
  char buf[16384];
  for (;;) {
    ssize_t n = recv(s, buf, sizeof(buf), 0);
    if (n < 0) {
      close(s);
      throw std::runtime_error("HttpPost: no reply from " + hostPort);
    }
    if (n == 0) break;
    raw.append(buf, (size_t)n);
  }
  close(s);

  size_t headerEnd = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || headerEnd == std::string::npos)
    throw std::runtime_error("HttpPost: not an HTTP reply");
  HttpReply reply;
  std::istringstream head(raw.substr(0, headerEnd));
  std::string line, version;
  std::getline(head, line);
  // From "HTTP/1.0 200 OK" this takes the version and 200; the reason text is left unread.
  std::istringstream(line) >> version >> reply.status;
  while (std::getline(head, line)) {
    // getline splits at the line feed, so the carriage return is still there and would end up in
    // the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t c = line.find(':');
    // Header names are case-insensitive, hence Lower. If the header comes twice, the last one
    // counts.
    if (c == std::string::npos || Lower(line.substr(0, c)) != "content-type") continue;
    reply.contentType = line.substr(c + 1);
    while (!reply.contentType.empty() && reply.contentType.front() == ' ')
      reply.contentType.erase(0, 1);
  }
  // Skips the four bytes of the blank line. The body is cut by position, so zero bytes in a binary
  // reply survive.
  reply.body = raw.substr(headerEnd + 4);
  return reply;
}

}  // namespace jvo_testkit
