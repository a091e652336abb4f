// Byte array, vector and iterators of the OCSP library.
#pragma once

#include "jvo/classlib/Containers.h"
#include "jvo/ocsp/OcspException.h"

namespace JVOOcsp2Lib {

struct OcspContainerTraits {
  static constexpr bool kIterable = true;
  static constexpr bool kOrdered = false;
  [[noreturn]] static void Bounds() { OcspException::Throw(OCSP_E_OUT_OF_BOUNDS, nullptr); }
  [[noreturn]] static void Shrink() { OcspException::Throw(OCSP_E_BAD_PARAMETER, nullptr); }
  [[noreturn]] static void Memory() { OcspException::Throw(OCSP_E_OUT_OF_MEMORY, nullptr); }
  [[noreturn]] static void BadArgument() { OcspException::Throw(OCSP_E_BAD_PARAMETER, nullptr); }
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
