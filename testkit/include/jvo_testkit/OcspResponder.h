// An OCSP responder for tests over `openssl ocsp`, and a client that fetches
// DER responses from it.
//
// The responder answers from an `openssl ca` index (TestPki::CaIndex). It
// listens on all addresses (the program takes only a port number); tests send
// it traffic on 127.0.0.1 only and it is stopped by its process id.
#pragma once

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace jvo_testkit {

struct OcspResponderSpec {
  std::string index;       // the CA's `openssl ca` index
  std::string caCert;      // PEM of the CA whose certificates are answered for (-CA)
  std::string signerCert;  // PEM of the signing certificate (-rsigner)
  std::string signerKey;   // PEM of its key (-rkey)
  int days = 1;            // nextUpdate = thisUpdate + days (-ndays); 0 and minutes 0: none
  int minutes = 0;         // nextUpdate = thisUpdate + minutes (-nmin), used when > 0
  bool byKey = false;      // responder identified by key hash (-resp_key_id), else by name
  bool noCerts = false;    // carry no certificates (-resp_no_certs)
  std::vector<std::string> extraArgs;  // further `openssl ocsp` options (e.g. "-rmd", "sha1")
  std::string fakeTime;    // OcspResponder: run under libfaketime (FakeTimeEnv: "-55d"); empty: real clock
};

// A responder for the certificates of a TestPki CA, signing with the named
// certificate of that PKI and its key.
OcspResponderSpec OcspSpec(const TestPki& pki, const std::string& signer,
                           const std::string& ca = "intermediate");

// The options of `openssl ocsp` that make it answer as the responder settings say.
std::vector<std::string> OcspResponderArgs(const OcspResponderSpec& spec);

class OcspResponder {
 public:
  // Server output goes to logDir (needed: the responder reports there that
  // it listens).
  explicit OcspResponder(const std::string& logDir) : m_logDir(logDir) {}
  OcspResponder(const OcspResponder&) = delete;
  OcspResponder& operator=(const OcspResponder&) = delete;
  ~OcspResponder() { Stop(); }

  // Starts on a free port of 127.0.0.1 and waits until it accepts connections.
  bool Start(const OcspResponderSpec& spec);
  void Stop() { m_server.Stop(); }
  bool Running() const { return m_server.Running(); }
  int Port() const { return m_port; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::string Log() const { return m_server.Log(); }

 private:
  bool WaitUntilListening() const;

  std::string m_logDir;
  Server m_server;
  int m_port = 0;
};

// Asks the responder at url for the status of the certificates (PEM files, all
// issued by issuerPem), in that order, with CertIDs hashed by `digest`
// ("sha1", "sha256", ...). The DER response is written to outPath and
// returned; the response is not verified. Against a closed port the client
// keeps retrying for its 20-second time-out. Throws std::runtime_error when
// `openssl ocsp` fails.
std::string FetchOcspResponse(const std::string& url, const std::string& issuerPem,
                              const std::vector<std::string>& certPems, const std::string& outPath,
                              const std::string& digest = "sha1");

// The same answered without a server (`openssl ocsp -reqin`), optionally at
// another time: fakeTime as FakeTimeEnv takes it ("@1700000000", "-2d").
std::string MakeOcspResponse(const OcspResponderSpec& spec, const std::string& issuerPem,
                             const std::vector<std::string>& certPems, const std::string& outPath,
                             const std::string& fakeTime = "");

// `openssl ocsp -resp_text` of a DER response file.
std::string OcspResponseText(const std::string& derPath);

}  // namespace jvo_testkit
