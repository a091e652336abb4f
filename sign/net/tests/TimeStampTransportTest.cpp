// The time-stamp client's HTTP transport against the test kit's authority (plain, TLS, Basic
// credentials, client certificates), tinyproxy and the test HTTP server.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "HttpTestSupport.h"
#include "jvo/net/JVOHttpClient.h"
#include "jvo/tsp/TimeStampToken.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo_testkit/TsaServer.h"

namespace time_stamp_transport_test {

namespace {

using http_test::Servers;
using JVOTsp2Lib::JVOHttpClient;
using JVOTsp2Lib::StlStringW;
using JVOTsp2Lib::TspArray;
using JVOTsp2Lib::TspCertificate;
using jvo_testkit::RawPeer;
using jvo_testkit::TempDir;
using jvo_testkit::TsaOptions;
using jvo_testkit::TsaServer;

StlStringW W(const std::string& text) {
  return StlStringW(JVOTsp2Lib::Utils::MultiByte2WideChar(text.c_str(), "UTF-8").c_str());
}

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const JVOTsp2Lib::TspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// The test kit's authorities, each started on first use.
TsaServer& Authority(const std::string& name, const TsaOptions& options) {
  static std::map<std::string, std::unique_ptr<TsaServer>> authorities;
  std::unique_ptr<TsaServer>& tsa = authorities[name];
  if (!tsa) {
    Servers& s = Servers::Get();
    tsa.reset(new TsaServer(s.Pki(), s.Dir() + "/tsa-" + name, options));
    tsa->Start();
  }
  return *tsa;
}

TsaOptions Tls(bool clientCert = false) {
  TsaOptions o;
  o.tls = true;
  o.requireClientCert = clientCert;
  return o;
}

TsaOptions Basic(const std::string& credentials) {
  TsaOptions o;
  o.basicAuth = credentials;
  return o;
}

// A time-stamp client over a JVOHttpClient, trusting the authority's CAs.
struct Stamper {
  JVOHttpClient http;
  JVOTsp2Lib::TspVector<TspCertificate> cas;
  JVOTsp2Lib::TspClient client;

  Stamper() {
    Servers& s = Servers::Get();
    cas.Add(TspCertificate(jvo_testkit::ReadFile(s.Pki().Intermediate().certPem).c_str()));
    cas.Add(TspCertificate(jvo_testkit::ReadFile(s.Pki().Root().certPem).c_str()));
    client.SetHttpClient(&http);
    client.SetHashAlgorithm(JVOTsp2Lib::TspHash::tspHashSHA256);
    client.SetTsaCertificates(&cas);
  }

  // Stamps a hash and has `openssl ts -verify` judge the token; "" when it verifies.
  std::string StampAndVerify(const TsaServer& tsa) {
    client.SetTsaAddress(W(tsa.Url()));
    const std::string data = jvo_testkit::RandomBytes(100);
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), hash);
    const JVOTsp2Lib::TspTimeStamp stamp = client.TimeStamp(hash, sizeof(hash), 1);
    const TspArray<unsigned char> token = stamp.Encode(0);
    const std::string path = Servers::Get().Dir() + "/token-" + std::to_string(tsa.Port()) + ".der";
    jvo_testkit::WriteFile(path, std::string(reinterpret_cast<const char*>(token.GetData()), token.GetSize()));
    const jvo_testkit::CommandResult r =
        jvo_testkit::RunCommand({"openssl", "ts", "-verify", "-digest",
                                 jvo_testkit::ToHex(std::string(reinterpret_cast<char*>(hash), sizeof(hash))),
                                 "-in", path, "-token_in", "-CAfile", tsa.CaFile()});
    return r.exitCode == 0 && r.out.find("Verification: OK") != std::string::npos ? "" : r.out + r.err;
  }
};

struct TrustTestCas {
  jvo_testkit::ScopedEnv env{{{"SSL_CERT_FILE", Servers::Get().TrustPem()}}};
};

