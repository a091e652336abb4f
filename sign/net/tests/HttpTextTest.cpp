// HTTP dates, URL parts, addresses, the request header and reply splitting of the HTTP client.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HttpTestSupport.h"
#include "jvo/net/Http.h"

namespace http_text_test {

namespace {

using http_test::Base64;
using http_test::Take;

// Each text goes through all three form checks, so a case also shows that the other forms refuse
// it. At most one column is 1 in a row, which makes the OR of the three the exact 0 or 1 expected
// from HTTPDate_Is.
TEST(HttpDate, FormsOfRfc2616) {
  struct Case {
    const char* text;
    int rfc1123, rfc850, asctime;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 1, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0, 1, 0},
      {"Sun Nov 16 08:49:37 1994", 0, 0, 1},
      {"Sun Nov  6 08:49:37 1994", 0, 0, 1},
      {"sun, 06 Nov 1994 08:49:37 GMT", 0, 0, 0},   // weekday in lower case
      {"Sun, 6 Nov 1994 08:49:37 GMT", 0, 0, 0},    // one-digit day
      {"Sun, 06 Nov 1994 08:49:37 GMT ", 0, 0, 0},  // trailing space
      {"Sun, 00 Nov 1994 08:49:37 GMT", 0, 0, 0},   // day 00
      {"Sun, 32 Nov 1994 08:49:37 GMT", 0, 0, 0},
      {"Sun, 06 Nov 1994 08:60:37 GMT", 0, 0, 0},   // minute 60
      {"Sun, 06 Nov 1994 45:49:37 GMT", 1, 0, 0},   // hours are limited by 59
      {"Sun, 06 Nov 1994 08:49:37 UTC", 0, 0, 0},
      {"Sun Nov 6 08:49:37 1994", 0, 0, 0},         // asctime needs two spaces before one digit
      {"Sunday, 06-Nov-1994 08:49:37 GMT", 0, 0, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMTXXXXXXXXXXXXXXXXX", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HTTPDate_IsRFC1123Date(c.text), c.rfc1123);
    EXPECT_EQ(HTTPDate_IsRFC850Date(c.text), c.rfc850);
    EXPECT_EQ(HTTPDate_IsAscTimeDate(c.text), c.asctime);
    EXPECT_EQ(HTTPDate_Is(c.text), c.rfc1123 | c.rfc850 | c.asctime);
  }
  EXPECT_EQ(HTTPDate_Is(nullptr), 0);
}

TEST(HttpUrl, PartsOfUrls) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"https://tsa.example:8443/ts/stamp?x=1&y=2", "tsa.example", "8443", "/ts/stamp?x=1&y=2"},
      {"http://tsa.example/crl", "tsa.example", nullptr, "/crl"},
      {"tsa.example", "tsa.example", nullptr, nullptr},
      {"tsa.example:81", "tsa.example", "81", nullptr},
      // A ':' behind the first '/' belongs to the path.
      {"http://h/ts:1", "h", nullptr, "/ts:1"},
      {"http://h:80/a:b/c", "h", "80", "/a:b/c"},
      {"http://h:/x", "h", nullptr, "/x"},
      {"http:///x", nullptr, nullptr, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const char* expected[] = {c.host, c.port, c.path};
    for (int part = 1; part <= 3; ++part) {
      // The result is a heap string that Take frees. Take turns null into "", so the null case is
      // compared on the raw pointer; otherwise a missing part and an empty one would look the
      // same.
      char* got = ParseURL(c.url, part);
      if (expected[part - 1])
        EXPECT_EQ(Take(got), expected[part - 1]) << "part " << part;
      else
        EXPECT_EQ(got, nullptr) << "part " << part;
    }
  }
  EXPECT_EQ(ParseURL(nullptr, 1), nullptr);
  // Part 4 is past the last valid number and gives null even for a good URL.
  EXPECT_EQ(ParseURL("http://h/x", 4), nullptr);
}

