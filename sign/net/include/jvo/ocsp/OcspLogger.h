// Per-object logger of the OCSP library: "JVOOcsp2.<class>" once
// JVOOcsp2_InitializeLogging has run. The crypto library's loggers share the
// same (default) logging state.
#pragma once

#include "jvo/LogHelper.h"
#include "jvo/classlib/Logger.h"
#include "jvo/ocsp/StlString.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {

struct OcspLoggerTraits {
  using String = StlString;
  using WString = StlStringW;
  using Utils = JVOOcsp2Lib::Utils;
  static const wchar_t* RootName() { return L"JVOOcsp2"; }
  static JVO_LogDomain& Domain() { return JVO_LogDefaultDomain(); }
};

using OcspLogger = JVOClassLib::BasicLogger<OcspLoggerTraits>;

}  // namespace JVOOcsp2Lib
