// Exchanges of the HTTP client with real peers: a recording peer, python3 http.server (plain
// and TLS), tinyproxy and openssl s_server.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "jvo/CallTrace.h"
#include "jvo/net/Http.h"
#include "jvo_testkit/FileFaults.h"

namespace http_client_test {

namespace {

using http_test::Base64;
using http_test::Fetch;
using http_test::Request;
using http_test::Result;
using http_test::Servers;
using jvo_testkit::RawPeer;
using jvo_testkit::ScopedEnv;
using jvo_testkit::TempDir;

// The test CAs as the platform's default trust for the duration of a test.
struct TrustTestCas {
  ScopedEnv env{{{"SSL_CERT_FILE", Servers::Get().TrustPem()}, {"SSL_CERT_DIR", Servers::Get().Dir()}}};
};

std::string Port(int port) { return std::to_string(port); }

TEST(HttpExchange, RequestBytesAsTheyLeave) {
  TempDir dir;
  RawPeer peer(dir / "peer");
  jvo_testkit::RawPeerOptions options;
  options.reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  options.connectReply = "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n";
  peer.Start(options);
  const std::string origin = "127.0.0.1:" + Port(peer.Port());

  Request get("http://" + origin + "/crl");
  Result r = Fetch(false, get);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.Body(), "ok");

  Request post("http://" + origin + "/tsa?x=1");
  post->iMethod = 3;
  post->pcContentType = post.Keep("application/timestamp-query");
  post->pcContentEncoding = post.Keep("binary");
  post->pcHeaders = post.Keep("Authorization: Basic dXNlcjpw");
  std::string bytes = "0123456789";
  JVO_Param body{&bytes[0], 10, JVO_PARAM_MEMORY};
  EXPECT_EQ(Fetch(false, post, &body).rc, 0);

  // Through a proxy in the clear the credentials go with the request.
  Request viaProxy("http://target.example:8080/crl");
  viaProxy.Proxy(peer.Port(), "user", "pw");
  EXPECT_EQ(Fetch(false, viaProxy).rc, 0);

  // A tunnel: only the CONNECT request carries them; the 407 ends the call.
  Request tunnel("https://target.example/tsa");
  tunnel.Proxy(peer.Port(), "user", "pw");
  tunnel->iVersion = 0;
  EXPECT_EQ(Fetch(true, tunnel).rc, JVO_HTTP_FAILED);
  Request tunnel11("https://target.example:8443/tsa");
  tunnel11.Proxy(peer.Port());
  tunnel11->iVersion = 2;
  EXPECT_EQ(Fetch(true, tunnel11).rc, JVO_HTTP_FAILED);

  const std::vector<std::string> received = peer.Received();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0], "GET http://" + origin + "/crl HTTP/1.0\r\nUser-Agent: JVO_HTTP_Client/13.02\r\n\r\n");
  EXPECT_EQ(received[1], "POST http://" + origin +
                             "/tsa?x=1 HTTP/1.0\r\nUser-Agent: JVO_HTTP_Client/13.02\r\n"
                             "Content-Type: application/timestamp-query\r\nContent-Encoding: binary\r\n"
                             "Content-Length: 10\r\nAuthorization: Basic dXNlcjpw\r\n\r\n0123456789");
  EXPECT_EQ(received[2], "GET http://target.example:8080/crl HTTP/1.0\r\nUser-Agent: JVO_HTTP_Client/13.02\r\n"
                         "Proxy-Authorization: Basic " + Base64("user:pw") + "\r\n\r\n");
  EXPECT_EQ(received[3], "CONNECT target.example:443 HTTP/1.0\r\nUser-Agent: JVO_HTTPS_Client/13.02 OpenSSL/1.0\r\n"
                         "Proxy-Authorization: Basic " + Base64("user:pw") + "\r\n\r\n");
  EXPECT_EQ(received[4], "CONNECT target.example:8443 HTTP/1.1\r\nHost: target.example:8443\r\n"
                         "User-Agent: JVO_HTTPS_Client/13.02 OpenSSL/1.0\r\n\r\n");
}

