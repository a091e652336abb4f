// The PKI library's exported C interface: one engine on the heap, thin adapters over its
// operation set, texts returned into caller buffers.
//
// Every export runs in one guard: one caller at a time (the library's lock), and no exception
// leaves it (out of memory PKI_E_NO_MEMORY, anything else PKI_E_INTERNAL). A text result that a
// size query or a too-small buffer could not take is kept, and the same thread's next call of the
// same function with the same arguments is answered from it: a caller that asks for the size
// first (the native-messaging host does) runs an operation once, not twice.
#include "jvo/pki/JVOpki.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <utf8cpp/utf8.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/LibraryLock.h"
#include "jvo/pki/engine/TJVOPkiDll.h"

using JVOPkiLib::g_MyError;
using JVOPkiLib::kWin32Family;
using JVOPkiLib::PKI_E_BUFFER_TOO_SMALL;
using JVOPkiLib::PKI_E_INTERNAL;
using JVOPkiLib::PKI_E_INVALIDARG;
using JVOPkiLib::PKI_E_NO_ENGINE;
using JVOPkiLib::PKI_E_NO_MEMORY;
using JVOPkiLib::PKI_E_NOT_SUPPORTED;
using JVOPkiLib::TJVOPkiDll;
using JVOPkiLib::TJVOPkiInterface;
using JVOPkiLib::TUtil;

namespace {

TJVOPkiDll* g_jvopki = nullptr;

TJVOPkiInterface& Engine() { return *g_jvopki; }

// Windows-style error numbers (1 to 0x7FFFFFFF) become 0x8007xxxx; everything else passes. The
// upper 32 bits of the result are zero.
long SetAppLastError(long code) {
  const uint32_t value = static_cast<uint32_t>(code);
  if (value >= 1 && value <= 0x7FFFFFFFu) return static_cast<long>(value & 0xFFFFu) | kWin32Family;
  return static_cast<long>(value);
}

std::wstring ToWide(const char* text) { return TUtil::MultiByte2WideChar(text ? text : ""); }
std::string ToUtf8(const std::wstring& text) {
  return TUtil::WideChar2String(text.c_str(), static_cast<unsigned long>(text.size()), TUtil::kCodePageUtf8);
}
// UTF-8 again after a round through wide text (invalid UTF-8 gives "").
std::string Recoded(const std::string& text) { return ToUtf8(ToWide(text.c_str())); }

// The refusals of TUtil's conversion (overlong forms, surrogates, values above U+10FFFF, cut
// sequences), without building the wide text.
bool ValidUtf8(const char* text) { return !text || utf8::is_valid(text, text + std::strlen(text)); }
bool MissingOrEmpty(const char* text) { return !text || !*text; }
bool MissingOrEmpty(const wchar_t* text) { return !text || !*text; }

// The caller-buffer protocol: a null buffer asks for the size; a buffer of the needed size or
// more receives the text and its NUL; a smaller one nothing (PKI_E_BUFFER_TOO_SMALL). *size
// becomes the need.
template <class Char>
long CopyText(const std::basic_string<Char>& text, Char* buffer, int* size) {
  if (!size) return PKI_E_INVALIDARG;
  if (text.size() >= static_cast<size_t>(INT_MAX)) return PKI_E_NO_MEMORY;
  const int needed = static_cast<int>(text.size()) + 1;
  long code = 0;
  if (buffer) {
    if (*size >= needed) {
      std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
      buffer[text.size()] = Char(0);
    } else {
      code = PKI_E_BUFFER_TOO_SMALL;
    }
  }
  *size = needed;
  return code;
}

// The key of one call: the function and its arguments (not the buffer and size). Built before
// the export's guard, so it throws nothing: a key that could not be built keeps nothing.
class CallKey {
 public:
  explicit CallKey(const char* function) noexcept {
    try {
      m_text = function;
    } catch (...) {
      m_failed = true;
    }
  }
  CallKey& operator<<(long long number) noexcept {
    try {
      m_text += "|" + std::to_string(number);
    } catch (...) {
      m_failed = true;
    }
    return *this;
  }
  CallKey& operator<<(const char* text) noexcept {
    if (!text) return Add("N", nullptr, 0);
    return Add("S", text, std::strlen(text));
  }
  CallKey& operator<<(const wchar_t* text) noexcept {
    if (!text) return Add("N", nullptr, 0);
    return Add("W", reinterpret_cast<const char*>(text), std::wcslen(text) * sizeof(wchar_t));
  }
  const std::string& Text() const { return m_text; }
  bool Usable() const { return !m_failed; }

