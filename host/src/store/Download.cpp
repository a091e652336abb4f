/*
 * Fetches a URL into a byte vector under process-wide limits on time and body size. Execute copies
 * the current limits into a new client, runs the GET through DownloadGet and accepts only status
 * 200. When the client throws, DownloadGet reads the status and libcurl result back from it, and
 * DownloadFailureCode turns them into one host error. Callers therefore see client failures as
 * HostException, with the details in its message.
 */
#include "jvo/host/store/Download.h"

#include <curl/curl.h>

#include <atomic>
#include <string>

#include "jvo/OpenSSL.h"
#include "jvo/host/HostException.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/http/CurlHttpClient.h"
#include "jvo/host/http/HttpException.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

// Shared by all Download objects. Execute reads the limits at its start, so a change applies to
// later downloads and not to one already running.
std::atomic<unsigned long long> g_maxBody{Download::kDefaultMaxBody};
std::atomic<long> g_stallSeconds{Download::kStallSeconds};
std::atomic<long> g_transferSeconds{Download::kTransferSeconds};

std::string DownloadUtf8(const wchar_t* text) { return TUtil::WideChar2String(text ? text : L"", false); }

// The host error that tells a failed GET: by the reply's status when there was one, else by
// libcurl's result.
int DownloadFailureCode(int clientCode, long status, int transfer) {
  // The status outranks the other two values: a 404 whose transfer also timed out is reported as
  // an unavailable URL, not as a timeout.
  if (status >= 300 && status < 400) return HOST_DOWNLOAD_REDIRECTED;
  if (status >= 400) return HOST_DOWNLOAD_URL_UNAVAILABLE;
  // Statuses 1 to 299 arrive here only with a client failure, so even a 200 counts as a bad
  // response, for example when its body broke off.
  if (status > 0) return HOST_DOWNLOAD_BAD_RESPONSE;
  // These two client codes are decisive by themselves; for other codes libcurl's result picks the
  // error.
  if (clientCode == JVOHttp::HTTP_BAD_PARAMETER) return HOST_DOWNLOAD_BAD_URL;
  if (clientCode == JVOHttp::HTTP_TIMEOUT) return HOST_DOWNLOAD_TIMEOUT;
  switch (transfer) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HOST_DOWNLOAD_BAD_URL;
    case CURLE_OPERATION_TIMEDOUT:
      return HOST_DOWNLOAD_TIMEOUT;
    // Exceeding the size limit and being stopped by a callback both mean that this side ended the
    // transfer.
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_ABORTED_BY_CALLBACK:
      return HOST_DOWNLOAD_ABORTED;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HOST_DOWNLOAD_NO_CONNECTION;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
      return HOST_DOWNLOAD_BAD_RESPONSE;
    default:
      return HOST_DOWNLOAD_FAILED;
  }
}

// The GET; a failure of the client becomes the host error that tells it.
HttpResponse DownloadGet(JVOHttp::CurlHttpClient& client, const std::wstring& url) {
  try {
    return client.Get(url.c_str());
  } catch (const JVOHttp::HttpException& e) {
    // The exception lacks these two values, so they are read from the client, which Execute owns
    // and which is still alive here.
    const long status = client.GetStatus();
    const int transfer = client.GetTransferResult();
    std::string message = "DownloadFileFromURL(): '" + EchoText(DownloadUtf8(url.c_str())) + "': ";
    if (status > 0) message += "http status code: " + std::to_string(status) + "; ";
    message += "HTTP client error " + std::to_string(e.GetErrorNumber()) + ": " +
               DownloadUtf8(e.GetErrorDescription());
    if (!e.GetErrorDetail().empty()) message += " " + EchoText(DownloadUtf8(e.GetErrorDetail().c_str()));
    if (transfer > 0) message += " (libcurl " + std::to_string(transfer) + ")";
    HostException::Throw(DownloadFailureCode(e.GetErrorNumber(), status, transfer), message);
  }
}

}  // namespace

// Startup here and cleanup in the destructor form a pair, so the object must live for as long as
// its transfer.
Download::Download() : m_log(L"Download") { JVO_OpenSSL_SSL_Startup(); }

Download::~Download() { JVO_OpenSSL_Crypto_Cleanup(); }

void Download::SetMaxBodySize(unsigned long long bytes) { g_maxBody = bytes; }
unsigned long long Download::GetMaxBodySize() { return g_maxBody; }

void Download::SetTimeLimits(long stallSeconds, long transferSeconds) {
  g_stallSeconds = stallSeconds;
  g_transferSeconds = transferSeconds;
}

void Download::Execute(const std::wstring& url, std::vector<unsigned char>& out) const {
  // Emptied before anything can throw, so a failed download never leaves the caller with bytes
  // from an earlier one.
  out.clear();
  JVOHttp::CurlHttpClient client;
  // No transfer stalls or runs without end, and no body grows without bound.
  client.SetStallTimeout(g_stallSeconds);
  client.SetTimeout(g_transferSeconds);
  client.SetMaxBodySize(g_maxBody);
  const HttpResponse response = DownloadGet(client, url);
  m_log.DebugFormat(L"Execute: file: %ls, response status: %lu", url.c_str(),
                    static_cast<unsigned long>(response.GetStatus()));
  // Other success codes are refused too: a 206 would carry only part of the file.
  if (response.GetStatus() != 200)
    HostException::Throw(HOST_DOWNLOAD_FAILED,
                         "DownloadFileFromURL(): http status code: " + std::to_string(response.GetStatus()));
  m_log.DebugFormat(L"Execute: Http header size: %lu", response.GetHeader().GetSize());
  m_log.DebugFormat(L"Execute: Http body size: %lu", response.GetBody().GetSize());
  const auto& body = response.GetBody();
  out.assign(body.GetData(), body.GetData() + body.GetSize());
}

}  // namespace JVOFERROWHOST_NAMESPACE