TEST(HttpExchange, MegabyteBodiesArriveWhole) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  const std::string big = s.BigFile();
  struct Case {
    const char* name;
    bool tls;
    bool proxy;
  } cases[] = {{"plain", false, false}, {"tls", true, false}, {"proxy", false, true}, {"tunnel", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jvo_testkit::HttpServer& server = c.tls ? s.Tls() : s.Plain();
    Request request(server.Url("/files/big.bin"));
    if (c.proxy) request.Proxy(s.Proxy().Port(), Servers::ProxyUser(), Servers::ProxyPassword());
    // The reply into a file, its body split into another, compared with cmp.
    std::string replyPath = s.Dir() + "/reply-" + c.name;
    const std::string bodyPath = replyPath + ".body";
    JVO_Param out{&replyPath[0], 0, JVO_PARAM_FILENAME};
    const int rc = c.tls ? JVO_HTTPS_Connect(&out, nullptr, nullptr, request.get(), nullptr, nullptr)
                         : JVO_HTTP_Connect(&out, nullptr, request.get(), nullptr, nullptr);
    ASSERT_EQ(rc, 0) << server.Log() << s.Proxy().Log();
    JVO_Param in{&replyPath[0], 0, JVO_PARAM_FILENAME};
    JVO_Param body{const_cast<char*>(bodyPath.c_str()), 0, JVO_PARAM_FILENAME};
    ASSERT_EQ(JVO_HTTP_SplitData(&in, nullptr, &body), 0);
    EXPECT_EQ(jvo_testkit::RunCommand({"cmp", big, bodyPath}).exitCode, 0);
  }
  // The proxy was used, the tunnelled request carried no credentials for it.
  EXPECT_NE(s.Proxy().Log().find("CONNECT 127.0.0.1:" + Port(s.Tls().Port())), std::string::npos);
  EXPECT_EQ(s.Tls().Log().find("Proxy-Authorization"), std::string::npos) << s.Tls().Log();
}

TEST(HttpExchange, ProxyWithoutCredentials) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  Request get(s.Plain().Url("/"));
  get.Proxy(s.Proxy().Port());
  Result r = Fetch(false, get);
  // Plain HTTP hands the proxy's answer over; a tunnel it refuses fails the call.
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.reply.rfind("HTTP/1.0 407 ", 0), 0u) << r.reply;
  Request tunnel(s.Tls().Url("/"));
  tunnel.Proxy(s.Proxy().Port());
  EXPECT_EQ(Fetch(true, tunnel).rc, JVO_HTTP_FAILED);
}

// How replies end, plain and over TLS: the exchange ends with a complete reply, and a reply cut
// short is a failure.
TEST(HttpExchange, RepliesEndWhenComplete) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  struct Case {
    const char* query;
    int method;
    int rc;
    const char* body;
  } cases[] = {
      {"/?hold=1", 0, JVO_HTTP_OK, "ok"},            // Content-Length: no wait for the close
      {"/?hold=1&status=204", 0, JVO_HTTP_OK, ""},   // no body after 204
      {"/?hold=1", 2, JVO_HTTP_OK, ""},              // nor after HEAD
      {"/?nolen=1", 0, JVO_HTTP_OK, "ok"},           // without Content-Length: until the close
      {"/?notify=1", 0, JVO_HTTP_OK, "ok"},          // TLS: close_notify after the reply
      {"/?cut=1", 0, JVO_HTTP_FAILED, "o"},          // fewer bytes than announced
      {"/?early=1", 0, JVO_HTTP_FAILED, ""},         // closed inside the header
  };
  for (bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tls ? "https " : "http ") + c.query);
      Request request((tls ? s.Tls() : s.Plain()).Url(c.query));
      request->iMethod = c.method;
      Result r = Fetch(tls, request);
      EXPECT_EQ(r.rc, c.rc) << r.reply;
      EXPECT_EQ(r.Body(), c.body);
      EXPECT_LT(r.seconds, 5.0);
    }
  }
  Result early = Fetch(false, Request(s.Plain().Url("/?early=1")));
  EXPECT_EQ(early.reply, "HTTP/1.0 200 OK\r\nContent-");  // what arrived is kept
  // Half-close: the sending direction is shut down once the request is out.
  JVO_HTTP_SetOptions(JVO_HTTP_OPTION_HALF_CLOSE);
  Result halfClosed = Fetch(false, Request(s.Plain().Url("/?hold=1")));
  JVO_HTTP_SetOptions(0);
  EXPECT_EQ(halfClosed.rc, 0);
  EXPECT_EQ(halfClosed.Body(), "ok");
}

int AbortAtOnce(int, unsigned int, unsigned int, void*) { return 0; }

struct Progress {
  unsigned int sendTotal = 0, sent = 0, receiveTotal = 0, received = 0;
};
int Record(int direction, unsigned int total, unsigned int done, void* arg) {
  Progress* p = static_cast<Progress*>(arg);
  (direction == 0 ? p->sendTotal : p->receiveTotal) = total;
  (direction == 0 ? p->sent : p->received) = done;
  return 1;
}

