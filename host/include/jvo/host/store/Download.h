// One GET of a file into memory over the host's HTTP client. While a Download lives, OpenSSL
// is started. A transfer ends when nothing arrives for 60 s or when it has run for 300 s in
// all (10021), and a body above the largest size (256 MiB unless set) is refused (10022).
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
  //   10020 not an http or https URL;       10021 a time-out (connection, stall, transfer);
  //   10022 a body above the largest size;  10023 no connection (refused, unresolved, TLS:
  //         the server's certificate or name not verified);
  //   10024 status 4xx or 5xx;              10025 no or a broken reply, status 1xx;
  //   10026 status 3xx (never followed);    10019 a 2xx status other than 200, or any other.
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