 private:
  CallKey& Add(const char* kind, const char* bytes, size_t length) noexcept {
    try {
      m_text += "|";
      m_text += kind;
      m_text += std::to_string(length) + ":";
      if (bytes && length > kWholeKeyText) {
        // A long text (a request of megabytes) is known by its SHA-256, not copied.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!EVP_Digest(bytes, length, digest, &size, EVP_sha256(), nullptr)) {
          m_failed = true;
          return *this;
        }
        m_text += "#";
        m_text.append(reinterpret_cast<const char*>(digest), size);
      } else if (bytes) {
        m_text.append(bytes, length);
      }
    } catch (...) {
      m_failed = true;
    }
    return *this;
  }
  static constexpr size_t kWholeKeyText = 4096;
  std::string m_text;
  bool m_failed = false;
};

// The text result kept from the calling thread's last call that could not deliver it: a thread's
// size query and its call pair up whatever other threads call in between.
struct KeptResult {
  bool valid = false;
  std::string key;
  std::string narrow;
  std::wstring wide;
  void Clear() {
    valid = false;
    key.clear();
    narrow.clear();
    wide.clear();
  }
};
thread_local KeptResult g_kept;

std::string& KeptText(std::string*) { return g_kept.narrow; }
std::wstring& KeptText(std::wstring*) { return g_kept.wide; }

// Runs body inside the export guard. key: the call's key, or null for a call without a text
// result; any call but a repeat of the kept one drops the kept result.
// A call refused here (a missing argument) or ended by an exception is recorded as the engine's
// last result, so that the error text describes it and not an earlier call.
template <class Body>
long Guard(const CallKey* key, Body&& body) {
  const std::lock_guard<std::recursive_mutex> oneCaller(JVOPkiLib::LibraryLock());
  if (g_kept.valid && (!key || !key->Usable() || key->Text() != g_kept.key)) g_kept.Clear();
  long result;
  bool raised = false;
  try {
    result = body();
  } catch (const std::bad_alloc&) {
    g_kept.Clear();
    result = PKI_E_NO_MEMORY;
    raised = true;
  } catch (...) {
    g_kept.Clear();
    result = PKI_E_INTERNAL;
    raised = true;
  }
  // An engine result of the same value (a token-library failure without a code of its own
  // becomes PKI_E_INTERNAL) keeps the record the engine made of it, details included.
  if (g_jvopki && (result == PKI_E_INVALIDARG || result == PKI_E_NO_MEMORY || raised)) {
    try {
      g_jvopki->SetLastError(result);
    } catch (...) {
    }
  }
  return result;
}

// The text result of one engine operation: taken from the kept result of this call, or from
// work(text) (the engine's code); copied by the buffer protocol; kept when it was not delivered.
template <class Char, class Work>
long TextResult(const CallKey& key, Char* buffer, int* size, Work&& work) {
  std::basic_string<Char> text;
  long code = 0;
  if (g_kept.valid && g_kept.key == key.Text()) {
    text = KeptText(static_cast<std::basic_string<Char>*>(nullptr));
  } else {
    code = work(text);
  }
  g_kept.Clear();
  if (code != 0) return SetAppLastError(code);
  const long copied = CopyText(text, buffer, size);
  if (copied == 0 && buffer) return 0;
  if ((copied == 0 || copied == PKI_E_BUFFER_TOO_SMALL) && key.Usable()) {
    g_kept.valid = true;
    g_kept.key = key.Text();
    KeptText(static_cast<std::basic_string<Char>*>(nullptr)) = text;
  }
  return SetAppLastError(copied);
}

// The common shapes.
template <class Work>
long NarrowGetter(const char* name, char* buffer, int* size, Work&& work) {
  const CallKey key(name);
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (!size) return SetAppLastError(PKI_E_INVALIDARG);
    return TextResult(key, buffer, size, work);
  });
}

template <class Work>
long WideGetter(const char* name, wchar_t* buffer, int* size, Work&& work) {
  const CallKey key(name);
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (!size) return SetAppLastError(PKI_E_INVALIDARG);
    return TextResult(key, buffer, size, work);
  });
}

// A call without a text result: work() gives the engine's code.
template <class Work>
long Plain(Work&& work) {
  return Guard(nullptr, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    return SetAppLastError(work());
  });
}

