/*
 * Sends a GET or POST through libcurl and returns the reply, or throws an HttpException when the
 * request is refused, fails or gets an unwanted answer. The public calls lead to one routine,
 * which checks the settings, sets up a fresh handle, runs the transfer and then judges status and
 * content type. While the transfer runs, libcurl calls back to collect header and body, watch the
 * size limit and put certificates into the TLS context. Settings are read from the client's fields
 * at each request, so they must be in place before the call. Status and transfer result stay in
 * the client, also after a failure.
 */
#include "jvo/host/http/CurlHttpClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jvo/Codec.h"
#include "jvo/Str.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/http/HttpUtils.h"

namespace JVOHttp {

using JVOFERROWHOST_NAMESPACE::TUtil;

namespace {

// Names and values longer than this are not read (the buffers of 2048 bytes hold the NUL).
constexpr size_t kHeaderFieldMax = 2047;
// How much of an error reply's body the log shows (the log line is cut shorter anyway).
constexpr size_t kLoggedBodyMax = 4096;

// libcurl's global set-up must come before the first handle; call_once keeps threads that start
// together from running it twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the handle on each way out, exceptions included.
struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

// Header lines may carry credentials: wiped before they are released.
struct SlistFree {
  void operator()(curl_slist* list) const {
    for (curl_slist* item = list; item; item = item->next) {
      // The wiping pass comes first because curl_slist_free_all releases the text along with the
      // nodes.
      if (item->data) OPENSSL_cleanse(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list);
  }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// An std::string that is wiped when it goes.
struct SecretText {
  std::string text;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};
struct SecretWide {
  std::wstring text;
  ~SecretWide() {
    // OPENSSL_cleanse counts bytes, so the number of characters is multiplied by their size.
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size() * sizeof(wchar_t));
  }
};

// Shared by a request and its progress callback. A maximum of 0 means no limit; the flag tells an
// abort for size from other failures.
struct BodyLimit {
  unsigned long long max = 0;
  bool exceeded = false;
};

// Called by libcurl during the transfer; a result other than 0 aborts it. A body of exactly the
// maximum still passes. This also catches replies that announce no length, since it counts what
// has really arrived.
int BodyProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  BodyLimit* limit = static_cast<BodyLimit*>(user);
  if (limit && limit->max && downloaded > 0 && static_cast<unsigned long long>(downloaded) > limit->max) {
    limit->exceeded = true;
    return 1;
  }
  return 0;
}

jvostd::JVOStringW Wide(const std::string& utf8) {
  return jvostd::JVOStringW(TUtil::MultiByte2WideChar(utf8, "UTF-8").c_str());
}

std::string Utf8(const wchar_t* text) { return TUtil::WideChar2String(text, false); }

std::string Text(const jvostd::JVOArray<unsigned char>& bytes) {
  // The array carries no terminator, so the text is built from pointer and size, and zero bytes
  // stay in it.
  return bytes.GetSize() ? std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize())
                         : std::string();
}

}  // namespace

CurlHttpClient::CurlHttpClient()
    : m_logger(L"CurlHttpClient"),
      m_pCACertificates(nullptr),
      m_nConnectionTimeout(5),
      m_nTimeout(0),
      m_nStallTimeout(0),
      m_nMaxBodySize(0),
      m_nTransferResult(-1) {
  // The qualified name makes plain that this class's own version runs, as no derived class exists
  // yet during construction.
  CurlHttpClient::Reset();
}

CurlHttpClient::~CurlHttpClient() {}

// Returns the settings to the constructor's values. The CA list is only forgotten, not deleted:
// the client borrows it, so it must live until the request is over. The last transfer result is
// left as it was.
void CurlHttpClient::Reset() {
  HttpClient::Reset();
  m_pCACertificates = nullptr;
  m_nConnectionTimeout = 5;
  m_nTimeout = 0;
  m_nStallTimeout = 0;
  m_nMaxBodySize = 0;
}

HttpResponse CurlHttpClient::Get(const jvostd::JVOStringW& url) {
  if (url.empty()) {
    if (m_logger.IsError()) m_logger.Error(L"Server address not set");
    HttpException::Throw(HTTP_BAD_PARAMETER, nullptr);
  }
  return Get(url.c_str());
}

