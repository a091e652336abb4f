#include "jvo_testkit/HttpServers.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace jvo_testkit {

namespace {

// Starts a test server script and reads the port it reports ("<tag>: listening on 127.0.0.1:N").
int StartScript(Server& server, const std::string& tag, std::vector<std::string> argv, const std::string& dir) {
  // The result is ignored because the folder may be there from an earlier start; a real failure
  // shows when the server starts.
  mkdir(dir.c_str(), 0700);
  argv.insert(argv.begin(), Python3());
  const std::string listening = tag + ": listening on 127.0.0.1:";
  if (!server.Start(argv, {}, dir) || !server.WaitForOutput(listening))
    throw std::runtime_error(tag + ": the server did not start:\n" + server.Log());
  const std::string log = server.Log();
  return std::atoi(log.c_str() + log.find(listening) + listening.size());
}

std::string Script(const std::string& name) { return std::string(JVO_TESTKIT_DATA_DIR) + "/" + name; }

}  // namespace

const PkiCert& TlsServerCertificate(TestPki& pki, const std::string& name, const std::string& altNames,
                                    bool selfSigned) {
  // The name alone is the key: a second call with other alternative names or another selfSigned
  // gets the first certificate back.
  if (pki.Has(name)) return pki.Get(name);
  CertSpec spec;
  spec.subject = "/CN=" + name;
  spec.selfSigned = selfSigned;
  spec.ca = selfSigned;  // the PKI makes self-signed certificates as CAs
  spec.keyUsage = "critical,digitalSignature,keyEncipherment";
  spec.extendedKeyUsage = "serverAuth";
  spec.extensions = {"subjectAltName = " + altNames};
  return pki.Issue(name, spec);
}

void HttpServer::Start(const HttpServerOptions& options) {
  Stop();
  std::vector<std::string> argv = {Script("http_server.py"), "--port", std::to_string(options.port),
                                   "--root", options.root.empty() ? m_dir : options.root};
  // A certificate switches the server to TLS, and m_tls is kept so that Url picks the matching
  // scheme.
  m_tls = !options.certPem.empty();
  if (m_tls) argv.insert(argv.end(), {"--cert", options.certPem, "--key", options.keyPem});
  if (!options.clientCa.empty()) argv.insert(argv.end(), {"--client-ca", options.clientCa});
  m_port = StartScript(m_server, "http", argv, m_dir);
}

std::string HttpServer::Url(const std::string& pathAndQuery) const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

void RawPeer::Start(const RawPeerOptions& options) {
  Stop();
  const std::string record = m_dir + "/record";
  mkdir(m_dir.c_str(), 0700);
  mkdir(record.c_str(), 0700);
  SetReply(options.reply);
  std::string connectReply;  // the script takes it with backslash escapes
  // Only CR and LF are rewritten, each as two visible characters; a backslash already in the reply
  // passes unchanged, and the script reads it as the start of an escape.
  for (char c : options.connectReply) {
    if (c == '\r') connectReply += "\\r";
    else if (c == '\n') connectReply += "\\n";
    else connectReply += c;
  }
  std::vector<std::string> argv = {Script("raw_peer.py"), "--port", "0", "--record", record,
                                   "--reply", m_dir + "/reply.bin", "--connect-reply", connectReply};
  if (options.silent) argv.push_back("--silent");
  m_port = StartScript(m_server, "peer", argv, m_dir);
}

void RawPeer::SetReply(const std::string& reply) {
  // Makes the folder itself because it can be called before Start; Start calls it too, with the
  // reply from its options.
  mkdir(m_dir.c_str(), 0700);
  ReplaceFile(m_dir + "/reply.bin", reply);
}

void HostilePeer::Start(const std::string& mode, const std::string& contentType, int port) {
  Stop();
  m_port = StartScript(m_server, "hostile",
                       {Script("hostile_peer.py"), "--port", std::to_string(port), "--mode", mode, "--type", contentType},
                       m_dir);
}

// Returns one string per recorded connection, numbered from 1. Reading ends at the first missing
// number, so no connections give an empty list.
std::vector<std::string> RawPeer::Received() const {
  std::vector<std::string> out;
  for (int i = 1;; ++i) {
    const std::string path = m_dir + "/record/conn-" + std::to_string(i) + ".bin";
    if (!FileExists(path)) break;
    out.push_back(ReadFile(path));
  }
  return out;
}

void Tinyproxy::Start(const std::string& user, const std::string& password) {
  Stop();
  mkdir(m_dir.c_str(), 0700);
  // tinyproxy takes a fixed port: a free one, tried again should another process take it first.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The port is only known to be free at this moment, so each attempt picks another and writes
    // the configuration again.
    m_port = FreePort();
    std::string conf = "Port " + std::to_string(m_port) + "\nListen 127.0.0.1\nTimeout 60\n" +
                       "LogFile \"" + m_dir + "/tinyproxy.log\"\nLogLevel Info\nMaxClients 20\n" +
                       "Allow 127.0.0.1\nDisableViaHeader Yes\n";
    if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
    WriteFile(m_dir + "/tinyproxy.conf", conf);
    // A started process may still fail to bind its port, so success needs the port to answer as
    // well.
    if (m_server.Start({"tinyproxy", "-d", "-c", m_dir + "/tinyproxy.conf"}, {}, m_dir) &&
        m_server.WaitForPort(m_port))
      return;
    m_server.Stop();
  }
  throw std::runtime_error("tinyproxy did not start:\n" + Log());
}

// Joins the process's output with tinyproxy's own log file, which need not exist when the start
// failed early.
std::string Tinyproxy::Log() const {
  const std::string file = m_dir + "/tinyproxy.log";
  return m_server.Log() + (FileExists(file) ? ReadFile(file) : std::string());
}

}  // namespace jvo_testkit