// A narrow text handed on unchanged; refused when null (and empty, with emptyRefused) or not UTF-8.
template <class Work>
long NarrowIn(const char* text, bool emptyRefused, bool nullRefused, Work&& work) {
  return Plain([&]() -> long {
    if ((nullRefused && !text) || (emptyRefused && MissingOrEmpty(text)) || !ValidUtf8(text)) return PKI_E_INVALIDARG;
    return work(text ? text : "");
  });
}

template <class Work>
long WideIn(const wchar_t* text, bool emptyRefused, Work&& work) {
  return Plain([&]() -> long {
    if (emptyRefused && MissingOrEmpty(text)) return PKI_E_INVALIDARG;
    const std::wstring copy = text ? text : L"";
    return work(copy.c_str());
  });
}

}  // namespace

// The folder of the library's own file, with its trailing "/". A library loaded by a relative
// name ("./libjvopkijni.so", LD_LIBRARY_PATH=.) gets the absolute folder it was loaded from:
// the loader notes it at load time (its origin), so a later change of the working folder does
// not matter.
bool WhereIsMyLocation(std::string& folder) {
  Dl_info info;
  void* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&JVOpki_Initialize), &info, &map, RTLD_DL_LINKMAP) == 0 || !info.dli_fname)
    return false;
  std::string name = info.dli_fname;
  if (!name.empty() && name[0] != '/') {
    std::string base;
    // glibc: the link map is the library's handle; its origin (the working folder at load time
    // and the name's folder part) is no longer than two paths.
    char origin[2 * PATH_MAX + 2] = "";
    if (map && dlinfo(map, RTLD_DI_ORIGIN, origin) == 0 && origin[0] == '/') {
      base = origin;
    } else {
      const size_t slash = name.rfind('/');
      base = slash == std::string::npos ? "." : name.substr(0, slash);
    }
    char resolved[PATH_MAX];
    if (!realpath(base.c_str(), resolved)) return false;
    folder = resolved;
    if (folder.back() != '/') folder += '/';
    return true;
  }
  folder = name;
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash + 1 < folder.size()) folder.erase(slash + 1);
  return true;
}

// The exports (C linkage from the header).

// --- Life cycle, errors, JSON --------------------------------------------------------------

long JVOpki_Initialize(void) {
  return Guard(nullptr, [] {
    if (!g_jvopki) g_jvopki = new TJVOPkiDll();
    std::string folder;
    WhereIsMyLocation(folder);
    long result = Engine().Initialize(ToWide(folder.c_str()));
    if (result == 0) result = Engine().JVOpki_Initialize();
    return SetAppLastError(result);
  });
}

long JVOpki_UnInitialize(void) {
  return Guard(nullptr, [] {
    if (g_jvopki) {
      if (Engine().IsInitialized()) {
        Engine().JVOpki_UnInitialize();
        Engine().UnInitialize();
      }
      delete g_jvopki;
      g_jvopki = nullptr;
    }
    return 0L;
  });
}

long JVOpki_InitializePerThread(void) { return Guard(nullptr, [] { return 0L; }); }
long JVOpki_UnInitializePerThread(void) { return Guard(nullptr, [] { return 0L; }); }

long JVOpki_GetAbout(char* buffer, int* size) {
  return NarrowGetter("JVOpki_GetAbout", buffer, size, [](std::string& t) { return Engine().JVOpki_GetAbout(t); });
}

long JVOpki_Reset(void) {
  return Plain([] { return Engine().JVOpki_Reset(); });
}

namespace {
// The engine's error text, or the collector's alone when the engine cannot give it.
std::wstring ErrorText() {
  std::wstring text;
  if (Engine().JVOpki_GetErrorW(text) != 0) text = g_MyError.text;
  return text;
}
}  // namespace

long JVOpki_GetError(char* buffer, int* size) {
  const CallKey key("JVOpki_GetError");
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    return TextResult(key, buffer, size, [](std::string& t) {
      t = ToUtf8(ErrorText());
      return 0L;
    });
  });
}

long JVOpki_GetErrorW(wchar_t* buffer, int* size) {
  const CallKey key("JVOpki_GetErrorW");
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    return TextResult(key, buffer, size, [](std::wstring& t) {
      t = ErrorText();
      return 0L;
    });
  });
}

