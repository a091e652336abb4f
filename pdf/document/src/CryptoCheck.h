// The failures of the PDF core's crypto classes (ciphers, digests, random bytes) and the one check
// of their OpenSSL calls.
#pragma once

#include <string>

#include "jvo/pdf/PDFException.h"

namespace JVOPDFCoreLib {

// The failure of a step: the PDFException with its message, code, class and operation.
[[noreturn]] inline void CryptoFailure(const std::string& message, e_errCodes code, const char* cls,
                                       const char* method) {
  throw PDFException(message, code, cls, method, nullptr);
}

// An OpenSSL call answers 1 for success; any other answer is the failure of the step.
inline void CheckOpenSSL(int rc, const char* message, e_errCodes code, const char* cls, const char* method) {
  if (rc != 1) CryptoFailure(message, code, cls, method);
}

}  // namespace JVOPDFCoreLib
