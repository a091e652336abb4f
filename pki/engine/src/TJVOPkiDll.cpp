// The engine's life cycle, about text, error texts, last result and text settings.
#include "jvo/pki/engine/TJVOPkiDll.h"

#include <cstdint>

#include "EngineFrame.h"
#include "TJson.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

// PKI_E_NOT_INITIALIZED as a signed 32-bit value, widened: the unstored not-initialised answer.
const long kNotInitializedSigned = static_cast<long>(static_cast<int32_t>(PKI_E_NOT_INITIALIZED));
const char kSha256Oid[] = "2.16.840.1.101.3.4.2.1";
const char kSha256RsaOid[] = "1.2.840.113549.1.1.11";

std::string DllUtf8(const wchar_t* text) { return TUtil::WideChar2String(text, 0, TUtil::kCodePageUtf8); }
std::wstring DllWide(const std::string& text) { return TUtil::MultiByte2WideChar(text.c_str()); }

}  // namespace

// Keeps only the low 32 bits, so a sign-extended code and its unsigned form are stored as the same
// number: with a 64-bit long, -1 becomes 0xFFFFFFFF. Callers return the result of this method, so
// what they hand out matches JVOpki_GetLastError.
long TJVOPkiDll::SetLastError(long code) {
  lastError = TErrorInfo(static_cast<long>(static_cast<unsigned long>(code) & 0xFFFFFFFFUL));
  if (lastError.GetNumber() == PKI_E_CARD_IN_USE) {
    // Which program holds the card, where it can be known.
    const JVOPKCS11Lib::CardLock::Holder holder = JVOPKCS11Lib::CardLock::RefusedBy();
    if (holder.pid > 0)
      lastError.AddDetail(DllWide(TSingleton<TResource>::GetInstance()->GetFormatedString(
          holder.stopped ? RES_CARD_HELD_STOPPED : RES_CARD_HELD, holder.pid, holder.command.c_str())));
  }
  return lastError.GetNumber();
}

// Puts the settings back to their defaults and drops the certificates, the request and the current
// key. CloseProvider also forgets the kept signer and logs the card out. The engine stays started,
// and lastError is not touched here.
void TJVOPkiDll::Reset() {
  certificate.clear();
  signCert.clear();
  signatureAlgorithmOid = kSha256RsaOid;
  hashAlgorithmOid = kSha256Oid;
  cardProvider.CloseProvider();
  enrollPrepared = 0;
  request.Clear();
  attributeStringType = 12;
  extensionCritical = 0;
  messageEncoding = "text";
  currentKey.Clear();
}

// Starts the card provider first and the dialog bridge second; if the bridge fails, both are taken
// down again. A call while already started returns 0 at once and leaves the last error as it was.
long TJVOPkiDll::Initialize(std::wstring folder) {
  if (started) return 0;
  ResetJNI();
  long result = 0;
  std::string why;  // the failing file or step, for the description
  try {
    // The conversion stands inside the try, so that running out of memory here also ends as a
    // result code.
    const std::string utf8 = TUtil::WideChar2String(folder.c_str(), folder.size(), TUtil::kCodePageUtf8);
    // Code is loaded only from an absolute folder (never by a relative name).
    if (utf8.empty() || utf8[0] != '/') {
      result = PKI_E_NOT_INITIALIZED;
      why = TSingleton<TResource>::GetInstance()->GetFormatedString(RES_FOLDER_NOT_ABSOLUTE, utf8.c_str());
    } else {
      result = cardProvider.InitializePkcs11AndEngine(folder);
      why = cardProvider.StartFailure();
    }
    if (result == 0) {
      result = dialogBridge.Initialize(utf8);
      if (result != 0) {
        why = dialogBridge.StartFailure();
        // Undo, so that a later attempt starts clean.
        dialogBridge.UnInitialize();
        cardProvider.FinalizeLibrary();
      }
    }
  } catch (const std::bad_alloc&) {
    result = PKI_E_NO_MEMORY;
  } catch (...) {
    result = PKI_E_INTERNAL;
  }
  started = result == 0 ? 1 : 0;
  const long stored = SetLastError(result);
  // SetLastError replaces the whole lastError object, so the detail can only be added after it.
  if (result != 0) lastError.AddDetail(DllWide(why));
  return stored;
}

long TJVOPkiDll::UnInitialize() {
  ResetJNI();
  return 0;
}

long TJVOPkiDll::IsInitialized() { return started; }

// This call and the two per-thread ones have no work of their own; the modules are loaded by
// Initialize.
long TJVOPkiDll::JVOpki_Initialize() { return Frame([] { return 0L; }); }
long TJVOPkiDll::JVOpki_InitializePerThread() { return Frame([] { return 0L; }); }
long TJVOPkiDll::JVOpki_UnInitializePerThread() { return Frame([] { return 0L; }); }
long TJVOPkiDll::JVOpki_UnInitialize() {
  return Frame([this] {
    cardProvider.ForgetSigner();  // its slot goes with the module
    return cardProvider.FinalizeLibrary();
  });
}