long JVOpki_SetError(const char* text) {
  return Plain([text]() -> long {
    if (!ValidUtf8(text)) return PKI_E_INVALIDARG;
    g_MyError.text = ToWide(text);
    return 0L;
  });
}

long JVOpki_SetErrorW(const wchar_t* text) {
  return Plain([text] {
    g_MyError.text = text ? text : L"";
    return 0L;
  });
}

long JVOpki_GetErrorLevel(int* level) {
  return Plain([level]() -> long {
    if (!level) return PKI_E_INVALIDARG;
    *level = g_MyError.levelThreshold;
    return 0L;
  });
}

long JVOpki_SetErrorLevel(int level) {
  return Plain([level] {
    g_MyError.levelThreshold = level;
    return 0L;
  });
}

long JVOpki_ProcessJSON(const char* request, char* buffer, int* size) {
  CallKey key("JVOpki_ProcessJSON");
  key << request;
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    // Text that is not UTF-8 is the JSON layer's to refuse: it names the member that holds it.
    if (!request || !size) return SetAppLastError(PKI_E_INVALIDARG);
    const bool kept = g_kept.valid && g_kept.key == key.Text();
    std::string reply;
    long code = 0;
    if (kept) {
      reply = std::move(g_kept.narrow);  // replies can be megabytes: moved, not copied
    } else {
      code = Engine().JVOpki_ProcessJSONText(request, std::strlen(request), reply);
    }
    g_kept.Clear();
    if (reply.size() >= static_cast<size_t>(INT_MAX)) return PKI_E_NO_MEMORY;
    if (code == 0 && buffer) {
      if (*size > static_cast<int>(reply.size())) {
        std::memcpy(buffer, reply.data(), reply.size());
        buffer[reply.size()] = '\0';
      } else {
        code = PKI_E_BUFFER_TOO_SMALL;
      }
    }
    *size = static_cast<int>(reply.size()) + 1;
    if (((code == 0 && !buffer) || code == PKI_E_BUFFER_TOO_SMALL) && key.Usable()) {
      g_kept.valid = true;
      g_kept.key = key.Text();
      g_kept.narrow = std::move(reply);
    }
    return SetAppLastError(code);
  });
}

// --- Text getters --------------------------------------------------------------------------

