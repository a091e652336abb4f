// The common frame of the engine's operations (internal to the engine's sources).
#pragma once

#include <new>

#include "jvo/pki/engine/EngineCodes.h"
#include "jvo/pki/engine/TJVOPkiDll.h"

namespace JVOPkiLib {

// An unexpected failure inside an operation.
constexpr long kUnexpected = 0x87850005L;

template <class Work>
long TJVOPkiDll::Frame(Work&& work) {
  if (!IsInitialized()) return SetLastError(kNotInitialized);
  long result;
  try {
    result = work();
  } catch (const std::bad_alloc&) {
    result = kFailure;
  } catch (...) {
    result = kUnexpected;
  }
  return SetLastError(result);
}

}  // namespace JVOPkiLib
