#include "jvo/pdf/JVOPDFCore.h"

#include "jvo/OpenSSL.h"
#include "jvo/pdf/Logger.h"

extern "C" int JVOPDFCore_InitializeLogging(JVO_LogInterface* table, const wchar_t* rootName) {
  JVOPDFCoreLib::InstallLogging(table, rootName);
  return 1;
}

// OpenSSL 3 refuses memory functions after its first allocation and sets up
// its tables on demand: starting it is all there is to do.
extern "C" void JVOPDFCore_InitOpenSSL(void) { JVO_OpenSSL_Crypto_Startup(); }

extern "C" void JVOPDFCore_UnInitOpenSSL(void) {}
