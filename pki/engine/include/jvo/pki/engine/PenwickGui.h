// The bridge to the signing-dialogs framework: loads it from the library's folder, binds its
// eight JVOGUI_ functions, hands it its program's path, turns certificate lists into its records,
// computes the SHA-256 the confirmation shows and maps its results to engine codes.
#pragma once

#include <string>
#include <vector>

#include "jvo/DialogsFramework.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/engine/LoadLibrary.h"

namespace JVOPkiLib {

class JVOPkiCertStore;

using Certificates = std::vector<std::vector<unsigned char>>;

class JVOPenwickGui : public TLoadLibrary {
 public:
  JVOPenwickGui() = default;
  ~JVOPenwickGui() override {}

  // folder: absolute, the framework and its program lie in it. 0; PKI_E_NOT_INITIALIZED when the
  // folder is not absolute or the framework cannot be loaded; PKI_E_DIALOG_FUNCTION_MISSING when a
  // function is missing; PKI_E_DIALOG_APP_NOT_RUNNABLE when the program cannot be made executable.
  virtual long Initialize(const std::string& folder);
  // What the last Initialize could not do, in the message table's language; "" after success.
  const std::string& StartFailure() const { return startFailure; }
  virtual long UnInitialize();
  virtual int IsInitialized() const { return started; }
  virtual long Call_SetLanguage(int language);
  virtual long Call_SetScrivoVersion(const std::string& version);
  // data: the text shown, NUL-terminated.
  virtual long Call_ConfirmSignature(const Certificates& certificates, const char* data,
                                     const std::string& rtf, const std::string& hashAlg,
                                     const std::string& hashVal, unsigned& index);
  virtual long Call_SelectCertificate(const Certificates& certificates, unsigned& index);
  virtual long Call_DisplayCertificate(const unsigned char* der, unsigned length);
  virtual long Call_MessageBox(const std::string& message, const std::string& info, int icon);
  virtual long Call_GetLog(std::string& out);
  long Call_SetAppPath(const char* path);

  long MessageBoxInfo(const std::string& message, const std::string& info) { return Call_MessageBox(message, info, 0); }
  long MessageBoxWarn(const std::string& message, const std::string& info) { return Call_MessageBox(message, info, 1); }
  long MessageBoxError(const std::string& message, const std::string& info) { return Call_MessageBox(message, info, 2); }

  // The confirmation with the SHA-256 of all bytes of data; certificate: the preselection in,
  // the kept choice out. Declined: PKI_E_CANCELLED. shown, when given, is what the dialog shows in
  // place of data (the hash stays that of data).
  long ConfirmSignature(const Certificates& certificates, const std::string& data, const std::string& version,
                        std::vector<unsigned char>& certificate, const std::string* shown = nullptr);
  // The same over size bytes at data; without shown, data[size] must be a NUL.
  long ConfirmSignature(const Certificates& certificates, const char* data, size_t size, const std::string& version,
                        std::vector<unsigned char>& certificate, const char* shown);
  long ConfirmSignatureByStore(const JVOPkiCertStore& store, const Certificates& certificates,
                               const std::string& data, const std::string& version, unsigned long& index);
  // The choice among the certificates (one: no dialog); certificate in/out.
  long SelectCertificate(const Certificates& certificates, std::vector<unsigned char>& certificate);
  long SelectCertificateFromStore(const JVOPkiCertStore& store, const Certificates& certificates,
                                  unsigned long& index);

  static int FindCertificateIndex(const Certificates& certificates, const std::vector<unsigned char>& certificate,
                                  unsigned& index);
  // The framework's records of the certificates (new[]; FreeCertificates also after a failure).
  static long GetCertificates(const Certificates& certificates, JVOGUI_Certificate** records, unsigned* count);
  static void FreeCertificates(JVOGUI_Certificate* records, unsigned count);
  static long ConvertError(int result);

 private:
  void Clear();
  // Why the bound framework function fn cannot be called: the bridge has not started, or the
  // function is missing; 0 when it can.
  template <class Fn>
  long Unready(Fn fn) const {
    if (!IsInitialized()) return PKI_E_NOT_INITIALIZED;
    return fn ? PKI_OK : PKI_E_DIALOG_FUNCTION_MISSING;
  }

  int started = 0;
  std::string startFailure;
  JVOGUI_SetLanguageFn fnSetLanguage = nullptr;
  JVOGUI_SetScrivoVersionFn fnSetScrivoVersion = nullptr;
  JVOGUI_ConfirmSignatureFn fnConfirmSignature = nullptr;
  JVOGUI_SelectCertificateFn fnSelectCertificate = nullptr;
  JVOGUI_MessageBoxFn fnMessageBox = nullptr;
  JVOGUI_DisplayCertificateFn fnDisplayCertificate = nullptr;
  JVOGUI_GetLogFn fnGetLog = nullptr;
  JVOGUI_SetAppPathFn fnSetAppPath = nullptr;
};

}  // namespace JVOPkiLib
