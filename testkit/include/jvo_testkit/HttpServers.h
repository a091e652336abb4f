// HTTP peers on 127.0.0.1 for tests of HTTP clients, each a process started and stopped by its
// process id:
//   HttpServer  python3 http.server, plain or TLS (testkit/data/http_server.py): files, echo,
//               chosen status codes and content types, Basic credentials, client certificates,
//               connections held open, silent or closed early;
//   RawPeer     records every byte a client sends and answers with canned bytes
//               (testkit/data/raw_peer.py);
//   Tinyproxy   Debian's tinyproxy with Basic credentials, for proxy and CONNECT tests;
//   HostilePeer a peer that misbehaves in one chosen way (testkit/data/hostile_peer.py).
#pragma once

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace jvo_testkit {

// A TLS server certificate of the PKI's intermediate CA (made on first use under the given name,
// which is also its common name) for the subject alternative names; selfSigned makes a
// self-signed one instead.
const PkiCert& TlsServerCertificate(TestPki& pki, const std::string& name = "localhost",
                                    const std::string& altNames = "DNS:localhost, IP:127.0.0.1",
                                    bool selfSigned = false);

struct HttpServerOptions {
  std::string root;      // folder served under /files/
  std::string certPem;   // TLS when set: the server's certificate and key
  std::string keyPem;
  std::string clientCa;  // TLS: demand a client certificate that chains to this PEM
  int port = 0;          // 0: a port of the system's choice
};

class HttpServer {
 public:
  // Writes its log into dir.
  explicit HttpServer(const std::string& dir) : m_dir(dir) {}
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() { Stop(); }

  // Starts on a port of the system's choice; throws std::runtime_error with the log on failure.
  void Start(const HttpServerOptions& options);
  void Stop() { m_server.Stop(); }
  int Port() const { return m_port; }
  // "http://127.0.0.1:PORT" (https with TLS) followed by pathAndQuery.
  std::string Url(const std::string& pathAndQuery = "/") const;
  std::string Log() const { return m_server.Log(); }
  pid_t Pid() const { return m_server.Pid(); }

 private:
  std::string m_dir;
  bool m_tls = false;
  int m_port = 0;
  Server m_server;
};

struct RawPeerOptions {
  std::string reply;  // bytes answering a complete request (then the peer closes); see SetReply
  std::string connectReply = "HTTP/1.0 200 Connection established\r\n\r\n";  // answer to CONNECT
  bool silent = false;  // answer nothing, wait until the client closes
};

class RawPeer {
 public:
  explicit RawPeer(const std::string& dir) : m_dir(dir) {}
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() { Stop(); }

  void Start(const RawPeerOptions& options);
  void Stop() { m_server.Stop(); }
  // The answer to the next requests.
  void SetReply(const std::string& reply);
  int Port() const { return m_port; }
  // The bytes received on each connection so far, in the order the connections came.
  std::vector<std::string> Received() const;

 private:
  std::string m_dir;
  int m_port = 0;
  Server m_server;
};

class HostilePeer {
 public:
  explicit HostilePeer(const std::string& dir) : m_dir(dir) {}
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;
  ~HostilePeer() { Stop(); }

  // mode: silent, drip, endless, huge-length or huge-error (see the script); contentType of its
  // 200 replies; port 0: one of the system's choice. Throws std::runtime_error on failure.
  void Start(const std::string& mode, const std::string& contentType = "application/octet-stream", int port = 0);
  void Stop() { m_server.Stop(); }
  int Port() const { return m_port; }

 private:
  std::string m_dir;
  int m_port = 0;
  Server m_server;
};

class Tinyproxy {
 public:
  explicit Tinyproxy(const std::string& dir) : m_dir(dir) {}
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  ~Tinyproxy() { Stop(); }

  // Listens on 127.0.0.1 and demands Basic credentials user:password (none when user is empty);
  // CONNECT to any port. Throws std::runtime_error with the log on failure.
  void Start(const std::string& user, const std::string& password);
  void Stop() { m_server.Stop(); }
  int Port() const { return m_port; }
  std::string Log() const;

 private:
  std::string m_dir;
  int m_port = 0;
  Server m_server;
};

}  // namespace jvo_testkit