#define JVO_NARROW_GETTER(name)                                                              \
  long name(char* buffer, int* size) {                                                        \
    return NarrowGetter(#name, buffer, size, [](std::string& t) { return Engine().name(t); }); \
  }
JVO_NARROW_GETTER(JVOpki_GetPresentCardCSP)
JVO_NARROW_GETTER(JVOpki_GetProviderContainerName)
JVO_NARROW_GETTER(JVOpki_GetProviderVersion)
JVO_NARROW_GETTER(JVOpki_GetContainerName)
JVO_NARROW_GETTER(JVOpki_CreatePKCS10)
JVO_NARROW_GETTER(JVOpki_GetCertificate)
JVO_NARROW_GETTER(JVOpki_GetHashAlgorithmOid)
JVO_NARROW_GETTER(JVOpki_GetSignatureAlgorithmOid)
JVO_NARROW_GETTER(JVOpki_GetSignCert)
#undef JVO_NARROW_GETTER

long JVOpki_GetProviderName(char* buffer, int* size) {
  return NarrowGetter("JVOpki_GetProviderName", buffer, size, [](std::string& t) {
    const long code = Engine().JVOpki_GetProviderName(t);
    if (code == 0) t = Recoded(t);
    return code;
  });
}

long JVOpki_GetCardNumber(char* buffer, int* size) {
  return NarrowGetter("JVOpki_GetCardNumber", buffer, size, [](std::string& t) {
    const long code = Engine().JVOpki_GetCardNumber(t);
    if (code == 0) t = Recoded(t);
    return code;
  });
}

#define JVO_WIDE_GETTER(name)                                                                  \
  long name(wchar_t* buffer, int* size) {                                                       \
    return WideGetter(#name, buffer, size, [](std::wstring& t) { return Engine().name(t); });   \
  }
JVO_WIDE_GETTER(JVOpki_GetMessageEncoding)
JVO_WIDE_GETTER(JVOpki_GetGUILanguage)
JVO_WIDE_GETTER(JVOpki_GetSmartCardName)
JVO_WIDE_GETTER(JVOpki_GetSmartCardReaderName)
#undef JVO_WIDE_GETTER

// --- Operations without arguments, numbers in and out ----------------------------------------

#define JVO_NO_ARGUMENTS(name) \
  long name(void) { return Plain([] { return Engine().name(); }); }
JVO_NO_ARGUMENTS(JVOpki_KeySelect)
JVO_NO_ARGUMENTS(JVOpki_KeyGenerate)
JVO_NO_ARGUMENTS(JVOpki_AddAttribute_SmartCardInfo)
JVO_NO_ARGUMENTS(JVOpki_AddAttribute_SmartCardInfoSC)
JVO_NO_ARGUMENTS(JVOpki_AddAttribute_ObelinCardInfo)
JVO_NO_ARGUMENTS(JVOpki_AddAttribute_CSPInfo)
JVO_NO_ARGUMENTS(JVOpki_RequestedExtension_KeyUsage_Reset)
#undef JVO_NO_ARGUMENTS

#define JVO_NUMBER_IN(name, type) \
  long name(type value) { return Plain([value] { return Engine().name(value); }); }
JVO_NUMBER_IN(JVOpki_SetProviderType, unsigned int)
JVO_NUMBER_IN(JVOpki_EnumProviders, int)
JVO_NUMBER_IN(JVOpki_SetKeySpec, unsigned int)
JVO_NUMBER_IN(JVOpki_SetGenKeyFlags, unsigned int)
JVO_NUMBER_IN(JVOpki_SetAttributeStringType, int)
JVO_NUMBER_IN(JVOpki_RequestedExtension_KeyUsage_SetBit, int)
JVO_NUMBER_IN(JVOpki_SetCodePage, unsigned int)
JVO_NUMBER_IN(JVOpki_DeleteExpiredCertificates, unsigned long)
#undef JVO_NUMBER_IN

#define JVO_NUMBER_OUT(name, type)         \
  long name(type* value) {                 \
    return Plain([value]() -> long {       \
      if (!value) return PKI_E_INVALIDARG; \
      return Engine().name(value);         \
    });                                    \
  }
JVO_NUMBER_OUT(JVOpki_GetProviderType, unsigned int)
JVO_NUMBER_OUT(JVOpki_GetKeySpec, unsigned int)
JVO_NUMBER_OUT(JVOpki_GetGenKeyFlags, unsigned int)
JVO_NUMBER_OUT(JVOpki_GetCodePage, unsigned int)
JVO_NUMBER_OUT(JVOpki_GetAttributeStringType, int)
#undef JVO_NUMBER_OUT

long JVOpki_CSPLoadStore(int flags, int* count) {
  return Plain([flags, count]() -> long {
    if (!count) return PKI_E_INVALIDARG;
    *count = -1;
    return Engine().JVOpki_CSPLoadStore(flags, count);
  });
}

// --- Texts in -------------------------------------------------------------------------------

#define JVO_NARROW_IN(name, emptyRefused, nullRefused)                                              \
  long name(const char* text) {                                                                     \
    return NarrowIn(text, emptyRefused, nullRefused, [](const char* t) { return Engine().name(t); }); \
  }
JVO_NARROW_IN(JVOpki_SetProviderName, true, true)
JVO_NARROW_IN(JVOpki_SetHashAlgorithmOid, true, true)
JVO_NARROW_IN(JVOpki_SetSignatureAlgorithmOid, true, true)
JVO_NARROW_IN(JVOpki_SetSignCert, true, true)
JVO_NARROW_IN(JVOpki_KeyContainerDelete, false, true)
JVO_NARROW_IN(JVOpki_RequestImport, false, true)
JVO_NARROW_IN(JVOpki_RemoveSubjectAttribute, false, true)
JVO_NARROW_IN(JVOpki_RequestedExtension_ExtKeyUsage_AddOid, false, true)
JVO_NARROW_IN(JVOpki_ViewCert, false, true)
JVO_NARROW_IN(JVOpki_SetContainerName, false, false)
JVO_NARROW_IN(JVOpki_SetCertificate, false, false)
#undef JVO_NARROW_IN

#define JVO_WIDE_IN(name, emptyRefused) \
  long name(const wchar_t* text) { return WideIn(text, emptyRefused, [](const wchar_t* t) { return Engine().name(t); }); }
JVO_WIDE_IN(JVOpki_DeleteCertificate, true)
JVO_WIDE_IN(JVOpki_SetGUILanguage, true)
JVO_WIDE_IN(JVOpki_SetMessageEncoding, false)
JVO_WIDE_IN(JVOpki_SetSmartCardReaderName, false)
#undef JVO_WIDE_IN

// --- Containers, certificates, requests, signing ----------------------------------------------

long JVOpki_EnumContainers(int index, int flags, char* buffer, int* size) {
  CallKey key("JVOpki_EnumContainers");
  key << index << flags;
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (!size) return SetAppLastError(PKI_E_INVALIDARG);
    return TextResult(key, buffer, size, [&](std::string& t) { return Engine().JVOpki_EnumContainers(index, flags, t); });
  });
}

