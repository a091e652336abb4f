// The PKI library's Java natives (class jvo.applet.jjvopki.JJVOpkiNative): thin adapters over
// the library's one static engine. Every failure becomes one pending Java exception,
// jvo.applet.JNIException or jvo.applet.JNINotInitialized, built with (long code, String text).
//
// Text crosses as Unicode: a Java string becomes UTF-32 (surrogate pairs joined) for a wide
// argument and standard UTF-8 for a narrow one; results go back through NewString from UTF-16,
// characters above U+FFFF as surrogate pairs (NewStringUTF would take modified UTF-8 only). An
// unpaired surrogate is refused, and so is U+0000: the engine takes C strings, which it would
// cut. No C++ exception leaves a native: each runs in one guard, one caller at a time (the
// library's lock, shared with the C interface).
#include <jni.h>
#include <limits.h>
#include <stdlib.h>
#include <utf8cpp/utf8.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/engine/LibraryLock.h"
#include "jvo/pki/engine/TJVOPkiDll.h"

using JVOPkiLib::FamilyOf;
using JVOPkiLib::kPkiFamily;
using JVOPkiLib::PKI_E_INTERNAL;
using JVOPkiLib::PKI_E_JAVA_NOT_INITIALIZED;
using JVOPkiLib::PKI_E_JAVA_STRING;
using JVOPkiLib::TErrorInfo;
using JVOPkiLib::TJVOPkiDll;

namespace {

// The front end's own codes are held sign-extended, the engine's arrive zero-extended.
constexpr long kNotInitializedJni = static_cast<int32_t>(PKI_E_JAVA_NOT_INITIALIZED);
// For a code with its top bit set, this long is negative while the same code from the engine is
// positive. The equality tests in Native and ThrowJNIException rely on that to tell the front
// end's own refusals from engine results.
constexpr long kStringFailed = static_cast<int32_t>(PKI_E_JAVA_STRING);

// The engine lives in static storage, constructed when the library is loaded and never
// destroyed: at process end OpenSSL's and the card module's exit handlers (registered after it,
// so run before its destructor) have already torn down what it holds.
alignas(TJVOPkiDll) unsigned char g_engineStorage[sizeof(TJVOPkiDll)];
// Placement new registers no destructor, which is what keeps the engine alive through process
// exit. The natives below all share this one object, with its current provider, key, request and
// last error, so they touch it only while holding the library lock.
TJVOPkiDll& g_jvopki = *new (g_engineStorage) TJVOPkiDll;

// A CVS keyword in its unexpanded form; GetAbout appends it to the engine's own text.
const char g_about[] = " $Name:  $";

// Java string -> UTF-32. A null string is the empty text. strict: an unpaired surrogate or U+0000
// fails; else they are kept as they are.
long JavaText(JNIEnv* env, jstring text, std::wstring& out, bool strict) {
  // Cleared first and filled only by the swap at the end, so a null string or a failure leaves the
  // caller with an empty text and never with half of one.
  out.clear();
  if (!text) return 0;
  // The length counts UTF-16 units, not characters. The loop depends on it because the array from
  // GetStringChars need not end in a zero.
  const jsize length = env->GetStringLength(text);
  const jchar* units = env->GetStringChars(text, nullptr);
  // Nothing was obtained in this case, so there is nothing to release.
  if (!units) return kStringFailed;
  long code = 0;
  // The C++ work is fenced in so that running out of memory cannot jump past ReleaseStringChars
  // below.
  try {
    std::wstring wide;
    // The unit count is an upper bound, since a surrogate pair shrinks to one wchar_t.
    wide.reserve(static_cast<size_t>(length));
    for (jsize i = 0; i < length && code == 0; ++i) {
      const uint32_t unit = units[i];
      // The test of i + 1 against length keeps the look-ahead inside the array; a high half that
      // is the last unit falls through to the next branch as unpaired.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // For the units D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The result
        // needs a 32-bit wchar_t.
        wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u)));
        // Steps over the low half, which would otherwise be met again as an unpaired surrogate.
        ++i;
      } else if (strict && ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0)) {
        // An unpaired surrogate is no character; U+0000 would cut the engine's C string short.
        code = kStringFailed;
      } else {
        // Ordinary characters land here, and without strict so do lone surrogate halves and
        // U+0000, unchanged.
        wide.push_back(static_cast<wchar_t>(unit));
      }
    }
    if (code == 0) out.swap(wide);
  } catch (...) {
    code = kStringFailed;
  }
  // Reached on success, refusal and exception alike, so each successful GetStringChars is matched
  // by one release.
  env->ReleaseStringChars(text, units);
  return code;
}

// The strict form, used for every engine argument except a JSON request.
long JString2WString(JNIEnv* env, jstring text, std::wstring& out) { return JavaText(env, text, out, true); }

