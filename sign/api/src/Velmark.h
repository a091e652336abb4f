// What every function of the JVOPDF_ interface shares: its logger "Velmark" (a logging domain
// of its own), the process-wide font file name, the trace lines around each call and the guard
// that keeps exceptions inside.
#pragma once

#include <new>
#include <string>

#include "jvo/LogInterface.h"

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
// "<activity> errCode=<code> errText=<text>" of a PDF core failure.
std::wstring CoreFailure(const wchar_t* activity, const JVOPDFCoreLib::PDFCoreException& e);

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