TEST(HttpExchange, TimeOutsAbortsAndDescriptors) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  TempDir dir;
  RawPeer silent(dir / "silent");
  jvo_testkit::RawPeerOptions quiet;
  quiet.silent = true;
  silent.Start(quiet);
  s.Plain();
  s.Tls();
  const int descriptors = http_test::OpenDescriptors();

  // A server that takes the request and answers nothing; over TLS one that never shakes hands.
  Request plain(s.Plain().Url("/?silent=1"));
  plain->uiTimeout = 2;
  Result r = Fetch(false, plain);
  EXPECT_EQ(r.rc, JVO_HTTP_TIMEOUT);
  EXPECT_GT(r.seconds, 1.8);
  EXPECT_LT(r.seconds, 4.0);
  Request handshake("https://127.0.0.1:" + Port(silent.Port()) + "/");
  handshake->uiTimeout = 1;
  r = Fetch(true, handshake);
  EXPECT_EQ(r.rc, JVO_HTTP_TIMEOUT);
  EXPECT_GT(r.seconds, 0.8);
  EXPECT_LT(r.seconds, 3.0);
  // A proxy that never answers the CONNECT.
  Request tunnel("https://target.example/");
  tunnel.Proxy(silent.Port());
  tunnel->uiTimeout = 1;
  r = Fetch(true, tunnel);
  EXPECT_EQ(r.rc, JVO_HTTP_TIMEOUT);
  EXPECT_LT(r.seconds, 3.0);

  for (bool tls : {false, true}) {
    Request request((tls ? s.Tls() : s.Plain()).Url("/files/big.bin"));
    s.BigFile();
    EXPECT_EQ(Fetch(tls, request, nullptr, AbortAtOnce).rc, JVO_HTTP_ABORTED);
    Progress progress;
    r = Fetch(tls, request, nullptr, Record, &progress);
    ASSERT_EQ(r.rc, 0);
    // Sending counts the whole request; receiving the whole reply once the header is known.
    // The request line names the scheme http also over TLS.
    const std::string sent = "GET http://127.0.0.1:" + Port((tls ? s.Tls() : s.Plain()).Port()) +
                             "/files/big.bin HTTP/1.0\r\nUser-Agent: " +
                             (tls ? "JVO_HTTPS_Client/13.02 OpenSSL/1.0" : "JVO_HTTP_Client/13.02") + "\r\n\r\n";
    EXPECT_EQ(progress.sendTotal, sent.size());
    EXPECT_EQ(progress.sent, sent.size());
    EXPECT_EQ(progress.receiveTotal, r.reply.size());
    EXPECT_EQ(progress.received, r.reply.size());
  }
  // A refused connection, traced with errno and its text.
  silent.Stop();
  jvo_bt_init(dir.path().c_str(), "test", nullptr, 1);
  EXPECT_EQ(Fetch(false, Request("http://127.0.0.1:" + Port(silent.Port()) + "/")).rc, JVO_HTTP_FAILED);
  const std::string trace = http_test::Take(jvo_bt_dump_mem());
  jvo_bt_cleanup();
  const std::string refused =
      "funkce connect, errno=" + std::to_string(ECONNREFUSED) + " (" + std::strerror(ECONNREFUSED) + ")\n";
  EXPECT_NE(trace.find(refused), std::string::npos) << trace;
  EXPECT_EQ(http_test::OpenDescriptors(), descriptors);
}

// Dotted addresses are read as inet_addr reads them: a part with a leading zero is octal.
TEST(HttpExchange, DottedAddressesWithLeadingZeros) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  struct Case {
    const char* host;
    bool tls;
    int rc;
  } cases[] = {
      {"127.000.000.001", false, JVO_HTTP_OK},
      {"127.000.000.001", true, JVO_HTTP_OK},  // the certificate names IP 127.0.0.1
      {"0177.0.0.01", false, JVO_HTTP_OK},
      {"127.0.0.010", false, JVO_HTTP_FAILED},  // 127.0.0.8, where nothing listens
      {"127.0.0.08", false, JVO_HTTP_FAILED},   // no octal number: inet_addr refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.tls ? " TLS" : ""));
    EXPECT_EQ(IsIPAddress(c.host), 1);
    const int port = (c.tls ? s.Tls() : s.Plain()).Port();
    const Result r = Fetch(c.tls, Request(std::string(c.tls ? "https" : "http") + "://" + c.host + ":" + Port(port) + "/"));
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == JVO_HTTP_OK) {
      EXPECT_EQ(r.Body(), "ok");
    }
  }
}

