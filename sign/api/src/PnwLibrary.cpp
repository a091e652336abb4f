/*
 * Keeps the process-wide set of live handles, hands results out in allocated buffers, turns
 * exceptions into return codes and exports the general calls: start and stop, error texts, Base64
 * and hashing. Exports with out-pointers check them first and then do their work inside Guarded,
 * which ends in GuardedCall. Results leave through the Out functions or a buffer filled in place,
 * and the caller returns them with PnwFreeBuffer. The handle set and the home path are the shared
 * state, each under its own mutex. PnwInitializeLibrary starts the crypto library, then the PDF
 * library, then the signer, and that order matters.
 */
#include "PnwLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cwchar>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "PnwSigner.h"
#include "jvo/Codec.h"
#include "jvo/HugePages.h"
#include "jvo/Iconv.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/Utils.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/tsp/TspException.h"

namespace PenwickLib {

namespace {

const wchar_t kLibraryVersion[] = L"JvoPenwick Version 2.3.2.0";
constexpr size_t kHomePathCapacity = 1024;  // characters, the terminating NUL included

// Guards the set that LiveHandles returns. The registry functions take it before calling
// LiveHandles and hold it while they use the reference.
std::mutex g_handlesMutex;
std::unordered_set<const void*>& LiveHandles() {
  // Never destroyed: handles may be released by static destructors of callers.
  static std::unordered_set<const void*>* handles = new std::unordered_set<const void*>();
  return *handles;
}

std::mutex g_homeMutex;
std::wstring g_homePath;

}  // namespace

namespace HandleRegistry {

void Add(const void* object) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  LiveHandles().insert(object);
}

// Erasing and reporting happen under one lock, so when two threads close the same handle only one
// gets true, and Destroy deletes the object once.
bool Remove(const void* object) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  return LiveHandles().erase(object) != 0;
}

// Compares the address without reading through it, so a pointer to a released object can be asked
// about. FromHandle relies on this before it looks at the header.
bool Contains(const void* object) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  return LiveHandles().count(object) != 0;
}

}  // namespace HandleRegistry

// Uses the non-throwing new, so lack of memory becomes a return code and *out stays unwritten.
long AllocBuffer(void** out, unsigned long size) {
  unsigned char* buffer = new (std::nothrow) unsigned char[size];
  if (!buffer) return kMemoryError;
  // A large result (the Base64 text of a document) is written once, right after this.
  jvo::AdviseHugePages(buffer, size);
  *out = buffer;
  return 0;
}

// The type matches the array new in AllocBuffer, so text, wide and byte results are all released
// here. Null is accepted.
void FreeBuffer(void* buffer) { delete[] static_cast<unsigned char*>(buffer); }

long OutText(const char* text, char** out) {
  if (!text || !*text) {
    *out = nullptr;
    return 0;
  }
  const size_t length = std::strlen(text);
  void* buffer = nullptr;
  // One byte more for the terminating NUL: "abc" takes 4 bytes, and the copy below brings the NUL
  // along.
  if (long rc = AllocBuffer(&buffer, length + 1)) return rc;
  std::memcpy(buffer, text, length + 1);
  *out = static_cast<char*>(buffer);
  return 0;
}

// Goes through c_str, so a string with an embedded NUL is cut there.
long OutText(const std::string& text, char** out) { return OutText(text.c_str(), out); }

long OutWide(const wchar_t* text, wchar_t** out) {
  if (!text || !*text) {
    *out = nullptr;
    return 0;
  }
  const size_t length = std::wcslen(text);
  void* buffer = nullptr;
  // The size is in bytes while wmemcpy counts characters: with a 4-byte wchar_t, 2 characters need
  // (2 + 1) * 4 = 12 bytes.
  if (long rc = AllocBuffer(&buffer, (length + 1) * sizeof(wchar_t))) return rc;
  std::wmemcpy(static_cast<wchar_t*>(buffer), text, length + 1);
  *out = static_cast<wchar_t*>(buffer);
  return 0;
}

long OutWide(const std::wstring& text, wchar_t** out) { return OutWide(text.c_str(), out); }

