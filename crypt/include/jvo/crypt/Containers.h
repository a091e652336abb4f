// Byte array, vector and iterators of the crypto library.
#pragma once

#include "jvo/classlib/Containers.h"
#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

// Error policy handed to the shared container templates, which turns their failures into
// CryptException with this library's codes. Each handler is [[noreturn]], so it must leave by
// throwing; returning would be undefined behaviour.
struct CryptContainerTraits {
  static constexpr bool kIterable = true;
  static constexpr bool kOrdered = false;
  [[noreturn]] static void Bounds() { CryptException::Throw(CRYPT_OUT_OF_BOUNDS, nullptr); }
  [[noreturn]] static void Shrink() { CryptException::Throw(CRYPT_INVALID_PARAMETER, nullptr); }
  [[noreturn]] static void Memory() { CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr); }
  // Same code as Shrink, so a caller cannot tell the two apart by number.
  [[noreturn]] static void BadArgument() { CryptException::Throw(CRYPT_INVALID_PARAMETER, nullptr); }
};

// All four aliases use the same traits, so arrays, vectors and their iterators report errors
// alike.
template <class T>
using CryptArray = JVOClassLib::Array<T, CryptContainerTraits>;
template <class T>
using CryptVector = JVOClassLib::Vector<T, CryptContainerTraits>;
template <class T>
using CryptIterator = JVOClassLib::Iterator<T, CryptContainerTraits>;
template <class T>
using CryptVectorIterator = JVOClassLib::VectorIterator<T, CryptContainerTraits>;

}  // namespace JVOCrypt2Lib
