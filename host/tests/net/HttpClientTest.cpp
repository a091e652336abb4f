// The host's HTTP(S) client against real peers: openssl s_server, python3 http.server and a
// recording peer with canned replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "jvo/host/http/CurlHttpClient.h"
#include "jvo/host/http/HttpUtils.h"
#include "jvo_testkit/RecordingLog.h"

namespace {

using host_net_test::Bytes;
using host_net_test::Fixture;
using host_net_test::HttpCode;
using host_net_test::Wide;
using JVOHttp::CurlHttpClient;
using JVOHttp::HttpCertificate;
using jvo_testkit::RecordingLog;
using JVOHttp::HTTP_BAD_PARAMETER;
using JVOHttp::HTTP_BASE64_DECODING_FAILED;
using JVOHttp::HTTP_COMMUNICATION_FAILED;
using JVOHttp::HTTP_NOT_IMPLEMENTED;
using JVOHttp::HTTP_SERVICE_UNAVAILABLE;
using JVOHttp::HTTP_TIMEOUT;
using JVOHttp::HTTP_UNAUTHORIZED;
using JVOHttp::HTTP_UNEXPECTED_RESPONSE;
using JVOHttp::HTTP_UNEXPECTED_STATUS;

// openssl s_server -WWW serving the files of a folder over TLS.
class TlsFileServer {
 public:
  // Picks a free port, starts the server and waits until the port answers, so a request made right
  // after construction finds it listening. An empty clientCa means no client certificate is asked
  // for.
  TlsFileServer(const std::string& root, const jvo_testkit::PkiCert& cert, const std::string& clientCa = "") {
    Fixture& f = Fixture::Get();
    m_port = jvo_testkit::FreePort();
    // The intermediate goes out with the server's own certificate because the client in these
    // tests is given only the root and needs the link between them.
    std::vector<std::string> argv = {"openssl", "s_server", "-WWW", "-accept", "127.0.0.1:" + std::to_string(m_port),
                                     "-cert", cert.certPem, "-key", cert.keyPem,
                                     "-cert_chain", f.pki.Intermediate().certPem};
    // The capital -Verify makes the client certificate mandatory; the lower-case -verify would
    // only ask for one and let the handshake go on without it.
    if (!clientCa.empty()) argv.insert(argv.end(), {"-Verify", "1", "-CAfile", clientCa});
    jvo_testkit::CommandOptions options;
    // -WWW resolves request paths against the working directory, so this is what makes root the
    // served folder.
    options.workDir = root;
    EXPECT_TRUE(m_server.Start(argv, options, f.dir.path()));
    EXPECT_TRUE(m_server.WaitForPort(m_port)) << m_server.Log();
  }
  jvostd::JVOStringW Url(const std::string& path) const {
    return jvostd::JVOStringW(Wide("https://127.0.0.1:" + std::to_string(m_port) + path).c_str());
  }