// Java string -> standard UTF-8.
long JString2String(JNIEnv* env, jstring text, std::string& out) {
  // The checked utf32to8 throws on surrogates and on values above 0x10FFFF. The strict conversion
  // lets neither through: a joined pair reaches 0x10FFFF at most. Running out of memory can still
  // throw, and the guard in Native catches that. On a refusal out is left as it was.
  std::wstring wide;
  const long code = JString2WString(env, text, wide);
  if (code != 0) return code;
  out.clear();
  utf8::utf32to8(wide.begin(), wide.end(), std::back_inserter(out));
  return 0;
}

// Java string -> the bytes of a JSON request: standard UTF-8, but a surrogate half alone keeps
// its three-byte form and U+0000 its zero byte, for the JSON layer to refuse naming the member
// that holds them. A null string is the empty text.
long JString2Request(JNIEnv* env, jstring text, std::string& out) {
  std::wstring wide;
  const long code = JavaText(env, text, wide, false);
  if (code != 0) return code;
  out.clear();
  try {
    // The unchecked encoder is needed because the checked one would throw on a lone half. D83D
    // alone is written as ED A0 BD, and U+0000 as a single zero byte that std::string carries like
    // any other.
    utf8::unchecked::utf32to8(wide.begin(), wide.end(), std::back_inserter(out));
  } catch (...) {
    // The text may be partly written by now, so callers must look at the code before using it.
    return kStringFailed;
  }
  return 0;
}

