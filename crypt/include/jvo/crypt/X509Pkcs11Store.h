// The certificate store on the smart card: certificates are read through the library's one
// PKCS11Module (installed by JVOCrypt2_InitializePkcs11), and so are private keys, card keys
// (jvo/crypt/CardKey.h) with which the card signs through the token library.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "jvo/crypt/X509Store.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Module.h"

namespace JVOCrypt2Lib {

class X509Pkcs11Store : public X509Store {
 public:
  // Closed: no slots, nothing logged in.
  X509Pkcs11Store();
  ~X509Pkcs11Store() override;

  // 0 without an installed module; otherwise takes a snapshot of the slots that hold a token (none:
  // raises CRYPT_CARD_NOT_INSERTED) and returns 1. Open again after the card changed, and after the
  // library's PKCS#11 part was stopped and started again (the slots belong to the module). Which
  // token each slot held is kept: a login goes only to that one.
  virtual int Open();
  // Forgets the slots (they stay the module's; nobody is logged out) and lets go of the card.
  virtual void Close();

  // A certificate object passed over by GetCertificates or FindCertificate: its slot, CKA_ID and
  // label (UTF-8), and why: the crypto library's number (its value is no certificate) or the
  // token library's code 3 (its type or value is not set).
  struct SkippedObject {
    CK_SLOT_ID slot;
    std::vector<unsigned char> id;
    std::string label;
    int code;
  };

  // Every X.509 certificate of the open slots; empty when closed, without a module, or after
  // the module of Open was stopped (its slots went with it). An object
  // that is no readable certificate is passed over (Skipped); another failure of the token
  // ends the listing with its exception.
  CryptVector<X509Certificate> GetCertificates() const override;
  // The objects the last GetCertificates or FindCertificate passed over.
  const std::vector<SkippedObject>& Skipped() const { return m_skipped; }
  // Searches every open slot; the last slot holding an equal certificate wins. With withKey (and
  // cert without a key of its own) the slot is logged in (the PIN-dialog library asks for the PIN
  // unless it is logged in already), the key under the certificate object's CKA_ID is loaded and
  // the slot counts as logged in. From that login until LogoutAll or Close the store
  // holds the card (JVOPKCS11Lib::CardLock): other threads' card use waits, and the user's other
  // processes wait for their turn (a PIN change of another program then waits). Login failures:
  // CRYPT_WRONG_PIN wrong PIN, CRYPT_PIN_BLOCKED blocked PIN, CRYPT_USER_ABORTED cancelled or
  // failed; a slot that holds another token than at Open (another card put in, also between the
  // PIN and the login) is not logged in and raises the token library's
  // PKCS11_TOKEN_NOT_RECOGNIZED, as does a key that does not load, or is not the certificate's,
  // once another card came in after the login; a slot without the certificate's key under its
  // CKA_ID raises CRYPT_SIGNER_KEY_UNUSABLE, other key-load failures as FindPrivateKey. With
  // withKey, a search that finds no such certificate, or no key for it, is made once more (a card
  // busy with another program may answer a listing short) before that is the answer.
  int FindCertificate(X509Certificate& cert, int withKey) override;
  // Where the key the last FindCertificate loaded lies: the slot and the CKA_ID of the
  // certificate object that named it; found false when that call loaded none.
  struct KeyPlace {
    bool found = false;
    CK_SLOT_ID slot = 0;
    std::vector<unsigned char> id;
  };
  const KeyPlace& LoadedKeyPlace() const { return m_keyPlace; }
  // Loads the private key keyName (Pkcs11Engine::KeyName) into *key (the caller's), a card key
  // (jvo/crypt/CardKey.h); returns 1. afterLogin: the slot is logged in already, nobody is asked
  // for a PIN (Pkcs11Engine). Raises CRYPT_INTERNAL_ERROR when the card's keys were not asked for
  // at the start, CRYPT_CARD_NOT_INSERTED the card or key cannot be reached, CRYPT_USER_ABORTED
  // the PIN entry was cancelled or the login failed, CRYPT_PIN_BLOCKED blocked PIN,
  // CRYPT_WRONG_PIN wrong PIN, CRYPT_SIGNER_KEY_UNUSABLE no such key (none of the certificate
  // whose public key certificateKey is, when given), CRYPT_PRIVATE_KEY_UNREADABLE a key that may
  // not sign, or any other failure.
  int FindPrivateKey(const char* keyName, EVP_PKEY** key, int afterLogin = 0,
                     const EVP_PKEY* certificateKey = nullptr) const;
  // Logs out every slot whose key FindCertificate loaded, forgets them and lets go of the card.
  void LogoutAll();

  // The library's module; set by the library's PKCS#11 start, cleared only by ReleaseModule.
  static JVOPKCS11Lib::PKCS11Module* m_pModule;
  // What ended the last PKCS#11 start of the library in the module (its load or C_Initialize);
  // code 0 when none did.
  static JVOPKCS11Lib::PKCS11Exception m_startFailure;
  // Takes the module away (every store's slots go with it) and deletes it, after C_Finalize when
  // it was the process's last user of a module this library started; false when C_Finalize
  // failed, true also when there was none.
  static bool ReleaseModule();
  // How many modules ReleaseModule took away: a card key found through a module signs only while
  // this has not moved since.
  static unsigned long ModulesReleased() { return m_nModulesReleased; }

 private:
  static unsigned long m_nModulesReleased;  // modules ReleaseModule took away

  // The slots of Open belong to the module installed now: none was released since.
  bool SlotsLive() const { return m_pModule && m_nOpenedAt == m_nModulesReleased; }

  void HoldCard();
  void LetGoOfCard();
  // Takes the view of the card again (the slots with a token, and their tokens) when the module
  // was finalised and started again since it was taken (its device went, PKCS11Module::Failed):
  // CRYPT_CARD_NOT_INSERTED when no token is there then (and the view is taken again at the
  // next call). Not while the store holds a login.
  void ReopenAfterRestart();
  // The slots with an initialised token now, and their tokens.
  void TakeView();
  // One search of FindCertificate through the open slots, a login going only to the slot's token
  // of tokens; listed counts the certificate objects the slots showed.
  int FindIn(X509Certificate& cert, int withKey, const std::vector<JVOPKCS11Lib::TokenIdentity>& tokens,
             unsigned long& listed);
  // Starts the module again (PKCS11Module::StartAgain); the tokens its slots show then (those of
  // Open when it was not started again, or a slot shows none).
  std::vector<JVOPKCS11Lib::TokenIdentity> RestartModule();

  unsigned long m_nOpenedAt = 0;  // m_nModulesReleased at Open
  unsigned long m_nViewRestarts = 0;  // PKCS11Module::Restarts() when the view was taken
  unsigned long m_nLoginRestarts = 0;  // ... when the store's last login was made
  // The card from a login to its logout: this thread's, and the process's turn among the user's.
  std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> m_card;
  JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> m_vSlots;
  std::vector<JVOPKCS11Lib::TokenIdentity> m_vTokens;  // the token of each slot at Open
  JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> m_vLoggedInSlots;
  mutable std::vector<SkippedObject> m_skipped;
  KeyPlace m_keyPlace;
};

}  // namespace JVOCrypt2Lib
