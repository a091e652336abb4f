// What every function of the JVOPDF_ interface shares: its logger "Velmark" (a logging domain
// of its own), the process-wide font file name, the trace lines around each call, the log lines
// and result codes of the failures of the libraries below, and the guard that keeps exceptions
// inside.
#pragma once

#include <initializer_list>
#include <new>
#include <string>

#include "jvo/LogInterface.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/tsp/TspException.h"

namespace JVOPDFCoreLib {
class PDFCoreException;
}

namespace VelmarkPrivat {

// Log levels of this layer.
enum LogLevel : int { LogError = 1, LogWarning = 2, LogInfo = 3, LogDebug = 4 };

// Installs the table and makes the logger "Velmark" anew (loggers take the table present when
// they are made). Null: silent again.
void installLogging(const JVO_LogInterface* table);

bool isLogEnabled(int level);
// One line at a level (other levels log nothing); null text is "NULL".
void log(int level, const wchar_t* text);
void log(int level, const std::wstring& text);
void log(int level, unsigned count, const wchar_t** args, const wchar_t* text);

// "Entering <name>" (Info).
void logEnter(const wchar_t* name);
void logEnter(const char* name);
// "Exiting <name>, HRESULT=..." (Debug for 0, else Warning with the code's English text);
// returns code.
long logReturn(const wchar_t* name, long code);
long logReturn(const char* name, long code);

// The font file of visible signature texts, shared by all threads (guarded).
std::wstring fontFileName();
void setFontFileName(const std::wstring& name);
// The name signer initialisation sets: the system's signature font.
std::wstring defaultFontFileName();

// Text helpers for log lines.
std::wstring Quoted(long long value);           // "\"<value>\""
std::wstring HexCode(long code);                // lower-case hex without leading zeros
std::wstring Widen(const char* utf8);           // UTF-8 to wide; empty for null
std::wstring Number(double value);              // "%g" with a "." in any locale
// The failures of the libraries below, as this layer logs and answers them.
// "<activity> errCode=<code> errText=<text>" of a PDF core failure.
std::wstring CoreFailure(const std::wstring& activity, const JVOPDFCoreLib::PDFCoreException& e);
// A PDF core code and the result code it is answered with.
struct CoreResult {
  JVOPDFCoreLib::e_errCodes core;
  long result;
};
// The result code of a PDF core failure: the one its code is paired with, else otherwise.
long CoreResultOf(const JVOPDFCoreLib::PDFCoreException& e, std::initializer_list<CoreResult> named, long otherwise);
// Log "JVOCrypt2 raised exception <activity>. Cause=<cause>" (likewise JVOTsp2 and JVOPKCS11)
// and return the result code of the cause: the translated one; for the PKCS#11 library
// JVOPDF_E_NO_PRIVATE_KEY for a card that is not the one chosen, JVOPDF_E_NO_CARD for a card
// (or the device behind the module) gone, else JVOPDF_E_CRYPTO_APPLICATION.
long CryptFailure(const wchar_t* activity, const JVOCrypt2Lib::CryptException& e);
long TspFailure(const wchar_t* activity, const JVOTsp2Lib::TspException& e);
long Pkcs11Failure(const wchar_t* activity, const JVOPKCS11Lib::PKCS11Exception& e);

// Runs an exported function's body (which traces itself): whatever escapes it is logged and
// answered with internalError (JVOPDF_E_INTERNAL unless the function has its own), traced as name.
template <class Body>
long Guarded(const char* name, long internalError, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    try {
      log(LogError, L"Out of memory");
      return logReturn(name, internalError);
    } catch (...) {
      return internalError;
    }
  } catch (...) {
    try {
      log(LogError, L"Unexpected exception occured");
      return logReturn(name, internalError);
    } catch (...) {
      return internalError;
    }
  }
}

}  // namespace VelmarkPrivat