// UTF-16 units -> a new Java string (null when the runtime fails, its error pending).
jstring NewJString(JNIEnv* env, const std::u16string& units) {
  static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is a UTF-16 unit");
  // NewString takes an explicit length, so zero units inside the text survive the crossing.
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

// UTF-32 -> Java string; a value that is no character becomes U+FFFD.
jstring String2JString(JNIEnv* env, const std::wstring& text) {
  std::u16string units;
  // Only a starting size: characters above U+FFFF take two units and let the string grow.
  units.reserve(text.size());
  for (const wchar_t c : text) {
    // wchar_t is signed on some platforms. The cast turns a negative value into a very large one,
    // which then ends in the U+FFFD branch.
    const uint32_t value = static_cast<uint32_t>(c);
    if (value < 0x10000) {
      // Surrogate values found in the engine's text also pass here as they are.
      units.push_back(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {
      // The reverse of the joining in JavaText: 0x1F600 - 0x10000 is 0xF600, whose upper bits 0x3D
      // give D83D and whose lower ten bits 0x200 give DE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      units.push_back(u'\uFFFD');
    }
  }
  return NewJString(env, units);
}

// UTF-8 -> Java string; text that is not valid UTF-8 gives the empty string, as the library's
// own conversions do.
jstring String2JString(JNIEnv* env, const std::string& text) {
  std::u16string units;
  // Validity is tested first because utf8to16 throws on bad input, which would turn a successful
  // engine call into a failure. As written, the call still succeeds and Java receives an empty
  // string.
  if (utf8::is_valid(text.begin(), text.end())) utf8::utf8to16(text.begin(), text.end(), std::back_inserter(units));
  return NewJString(env, units);
}

// Builds and throws one exception. Whatever fails leaves the runtime's own error pending.
void JThrow(JNIEnv* env, const char* className, long code, const std::wstring& message) noexcept {
  // Each JNI step is checked before the next one, since a null result means that the runtime has
  // set its own exception and most JNI calls are not allowed while one is pending.
  try {
    jclass type = env->FindClass(className);
    if (!type) return;
    // Looks for a constructor taking a long and a String. If the Java class loses that signature,
    // the caller gets NoSuchMethodError in place of the intended exception.
    jmethodID constructor = env->GetMethodID(type, "<init>", "(JLjava/lang/String;)V");
    if (!constructor) return;
    jstring text = String2JString(env, message);
    if (!text) return;
    // NewObject is variadic and does not convert its arguments, so the code has to be cast to the
    // 64-bit jlong that the signature promises. Its sign reaches Java too: the front end's own
    // codes arrive negative, zero-extended engine codes positive.
    jobject exception = env->NewObject(type, constructor, static_cast<jlong>(code), text);
    if (!exception) return;
    // Throw only marks the exception as pending. C++ execution goes on, and Java sees it when the
    // native returns.
    env->Throw(static_cast<jthrowable>(exception));
  } catch (...) {
    // Out of memory while building the message: nothing can be thrown.
  }
}

// A separate Java class lets callers catch a missing start apart from failed operations.
void ThrowNotInitialized(JNIEnv* env) {
  JThrow(env, "jvo/applet/JNINotInitialized", kNotInitializedJni, L"jni not initialized");
}

// Turns a result code into the exception that fits it. Codes of the PKI family carry the
// description TErrorInfo finds for them; codes of other families, and PKI codes without a
// description, carry the generic text.
void ThrowJNIException(JNIEnv* env, long code) noexcept {
  if (code == kNotInitializedJni) {
    ThrowNotInitialized(env);
    return;
  }
  std::wstring message = L"jni error";
  // A failure while looking up the description is swallowed on purpose, since the exception with
  // the generic text is still worth throwing.
  try {
    if (FamilyOf(code) == kPkiFamily) {
      const std::wstring description = TErrorInfo(code).GetDescription();
      if (!description.empty()) message = description;
    }
  } catch (...) {
  }
  JThrow(env, "jvo/applet/JNIException", code, message);
}

// Gives the engine's state as a result code, so that it can start the chain of "continue while
// code is 0" steps.
long IsInitialized() { return g_jvopki.IsInitialized() ? 0 : kNotInitializedJni; }

// The common shape: the initialised check, body(result) (conversions, one engine call, the
// Java result; returns the code), a pending exception and the default after a failure.
template <class T, class Body>
T Native(JNIEnv* env, T fallback, Body&& body) noexcept {
  // The lock is held until the native returns, so the check, the engine call, the conversion of
  // its result and the recording of an error form one step for other threads. It is recursive, so
  // the thread that holds it may enter again.
  const std::lock_guard<std::recursive_mutex> oneCaller(JVOPkiLib::LibraryLock());
  // The body works on this copy. After a failure the untouched fallback is returned, so a body may
  // write its result before it knows whether the call succeeded.
  T result = fallback;
  long code = IsInitialized();
  bool raised = false;
  try {
    // Without a started engine the body does not run at all, and not even the string arguments are
    // converted.
    if (code == 0) code = body(result);
  } catch (...) {
    code = PKI_E_INTERNAL;
    // Marks an exception caught here, which the code alone cannot show because the engine may
    // return the same value as an ordinary result.
    raised = true;
  }
  if (code == 0) return result;
  // A refusal of the front end's own is the last result too (the error text describes it); an
  // engine result of the same value as the raise keeps the engine's record, details included.
  if (code == kStringFailed || raised) {
    try {
      // Recording the refusal lets a later GetError describe it. Should recording fail, the Java
      // exception is thrown all the same.
      g_jvopki.SetLastError(code);
    } catch (...) {
    }
  }
  ThrowJNIException(env, code);
  return fallback;
}

// Natives without a result go through Native with an unused int, because a result variable of type
// void cannot exist. Their body takes no argument and returns just the code.
template <class Body>
void Void(JNIEnv* env, Body&& body) {
  Native(env, 0, [&](int&) { return body(); });
}

// A narrow engine text as the Java result.
template <class Body>
jstring NarrowOut(JNIEnv* env, Body&& body) {
  // The Java string is made only after success; a failure returns null with an exception pending.
  // If the runtime cannot create the string, the code stays 0 and null goes back with the
  // runtime's own error pending.
  return Native(env, jstring(nullptr), [&](jstring& result) {
    std::string text;
    const long code = body(text);
    if (code == 0) result = String2JString(env, text);
    return code;
  });
}

// The same for UTF-32 text. The String2JString overload chosen here replaces single bad values
// with U+FFFD, where the narrow one gives up the whole text.
template <class Body>
jstring WideOut(JNIEnv* env, Body&& body) {
  return Native(env, jstring(nullptr), [&](jstring& result) {
    std::wstring text;
    const long code = body(text);
    if (code == 0) result = String2JString(env, text);
    return code;
  });
}

// Converters for up to two string arguments, in order, the second only after the first.
struct Narrow {
  // Owns the converted text. The pointer from c() is good only while this object lives and is not
  // read into again, so it must outlast the engine call. After a null Java string it points to an
  // empty text and is not null.
  std::string text;
  long Read(JNIEnv* env, jstring s) { return JString2String(env, s, text); }
  const char* c() const { return text.c_str(); }
};
// The wide twin of Narrow, with the same lifetime rule, for engine functions that take wchar_t.
struct Wide {
  std::wstring text;
  long Read(JNIEnv* env, jstring s) { return JString2WString(env, s, text); }
  const wchar_t* c() const { return text.c_str(); }
};

// Reduces any non-zero jboolean to exactly 1, so the engine's int flags see 0 or 1.
int Flag(jboolean value) { return value ? 1 : 0; }

}  // namespace

// The virtual machine finds natives by this symbol name, so renaming the Java package, class or
// method breaks the link. JNI writes an underscore of the Java name as _1: HsmEngine_Init in Java
// is HsmEngine_1Init here.
#define JVO_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_jvo_applet_jjvopki_JJVOpkiNative_##name

// Life cycle.

JVO_NATIVE(void, Initialize)(JNIEnv* env, jobject, jstring folder) {
  // Does not go through Native, whose initialised check would refuse the very call that starts the
  // engine. The lock and the catch-all are therefore repeated here.
  const std::lock_guard<std::recursive_mutex> oneCaller(JVOPkiLib::LibraryLock());
  long code = 0;
  try {
    // A null folder is the empty folder, which the engine refuses.
    std::wstring text;
    if (folder && env->GetStringLength(folder) > 0) {
      code = JString2WString(env, folder, text);
      // A relative folder is taken from the working folder now (the engine loads code only from
      // an absolute one); one that does not exist stays as given and is refused.
      if (code == 0 && !text.empty() && text[0] != L'/') {
        std::string utf8;
        utf8::utf32to8(text.begin(), text.end(), std::back_inserter(utf8));
        char resolved[PATH_MAX];
        // realpath also resolves links and dot segments, and it fails for a path that does not
        // exist. With /opt/app as the working folder, "lib" becomes "/opt/app/lib", and the step
        // below makes it "/opt/app/lib/".
        if (realpath(utf8.c_str(), resolved)) {
          const std::string absolute = resolved;
          // Cleared before the check, so a resolved path that is not valid UTF-8 leaves an empty
          // folder, which the engine refuses.
          text.clear();
          if (utf8::is_valid(absolute.begin(), absolute.end()))
            utf8::utf8to32(absolute.begin(), absolute.end(), std::back_inserter(text));
        }
      }
      // An empty text must stay empty: adding the slash would turn it into the root folder.
      if (code == 0 && !text.empty() && text.back() != L'/') text += L'/';
    }
    // The engine learns its folder first and starts the PKI part second, and only if the first
    // step succeeded. UnInitialize undoes the two in the opposite order.
    if (code == 0) code = g_jvopki.Initialize(text);
    if (code == 0) code = g_jvopki.JVOpki_Initialize();
  } catch (...) {
    code = PKI_E_INTERNAL;
  }
  if (code == 0) return;
  // A failed start is told by its description (the file or step that failed): GetError needs a
  // started engine.
  std::wstring message;
  try {
    // Both sides are cut to 32 bits because one may be sign-extended and the other not. The match
    // also makes sure that the description belongs to this failure and not to an earlier one.
    if (static_cast<unsigned long>(g_jvopki.LastError().GetNumber()) == (static_cast<unsigned long>(code) & 0xFFFFFFFFUL))
      message = g_jvopki.LastError().GetDescription();
  } catch (...) {
  }
  if (message.empty()) {
    ThrowJNIException(env, code);
  } else {
    JThrow(env, "jvo/applet/JNIException", code, message);
  }
}

JVO_NATIVE(void, UnInitialize)(JNIEnv*, jobject) {
  const std::lock_guard<std::recursive_mutex> oneCaller(JVOPkiLib::LibraryLock());
  // Stopping an engine that is not running does nothing and throws nothing, so a repeated call is
  // allowed.
  if (IsInitialized() != 0) return;
  // The codes of both steps are dropped: Java is not told about a failed stop.
  g_jvopki.JVOpki_UnInitialize();
  g_jvopki.UnInitialize();
}

JVO_NATIVE(void, InitializePerThread)(JNIEnv* env, jobject) {
  // Work for a single thread still takes the library-wide lock, and it needs an engine started by
  // Initialize.
  Void(env, [] { return g_jvopki.JVOpki_InitializePerThread(); });
}

JVO_NATIVE(void, UnInitializePerThread)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_UnInitializePerThread(); });
}