TEST(HttpAddress, DottedAddressesAndResolution) {
  EXPECT_EQ(IsIPAddress("10.0.0.1"), 1);
  EXPECT_EQ(IsIPAddress("010.000.0.01"), 1);
  for (const char* text : {"10.0.0.256", "10..0.1", "10.0.0.1.", "0.1.2.3", "1.2.3", "1.2.3.4.5", "a.b.c.d", ""})
    EXPECT_EQ(IsIPAddress(text), 0) << text;

  JVO_HTTP_Request r{};
  char host[] = "localhost";
  char proxy[] = "127.0.0.2";
  r.pcHost = host;
  // The request holds its port in host byte order while sockaddr_in holds it in network order,
  // hence the ntohs in the checks.
  r.usPort = 8080;
  sockaddr_in address{};
  ASSERT_EQ(GetIPAddress(&r, &address), 1);
  EXPECT_EQ(std::string(inet_ntoa(address.sin_addr)), "127.0.0.1");
  EXPECT_EQ(ntohs(address.sin_port), 8080);
  // With a proxy the target is not even looked at.
  char unknown[] = "no-such-host.invalid";
  // Names under .invalid are reserved and do not resolve, so this call can succeed only through
  // the proxy. Once pcProxyHost is cleared, the same name has to give 0.
  r.pcHost = unknown;
  r.pcProxyHost = proxy;
  r.usProxyPort = 3128;
  ASSERT_EQ(GetIPAddress(&r, &address), 1);
  EXPECT_EQ(std::string(inet_ntoa(address.sin_addr)), "127.0.0.2");
  EXPECT_EQ(ntohs(address.sin_port), 3128);
  r.pcProxyHost = nullptr;
  EXPECT_EQ(GetIPAddress(&r, &address), 0);
  r.pcHost = nullptr;
  EXPECT_EQ(GetIPAddress(&r, nullptr), 0);
}

// Builds a header and returns its text, which is empty when the request is refused. JVO_dstr_close
// hands over the heap text and Take frees it; rc, if given, receives 1 for success or 0 for
// refusal.
std::string Header(const JVO_HTTP_Request& r, int bodyLength, int* rc = nullptr) {
  JVO_dstr* out = JVO_dstr_new();
  const int result = SetHTTPRequestHeader(&r, bodyLength, "UA/1", out);
  if (rc) *rc = result;
  return Take(JVO_dstr_close(out));
}

// One record is changed step by step, so a field set in an earlier step still applies later unless
// it is reset. The built header ends after its last field line, without the empty line that closes
// it on the wire.
TEST(HttpRequestHeader, LinesInOrder) {
  char host[] = "tsa.example";
  char path[] = "/crl";
  JVO_HTTP_Request r{};
  r.pcHost = host;
  r.usPort = 80;
  r.pcPath = path;
  // Version 1 writes HTTP/1.0 with the full URL in the request line; version 2, used further down,
  // writes HTTP/1.1 with the path alone and a Host line.
  r.iVersion = 1;
  EXPECT_EQ(Header(r, 0), "GET http://tsa.example:80/crl HTTP/1.0\r\nUser-Agent: UA/1\r\n");

  char type[] = "application/timestamp-query";
  char encoding[] = "binary";
  char headers[] = "X-One: 1\r\nX-Two: 2";
  r.iMethod = 3;
  r.pcContentType = type;
  r.pcContentEncoding = encoding;
  r.pcHeaders = headers;
  EXPECT_EQ(Header(r, 10),
            "POST http://tsa.example:80/crl HTTP/1.0\r\nUser-Agent: UA/1\r\n"
            "Content-Type: application/timestamp-query\r\nContent-Encoding: binary\r\n"
            "Content-Length: 10\r\nX-One: 1\r\nX-Two: 2\r\n");
  // Extra headers may come with or without a final CR LF: the earlier text without one gets it
  // added, and this one is not doubled.
  char headersWithEnd[] = "X-One: 1\r\n";
  char charset[] = "utf-8";
  char date[] = "Sun, 06 Nov 1994 08:49:37 GMT";
  r.pcHeaders = headersWithEnd;
  r.pcCharset = charset;
  r.pcIfModifiedSince = date;
  // A null path is sent as "/".
  r.pcPath = nullptr;
  r.iVersion = 2;
  r.iMethod = 2;
  // The content type and charset are still set, but with a body length of 0 neither they nor
  // Content-Length appear. Content-Encoding does not depend on the length and stays.
  EXPECT_EQ(Header(r, 0),
            "HEAD / HTTP/1.1\r\nHost: tsa.example:80\r\nUser-Agent: UA/1\r\n"
            "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Encoding: binary\r\nX-One: 1\r\n");
  r.pcContentEncoding = nullptr;
  r.pcHeaders = nullptr;
  r.pcIfModifiedSince = nullptr;
  r.pcContentType = nullptr;
  // A body without a type gets application/octet-stream, and the charset still in the record is
  // not added to it.
  EXPECT_EQ(Header(r, 3), "HEAD / HTTP/1.1\r\nHost: tsa.example:80\r\nUser-Agent: UA/1\r\n"
                          "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n");
}

