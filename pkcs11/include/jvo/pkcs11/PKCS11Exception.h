// The one error type of the token library and the Cryptoki return value map.
#pragma once

#include <p11-kit/pkcs11.h>

#include <initializer_list>

#include "jvo/pkcs11/StlString.h"

namespace JVOPKCS11Lib {

struct Language {
  enum LangID : int { Czech = 0, Slovak = 1, English = 2 };
};

// Library error codes: 0-12 our own, 500-571 one per Cryptoki return value,
// 572 also a cancelled PIN entry, 580 every Cryptoki value not listed.
enum PKCS11ErrorCode : int {
  PKCS11_OK = 0,
  PKCS11_SYSTEM_CALL_FAILED = 1,
  PKCS11_ALGORITHM_NOT_SUPPORTED = 2,
  PKCS11_ATTRIBUTE_NOT_SET = 3,
  PKCS11_ATTRIBUTE_WRONG_TYPE = 4,
  PKCS11_NOT_IMPLEMENTED = 5,
  PKCS11_INVALID_ARGUMENT = 6,
  PKCS11_CALLBACKS_NOT_SET = 7,
  PKCS11_NOT_SUPPORTED = 8,
  PKCS11_OUT_OF_BOUNDS = 9,
  PKCS11_OUT_OF_MEMORY = 10,
  // Another process of the user's holds its turn on the card and is stopped, or its card calls
  // have not answered for the bound (CardLock): nothing was done on the card.
  PKCS11_CARD_IN_USE = 11,
  // The module's service (a TPM's resource manager) refused its start for the bound: busy with
  // other programs, or not running. Nothing was done on the card.
  PKCS11_SERVICE_BUSY = 12,
  // CKR_TOKEN_NOT_RECOGNIZED; also the library's answer for a token in the slot that is not the one
  // chosen (another card put in), to which no PIN is given.
  PKCS11_TOKEN_NOT_RECOGNIZED = 546,
  PKCS11_FUNCTION_CANCELED = 572,
  PKCS11_UNKNOWN_CRYPTOKI_ERROR = 580,
};

// The Cryptoki results that a card call takes as harmless besides CKR_OK, named where the call is
// made ({CKR_CRYPTOKI_ALREADY_INITIALIZED} for C_Initialize, {CKR_USER_ALREADY_LOGGED_IN} for a
// login that may find the user logged in): they are returned to the caller instead of thrown.
using HarmlessCodes = std::initializer_list<CK_RV>;

// No base class: thrown by value, caught by reference. Callers read both
// fields directly.
class PKCS11Exception {
 public:
  // A null function name gives an empty name.
  PKCS11Exception(int code, const char* function);
  // Code 0 and no function: lets Qt programs carry the exception in queued signals.
  PKCS11Exception() : code(PKCS11_OK), function("") {}

  [[noreturn]] static void Throw(int code, const char* function);
  static int ConvertCryptokiErrorCode(CK_RV rv);
  // The name of the Cryptoki value behind a library code ("CKR_GENERAL_ERROR" for 502), for log
  // lines; null for the library's own codes and for 580.
  static const char* CryptokiName(int code);
  // Whether the code says the card, or the device behind the module, is gone: CKR_DEVICE_ERROR,
  // CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT (the token library also answers the last for a
  // module's general error when no token is left, and for a module that cannot start again).
  static bool CardGone(int code);

  StlStringW GetErrorDescription(Language::LangID lang) const;

  int code;
  StlString function;  // "C_Login", "Slot::Sign", or empty
};

}  // namespace JVOPKCS11Lib