 private:
  int m_port;
  jvo_testkit::Server m_server;
};

// Encodes with the system's base64 command, so expected values do not come from the code under
// test. -w0 turns wrapping off, and with it the final line feed, so the output can be searched for
// as it is.
std::string Base64(const std::string& text) {
  jvo_testkit::CommandOptions options;
  options.input = text;
  return jvo_testkit::RunOk({"base64", "-w0"}, options).out;
}

// With the test root as its CA list the body arrives whole; without one (the system's store),
// for another host name or without the client certificate the server asks for, nothing does.
TEST(CurlHttpClient, VerifiedTls) {
  Fixture& f = Fixture::Get();
  // 3 MiB is far more than one TLS record (16 KiB) holds, so the body has to be put together from
  // many pieces.
  const std::string content = jvo_testkit::RandomBytes(3 * 1024 * 1024);
  jvo_testkit::WriteFile(f.files + "/big.bin", content);

  jvostd::JVOVector<HttpCertificate> cas;
  cas.Add(HttpCertificate(jvo_testkit::ReadFile(f.pki.Root().certPem).c_str()));
  const jvo_testkit::PkiCert& local = jvo_testkit::TlsServerCertificate(f.pki, "localhost", "DNS:localhost, IP:127.0.0.1");
  const jvo_testkit::PkiCert& other = jvo_testkit::TlsServerCertificate(f.pki, "other", "DNS:other.example");

  TlsFileServer server(f.files, local);
  CurlHttpClient client;
  // The list is passed by address; it is declared before the client and so outlives it.
  client.SetCACertificates(&cas);
  HttpResponse response = client.Get(server.Url("/big.bin"));
  EXPECT_EQ(response.GetStatus(), 200);
  EXPECT_EQ(client.GetStatus(), 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 3 MiB strings.
  EXPECT_TRUE(Bytes(response.GetBody()) == content);

  CurlHttpClient systemTrust;
  EXPECT_EQ(HttpCode([&] { systemTrust.Get(server.Url("/big.bin")); }), HTTP_COMMUNICATION_FAILED);

  TlsFileServer wrongName(f.files, other);
  // The same client and CA list as in the successful request: only the name differs, as this
  // certificate is for other.example and the URL says 127.0.0.1.
  EXPECT_EQ(HttpCode([&] { client.Get(wrongName.Url("/big.bin")); }), HTTP_COMMUNICATION_FAILED);

  jvo_testkit::WriteFile(f.files + "/small.txt", "client certificate accepted");
  const std::string p12 = jvo_testkit::ReadFile(f.pki.Pkcs12(f.pki.EndEntity("client").name, "pw"));
  HttpCertificate mine;
  mine.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()), static_cast<long>(p12.size()), L"pw");
  ASSERT_TRUE(mine.HasPrivateKey());
  TlsFileServer demanding(f.files, local, f.pki.ChainPem("client"));
  // The request is made first without and then with the certificate on the same client, so the
  // missing certificate is what accounts for the failure.
  EXPECT_EQ(HttpCode([&] { client.Get(demanding.Url("/small.txt")); }), HTTP_COMMUNICATION_FAILED);
  client.SetClientCertificate(&mine);
  EXPECT_EQ(Bytes(client.Get(demanding.Url("/small.txt")).GetBody()), "client certificate accepted");
}