TEST(HttpRequestHeader, RefusedRequests) {
  char host[] = "h";
  char badDate[] = "yesterday";
  JVO_HTTP_Request r{};
  r.pcHost = host;
  // Each case spoils one field and keeps the others valid: a method above the range, one below it,
  // an unknown version, and a date in none of the three HTTP forms.
  struct Case {
    int method, version;
    char* date;
  } cases[] = {{8, 1, nullptr}, {-1, 1, nullptr}, {0, 3, nullptr}, {0, 1, badDate}};
  for (const Case& c : cases) {
    r.iMethod = c.method;
    r.iVersion = c.version;
    r.pcIfModifiedSince = c.date;
    int rc = -1;
    EXPECT_EQ(Header(r, 0, &rc), "");
    EXPECT_EQ(rc, 0);
  }
  JVO_dstr* out = JVO_dstr_new();
  EXPECT_EQ(SetHTTPRequestHeader(nullptr, 0, "UA", out), 0);
  EXPECT_EQ(SetHTTPRequestHeader(&r, 0, nullptr, out), 0);
  // A refused call leaves the string with its caller, who still has to close it and free the text.
  free(JVO_dstr_close(out));
}

TEST(HttpRequestHeader, ProxyCredentialsWithinTheirLimit) {
  char host[] = "h";
  char proxy[] = "127.0.0.1";
  JVO_HTTP_Request r{};
  r.pcHost = host;
  r.usPort = 80;
  std::string user = "user";
  std::string empty;
  r.pcProxyUser = &user[0];
  // Points at the terminating NUL, so the password is empty rather than null and the credentials
  // become "user:" with nothing after the colon.
  r.pcProxyPassword = &empty[0];
  // Only to a proxy.
  EXPECT_EQ(Header(r, 0), "GET http://h:80/ HTTP/1.0\r\nUser-Agent: UA/1\r\n");
  r.pcProxyHost = proxy;
  EXPECT_EQ(Header(r, 0), "GET http://h:80/ HTTP/1.0\r\nUser-Agent: UA/1\r\nProxy-Authorization: Basic " +
                              Base64("user:") + "\r\n");
  // user:password of 765 bytes fits, 766 do not (never cut).
  std::string password(760, 'p');
  r.pcProxyPassword = &password[0];
  int rc = 0;
  // "user" is 4 bytes, the colon 1 and the password 760, which makes 765. The "q" added below
  // brings it to 766, and the whole header is then refused.
  EXPECT_NE(Header(r, 0, &rc).find(Base64("user:" + password)), std::string::npos);
  EXPECT_EQ(rc, 1);
  password += "q";
  // Set again because appending may have moved the string's buffer.
  r.pcProxyPassword = &password[0];
  EXPECT_EQ(Header(r, 0, &rc), "");
  EXPECT_EQ(rc, 0);
}

// Splits text with the given outputs; the outputs' texts (the header with its NUL byte).
int Split(const std::string& text, std::string* header, std::string* body) {
  // The input record points into this local copy, so only the two outputs are freed. They are
  // taken even when the split fails, and the caller's strings are then overwritten as well.
  std::string in = text;
  JVO_Param input{&in[0], static_cast<int>(in.size()), JVO_PARAM_MEMORY};
  JVO_Param h{nullptr, 0, JVO_PARAM_MEMORY};
  JVO_Param b{nullptr, 0, JVO_PARAM_MEMORY};
  const int rc = JVO_HTTP_SplitData(&input, header ? &h : nullptr, body ? &b : nullptr);
  if (header) *header = http_test::TakeParam(h);
  if (body) *body = http_test::TakeParam(b);
  return rc;
}

