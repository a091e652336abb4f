#include "jvo/host/store/Download.h"

#include <atomic>
#include <string>

#include "jvo/OpenSSL.h"
#include "jvo/host/HostException.h"
#include "jvo/host/http/CurlHttpClient.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {
std::atomic<unsigned long long> g_maxBody{Download::kDefaultMaxBody};
}  // namespace

Download::Download() : m_log(L"Download") { JVO_OpenSSL_SSL_Startup(); }

Download::~Download() { JVO_OpenSSL_Crypto_Cleanup(); }

void Download::SetMaxBodySize(unsigned long long bytes) { g_maxBody = bytes; }
unsigned long long Download::GetMaxBodySize() { return g_maxBody; }

void Download::Execute(const std::wstring& url, std::vector<unsigned char>& out) const {
  out.clear();
  JVOHttp::CurlHttpClient client;
  // Bounds the Part leaves open: a stalled transfer and an endless body.
  client.SetStallTimeout(kStallSeconds);
  client.SetMaxBodySize(g_maxBody);
  const HttpResponse response = client.Get(url.c_str());
  m_log.DebugFormat(L"Execute: file: %ls, response status: %lu", url.c_str(),
                    static_cast<unsigned long>(response.GetStatus()));
  if (response.GetStatus() != 200)
    HostException::Throw(10019, "DownloadFileFromURL(): http status code: " + std::to_string(response.GetStatus()));
  m_log.DebugFormat(L"Execute: Http header size: %lu", response.GetHeader().GetSize());
  m_log.DebugFormat(L"Execute: Http body size: %lu", response.GetBody().GetSize());
  const auto& body = response.GetBody();
  out.assign(body.GetData(), body.GetData() + body.GetSize());
}

}  // namespace JVOFERROWHOST_NAMESPACE