// Provider, card and object store.

JVO_NATIVE(jstring, GetPresentCardCSP)(JNIEnv* env, jobject) {
  // The engine fills a std::string directly, so the size query and second call of the C interface
  // have no place here.
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetPresentCardCSP(out); });
}

JVO_NATIVE(jint, CSPLoadStore)(JNIEnv* env, jobject, jboolean flag) {
  // The fallback -1 cannot be mistaken for a count of zero.
  return Native(env, jint(-1), [&](jint& count) {
    int value = -1;
    const long code = g_jvopki.JVOpki_CSPLoadStore(Flag(flag), &value);
    if (code == 0) count = value;
    return code;
  });
}

JVO_NATIVE(jstring, EnumContainers)(JNIEnv* env, jobject, jint index, jboolean flag) {
  // An index that the engine refuses reaches Java as an exception, not as a null string.
  return NarrowOut(env, [&](std::string& out) { return g_jvopki.JVOpki_EnumContainers(index, Flag(flag), out); });
}

JVO_NATIVE(jstring, GetPubKeyHashContainer)(JNIEnv* env, jobject, jstring container, jstring hashOid, jboolean kind,
                                            jboolean flag) {
  return NarrowOut(env, [&](std::string& out) {
    // Both holders live until the engine call is over, so both pointers stay good. If the first
    // conversion fails, the second string is not read.
    Narrow a, b;
    long code = a.Read(env, container);
    if (code == 0) code = b.Read(env, hashOid);
    if (code == 0) code = g_jvopki.JVOpki_GetPubKeyHashContainer(a.c(), b.c(), Flag(kind), Flag(flag), out);
    return code;
  });
}

JVO_NATIVE(jstring, GetProviderName)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetProviderName(out); });
}

JVO_NATIVE(void, SetProviderName)(JNIEnv* env, jobject, jstring name) {
  // A null Java string arrives at the engine as an empty text, never as a null pointer. This goes
  // for every string argument converted through Narrow or Wide.
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, name);
    return code != 0 ? code : g_jvopki.JVOpki_SetProviderName(a.c());
  });
}

JVO_NATIVE(jstring, GetProviderVersion)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetProviderVersion(out); });
}

JVO_NATIVE(void, SetProviderType)(JNIEnv* env, jobject, jint type) {
  // The cast keeps the bit pattern, so -1 from Java becomes 0xFFFFFFFF.
  Void(env, [&] { return g_jvopki.JVOpki_SetProviderType(static_cast<unsigned int>(type)); });
}