long JVOpki_GetPubKeyHashContainer(const char* container, const char* hashOid, int kind, int flags, char* buffer,
                                   int* size) {
  CallKey key("JVOpki_GetPubKeyHashContainer");
  key << container << hashOid << kind << flags;
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (!container || !hashOid || !size || !ValidUtf8(container) || !ValidUtf8(hashOid))
      return SetAppLastError(PKI_E_INVALIDARG);
    return TextResult(key, buffer, size, [&](std::string& t) {
      return Engine().JVOpki_GetPubKeyHashContainer(container, hashOid, kind, flags, t);
    });
  });
}

namespace {

// A narrow-text front of a wide engine operation with one text in and a wide text out.
template <class Call>
long NarrowOverWide(const CallKey& key, const char* text, bool emptyRefused, char* buffer, int* size, Call&& call) {
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (!text || (emptyRefused && !*text) || !size || !ValidUtf8(text)) return SetAppLastError(PKI_E_INVALIDARG);
    const std::wstring wide = ToWide(text);
    return TextResult(key, buffer, size, [&](std::string& t) {
      std::wstring out;
      const long code = call(wide.c_str(), out);
      if (code == 0) t = ToUtf8(out);
      return code;
    });
  });
}

template <class Call>
long WideOverWide(const CallKey& key, const wchar_t* text, bool emptyRefused, wchar_t* buffer, int* size,
                  Call&& call) {
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (!text || (emptyRefused && !*text) || !size) return SetAppLastError(PKI_E_INVALIDARG);
    return TextResult(key, buffer, size, [&](std::wstring& t) { return call(text, t); });
  });
}

}  // namespace

long JVOpki_ParseCertSubjectToStr(const char* pem, int flags, char* buffer, int* size) {
  CallKey key("JVOpki_ParseCertSubjectToStr");
  key << pem << flags;
  return NarrowOverWide(key, pem, false, buffer, size, [flags](const wchar_t* w, std::wstring& out) {
    return Engine().JVOpki_ParseCertSubjectToStrW(w, flags, out);
  });
}

long JVOpki_ParseCertSubjectToStrW(const wchar_t* pem, int flags, wchar_t* buffer, int* size) {
  CallKey key("JVOpki_ParseCertSubjectToStrW");
  key << pem << flags;
  return WideOverWide(key, pem, false, buffer, size, [flags](const wchar_t* w, std::wstring& out) {
    return Engine().JVOpki_ParseCertSubjectToStrW(w, flags, out);
  });
}

long JVOpki_GetCertVal(const char* pem, int kind, char* buffer, int* size) {
  CallKey key("JVOpki_GetCertVal");
  key << pem << kind;
  return NarrowOverWide(key, pem, false, buffer, size, [kind](const wchar_t* w, std::wstring& out) {
    return Engine().JVOpki_GetCertValW(w, kind, out);
  });
}

long JVOpki_GetCertValW(const wchar_t* pem, int kind, wchar_t* buffer, int* size) {
  CallKey key("JVOpki_GetCertValW");
  key << pem << kind;
  return WideOverWide(key, pem, false, buffer, size, [kind](const wchar_t* w, std::wstring& out) {
    return Engine().JVOpki_GetCertValW(w, kind, out);
  });
}

namespace {

// A function with an optional narrow filter, handed on unchanged (null as "").
template <class Call>
long FilteredNarrow(const CallKey& key, const char* filter, char* buffer, int* size, Call&& call) {
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (!size || !ValidUtf8(filter)) return SetAppLastError(PKI_E_INVALIDARG);
    const char* given = filter ? filter : "";
    return TextResult(key, buffer, size, [&](std::string& t) { return call(given, t); });
  });
}

}  // namespace

long JVOpki_GetCert(int index, const char* issuers, char* buffer, int* size) {
  CallKey key("JVOpki_GetCert");
  key << index << issuers;
  return FilteredNarrow(key, issuers, buffer, size, [index](const char* f, std::string& t) {
    return Engine().JVOpki_GetCert(index, f, t);
  });
}

