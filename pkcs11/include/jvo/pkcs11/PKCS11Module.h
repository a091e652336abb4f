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
  // another user in the process started the module, which is ready. True when this call started
  // it.
  bool Initialize();
  // Whether this object's Initialize started the module (and no Finalize came since).
  bool StartedHere() const { return m_startedHere; }
  // Deletes every cached Slot (closing its session), then C_Finalize when this object started the
  // module: one that another user started is left running for it.
  void Finalize();
  // The same, with the caller deciding whether C_Finalize is called (a caller that counts the
  // module's users across the process).
  void Finalize(bool finalizeModule);
  // The module's slots (only those with a token when tokenPresent is nonzero). The Slot
  // objects stay the module's and live until Finalize.
  PKCS11Vector<Slot*> GetSlots(int tokenPresent);
  ModuleInfo GetInfo();
  // CKR_OK with the slot in *slot, or CKR_NO_EVENT; every other result throws.
  CK_RV WaitForSlotEvent(CK_SLOT_ID* slot, int doNotBlock);

  CK_FUNCTION_LIST* GetFunctionList() const { return m_functions; }
  CK_PROPRIETARY_FUNCTION_LIST GetProprietaryFunctions() const { return m_vendor; }

 private:
  void DeleteSlots();

  void* m_library;
  CK_FUNCTION_LIST* m_functions;
  CK_PROPRIETARY_FUNCTION_LIST m_vendor;
  std::map<CK_SLOT_ID, Slot*> m_slots;
  bool m_startedHere;
};

}  // namespace JVOPKCS11Lib
