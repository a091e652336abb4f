#include "jvo/ocsp/Ocsp2.h"

#include "jvo/OpenSSL.h"
#include "jvo/ocsp/OcspLogger.h"

extern "C" int JVOOcsp2_Initialize(int flags) {
  JVO_OpenSSL_SSL_Startup();
  if ((flags & 1) && JVO_OpenSSL_Thread_Startup() != 0) {
    JVO_OpenSSL_Crypto_Cleanup();
    return 0;
  }
  return 1;
}

extern "C" int JVOOcsp2_Uninitialize(void) {
  JVO_OpenSSL_Crypto_Cleanup();
  return JVO_OpenSSL_Thread_Cleanup() == 0 ? 1 : 0;
}

extern "C" int JVOOcsp2_InitializeLogging(const JVO_LogInterface* table) {
  return JVOOcsp2Lib::OcspLogger::Initialize(table);
}
