// Log texts of the CMS classes: the messages are ASCII, and inserted values (names, serial
// numbers, OIDs) are written whole, however long.
#pragma once

#include <cstring>
#include <string>

#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {
namespace cms {

inline std::wstring Wide(const char* ascii) {
  return ascii ? std::wstring(ascii, ascii + std::strlen(ascii)) : std::wstring();
}
inline std::wstring Wide(const StlStringW& text) { return text.c_str() ? text.c_str() : L""; }
inline std::wstring FromUtf8(const StlString& text) {
  return Utils::MultiByte2WideChar(text.c_str(), "UTF-8");
}

// Writes message as an ERROR line and raises code with detail; a failed OpenSSL call raises
// through CallFailed (OpenSSLCall.h) instead.
[[noreturn]] inline void Raise(const CryptLogger& log, const char* message, int code,
                               const wchar_t* detail = nullptr) {
  if (log.IsError()) log.Error(Wide(message).c_str());
  CryptException::Throw(code, detail);
}

}  // namespace cms
}  // namespace JVOCrypt2Lib
