// One GET of a file into memory over the host's HTTP client. While a Download lives, OpenSSL
// is started. A transfer that receives nothing for 60 s ends (HttpException 123) and a body
// above the largest size (256 MiB unless set) is refused (HttpException 105).
#pragma once

#include <string>
#include <vector>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

class Download {
 public:
  static const unsigned long long kDefaultMaxBody = 256ULL << 20;
  static const long kStallSeconds = 60;

  Download();
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Empties out, then fills it with the body. A status other than 200 raises 10019; the
  // client's failures pass as HttpException.
  void Execute(const std::wstring& url, std::vector<unsigned char>& out) const;

  // The largest body of every later download.
  static void SetMaxBodySize(unsigned long long bytes);
  static unsigned long long GetMaxBodySize();

 private:
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
