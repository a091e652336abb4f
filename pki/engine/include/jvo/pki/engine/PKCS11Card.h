// The engine's card logic over the token library: starting and stopping the PKCS#11 layer (the
// module loader, the crypto library's token store and OpenSSL's PKCS#11 engine), the slot the
// engine works with, login and logout, reader names, the card number, and the card's key pairs
// and objects.
//
// Results are raw codes (0 success); a caught PKCS11Exception becomes 0x8783xxxx. No exception
// leaves this class.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo/pki/engine/JVOPkcs11Dll.h"

#include "jvo/crypt/Containers.h"

namespace JVOCrypt2Lib {
class X509Certificate;
}

namespace JVOPkiLib {

class JVOPkiKey;
class Pkcs11Store;

class PKCS11Card {
 public:
  PKCS11Card();
  virtual ~PKCS11Card();
  PKCS11Card(const PKCS11Card&) = delete;
  PKCS11Card& operator=(const PKCS11Card&) = delete;

  // Starts the crypto library, the module loader and the crypto library's PKCS#11 layer with
  // OpenSSL's engine from folder, and the loader's own function list; 0, PKI_E_NOT_INITIALIZED, or
  // the token library's code (0x8783xxxx) of a card module that does not start. A failure undoes
  // what this call started.
  long InitializePkcs11AndEngine(const std::wstring& folder);
  // What the last start could not do, in the message table's language; "" after success.
  const std::string& StartFailure() const { return startFailure; }
  // Stops the crypto library's PKCS#11 layer and the crypto library, and the loader's function
  // list when the loader started it (the selection goes with its slots); 0 or 0x87810064.
  long FinalizeLibrary();
  // folder + "/engine_pkcs11.so" (one separator); empty for an empty folder.
  static std::wstring GetPkcs11Engine(const std::wstring& folder);

  // The selected slot, else the module's first slot with an initialised token (kept when
  // remember is set);
  // 0 or PKI_E_NO_SMARTCARD. *out is written only when a slot is found.
  long SelectSlot(JVOPKCS11Lib::Slot** out, int remember);
  void SetSelectedSlot(JVOPKCS11Lib::Slot* slot) { selectedSlot = slot; }
  JVOPKCS11Lib::Slot* GetSelectedSlot() const { return selectedSlot; }

  // Logs in through the PIN-dialog library unless the session is logged in already. Either way
  // the slot counts as logged in by this card until Logout(slot) or LogoutLoggedIn. chosen, when
  // given, is the token the caller means: another one in the slot is not logged in (the token
  // library's PKCS11_TOKEN_NOT_RECOGNIZED, PKI_E_CARD_UNSUPPORTED once converted).
  long Login(JVOPKCS11Lib::UserType::Type type);
  long Login(JVOPKCS11Lib::Slot* slot, JVOPKCS11Lib::UserType::Type type,
             const JVOPKCS11Lib::TokenIdentity* chosen = nullptr);
  // Logs out of the selected slot; 0 when none is selected.
  long Logout();
  long Logout(JVOPKCS11Lib::Slot* slot);
  // Logs out of every slot that counts as logged in by this card (a key search without a
  // selected slot logs in to each slot it looks at): 0 or the first failure; all are tried.
  long LogoutLoggedIn();

  // Selects the slot whose description is name; PKI_E_NO_READER (selection kept) when no slot bears
  // it. A null or empty name clears the selection.
  long SetSmartCardReaderName(const wchar_t* name);
  long GetSmartCardReaderName(std::wstring& name);
  long GetSlotName(JVOPKCS11Lib::Slot* slot, std::wstring& name);
  // Appends the card GUID's bytes below 0x80 (the vendor's card property 5).
  long GetCardNumber(std::string& number);
  // The object's CKA_LABEL as UTF-8; empty when there is none.
  static std::string GetObjectLabel(JVOPKCS11Lib::StorageObject* object);

