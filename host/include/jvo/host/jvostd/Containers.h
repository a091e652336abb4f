// The host's vector, byte array and iterator: the class libraries' containers with the
// standard-library-like members, an iterator that hands out element addresses, and an array
// that keeps spare capacity. Errors are StdLibException STDLIB_OUT_OF_BOUNDS (index) and
// STDLIB_OUT_OF_MEMORY (storage).
#pragma once

#include "jvo/classlib/Containers.h"
#include "jvo/host/jvostd/Exception.h"

namespace jvostd {

struct ContainerTraits {
  static constexpr bool kIterable = true;
  static constexpr bool kOrdered = false;
  static constexpr unsigned kVectorFeatures =
      JVOClassLib::kVectorStd | JVOClassLib::kVectorPointerIterator;
  [[noreturn]] static void Bounds() { StdLibException::Throw(STDLIB_OUT_OF_BOUNDS); }
  [[noreturn]] static void Shrink() { StdLibException::Throw(STDLIB_OUT_OF_BOUNDS); }
  [[noreturn]] static void Memory() { StdLibException::Throw(STDLIB_OUT_OF_MEMORY); }
  // Null items with a non-zero count.
  [[noreturn]] static void BadArgument() { StdLibException::Throw(STDLIB_OUT_OF_BOUNDS); }
};

template <class T>
using JVOVector = JVOClassLib::Vector<T, ContainerTraits>;
template <class T>
using JVOArray = JVOClassLib::GrowableArray<T, ContainerTraits>;
template <class T>
using JVOIterator = JVOClassLib::Iterator<T, ContainerTraits>;
template <class T>
using JVOVectorIterator = JVOClassLib::VectorIterator<T, ContainerTraits>;

}  // namespace jvostd
