#include "jvo/pki/engine/JVOPkcs11Dll.h"

#include <dlfcn.h>

#include "jvo/Locations.h"
#include "jvo/PinDialogLibrary.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pki/IniFile.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"

namespace JVOPkiLib {

JVOPkcs11Dll::JVOPkcs11Dll() : pinDialogLibrary(nullptr), started(0) {}

JVOPkcs11Dll::~JVOPkcs11Dll() {
  // The module object unloads its file without C_Finalize. The PIN-dialog library is not
  // closed (see pinDialogLibrary).
  module.reset();
}

std::wstring JVOPkcs11Dll::GetPkcs11ModulePath() {
  std::wstring result;
  const std::string settings = jvo::locations::SettingsFile();
  if (TUtilFile::FileExist(settings.c_str())) {
    TIniFile ini;
    if (ini.Load(settings, false)) {
      std::string path = ini.GetKeyValue("PKCS11", "path");
      TUtil::Trim(path, "\"");
      if (!path.empty() && TUtilFile::FileExist(path.c_str()))
        result = TUtil::MultiByte2WideChar(path.c_str());
    }
  }
  if (result.empty()) result = TUtil::MultiByte2WideChar(jvo::locations::DefaultCardModule().c_str());
  return result;
}

long JVOPkcs11Dll::Initialize() {
  if (started) return 0;
  try {
    module.reset();
    module.reset(new JVOPKCS11Lib::PKCS11Module(GetPkcs11ModulePath().c_str()));
    if (!pinDialogLibrary) {
      pinDialogLibrary = dlopen(jvo::locations::PinDialogLibrary().c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (!pinDialogLibrary) return kNotInitialized;
    }
    auto dialog = reinterpret_cast<JVOPKCS11Lib::PINDialogCallback>(
        dlsym(pinDialogLibrary, JVO_PINDIALOG_DIALOG));
    auto pinPad = reinterpret_cast<JVOPKCS11Lib::PINpadCallback>(
        dlsym(pinDialogLibrary, JVO_PINDIALOG_PINPAD));
    if (!dialog || !pinPad) return kNotInitialized;
    JVOPKCS11_SetCallbacks(dialog, pinPad);
  } catch (const JVOPKCS11Lib::PKCS11Exception&) {
    return kNotInitialized;
  }
  started = 1;
  return 0;
}

long JVOPkcs11Dll::GetModule(JVOPKCS11Lib::PKCS11Module** out) {
  if (!started) return kNotInitialized;
  if (!out) return kBadArgument;
  *out = module.get();
  return 0;
}

}  // namespace JVOPkiLib
