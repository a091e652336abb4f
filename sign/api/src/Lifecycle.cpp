// Life cycle of the JVOPDF_ interface: logging, the crypto library, PKCS#11, threads, documents.
#include <cstring>
#include <vector>

#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFCore.h"

using JVOPDFCoreLib::PDFCore;
using JVOPDFCoreLib::PDFCoreException;
using namespace VelmarkPrivat;

namespace {

// PDF core codes of a failed open.
long openFailure(const PDFCoreException& e) {
  // Both encryption codes become the one result JVOPDF_E_ENCRYPTED, so a caller can't tell a
  // missing password from an unsupported cipher by the result; the log line written by the caller
  // of this helper carries the exception itself.
  return CoreResultOf(e,
                      {{JVOPDFCoreLib::ERR_USER_PASSWORD_REQUIRED, JVOPDF_E_ENCRYPTED},
                       {JVOPDFCoreLib::ERR_UNSUPPORTED_ENCRYPTION, JVOPDF_E_ENCRYPTED},
                       {JVOPDFCoreLib::ERR_MALFORMED_PDF, JVOPDF_E_FILE}},
                      JVOPDF_E_INTERNAL);
}

// Both open functions call this inside their try block, so a PDFCoreException raised while the
// earlier document closes is logged and mapped by openFailure just like a failed open.
void closeBeforeOpen() {
  if (!threadState().fileOpened) return;
  log(LogDebug, L"Another file already opened, closing first");
  closeDocument();
}

}  // namespace