long OutBytes(const unsigned char* data, unsigned long length, unsigned char** out, unsigned long* outLength) {
  // Null and 0 are stored together, so a caller can test either one. When allocation fails below,
  // neither is written.
  if (!data || length == 0) {
    *out = nullptr;
    *outLength = 0;
    return 0;
  }
  void* buffer = nullptr;
  if (long rc = AllocBuffer(&buffer, length)) return rc;
  std::memcpy(buffer, data, length);
  *out = static_cast<unsigned char*>(buffer);
  *outLength = length;
  return 0;
}

// A value the body returns passes unchanged; only exceptions are translated. Being noexcept with a
// catch-all, it keeps exceptions from crossing the C interface.
long GuardedCall(long (*body)(void*), void* context) noexcept {
  try {
    return body(context);
  } catch (const JVOCrypt2Lib::CryptException& e) {
    return CryptCode(e.GetErrorNumber());
  } catch (const JVOTsp2Lib::TspException& e) {
    return TspCode(e.GetErrorNumber());
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    // The card, or the device behind the module, gone: the road's one code for it, as a store
    // opened without a card answers.
    if (JVOPKCS11Lib::PKCS11Exception::CardGone(e.code)) return CryptCode(JVOCrypt2Lib::CRYPT_CARD_NOT_INSERTED);
    // Another program holds the card: as the crypto library answers it at the signature.
    if (e.code == JVOPKCS11Lib::PKCS11_CARD_IN_USE) return CryptCode(JVOCrypt2Lib::CRYPT_CARD_IN_USE);
    if (e.code == JVOPKCS11Lib::PKCS11_SERVICE_BUSY) return CryptCode(JVOCrypt2Lib::CRYPT_CARD_SERVICE_BUSY);
    return Pkcs11Code(e.code);
  } catch (...) {
    // Whatever is not one of the three library exceptions ends here, std::bad_alloc among them.
    return kMemoryError;
  }
}

// Returns a copy made under the lock, so a later PnwInitializeLibrary cannot change the text while
// a caller reads it.
std::wstring HomePath() {
  std::lock_guard<std::mutex> lock(g_homeMutex);
  return g_homePath;
}

// A length of 0 means that the text is NUL-terminated and is measured here.
std::wstring MultiByte2WideChar(const char* text, unsigned long length, const char* fromEncoding) {
  if (!text || !*text) return std::wstring();
  std::string bytes(text, length ? length : std::strlen(text));
  // Up to the first NUL, as the converted text ends there.
  bytes.resize(std::strlen(bytes.c_str()));
  return jvo::ToWide(bytes, fromEncoding);
}

std::wstring MultiByte2WideChar(const std::string& text, const char* fromEncoding) {
  return MultiByte2WideChar(text.c_str(), static_cast<unsigned long>(text.size()), fromEncoding);
}

std::string WideChar2String(const wchar_t* text, const char* toEncoding) {
  if (!text || !*text) return std::string();
  return jvo::FromWide(text, toEncoding);
}

std::string WideChar2String(const wchar_t* text, bool ascii) { return WideChar2String(text, ascii ? "ASCII" : "UTF-8"); }

void TrimLeft(std::string& text, const char* set) {
  if (!set) return;
  const size_t first = text.find_first_not_of(set);
  // When each character belongs to the set, find gives npos and the whole text goes. For "  ab"
  // and a set of one space, first is 2 and two characters are erased.
  text.erase(0, first == std::string::npos ? text.size() : first);
}

void TrimRight(std::string& text, const char* set) {
  if (!set) return;
  const size_t last = text.find_last_not_of(set);
  // Erases from one past the last character kept: "ab  " gives last 1 and is cut at 2. Without a
  // character to keep, it is cut at 0.
  text.erase(last == std::string::npos ? 0 : last + 1);
}

void Trim(std::string& text, const char* set) {
  TrimRight(text, set);
  TrimLeft(text, set);
}

int FileExists(const char* path) {
  if (!path || !*path) return 0;
  if (access(path, R_OK) == 0) return 1;
  // It is there, only reading is denied.
  struct stat st;
  // errno is compared before stat runs, because stat may overwrite it. The && keeps that order.
  return errno == EACCES && stat(path, &st) == 0 ? 1 : 0;
}

}  // namespace PenwickLib

using namespace PenwickLib;

