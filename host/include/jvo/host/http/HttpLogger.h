// Per-class logger of the HTTP client. It logs through the host's logging domain, so its lines
// carry the host's root name unless Initialize gives the domain its own table and "JVOHttp2".
#pragma once

#include "jvo/classlib/OpenSSLLogger.h"
#include "jvo/host/HostLog.h"
#include "jvo/host/jvostd/Strings.h"

namespace JVOHttp {

struct HttpLoggerTag {
  using String = jvostd::JVOString;
  using WString = jvostd::JVOStringW;
  static const wchar_t* RootName() { return L"JVOHttp2"; }
  static JVO_LogDomain& Domain() { return JVOFERROWHOST_NAMESPACE::LogDomain(); }
};

class HttpLogger : public JVOClassLib::BasicLogger<HttpLoggerTag> {
 public:
  using BasicLogger::BasicLogger;
  // Installs the table (all thirteen entries) and the root name "JVOHttp2"; always true.
  static bool Initialize(const JVO_LogInterface* table) {
    JVOFERROWHOST_NAMESPACE::JVO_LogHelper::InitInterface(table);
    JVOFERROWHOST_NAMESPACE::JVO_LogHelper::InitRootName(HttpLoggerTag::RootName());
    return true;
  }
};

}  // namespace JVOHttp
