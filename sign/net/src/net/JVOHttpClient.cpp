/*
 * Sends a request body to a server by HTTP or HTTPS POST and returns the reply body, turning
 * failures into TspException codes. Post checks the settings, fills a request record with the URL,
 * credentials, client certificate and CA list, and hands it to jvo_net::Exchange under m_limits.
 * The record holds plain pointers, so the locals of Post they point to must outlive that call. The
 * reply is then judged in a fixed order: result of the connect call, header split, status, size
 * and content type. An unexpected status is stored before the exception is raised, so a caller can
 * read it after catching.
 */
#include "jvo/net/JVOHttpClient.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "NetExchange.h"
#include "jvo/Codec.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"

namespace JVOTsp2Lib {

namespace {

// An ERROR line (when the level is on), then the exception.
template <class... Args>
[[noreturn]] void Fail(const TspLogger& log, int code, const wchar_t* detail, const wchar_t* format, Args... args) {
  if (log.IsError()) log.ErrorFormat(format, args...);
  TspException::Throw(code, detail);
}

// The Authorization line fits 1023 bytes: "Authorization: Basic " and the Base64 form of at most
// 750 bytes.
constexpr size_t kMaxCredentials = 750;

std::wstring Wide(const std::string& utf8) { return Utils::MultiByte2WideChar(utf8.c_str(), "UTF-8"); }

}  // namespace

// The object owns its logger but not the CA certificates: m_pvCACertificates is a plain pointer to
// a list that the destructor leaves alone. The list must therefore stay alive for as long as Post
// may use it.
JVOHttpClient::JVOHttpClient()
    : m_pLogger(new TspLogger(L"JVOHttpClient")), m_pvCACertificates(nullptr), m_limits(DefaultLimits()) {}

jvo_http::Limits JVOHttpClient::DefaultLimits() {
  jvo_http::Limits limits;
  limits.connectSeconds = 10;
  limits.idleSeconds = 30;
  limits.totalSeconds = 60;
  // A reply carries one token with the authority's certificates: a few kilobytes.
  limits.maxBodyBytes = 64 * 1024;
  return limits;
}

JVOHttpClient::~JVOHttpClient() { delete m_pLogger; }

// Forgets the CA list without freeing it. The logger and m_limits keep their values, so limits set
// earlier still hold after a reset.
void JVOHttpClient::Reset() {
  HttpClient::Reset();
  m_pvCACertificates = nullptr;
}

TspArray<unsigned char> JVOHttpClient::Get(StlStringW url) {
  if (url.empty()) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"Server address not set");
  return Get(url.c_str());
}

TspArray<unsigned char> JVOHttpClient::Get(const wchar_t* url) {
  SetLastHttpStatus(0);
  if (!url || !*url) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"Server address not set");
  return TspArray<unsigned char>();
}

// The emptiness checks come first because the pointer overload receives only the raw pointer and a
// size narrowed to unsigned int.
TspArray<unsigned char> JVOHttpClient::Post(StlStringW url, TspArray<unsigned char> body) {
  if (url.empty()) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"Server address not set");
  if (body.GetSize() == 0) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"HTTP Content not set");
  return Post(url.c_str(), body.GetData(), static_cast<unsigned int>(body.GetSize()));
}

int JVOHttpClient::FindOutURLSchema(const wchar_t* url) const {
  const int scheme = jvo_net::UrlScheme(url);
  if (scheme == 0 && m_pLogger->IsError())
    m_pLogger->ErrorFormat(L"Protocol identificator not found (:// not found). Address: %ls", url);
  if (scheme < 0 && m_pLogger->IsError()) m_pLogger->ErrorFormat(L"Unsupported schema: %ls", url);
  return scheme > 0 ? scheme : 0;
}

