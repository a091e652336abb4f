// Byte array, vector and iterators of the crypto library.
#pragma once

#include "jvo/classlib/Containers.h"
#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

struct CryptContainerTraits {
  static constexpr bool kIterable = true;
  static constexpr bool kOrdered = false;
  [[noreturn]] static void Bounds() { CryptException::Throw(103, nullptr); }
  [[noreturn]] static void Shrink() { CryptException::Throw(102, nullptr); }
  [[noreturn]] static void Memory() { CryptException::Throw(104, nullptr); }
  [[noreturn]] static void BadArgument() { CryptException::Throw(102, nullptr); }
};

template <class T>
using CryptArray = JVOClassLib::Array<T, CryptContainerTraits>;
template <class T>
using CryptVector = JVOClassLib::Vector<T, CryptContainerTraits>;
template <class T>
using CryptIterator = JVOClassLib::Iterator<T, CryptContainerTraits>;
template <class T>
using CryptVectorIterator = JVOClassLib::VectorIterator<T, CryptContainerTraits>;

}  // namespace JVOCrypt2Lib