JVO_NATIVE(jint, GetProviderType)(JNIEnv* env, jobject) {
  return Native(env, jint(0), [](jint& out) {
    unsigned int value = 0;
    const long code = g_jvopki.JVOpki_GetProviderType(&value);
    // Written whatever the code is; Native drops it after a failure and returns 0.
    out = static_cast<jint>(value);
    return code;
  });
}

JVO_NATIVE(void, EnumProviders)(JNIEnv* env, jobject, jint index) {
  Void(env, [&] { return g_jvopki.JVOpki_EnumProviders(index); });
}

JVO_NATIVE(void, HsmEngine_1Init)(JNIEnv* env, jobject, jstring engine, jstring module, jint flags) {
  Void(env, [&] {
    Narrow a, b;
    long code = a.Read(env, engine);
    if (code == 0) code = b.Read(env, module);
    return code != 0 ? code : g_jvopki.JVOpki_HsmEngine_Init(a.c(), b.c(), flags);
  });
}

JVO_NATIVE(void, AddAttribute_1CSPInfo)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_AddAttribute_CSPInfo(); });
}

JVO_NATIVE(void, AddAttribute_1SmartCardInfo)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_AddAttribute_SmartCardInfo(); });
}

JVO_NATIVE(void, AddAttribute_1SmartCardInfoSC)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_AddAttribute_SmartCardInfoSC(); });
}

JVO_NATIVE(void, AddAttribute_1ObelinCardInfo)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_AddAttribute_ObelinCardInfo(); });
}

// Request.

JVO_NATIVE(void, AddSubjectAttribute)(JNIEnv* env, jobject, jstring oid, jstring value) {
  // Uses the engine's wide function, so the value goes over as UTF-32 without a detour through
  // UTF-8.
  Void(env, [&] {
    Wide a, b;
    long code = a.Read(env, oid);
    if (code == 0) code = b.Read(env, value);
    return code != 0 ? code : g_jvopki.JVOpki_AddSubjectAttributeW(a.c(), b.c());
  });
}

JVO_NATIVE(void, RemoveSubjectAttribute)(JNIEnv* env, jobject, jstring oid) {
  // Narrow, unlike AddSubjectAttribute: the same Java string reaches the engine as UTF-8 here.
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, oid);
    return code != 0 ? code : g_jvopki.JVOpki_RemoveSubjectAttribute(a.c());
  });
}

JVO_NATIVE(void, SetAttributeStringType)(JNIEnv* env, jobject, jint type) {
  Void(env, [&] { return g_jvopki.JVOpki_SetAttributeStringType(type); });
}

JVO_NATIVE(jint, GetAttributeStringType)(JNIEnv* env, jobject) {
  // On failure Java gets 0 together with a pending exception, so the exception is what tells an
  // error from a real 0.
  return Native(env, jint(0), [](jint& out) {
    int value = 0;
    const long code = g_jvopki.JVOpki_GetAttributeStringType(&value);
    out = value;
    return code;
  });
}

// Key.

JVO_NATIVE(jstring, GetContainerName)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetContainerName(out); });
}

JVO_NATIVE(void, SetContainerName)(JNIEnv* env, jobject, jstring name) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, name);
    return code != 0 ? code : g_jvopki.JVOpki_SetContainerName(a.c());
  });
}

JVO_NATIVE(jstring, GetProviderContainerName)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetProviderContainerName(out); });
}

JVO_NATIVE(void, KeyContainerDelete)(JNIEnv* env, jobject, jstring name) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, name);
    return code != 0 ? code : g_jvopki.JVOpki_KeyContainerDelete(a.c());
  });
}

JVO_NATIVE(void, KeyGenerate)(JNIEnv* env, jobject) {
  // The lock is held for as long as key generation takes, and other natives and C interface
  // callers wait for it.
  Void(env, [] { return g_jvopki.JVOpki_KeyGenerate(); });
}

JVO_NATIVE(void, KeySelect)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_KeySelect(); });
}

JVO_NATIVE(jint, GetKeySpec)(JNIEnv* env, jobject) {
  return Native(env, jint(0), [](jint& out) {
    unsigned int value = 0;
    const long code = g_jvopki.JVOpki_GetKeySpec(&value);
    // Values above 0x7FFFFFFF show up as negative Java ints, and the cast in SetKeySpec turns them
    // back into the same bits.
    out = static_cast<jint>(value);
    return code;
  });
}

JVO_NATIVE(void, SetKeySpec)(JNIEnv* env, jobject, jint spec) {
  Void(env, [&] { return g_jvopki.JVOpki_SetKeySpec(static_cast<unsigned int>(spec)); });
}

JVO_NATIVE(jint, GetGenKeyFlags)(JNIEnv* env, jobject) {
  return Native(env, jint(0), [](jint& out) {
    unsigned int value = 0;
    const long code = g_jvopki.JVOpki_GetGenKeyFlags(&value);
    out = static_cast<jint>(value);
    return code;
  });
}

