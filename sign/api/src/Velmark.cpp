#include "Velmark.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "Messages.h"
#include "jvo/Iconv.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/tsp/TspLogger.h"
#include "jvo/Locations.h"
#include "jvo/LogHelper.h"
#include "jvo/Numbers.h"
#include "jvo/pdf/PDFCore.h"

namespace VelmarkPrivat {

namespace {

// The signing library's variant of the crypto library, chosen at load before any logger exists:
// the time-stamp library keeps its own logging state, and a signer gets a signingTime attribute
// only when it asks for signed attributes (a PAdES signature keeps its time in the PDF).
const bool g_variantChosen = [] {
  JVOTsp2Lib::SetOwnLogState(true);
  JVOCrypt2Lib::SignedCms::SetSigningTimeRule(JVOCrypt2Lib::SignedCms::cptSigningTimeWhenAsked);
  return true;
}();

// The layer's own logging state: its table and no root name.
JVO_LogDomain& Domain() {
  static JVO_LogDomain* domain = new JVO_LogDomain(JVO_LogDomain::Settings::Library());
  return *domain;
}

// One mutex for the two process-wide values threads may write at any time.
std::mutex g_Mutex;
std::shared_ptr<const JVO_LogHelper> g_Log;  // null: silent
std::wstring g_fontFileName;

std::shared_ptr<const JVO_LogHelper> Logger() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  return g_Log;
}

std::wstring WidenName(const char* name) {
  // The names are ASCII function names.
  return name ? std::wstring(name, name + std::char_traits<char>::length(name)) : std::wstring();
}

}  // namespace

void installLogging(const JVO_LogInterface* table) {
  Domain().InitInterface(table);
  // The leading dot names the logger "Velmark" whatever the root name.
  std::shared_ptr<const JVO_LogHelper> logger =
      table ? std::make_shared<const JVO_LogHelper>(L".Velmark", Domain()) : nullptr;
  std::lock_guard<std::mutex> lock(g_Mutex);
  g_Log.swap(logger);
}

bool isLogEnabled(int level) {
  std::shared_ptr<const JVO_LogHelper> logger = Logger();
  if (!logger) return false;
  switch (level) {
    case LogError: return logger->IsError() != 0;
    case LogWarning: return logger->IsWarning() != 0;
    case LogInfo: return logger->IsInfo() != 0;
    case LogDebug: return logger->IsDebug() != 0;
    default: return false;
  }
}

void log(int level, const wchar_t* text) {
  std::shared_ptr<const JVO_LogHelper> logger = Logger();
  if (!logger) return;
  if (!text) text = L"NULL";
  switch (level) {
    case LogError: logger->Error(text); break;
    case LogWarning: logger->Warning(text); break;
    case LogInfo: logger->Info(text); break;
    case LogDebug: logger->Debug(text); break;
    default: break;
  }
}

void log(int level, const std::wstring& text) { log(level, text.c_str()); }

void log(int level, unsigned, const wchar_t**, const wchar_t* text) { log(level, text); }

void logEnter(const wchar_t* name) {
  if (isLogEnabled(LogInfo)) log(LogInfo, std::wstring(L"Entering <") + name + L">");
}

void logEnter(const char* name) { logEnter(WidenName(name).c_str()); }

long logReturn(const wchar_t* name, long code) {
  if (code == 0) {
    if (isLogEnabled(LogDebug)) log(LogDebug, std::wstring(L"Exiting <") + name + L">, HRESULT=JVOPDF_OK");
  } else if (isLogEnabled(LogWarning)) {
    log(LogWarning, std::wstring(L"Exiting <") + name + L">, HRESULT=0x" + HexCode(code) + L" : " +
                        englishResultText(code));
  }
  return code;
}

long logReturn(const char* name, long code) { return logReturn(WidenName(name).c_str(), code); }

std::wstring fontFileName() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  return g_fontFileName;
}

void setFontFileName(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  g_fontFileName = name;
}

std::wstring defaultFontFileName() {
  return jvo::ToWide(jvo::locations::SignatureFont(), "UTF-8");
}

std::wstring Quoted(long long value) { return L"\"" + std::to_wstring(value) + L"\""; }

std::wstring HexCode(long code) {
  wchar_t text[24];
  std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%lx", static_cast<unsigned long>(code));
  return text;
}

std::wstring Widen(const char* utf8) {
  if (!utf8 || !*utf8) return std::wstring();
  std::wstring wide = jvo::ToWide(utf8, "UTF-8");
  // Not UTF-8: byte by byte, so that the text still reaches the log.
  if (wide.empty())
    for (const char* c = utf8; *c; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  return wide;
}

std::wstring Number(double value) { return jvo::FormatDoubleW(value, std::chars_format::general, 6); }

std::wstring CoreFailure(const std::wstring& activity, const JVOPDFCoreLib::PDFCoreException& e) {
  return activity + L" errCode=" + std::to_wstring(static_cast<int>(e.GetErrCode())) + L" errText=" +
         Widen(e.what());
}

long CoreResultOf(const JVOPDFCoreLib::PDFCoreException& e, std::initializer_list<CoreResult> named, long otherwise) {
  for (const CoreResult& pair : named)
    if (e.GetErrCode() == pair.core) return pair.result;
  return otherwise;
}

long CryptFailure(const wchar_t* activity, const JVOCrypt2Lib::CryptException& e) {
  log(LogError, L"JVOCrypt2 raised exception " + std::wstring(activity) + L". Cause=" +
                    std::to_wstring(e.GetErrorNumber()));
  return translateCryptoError(e.GetErrorNumber());
}

long TspFailure(const wchar_t* activity, const JVOTsp2Lib::TspException& e) {
  log(LogError, L"JVOTsp2 raised exception " + std::wstring(activity) + L". Cause=" +
                    std::to_wstring(e.GetErrorNumber()));
  return translateTspError(e.GetErrorNumber());
}

long Pkcs11Failure(const wchar_t* activity, const JVOPKCS11Lib::PKCS11Exception& e) {
  log(LogError, L"JVOPKCS11 raised exception " + std::wstring(activity) + L". Cause=" + std::to_wstring(e.code));
  // Another card than the one whose certificate was chosen: the signer's key is not there.
  if (e.code == JVOPKCS11Lib::PKCS11_TOKEN_NOT_RECOGNIZED) return JVOPDF_E_NO_PRIVATE_KEY;
  // The card, or the device behind the module, gone.
  if (JVOPKCS11Lib::PKCS11Exception::CardGone(e.code)) return JVOPDF_E_NO_CARD;
  if (e.code == JVOPKCS11Lib::PKCS11_CARD_IN_USE) return JVOPDF_E_CARD_IN_USE;
  if (e.code == JVOPKCS11Lib::PKCS11_SERVICE_BUSY) return JVOPDF_E_CARD_SERVICE_BUSY;
  return JVOPDF_E_CRYPTO_APPLICATION;
}

}  // namespace VelmarkPrivat
