/*
 * Carries out one HTTP or HTTPS exchange for its callers and prepares what goes in and out of it.
 * RequestTexts keeps the strings a request record points to, SetProxy fills the proxy fields from
 * them, and Exchange connects, takes over the raw reply and splits it. The resulting Reply owns
 * the raw bytes while its body is only a view into them, so a body must not be used after its
 * Reply is gone. Buffers that held reply data or secrets are wiped before they are freed.
 */
#include "NetExchange.h"

#include <openssl/crypto.h>

#include <cwctype>

#include "jvo/classlib/TextUtils.h"

namespace jvo_net {

namespace {

// Wipes and frees the param's memory.
void ReleaseParam(JVO_Param& param) {
  // A null pointer means there is nothing to free, so this can be called for an output that was
  // not filled. The data must be wiped first, as it cannot be touched after the free.
  if (!param.data) return;
  OPENSSL_cleanse(param.data, static_cast<size_t>(param.length));
  JVO_Param_MemFree(&param);
  param.data = nullptr;
}

// Moves the param's bytes into a string and releases the param. A param without data gives an
// empty string.
std::string TakeParam(JVO_Param& param) {
  std::string bytes;
  if (param.data) bytes.assign(static_cast<const char*>(param.data), static_cast<size_t>(param.length));
  ReleaseParam(param);
  return bytes;
}

}  // namespace

void RawReply::operator()(char* data) const {
  OPENSSL_cleanse(data, length);
  OPENSSL_free(data);
}

int UrlScheme(const std::wstring& url) {
  const size_t end = url.find(L"://");
  if (end == std::wstring::npos) return 0;
  // An address such as "://host" has an empty scheme and gives -1, not 0, because the separator
  // was found.
  std::wstring scheme = url.substr(0, end);
  for (wchar_t& c : scheme) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  if (scheme == L"HTTP") return 1;
  if (scheme == L"HTTPS") return 2;
  return -1;
}

std::string Utf8(const std::wstring& text) { return JVOClassLib::TextUtils::WideChar2String(text.c_str(), false); }

// The secrets are pointers into m_texts. The body of a destructor runs before the members are
// destroyed, so the strings still exist here.
RequestTexts::~RequestTexts() {
  for (std::string* secret : m_secrets)
    if (!secret->empty()) OPENSSL_cleanse(&(*secret)[0], secret->size());
}

// Each string has its own heap object, so the returned pointer stays valid when the vector grows;
// a short string stored directly in the vector would move with it.
char* RequestTexts::Keep(std::string&& text, bool secret) {
  // Copied, not moved: a moved short text leaves its bytes behind in the source.
  m_texts.push_back(std::make_unique<std::string>(text));
  std::string* kept = m_texts.back().get();
  if (secret) {
    m_secrets.push_back(kept);
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
  return &(*kept)[0];
}

bool SetProxy(JVO_HTTP_Request& request, RequestTexts& texts, const std::wstring& address,
              const std::wstring& user, const std::wstring& password) {
  const int scheme = UrlScheme(address);
  if (scheme <= 0) return false;
  const std::string rest = Utf8(address.substr(address.find(L"://") + 3));
  const size_t hostEnd = rest.find_first_of(":/");
  const std::string host = rest.substr(0, hostEnd);
  if (host.empty()) return false;
  unsigned long port = scheme == 2 ? 443 : 80;
  if (hostEnd != std::string::npos && rest[hostEnd] == ':') {
    const std::string text = rest.substr(hostEnd + 1, rest.find('/', hostEnd) - hostEnd - 1);
    // At most five digits reach stoul, so it can neither throw nor overflow, and signs and spaces
    // are refused. "70000" passes here and fails the range test below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoul(text);
    if (port == 0 || port > 65535) return false;
  }
  // The request is first written here, after the last check, so a false result leaves it
  // unchanged.
  request.pcProxyHost = texts.Keep(std::string(host));
  request.usProxyPort = static_cast<unsigned short>(port);
  request.pcProxyUser = texts.Keep(Utf8(user), true);
  request.pcProxyPassword = texts.Keep(Utf8(password), true);
  return true;
}

// The lookup takes a writable pointer, so it works on a copy of the header. On failure value keeps
// what it had.
bool Reply::Field(const char* name, int bufferSize, std::string& value) const {
  std::string copy = header;
  JVO_Param in{&copy[0], static_cast<int>(copy.size()), JVO_PARAM_MEMORY};
  std::vector<char> buffer(static_cast<size_t>(bufferSize), '\0');
  if (JVO_HTTP_GetHeaderItem(&in, name, buffer.data(), bufferSize) != JVO_HTTP_OK) return false;
  value = buffer.data();
  return true;
}

Reply Exchange(const JVO_HTTP_Request& request, bool tls, const unsigned char* body, unsigned int size,
               const jvo_http::Limits& limits) {
  Reply reply;
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY};
  JVO_Param in{const_cast<unsigned char*>(body), static_cast<int>(size), JVO_PARAM_MEMORY};
  // A null body sends no input at all, as the CRL download does.
  JVO_Param* input = body ? &in : nullptr;
  reply.rc = tls ? jvo_http::ConnectTls(&out, nullptr, input, &request, nullptr, nullptr, limits)
                 : jvo_http::ConnectPlain(&out, input, &request, nullptr, nullptr, limits);
  // For other results the output is released and the reply keeps its initial split and status, so
  // callers must look at rc first.
  if (reply.rc != JVO_HTTP_OK && reply.rc != jvo_http::kTooLarge) {
    ReleaseParam(out);
    return reply;
  }
  // Only the header is copied out; the body stays in the raw reply, so that a large reply is
  // held once.
  reply.m_raw = std::unique_ptr<char, RawReply>(static_cast<char*>(out.data), RawReply{static_cast<size_t>(out.length)});
  JVO_Param rawIn{out.data, out.length, JVO_PARAM_MEMORY};
  JVO_Param header{nullptr, 0, JVO_PARAM_MEMORY};
  reply.split = out.data ? JVO_HTTP_SplitData(&rawIn, &header, nullptr) : JVO_HTTP_NO_EMPTY_LINE;
  reply.header = TakeParam(header);
  if (reply.split == JVO_HTTP_OK) {
    // The header output holds the lines and one NUL byte; the empty line adds CR LF.
    const size_t offset = reply.header.size() - 1 + 2;
    const size_t length = static_cast<size_t>(out.length);
    if (offset <= length) reply.m_body = std::string_view(reply.m_raw.get() + offset, length - offset);
  }
  if (reply.split != JVO_HTTP_OK) {
    // The view has not been set on this path, so dropping the raw bytes leaves nothing pointing at
    // them.
    reply.m_raw.reset();
    return reply;
  }
  std::string copy = reply.header;
  JVO_Param h{&copy[0], static_cast<int>(copy.size()), JVO_PARAM_MEMORY};
  reply.status = JVO_HTTP_GetCode(&h);
  return reply;
}

std::wstring BodyForLog(const Reply& reply) {
  const std::string_view body = reply.Body();
  static const char kHex[] = "0123456789ABCDEF";
  constexpr size_t kShown = 1024;
  std::wstring text;
  const size_t shown = body.size() < kShown ? body.size() : kShown;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    // Line breaks are escaped so that a body cannot spread over several log lines, and the
    // backslash so that an escape can be told from literal text. Byte 0xE9 becomes \xE9: the high
    // half 14 picks E, the low half 9 picks 9.
    switch (c) {
      case '\\': text += L"\\\\"; break;
      case '\r': text += L"\\r"; break;
      case '\n': text += L"\\n"; break;
      case '\t': text += L"\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          text += static_cast<wchar_t>(c);
        } else {
          text += L"\\x";
          text += static_cast<wchar_t>(kHex[c >> 4]);
          text += static_cast<wchar_t>(kHex[c & 0xF]);
        }
    }
  }
  if (shown < body.size()) text += L"...";
  std::string announced;
  // The announced length is text sent by the server, so it is shown only when it consists of
  // digits; otherwise the count of bytes that arrived is used.
  if (reply.rc == jvo_http::kTooLarge && reply.Field("Content-Length", 32, announced) && !announced.empty() &&
      announced.find_first_not_of("0123456789") == std::string::npos) {
    text += L" (" + std::wstring(announced.begin(), announced.end()) + L" bytes)";
  } else {
    text += reply.rc == jvo_http::kTooLarge ? L" (more than " : L" (";
    text += std::to_wstring(body.size()) + L" bytes)";
  }
  return text;
}

}  // namespace jvo_net
