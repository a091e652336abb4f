// One GET of a file into memory over the host's HTTP client. While a Download lives, OpenSSL is
// started. A transfer ends when nothing arrives for 60 s or when it has run for 300 s in all
// (HOST_DOWNLOAD_TIMEOUT), and a body above the largest size (256 MiB unless set) is refused
// (HOST_DOWNLOAD_ABORTED).
#pragma once

#include <string>
#include <vector>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

class Download {
 public:
  static const unsigned long long kDefaultMaxBody = 256ULL << 20;
  static const long kStallSeconds = 60;
  static const long kTransferSeconds = 300;

  Download();
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Empties out, then fills it with the body. Every failure is a host error whose message
  // names the URL and, where the HTTP client failed, its code and text and libcurl's:
  //   HOST_DOWNLOAD_BAD_URL          not an http or https URL;
  //   HOST_DOWNLOAD_TIMEOUT          a time-out (connection, stall, transfer);
  //   HOST_DOWNLOAD_ABORTED          a body above the largest size;
  //   HOST_DOWNLOAD_NO_CONNECTION    no connection (refused, unresolved, TLS: the server's
  //                                  certificate or name not verified);
  //   HOST_DOWNLOAD_URL_UNAVAILABLE  status 4xx or 5xx;
  //   HOST_DOWNLOAD_BAD_RESPONSE     no or a broken reply, status 1xx;
  //   HOST_DOWNLOAD_REDIRECTED       status 3xx (never followed);
  //   HOST_DOWNLOAD_FAILED           a 2xx status other than 200, or any other.
  void Execute(const std::wstring& url, std::vector<unsigned char>& out) const;

  // The largest body of every later download.
  static void SetMaxBodySize(unsigned long long bytes);
  static unsigned long long GetMaxBodySize();
  // The stall and whole-transfer limits of every later download, in seconds (0: none).
  static void SetTimeLimits(long stallSeconds, long transferSeconds);

 private:
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
