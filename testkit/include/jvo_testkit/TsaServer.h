// A time-stamp authority on 127.0.0.1 for tests: `openssl ts -reply` behind a small python3 HTTP
// server (testkit/data/tsa_server.py), started and stopped by process id.
//
//   TempDir dir;
//   TestPki pki(dir / "pki");
//   TsaServer tsa(pki, dir / "tsa");          // signs with pki.TimeStamping("tsa")
//   tsa.Start();
//   HttpReply r = HttpPost(tsa.Url(), "application/timestamp-query", query);
#pragma once

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace jvo_testkit {

// What the authority does with a query's nonce before OpenSSL sees it.
enum class TsaNonce {
  Keep,    // as sent
  Change,  // a different value (one is added when the query has none)
  Drop,    // removed: the token carries no nonce
};

struct TsaOptions {
  std::string signer = "tsa";  // TestPki certificate that signs; made with TimeStamping() if absent
  std::string policy = "1.3.6.1.4.1.32473.99.1";         // default_policy
  std::vector<std::string> otherPolicies = {"1.3.6.1.4.1.32473.99.2"};  // further accepted ones
  std::string serial = "01";            // the serial file (hex): the first token gets the next number
  std::string signerDigest = "sha256";                    // digest of the token's signature
  std::string essCertIdAlg = "sha1";    // sha1: ESS signingCertificate; else signingCertificateV2
  std::string digests = "sha1, sha224, sha256, sha384, sha512";  // accepted imprint digests
  std::string accuracy = "secs:1";      // empty: none
  int clockPrecisionDigits = 0;         // digits of a second in genTime (0-6)
  bool includeChain = false;            // `certs`: the signer's issuers go into the token too
  // The ESS signing-certificate list names the signer's issuers after it (`ess_cert_id_chain`,
  // `certs`); the token then carries them too, unless `carry` says otherwise.
  bool essNamesChain = false;
  // Non-empty: the token's certificate set is replaced by these TestPki certificates, in order
  // (after signing: the certificates are outside what the token's signature covers).
  std::vector<std::string> carry;
  bool tsaName = false;                 // the TSTInfo names the TSA
  std::string faketime;                 // run OpenSSL under libfaketime (FakeTimeEnv: "+600", "-1d")
  TsaNonce nonce = TsaNonce::Keep;
  bool ignoreRequestedPolicy = false;   // drop reqPolicy: the token has the default policy
  bool neverIncludeCert = false;        // drop certReq: the token carries no certificate
  // TestPki certificate that re-signs the token (`openssl cms -sign -cades`, the same TSTInfo);
  // for a signer `openssl ts` refuses, e.g. one without the timeStamping usage.
  std::string resignWith;
  std::string cannedReply;              // non-empty: these bytes answer every query
  bool tls = false;                     // HTTPS with TlsServerCertificate(pki) (HttpServers.h)
  bool requireClientCert = false;       // TLS: demand a client certificate of the PKI's CAs
  std::string basicAuth;                // "user:password": other queries get 401
};

class TsaServer {
 public:
  // Writes its files (ts.cnf, serial, queries, replies, log) into dir.
  TsaServer(TestPki& pki, const std::string& dir, const TsaOptions& options = {});
  ~TsaServer();
  TsaServer(const TsaServer&) = delete;
  TsaServer& operator=(const TsaServer&) = delete;

  // Starts the server and waits for its port; throws std::runtime_error with its log on failure.
  void Start();
  void Stop();

  int Port() const { return m_port; }
  std::string Url() const {
    return (m_options.tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(m_port) + "/tsa";
  }
  const PkiCert& Signer() const;   // the certificate `openssl ts` signs with
  std::string CaFile() const;      // PEM of the signer's issuers up to the root
  std::string Config() const { return m_dir + "/ts.cnf"; }
  std::string Log() const { return m_server.Log(); }

  // Posts a DER query and returns the reply body; throws when the status is not 200. Plain HTTP
  // without credentials only.
  std::string Post(const std::string& query) const;

 private:
  TestPki& m_pki;
  std::string m_dir;
  TsaOptions m_options;
  int m_port = 0;
  Server m_server;
};

struct HttpReply {
  int status = 0;
  std::string contentType;
  std::string body;
};

// One HTTP/1.0 POST to an "http://127.0.0.1:PORT/path" URL; throws std::runtime_error when the
// server cannot be reached or the reply is not HTTP.
HttpReply HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                   int timeoutSeconds = 30);

}  // namespace jvo_testkit
