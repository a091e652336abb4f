// The card logic's handle on two run-time libraries: the card's PKCS#11 module (path from the
// system-wide settings file, else the vendor's default) and the PIN-dialog library, whose two
// PIN functions become the token library's PIN callbacks.
//
// The loader never initialises Cryptoki: the crypto library loads the same module file for its
// token store and calls C_Initialize there, which serves this module object too.
#pragma once

#include <memory>
#include <string>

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

  // 0, or 0x80042717 when the module or the PIN-dialog library cannot be loaded (StartFailure
  // then says which file and why). A second call after success loads nothing again.
  long Initialize();
  int IsInitialized() const { return started; }
  // What the last Initialize could not load, in the message table's language; "" after success.
  const std::string& StartFailure() const { return startFailure; }
  // 0 with the module (still the loader's); 0x80042717 before Initialize; 1003 for a null out.
  long GetModule(JVOPKCS11Lib::PKCS11Module** out);

  // The module named by [PKCS11] path in the settings file (double quotes trimmed) when that
  // file exists; else the default card module.
  static std::wstring GetPkcs11ModulePath();
  // The same; note says why the default module was taken ("" when the settings named it).
  static std::wstring GetPkcs11ModulePath(std::string& note);

 private:
  std::unique_ptr<JVOPKCS11Lib::PKCS11Module> module;
  // Stays open for the life of the process once opened: its functions remain registered with
  // the process-wide token library, which another engine may still use.
  void* pinDialogLibrary;
  int started;
  std::string startFailure;
};

}  // namespace JVOPkiLib
