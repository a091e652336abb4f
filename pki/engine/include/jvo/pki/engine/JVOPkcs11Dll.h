// The card logic's handle on two run-time libraries: the card's PKCS#11 module (path from the
// system-wide settings file, else the vendor's default) and the PIN-dialog library, whose two
// PIN functions become the token library's PIN callbacks.
//
// The crypto library loads the same module file for its token store and starts it. A module
// hands most callers one function list, which that start serves; some (p11-kit's proxy) hand
// each caller a list of its own, which has to be started too: StartModule initialises the list
// of this module object (a list started already is ready). Either way the module object is one
// more user of the module in the process, and StopModule ends that: the module is finalised by
// its last user (PKCS11Module), so that no call of this object's slots reaches it afterwards.
#pragma once

#include <memory>
#include <string>

#include "jvo/pki/engine/LoadLibrary.h"

namespace JVOPKCS11Lib {
class PKCS11Module;
}

namespace JVOPkiLib {

class JVOPkcs11Dll {
 public:
  JVOPkcs11Dll();
  ~JVOPkcs11Dll();
  JVOPkcs11Dll(const JVOPkcs11Dll&) = delete;
  JVOPkcs11Dll& operator=(const JVOPkcs11Dll&) = delete;

  // 0, or PKI_E_NOT_INITIALIZED when the module or the PIN-dialog library cannot be loaded
  // (StartFailure then says which file and why). A second call after success loads nothing again.
  long Initialize();
  int IsInitialized() const { return started; }
  // What the last Initialize could not load, in the message table's language; "" after success.
  const std::string& StartFailure() const { return startFailure; }
  // 0 with the module (still the loader's); PKI_E_NOT_INITIALIZED before Initialize;
  // PKI_E_BAD_ARGUMENT for a null out.
  long GetModule(JVOPKCS11Lib::PKCS11Module** out);
  // C_Initialize on the module object's function list (after Initialize); raises the token
  // library's PKCS11Exception of a module that cannot start.
  void StartModule();
  // This object's slots go and it is no user of the module any longer (C_Finalize when it was the
  // last); true when there was a module object (its Slot objects are gone).
  bool StopModule();

  // The module named by [PKCS11] path in the settings file (double quotes trimmed) when that
  // file exists; else the default card module.
  static std::wstring GetPkcs11ModulePath();
  // The same; note says why the default module was taken ("" when the settings named it).
  static std::wstring GetPkcs11ModulePath(std::string& note);

 private:
  std::unique_ptr<JVOPKCS11Lib::PKCS11Module> module;
  // Stays open for the life of the process once opened: its functions remain registered with
  // the process-wide token library, which another engine may still use.
  TLoadLibrary pinDialogLibrary{false};
  int started;
  std::string startFailure;
};

}  // namespace JVOPkiLib