long JVOpki_GetCertEx(int index, const char* issuers, int flags, char* buffer, int* size) {
  CallKey key("JVOpki_GetCertEx");
  key << index << issuers << flags;
  return FilteredNarrow(key, issuers, buffer, size, [index, flags](const char* f, std::string& t) {
    return Engine().JVOpki_GetCertEx(index, f, flags, t);
  });
}

long JVOpki_SelectCert(const char* issuers, char* buffer, int* size) {
  CallKey key("JVOpki_SelectCert");
  key << issuers;
  return FilteredNarrow(key, issuers, buffer, size, [](const char* f, std::string& t) {
    return Engine().JVOpki_SelectCert(f, t);
  });
}

long JVOpki_SelectCertEx(const char* issuers, int flags, char* buffer, int* size) {
  CallKey key("JVOpki_SelectCertEx");
  key << issuers << flags;
  return FilteredNarrow(key, issuers, buffer, size, [flags](const char* f, std::string& t) {
    return Engine().JVOpki_SelectCertEx(f, flags, t);
  });
}

long JVOpki_EnumCerts(int index, const char* issuers, char* buffer, int* size) {
  CallKey key("JVOpki_EnumCerts");
  key << index << issuers;
  return FilteredNarrow(key, issuers, buffer, size, [index](const char* f, std::string& t) {
    std::wstring out;
    const long code = Engine().JVOpki_EnumCertsW(index, ToWide(f).c_str(), out);
    if (code == 0) t = ToUtf8(out);
    return code;
  });
}

long JVOpki_EnumCertsEx(int index, const char* issuers, int flags, char* buffer, int* size) {
  CallKey key("JVOpki_EnumCertsEx");
  key << index << issuers << flags;
  return FilteredNarrow(key, issuers, buffer, size, [index, flags](const char* f, std::string& t) {
    std::wstring out;
    const long code = Engine().JVOpki_EnumCertsExW(index, ToWide(f).c_str(), flags, out);
    if (code == 0) t = ToUtf8(out);
    return code;
  });
}

long JVOpki_EnumCertsW(int index, const wchar_t* issuers, wchar_t* buffer, int* size) {
  CallKey key("JVOpki_EnumCertsW");
  key << index << issuers;
  return WideOverWide(key, issuers ? issuers : L"", false, buffer, size, [index](const wchar_t* f, std::wstring& t) {
    return Engine().JVOpki_EnumCertsW(index, f, t);
  });
}

long JVOpki_EnumCertsExW(int index, const wchar_t* issuers, int flags, wchar_t* buffer, int* size) {
  CallKey key("JVOpki_EnumCertsExW");
  key << index << issuers << flags;
  return WideOverWide(key, issuers ? issuers : L"", false, buffer, size,
                      [index, flags](const wchar_t* f, std::wstring& t) {
                        return Engine().JVOpki_EnumCertsExW(index, f, flags, t);
                      });
}

long JVOpki_EnrollX509(const char* certificates, const char* caCertificates, int flags) {
  return Plain([=]() -> long {
    if (!ValidUtf8(certificates) || !ValidUtf8(caCertificates)) return PKI_E_INVALIDARG;
    return Engine().JVOpki_EnrollX509(certificates ? certificates : "", caCertificates ? caCertificates : "", flags);
  });
}

long JVOpki_CmfToPem(const char* cmf, char* buffer, int* size) {
  CallKey key("JVOpki_CmfToPem");
  key << cmf;
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (MissingOrEmpty(cmf) || !size || !ValidUtf8(cmf)) return SetAppLastError(PKI_E_INVALIDARG);
    return TextResult(key, buffer, size, [&](std::string& t) { return Engine().JVOpki_CmfToPem(cmf, t); });
  });
}

long JVOpki_HsmEngine_Init(const char* engine, const char* module, int flags) {
  return Plain([=]() -> long {
    if (MissingOrEmpty(engine) || MissingOrEmpty(module) || !ValidUtf8(engine) || !ValidUtf8(module))
      return PKI_E_INVALIDARG;
    return Engine().JVOpki_HsmEngine_Init(engine, module, flags);
  });
}