  // Generates an RSA pair described by request (label, key spec, length) in the remembered slot
  // after a user login, and names it in result (slot and the CKA_ID the module chose, or, on a
  // module that names no pair, the SHA-1 of the modulus set on both keys). A key with the
  // request's identity already there: PKI_E_KEY_EXISTS. A failed generation leaves no key behind;
  // where the card refuses to remove it, or goes before, the pair carries an identifier of its
  // own and the next generation on that card removes it first. The user is logged out again.
  long GenerateRSAKey(const JVOPkiKey& request, JVOPkiKey& result);
  // The key named by the identity (slot and identifier, else label): in the selected slot, else
  // in each slot with a token. PKI_E_NO_KEY when none matches. The out object is the caller's
  // (Slot::FreeObject). The private-key search logs the user in and stays logged in.
  long FindRSAPublicKey(const JVOPkiKey& key, JVOPKCS11Lib::RSAPublicKey** out, JVOPkiKey* outKey);
  long FindRSAPrivateKey(const JVOPkiKey& key, JVOPKCS11Lib::RSAPrivateKey** out, JVOPkiKey* outKey);
  long FindRSAPublicKey(JVOPKCS11Lib::Slot* slot, const JVOPkiKey& key,
                        JVOPKCS11Lib::RSAPublicKey** out, JVOPkiKey* outKey);
  long FindRSAPrivateKey(JVOPKCS11Lib::Slot* slot, const JVOPkiKey& key,
                         JVOPKCS11Lib::RSAPrivateKey** out, JVOPkiKey* outKey);
  // Adds the card's objects of the kinds (Slot::ObjectType bits; 0 loads nothing) to the map.
  long LoadPkcs11Store(int kinds, Pkcs11Store& store);
  long EnumerateObjects(JVOPKCS11Lib::Slot* slot, JVOPKCS11Lib::Slot::ObjectType kinds, Pkcs11Store& store);
  // The CKA_ID of the certificate object holding exactly these DER bytes; PKI_E_NOT_FOUND when
  // none.
  long FindObjectID(JVOPKCS11Lib::Slot* slot, JVOPKCS11Lib::Slot::ObjectType kinds,
                    const JVOCrypt2Lib::CryptArray<unsigned char>& der,
                    JVOPKCS11Lib::PKCS11Array<unsigned char>& id);
  long FindCertificateObjectID(const JVOCrypt2Lib::X509Certificate& certificate,
                               JVOPKCS11Lib::PKCS11Array<unsigned char>& id);
  // Label, slot and identifier of the RSA public key that shares the certificate's CKA_ID;
  // PKI_E_NO_KEY when there is none. Key spec and length are left alone.
  long GetCertificateKeyInfo(const JVOCrypt2Lib::X509Certificate& certificate, JVOPkiKey& key);
  long GetCertificateKeyInfo(JVOPKCS11Lib::Slot* slot, const JVOPKCS11Lib::PKCS11Array<unsigned char>& id,
                             JVOPkiKey& key);
  // The card key named keyName (a key name "slot_<hex>-id_<hex>") as an OpenSSL key with which the
  // card signs (JVOCrypt2Lib::CardKey), after a user login to its slot; the caller frees it.
  // PKI_E_CANCELLED cancelled, PKI_E_WRONG_PIN wrong PIN, PKI_E_PIN_BLOCKED blocked PIN,
  // PKI_E_CARD_UNSUPPORTED the slot holds another token than the one chosen, PKI_E_BAD_KEY any
  // other failure.
  long MakeEVP_PKEY(const char* keyName, EVP_PKEY** out);
  // The same for the key with this CKA_ID in the slot (of the token chosen, when given).
  long MakeEVP_PKEY(JVOPKCS11Lib::Slot* slot, const std::vector<unsigned char>& id, EVP_PKEY** out,
                    const JVOPKCS11Lib::TokenIdentity* chosen = nullptr);
  // Whether a converted code is the card holder's answer to the PIN prompt (cancelled, a wrong or a
  // blocked PIN), which stands as it is.
  static bool IsHolderAnswer(long converted);

  // The module's slots with an initialised token (a blank card, or a module's spare slot, holds
  // nothing and opens no session): 0, the loader's code, or PKI_E_NO_SMARTCARD for none.
  long SlotsWithToken(JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*>& slots);

 protected:
  // The loader's module, or null when it is not loaded.
  JVOPKCS11Lib::PKCS11Module* Module();
  // The slot of the loader's module with this ID among those with a token, or null.
  JVOPKCS11Lib::Slot* SlotById(uint64_t id);
  // The card key under the crypto library's name for it (Pkcs11Engine::KeyName; afterLogin: the
  // caller logged in, nobody is asked for a PIN): 0 or MakeEVP_PKEY's codes.
  long LoadEngineKey(const char* engineName, EVP_PKEY** out, int afterLogin = 0);

 private:
  JVOPkcs11Dll moduleLoader;
  JVOPKCS11Lib::Slot* selectedSlot;  // the module's
  std::vector<JVOPKCS11Lib::Slot*> loggedIn;  // the module's slots Login reached, not logged out since
  // From the first of those logins to the last logout the card is this process's turn among the
  // user's programs (JVOPKCS11Lib::CardLock): another program's PIN change waits for the operation.
  std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> turn;
  void NoLogins() {
    loggedIn.clear();
    turn.reset();
  }
  std::string startFailure;
  // Whether a new key pair is asked for as the card's module makes it, named by the module: a
  // module with the vendor's functions, until it left a pair without a CKA_ID.
  bool ModuleNamesKeyPairs();
  bool moduleNamesNoPairs = false;
};

// Logs out, when it goes, every slot the card logged in to (PKCS11Card::LogoutLoggedIn): an
// operation that reaches the card holds one, so that none of its paths leaves a slot logged in.
class CardLogins {
 public:
  explicit CardLogins(PKCS11Card& card) : card(card) {}
  ~CardLogins() {
    try {
      card.LogoutLoggedIn();
    } catch (...) {
    }
  }
  CardLogins(const CardLogins&) = delete;
  CardLogins& operator=(const CardLogins&) = delete;

 private:
  PKCS11Card& card;
};

}  // namespace JVOPkiLib
