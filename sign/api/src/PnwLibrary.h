// What every function of the Pnw interface shares: handle objects and the registry of live
// handles, result buffers, the exception-to-code guard, the home folder and small text utilities.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "jvo/api/Pnw.h"

namespace PenwickLib {

constexpr long kHandleError = PNW_E_HANDLE;
constexpr long kParameterError = PNW_E_PARAMETER;
constexpr long kMemoryError = PNW_E_MEMORY;
constexpr long kNotFound = PNW_E_NOT_FOUND;

// A library error of a family: the low 16 bits of the cause under the family's prefix.
inline long FamilyCode(long prefix, int cause) { return prefix | (static_cast<long>(cause) & 0xFFFF); }
inline long CryptCode(int cause) { return FamilyCode(PNW_E_CRYPT_BASE, cause); }
inline long TspCode(int cause) { return FamilyCode(PNW_E_TSP_BASE, cause); }
inline long Pkcs11Code(int cause) { return FamilyCode(PNW_E_PKCS11_BASE, cause); }

// The live handles of the process (one set under a mutex): a handle is one of ours only from
// its creation to its release.
namespace HandleRegistry {
void Add(const void* object);
// False when the object was not live.
bool Remove(const void* object);
bool Contains(const void* object);
}  // namespace HandleRegistry

// The first member of every handle object: its size and its class tag, four ASCII characters.
struct HandleHeader {
  uint32_t size;
  char tag[4];
};

// Base of a handle class Derived (which defines kTag): writes the header and finds live objects
// of exactly this class.
template <class Derived>
class HandleObject {
 public:
  // The object a handle names, or null for a null, dead or foreign handle and for one whose size
  // or tag are not this class's (classes may share a tag and differ in size).
  static Derived* FromHandle(const void* handle) {
    if (!handle || !HandleRegistry::Contains(handle)) return nullptr;
    const HandleHeader* header = static_cast<const HandleHeader*>(handle);
    if (header->size != sizeof(Derived) || std::memcmp(header->tag, Derived::kTag, 4) != 0) return nullptr;
    return static_cast<Derived*>(const_cast<HandleObject*>(static_cast<const HandleObject*>(handle)));
  }

 protected:
  HandleObject() {
    m_header.size = static_cast<uint32_t>(sizeof(Derived));
    std::memcpy(m_header.tag, Derived::kTag, 4);
  }
  ~HandleObject() { std::memset(&m_header, 0, sizeof(m_header)); }
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

 private:
  HandleHeader m_header;
};

// Hands a new object out as a live handle.
template <class T, class Handle>
void Publish(std::unique_ptr<T> object, Handle** out) {
  HandleRegistry::Add(object.get());
  *out = reinterpret_cast<Handle*>(object.release());
}

// Ends a handle: 0, or kHandleError when it is not a live object of class T.
template <class T>
long Destroy(const void* handle) {
  T* object = T::FromHandle(handle);
  if (!object || !HandleRegistry::Remove(object)) return kHandleError;
  delete object;
  return 0;
}

// Result buffers: arrays of exactly the bytes asked for, released by FreeBuffer only.
long AllocBuffer(void** out, unsigned long size);
void FreeBuffer(void* buffer);

// Copies a result into a new buffer; an empty one stores null (and 0) and gives 0.
long OutText(const std::string& text, char** out);
long OutText(const char* text, char** out);
long OutWide(const std::wstring& text, wchar_t** out);
long OutWide(const wchar_t* text, wchar_t** out);
long OutBytes(const unsigned char* data, unsigned long length, unsigned char** out, unsigned long* outLength);

// Runs a function's work: the crypto, time-stamp and PKCS#11 libraries' exceptions become their
// family codes, anything else kMemoryError.
long GuardedCall(long (*body)(void*), void* context) noexcept;
template <class Body>
long Guarded(Body body) noexcept {
  return GuardedCall([](void* c) -> long { return (*static_cast<Body*>(c))(); }, &body);
}

// The home folder given to PnwInitializeLibrary (at most 1023 characters; empty before).
std::wstring HomePath();

// Conversions through iconv between a code set and UTF-32LE; empty on any failure.
std::wstring MultiByte2WideChar(const char* text, unsigned long length, const char* fromEncoding);
std::wstring MultiByte2WideChar(const std::string& text, const char* fromEncoding);
std::string WideChar2String(const wchar_t* text, bool ascii);
std::string WideChar2String(const wchar_t* text, const char* toEncoding);
// Remove the characters of set from the left, the right or both ends; a null set changes nothing.
void TrimLeft(std::string& text, const char* set);
void TrimRight(std::string& text, const char* set);
void Trim(std::string& text, const char* set);
// 1 when the path can be read, or exists but reading is denied; 0 otherwise.
int FileExists(const char* path);

}  // namespace PenwickLib
