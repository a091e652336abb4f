#include "jvo/crypt/JVOCrypt2.h"

#include <memory>

#include "jvo/OpenSSL.h"
#include "jvo/X509Ext.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/ocsp/Ocsp2.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/tsp/JVOTsp2.h"

using JVOCrypt2Lib::CryptLogger;
using JVOCrypt2Lib::Pkcs11Engine;
using JVOCrypt2Lib::StlStringW;
using JVOCrypt2Lib::X509Pkcs11Store;
using JVOPKCS11Lib::PKCS11Module;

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
    // Registration is idempotent; a method that fails to register only leaves its extension
    // undecoded.
    JVO_X509Ext_AddAll();
    return JVOTsp2_Initialize(flags);
  });
}

int JVOCrypt2_Uninitialize(void) {
  return Guarded([] {
    // The card keys stop with JVOCrypt2_UninitializePkcs11.
    JVO_OpenSSL_Crypto_Cleanup();
    return JVOTsp2_Uninitialize();
  });
}

int JVOCrypt2_InitializePkcs11(const wchar_t* modulePath, const wchar_t* enginePath) {
  return Guarded([modulePath, enginePath] {
    // Not while another thread uses the card; a start is not refused for another program's turn.
    JVOPKCS11Lib::CardLock::Scope card{JVOPKCS11Lib::CardLock::Scope::Anyway()};
    if (!modulePath) return 0;
    if (X509Pkcs11Store::m_pModule) return 1;
    X509Pkcs11Store::m_startFailure = JVOPKCS11Lib::PKCS11Exception();
    try {
      std::unique_ptr<PKCS11Module> module(new PKCS11Module(modulePath));
      // A module that another user of the process started (the other library) is ready; it is
      // finalised by its last user (ReleaseModule). The crypto library calls it in card
      // operations only: a start its service refuses as busy is tried again for the card's bound,
      // and the module rests between the operations.
      module->Initialize(true);
      X509Pkcs11Store::m_pModule = module.release();
    } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
      X509Pkcs11Store::m_startFailure = e;
      return 0;
    } catch (...) {
      return 0;
    }
    // The engine path only asks for the card's keys; no file of it is opened.
    if (!enginePath) return 1;  // certificates only: no private key can be loaded
    if (Pkcs11Engine::Load(StlStringW(enginePath), StlStringW(modulePath))) return 1;
    X509Pkcs11Store::ReleaseModule();
    return 0;
  });
}

int JVOCrypt2_UninitializePkcs11(void) {
  return Guarded([] {
    JVOPKCS11Lib::CardLock::Scope card{JVOPKCS11Lib::CardLock::Scope::Anyway()};
    if (!X509Pkcs11Store::ReleaseModule()) return 0;  // the card keys stay ready
    // A card key found through the module signs no more.
    return Pkcs11Engine::IsLoaded() ? Pkcs11Engine::Finish() : 1;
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