long JVOpki_Sign(const char* certificate, const char* data, char* buffer, int* size) {
  CallKey key("JVOpki_Sign");
  key << certificate << data;
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (MissingOrEmpty(certificate) || MissingOrEmpty(data) || !size || !ValidUtf8(certificate) || !ValidUtf8(data))
      return SetAppLastError(PKI_E_INVALIDARG);
    // Valid UTF-8 comes back unchanged from a round through wide text: the engine signs it as it
    // is, without the two wide copies.
    return TextResult(key, buffer, size, [&](std::string& t) {
      return Engine().JVOpki_SignUtf8(certificate, data, std::strlen(data), t);
    });
  });
}

long JVOpki_SignW(const wchar_t* certificate, const wchar_t* data, wchar_t* buffer, int* size) {
  CallKey key("JVOpki_SignW");
  key << certificate << data;
  return Guard(&key, [&]() -> long {
    if (!g_jvopki) return PKI_E_NO_ENGINE;
    if (MissingOrEmpty(certificate) || MissingOrEmpty(data) || !size) return SetAppLastError(PKI_E_INVALIDARG);
    return TextResult(key, buffer, size, [&](std::wstring& t) { return Engine().JVOpki_Sign(certificate, data, t); });
  });
}

long JVOpki_AddSubjectAttribute(const char* name, const char* value) {
  return Plain([=]() -> long {
    if (!name || !value || !ValidUtf8(name) || !ValidUtf8(value)) return PKI_E_INVALIDARG;
    return Engine().JVOpki_AddSubjectAttributeW(ToWide(name).c_str(), ToWide(value).c_str());
  });
}

long JVOpki_AddSubjectAttributeW(const wchar_t* name, const wchar_t* value) {
  return Plain([=]() -> long {
    if (!name || !value) return PKI_E_INVALIDARG;
    return Engine().JVOpki_AddSubjectAttributeW(name, value);
  });
}

long JVOpki_RequestedExtension_CRLDistributionPoint_Add(int type, const char* value) {
  return Plain([=]() -> long {
    if (!value || !ValidUtf8(value)) return PKI_E_INVALIDARG;
    return Engine().JVOpki_RequestedExtension_CRLDistributionPoint_Add(type, value);
  });
}

long JVOpki_RequestedExtension_SubjectAltName_Add(int type, const char* value) {
  return Plain([=]() -> long {
    if (!value || !ValidUtf8(value)) return PKI_E_INVALIDARG;
    return Engine().JVOpki_RequestedExtension_SubjectAltName_Add(type, value);
  });
}

long JVOpki_RequestedExtension_SubjectAltName_OtherName_Add(const char* oid, const char* value) {
  return Plain([=]() -> long {
    if (!oid || !value || !ValidUtf8(oid) || !ValidUtf8(value)) return PKI_E_INVALIDARG;
    return Engine().JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(ToWide(oid).c_str(), ToWide(value).c_str());
  });
}

long JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(const wchar_t* oid, const wchar_t* value) {
  return Plain([=]() -> long {
    if (!oid || !value) return PKI_E_INVALIDARG;
    return Engine().JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(oid, value);
  });
}

long JVOpki_RequestedExtension_SetCritical(const char* oid, int critical) {
  return Plain([=]() -> long {
    if (!oid || !ValidUtf8(oid)) return PKI_E_INVALIDARG;
    return Engine().JVOpki_RequestedExtension_SetCritical(oid, critical);
  });
}

long JVOpki_IsIssued(const char* certificate, const char* issuers, int* issued) {
  return Plain([=]() -> long {
    if (!certificate || !issuers || !issued || !ValidUtf8(certificate) || !ValidUtf8(issuers)) return PKI_E_INVALIDARG;
    return Engine().JVOpki_IsIssued(certificate, issuers, issued);
  });
}

// --- Not supported ------------------------------------------------------------------------------

long JVOpki_DeleteObsoleteContent(void) {
  return Guard(nullptr, [] { return PKI_E_NOT_SUPPORTED; });
}
long JVOpki_X509SubjectToPersonalReqJVO(const char*, char*, int*) {
  return Guard(nullptr, [] { return PKI_E_NOT_SUPPORTED; });
}
long JVOpki_X509SubjectToReqJVO(const char*) {
  return Guard(nullptr, [] { return PKI_E_NOT_SUPPORTED; });
}
long X509MergeSubjectToPersonalReqJVO(const char*, const char*, int, char*, int*) {
  return Guard(nullptr, [] { return PKI_E_NOT_SUPPORTED; });
}