namespace {

// Codes of the PDF library form one range, both ends included, and are returned without a family
// prefix, so FamilyText tests for them before splitting the code.
constexpr unsigned long kPadesFirst = JVOPDF_E_INVALIDARG;
constexpr unsigned long kPadesLast = JVOPDF_E_LAST;

// The text of a family code; empty when there is none.
std::wstring FamilyText(unsigned long code, int language, long* result) {
  if (code >= kPadesFirst && code <= kPadesLast) {
    unsigned int length = 0;
    const unsigned int lang = static_cast<unsigned int>(language);
    // Asks with a null buffer first: JVOPDF_E_BUFFER is the expected answer and length then holds
    // the room needed. Another code goes to the caller through result.
    long rc = JVOPDF_GetErrorMessage(static_cast<long>(code), nullptr, &length, lang);
    if (rc != JVOPDF_E_BUFFER) {
      *result = rc;
      return std::wstring();
    }
    std::vector<wchar_t> text(length);
    rc = JVOPDF_GetErrorMessage(static_cast<long>(code), text.data(), &length, lang);
    if (rc != 0) {
      *result = rc;
      return std::wstring();
    }
    return L"Velmark:" + std::wstring(text.data());
  }
  // Undoes FamilyCode: the low 16 bits are the cause, the rest names the family. CryptCode(100)
  // comes back as cause 100 under the crypto prefix.
  const int cause = static_cast<int>(code & 0xFFFF);
  switch (code >> 16) {
    case PNW_E_PKCS11_BASE >> 16: {
      const JVOPKCS11Lib::Language::LangID lang =
          language == 0 || language == 1 ? static_cast<JVOPKCS11Lib::Language::LangID>(language)
                                         : JVOPKCS11Lib::Language::English;
      // The exception is built only to look its description up and is not thrown.
      return L"JVOPkcs11:" +
             std::wstring(JVOPKCS11Lib::PKCS11Exception(cause, nullptr).GetErrorDescription(lang).c_str());
    }
    case PNW_E_TSP_BASE >> 16:
      return L"JVOTsp2:" + std::wstring(JVOTsp2Lib::TspException(cause, nullptr).GetErrorDescription());
    case PNW_E_CRYPT_BASE >> 16:
      return L"JVOCrypt2:" + std::wstring(JVOCrypt2Lib::CryptException(cause, nullptr).GetErrorDescription());
    default:
      // An unknown family leaves result at 0, which PnwGetErrorMessage turns into kNotFound.
      return std::wstring();
  }
}

}  // namespace

