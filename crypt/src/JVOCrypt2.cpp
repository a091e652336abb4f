#include "jvo/crypt/JVOCrypt2.h"

#include "jvo/OpenSSL.h"
#include "jvo/X509Ext.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/ocsp/Ocsp2.h"
#include "jvo/tsp/JVOTsp2.h"

using JVOCrypt2Lib::CryptLogger;
using JVOCrypt2Lib::Pkcs11Engine;

namespace {

// Runs an exported function's body: nothing raised inside leaves it, a raise gives 0.
template <class F>
int Guarded(F body) {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

int JVOCrypt2_Initialize(int flags) {
  return Guarded([flags] {
    JVO_OpenSSL_Crypto_Startup();
    Pkcs11Engine::MakeDynamicAvailable();
    // Registration is idempotent; a method that fails to register only leaves its extension
    // undecoded.
    JVO_X509Ext_AddAll();
    return JVOTsp2_Initialize(flags);
  });
}

int JVOCrypt2_Uninitialize(void) {
  return Guarded([] {
    // OpenSSL 3 releases its engines at process exit (ENGINE_cleanup is gone); the PKCS#11 engine
    // leaves with JVOCrypt2_UninitializePkcs11.
    JVO_OpenSSL_Crypto_Cleanup();
    return JVOTsp2_Uninitialize();
  });
}

int JVOCrypt2_InitializeLogging(const JVO_LogInterface* table) {
  return Guarded([table] {
    if (!CryptLogger::Initialize(table)) return 0;
    if (!JVOOcsp2_InitializeLogging(table)) return 0;
    return JVOTsp2_InitializeLogging(table);
  });
}

}  // extern "C"