long TJVOPkiDll::JVOpki_GetAbout(std::string& about) {
  about = "JVOPki 2.2";
  return SetLastError(0);
}

long TJVOPkiDll::JVOpki_Reset() {
  return Frame([this] {
    Reset();
    return 0L;
  });
}

// Joins the description of the last result with the text in g_MyError, with a line break only when
// both have something to say. It does not go through SetLastError, so reading the error does not
// replace it.
long TJVOPkiDll::JVOpki_GetErrorW(std::wstring& text) {
  // Also when the start failed: the description of that failure says what could not start.
  text = lastError.GetDescription();
  if (!text.empty() && !g_MyError.text.empty()) text += L"\n";
  text += g_MyError.text;
  return 0;
}

// The text is ignored; the answer only tells whether the engine is started.
long TJVOPkiDll::JVOpki_SetErrorW(const wchar_t* /*text*/) {
  if (!IsInitialized()) return SetLastError(PKI_E_NOT_INITIALIZED);
  return 0;
}

long TJVOPkiDll::JVOpki_GetLastError() { return lastError.GetNumber(); }

long TJVOPkiInterface::JVOpki_SignUtf8(const std::string& certificate, const char* data, size_t size,
                                       std::string& signature) {
  // The data travels as text through a C string, so it must not contain a zero byte. A null
  // pointer counts as empty text whatever the size says.
  std::wstring wide;
  const long result = JVOpki_Sign(TUtil::MultiByte2WideChar(certificate.c_str()).c_str(),
                                  TUtil::MultiByte2WideChar(std::string(data ? data : "", data ? size : 0).c_str()).c_str(),
                                  wide);
  // On failure the caller's signature keeps its former value.
  if (result == 0) signature = TUtil::WideChar2String(wide.c_str(), 0, TUtil::kCodePageUtf8);
  return result;
}

long TJVOPkiInterface::JVOpki_ProcessJSONText(const char* request, size_t size, std::string& reply) {
  return JVOpki_ProcessJSON(std::string(request ? request : "", request ? size : 0), reply);
}

// The interface goes from pointer and size to a string, this class the other way round. Both
// overrides are needed here: without JVOpki_ProcessJSONText below, the two would call each other
// without end.
long TJVOPkiDll::JVOpki_ProcessJSON(const std::string& requestText, std::string& reply) {
  return JVOpki_ProcessJSONText(requestText.data(), requestText.size(), reply);
}

long TJVOPkiDll::JVOpki_ProcessJSONText(const char* requestText, size_t size, std::string& reply) {
  // Nothing is stored, so the description of a failed start can still be read with
  // JVOpki_GetErrorW.
  if (!IsInitialized()) return kNotInitializedSigned;
  if (!requestText || size == 0) return SetLastError(PKI_E_INVALIDARG);
  long result;
  try {
    TJson json(this, &g_MyError);
    result = json.Process(requestText, size, reply);
  } catch (const std::bad_alloc&) {
    result = PKI_E_NO_MEMORY;
  } catch (...) {
    result = PKI_E_INTERNAL;
  }
  // The JSON codes come back as they are; a success is recorded too, so that the error text
  // describes this request and not an earlier one.
  SetLastError(result);
  return result;
}

// Any code page is accepted and none is kept; JVOpki_GetCodePage reports UTF-8 regardless.
long TJVOPkiDll::JVOpki_SetCodePage(unsigned int /*codePage*/) { return Frame([] { return 0L; }); }

long TJVOPkiDll::JVOpki_GetCodePage(unsigned int* codePage) {
  return Frame([codePage]() -> long {
    if (!codePage) return PKI_E_INVALIDARG;
    *codePage = TUtil::kCodePageUtf8;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetMessageEncoding(const wchar_t* encoding) {
  return Frame([this, encoding]() -> long {
    if (!encoding) return PKI_E_INVALIDARG;
    const std::string value = DllUtf8(encoding);
    // The comparison is exact, so "Base64" is refused, and a refused value leaves the former
    // encoding in force.
    if (value != "text" && value != "base64") return PKI_E_NOT_SUPPORTED;
    messageEncoding = value;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetMessageEncoding(std::wstring& encoding) {
  return Frame([this, &encoding] {
    encoding = DllWide(messageEncoding);
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetGUILanguage(const wchar_t* language) {
  return Frame([language]() -> long {
    if (!language || !*language) return PKI_E_INVALIDARG;
    return TSingleton<TResource>::GetInstance()->SetDefLangStr(DllUtf8(language)) ? PKI_OK : PKI_E_BAD_ARGUMENT;
  });
}

long TJVOPkiDll::JVOpki_GetGUILanguage(std::wstring& language) {
  return Frame([&language] {
    // Upper-cased on the way out, so the caller sees one spelling however the language was set.
    language = DllWide(TUtil::ToUpper(TSingleton<TResource>::GetInstance()->GetDefLangStr()));
    return 0L;
  });
}

}  // namespace JVOPkiLib
