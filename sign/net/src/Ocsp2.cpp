#include "jvo/ocsp/Ocsp2.h"

#include "OcspOpenSSL.h"
#include "jvo/ocsp/OcspLogger.h"

extern "C" int JVOOcsp2_Initialize(int flags) {
  JVOOcsp2Lib::detail::StartOpenSSL();
  if ((flags & 1) && !JVOOcsp2Lib::detail::StartOpenSSLThreads()) return 0;
  return 1;
}

extern "C" int JVOOcsp2_Uninitialize(void) {
  // OpenSSL 3 releases its global state at process exit; an explicit
  // clean-up would end OpenSSL for the whole process.
  return JVOOcsp2Lib::detail::CleanupOpenSSLThreads() ? 1 : 0;
}

extern "C" int JVOOcsp2_InitializeLogging(const JVO_LogInterface* table) {
  return JVOOcsp2Lib::OcspLogger::Initialize(table);
}
