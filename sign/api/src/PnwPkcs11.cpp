/*
 * Brings up card support for the process and shows the two PIN messages used while signing.
 * Initialize starts the PKCS#11 layer with a module and an optional engine, then installs the PIN
 * callbacks, then prepares the dialogs framework. Each stage has its own flag in the singleton, so
 * a later call skips what is done and resumes at the stage that failed. The message functions
 * depend on the framework handle that Initialize loaded; before that they return PNW_E_DIALOGS and
 * show nothing.
 */
#include "PnwPkcs11.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "PnwIniFile.h"
#include "PnwLibrary.h"
#include "jvo/DialogsFramework.h"
#include "jvo/Iconv.h"
#include "jvo/Locations.h"
#include "jvo/PinDialogLibrary.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PinCallbacks.h"

namespace PenwickLib {

namespace {

const char kPinBlocked[] = "PIN is blocked. The Unblock PIN operation can be performed via Obelin Manager.";
const char kWrongPin[] = "Entered incorrect PIN. Do you wish to try to enter PIN once more?";

// The home folder as a path, when it is absolute: companion files are never looked up relative
// to the current folder or through the library search path.
bool AbsoluteFolder(const std::wstring& home, std::string* folder) {
  if (home.empty() || home[0] != L'/') return false;
  *folder = jvo::FromWide(home, "UTF-8");
  // The conversion to UTF-8 can come out empty, which counts as no folder.
  return !folder->empty();
}

}  // namespace

// The local static is constructed at first use, and C++ makes that construction happen once even
// when threads race to it.
Pkcs11* Pkcs11::GetInstance() {
  static Pkcs11 instance;
  return &instance;
}

// Falls back to the default module when the settings do not load, or when the path is empty, names
// no existing file or converts to nothing.
std::wstring Pkcs11::GetPkcs11Module() {
  IniFile ini;
  if (LoadSettingsFile(ini)) {
    std::string path = ini.GetKeyValue("PKCS11", "path");
    // Quotes must go before the existence test: a value written as "/opt/card.so" with its quotes
    // would name no file.
    Trim(path, "\"");
    if (!path.empty() && FileExists(path.c_str())) {
      std::wstring module = MultiByte2WideChar(path, "UTF-8");
      if (!module.empty()) return module;
    }
  }
  return jvo::ToWide(jvo::locations::DefaultCardModule(), "UTF-8");
}

std::wstring Pkcs11::GetPkcs11Engine(const wchar_t* homeFolder) {
  if (!homeFolder || !*homeFolder) return std::wstring();
  return jvo::ToWide(jvo::locations::Pkcs11EngineIn(jvo::FromWide(homeFolder, "UTF-8")), "UTF-8");
}

long Pkcs11::Initialize(const wchar_t* homeFolder) {
  const std::wstring home = homeFolder ? homeFolder : L"";
  std::string folder;
  const bool absolute = AbsoluteFolder(home, &folder);
  if (!m_initialized) {
    const std::wstring module = GetPkcs11Module();
    // Without an absolute home folder no engine is loaded: certificates only.
    const std::wstring engine = absolute ? GetPkcs11Engine(home.c_str()) : std::wstring();
    if (long rc = JVOPDF_InitPkcs11(module.c_str(), engine.empty() ? nullptr : engine.c_str())) {
      // A module that is there but did not start: its answer (the PKCS#11 family), not a file that
      // is missing.
      const JVOPKCS11Lib::PKCS11Exception& failure = JVOCrypt2Lib::X509Pkcs11Store::m_startFailure;
      // rfind with position 0 is a prefix test. PKCS#11 functions are named C_..., so a failure in
      // C_Initialize returns the module's own code, while one recorded under a name such as dlopen
      // returns rc.
      if (failure.code != 0 && std::string(failure.function.c_str()).rfind("C_", 0) == 0) return Pkcs11Code(failure.code);
      return rc;
    }
    // Set before the dialog stages, so their failure leaves the layer running and the next call
    // does not load it again.
    m_initialized = 1;
  }
  try {
    if (long rc = InstallPinDialog()) return rc;
    // With a home folder that is not absolute this gives PNW_E_DIALOGS unless the dialogs are
    // ready already, although the PKCS#11 layer has started and stays up.
    return LoadDialogs(home);
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    return Pkcs11Code(e.code);
  }
}

long Pkcs11::InstallPinDialog() {
  if (m_pinDialogInstalled) return 0;
  // The handle is kept when a later step fails, so a retry does not open the library again.
  if (!m_pinDialogLibrary)
    m_pinDialogLibrary = dlopen(jvo::locations::PinDialogLibrary().c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!m_pinDialogLibrary) return PNW_E_PIN_DIALOG;
  auto dialog = reinterpret_cast<JVO_PINDialogFn>(dlsym(m_pinDialogLibrary, JVO_PINDIALOG_DIALOG));
  auto pinPad = reinterpret_cast<JVO_PINPadDialogFn>(dlsym(m_pinDialogLibrary, JVO_PINDIALOG_PINPAD));
  if (!dialog || !pinPad) return PNW_E_PIN_DIALOG;
  // Hands out pointers into the loaded library, which therefore must not be closed while the
  // callbacks can still be called.
  JVOPKCS11_SetCallbacks(dialog, pinPad);
  m_pinDialogInstalled = true;
  return 0;
}

long Pkcs11::LoadDialogs(const std::wstring& home) {
  if (m_dialogsReady) return 0;
  std::string folder;
  if (!AbsoluteFolder(home, &folder)) return PNW_E_DIALOGS;
  if (!m_dialogsFramework)
    m_dialogsFramework = dlopen(jvo::locations::FrameworkIn(folder, JVO_DIALOGS_FRAMEWORK_NAME).c_str(),
                                RTLD_LAZY | RTLD_LOCAL);
  if (!m_dialogsFramework) return PNW_E_DIALOGS;
  // The language stays the framework's own; the function must be there all the same.
  auto setLanguage = reinterpret_cast<JVOGUI_SetLanguageFn>(dlsym(m_dialogsFramework, JVOGUI_SET_LANGUAGE));
  auto setAppPath = reinterpret_cast<JVOGUI_SetAppPathFn>(dlsym(m_dialogsFramework, JVOGUI_SET_APP_PATH));
  if (!setLanguage || !setAppPath) return PNW_E_DIALOGS;
  const std::string program = jvo::locations::AppIn(folder, JVO_DIALOGS_APP_NAME);
  if (setAppPath(program.c_str()) != 0) return PNW_E_DIALOGS;
  // The program must be runnable by its owner; a program that is not there is not an error here.
  struct stat st;
  // Adds the owner's execute bit and keeps the other permission bits: 0644 becomes 0744. The mask
  // 07777 strips the file type that st_mode also carries.
  if (stat(program.c_str(), &st) == 0 && !(st.st_mode & S_IXUSR) &&
      chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
    return PNW_E_DIALOGS;
  // Set only at the very end, so after a failure the next call repeats every step except a dlopen
  // that succeeded.
  m_dialogsReady = true;
  return 0;
}

long Pkcs11::Finalize() {
  if (m_initialized) {
    // On failure m_initialized stays 1 and Finalize can be called again. The dialog flags are not
    // reset, so a later Initialize reloads the module but skips the dialog stages.
    if (!JVOCrypt2_UninitializePkcs11()) return CryptCode(100);
    m_initialized = 0;
  }
  return 0;
}

long Pkcs11::ShowPinBlockedDialog() {
  // The symbol is looked up at each call and needs just the loaded framework, not m_dialogsReady.
  auto messageBox = m_dialogsFramework
                        ? reinterpret_cast<JVOGUI_MessageBoxFn>(dlsym(m_dialogsFramework, JVOGUI_MESSAGE_BOX))
                        : nullptr;
  if (!messageBox) return PNW_E_DIALOGS;
  return messageBox(kPinBlocked, "", JVOGUI_ICON_STOP) == 0 ? 0 : PNW_E_DIALOGS;
}

// Writes retry only when it returns 0. The signing loops ask for the PIN again only on 0 with
// retry 1, so a failure here ends them with the wrong-PIN error.
long Pkcs11::ShowWrongPinDialog(int& retry) {
  auto yesNo = m_dialogsFramework
                   ? reinterpret_cast<JVOGUI_YesNoDialogFn>(dlsym(m_dialogsFramework, JVOGUI_YES_NO_DIALOG))
                   : nullptr;
  if (!yesNo) return PNW_E_DIALOGS;
  bool answer = false;
  if (yesNo(kWrongPin, "", 0, &answer) != 0) return PNW_E_DIALOGS;
  retry = answer ? 1 : 0;
  return 0;
}

}  // namespace PenwickLib

using namespace PenwickLib;

extern "C" {

long PnwInitializePkcs11(void) {
  return Guarded([] {
    const std::wstring home = HomePath();
    return Pkcs11::GetInstance()->Initialize(home.c_str());
  });
}

long PnwFinalizePkcs11(void) {
  return Guarded([] { return Pkcs11::GetInstance()->Finalize(); });
}

}  // extern "C"