extern "C" {

// Returns 1 or 0, not a JVOPDF_ code. The interface's own logging is installed first, then handed
// to the two libraries.
int JVOPDF_InitializeLogging(const JVO_LogInterface* log) {
  try {
    installLogging(log);
    const int core = JVOPDFCore_InitializeLogging(const_cast<JVO_LogInterface*>(log), L"Velmark");
    const int crypto = JVOCrypt2_InitializeLogging(log);
    // Only bit 0 of each answer counts, and both must have it: core 3 with crypto 1 gives 1, core
    // 2 with crypto 1 gives 0. Both calls were made above, so a failure of the first does not keep
    // the second from getting its log.
    return (core & 1) && (crypto & 1) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

long JVOPDF_InitLibrary(void*, void*, void*, int) {
  try {
    // Bit 0: the crypto library's thread locks, since threads sign in parallel.
    return JVOCrypt2_Initialize(1) ? JVOPDF_OK : JVOPDF_E_CRYPTO_SYSTEM;
  } catch (...) {
    return JVOPDF_E_CRYPTO_SYSTEM;
  }
}

long JVOPDF_CloseLibrary(void) {
  try {
    return JVOCrypt2_Uninitialize() ? JVOPDF_OK : JVOPDF_E_CRYPTO_SYSTEM;
  } catch (...) {
    return JVOPDF_E_CRYPTO_SYSTEM;
  }
}

// A failed start is sorted into three cases by m_startFailure, and the order matters: the busy
// service is tested first, because it has a result of its own. The other two both return
// JVOPDF_E_CRYPTO_SYSTEM and differ only in what they log.
long JVOPDF_InitPkcs11(const wchar_t* modulePath, const wchar_t* enginePath) {
  static const char kName[] = "JVOPDF_InitPkcs11";
  return Guarded(kName, JVOPDF_E_CRYPTO_SYSTEM, [&] {
    logEnter(kName);
    if (!JVOCrypt2_InitializePkcs11(modulePath, enginePath)) {
      const JVOPKCS11Lib::PKCS11Exception& failure = JVOCrypt2Lib::X509Pkcs11Store::m_startFailure;
      const std::string function = failure.function.c_str();
      const char* answer = JVOPKCS11Lib::PKCS11Exception::CryptokiName(failure.code);
      if (failure.code == JVOPKCS11Lib::PKCS11_SERVICE_BUSY) {
        // The module's service (a TPM's resource manager) did not take it for the bound.
        log(LogError, std::wstring(L"PKCS11 module \"") + (modulePath ? modulePath : L"NULL") +
                          L"\" was loaded but its service did not accept it: busy with other programs, or not "
                          L"running");
        log(LogError, L"PKCS11 initialization failed");
        return logReturn(kName, JVOPDF_E_CARD_SERVICE_BUSY);
      }
      // rfind with position 0 can match only at the start, so this is a prefix test:
      // "C_Initialize" passes, an empty name does not. Cryptoki functions carry that prefix, and
      // code 0 is its success value, so neither condition alone shows that the module answered
      // with an error.
      if (failure.code != 0 && function.rfind("C_", 0) == 0) {
        // The module is there, but did not start: its answer, not a missing file.
        const std::wstring text = failure.GetErrorDescription(JVOPKCS11Lib::Language::English).c_str();
        // A null path is written as NULL because adding a null pointer to a wstring is undefined.
        // The function name is widened character by character, which is right for ASCII names, and
        // an answer without a known name shows as a question mark beside the description.
        log(LogError, std::wstring(L"PKCS11 module \"") + (modulePath ? modulePath : L"NULL") +
                          L"\" was loaded but did not start: " + std::wstring(function.begin(), function.end()) +
                          L" answered " + (answer ? std::wstring(answer, answer + std::strlen(answer)) : L"?") + L" (" +
                          text + L")");
      } else {
        // What was tried: a module path that names no module is the usual cause.
        log(LogError, std::wstring(L"PKCS11 module \"") + (modulePath ? modulePath : L"NULL") + L"\" or engine \"" +
                          (enginePath ? enginePath : L"NULL") + L"\" could not be loaded");
      }
      log(LogError, L"PKCS11 initialization failed");
      return logReturn(kName, JVOPDF_E_CRYPTO_SYSTEM);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_ClosePkcs11(void) {
  static const char kName[] = "JVOPDF_ClosePkcs11";
  return Guarded(kName, JVOPDF_E_CRYPTO_SYSTEM, [&] {
    logEnter(kName);
    if (!JVOCrypt2_UninitializePkcs11()) {
      log(LogError, L"PKCS11 uninitialization failed");
      return logReturn(kName, JVOPDF_E_CRYPTO_SYSTEM);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

// Gives the calling thread a fresh state and core, then starts the signer and after it the
// verifier. It may be called again on the same thread, but that drops an open document. The core
// stays in the state only when both parts started.
long JVOPDF_InitThread(void) {
  static const char kName[] = "JVOPDF_InitThread";
  return Guarded(kName, JVOPDF_E_INIT, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    if (isLogEnabled(LogDebug))
      log(LogDebug, std::wstring(L"Version: 2.1.8.0") + L", Compiled: Thu Jul 14 16:31:27 2016" +
                        L", Supports:" + L" sign" + L" verify");
    s.fileOpened = false;
    s.fileOpenedFromMemory = false;
    s.openedFilename.clear();
    s.fileSize = 0;
    // An earlier core goes with its document, unsaved.
    s.pPDFCore.reset();
    try {
      s.pPDFCore.reset(PDFCore::Create());
      log(LogDebug, L"Specific initializations begins");
      if (signerInit() != JVOPDF_OK) {
        s.pPDFCore.reset();
        log(LogError, L"Signer specific initialization failed");
        return logReturn(kName, JVOPDF_E_INIT);
      }
      if (verifierInit() != JVOPDF_OK) {
        s.pPDFCore.reset();
        log(LogError, L"Verifier specific initialization failed");
        return logReturn(kName, JVOPDF_E_INIT);
      }
    } catch (...) {
      // A half-initialised thread counts as not initialised.
      s.pPDFCore.reset();
      // Rethrown after the core is dropped, so that Guarded still deals with the failure while the
      // state already holds no core.
      throw;
    }
    log(LogDebug, L"Initialization done");
    return logReturn(kName, JVOPDF_OK);
  });
}

// The signer and verifier are closed before the core is destroyed, and also when there is no core.
// A thread that was never initialised gets JVOPDF_OK.
long JVOPDF_CloseThread(void) {
  static const char kName[] = "JVOPDF_CloseThread";
  return Guarded(kName, JVOPDF_E_DEINIT, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    signerClose();
    verifierClose();
    long rc = JVOPDF_OK;
    if (s.pPDFCore) {
      try {
        if (s.fileOpened) s.pPDFCore->Close();
      } catch (const PDFCoreException& e) {
        log(LogError, CoreFailure(L"PDFCore raised exception during closing.", e));
        // The failure is remembered instead of returned here, so that the core is still released
        // and the file fields are still cleared below.
        rc = JVOPDF_E_DEINIT;
      }
      s.pPDFCore.reset();
    }
    s.fileOpened = false;
    s.fileOpenedFromMemory = false;
    s.openedFilename.clear();
    s.fileSize = 0;
    return rc;
  });
}

// The core is checked before the argument, so a thread without one gets JVOPDF_E_NOT_INITIALIZED
// even for a null name. Both checks come before closeBeforeOpen, so a refused call leaves the
// earlier document open.
long JVOPDF_OpenFile(const wchar_t* filename) {
  static const char kName[] = "JVOPDF_OpenFile";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!filename) {
      log(LogError, L"Bad parameter. filename == NULL!");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    if (isLogEnabled(LogDebug)) log(LogDebug, std::wstring(L"Parameters: ") + L"Filename = " + filename);
    try {
      // The name is copied first: the caller's text may be the kept one.
      std::wstring name(filename);
      closeBeforeOpen();
      core->OpenFile(name);
      // The state is written only after the core has opened the file; an exception from OpenFile
      // skips these lines. fileSize stays 0 for a file from disk, as only the memory variant
      // records a size.
      s.fileOpened = true;
      s.fileOpenedFromMemory = false;
      s.openedFilename = name;
      s.fileSize = 0;
      return logReturn(kName, JVOPDF_OK);
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore error during OpenFile/Close.", e));
      return logReturn(kName, openFailure(e));
    }
  });
}

// Null data and zero size are refused separately, before the earlier document is closed, so a bad
// call costs the caller nothing that was open.
long JVOPDF_OpenFileFromMemory(const unsigned char* data, unsigned int size) {
  static const char kName[] = "JVOPDF_OpenFileFromMemory";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!data) {
      log(LogError, L"Bad parameter. data == NULL!");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    if (size == 0) {
      log(LogError, L"Bad parameter. size == 0!");
      return logReturn(kName, JVOPDF_E_INVALIDARG);
    }
    try {
      closeBeforeOpen();
      // The core keeps this copy; the caller's buffer is not needed afterwards.
      core->OpenPDFBuffer(std::vector<unsigned char>(data, data + size));
      s.fileOpened = true;
      s.fileOpenedFromMemory = true;
      s.openedFilename.clear();
      s.fileSize = size;
      return logReturn(kName, JVOPDF_OK);
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore error during OpenPDFBuffer/Close.", e));
      return logReturn(kName, openFailure(e));
    }
  });
}

long JVOPDF_FreeMemoryFile(unsigned char* data) {
  static const char kName[] = "JVOPDF_FreeMemoryFile";
  // The buffer must come from new[]; null is allowed, as delete[] ignores it. It is freed before
  // Guarded runs, so the release does not depend on the logging.
  delete[] data;
  return Guarded(kName, JVOPDF_OK, [&] {
    logEnter(kName);
    return logReturn(kName, JVOPDF_OK);
  });
}

}  // extern "C"
