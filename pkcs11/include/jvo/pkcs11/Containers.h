// Byte array and vector of the token library. Vector elements are plain
// values (enumerations, small records, pointers): the vector never owns
// what a pointer element points to.
#pragma once

#include "jvo/classlib/Containers.h"
#include "jvo/pkcs11/PKCS11Exception.h"

namespace JVOPKCS11Lib {

struct PKCS11ContainerTraits {
  static constexpr bool kIterable = false;
  static constexpr bool kOrdered = true;
  [[noreturn]] static void Bounds() { PKCS11Exception::Throw(PKCS11_OUT_OF_BOUNDS, ""); }
  [[noreturn]] static void Shrink() { PKCS11Exception::Throw(PKCS11_OUT_OF_BOUNDS, ""); }
  [[noreturn]] static void Memory() { PKCS11Exception::Throw(PKCS11_OUT_OF_MEMORY, ""); }
  [[noreturn]] static void BadArgument() { PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, ""); }
};

template <class T>
using PKCS11Array = JVOClassLib::Array<T, PKCS11ContainerTraits>;
template <class T>
using PKCS11Vector = JVOClassLib::Vector<T, PKCS11ContainerTraits>;

}  // namespace JVOPKCS11Lib
