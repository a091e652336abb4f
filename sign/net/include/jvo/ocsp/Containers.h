// Byte array, vector and iterators of the OCSP library.
#pragma once

#include "jvo/classlib/Containers.h"
#include "jvo/ocsp/OcspException.h"

namespace JVOOcsp2Lib {

struct OcspContainerTraits {
  static constexpr bool kIterable = true;
  static constexpr bool kOrdered = false;
  [[noreturn]] static void Bounds() { OcspException::Throw(103, nullptr); }
  [[noreturn]] static void Shrink() { OcspException::Throw(102, nullptr); }
  [[noreturn]] static void Memory() { OcspException::Throw(104, nullptr); }
  [[noreturn]] static void BadArgument() { OcspException::Throw(102, nullptr); }
};

template <class T>
using OcspArray = JVOClassLib::Array<T, OcspContainerTraits>;
template <class T>
using OcspVector = JVOClassLib::Vector<T, OcspContainerTraits>;
template <class T>
using OcspIterator = JVOClassLib::Iterator<T, OcspContainerTraits>;
template <class T>
using OcspVectorIterator = JVOClassLib::VectorIterator<T, OcspContainerTraits>;

}  // namespace JVOOcsp2Lib
