// The engine's card logic over the token library: starting and stopping the PKCS#11 layer (the
// module loader, the crypto library's token store and OpenSSL's PKCS#11 engine), the slot the
// engine works with, login and logout, reader names, the card number, and the card's key pairs
// and objects.
//
// Results are raw codes (0 success); a caught PKCS11Exception becomes 0x8783xxxx. No exception
// leaves this class.
#pragma once

#include <openssl/types.h>

#include <string>

#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo/pki/engine/JVOPkcs11Dll.h"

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
  // OpenSSL's engine from folder; 0 or 0x80042717. A failure undoes what this call started.
  long InitializePkcs11AndEngine(const std::wstring& folder);
  // Stops the crypto library's PKCS#11 layer and the crypto library; 0 or 0x87810064.
  long FinalizeLibrary();
  // folder + "/engine_pkcs11.so" (one separator); empty for an empty folder.
  static std::wstring GetPkcs11Engine(const std::wstring& folder);

  // The selected slot, else the module's first slot with a token (kept when remember is set);
  // 0 or 0x8010000C. *out is written only when a slot is found.
  long SelectSlot(JVOPKCS11Lib::Slot** out, int remember);
  void SetSelectedSlot(JVOPKCS11Lib::Slot* slot) { selectedSlot = slot; }
  JVOPKCS11Lib::Slot* GetSelectedSlot() const { return selectedSlot; }

  // Logs in through the PIN-dialog library unless the session is logged in already.
  long Login(JVOPKCS11Lib::UserType::Type type);
  long Login(JVOPKCS11Lib::Slot* slot, JVOPKCS11Lib::UserType::Type type);
  long Logout();
  long Logout(JVOPKCS11Lib::Slot* slot);

  // Selects the slot whose description is name; 0x80100009 (selection kept) when no slot bears
  // it. A null or empty name clears the selection.
  long SetSmartCardReaderName(const wchar_t* name);
  long GetSmartCardReaderName(std::wstring& name);
  long GetSlotName(JVOPKCS11Lib::Slot* slot, std::wstring& name);
  // Appends the card GUID's bytes below 0x80 (the vendor's card property 5).
  long GetCardNumber(std::string& number);
  // The object's CKA_LABEL as UTF-8; empty when there is none.
  static std::string GetObjectLabel(JVOPKCS11Lib::StorageObject* object);

 protected:
  // The loader's module, or null when it is not loaded.
  JVOPKCS11Lib::PKCS11Module* Module();

 private:
  JVOPkcs11Dll moduleLoader;
  JVOPKCS11Lib::Slot* selectedSlot;  // the module's
};

}  // namespace JVOPkiLib
