#include "jvo/tsp/JVOTsp2.h"

#include "jvo/OpenSSL.h"
#include "jvo/tsp/TspLogger.h"

extern "C" {

int JVOTsp2_Initialize(int flags) {
  JVO_OpenSSL_SSL_Startup();
  if ((flags & 1) && JVO_OpenSSL_Thread_Startup() != 0) {
    JVO_OpenSSL_Crypto_Cleanup();
    return 0;
  }
  return 1;
}

int JVOTsp2_Uninitialize(void) {
  JVO_OpenSSL_Crypto_Cleanup();
  return JVO_OpenSSL_Thread_Cleanup() == 0 ? 1 : 0;
}

int JVOTsp2_InitializeLogging(const JVO_LogInterface* table) {
  return JVOTsp2Lib::TspLogger::Initialize(table);
}

}