HttpResponse CurlHttpClient::Get(const wchar_t* url) { return PerformRequest(httpGet, url, nullptr, 0); }

HttpResponse CurlHttpClient::Post(const jvostd::JVOStringW& url, const jvostd::JVOArray<unsigned char>& data) {
  if (url.empty()) {
    if (m_logger.IsError()) m_logger.Error(L"Server address not set");
    HttpException::Throw(HTTP_BAD_PARAMETER, nullptr);
  }
  if (data.IsEmpty()) {
    if (m_logger.IsError()) m_logger.Error(L"HTTP Content not set");
    HttpException::Throw(HTTP_BAD_PARAMETER, nullptr);
  }
  // Guards the cast below: a size of 4 GiB plus one byte would otherwise be sent as a length of 1.
  if (data.GetSize() > 0xFFFFFFFFUL) HttpException::Throw(HTTP_BAD_PARAMETER, L"len > 4 GiB");
  return Post(url.c_str(), data.GetData(), static_cast<unsigned int>(data.GetSize()));
}

HttpResponse CurlHttpClient::Post(const wchar_t* url, const unsigned char* data, unsigned int length) {
  return PerformRequest(httpPost, url, data, length);
}

// Turns a failed option into a logged exception that names the option, so a request never runs
// with a setting that was not accepted.
void CurlHttpClient::CurlCheck(int result, const char* what) const {
  const CURLcode code = static_cast<CURLcode>(result);
  if (code == CURLE_OK) return;
  const jvostd::JVOStringW detail = Wide(std::string(what) + ": " + curl_easy_strerror(code));
  if (m_logger.IsError()) m_logger.ErrorFormat(L"curl_easy_setopt failed: %ls", detail.c_str());
  HttpException::Throw(code == CURLE_OUT_OF_MEMORY           ? HTTP_OUT_OF_MEMORY
                       : code == CURLE_BAD_FUNCTION_ARGUMENT ? HTTP_BAD_PARAMETER
                                                             : HTTP_INTERNAL_ERROR,
                       detail.c_str());
}

// Joins name and value as they are, so the name must bring its own colon and space. A null value
// leaves just "Expect:", which tells libcurl to leave that header out. On failure the list passed
// in still belongs to the caller.
curl_slist* CurlHttpClient::AddHttpHeader(curl_slist* list, const wchar_t* name, const wchar_t* value) const {
  SecretWide line;
  line.text = std::wstring(name ? name : L"") + (value ? value : L"");
  // Credentials stay out of the log: only the name of these headers is shown.
  const bool secret = name && (std::wcsncmp(name, L"Authorization", 13) == 0 || std::wcsncmp(name, L"Cookie", 6) == 0);
  if (m_logger.IsDebug()) m_logger.DebugFormat(L"Adding header: '%ls'", secret ? name : line.text.c_str());
  SecretText utf8;
  utf8.text = Utf8(line.text.c_str());
  // libcurl copies the line, so the local text can be wiped on return.
  curl_slist* grown = curl_slist_append(list, utf8.text.c_str());
  if (!grown) HttpException::Throw(HTTP_OUT_OF_MEMORY, nullptr);
  return grown;
}

// Collects both header and body; the user pointer says which array grows. libcurl takes any count
// other than the one it offered as a write error and ends the transfer.
size_t CurlHttpClient::write_callback(char* data, size_t size, size_t count, void* user) {
  if (!user || size == 0 || count == 0) return 0;
  // Checked by division, because an overflowing product would already be wrong.
  if (count > static_cast<size_t>(-1) / size) return 0;
  const size_t bytes = size * count;
  try {
    static_cast<jvostd::JVOArray<unsigned char>*>(user)->Append(reinterpret_cast<unsigned char*>(data), bytes);
  } catch (...) {
    return 0;  // no exception through libcurl: the transfer ends with a write error
  }
  return bytes;
}

int CurlHttpClient::ssl_ctx_callback(void*, void* context, void* user) {
  if (!user) return CURLE_FAILED_INIT;
  return static_cast<CurlHttpClient*>(user)->InitSSLContext(static_cast<SSL_CTX*>(context));
}

