// DER encoding of the time-stamp library's OpenSSL objects.
#pragma once

#include "jvo/tsp/Containers.h"
#include "jvo/tsp/TspException.h"

namespace JVOTsp2Lib {

// The DER of object, encoded twice: once for the length, once into a buffer of that length. A
// length of 0 or less gives an empty array; the two passes disagreeing raises mismatchCode.
template <class T>
TspArray<unsigned char> EncodeDer(T* object, int (*encode)(const T*, unsigned char**), int mismatchCode) {
  const int length = encode(object, nullptr);
  if (length <= 0) return TspArray<unsigned char>();
  TspArray<unsigned char> der(static_cast<unsigned long>(length));
  unsigned char* p = der.GetData();
  if (encode(object, &p) != length) TspException::Throw(mismatchCode, nullptr);
  return der;
}

}  // namespace JVOTsp2Lib
