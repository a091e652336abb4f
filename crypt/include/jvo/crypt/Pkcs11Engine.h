// The card's private keys for OpenSSL, and the PIN-dialog library whose dialog asks for the PIN
// when a key needs a login. A key loaded here is a card key (jvo/crypt/CardKey.h): an OpenSSL key
// whose private operation the token library makes on the card, over the library's module
// (X509Pkcs11Store::m_pModule). No OpenSSL engine is loaded: the engine path of the library's
// PKCS#11 start only says that keys are wanted. Key loads and Finish run under the card lock
// (JVOPKCS11Lib::CardLock).
#pragma once

#include <cstddef>

#include "jvo/PinDialogLibrary.h"
#include "jvo/crypt/StlString.h"

#include <openssl/types.h>

namespace JVOCrypt2Lib {

class Pkcs11Engine {
 public:
  Pkcs11Engine();
  virtual ~Pkcs11Engine();

  // 1 when this copy's card keys are (or become) ready, else 0. Opens the PIN-dialog library
  // first: without it (or its EnginePINCb) no key is loaded. A second Load opens nothing again.
  // The engine path names no file that is opened.
  static int Load(const StlStringW& enginePath, const StlStringW& modulePath);
  // 1 when this copy's card keys are ready.
  static int IsLoaded();
  // Makes this copy's card keys ready; 1 when they are (or already were), 0 for a null argument.
  // The file is not opened.
  static int LoadEngine(const char* id, const char* soPath, const char* modulePath);
  // This copy loads no more keys and closes its PIN-dialog library. 0 when its keys were not
  // ready, else 1.
  static int Finish();
  // The PIN-dialog library's table of PIN callbacks (from its EnginePINCb); null when unbound.
  static void* GetEnginePinCb();

  // The name under which a key is loaded: "slot_" + the slot ID in decimal + "-id_" + the CKA_ID
  // in lower-case hex ("slot_10-id_01ab").
  static StlString KeyName(unsigned long slotID, const unsigned char* id, size_t idLength);
  // Loads the private key keyName from the card; returns a key the caller frees. Unless the
  // caller logged the slot in already (afterLogin), the slot is logged in first when it is not,
  // the PIN asked for through the PIN-dialog library (or on the PIN pad). Holds the card
  // (JVOPKCS11Lib::CardLock) meanwhile. Raises CryptException: CRYPT_INTERNAL_ERROR
  // "Cannot get engine." when the keys are not ready, CRYPT_CARD_NOT_INSERTED the card or key
  // cannot be reached, CRYPT_USER_ABORTED the PIN entry was cancelled or the login failed,
  // CRYPT_PIN_BLOCKED the PIN is blocked, CRYPT_WRONG_PIN wrong PIN, CRYPT_PRIVATE_KEY_UNREADABLE
  // any other failure (a name of another form among them).
  // certificateKey, when given, is the public key of the certificate the key is for: the key is
  // the one of that certificate (CardKey::Load); none of it raises CRYPT_SIGNER_KEY_UNUSABLE, and
  // one that may not sign CRYPT_PRIVATE_KEY_UNREADABLE.
  static EVP_PKEY* LoadPrivateKey(const char* keyName, int afterLogin = 0, const EVP_PKEY* certificateKey = nullptr);

 private:
  static void* m_hEnginePinLib;
  static JVO_EnginePINCbFn fnEnginePINCb;
};

}  // namespace JVOCrypt2Lib
