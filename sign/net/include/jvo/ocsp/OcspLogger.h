// Per-object logger of the OCSP library: "JVOOcsp2.<class>" once
// JVOOcsp2_InitializeLogging has run. The crypto library's loggers share the
// same (default) logging state.
#pragma once

#include "jvo/LogHelper.h"
#include "jvo/classlib/OpenSSLLogger.h"
#include "jvo/ocsp/StlString.h"

namespace JVOOcsp2Lib {

struct OcspLoggerTag {
  using String = StlString;
  using WString = StlStringW;
  static const wchar_t* RootName() { return L"JVOOcsp2"; }
  static JVO_LogDomain& Domain() { return JVO_LogDefaultDomain(); }
};

using OcspLogger = JVOClassLib::BasicLogger<OcspLoggerTag>;

}  // namespace JVOOcsp2Lib