// Runs from libcurl's callback, before the handshake. It adds the client's CA certificates to the
// store and sets the client certificate; with neither, the context stays as libcurl made it. Any
// result but CURLE_OK ends the connection.
int CurlHttpClient::InitSSLContext(SSL_CTX* context) {
  const bool caList = m_pCACertificates && !m_pCACertificates->IsEmpty();
  const bool clientCertificate = m_pClientCertificate && m_pClientCertificate->GetX509();
  if (!caList && !clientCertificate) return CURLE_OK;
  auto fail = [this](const wchar_t* message) {
    if (m_logger.IsError()) m_logger.Error(message);
    // Empties OpenSSL's error queue for this thread, so that a later call does not report this
    // failure as its own.
    ERR_clear_error();
    return static_cast<int>(CURLE_FAILED_INIT);
  };
  if (!context) return fail(L"InitSSLContext: ssl_ctx == NULL");
  if (caList) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (!store) return fail(L"InitSSLContext: SSL_CTX_get_cert_store returns NULL");
    for (unsigned long i = 0; i < m_pCACertificates->GetSize(); ++i) {
      X509* ca = m_pCACertificates->GetAt(i).GetX509();
      if (!ca) return fail(L"InitSSLContext: CA certificate is NULL.");
      // A certificate the store holds already is no failure.
      ERR_set_mark();
      // The store takes its own reference, so the CA list goes on owning its certificates.
      X509_STORE_add_cert(store, ca);
      ERR_pop_to_mark();
    }
  }
  if (clientCertificate) {
    HttpKey* key = m_pClientCertificate->GetPrivateKey();
    if (!key || !key->GetKeyEVP()) return fail(L"InitSSLContext: Auth certificate private key is NULL.");
    // The certificate goes in first, so that OpenSSL can compare the key with it and refuse one
    // that does not belong to it.
    if (SSL_CTX_use_certificate(context, m_pClientCertificate->GetX509()) != 1)
      return fail(L"InitSSLContext: SSL_CTX_use_certificate failed.");
    if (SSL_CTX_use_PrivateKey(context, key->GetKeyEVP()) != 1)
      return fail(L"InitSSLContext: SSL_CTX_use_PrivateKey failed.");
  }
  return CURLE_OK;
}

// Searches the raw header block line by line and returns the first value whose name matches
// exactly, upper and lower case included. Lines that don't parse or are too long are skipped.
bool CurlHttpClient::GetHttpHeader(const char* name, const char* header, jvostd::JVOArray<char>& out) {
  out.RemoveAll();
  if (!name || !header) return false;
  for (const std::string& line : HttpUtils::UntokenizeString(header, "\r\n")) {
    // Neither part can be longer than its line, so the line's size plus a NUL is room enough for
    // each.
    std::vector<char> key(line.size() + 1), value(line.size() + 1);
    if (JVO_Str_ParseIniLine(key.data(), value.data(), line.c_str(), ':') != 1) continue;
    const size_t keyLength = std::strlen(key.data()), valueLength = std::strlen(value.data());
    if (keyLength > kHeaderFieldMax || valueLength > kHeaderFieldMax) continue;
    if (std::strcmp(key.data(), name) != 0) continue;
    // The NUL is copied too, because HeaderValue reads the array as a C string.
    out.Append(value.data(), valueLength + 1);
    return true;
  }
  return false;
}

jvostd::JVOStringW CurlHttpClient::HeaderValue(const char* name, const jvostd::JVOArray<unsigned char>& header,
                                               bool* found) const {
  jvostd::JVOArray<char> value;
  *found = GetHttpHeader(name, Text(header).c_str(), value);
  // The flag separates a header that is missing from one with an empty value; the returned text is
  // empty in both cases.
  return *found ? Wide(value.GetData()) : jvostd::JVOStringW();
}