JVO_NATIVE(void, SetGenKeyFlags)(JNIEnv* env, jobject, jint flags) {
  // Flags with the top bit set arrive as negative ints: -2147483648 becomes 0x80000000.
  Void(env, [&] { return g_jvopki.JVOpki_SetGenKeyFlags(static_cast<unsigned int>(flags)); });
}

JVO_NATIVE(jstring, GetCardNumber)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetCardNumber(out); });
}

JVO_NATIVE(jstring, GetSmartCardName)(JNIEnv* env, jobject) {
  return WideOut(env, [](std::wstring& out) { return g_jvopki.JVOpki_GetSmartCardName(out); });
}

JVO_NATIVE(void, SetSmartCardReaderName)(JNIEnv* env, jobject, jstring name) {
  Void(env, [&] {
    Wide a;
    long code = a.Read(env, name);
    return code != 0 ? code : g_jvopki.JVOpki_SetSmartCardReaderName(a.c());
  });
}

JVO_NATIVE(jstring, GetSmartCardReaderName)(JNIEnv* env, jobject) {
  return WideOut(env, [](std::wstring& out) { return g_jvopki.JVOpki_GetSmartCardReaderName(out); });
}

// Requested extensions and the request itself.

JVO_NATIVE(void, RequestedExtension_1CRLDistributionPoint_1Add)(JNIEnv* env, jobject, jint type, jstring value) {
  // The type is handed on unchecked, so the engine decides which numbers it accepts.
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, value);
    return code != 0 ? code : g_jvopki.JVOpki_RequestedExtension_CRLDistributionPoint_Add(type, a.c());
  });
}

JVO_NATIVE(void, RequestedExtension_1ExtKeyUsage_1AddOid)(JNIEnv* env, jobject, jstring oid) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, oid);
    return code != 0 ? code : g_jvopki.JVOpki_RequestedExtension_ExtKeyUsage_AddOid(a.c());
  });
}

JVO_NATIVE(void, RequestedExtension_1KeyUsage_1SetBit)(JNIEnv* env, jobject, jint bit) {
  // The bit number is not range-checked here; a refusal by the engine comes back as the exception.
  Void(env, [&] { return g_jvopki.JVOpki_RequestedExtension_KeyUsage_SetBit(bit); });
}

JVO_NATIVE(void, RequestedExtension_1KeyUsage_1Reset)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_RequestedExtension_KeyUsage_Reset(); });
}

JVO_NATIVE(void, RequestedExtension_1SubjectAltName_1Add)(JNIEnv* env, jobject, jint type, jstring value) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, value);
    return code != 0 ? code : g_jvopki.JVOpki_RequestedExtension_SubjectAltName_Add(type, a.c());
  });
}

JVO_NATIVE(void, RequestedExtension_1SubjectAltName_1OtherName_1Add)(JNIEnv* env, jobject, jstring oid,
                                                                      jstring value) {
  // Both texts are converted before the engine is called, so a bad value cannot leave an entry
  // with only its OID behind.
  Void(env, [&] {
    Wide a, b;
    long code = a.Read(env, oid);
    if (code == 0) code = b.Read(env, value);
    return code != 0 ? code : g_jvopki.JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(a.c(), b.c());
  });
}

JVO_NATIVE(void, RequestedExtension_1SetCritical)(JNIEnv* env, jobject, jstring oid, jboolean critical) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, oid);
    return code != 0 ? code : g_jvopki.JVOpki_RequestedExtension_SetCritical(a.c(), Flag(critical));
  });
}

JVO_NATIVE(jstring, CreatePKCS10)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_CreatePKCS10(out); });
}

JVO_NATIVE(void, RequestImport)(JNIEnv* env, jobject, jstring request) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, request);
    return code != 0 ? code : g_jvopki.JVOpki_RequestImport(a.c());
  });
}

// Certificates.

JVO_NATIVE(jstring, ParseCertSubjectToStr)(JNIEnv* env, jobject, jstring pem, jint mode) {
  return WideOut(env, [&](std::wstring& out) {
    // The mode travels as the number that the C interface calls flags.
    Wide a;
    long code = a.Read(env, pem);
    return code != 0 ? code : g_jvopki.JVOpki_ParseCertSubjectToStrW(a.c(), mode, out);
  });
}

JVO_NATIVE(jstring, GetCertVal)(JNIEnv* env, jobject, jstring pem, jint kind) {
  return WideOut(env, [&](std::wstring& out) {
    Wide a;
    long code = a.Read(env, pem);
    return code != 0 ? code : g_jvopki.JVOpki_GetCertValW(a.c(), kind, out);
  });
}

JVO_NATIVE(jstring, GetCertificate)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetCertificate(out); });
}

JVO_NATIVE(void, SetCertificate)(JNIEnv* env, jobject, jstring certificate) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, certificate);
    return code != 0 ? code : g_jvopki.JVOpki_SetCertificate(a.c());
  });
}

JVO_NATIVE(void, EnrollX509)(JNIEnv* env, jobject, jstring certificates, jstring caCertificates, jint flags) {
  Void(env, [&] {
    // Two separate texts, either of which may be null in Java and is then empty for the engine.
    Narrow a, b;
    long code = a.Read(env, certificates);
    if (code == 0) code = b.Read(env, caCertificates);
    return code != 0 ? code : g_jvopki.JVOpki_EnrollX509(a.c(), b.c(), flags);
  });
}

