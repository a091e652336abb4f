// The per-class logger of the crypto library: root name "JVOCrypt2".
#pragma once

#include "jvo/classlib/OpenSSLLogger.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

struct CryptLoggerTag {
  using String = StlString;
  using WString = StlStringW;
  static const wchar_t* RootName() { return L"JVOCrypt2"; }
  static JVO_LogDomain& Domain() { return JVO_LogDefaultDomain(); }
};

// Each logging object creates one on the heap, named after its class.
using CryptLogger = JVOClassLib::BasicLogger<CryptLoggerTag>;

}  // namespace JVOCrypt2Lib
