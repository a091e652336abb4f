// The crypto library's codes for a card that refuses a login, whichever login it is: the token
// store's, a key load's, or a card key's context-specific login for one signature.
#pragma once

#include <p11-kit/pkcs11.h>

#include "jvo/crypt/CryptException.h"
#include "jvo/pkcs11/PKCS11Exception.h"

namespace JVOCrypt2Lib {

// The code for the token library's code of a Cryptoki answer: CRYPT_WRONG_PIN, CRYPT_PIN_BLOCKED,
// CRYPT_USER_ABORTED for a cancelled PIN entry or a failed login; 0 for any other answer.
inline int LoginRefusal(int pkcs11Code) {
  using JVOPKCS11Lib::PKCS11Exception;
  if (pkcs11Code == PKCS11Exception::ConvertCryptokiErrorCode(CKR_PIN_INCORRECT)) return CRYPT_WRONG_PIN;
  if (pkcs11Code == PKCS11Exception::ConvertCryptokiErrorCode(CKR_PIN_LOCKED)) return CRYPT_PIN_BLOCKED;
  if (pkcs11Code == JVOPKCS11Lib::PKCS11_FUNCTION_CANCELED ||
      pkcs11Code == PKCS11Exception::ConvertCryptokiErrorCode(CKR_FUNCTION_FAILED))
    return CRYPT_USER_ABORTED;
  return 0;
}

}  // namespace JVOCrypt2Lib
