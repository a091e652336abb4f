// The one rule by which the PKI library's classes turn a class-library exception into a result
// code: a CryptException becomes 0x8781xxxx, a PKCS11Exception 0x8783xxxx (the low 16 bits of
// its number), which TErrorInfo::Convert maps for callers.
#pragma once

#include "jvo/crypt/CryptException.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pkcs11/PKCS11Exception.h"

namespace JVOPkiLib {

// Runs f: 0 when it returns, the family code of a class-library exception, otherFailure for
// any other exception.
template <class F>
long WrapLibraryErrors(F&& f, long otherFailure) {
  try {
    f();
    return 0;
  } catch (const JVOCrypt2Lib::CryptException& e) {
    return CryptErrorCode(e.GetErrorNumber());
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    return Pkcs11ErrorCode(e.code);
  } catch (...) {
    return otherFailure;
  }
}

}  // namespace JVOPkiLib
