// A Cryptoki module loaded by path: its function list, vendor functions and slots.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <map>

#include "jvo/pkcs11/Containers.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo/pkcs11/StlString.h"

namespace JVOPKCS11Lib {

class ModuleInfo {
 public:
  explicit ModuleInfo(const CK_INFO& info);
  uint8_t GetCryptokiVersionMajor() const { return m_cryptokiMajor; }
  uint8_t GetCryptokiVersionMinor() const { return m_cryptokiMinor; }
  const StlStringW& GetManufacturer() const { return m_manufacturer; }
  const StlStringW& GetLibraryDescription() const { return m_description; }
  uint8_t GetLibraryVersionMajor() const { return m_libraryMajor; }
  uint8_t GetLibraryVersionMinor() const { return m_libraryMinor; }

 private:
  uint8_t m_cryptokiMajor, m_cryptokiMinor;
  StlStringW m_manufacturer;
  StlStringW m_description;
  uint8_t m_libraryMajor, m_libraryMinor;
};

// The users of one card module in the process are counted across the copies of the token library
// there (the PKI library and the signing library each carry one): every object that started the
// module or found it started is one, and the last one to stop finalises it, when one of them had
// started it. The count lives in a private library of the product (libjvocardstate.so) opened by
// its installed path, one per process; where it cannot be opened, this copy counts alone.
class PKCS11Module {
 public:
  // Loads the module (not initialised yet); throws PKCS11Exception on failure.
  explicit PKCS11Module(const wchar_t* path);
  // Releases the cached slots and unloads the module; does not call C_Finalize.
  ~PKCS11Module();
  PKCS11Module(const PKCS11Module&) = delete;
  PKCS11Module& operator=(const PKCS11Module&) = delete;

  // C_Initialize asking for the system's locking (CKF_OS_LOCKING_OK); a module that answers
  // CKR_CANT_LOCK is initialised without arguments. CKR_CRYPTOKI_ALREADY_INITIALIZED is no error:
  // another user in the process started the module, which is ready. This object is one more user
  // of the module (once, however often it is called). True when this call started it.
  //
  // forOperations: this object calls the module only inside card operations (CardLock::Scope).
  // A start its service refuses (CKR_GENERAL_ERROR, with nothing of the start kept: tpm2-pkcs11's
  // when tpm2-abrmd serves as many connections as it may) is then tried again for 20 s (the card's bound,
  // CardLock::TurnBoundMs, when it is shorter), the process's turn handed on meanwhile, and raises
  // PKCS11_SERVICE_BUSY ("C_Initialize") when it is still refused; and the module rests between
  // the card operations of the process while no user of it calls it outside them: finalised once
  // the operations have paused for a second (by a thread of this copy's), started in the turn of
  // the next (Wake), so that a program that ended its card operations keeps nothing of the
  // service (tpm2-pkcs11 holds two of tpm2-abrmd's connections from C_Initialize to C_Finalize),
  // and one that signs one document after another does not start the module for each.
  bool Initialize(bool forOperations = false);
  // Whether this object's Initialize started the module (and no Finalize came since).
  bool StartedHere() const { return m_startedHere; }
  // Deletes every cached Slot (closing its session); this object is no user any longer, and when
  // it was the last, C_Finalize follows if a user of the process had started the module: one that
  // the application started is left running for it.
  void Finalize();
  // The module's slots (only those with a token when tokenPresent is nonzero). The Slot
  // objects stay the module's and live until Finalize. A module that other code of the process
  // finalised meanwhile is started again first.
  PKCS11Vector<Slot*> GetSlots(int tokenPresent);
  // The module's slot with this ID (the one GetSlots hands out), or null when the module lists
  // none such.
  Slot* GetSlot(CK_SLOT_ID id);
  ModuleInfo GetInfo();
  // CKR_OK with the slot in *slot, or CKR_NO_EVENT; every other result throws.
  CK_RV WaitForSlotEvent(CK_SLOT_ID* slot, int doNotBlock);

  CK_FUNCTION_LIST* GetFunctionList() const { return m_functions; }
  CK_PROPRIETARY_FUNCTION_LIST GetProprietaryFunctions() const { return m_vendor; }

