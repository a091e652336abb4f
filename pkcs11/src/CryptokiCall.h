// The one checking helper for Cryptoki calls, and blank-padded field decoding.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/Utils.h"

namespace JVOPKCS11Lib {

// Whether a result says the token's sessions are gone (the card was taken out).
inline bool SessionsGone(CK_RV rv) {
  return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED ||
         rv == CKR_TOKEN_NOT_PRESENT;
}

// Throws the library code of a failed Cryptoki call, naming the function.
inline void Check(CK_RV rv, const char* function) {
  if (rv == CKR_OK) return;
  if (SessionsGone(rv)) NoteSessionsLost();
  PKCS11Exception::Throw(PKCS11Exception::ConvertCryptokiErrorCode(rv), function);
}

// A blank-padded UTF-8 field of a Cryptoki structure as wide text.
inline std::wstring FieldText(const unsigned char* field, size_t size) {
  return Utils::MultiByte2WideChar(
      Utils::DecodeCryptokiString(std::string(reinterpret_cast<const char*>(field), size)), "UTF-8");
}

}  // namespace JVOPKCS11Lib