TEST(HttpExchange, MalformedReplies) {
  TempDir dir;
  RawPeer peer(dir / "peer");
  peer.Start({});
  struct Case {
    const char* reply;
    int rc;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc", JVO_HTTP_FAILED},  // past 32 bits
      {"HTTP/1.0 200 OK\r\nContent-Length: 4294967295\r\n\r\nabc", JVO_HTTP_FAILED},  // with the header too
      {"HTTP/1.0 200 OK\r\nContent-Length: -3\r\n\r\nabc", JVO_HTTP_FAILED},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3x\r\n\r\nabc", JVO_HTTP_FAILED},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", JVO_HTTP_OK},
      {"HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\nabc", JVO_HTTP_OK},  // empty: until the close
      {"HTTP/1.0 200 OK\r\n\r\nabc", JVO_HTTP_OK},
      {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabc", JVO_HTTP_FAILED},
      {"HTTP/1.0 200 OK\r\nContent", JVO_HTTP_FAILED},
      {"", JVO_HTTP_FAILED},
      {"NOSTATUSLINE\r\n\r\n", JVO_HTTP_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    peer.SetReply(c.reply);
    Result r = Fetch(false, Request("http://127.0.0.1:" + Port(peer.Port()) + "/"));
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.reply, c.reply);
  }
  // A header past the limit is refused.
  peer.SetReply("HTTP/1.0 200 OK\r\nX: " + std::string(200, 'x') + "\r\n\r\n");
  JVO_HTTP_SetHeaderLimit(128);
  EXPECT_EQ(Fetch(false, Request("http://127.0.0.1:" + Port(peer.Port()) + "/")).rc, JVO_HTTP_FAILED);
  JVO_HTTP_SetHeaderLimit(0);
  EXPECT_EQ(Fetch(false, Request("http://127.0.0.1:" + Port(peer.Port()) + "/")).rc, 0);
}

