// The one checking helper for Cryptoki calls, and blank-padded field decoding.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo/pkcs11/Utils.h"

namespace JVOPKCS11Lib {

// Whether a result says the token's sessions are gone (the card was taken out, or taken out and
// put back, or another card is in).
inline bool SessionsGone(CK_RV rv) {
  return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED ||
         rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// Has the module look at its readers again. OpenSC's module sees a card taken out, or taken out
// and put back, only when asked about its slots: until then it opens sessions that fail as the
// old ones, and, asked, it closes the sessions from before. The answer is not needed.
inline void AskForSlots(CK_FUNCTION_LIST* functions) {
  CK_ULONG count = 0;
  functions->C_GetSlotList(CK_FALSE, nullptr, &count);
}

inline bool IsHarmless(CK_RV rv, HarmlessCodes harmless) {
  for (CK_RV code : harmless)
    if (rv == code) return true;
  return false;
}

// The check of every Cryptoki call: CKR_OK and the codes the call names as harmless for it are
// returned as they are; any other result throws the library code of the failure, naming the
// function.
inline CK_RV Check(CK_RV rv, const char* function, HarmlessCodes harmless = {}) {
  CardLock::CardCallAnswered();
  if (rv == CKR_OK || IsHarmless(rv, harmless)) return rv;
  // A module that a start again left unstarted has no token until it starts.
  if (rv == CKR_CRYPTOKI_NOT_INITIALIZED && PKCS11Module::Unstarted()) rv = CKR_TOKEN_NOT_PRESENT;
  if (SessionsGone(rv)) NoteSessionsLost();
  PKCS11Exception::Throw(PKCS11Exception::ConvertCryptokiErrorCode(rv), function);
}

template <class Call>
CK_RV Session::Retried(Call call) {
  return Retried(call, [] {});
}

template <class Call, class BeforeAgain>
CK_RV Session::Retried(Call call, BeforeAgain beforeAgain) {
  const CK_RV rv = call(m_handle);
  if (!SessionsGone(rv)) return rv;
  // A module may still show a session that went with the card as open (OpenSC's answers its
  // C_GetSessionInfo), and open new ones that fail alike until it looks at the card: the call is
  // made once more on a fresh session, after the module was asked for its slots. With the card
  // out no session opens, and the first answer stands.
  NoteSessionsLost();
  Drop();
  try {
    Open(1);
  } catch (const PKCS11Exception&) {
    return rv;
  }
  beforeAgain();
  CK_RV again = call(m_handle);
  if (again != CKR_DEVICE_REMOVED) return again;
  // Still the card out on a fresh session while the slot shows it in: the module keeps a dead
  // card (OpenSC's, when pcsc-lite never told it of the card taken out and put back) until it is
  // finalised. It is started again, and the call made once more on a session of the new start,
  // for the same card only (another card in the slot then gets CKR_TOKEN_NOT_RECOGNIZED, no call);
  // another copy of the library in a card operation meanwhile gets CKR_OPERATION_ACTIVE.
  const CK_RV restart = PKCS11Module::StartAgain(m_functions, m_slotID);
  if (restart == CKR_OPERATION_ACTIVE || restart == CKR_TOKEN_NOT_RECOGNIZED) return restart;
  if (restart != CKR_OK) return again;
  try {
    Open(1);
  } catch (const PKCS11Exception&) {
    return again;
  }
  beforeAgain();
  return call(m_handle);
}

template <class Call>
CK_RV Slot::WithLogin(Call call, CK_OBJECT_HANDLE* object) {
  const CK_RV rv = call();
  // Another program's wrong PIN cleared the card's verification since our login.
  if (rv != CKR_USER_NOT_LOGGED_IN || !RenewLogin()) return rv;
  if (object) *object = Current(*object);
  return call();
}

// A blank-padded UTF-8 field of a Cryptoki structure as wide text.
inline std::wstring FieldText(const unsigned char* field, size_t size) {
  return Utils::MultiByte2WideChar(
      Utils::DecodeCryptokiString(std::string(reinterpret_cast<const char*>(field), size)), "UTF-8");
}

}  // namespace JVOPKCS11Lib
