// The one rule by which the PKI library's classes turn a class-library exception into a result
// code: a CryptException becomes 0x8781xxxx, a PKCS11Exception 0x8783xxxx (the low 16 bits of
// its number), which TErrorInfo::Convert maps for callers. Every call into the crypto library or
// the token library that can raise goes through WrapLibraryErrors.
#pragma once

#include <type_traits>
#include <utility>

#include "jvo/crypt/CryptException.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pkcs11/PKCS11Exception.h"

namespace JVOPkiLib {

// Runs f, which returns a result code or nothing: that code (0 for nothing), or the family code
// of the class-library exception it raised. Any other exception passes on to the caller's guard.
template <class F>
long WrapLibraryErrors(F&& f) {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return 0;
    } else {
      return f();
    }
  } catch (const JVOCrypt2Lib::CryptException& e) {
    return CryptErrorCode(e.GetErrorNumber());
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    return Pkcs11ErrorCode(e.code);
  }
}

// The same; any other exception gives otherFailure.
template <class F>
long WrapLibraryErrors(F&& f, long otherFailure) {
  try {
    return WrapLibraryErrors(std::forward<F>(f));
  } catch (...) {
    return otherFailure;
  }
}

}  // namespace JVOPkiLib