TEST(TimeStampTransport, TokensOverEveryRoute) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  struct Case {
    const char* name;
    bool tls;
    bool proxy;
  } cases[] = {{"http", false, false}, {"https", true, false}, {"proxy", false, true}, {"tunnel", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsaServer& tsa = c.tls ? Authority("tls", Tls()) : Authority("plain", {});
    Stamper stamper;
    if (c.proxy) {
      stamper.http.SetUseProxy(1);
      stamper.http.SetProxyAddress(W("http://127.0.0.1:" + std::to_string(s.Proxy().Port())));
      stamper.http.SetProxyUserName(W(Servers::ProxyUser()));
      stamper.http.SetProxyPassword(W(Servers::ProxyPassword()));
    }
    try {
      EXPECT_EQ(stamper.StampAndVerify(tsa), "");
    } catch (const JVOTsp2Lib::TspException& e) {
      ADD_FAILURE() << "TspException " << e.GetErrorNumber() << "\n" << tsa.Log() << s.Proxy().Log();
    }
  }
  EXPECT_NE(s.Proxy().Log().find("CONNECT 127.0.0.1:" + std::to_string(Authority("tls", Tls()).Port())),
            std::string::npos);
}

TEST(TimeStampTransport, Credentials) {
  // A user with an empty password still sends "user:".
  Stamper empty;
  empty.http.SetUserName(W("user"));
  EXPECT_EQ(empty.StampAndVerify(Authority("basic-empty", Basic("user:"))), "");
  Stamper right;
  right.http.SetUserName(W("stamp user"));
  right.http.SetPassword(W("pässword"));
  EXPECT_EQ(right.StampAndVerify(Authority("basic", Basic("stamp user:pässword"))), "");
  Stamper wrong;
  wrong.http.SetUserName(W("stamp user"));
  wrong.http.SetPassword(W("wrong"));
  EXPECT_EQ(CodeOf([&] { wrong.StampAndVerify(Authority("basic", Basic("stamp user:pässword"))); }),
            JVOTsp2Lib::TSP_HTTP_UNAUTHORIZED);
  EXPECT_EQ(wrong.http.GetLastHttpStatus(), 401);

  // Credentials whose Authorization line would not fit are refused before anything is sent.
  TempDir dir;
  RawPeer peer(dir / "peer");
  peer.Start({});
  JVOHttpClient http;
  http.SetRequestContentType(W("application/timestamp-query"));
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/tsa";
  const unsigned char body[] = {0x30, 0x00};
  http.SetUserName(W("u"));
  http.SetPassword(W(std::string(750 - 2 + 1, 'p')));
  EXPECT_EQ(CodeOf([&] { http.Post(W(url).c_str(), body, sizeof(body)); }), JVOTsp2Lib::TSP_BAD_PARAMETER);
  EXPECT_TRUE(peer.Received().empty());
  http.SetPassword(W(std::string(750 - 2, 'p')));
  EXPECT_EQ(CodeOf([&] { http.Post(W(url).c_str(), body, sizeof(body)); }),
            JVOTsp2Lib::TSP_SERVER_COMMUNICATION_ERROR);  // the peer's empty reply
  ASSERT_EQ(peer.Received().size(), 1u);
  EXPECT_NE(peer.Received()[0].find("\r\nAuthorization: Basic " + http_test::Base64("u:" + std::string(748, 'p')) +
                                    "\r\n\r\n"),
            std::string::npos);
}

TEST(TimeStampTransport, ClientCertificate) {
  Servers& s = Servers::Get();
  TrustTestCas trust;
  TsaServer& tsa = Authority("client-cert", Tls(true));
  const jvo_testkit::PkiCert& client = s.Client();
  const std::string p12 = jvo_testkit::ReadFile(s.Pki().Pkcs12("client", "secret"));
  TspCertificate withKey;
  withKey.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()), static_cast<long>(p12.size()), L"secret");
  Stamper stamper;
  stamper.http.SetAuthCertificate(&withKey);
  EXPECT_EQ(stamper.StampAndVerify(tsa), "");
  EXPECT_NE(tsa.Log().find("tsa: client certificate commonName=Test Client"), std::string::npos) << tsa.Log();

  TspCertificate withoutKey(jvo_testkit::ReadFile(client.certPem).c_str());
  stamper.http.SetAuthCertificate(&withoutKey);
  EXPECT_EQ(CodeOf([&] { stamper.StampAndVerify(tsa); }), JVOTsp2Lib::TSP_PRIVATE_KEY_UNREADABLE);
  stamper.http.SetAuthCertificate(nullptr);
  EXPECT_EQ(CodeOf([&] { stamper.StampAndVerify(tsa); }),
            JVOTsp2Lib::TSP_SERVER_COMMUNICATION_ERROR);  // the server wants one
}