bool CurlHttpClient::ReadResponse(HttpResponse& response, const jvostd::JVOArray<unsigned char>& header,
                                  const jvostd::JVOArray<unsigned char>& body, void* curl) {
  // PerformRequest passes the response's own arrays, so comparing addresses avoids assigning an
  // array to itself.
  if (&header != &response.GetHeader()) response.GetHeader() = header;
  if (&body != &response.GetBody()) response.GetBody() = body;
  // Only a missing status makes this method fail. Missing headers are logged as warnings and leave
  // their fields empty.
  long status = -1;
  if (!curl || curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
      status == -1) {
    if (m_logger.IsError()) m_logger.Error(L"Can't get HTTP status code from reply");
    return false;
  }
  response.SetStatus(status);

  bool found = false;
  jvostd::JVOStringW encoding = HeaderValue("Content-Transfer-Encoding", header, &found);
  if (!found) {
    if (m_logger.IsWarning()) m_logger.Warning(L"Cant't get header Content-Transfer-Encoding from reply");
    encoding = HeaderValue("X-Content-Transfer-Encoding", header, &found);
    if (!found && m_logger.IsWarning())
      m_logger.Warning(L"Cant't get header X-Content-Transfer-Encoding from reply");
  }
  response.SetTransferEncoding(encoding);

  const jvostd::JVOStringW contentType = HeaderValue("Content-Type", header, &found);
  if (!found && m_logger.IsWarning()) m_logger.Warning(L"Cant't get header Content-Type from reply");
  response.SetContentType(contentType);

  const jvostd::JVOStringW disposition = HeaderValue("Content-Disposition", header, &found);
  if (!found && m_logger.IsWarning()) m_logger.Warning(L"Cant't get header Content-Disposition from reply");
  response.SetDisposition(disposition);
  return true;
}

void CurlHttpClient::LogBody(const jvostd::JVOArray<unsigned char>& body) const {
  if (!m_logger.IsError() || body.IsEmpty()) return;
  std::string text = Text(body).substr(0, kLoggedBodyMax);
  // Cut at a character boundary so that the conversion keeps the text.
  if (text.size() == kLoggedBodyMax) {
    size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    // Drops the lead byte whose continuation bytes were removed above. A cut ending in E2 82 loses
    // both bytes and leaves 4094; a complete last character goes the same way.
    if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0xC0) --end;
    text.resize(end);
  }
  m_logger.Error(Wide(text).c_str());
}