TEST(HttpsExchange, ServerVerification) {
  Servers& s = Servers::Get();
  const std::string empty = s.Dir() + "/no-trust.pem";
  jvo_testkit::WriteFile(empty, "");
  ScopedEnv noTrust{{{"SSL_CERT_FILE", empty}, {"SSL_CERT_DIR", s.Dir()}}};
  const std::string trust = s.TrustPem();

  // Not trusted, then trusted through the CA list.
  EXPECT_EQ(Fetch(true, Request(s.Tls().Url("/"))).rc, JVO_HTTP_FAILED);
  Request listed(s.Tls().Url("/"));
  JVO_Param caList{const_cast<char*>(trust.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  listed->pCAList = &caList;
  JVO_Param serverCert{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DER};
  Result r = Fetch(true, listed, nullptr, nullptr, nullptr, &serverCert);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.Body(), "ok");
  EXPECT_EQ(http_test::TakeParam(serverCert), http_test::CertificateDer(s.Pki().Get("localhost").certPem));
  // A CA list named by what is no regular file fails the call at once (a FIFO is not waited for,
  // /dev/zero not read).
  TempDir special;
  for (const jvo_testkit::SpecialFile& name : jvo_testkit::SpecialFiles(special.path(), "ca.pem")) {
    JVO_Param named{const_cast<char*>(name.path.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
    Request request(s.Tls().Url("/"));
    request->pCAList = &named;
    jvo_testkit::WithinSeconds(10, name.kind, [&] { EXPECT_EQ(Fetch(true, request).rc, JVO_HTTP_FAILED) << name.kind; });
  }

  // Trusted through the platform's default paths; by address, and by name (sent as SNI).
  ScopedEnv defaultTrust{{{"SSL_CERT_FILE", trust}}};
  EXPECT_EQ(Fetch(true, Request(s.Tls().Url("/"))).rc, 0);
  EXPECT_EQ(s.Tls().Log().find("tls: server name localhost"), std::string::npos);
  EXPECT_EQ(Fetch(true, Request("https://localhost:" + Port(s.Tls().Port()) + "/")).rc, 0);
  EXPECT_NE(s.Tls().Log().find("tls: server name localhost"), std::string::npos) << s.Tls().Log();
  // A self-signed server and one certified for another host name are refused.
  EXPECT_EQ(Fetch(true, Request(s.SelfSigned().Url("/"))).rc, JVO_HTTP_FAILED);
  EXPECT_EQ(Fetch(true, Request(s.OtherHost().Url("/"))).rc, JVO_HTTP_FAILED);
}

TEST(HttpsExchange, ClientCertificate) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  const jvo_testkit::PkiCert& client = s.Client();
  JVO_Param cert{const_cast<char*>(client.certPem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param key{const_cast<char*>(client.keyPem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};

  Request without(s.ClientAuth().Url("/"));
  EXPECT_EQ(Fetch(true, without).rc, JVO_HTTP_FAILED);
  Request with(s.ClientAuth().Url("/"));
  with->pCertificate = &cert;
  with->pPrivateKey = &key;
  EXPECT_EQ(Fetch(true, with).rc, 0);
  EXPECT_NE(s.ClientAuth().Log().find("client certificate commonName=Test Client"), std::string::npos)
      << s.ClientAuth().Log();

  // openssl s_server sees it too.
  TempDir dir;
  jvo_testkit::Server sServer;
  const int port = jvo_testkit::FreePort();
  const jvo_testkit::PkiCert& server = s.Pki().Get("localhost");
  ASSERT_TRUE(sServer.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + Port(port), "-cert", server.certPem,
                             "-key", server.keyPem, "-CAfile", s.TrustPem(), "-Verify", "1", "-www", "-naccept", "1"},
                            {}, dir.path()));
  ASSERT_TRUE(sServer.WaitForOutput("ACCEPT"));
  Request toSServer("https://127.0.0.1:" + Port(port) + "/");
  toSServer->pCertificate = &cert;
  toSServer->pPrivateKey = &key;
  Result r = Fetch(true, toSServer);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.reply.rfind("HTTP/1.0 200 ok", 0), 0u);
  EXPECT_NE(sServer.Log().find("depth=0 CN = Test Client"), std::string::npos) << sServer.Log();
}

TEST(HttpsExchange, RefusedSettings) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  Request egd(s.Tls().Url("/"));
  egd->pcEGDPath = egd.Keep("/var/run/egd-pool");
  EXPECT_EQ(Fetch(true, egd).rc, JVO_HTTP_FAILED);
  // Credentials for the tunnel that would not fit its line (user:password over 744 bytes) are
  // refused before anything is sent, never cut.
  TempDir dir;
  RawPeer peer(dir / "peer");
  jvo_testkit::RawPeerOptions options;
  options.connectReply = "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n";
  peer.Start(options);
  const std::string longest(744 - 5, 'p');
  Request tooLong("https://target.example/");
  tooLong.Proxy(peer.Port(), "user", longest + "p");
  EXPECT_EQ(Fetch(true, tooLong).rc, JVO_HTTP_FAILED);
  Request fits("https://target.example/");
  fits.Proxy(peer.Port(), "user", longest);
  EXPECT_EQ(Fetch(true, fits).rc, JVO_HTTP_FAILED);  // the 407
  const std::vector<std::string> received = peer.Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "");
  EXPECT_NE(received[1].find("Proxy-Authorization: Basic " + Base64("user:" + longest) + "\r\n"), std::string::npos);
}

TEST(HttpExchange, TraceShowsNoCredentials) {
  TempDir dir;
  RawPeer peer(dir / "peer");
  jvo_testkit::RawPeerOptions options;
  options.reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  options.connectReply = "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n";
  peer.Start(options);
  jvo_bt_init(dir.path().c_str(), "test", nullptr, 1);
  JVO_HTTP_SetLibraryMode(1);
  Request clear("http://target.example/crl");
  clear.Proxy(peer.Port(), "user", "proxy-secret");
  clear->pcHeaders = clear.Keep("Authorization: Basic c2VydmVyLXNlY3JldA==\r\n");
  EXPECT_EQ(Fetch(false, clear).rc, 0);
  Request tunnel("https://target.example/crl");
  tunnel.Proxy(peer.Port(), "user", "proxy-secret");
  EXPECT_EQ(Fetch(true, tunnel).rc, JVO_HTTP_FAILED);
  JVO_HTTP_SetLibraryMode(0);
  const std::string trace = http_test::Take(jvo_bt_dump_mem());
  jvo_bt_cleanup();
  EXPECT_NE(trace.find("Proxy-Authorization: ****"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Authorization: ****"), std::string::npos);
  EXPECT_NE(trace.find("CONNECT target.example:443"), std::string::npos);
  for (const std::string& secret : {Base64("user:proxy-secret"), std::string("c2VydmVyLXNlY3JldA=="),
                                    std::string("proxy-secret")})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

}  // namespace

}  // namespace http_client_test