TEST(TimeStampTransport, RepliesAndSettingsRefused) {
  Servers& s = Servers::Get();
  JVOHttpClient http;
  http.SetRequestContentType(W("application/timestamp-query"));
  http.SetReplyContentType(W("application/timestamp-reply"));
  const unsigned char body[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  const auto post = [&](const std::string& url) {
    return CodeOf([&] { http.Post(W(url), TspArray<unsigned char>(body, sizeof(body))); });
  };
  struct Case {
    std::string query;
    int code;
    int status;
  } cases[] = {
      {"/tsa?status=401", JVOTsp2Lib::TSP_HTTP_UNAUTHORIZED, 401},
      {"/tsa?status=503", JVOTsp2Lib::TSP_HTTP_SERVICE_UNAVAILABLE, 503},
      {"/tsa?status=500", JVOTsp2Lib::TSP_HTTP_UNEXPECTED_STATUS, 500},
      {"/tsa?ctype=application/timestamp-reply%3Bcharset%3Dutf-8", JVOTsp2Lib::TSP_UNEXPECTED_RESPONSE, 0},
      {"/tsa?ctype=APPLICATION/TIMESTAMP-REPLY", JVOTsp2Lib::TSP_UNEXPECTED_RESPONSE, 0},
      {"/tsa?ctype=application/timestamp-reply", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(post(s.Plain().Url(c.query)), c.code);
    EXPECT_EQ(http.GetLastHttpStatus(), c.status);
  }
  // The echoed body comes back unchanged; with no reply type any type does.
  TspArray<unsigned char> echoed = http.Post(W(s.Plain().Url("/tsa?ctype=application/timestamp-reply")),
                                             TspArray<unsigned char>(body, sizeof(body)));
  EXPECT_TRUE(echoed == TspArray<unsigned char>(body, sizeof(body)));
  http.SetReplyContentType(W(""));
  EXPECT_EQ(post(s.Plain().Url("/tsa?ctype=text/plain")), 0);

  // Refused connection, bad URLs and settings.
  EXPECT_EQ(post("http://127.0.0.1:" + std::to_string(jvo_testkit::FreePort()) + "/tsa"),
            JVOTsp2Lib::TSP_SERVER_COMMUNICATION_ERROR);
  EXPECT_EQ(post("ftp://127.0.0.1/tsa"), JVOTsp2Lib::TSP_BAD_PARAMETER);
  EXPECT_EQ(post("127.0.0.1/tsa"), JVOTsp2Lib::TSP_BAD_PARAMETER);
  EXPECT_EQ(post(""), JVOTsp2Lib::TSP_BAD_PARAMETER);
  EXPECT_EQ(CodeOf([&] { http.Post(W(s.Plain().Url("/tsa")), TspArray<unsigned char>()); }),
            JVOTsp2Lib::TSP_BAD_PARAMETER);
  http.SetUseProxy(1);
  EXPECT_EQ(post(s.Plain().Url("/tsa")), JVOTsp2Lib::TSP_BAD_PARAMETER);
  http.SetProxyAddress(W("ftp://127.0.0.1:21"));
  EXPECT_EQ(post(s.Plain().Url("/tsa")), JVOTsp2Lib::TSP_BAD_PARAMETER);
  http.SetProxyAddress(W("http://127.0.0.1:99999"));
  EXPECT_EQ(post(s.Plain().Url("/tsa")), JVOTsp2Lib::TSP_BAD_PARAMETER);
  http.Reset();
  EXPECT_EQ(post(s.Plain().Url("/tsa")), JVOTsp2Lib::TSP_BAD_PARAMETER);  // no request content type after Reset
  EXPECT_EQ(http.GetCACertificates(), nullptr);

  // GET is not offered: nothing is sent.
  TempDir dir;
  RawPeer peer(dir / "peer");
  peer.Start({});
  EXPECT_EQ(http.Get(W("http://127.0.0.1:" + std::to_string(peer.Port()) + "/")).GetSize(), 0u);
  EXPECT_EQ(CodeOf([&] { http.Get(StlStringW()); }), JVOTsp2Lib::TSP_BAD_PARAMETER);
  EXPECT_TRUE(peer.Received().empty());
}

TEST(TimeStampTransport, LogsWithoutSecrets) {
  jvo_testkit::RecordingLog::Clear();
  JVOTsp2_InitializeLogging(jvo_testkit::RecordingLog::Table());  // before the client makes its logger
  {
    Servers& s = Servers::Get();
    JVOHttpClient http;
    http.SetRequestContentType(W("application/timestamp-query"));
    http.SetUserName(W("user"));
    http.SetPassword(W("server-secret"));
    const unsigned char body[] = {'q', 'u', 'e', 'r', 'y'};
    EXPECT_EQ(CodeOf([&] { http.Post(W(s.Plain().Url("/tsa?status=401")).c_str(), body, sizeof(body)); }),
              JVOTsp2Lib::TSP_HTTP_UNAUTHORIZED);
    EXPECT_EQ(CodeOf([&] { http.Post(W(s.Plain().Url("/tsa?status=503")).c_str(), body, sizeof(body)); }),
              JVOTsp2Lib::TSP_HTTP_SERVICE_UNAVAILABLE);
    http.SetUseProxy(1);
    http.SetProxyAddress(W("http://127.0.0.1:" + std::to_string(jvo_testkit::FreePort())));
    http.SetProxyUserName(W("proxy"));
    http.SetProxyPassword(W("proxy-secret"));
    EXPECT_EQ(CodeOf([&] { http.Post(W(s.Plain().Url("/tsa")).c_str(), body, sizeof(body)); }),
              JVOTsp2Lib::TSP_SERVER_COMMUNICATION_ERROR);
  }
  JVOTsp2_InitializeLogging(nullptr);
  const std::string log = jvo_testkit::RecordingLog::Dump();
  EXPECT_NE(log.find("Server HTTP reply contains HTTP status code 401"), std::string::npos) << log;
  EXPECT_NE(log.find("HTTP body: query"), std::string::npos) << log;  // after the 503 only
  EXPECT_EQ(log.find("HTTP body: query"), log.rfind("HTTP body: query"));
  EXPECT_NE(log.find("JVO_HTTP_Connect Error:"), std::string::npos) << log;
  for (const char* secret : {"server-secret", "proxy-secret", "dXNlcjpzZXJ2ZXItc2VjcmV0"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(TimeStampTransport, CaCertificatesOfTheClient) {
  // No platform trust: the client's own CA list lets the server through.
  Servers& s = Servers::Get();
  const std::string empty = s.Dir() + "/no-trust.pem";
  jvo_testkit::WriteFile(empty, "");
  jvo_testkit::ScopedEnv noTrust{{{"SSL_CERT_FILE", empty}, {"SSL_CERT_DIR", s.Dir()}}};
  TsaServer& tsa = Authority("tls", Tls());
  Stamper stamper;
  EXPECT_EQ(CodeOf([&] { stamper.StampAndVerify(tsa); }), JVOTsp2Lib::TSP_SERVER_COMMUNICATION_ERROR);
  JVOTsp2Lib::TspVector<TspCertificate> cas;
  cas.Add(TspCertificate(jvo_testkit::ReadFile(s.Pki().Intermediate().certPem).c_str()));
  cas.Add(TspCertificate(jvo_testkit::ReadFile(s.Pki().Root().certPem).c_str()));
  stamper.http.SetCACertificates(&cas);
  EXPECT_EQ(stamper.StampAndVerify(tsa), "");
  cas.Add(TspCertificate());
  EXPECT_EQ(CodeOf([&] { stamper.StampAndVerify(tsa); }), JVOTsp2Lib::TSP_INTERNAL_ERROR);
}

}  // namespace

}  // namespace time_stamp_transport_test