extern "C" {

long PnwInitializeLibrary(const wchar_t* homeFolder) {
  return Guarded([&] {
    long rc;
    if (!JVOCrypt2_Initialize(1)) {
      // The PDF library and the signer are not started when the crypto library fails.
      rc = CryptCode(100);
    } else {
      rc = JVOPDF_InitLibrary(nullptr, nullptr, nullptr, 0);
      if (rc == 0) rc = JVOPDF_InitThread();
      // Made now, after the crypto library: it goes before the crypto library at exit.
      PnwSigner();
    }
    // Null or empty keeps the folder set earlier. A path of 1500 characters is stored as its first
    // 1023.
    if (homeFolder && *homeFolder) {
      std::lock_guard<std::mutex> lock(g_homeMutex);
      g_homePath.assign(homeFolder, std::min(std::wcslen(homeFolder), kHomePathCapacity - 1));
    }
    return rc;
  });
}

long PnwFinalizeLibrary(void) {
  return Guarded([] {
    // Closes the thread before the library, the reverse of the start. Both calls run even if the
    // first fails, and the thread's error takes precedence.
    const long thread = JVOPDF_CloseThread();
    const long library = JVOPDF_CloseLibrary();
    return thread != 0 ? thread : library;
  });
}

long PnwGetVersionLibrary(wchar_t** version) {
  if (!version) return kParameterError;
  return Guarded([&] { return OutWide(kLibraryVersion, version); });
}

long PnwFreeBuffer(void* buffer) {
  FreeBuffer(buffer);
  return 0;
}

long PnwGetErrorMessage(unsigned long code, int language, wchar_t** message) {
  if (!message) return kParameterError;
  return Guarded([&] {
    long result = 0;
    const std::wstring text = FamilyText(code, language, &result);
    if (text.empty()) {
      *message = nullptr;
      // An error from the PDF library's lookup wins over the general kNotFound.
      return result != 0 ? result : kNotFound;
    }
    return OutWide(text, message);
  });
}

long PnwBase64Decode(const char* base64, unsigned char** data, unsigned long* length) {
  if (!base64 || !data || !length) return kParameterError;
  return Guarded([&] {
    // Decoded straight into the caller's buffer.
    const size_t textLength = std::strlen(base64);
    // Negative for a text that cannot be decoded, 0 for one without data. Both give the decoding
    // error, but only 0 clears the outputs.
    const long long size = JVO_base64_decoded_size(base64, textLength);
    if (size <= 0) {
      if (size == 0) {
        *data = nullptr;
        *length = 0;
      }
      return CryptCode(JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR);
    }
    void* buffer = nullptr;
    if (long rc = AllocBuffer(&buffer, static_cast<unsigned long>(size))) return rc;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    *length = static_cast<unsigned long>(JVO_base64_decode_into(bytes, static_cast<size_t>(size), base64, textLength));
    *data = bytes;
    return 0L;
  });
}

long PnwBase64Encode(const unsigned char* data, unsigned long length, char** base64) {
  if (!data || !base64) return kParameterError;
  // A null data pointer was refused above as kParameterError; a valid pointer with length 0 gets
  // the crypto library's code instead.
  return Guarded([&] {
    // The crypto library's refusals: no bytes (invalid parameter), more than the encoder takes.
    if (length == 0) return CryptCode(JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
    if (length > static_cast<unsigned long>(LONG_MAX)) return CryptCode(JVOCrypt2Lib::CRYPT_BASE64_ENCODING_ERROR);
    // Encoded straight into the caller's buffer.
    const size_t size = JVO_base64_encoded_length(static_cast<long>(length), 0, nullptr);
    void* buffer = nullptr;
    // One more byte for the NUL: 3 bytes encode to 4 characters, so 5 are allocated.
    if (long rc = AllocBuffer(&buffer, static_cast<unsigned long>(size + 1))) return rc;
    JVO_base64_encode_into(static_cast<char*>(buffer), data, static_cast<long>(length), 0, nullptr);
    *base64 = static_cast<char*>(buffer);
    return 0L;
  });
}

long PnwComputeHash(const char* base64Data, int algorithm, char** base64Digest) {
  if (!base64Data || !base64Digest) return kParameterError;
  return Guarded([&] {
    // A text that cannot be decoded is what the caller learns of, before a refused algorithm;
    // only a refused algorithm costs a scan of the text for it.
    std::unique_ptr<JVOCrypt2Lib::CryptHash> hash;
    try {
      // The constructor throws for an algorithm it refuses, before any data is read.
      hash.reset(new JVOCrypt2Lib::CryptHash(static_cast<JVOCrypt2Lib::CryptHash::cptHashAlgorithm>(algorithm)));
    } catch (const JVOCrypt2Lib::CryptException&) {
      if (JVO_base64_decoded_size(base64Data, std::strlen(base64Data)) < 0)
        return CryptCode(JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR);
      // The text is decodable, so the refusal itself goes on to GuardedCall.
      throw;
    }
    // The data is hashed as it is decoded, block by block.
    JVOCrypt2Lib::Base64Input data(base64Data);
    std::vector<char> block(64 * 1024);
    // A short last read fails but still delivers bytes, hence the gcount test: 100000 bytes arrive
    // as 65536 and 34464, and the next read, with none, ends the loop.
    while (data.read(block.data(), static_cast<std::streamsize>(block.size())) || data.gcount() > 0)
      hash->Update(reinterpret_cast<const unsigned char*>(block.data()), static_cast<unsigned long>(data.gcount()));
    // Bad Base64 ends the loop just as the end of the data does, so it must be told apart before
    // the digest is finished.
    if (data.Failed()) return CryptCode(JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR);
    JVOCrypt2Lib::CryptArray<unsigned char> digest;
    hash->Finish(digest);
    JVOCrypt2Lib::StlString text;
    if (digest.GetSize() != 0)
      JVOCrypt2Lib::CryptUtils::Base64Encode(digest, text, JVOCrypt2Lib::CryptUtils::cptLineBreakNone);
    // An empty digest leaves text empty and is reported as an error, where OutText alone would
    // give null and 0.
    if (text.empty()) {
      *base64Digest = nullptr;
      return CryptCode(JVOCrypt2Lib::CRYPT_HASH_GENERATION_ERROR);
    }
    return OutText(text.c_str(), base64Digest);
  });
}

}  // extern "C"