// Status codes, content types and transport failures as the client reports them.
TEST(CurlHttpClient, RepliesAndFailures) {
  Fixture& f = Fixture::Get();
  jvo_testkit::WriteFile(f.files + "/busy.txt", "server busy, come back later");
  jvo_testkit::WriteFile(f.files + "/big2.bin", std::string(300000, 'x'));
  struct Case {
    const char* path;
    const wchar_t* expectedType;
    // 0 when the request must not throw, which is what HttpCode returns then.
    int code;
    long status;  // of the client after the request
  };
  const Case cases[] = {
      {"/files/busy.txt?status=204", nullptr, 0, 204},
      {"/files/busy.txt?status=302", nullptr, HTTP_UNEXPECTED_STATUS, 302},
      {"/files/busy.txt?auth=user:pw", nullptr, HTTP_UNAUTHORIZED, 401},
      {"/files/busy.txt?status=503", nullptr, HTTP_SERVICE_UNAVAILABLE, 503},
      {"/files/busy.txt?status=500", nullptr, HTTP_UNEXPECTED_STATUS, 500},
      {"/files/busy.txt?ctype=text/plain", L"application/octet-stream", HTTP_UNEXPECTED_RESPONSE, 200},
      {"/files/busy.txt?ctype=text/plain", L"text/plain", 0, 200},
      {"/files/busy.txt?silent=1", nullptr, HTTP_TIMEOUT, 0},      // with a stall limit of 1 s
      {"/files/big2.bin", nullptr, HTTP_COMMUNICATION_FAILED, 0},  // with a body limit of 100000 bytes
      {"/files/big2.bin?nolen=1", nullptr, HTTP_COMMUNICATION_FAILED, 0},
  };
  for (const Case& c : cases) {
    RecordingLog::Clear();
    CurlHttpClient client;
    if (c.expectedType) client.SetExpectedContentType(c.expectedType);
    const std::string path = c.path;
    // The path also selects the limits: "silent" sets the stall limit and "big2" the body limit,
    // while the other cases keep the defaults. A new path containing either word gets that limit
    // too.
    if (path.find("silent") != std::string::npos) client.SetStallTimeout(1);
    // big2.bin has 300000 bytes, three times this limit.
    if (path.find("big2") != std::string::npos) client.SetMaxBodySize(100000);
    // Declared outside the lambda so that the body can be checked after the call; it stays empty
    // when Get throws.
    HttpResponse response;
    EXPECT_EQ(HttpCode([&] { response = client.Get(Wide(f.http.Url(c.path)).c_str()); }), c.code) << c.path;
    // Asked of the client because a throwing Get returns no response. An HTTP error keeps the
    // peer's status, such as 503, while a timeout or an aborted transfer leaves 0.
    EXPECT_EQ(client.GetStatus(), c.status) << c.path;
    if (c.code == 0 && c.status == 204) {
      EXPECT_TRUE(response.GetBody().IsEmpty());
    }
    // Get throws on a 503, so the peer's explanation is looked for in the log, which was cleared
    // at the start of this case.
    if (c.code == HTTP_SERVICE_UNAVAILABLE) {
      EXPECT_NE(RecordingLog::Dump().find("server busy, come back later"), std::string::npos);
    }
  }

  CurlHttpClient client;
  const std::wstring refused = Wide("http://127.0.0.1:" + std::to_string(jvo_testkit::FreePort()) + "/");
  EXPECT_EQ(HttpCode([&] { client.Get(refused.c_str()); }), HTTP_COMMUNICATION_FAILED);
  EXPECT_EQ(HttpCode([&] { client.Get(L"file:///etc/passwd"); }), HTTP_COMMUNICATION_FAILED);
  // A value libcurl refuses to take (a URL above its 8 MB limit) ends the request before any
  // transfer, with what was set and why.
  RecordingLog::Clear();
  // The 17 characters before the path bring the URL to 8000017, just over the limit of 8000000.
  const std::wstring huge = Wide("http://127.0.0.1/" + std::string(8000000, 'a'));
  EXPECT_EQ(HttpCode([&] { client.Get(huge.c_str()); }), HTTP_BAD_PARAMETER);
  // libcurl's own results start at 0, so -1 cannot be mistaken for the outcome of a transfer.
  EXPECT_EQ(client.GetTransferResult(), -1);
  EXPECT_NE(RecordingLog::Dump().find("curl_easy_setopt failed: URL: "), std::string::npos);
  EXPECT_EQ(HttpCode([&] { client.Get(jvostd::JVOStringW(L"")); }), HTTP_BAD_PARAMETER);
  // Proxy use without a server is a bad parameter, and with one it is not implemented. The same
  // URL gave HTTP_COMMUNICATION_FAILED above, so the proxy settings are judged before connecting.
  // They stay on this client, so a direct request added below would fail as well.
  client.SetUseProxy(true);
  EXPECT_EQ(HttpCode([&] { client.Get(refused.c_str()); }), HTTP_BAD_PARAMETER);
  client.SetProxyServer(L"127.0.0.1:3128");
  EXPECT_EQ(HttpCode([&] { client.Get(refused.c_str()); }), HTTP_NOT_IMPLEMENTED);
}

