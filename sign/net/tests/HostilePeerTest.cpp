// Peers that stall or flood: the time-stamp client and the CRL client end each exchange with their
// documented error within the limits set, with bounded memory and bounded log lines. Every case
// runs in a child process of its own, which is killed should it still run long after its limit.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "HttpTestSupport.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/net/HttpLimits.h"
#include "jvo/net/JVOHttpClient.h"
#include "jvo/net/X509CrlClientOnline.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"
#include "jvo_testkit/RecordingLog.h"

namespace hostile_peer_test {

namespace {

using http_test::Servers;
using jvo_testkit::HostilePeer;
using jvo_testkit::RecordingLog;

// The short limits of the tests: 1 s to connect and without a byte, 2 s in all.
constexpr unsigned kWait = 1;
constexpr unsigned kTotal = 2;
// Time past a limit that an exchange may take to end.
constexpr double kSlack = 3;
// The most memory an exchange may add at its peak.
constexpr long kPeakKb = 256 * 1024;
// The longest log line: a kilobyte of body, each byte escaped in at most four characters, and
// the rest of the line.
constexpr size_t kLongestLine = 4 * 1024 + 512;

jvo_http::Limits Short(jvo_http::Limits limits) {
  limits.connectSeconds = kWait;
  limits.idleSeconds = kWait;
  limits.totalSeconds = kTotal;
  return limits;
}

std::wstring W(const std::string& text) { return JVOTsp2Lib::Utils::MultiByte2WideChar(text.c_str(), "UTF-8"); }

// A hostile peer per mode, started on first use.
HostilePeer& Peer(const std::string& mode) {
  static std::map<std::string, std::unique_ptr<HostilePeer>> peers;
  std::unique_ptr<HostilePeer>& peer = peers[mode];
  if (!peer) {
    peer.reset(new HostilePeer(Servers::Get().Dir() + "/hostile-" + mode));
    peer->Start(mode, "application/timestamp-reply");
  }
  return *peer;
}

// A time stamp of a hash through a TspClient over a JVOHttpClient with the short limits;
// the TspException's code, or 0.
int TimeStampCode(const std::string& url, bool proxyWithWrongPassword) {
  JVOTsp2Lib::JVOHttpClient http;
  http.SetLimits(Short(JVOTsp2Lib::JVOHttpClient::DefaultLimits()));
  if (proxyWithWrongPassword) {
    http.SetUseProxy(1);
    http.SetProxyAddress(W("http://127.0.0.1:" + std::to_string(Servers::Get().Proxy().Port())).c_str());
    http.SetProxyUserName(W(Servers::ProxyUser()).c_str());
    http.SetProxyPassword(L"wrong");
  }
  JVOTsp2Lib::TspClient client;
  client.SetHttpClient(&http);
  client.SetHashAlgorithm(JVOTsp2Lib::TspHash::tspHashSHA256);
  client.SetTsaAddress(W(url).c_str());
  unsigned char hash[SHA256_DIGEST_LENGTH] = {1, 2, 3};
  try {
    client.TimeStamp(hash, sizeof(hash), 1);
  } catch (const JVOTsp2Lib::TspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// A CRL through an X509CrlClientOnline with the short limits and a CRL limit of 1 MiB (or the
// default limit).
int CrlCode(const std::string& url, bool proxyWithWrongPassword, bool defaultCap = false) {
  JVOCrypt2Lib::X509CrlClientOnline client;
  jvo_http::Limits limits = Short(jvo_http::DefaultLimits());
  if (!defaultCap) limits.maxBodyBytes = 1 << 20;
  client.SetLimits(limits);
  if (proxyWithWrongPassword) {
    client.SetUseProxy(1);
    client.SetProxyAddress(W("http://127.0.0.1:" + std::to_string(Servers::Get().Proxy().Port())).c_str());
    client.SetProxyUser(W(Servers::ProxyUser()).c_str());
    client.SetProxyPassword(L"wrong");
  }
  try {
    client.GetCrl(W(url).c_str());
  } catch (const JVOCrypt2Lib::CryptException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

struct Outcome {
  int code = -1;
  size_t longestLine = 0;
  std::string log;
};

// Runs the call in a child with the recording log installed; its code, its longest log line and
// the log.
jvo_testkit::ChildRun RunLogged(const std::function<int()>& call, Outcome* outcome) {
  jvo_testkit::ChildRun run = jvo_testkit::RunInChild(
      [&] {
        RecordingLog::Clear();
        JVOTsp2_InitializeLogging(RecordingLog::Table());
        JVOCrypt2_InitializeLogging(RecordingLog::Table());
        const int code = call();
        size_t longest = 0;
        for (const jvo_testkit::LogRecord& r : RecordingLog::Records()) longest = std::max(longest, r.text.size());
        std::string log = RecordingLog::Dump();
        if (log.size() > 20000) log = log.substr(0, 20000) + "...";
        return std::to_string(code) + " " + std::to_string(longest) + "\n" + log;
      },
      static_cast<int>(kTotal + 30));
  std::istringstream in(run.output);
  in >> outcome->code >> outcome->longestLine;
  const size_t line = run.output.find('\n');
  if (line != std::string::npos) outcome->log = run.output.substr(line + 1);
  return run;
}

TEST(HostilePeers, EndWithTheirErrorsInTime) {
  Servers& s = Servers::Get();
  struct Case {
    const char* name;
    std::string mode;  // empty: the plain test server through tinyproxy with a wrong password
    bool tls;
    int timeStampCode, crlCode;
    double limit;          // seconds the exchange may take, before the slack
    const char* logged;    // in the log of each exchange
  } cases[] = {
      {"silent server", "silent", false, JVOTsp2Lib::TSP_COMMUNICATION_TIMEOUT,
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_TIMEOUT, kWait, "Timeout expired"},
      {"silent TLS handshake", "silent", true, JVOTsp2Lib::TSP_COMMUNICATION_TIMEOUT,
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_TIMEOUT, kWait, "Timeout expired"},
      {"one byte a second", "drip", false, JVOTsp2Lib::TSP_COMMUNICATION_TIMEOUT,
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_TIMEOUT, kTotal, "Timeout expired"},
      {"endless body", "endless", false, JVOTsp2Lib::TSP_UNEXPECTED_RESPONSE,
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE, kWait, "larger than"},
      {"huge Content-Length", "huge-length", false, JVOTsp2Lib::TSP_UNEXPECTED_RESPONSE,
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE, 1, "larger than"},
      {"huge error body", "huge-error", false, JVOTsp2Lib::TSP_HTTP_UNEXPECTED_STATUS,
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE, kWait, "HTTP body: error text error text"},
      {"401 from a proxy", "", false, JVOTsp2Lib::TSP_HTTP_UNAUTHORIZED,
       JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE, kWait, "status code 401"},
  };
  for (const Case& c : cases) {
    for (const bool crl : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (crl ? ", CRL client" : ", time-stamp client"));
      const std::string url = c.mode.empty() ? s.Plain().Url(crl ? "/int.crl" : "/tsa")
                              : std::string(c.tls ? "https" : "http") + "://127.0.0.1:" +
                                    std::to_string(Peer(c.mode).Port()) + (crl ? "/int.crl" : "/tsa");
      const bool proxy = c.mode.empty();
      Outcome o;
      const jvo_testkit::ChildRun run =
          RunLogged([&] { return crl ? CrlCode(url, proxy) : TimeStampCode(url, proxy); }, &o);
      ASSERT_TRUE(run.finished) << "still running after " << run.seconds << " s";
      EXPECT_EQ(o.code, crl ? c.crlCode : c.timeStampCode) << o.log;
      EXPECT_LE(run.seconds, c.limit + kSlack);
      EXPECT_LT(run.peakKb, kPeakKb);
      EXPECT_LE(o.longestLine, kLongestLine) << o.log.substr(0, 2000);
      EXPECT_NE(o.log.find(c.logged), std::string::npos) << o.log.substr(0, 2000);
    }
  }
}

// An endless CRL stopped by the default cap of 128 MiB: the download holds what arrived once
// (it grew to twice that in a memory BIO's copies and the body's copy).
TEST(HostilePeers, EndlessCrlUpToTheDefaultCap) {
  const std::string url = "http://127.0.0.1:" + std::to_string(Peer("endless").Port()) + "/int.crl";
  Outcome o;
  const jvo_testkit::ChildRun run = RunLogged([&] { return CrlCode(url, false, true); }, &o);
  ASSERT_TRUE(run.finished) << "still running after " << run.seconds << " s";
  EXPECT_EQ(o.code, JVOCrypt2Lib::CRYPT_CRL_SERVICE_INVALID_RESPONSE) << o.log.substr(0, 2000);
  EXPECT_NE(o.log.find("larger than 134217728 bytes"), std::string::npos) << o.log.substr(0, 2000);
  EXPECT_GT(run.peakKb, 128 * 1024);
  EXPECT_LT(run.peakKb, kPeakKb);
}

// The full length of a body that is cut for the log, and its first kilobyte escaped.
TEST(HostilePeers, BodiesLoggedByTheirFirstKilobyte) {
  const std::string url = "http://127.0.0.1:" + std::to_string(Peer("huge-error").Port()) + "/tsa";
  Outcome o;
  ASSERT_TRUE(RunLogged([&] { return TimeStampCode(url, false); }, &o).finished);
  EXPECT_EQ(o.code, JVOTsp2Lib::TSP_HTTP_UNEXPECTED_STATUS);
  const std::string line = "error text error text error text error text error text error text error text "
                           "error text error text \\n";
  const size_t body = o.log.find("HTTP body: " + line + line);
  ASSERT_NE(body, std::string::npos) << o.log;
  const std::string tail = o.log.substr(body, o.log.find('\n', body) - body);
  // Read up to the limit of 64 KiB, and the first kilobyte shown.
  const size_t more = tail.find("... (more than ");
  ASSERT_NE(more, std::string::npos) << tail;
  EXPECT_GT(std::atol(tail.c_str() + more + 15), 65536) << tail;
  EXPECT_LT(std::atol(tail.c_str() + more + 15), 65536 + 65536) << tail;
  // 1024 bytes of 100-byte lines: ten line ends, each shown as two characters.
  EXPECT_EQ(more, std::string("HTTP body: ").size() + 1024 + 10);
}

// The own-sockets client's limits directly: the request's uiTimeout stays the limit of each wait,
// and the whole call ends at its deadline; a reply above the exported functions' limit is -1.
TEST(HostilePeers, ConnectLimits) {
  http_test::Request request("http://127.0.0.1:" + std::to_string(Peer("drip").Port()) + "/");
  request->uiTimeout = 2;
  jvo_http::Limits limits;
  limits.totalSeconds = 3;
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(jvo_http::ConnectPlain(&out, nullptr, request.get(), nullptr, nullptr, limits), JVO_HTTP_TIMEOUT);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 2.5);
  EXPECT_LE(seconds, 3 + kSlack);
  EXPECT_NE(http_test::TakeParam(out).find("Content-Length: 1000\r\n\r\nx"), std::string::npos);

  http_test::Request huge("http://127.0.0.1:" + std::to_string(Peer("huge-length").Port()) + "/");
  const http_test::Result r = http_test::Fetch(false, huge);
  EXPECT_EQ(r.rc, JVO_HTTP_FAILED);
  EXPECT_LT(r.seconds, kSlack);
  EXPECT_EQ(r.reply.find("HTTP/1.0 200 OK\r\n"), 0u);
  EXPECT_LT(r.reply.size(), 1u << 20);
}

}  // namespace

}  // namespace hostile_peer_test
