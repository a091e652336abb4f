// The per-class logger of the time-stamp library: root name "JVOTsp2".
#pragma once

#include "jvo/classlib/OpenSSLLogger.h"
#include "jvo/tsp/StlString.h"

namespace JVOTsp2Lib {

struct TspLoggerTag {
  using String = StlString;
  using WString = StlStringW;
  static const wchar_t* RootName() { return L"JVOTsp2"; }
  // The crypto library's (the default) domain, or the library's own one.
  static JVO_LogDomain& Domain();
};

using TspLogger = JVOClassLib::BasicLogger<TspLoggerTag>;

// Where the library keeps its logging state. Shared (the default): the table and root name of
// the crypto and OCSP libraries, so whichever logging entry point runs last names them all. Own:
// a table and root name of its own, as the signing library builds it. Chosen once at start-up,
// before the first logger is made; loggers keep the state they were made with.
void SetOwnLogState(bool own);
bool HasOwnLogState();

}  // namespace JVOTsp2Lib