// A POST carries its content type, cookie and Basic credentials; none of the secrets reach the
// client's log.
TEST(CurlHttpClient, PostWithCredentials) {
  Fixture& f = Fixture::Get();
  RecordingLog::Clear();
  CurlHttpClient client;
  // Contains a zero byte and 0xff, so the echo matches only if the length given is used and the
  // bytes are not treated as text.
  const unsigned char body[] = {0x30, 0x03, 0x02, 0x01, 0x00, 0xff};
  // Content type is required before anything is sent.
  EXPECT_EQ(HttpCode([&] { client.Post(Wide(f.http.Url("/echo")).c_str(), body, sizeof body); }), HTTP_BAD_PARAMETER);
  client.SetContentType(L"application/timestamp-query");
  client.SetCookie(L"session=cookie-secret-1; other=cookie-secret-2");
  client.SetUser(L"user");
  client.SetPassword(L"p\u00e4ssword");
  // Marks where the server's log ends now, so the header checks below see only what the next
  // request adds.
  const std::string log0 = f.http.Log();
  HttpResponse response = client.Post(Wide(f.http.Url("/echo?ctype=application/timestamp-reply")).c_str(), body,
                                      sizeof body);
  EXPECT_EQ(Bytes(response.GetBody()), std::string(reinterpret_cast<const char*>(body), sizeof body));
  EXPECT_STREQ(response.GetContentType().c_str(), L"application/timestamp-reply");

  // The password was set as wide text with one character for the umlaut; the credentials must
  // carry it as the two UTF-8 bytes C3 A4. A hex escape takes in every hex digit that follows, so
  // a letter from a to f after \xA4 would need a split literal.
  const std::string credentials = Base64("user:p\xC3\xA4ssword");
  const std::string server = f.http.Log().substr(log0.size());
  EXPECT_NE(server.find("http: header Content-Type: application/timestamp-query"), std::string::npos) << server;
  EXPECT_NE(server.find("http: header Cookie: session=cookie-secret-1; other=cookie-secret-2"), std::string::npos);
  EXPECT_NE(server.find("http: header Authorization: Basic " + credentials), std::string::npos) << server;

  const std::string log = RecordingLog::Dump();
  EXPECT_NE(log.find("Adding header: 'Authorization: '"), std::string::npos) << log;
  // Covers both cookies by their common part, the encoded credentials and the password in clear.
  // The header's name may be logged, as checked above, but not its value.
  for (const std::string& secret : {std::string("cookie-secret"), credentials, std::string("p\xC3\xA4ssword")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // A user with an empty password sends the user and ":".
  client.SetPassword(nullptr);
  client.Post(Wide(f.http.Url("/echo")).c_str(), body, sizeof body);
  // Searching the whole log is enough: "user:" encodes to dXNlcjo=, while the earlier credentials
  // begin with dXNlcjpw and cannot match.
  EXPECT_NE(f.http.Log().find("Authorization: Basic " + Base64("user:")), std::string::npos);
}

// Header lines as a peer writes them: names matched as written, overlong lines skipped, the
// transfer encoding and the disposition read.
TEST(CurlHttpClient, ReplyHeaders) {
  Fixture& f = Fixture::Get();
  jvo_testkit::RawPeer peer(f.dir / "peer");
  jvo_testkit::RawPeerOptions options;
  // The first disposition line is over the length limit and must not hide the second. The length
  // of 4 counts the encoded text YWJj, not the three bytes it stands for.
  options.reply = "HTTP/1.1 200 OK\r\n"
                  "content-type: text/plain\r\n"
                  "Content-Disposition: " + std::string(3000, 'a') + "; filename=wrong.zip\r\n"
                  "Content-Disposition: attachment; filename=\"a.zip\"; name = n\r\n"
                  "X-Content-Transfer-Encoding: base64\r\n"
                  "Content-Length: 4\r\n\r\nYWJj";
  peer.Start(options);
  const std::wstring url = Wide("http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
  CurlHttpClient client;
  HttpResponse response = client.Get(url.c_str());
  // The peer wrote the name in lower case, so the type counts as absent.
  EXPECT_TRUE(response.GetContentType().empty());
  EXPECT_STREQ(response.GetFileName().c_str(), L"a.zip");
  EXPECT_STREQ(response.GetName().c_str(), L"n");
  EXPECT_TRUE(response.GetFileNameEncoded().empty());
  EXPECT_TRUE(response.IsBase64());
  EXPECT_EQ(Bytes(response.GetHeader()).find("HTTP/1.1 200 OK\r\n"), 0u);
  client.SetExpectedContentType(L"text/plain");
  // Fails for the same reason, although the value sent equals the expected one.
  EXPECT_EQ(HttpCode([&] { client.Get(url.c_str()); }), HTTP_UNEXPECTED_RESPONSE);

  struct Case {
    const char* name;
    std::string header;
    bool found;
    // nullptr stands for the 2047 times 'v' of the longest accepted value, which is built in the
    // loop.
    const char* value;
  };
  // The first matching line wins, and a bare line feed ends a line too. A value of 2047 characters
  // is returned whole; one of 2048 makes its line be skipped, so the search goes on to "A: short".
  const Case cases[] = {
      {"Content-Type", "HTTP/1.1 200 OK\r\nContent-Type:  \"text/plain\" \r\n", true, "text/plain"},
      {"Content-Type", "HTTP/1.1 200 OK\r\nContent-type: text/plain\r\n", false, ""},
      {"A", "A: 1\nA: 2\n", true, "1"},
      {"A", "A" + std::string(2048, ' ') + ": 1\r\n", true, "1"},  // blanks trimmed first
      {"A", "A: " + std::string(2047, 'v') + "\r\n", true, nullptr},
      {"A", "A: " + std::string(2048, 'v') + "\r\nA: short\r\n", true, "short"},
      {"A", "no colon here\r\n", false, ""},
  };
  for (const Case& c : cases) {
    jvostd::JVOArray<char> out;
    EXPECT_EQ(CurlHttpClient::GetHttpHeader(c.name, c.header.c_str(), out), c.found) << c.header.substr(0, 40);
    if (c.found) {
      const std::string expected = c.value ? c.value : std::string(2047, 'v');
      EXPECT_STREQ(out.GetData(), expected.c_str());
    }
  }
}

// Names come back in upper case, and a repeated name keeps its last value. Parts without a name or
// an equals sign are dropped, quotes and line ends around a value are removed, and the extended
// filename* is kept undecoded under its own name.
TEST(HttpResponse, DispositionParameters) {
  struct Case {
    const wchar_t* value;
    // In the order the result is iterated, since the vectors are compared element by element: the
    // last case lists FILENAME first although filename* was written first.
    std::vector<std::pair<std::wstring, std::wstring>> expected;
  };
  const Case cases[] = {
      {L"attachment; filename=a.zip", {{L"FILENAME", L"a.zip"}}},
      {L"attachment;filename=\"a.zip\"", {{L"FILENAME", L"a.zip"}}},
      {L"attachment", {}},
      {L";; =x; Name=\"n\"\r\n; name=m", {{L"NAME", L"m"}}},
      {L"inline; filename*=UTF-8''a%20b.zip; filename=b", {{L"FILENAME", L"b"}, {L"FILENAME*", L"UTF-8''a%20b.zip"}}},
  };
  for (const Case& c : cases) {
    const HttpResponse::Parameters p = HttpResponse::GetDispositionParameters(c.value);
    std::vector<std::pair<std::wstring, std::wstring>> got;
    for (const auto& kv : p) got.emplace_back(kv.first.c_str(), kv.second.c_str());
    EXPECT_EQ(got, c.expected) << std::string(c.value, c.value + wcslen(c.value)).c_str();
  }
}

TEST(HttpUtils, Base64AndTokens) {
  const std::string data = jvo_testkit::RandomBytes(200);
  // The prefix shows that the encoder appends to the string; the count it returns leaves those
  // seven characters out.
  jvostd::JVOString text("prefix:");
  const size_t n = JVOHttp::HttpUtils::Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                                    text, JVOHttp::HttpUtils::httpLineBreakCRLF);
  jvo_testkit::CommandOptions input;
  input.input = data;
  std::string expected = jvo_testkit::RunOk({"base64", "-w76"}, input).out;
  expected.pop_back();  // base64 ends with a line feed
  std::string crlf;
  for (char ch : expected) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(std::string(text.c_str()), "prefix:" + crlf);
  // 200 bytes make 268 characters, that is three full lines of 76 and one of 40, so with three
  // CRLF breaks the count is 274.
  EXPECT_EQ(n, crlf.size());

  jvostd::JVOArray<unsigned char> decoded;
  EXPECT_EQ(JVOHttp::HttpUtils::Base64Decode(crlf.c_str(), decoded), data.size());
  EXPECT_TRUE(Bytes(decoded) == data);
  // Empty text is valid and decodes to nothing, whereas a null pointer is refused.
  EXPECT_EQ(JVOHttp::HttpUtils::Base64Decode("", decoded), 0u);
  EXPECT_EQ(HttpCode([&] { JVOHttp::HttpUtils::Base64Decode(static_cast<const char*>(nullptr), decoded); }),
            HTTP_BAD_PARAMETER);
  // Three characters are no whole group of four, and the padding is missing.
  EXPECT_EQ(HttpCode([&] { JVOHttp::HttpUtils::Base64Decode("YWJ", decoded); }), HTTP_BASE64_DECODING_FAILED);
  EXPECT_EQ(HttpCode([&] { JVOHttp::HttpUtils::Base64Encode(decoded.GetData(), 0, text, {}); }), HTTP_BAD_PARAMETER);

  // Each character of the second argument separates on its own, as the lone line feed after "bc"
  // shows, and runs of separators give no empty tokens.
  EXPECT_EQ(JVOHttp::HttpUtils::UntokenizeString("\r\na\r\n\r\nbc\n", "\r\n"), (std::vector<std::string>{"a", "bc"}));
}

}  // namespace