JVO_NATIVE(jstring, CmfToPem)(JNIEnv* env, jobject, jstring cmf) {
  return NarrowOut(env, [&](std::string& out) {
    Narrow a;
    long code = a.Read(env, cmf);
    return code != 0 ? code : g_jvopki.JVOpki_CmfToPem(a.c(), out);
  });
}

JVO_NATIVE(jstring, GetAbout)(JNIEnv* env, jobject) {
  // Even this text needs a started engine, because NarrowOut makes the initialised check first.
  return NarrowOut(env, [](std::string& out) {
    g_jvopki.JVOpki_GetAbout(out);  // always succeeds
    // The separator is added only when the engine gave a text: "X" becomes "X,  $Name:  $", while
    // an empty one leaves just the keyword with its leading space.
    if (!out.empty()) out += ", ";
    out += g_about;
    return 0L;
  });
}

JVO_NATIVE(jstring, EnumCerts)(JNIEnv* env, jobject, jint index, jstring issuers) {
  return WideOut(env, [&](std::wstring& out) {
    Wide a;
    long code = a.Read(env, issuers);
    return code != 0 ? code : g_jvopki.JVOpki_EnumCertsW(index, a.c(), out);
  });
}

JVO_NATIVE(jstring, EnumCertsEx)(JNIEnv* env, jobject, jint index, jstring issuers, jboolean flag) {
  // Flag reduces the boolean to 0 or 1, though the C interface has a full int of flags in this
  // place.
  return WideOut(env, [&](std::wstring& out) {
    Wide a;
    long code = a.Read(env, issuers);
    return code != 0 ? code : g_jvopki.JVOpki_EnumCertsExW(index, a.c(), Flag(flag), out);
  });
}

JVO_NATIVE(jstring, GetError)(JNIEnv* env, jobject) {
  // Describes the engine's last result, including argument refusals that Native recorded. Before a
  // successful Initialize it throws JNINotInitialized instead.
  return WideOut(env, [](std::wstring& out) { return g_jvopki.JVOpki_GetErrorW(out); });
}

JVO_NATIVE(void, SetError)(JNIEnv* env, jobject, jstring text) {
  Void(env, [&] {
    Wide a;
    long code = a.Read(env, text);
    return code != 0 ? code : g_jvopki.JVOpki_SetErrorW(a.c());
  });
}

JVO_NATIVE(jstring, GetCert)(JNIEnv* env, jobject, jint index, jstring issuers) {
  return NarrowOut(env, [&](std::string& out) {
    Narrow a;
    long code = a.Read(env, issuers);
    return code != 0 ? code : g_jvopki.JVOpki_GetCert(index, a.c(), out);
  });
}

JVO_NATIVE(jstring, GetCertEx)(JNIEnv* env, jobject, jint index, jstring issuers, jboolean flag) {
  return NarrowOut(env, [&](std::string& out) {
    Narrow a;
    long code = a.Read(env, issuers);
    return code != 0 ? code : g_jvopki.JVOpki_GetCertEx(index, a.c(), Flag(flag), out);
  });
}

JVO_NATIVE(void, Reset)(JNIEnv* env, jobject) {
  Void(env, [] { return g_jvopki.JVOpki_Reset(); });
}

// Signing.

JVO_NATIVE(jstring, Sign)(JNIEnv* env, jobject, jstring certificate, jstring data) {
  // The data is treated as text, so U+0000 or an unpaired surrogate is refused before anything is
  // signed. Binary content needs a textual encoding first.
  return WideOut(env, [&](std::wstring& out) {
    Wide a, b;
    long code = a.Read(env, certificate);
    if (code == 0) code = b.Read(env, data);
    return code != 0 ? code : g_jvopki.JVOpki_Sign(a.c(), b.c(), out);
  });
}

JVO_NATIVE(jstring, GetSignCert)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetSignCert(out); });
}

JVO_NATIVE(void, SetSignCert)(JNIEnv* env, jobject, jstring certificate) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, certificate);
    return code != 0 ? code : g_jvopki.JVOpki_SetSignCert(a.c());
  });
}

JVO_NATIVE(void, SetSignatureAlgorithmOid)(JNIEnv* env, jobject, jstring oid) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, oid);
    return code != 0 ? code : g_jvopki.JVOpki_SetSignatureAlgorithmOid(a.c());
  });
}

JVO_NATIVE(jstring, GetSignatureAlgorithmOid)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetSignatureAlgorithmOid(out); });
}

JVO_NATIVE(void, SetHashAlgorithmOid)(JNIEnv* env, jobject, jstring oid) {
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, oid);
    return code != 0 ? code : g_jvopki.JVOpki_SetHashAlgorithmOid(a.c());
  });
}

JVO_NATIVE(jstring, GetHashAlgorithmOid)(JNIEnv* env, jobject) {
  return NarrowOut(env, [](std::string& out) { return g_jvopki.JVOpki_GetHashAlgorithmOid(out); });
}