  // The module behind list finalised and started again (C_Finalize, C_Initialize), for a module
  // that keeps a dead card (OpenSC's, when pcscd never told it of the card taken out and put
  // back): every session of the process on it goes. CKR_OK when it was started again and the
  // same token is in slot; done only where a user of this process started it (else
  // CKR_FUNCTION_NOT_SUPPORTED), the slot shows a token (else CKR_TOKEN_NOT_PRESENT) and no other
  // copy of the token library is in a card operation (else CKR_OPERATION_ACTIVE); another token in
  // the slot afterwards gives CKR_TOKEN_NOT_RECOGNIZED.
  static CK_RV StartAgain(CK_FUNCTION_LIST* list, CK_SLOT_ID slot);
  // Whether a Cryptoki answer is one a module gives when its card, or the device or service
  // behind it, is gone: CKR_GENERAL_ERROR, CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED,
  // CKR_TOKEN_NOT_PRESENT.
  static bool FailureOfTheModule(CK_RV rv);
  // A call on slot answered rv (FailureOfTheModule). When the slot still shows the token, the
  // module keeps failing as one that holds a connection to a device that went (tpm2-pkcs11 to a
  // TPM, OpenSC to a pcscd started again): it is finalised and started again (StartAgain, once
  // in a card operation of this thread's, logged), or, while another copy of the token library
  // is in a card operation (or outside a card operation), before the next card operation of this
  // copy begins. When the slot shows no token (the card is out, or the module does not see the
  // one in the reader), before the next card operation. The failed call is not made again.
  // Returns what the call's caller is to hear: rv, or CKR_TOKEN_NOT_PRESENT for a general error
  // when no token is left (the slot shows none, another token is in, or the module does not
  // start again) and for any rv when the module does not start again.
  static CK_RV Failed(CK_FUNCTION_LIST* list, CK_SLOT_ID slot, CK_RV rv);
  // Whether the last start again of a module left it unstarted (its C_Initialize failed): its
  // calls answer CKR_CRYPTOKI_NOT_INITIALIZED, which the token library reports as
  // CKR_TOKEN_NOT_PRESENT until a card operation starts it (OperationBegins, GetSlots). It is
  // tried a second after the start again failed, and then after twice as long each time, up to
  // five minutes (a module may keep a connection of each failed start: tpm2-pkcs11's to
  // tpm2-abrmd, which serves few).
  static bool Unstarted();
  // A card operation of this copy begins or ends (JVOPKCS11Lib::CardLock): the copies count
  // them, and at the beginning every module of this copy is made ready: one that other code
  // finalised (or a start again left unstarted) is started, one that Failed left to be started
  // again is finalised and started again, and the sessions that went with a new start are
  // forgotten.
  static void OperationBegins();
  static void OperationEnds();
  // A card operation begins in its turn (CardLock): the modules that rest are started, waiting
  // for a service that refuses them as Initialize(true) does (raises PKCS11_SERVICE_BUSY). One
  // whose start fails otherwise is left unstarted (no token until it starts, as one whose device
  // went).
  static void Wake();

  // How often a module of the process was started again (StartAgain, or after other code
  // finalised it): whoever keeps sessions of their own renews them when this moved.
  static unsigned long Restarts();
  // Whether this copy's last start of the module behind list had it run without locking (it
  // answered CKR_CANT_LOCK): such a module is promised one thread at a time.
  static bool RunsUnlocked(const CK_FUNCTION_LIST* list);

 private:
  void DeleteSlots();
  // Forgets the sessions of the cached slots when the module was started again since this
  // object last looked.
  void Resync();
  // C_Initialize as Initialize makes it.
  CK_RV InitializeCall();
  // Starts the module again when it answers CKR_CRYPTOKI_NOT_INITIALIZED (other code of the
  // process finalised it, or it rests and evenResting); true when it did.
  bool Revive(bool evenResting);
  // C_Finalize and C_Initialize of the module behind list, where a user of this process started
  // it (else CKR_FUNCTION_NOT_SUPPORTED) and no other copy of the token library is in a card
  // operation (else CKR_OPERATION_ACTIVE); every module object of it forgets its sessions. CKR_OK
  // when it started, else C_Initialize's answer.
  static CK_RV Restart(CK_FUNCTION_LIST* list);
  // Starts the module behind list when it rests (Wake).
  static void WakeModule(CK_FUNCTION_LIST* list);

  void* m_library;
  CK_FUNCTION_LIST* m_functions;
  CK_PROPRIETARY_FUNCTION_LIST m_vendor;
  std::map<CK_SLOT_ID, Slot*> m_slots;
  bool m_startedHere;
  bool m_joined;              // counted as a user of the module
  bool m_forOperations;       // calls it only inside card operations (Initialize(true))
  unsigned long m_generation; // the module's generation when this object last looked
};

}  // namespace JVOPKCS11Lib
