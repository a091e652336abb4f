/*
 * Loads the card's PKCS#11 module and the PIN-dialog library and joins them by registering the
 * library's two callbacks. Initialize has to succeed before GetModule hands out the module; it
 * loads the file but does not start the module, which StartModule and StopModule do separately. A
 * failed Initialize leaves started at 0 and a readable reason in startFailure, so it can be called
 * again.
 */
#include "jvo/pki/engine/JVOPkcs11Dll.h"

#include "jvo/Locations.h"
#include "jvo/PinDialogLibrary.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pki/IniFile.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"

namespace JVOPkiLib {

JVOPkcs11Dll::JVOPkcs11Dll() : started(0) {}

JVOPkcs11Dll::~JVOPkcs11Dll() {
  // The module object unloads its file without C_Finalize: at the process's end the module's own
  // clean-up may have run already. The PIN-dialog library is not closed (see pinDialogLibrary).
  module.reset();
}

std::wstring JVOPkcs11Dll::GetPkcs11ModulePath() {
  std::string note;
  return GetPkcs11ModulePath(note);
}

// The path in the settings file wins if it names an existing file; otherwise the default module is
// taken, without checking that it exists. In that case note says why the settings were not used,
// and it is left untouched when they were.
std::wstring JVOPkcs11Dll::GetPkcs11ModulePath(std::string& note) {
  std::wstring result;
  TResource* texts = TSingleton<TResource>::GetInstance();
  const std::string settings = jvo::locations::SettingsFile();
  if (TUtilFile::FileExist(settings.c_str())) {
    TIniFile ini;
    if (ini.Load(settings, false)) {
      std::string path = ini.GetKeyValue("PKCS11", "path");
      // A path written in quotes would otherwise fail the existence test.
      TUtil::Trim(path, "\"");
      if (!path.empty() && TUtilFile::FileExist(path.c_str()))
        result = TUtil::MultiByte2WideChar(path.c_str());
      if (result.empty()) note = texts->GetFormatedString(RES_NO_MODULE_IN_SETTINGS, settings.c_str());
    } else {
      note = texts->GetFormatedString(RES_SETTINGS_NOT_READ, settings.c_str());
    }
  } else {
    note = texts->GetFormatedString(RES_NO_SETTINGS_FILE, settings.c_str());
  }
  if (result.empty()) result = TUtil::MultiByte2WideChar(jvo::locations::DefaultCardModule().c_str());
  return result;
}

long JVOPkcs11Dll::Initialize() {
  if (started) return 0;
  startFailure.clear();
  TResource* texts = TSingleton<TResource>::GetInstance();
  std::string note;
  const std::wstring modulePath = GetPkcs11ModulePath(note);
  try {
    // Lets go of a module left by an earlier failed attempt first; reset(new ...) alone would load
    // the new one while the old is still held.
    module.reset();
    module.reset(new JVOPKCS11Lib::PKCS11Module(modulePath.c_str()));
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    const std::string path = TUtil::WideChar2String(modulePath.c_str(), modulePath.size(), TUtil::kCodePageUtf8);
    const std::string function = e.function.c_str();
    // A missing file or a failed dlopen is explained by the loader's own message; a failed dlsym
    // means that the entry point is missing, and anything else that calling it failed.
    std::string reason =
        function == "dlopen" || !TUtilFile::FileExist(path.c_str())
            ? TLoadLibrary::LoadFailure(path)
            : texts->GetFormatedString(function == "dlsym" ? RES_FUNCTION_MISSING : RES_FUNCTION_FAILED,
                                       "C_GetFunctionList");
    // Tells the reader why the default module was tried when the settings gave none.
    if (!note.empty()) reason += "; " + note;
    startFailure = texts->GetFormatedString(RES_MODULE_NOT_LOADED, path.c_str(), reason.c_str());
    return PKI_E_NOT_INITIALIZED;
  }
  const std::string library = jvo::locations::PinDialogLibrary();
  if (!pinDialogLibrary.Load(library.c_str())) {
    startFailure = texts->GetFormatedString(RES_PIN_LIBRARY_NOT_LOADED, library.c_str(),
                                            TLoadLibrary::LoadFailure(library).c_str());
    return PKI_E_NOT_INITIALIZED;
  }
  JVOPKCS11Lib::PINDialogCallback dialog = nullptr;
  JVOPKCS11Lib::PINpadCallback pinPad = nullptr;
  // The bindings are tried in order and the first that fails gives its name; null means that both
  // pointers are set.
  const char* missing = !pinDialogLibrary.Bind(JVO_PINDIALOG_DIALOG, dialog)   ? JVO_PINDIALOG_DIALOG
                        : !pinDialogLibrary.Bind(JVO_PINDIALOG_PINPAD, pinPad) ? JVO_PINDIALOG_PINPAD
                                                                               : nullptr;
  if (missing) {
    startFailure = texts->GetFormatedString(RES_PIN_LIBRARY_NOT_LOADED, library.c_str(),
                                            texts->GetFormatedString(RES_FUNCTION_MISSING, missing).c_str());
    return PKI_E_NOT_INITIALIZED;
  }
  JVOPKCS11_SetCallbacks(dialog, pinPad);
  started = 1;
  return 0;
}

void JVOPkcs11Dll::StartModule() {
  if (module) module->Initialize();
}

// False means just that there was no module to stop; a failed finalize still gives true.
bool JVOPkcs11Dll::StopModule() {
  if (!module) return false;
  // A failed C_Finalize takes the slots all the same; the next start initialises the list again.
  WrapLibraryErrors([this] { module->Finalize(); });
  return true;
}

// The module stays owned by this object, so the caller must not delete the pointer.
long JVOPkcs11Dll::GetModule(JVOPKCS11Lib::PKCS11Module** out) {
  if (!started) return PKI_E_NOT_INITIALIZED;
  if (!out) return PKI_E_BAD_ARGUMENT;
  *out = module.get();
  return 0;
}

}  // namespace JVOPkiLib