HttpResponse CurlHttpClient::PerformRequest(httpMethod method, const wchar_t* url, const unsigned char* data,
                                            unsigned int length) {
  // Cleared before the checks, so a refused request does not show the outcome of the one before
  // it.
  m_nStatus = 0;
  m_nTransferResult = -1;
  // Throws, so the code after each check can rely on what was checked.
  auto refuse = [this](const wchar_t* message, const wchar_t* detail) {
    if (m_logger.IsError()) m_logger.Error(message);
    HttpException::Throw(HTTP_BAD_PARAMETER, detail);
  };
  if (method != httpGet && method != httpPost) refuse(L"Invalid HTTP mehod", L"Invalid HTTP method");
  if (!url || !*url) refuse(L"Server address not set", nullptr);
  if (method == httpPost && (!data || length == 0)) refuse(L"HTTP Content not set", nullptr);
  if (method == httpPost && m_sContentType.empty()) refuse(L"Query content-type not set", nullptr);
  // With the proxy switched on, both cases end in an exception; they differ only in the error
  // reported.
  if (m_bUseProxy) {
    if (!m_sProxyServer.empty()) HttpException::Throw(HTTP_NOT_IMPLEMENTED, nullptr);
    refuse(L"UseProxy set true, but proxy server address not set", nullptr);
  }

  GlobalInit();
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    if (m_logger.IsError()) m_logger.Error(L"CURL init failed");
    HttpException::Throw(HTTP_INTERNAL_ERROR, nullptr);
  }
  CURL* handle = curl.get();

  const std::string address = Utf8(url);
  CurlCheck(curl_easy_setopt(handle, CURLOPT_URL, address.c_str()), "URL");
  if (m_logger.IsDebug()) m_logger.DebugFormat(L"URL: %ls", url);

  HeaderList headers;
  // The list stays owned while a line is added: a failed append still frees (and wipes) it.
  auto add = [this, &headers](const wchar_t* name, const wchar_t* value) {
    curl_slist* grown = AddHttpHeader(headers.get(), name, value);
    // Appending to a non-empty list returns the same head. Without the release, reset would free
    // the very list it is to keep.
    headers.release();
    headers.reset(grown);
  };
  if (!m_sContentType.empty()) add(L"Content-Type: ", m_sContentType.c_str());
  if (!m_sCookie.empty()) add(L"Cookie: ", m_sCookie.c_str());
  if (!m_sUser.empty()) {
    SecretText credentials;
    // Basic authentication joins user and password with a colon and encodes the whole: "a:b"
    // becomes "YTpi". An empty user name sends no Authorization header.
    credentials.text = Utf8(m_sUser.c_str()) + ":" + Utf8(m_sPassword.c_str());
    char* encoded = JVO_base64_encode(reinterpret_cast<const unsigned char*>(credentials.text.data()),
                                      static_cast<long>(credentials.text.size()), 0, nullptr);
    if (!encoded) HttpException::Throw(HTTP_BASE64_ENCODING_FAILED, nullptr);
    SecretWide value;
    // The length 0 lets the conversion measure the encoded text itself.
    value.text = L"Basic " + TUtil::MultiByte2WideChar(encoded, 0, "ASCII");
    OPENSSL_cleanse(encoded, std::strlen(encoded));
    std::free(encoded);
    add(L"Authorization: ", value.text.c_str());
  }
  // No "Expect: 100-continue" round trip before a POST body.
  if (method == httpPost) add(L"Expect:", nullptr);
  // libcurl keeps only the pointer, so the list must live until the transfer is over.
  if (headers) CurlCheck(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()), "HTTPHEADER");

  CurlCheck(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"), "PROTOCOLS_STR");
  // Header names are matched as written: HTTP/2 would send them in lower case.
  CurlCheck(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)), "HTTP_VERSION");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  CurlCheck(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "NOSIGNAL");
  // A redirect is not followed: a 302 falls outside 200 to 299 below and is thrown as an
  // unexpected status.
  CurlCheck(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L), "FOLLOWLOCATION");
  CurlCheck(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, m_nConnectionTimeout), "CONNECTTIMEOUT");
  // In seconds; 0 sets no limit on the whole transfer.
  CurlCheck(curl_easy_setopt(handle, CURLOPT_TIMEOUT, m_nTimeout), "TIMEOUT");
  if (m_nStallTimeout > 0) {
    // Less than one byte per second over the stall time ends the transfer as a timeout, while a
    // slow one that keeps moving goes on.
    CurlCheck(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L), "LOW_SPEED_LIMIT");
    CurlCheck(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, m_nStallTimeout), "LOW_SPEED_TIME");
  }
  BodyLimit limit;
  limit.max = m_nMaxBodySize;
  if (m_nMaxBodySize) {
    // Refuses a reply by its announced length before the body is read; the progress callback
    // covers the others.
    CurlCheck(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_nMaxBodySize)),
              "MAXFILESIZE_LARGE");
    CurlCheck(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &BodyProgress), "XFERINFOFUNCTION");
    CurlCheck(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &limit), "XFERINFODATA");
    // libcurl calls the progress function only when this is switched off.
    CurlCheck(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L), "NOPROGRESS");
  }

  // TLS: the peer and its name are always verified; a CA list replaces the system's trust.
  CurlCheck(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L), "SSL_VERIFYPEER");
  CurlCheck(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L), "SSL_VERIFYHOST");
  if (m_pCACertificates && !m_pCACertificates->IsEmpty()) {
    // Null removes the default bundle and directory, so that the certificates added in
    // InitSSLContext are the ones that count.
    CurlCheck(curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr), "CAINFO");
    CurlCheck(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr), "CAPATH");
  }
  // The store is changed per client: never shared through libcurl's cache.
  CurlCheck(curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L), "CA_CACHE_TIMEOUT");
  CurlCheck(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &CurlHttpClient::ssl_ctx_callback), "SSL_CTX_FUNCTION");
  CurlCheck(curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this), "SSL_CTX_DATA");

  if (method == httpPost) {
    CurlCheck(curl_easy_setopt(handle, CURLOPT_POST, 1L), "POST");
    // libcurl does not copy the body, so the caller's buffer must stay valid until the transfer
    // ends.
    CurlCheck(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data), "POSTFIELDS");
    // The explicit size lets the body hold zero bytes; otherwise libcurl would measure it with
    // strlen.
    CurlCheck(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length)),
              "POSTFIELDSIZE_LARGE");
  }

  HttpResponse response;
  CurlCheck(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlHttpClient::write_callback), "WRITEFUNCTION");
  CurlCheck(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.GetBody()), "WRITEDATA");
  CurlCheck(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlHttpClient::write_callback), "HEADERFUNCTION");
  CurlCheck(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.GetHeader()), "HEADERDATA");
  // Starts empty, so a first character of NUL afterwards means libcurl wrote no text of its own.
  char error[CURL_ERROR_SIZE] = {0};
  CurlCheck(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error), "ERRORBUFFER");

  const CURLcode result = curl_easy_perform(handle);
  m_nTransferResult = static_cast<int>(result);
  if (result != CURLE_OK) {
    // libcurl's own text tells the failures apart (refused, certificate, protocol...).
    const jvostd::JVOStringW message = Wide(error[0] ? error : curl_easy_strerror(result));
    if (m_logger.IsError())
      m_logger.ErrorFormat(L"HTTP request failed. Result code=%d. Message=%ls", static_cast<int>(result),
                           message.c_str());
    // An abort by BodyProgress reaches this point as a general callback abort, so the flag is
    // needed to name the real cause.
    if (limit.exceeded || result == CURLE_FILESIZE_EXCEEDED)
      HttpException::Throw(HTTP_COMMUNICATION_FAILED, L"Response body exceeds the size limit");
    HttpException::Throw(result == CURLE_OPERATION_TIMEDOUT ? HTTP_TIMEOUT : HTTP_COMMUNICATION_FAILED,
                         message.c_str());
  }
  if (m_logger.IsDebug()) m_logger.Debug(L"HTTP request succesful.");

  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Stored before the checks below, so the status is kept in the client even when they throw.
  m_nStatus = status;
  if (status == 0) {
    if (m_logger.IsError()) m_logger.ErrorFormat(L"Can't get HTTP status code from reply (URL=%ls)", url);
    HttpException::Throw(HTTP_COMMUNICATION_FAILED, L"Can't get HTTP status code from reply");
  }
  if (status < 200 || status > 299) {
    if (m_logger.IsError())
      m_logger.ErrorFormat(L"Server HTTP reply contains HTTP status code %ld (URL=%ls)", status, url);
    // A 401 is thrown before the body is logged; other unwanted statuses log its beginning first.
    if (status == 401) HttpException::Throw(HTTP_UNAUTHORIZED, nullptr);
    LogBody(response.GetBody());
    HttpException::Throw(status == 503 ? HTTP_SERVICE_UNAVAILABLE : HTTP_UNEXPECTED_STATUS, nullptr);
  }

  if (!m_sExpectedContentType.empty()) {
    bool found = false;
    const jvostd::JVOStringW contentType = HeaderValue("Content-Type", response.GetHeader(), &found);
    if (!found) {
      if (m_logger.IsError()) m_logger.ErrorFormat(L"Cant't get header Content-Type from reply (URL=%ls)", url);
      HttpException::Throw(HTTP_UNEXPECTED_RESPONSE, nullptr);
    }
    // The whole value must match: "text/xml; charset=utf-8" is refused where "text/xml" is
    // expected.
    if (contentType != m_sExpectedContentType) {
      if (m_logger.IsError())
        m_logger.ErrorFormat(L"HTTP reply header contains bad Content-Type '%ls' (URL=%ls)", contentType.c_str(), url);
      HttpException::Throw(HTTP_UNEXPECTED_RESPONSE, nullptr);
    }
  }

  if (!ReadResponse(response, response.GetHeader(), response.GetBody(), handle)) {
    if (m_logger.IsError()) m_logger.ErrorFormat(L"Can't read response data (URL=%ls)", url);
    HttpException::Throw(HTTP_COMMUNICATION_FAILED, nullptr);
  }
  return response;
}

}  // namespace JVOHttp