// Dialogs.

JVO_NATIVE(void, ViewCert)(JNIEnv* env, jobject, jstring certificate) {
  // The lock stays held until the engine returns, so other callers wait while this call is in
  // progress. The same goes for the selection calls below.
  Void(env, [&] {
    Narrow a;
    long code = a.Read(env, certificate);
    return code != 0 ? code : g_jvopki.JVOpki_ViewCert(a.c());
  });
}

JVO_NATIVE(jstring, SelectCert)(JNIEnv* env, jobject, jstring issuers) {
  return NarrowOut(env, [&](std::string& out) {
    Narrow a;
    long code = a.Read(env, issuers);
    return code != 0 ? code : g_jvopki.JVOpki_SelectCert(a.c(), out);
  });
}

JVO_NATIVE(jstring, SelectCertEx)(JNIEnv* env, jobject, jstring issuers, jboolean flag) {
  return NarrowOut(env, [&](std::string& out) {
    Narrow a;
    long code = a.Read(env, issuers);
    return code != 0 ? code : g_jvopki.JVOpki_SelectCertEx(a.c(), Flag(flag), out);
  });
}

JVO_NATIVE(jboolean, IsIssued)(JNIEnv* env, jobject, jstring certificate, jstring issuers) {
  // Java can see three outcomes: true, false, and false with a pending exception when the check
  // could not be made.
  return Native(env, jboolean(JNI_FALSE), [&](jboolean& out) {
    Narrow a, b;
    long code = a.Read(env, certificate);
    if (code == 0) code = b.Read(env, issuers);
    if (code != 0) return code;
    int issued = 0;
    code = g_jvopki.JVOpki_IsIssued(a.c(), b.c(), &issued);
    // Any non-zero answer counts as true.
    if (code == 0) out = issued ? JNI_TRUE : JNI_FALSE;
    return code;
  });
}

// Settings.

JVO_NATIVE(jlong, GetCodePage)(JNIEnv* env, jobject) {
  // The result is a jlong because an unsigned 32-bit number may not fit a Java int. It also leaves
  // -1 free as a fallback outside the range 0 to 4294967295.
  return Native(env, jlong(-1), [](jlong& out) {
    unsigned int value = 0;
    const long code = g_jvopki.JVOpki_GetCodePage(&value);
    if (code == 0) out = static_cast<jlong>(value);
    return code;
  });
}

JVO_NATIVE(void, SetCodePage)(JNIEnv* env, jobject, jlong codePage) {
  // Only the low 32 bits go on: 4294967296 would arrive as 0.
  Void(env, [&] { return g_jvopki.JVOpki_SetCodePage(static_cast<unsigned int>(codePage)); });
}

JVO_NATIVE(void, SetMessageEncoding)(JNIEnv* env, jobject, jstring encoding) {
  Void(env, [&] {
    Wide a;
    long code = a.Read(env, encoding);
    return code != 0 ? code : g_jvopki.JVOpki_SetMessageEncoding(a.c());
  });
}

JVO_NATIVE(jstring, GetMessageEncoding)(JNIEnv* env, jobject) {
  return WideOut(env, [](std::wstring& out) { return g_jvopki.JVOpki_GetMessageEncoding(out); });
}

JVO_NATIVE(void, SetGUILanguage)(JNIEnv* env, jobject, jstring language) {
  Void(env, [&] {
    Wide a;
    long code = a.Read(env, language);
    return code != 0 ? code : g_jvopki.JVOpki_SetGUILanguage(a.c());
  });
}

JVO_NATIVE(jstring, GetGUILanguage)(JNIEnv* env, jobject) {
  return WideOut(env, [](std::wstring& out) { return g_jvopki.JVOpki_GetGUILanguage(out); });
}

JVO_NATIVE(void, DeleteCertificate)(JNIEnv* env, jobject, jstring certificate) {
  Void(env, [&] {
    Wide a;
    long code = a.Read(env, certificate);
    return code != 0 ? code : g_jvopki.JVOpki_DeleteCertificate(a.c());
  });
}

JVO_NATIVE(void, DeleteExpiredCertificates)(JNIEnv* env, jobject, jlong flags) {
  Void(env, [&] {
    // The inner cast drops the upper half and the sign before widening, so -1 becomes 0xFFFFFFFF
    // and not a value with all 64 bits set.
    return g_jvopki.JVOpki_DeleteExpiredCertificates(static_cast<unsigned long>(static_cast<uint32_t>(flags)));
  });
}

// JSON: the reply crosses as the other narrow results do (standard UTF-8 read as Unicode).
JVO_NATIVE(jstring, ProcessJSON)(JNIEnv* env, jobject, jstring request) {
  // Uses the lenient conversion, unlike the other natives, and passes the std::string itself
  // instead of c(): its length goes along, so a zero byte does not cut the request.
  return NarrowOut(env, [&](std::string& out) {
    std::string text;
    const long code = JString2Request(env, request, text);
    return code != 0 ? code : g_jvopki.JVOpki_ProcessJSON(text, out);
  });
}
