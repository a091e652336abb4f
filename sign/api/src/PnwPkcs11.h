// The Pnw interface's PKCS#11 set-up, once per process: the card module named by the settings
// file (else the vendor's default), OpenSSL's PKCS#11 engine and the dialogs framework from the
// home folder, the PIN-dialog library from its installed place.
#pragma once

#include <string>

namespace PenwickLib {

class Pkcs11 {
 public:
  static Pkcs11* GetInstance();

  int IsInitialized() const { return m_initialized; }
  // 0 once everything is in place. The PKCS#11 layer is loaded once; a PIN-dialog or dialogs step
  // that failed is tried again at the next call and reports its failure again.
  long Initialize(const wchar_t* homeFolder);
  long Finalize();

  static std::wstring GetPkcs11Module();
  // The engine in the home folder; empty for an empty home folder.
  static std::wstring GetPkcs11Engine(const wchar_t* homeFolder);

  // 0 when the dialog was shown (retry: 1 yes, 0 no); PNW_E_DIALOGS otherwise.
  long ShowPinBlockedDialog();
  long ShowWrongPinDialog(int& retry);

  // The PIN-dialog library and the dialogs framework stay loaded until the process ends. The
  // singleton goes at process exit, when the caller may have closed this library already (a
  // thread's state kept it mapped until then): a dlclose from here would unmap this library
  // while its own destructor runs.
  ~Pkcs11() = default;

 private:
  Pkcs11() = default;
  long InstallPinDialog();
  long LoadDialogs(const std::wstring& homeFolder);

  void* m_pinDialogLibrary = nullptr;
  void* m_dialogsFramework = nullptr;
  int m_initialized = 0;
  bool m_pinDialogInstalled = false;
  bool m_dialogsReady = false;
};

}  // namespace PenwickLib
