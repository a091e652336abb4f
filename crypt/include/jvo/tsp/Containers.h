// Byte array, vector and iterators of the time-stamp library.
#pragma once

#include "jvo/classlib/Containers.h"
#include "jvo/tsp/TspException.h"

namespace JVOTsp2Lib {

struct TspContainerTraits {
  static constexpr bool kIterable = true;
  static constexpr bool kOrdered = false;
  [[noreturn]] static void Bounds() { TspException::Throw(TSP_OUT_OF_BOUNDS, nullptr); }
  [[noreturn]] static void Shrink() { TspException::Throw(TSP_BAD_PARAMETER, nullptr); }
  [[noreturn]] static void Memory() { TspException::Throw(TSP_OUT_OF_MEMORY, nullptr); }
  [[noreturn]] static void BadArgument() { TspException::Throw(TSP_BAD_PARAMETER, nullptr); }
};

template <class T>
using TspArray = JVOClassLib::Array<T, TspContainerTraits>;
template <class T>
using TspVector = JVOClassLib::Vector<T, TspContainerTraits>;
template <class T>
using TspIterator = JVOClassLib::Iterator<T, TspContainerTraits>;
template <class T>
using TspVectorIterator = JVOClassLib::VectorIterator<T, TspContainerTraits>;

}  // namespace JVOTsp2Lib
