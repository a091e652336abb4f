// What the engine adds to the library's codes (jvo/pki/ErrorInfo.h names them all).
#pragma once

#include "jvo/pki/ErrorInfo.h"

namespace JVOPkiLib {

constexpr long kCryptoStopFailed = 0x87810064L; // the crypto library did not stop cleanly

// The collector's level of the engine's warnings: an operation that succeeded but passed something
// over (a damaged card object, a CA certificate not installed). Below the JSON refusals' 10.
constexpr int kWarningLevel = 5;
// ... of a refusal that ends an operation with a code of its own, as a refused JSON request's.
constexpr int kRefusalLevel = 10;

}  // namespace JVOPkiLib