TEST(HttpReply, SplitCodeAndFields) {
  std::string header, body;
  const std::string reply = "HTTP/1.1 503 Service Unavailable\r\nConTent-LENGTH:  5 \r\nX: \"qq\"\r\n\r\nabcde";
  ASSERT_EQ(Split(reply, &header, &body), 0);
  // The header keeps the CR LF of its last field but not the empty line, and its length counts the
  // closing NUL, which is why one is appended here.
  EXPECT_EQ(header, std::string("HTTP/1.1 503 Service Unavailable\r\nConTent-LENGTH:  5 \r\nX: \"qq\"\r\n") + '\0');
  EXPECT_EQ(body, "abcde");
  EXPECT_EQ(Split(reply, nullptr, &body), 0);
  EXPECT_EQ(body, "abcde");
  EXPECT_EQ(Split("HTTP/1.0 204 No Content\r\n\r\n", &header, &body), 0);
  EXPECT_EQ(body, "");
  EXPECT_EQ(Split("HTTP/1.0 200 OK\r\nA: b\r\n", &header, &body), JVO_HTTP_NO_EMPTY_LINE);
  EXPECT_EQ(Split("HTTP/1.0 200 OK\n\nbody", &header, nullptr), JVO_HTTP_NO_EMPTY_LINE);  // only CR LF ends it
  EXPECT_EQ(Split(reply, nullptr, nullptr), JVO_HTTP_FAILED);
  // A line longer than one read does not end the header where a read boundary meets CR LF.
  EXPECT_EQ(Split("HTTP/1.0 200 OK\r\nX: " + std::string(4095 - 3, 'x') + "\r\nY: 1\r\n\r\nz", &header, &body), 0);
  // The X line is 3 + 4092 = 4095 bytes before its CR LF, so that pair can arrive in a read of its
  // own. Were it taken for the empty line, the body would start at "Y: 1".
  EXPECT_EQ(body, "z");

  ASSERT_EQ(Split(reply, &header, nullptr), 0);
  // The record borrows the string's buffer, so header must stay unchanged while h is in use.
  JVO_Param h{&header[0], static_cast<int>(header.size()), JVO_PARAM_MEMORY};
  EXPECT_EQ(JVO_HTTP_GetCode(&h), 503);
  char value[16];
  // Field names match in any case, and the spaces around the value are dropped: "  5 " becomes
  // "5". The quotes around "qq" go as well.
  EXPECT_EQ(JVO_HTTP_GetHeaderItem(&h, "content-length", value, sizeof(value)), JVO_HTTP_OK);
  EXPECT_STREQ(value, "5");
  EXPECT_EQ(JVO_HTTP_GetHeaderItem(&h, "x", value, sizeof(value)), JVO_HTTP_OK);
  EXPECT_STREQ(value, "qq");
  // A missing field is not an error: the result is OK and the value is emptied, so a caller has to
  // look at the value to notice it.
  EXPECT_EQ(JVO_HTTP_GetHeaderItem(&h, "Absent", value, sizeof(value)), JVO_HTTP_OK);
  EXPECT_STREQ(value, "");
  // "qq" needs 3 bytes with its NUL. A buffer of 2 fails instead of receiving a cut value, and 3
  // is just enough.
  char two[2];
  EXPECT_EQ(JVO_HTTP_GetHeaderItem(&h, "X", two, sizeof(two)), JVO_HTTP_FAILED);
  char three[3];
  EXPECT_EQ(JVO_HTTP_GetHeaderItem(&h, "X", three, sizeof(three)), JVO_HTTP_OK);

  // A status that is not a number reads as 0, whereas a line without a space, or a number too
  // large for an int, is a failure.
  struct Case {
    const char* line;
    int code;
  } codes[] = {{"HTTP/1.0 200 OK\r\n", 200}, {"HTTP/1.0 abc\r\n", 0}, {"NOSPACE\r\n", JVO_HTTP_FAILED},
               {"HTTP/1.0 99999999999999 X\r\n", JVO_HTTP_FAILED}};
  for (const Case& c : codes) {
    std::string text = c.line;
    JVO_Param p{&text[0], static_cast<int>(text.size()), JVO_PARAM_MEMORY};
    EXPECT_EQ(JVO_HTTP_GetCode(&p), c.code) << c.line;
  }
  EXPECT_EQ(JVO_HTTP_GetCode(nullptr), JVO_HTTP_FAILED);
}

TEST(HttpLibrary, VersionAndSettings) {
  int major = 0, minor = 0;
  // rfind with position 0 tests only the start of the text, so whatever follows the bracket may
  // vary.
  EXPECT_EQ(std::string(JVO_HTTPS_Version(&major, &minor)).rfind("lib_jvo_httpscli verze 13.02 (", 0), 0u);
  EXPECT_EQ(major, 13);
  EXPECT_EQ(minor, 2);
  // Both setters return the previous value, so each second call checks what the first one stored
  // and also puts the setting back. For the header limit, 0 means the default: the call returns
  // 100 and the global holds the default again.
  EXPECT_EQ(JVO_HTTP_SetLibraryMode(1), 0);
  EXPECT_EQ(JVO_HTTP_SetLibraryMode(0), 1);
  EXPECT_EQ(JVO_HTTP_SetHeaderLimit(100), JVO_HTTP_DEFAULT_HEADER_LIMIT);
  EXPECT_EQ(JVO_HTTP_SetHeaderLimit(0), 100u);
  EXPECT_EQ(g_uiJVO_HTTP_HeaderLimit, JVO_HTTP_DEFAULT_HEADER_LIMIT);
}

}  // namespace

}  // namespace http_text_test
