// What the time-stamp transport and the online CRL client share: the scheme of a URL, a proxy
// address in request fields, texts kept for a request record, and one exchange split into its
// status, header and body.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jvo/net/Http.h"
#include "jvo/net/HttpLimits.h"

namespace jvo_net {

// 1 for "http", 2 for "https" (the text before the first "://", any case); 0 when there is no
// "://"; -1 for another scheme.
int UrlScheme(const std::wstring& url);

// UTF-8 of a wide text.
std::string Utf8(const std::wstring& text);

// Texts a request record points to, kept as long as the record is used; secrets are wiped when
// they go.
class RequestTexts {
 public:
  RequestTexts() = default;
  RequestTexts(const RequestTexts&) = delete;
  RequestTexts& operator=(const RequestTexts&) = delete;
  ~RequestTexts();
  // A copy of text; a secret's source is wiped as well.
  char* Keep(std::string&& text, bool secret = false);

 private:
  std::vector<std::unique_ptr<std::string>> m_texts;
  std::vector<std::string*> m_secrets;
};

// Fills the request's proxy fields from an address "scheme://host[:port][/...]" (port 443 for
// https, 80 for http when none is named) with the user and password, always set. False when the
// scheme is not http or https or the port is not a number from 1 to 65535.
bool SetProxy(JVO_HTTP_Request& request, RequestTexts& texts, const std::wstring& address,
              const std::wstring& user, const std::wstring& password);

// The raw reply as the connect call wrote it; wiped and freed with its owner.
struct RawReply {
  void operator()(char* data) const;
  size_t length = 0;
};

struct Reply {
  int rc = JVO_HTTP_FAILED;     // of the connect call (jvo_http::kTooLarge too)
  int split = JVO_HTTP_FAILED;  // of JVO_HTTP_SplitData
  int status = -1;              // of JVO_HTTP_GetCode
  std::string header;           // status line and header lines, with the NUL byte of the split
  // The body, with kTooLarge what arrived of it: a view into the raw reply, which is not copied.
  std::string_view Body() const { return m_body; }
  // The value of a header field (JVO_HTTP_GetHeaderItem into a buffer of bufferSize bytes);
  // false when it cannot be read or does not fit.
  bool Field(const char* name, int bufferSize, std::string& value) const;

 private:
  friend Reply Exchange(const JVO_HTTP_Request&, bool, const unsigned char*, unsigned int, const jvo_http::Limits&);
  std::unique_ptr<char, RawReply> m_raw;
  std::string_view m_body;
};

// One exchange (HTTPS when tls) under the limits: connect, split the raw reply, read the status.
// A reply larger than the limit is split too, so that its status is known.
Reply Exchange(const JVO_HTTP_Request& request, bool tls, const unsigned char* body, unsigned int size,
               const jvo_http::Limits& limits);

// The reply's body for a log line: at most its first kilobyte, bytes other than printable ASCII
// escaped (\r, \n, \t, \\, \xNN), then its full length: "(N bytes)", the announced length of
// a reply too large to read, or "(more than N bytes)" for one stopped at the limit.
std::wstring BodyForLog(const Reply& reply);

}  // namespace jvo_net
