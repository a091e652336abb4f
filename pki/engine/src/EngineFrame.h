// The common frame of the engine's operations (internal to the engine's sources).
#pragma once

#include <new>

#include "jvo/pki/engine/EngineCodes.h"
#include "jvo/pki/engine/TJVOPkiDll.h"

namespace JVOPkiLib {

// Not initialised: the work is not done. An exception out of the work is a failure of memory or
// an unexpected one.
template <class Work>
long TJVOPkiDll::Frame(Work&& work) {
  if (!IsInitialized()) return SetLastError(PKI_E_NOT_INITIALIZED);
  long result;
  try {
    result = work();
  } catch (const std::bad_alloc&) {
    result = PKI_E_NO_MEMORY;
  } catch (...) {
    result = PKI_E_INTERNAL;
  }
  return SetLastError(result);
}

}  // namespace JVOPkiLib