TspArray<unsigned char> JVOHttpClient::Post(const wchar_t* url, const unsigned char* data, unsigned int size) {
  // Cleared before any check can raise, so that a failure without an HTTP status leaves 0 and not
  // the status of an earlier call.
  SetLastHttpStatus(0);
  if (!url || !*url) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"Server address not set");
  if (!data || size == 0) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"HTTP Content not set");
  if (GetRequestContentType().empty()) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"Query content-type not set");
  if (GetUseProxy() && GetProxyAddress().empty())
    Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"UseProxy set true, but proxy server address not set");
  const int scheme = FindOutURLSchema(url);
  if (!scheme) Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"Server address error");

  // Declared before the request, which stores the pointers Keep returns; they stay valid until
  // texts is destroyed at the end of the method.
  jvo_net::RequestTexts texts;
  JVO_HTTP_Request request{};
  request.pcURL = texts.Keep(jvo_net::Utf8(url));
  request.iVersion = 1;
  request.iMethod = 3;
  request.pcContentType = texts.Keep(jvo_net::Utf8(GetRequestContentType().c_str()));
  request.pcContentEncoding = texts.Keep("binary");
  request.uiTimeout = 0;  // each wait and the whole request are bounded by m_limits
  if (GetUseProxy()) {
    if (!jvo_net::SetProxy(request, texts, GetProxyAddress().c_str(), GetProxyUserName().c_str(),
                           GetProxyPassword().c_str()))
      Fail(*m_pLogger, TSP_BAD_PARAMETER, nullptr, L"Proxy address error");
  }
  // The password is used only together with a user name. At the limit of 750 bytes the Base64 form
  // takes 750 / 3 * 4 = 1000 characters, and with the 21 of "Authorization: Basic " the line has
  // 1021, within the 1023 allowed.
  if (!GetUserName().empty()) {
    std::string plain = jvo_net::Utf8(GetUserName().c_str()) + ":" + jvo_net::Utf8(GetPassword().c_str());
    // Kept in its own variable because the text is wiped before the length is tested again.
    const size_t length = plain.size();
    char* encoded = length <= kMaxCredentials
                        ? JVO_base64_encode(reinterpret_cast<const unsigned char*>(plain.data()),
                                            static_cast<long>(length), 0, nullptr)
                        : nullptr;
    // Wiped ahead of the length check, since that check can leave the method by an exception. The
    // text holds at least the colon, so its first character exists.
    OPENSSL_cleanse(&plain[0], plain.size());
    // Never cut: credentials that do not fit are refused before anything is sent.
    if (length > kMaxCredentials)
      Fail(*m_pLogger, TSP_BAD_PARAMETER, L"user:password too long", L"HTTP user name and password too long");
    // Too long a text has already raised, so a null pointer here means that the encoder itself
    // returned nothing.
    if (!encoded) std::abort();
    // Passing true makes Keep wipe the temporary string and register its own copy for wiping, so
    // the encoded password does not linger in either of them.
    request.pcHeaders = texts.Keep(std::string("Authorization: Basic ") + encoded, true);
    OPENSSL_cleanse(encoded, std::strlen(encoded));
    std::free(encoded);
  }

  X509* clientCert = nullptr;
  EVP_PKEY* clientKey = nullptr;
  // The client certificate takes part only in HTTPS; for plain HTTP it is ignored, even without a
  // key. Once a certificate is set for HTTPS, a missing key raises an error here instead of
  // letting the connection start without the certificate.
  if (scheme == 2 && GetAuthCertificate() && GetAuthCertificate()->GetX509()) {
    const TspKey* key = GetAuthCertificate()->GetPrivateKey();
    if (!key)
      Fail(*m_pLogger, TSP_PRIVATE_KEY_UNREADABLE, L"m_pAuthCert->GetPrivateKey()==NULL",
           L"Auth certificate private key is NULL.");
    if (!key->GetKeyEVP())
      Fail(*m_pLogger, TSP_PRIVATE_KEY_UNREADABLE, L"m_pAuthCert->GetPrivateKey()->GetKeyEVP()==NULL",
           L"Auth certificate private key is NULL.");
    clientCert = GetAuthCertificate()->GetX509();
    clientKey = key->GetKeyEVP();
  }
  // Both params are declared outside the condition because the request keeps their addresses until
  // Exchange returns. Without a certificate they stay unused and the request's pointers stay null.
  JVO_Param certificate{clientCert, 0, JVO_PARAM_X509};
  JVO_Param privateKey{clientKey, 0, JVO_PARAM_EVP};
  if (clientCert) {
    request.pCertificate = &certificate;
    request.pPrivateKey = &privateKey;
  }

  // The list holds the certificates' own objects; it is freed without them.
  JVOClassLib::BorrowedX509List caList;
  JVO_Param caParam{nullptr, 0, JVO_PARAM_X509STACK};
  // With no list, or an empty one, pCAList stays null.
  if (m_pvCACertificates && !m_pvCACertificates->IsEmpty()) {
    caList.reset(sk_X509_new_null());
    if (!caList) Fail(*m_pLogger, TSP_INTERNAL_ERROR, L"pCAList=NULL", L"CA certificate list cannot be created.");
    // A single entry without an X509 object fails the whole request, so a connection is not
    // attempted with a shortened list.
    for (unsigned long i = 0; i < m_pvCACertificates->GetSize(); ++i) {
      X509* x509 = m_pvCACertificates->GetAt(i).GetX509();
      if (!x509) Fail(*m_pLogger, TSP_INTERNAL_ERROR, L"pX509=NULL", L"CA certificate is NULL.");
      // sk_X509_push stores the pointer without raising the reference count, which is why the list
      // must be freed without its elements. It returns 0 when it cannot grow.
      if (!sk_X509_push(caList.get(), x509))
        Fail(*m_pLogger, TSP_INTERNAL_ERROR, L"sk_X509_push()", L"CA certificate list cannot be filled.");
    }
    caParam.data = caList.get();
    request.pCAList = &caParam;
  }

  const jvo_net::Reply reply = jvo_net::Exchange(request, scheme == 2, data, size, m_limits);
  // Fail does not return, so the cases that end with it cannot run into the next one.
  switch (reply.rc) {
    case JVO_HTTP_OK:
    case jvo_http::kTooLarge:  // judged below by its status
      break;
    case JVO_HTTP_ABORTED:
      Fail(*m_pLogger, TSP_USER_ABORTED, nullptr, L"User aborted. URL:%ls", url);
    case JVO_HTTP_TIMEOUT:
      Fail(*m_pLogger, TSP_COMMUNICATION_TIMEOUT, nullptr, L"Timeout expired. URL:%ls", url);
    default:
      // Also empties OpenSSL's error queue when nothing is logged.
      m_pLogger->ErrorsOpenSSL(scheme == 2 ? "JVO_HTTPS_Connect Error:" : "JVO_HTTP_Connect Error:");
      TspException::Throw(TSP_SERVER_COMMUNICATION_ERROR, nullptr);
  }
  // Must come before the status checks: when the split fails, Exchange returns without reading the
  // status, which is then still -1 and would be reported as a missing status code.
  if (reply.split != 0)
    Fail(*m_pLogger, TSP_SERVER_COMMUNICATION_ERROR, L"Bad HTTP reply format", L"Bad HTTP reply format (URL=%ls)", url);

  // The size matters only for a 200 reply. An oversized error page, say with status 500, goes on
  // to the status error below and is logged by what arrived of it.
  if (reply.status == 200 && reply.rc == jvo_http::kTooLarge)
    Fail(*m_pLogger, TSP_UNEXPECTED_RESPONSE, L"HTTP reply too large", L"HTTP reply is larger than %llu bytes (URL=%ls)",
         static_cast<unsigned long long>(m_limits.maxBodyBytes), url);
  if (reply.status == 200) {
    // An empty expected type switches the check off. Otherwise the value must fit the 64-byte
    // buffer, or Field returns false and the reply is refused.
    if (!GetReplyContentType().empty()) {
      std::string type;
      if (!reply.Field("Content-Type", 64, type))
        Fail(*m_pLogger, TSP_UNEXPECTED_RESPONSE, nullptr, L"Cant't get header Content-Type from reply (URL=%ls)", url);
      // Byte for byte: a parameter or another case is another type.
      if (type != jvo_net::Utf8(GetReplyContentType().c_str()))
        Fail(*m_pLogger, TSP_UNEXPECTED_RESPONSE, nullptr,
             L"HTTP reply header contains bad Content-Type '%ls' (URL=%ls)", Wide(type).c_str(), url);
    }
    // On success the last HTTP status stays at the 0 set on entry; only a failure status is
    // stored.
    return TspArray<unsigned char>(reinterpret_cast<const unsigned char*>(reply.Body().data()), reply.Body().size());
  }
  if (reply.status < 0)
    Fail(*m_pLogger, TSP_SERVER_COMMUNICATION_ERROR, L"Can't get HTTP status code from reply",
         L"Can't get HTTP status code from reply (URL=%ls)", url);

  if (m_pLogger->IsError()) {
    m_pLogger->ErrorFormat(L"Server HTTP reply contains HTTP status code %i (URL=%ls)", reply.status, url);
    // For 401 the status line is logged but the body is not.
    if (reply.status != 401) m_pLogger->Error((L"HTTP body: " + jvo_net::BodyForLog(reply)).c_str());
  }
  SetLastHttpStatus(reply.status);
  // 503 and 401 get codes of their own so that callers can tell them apart; the others share one
  // code, and the exact number is found in the last HTTP status.
  TspException::Throw(reply.status == 503   ? TSP_HTTP_SERVICE_UNAVAILABLE
                      : reply.status == 401 ? TSP_HTTP_UNAUTHORIZED
                                            : TSP_HTTP_UNEXPECTED_STATUS,
                      nullptr);
}

}  // namespace JVOTsp2Lib
