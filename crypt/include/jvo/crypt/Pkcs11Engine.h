// OpenSSL's PKCS#11 engine (libp11's, id "pkcs11"), loaded through OpenSSL's "dynamic" engine,
// and the PIN-dialog library whose dialog asks for the PIN when the engine logs in to load a key.
// The engine is the process's: the copies of this library in one process (the PKI library's, the
// signing library's) use the one in OpenSSL's list, each with its own PIN-dialog library, and its
// instances are finished with the last user of the engine and of the card module. Key loads,
// renewals and Finish run under the card lock (JVOPKCS11Lib::CardLock).
#pragma once

#include <openssl/types.h>

#include <cstddef>

#include "jvo/PinDialogLibrary.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

class Pkcs11Engine {
 public:
  Pkcs11Engine();
  virtual ~Pkcs11Engine();

  // 1 when the engine "pkcs11" is (or becomes) available to this copy, else 0. Opens the
  // PIN-dialog library first: without it (or its EnginePINCb) the engine is not used. An engine
  // that another copy loaded is used as it is; a second Load of this copy opens nothing again.
  static int Load(const StlStringW& enginePath, const StlStringW& modulePath);
  // 1 when OpenSSL's engine list holds an engine "pkcs11".
  static int IsLoaded();
  // Loads the engine file soPath under id through the "dynamic" engine, gives it the PKCS#11
  // module and initialises it; 1 when the engine is (or already was) in the list and ready.
  static int LoadEngine(const char* id, const char* soPath, const char* modulePath);
  // This copy stops using the engine and closes its PIN-dialog library; the engine (and every
  // instance Renew replaced) is finished and taken out of OpenSSL's list when nobody else in the
  // process uses it or the card module. 0 when no engine "pkcs11" is known, else 1.
  static int Finish();
  // The engine "pkcs11" with a new structural reference (ENGINE_free), or null.
  static ENGINE* GetEngine();
  // The PIN-dialog library's table of PIN callbacks (from its EnginePINCb); null when unbound.
  static void* GetEnginePinCb();

  // Makes OpenSSL's "dynamic" engine available (the crypto library's start-up).
  static void MakeDynamicAvailable();

  // The name under which the engine finds a key: "slot_" + the slot ID in decimal + "-id_" + the
  // CKA_ID in lower-case hex ("slot_10-id_01ab"). The engine reads the slot as a decimal number.
  static StlString KeyName(unsigned long slotID, const unsigned char* id, size_t idLength);
  // Loads the private key keyName through the engine; the engine logs in to the token when the key
  // needs it and asks for the PIN through the PIN-dialog library, except after the caller's own
  // login (afterLogin): then it asks nobody. Returns a key the caller frees. Holds the card
  // (JVOPKCS11Lib::CardLock) meanwhile. When the token's sessions went since the engine was loaded,
  // or a load after the caller's login fails, a fresh engine instance loads the key. Raises
  // CryptException: CRYPT_INTERNAL_ERROR "Cannot get engine." without the engine,
  // CRYPT_CARD_NOT_INSERTED the card or key cannot be reached, CRYPT_USER_ABORTED the PIN entry was
  // cancelled or the login failed, CRYPT_PIN_BLOCKED the PIN is blocked, CRYPT_WRONG_PIN wrong PIN,
  // CRYPT_PRIVATE_KEY_UNREADABLE any other failure.
  static EVP_PKEY* LoadPrivateKey(const char* keyName, int afterLogin = 0);
  // Replaces the engine in OpenSSL's list by a fresh instance of the same engine file, with new
  // sessions and no login state of its own (the token's sessions are gone); the old instance is
  // kept, unused, until Finish. 1 when it was replaced.
  static int Renew();

 private:
  static void* m_hEnginePinLib;
  static JVO_EnginePINCbFn fnEnginePINCb;
};

}  // namespace JVOCrypt2Lib
