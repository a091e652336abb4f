// OpenSSL's PKCS#11 engine (libp11's, id "pkcs11"), loaded through OpenSSL's "dynamic" engine,
// and the PIN-dialog library whose dialog asks for the PIN when the engine logs in to load a key.
// Each copy of this library in a process (the PKI library's, the signing library's) loads
// instances of its own from private images of the engine file, and never puts them into
// OpenSSL's engine list: what other code of the process does with that list (takes engines out,
// loads an engine "pkcs11" of its own, finishes it) neither takes nor blocks them. An instance
// that loaded a key holds the card module, which libp11 finalises when it finishes one: such an
// instance is never finished, but kept unused once replaced or let go of, so that no call of it
// reaches the module after the module's last C_Finalize. Key loads, renewals and Finish run under
// the card lock (JVOPKCS11Lib::CardLock).
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstddef>

#include "jvo/PinDialogLibrary.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

class Pkcs11Engine {
 public:
  Pkcs11Engine();
  virtual ~Pkcs11Engine();

  // 1 when the engine "pkcs11" is (or becomes) loaded in this copy, else 0. Opens the
  // PIN-dialog library first: without it (or its EnginePINCb) the engine is not used. A second
  // Load opens nothing again.
  static int Load(const StlStringW& enginePath, const StlStringW& modulePath);
  // 1 when this copy has its engine loaded.
  static int IsLoaded();
  // Loads an instance of the engine file soPath under id, gives it the PKCS#11 module and
  // initialises it as this copy's engine; 1 when it is (or already was) loaded and ready.
  static int LoadEngine(const char* id, const char* soPath, const char* modulePath);
  // This copy stops using the engine and closes its PIN-dialog library. 0 when no engine was
  // loaded, else 1.
  static int Finish();
  // This copy's engine with a new structural reference (ENGINE_free), or null (also while the
  // instance is one whose key load never ended).
  static ENGINE* GetEngine();
  // The PIN-dialog library's table of PIN callbacks (from its EnginePINCb); null when unbound.
  static void* GetEnginePinCb();

  // Makes OpenSSL's "dynamic" engine available (the crypto library's start-up).
  static void MakeDynamicAvailable();

  // The name under which the engine finds a key: "slot_" + the slot ID in decimal + "-id_" + the
  // CKA_ID in lower-case hex ("slot_10-id_01ab"). The engine reads the slot as a decimal number.
  static StlString KeyName(unsigned long slotID, const unsigned char* id, size_t idLength);
  // Loads the private key keyName through the engine; the engine logs in to the token when the key
  // needs it and asks for the PIN through the PIN-dialog library (on the calling thread), except
  // after the caller's own login (afterLogin): then it asks nobody. Returns a key the caller frees.
  // Holds the card (JVOPKCS11Lib::CardLock) meanwhile. When the token's sessions went since the
  // engine was loaded (or the module was started again), or a load after the caller's login fails,
  // a fresh engine instance loads the key. The engine runs on a thread of its own while the caller
  // waits: a load that lasts is ended when the key's slot opens no session any longer, or, after
  // the caller's own login, once it took the load bound (SetLoadBound); its instance is never used
  // again. Raises CryptException: CRYPT_INTERNAL_ERROR "Cannot get engine." without the engine,
  // CRYPT_CARD_NOT_INSERTED the card or key cannot be reached, CRYPT_USER_ABORTED the PIN entry was
  // cancelled or the login failed, CRYPT_PIN_BLOCKED the PIN is blocked, CRYPT_WRONG_PIN wrong PIN,
  // CRYPT_PRIVATE_KEY_UNREADABLE any other failure (a load ended for taking too long too).
  static EVP_PKEY* LoadPrivateKey(const char* keyName, int afterLogin = 0);
  // The longest a key load after the caller's own login may take (20 s unless set); a load in
  // which the engine asks for the PIN has none.
  static void SetLoadBound(std::chrono::milliseconds bound);
  // Replaces this copy's engine by a fresh instance of the same engine file, with new sessions and
  // no login state of its own (the token's sessions are gone); the old instance is kept, unused.
  // 1 when it was replaced.
  static int Renew();

 private:
  static void* m_hEnginePinLib;
  static JVO_EnginePINCbFn fnEnginePINCb;
};

}  // namespace JVOCrypt2Lib
