/*
 * Shows signature, certificate and message dialogs through a framework that is loaded at run time
 * and called through bound function pointers. Initialize has to succeed first: it loads the
 * framework, binds the functions and passes on the path of the dialog app. The public dialog
 * methods then set language and, for signing, the version, turn the certificates into C records,
 * call the framework and map its codes to PKI_E_ values. Certificates are handed back as DER
 * bytes, which the store variants translate from and to store indexes. What the framework was last
 * told is remembered once per process, not per object.
 */
#include "jvo/pki/engine/PenwickGui.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "jvo/Locations.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"
#include "jvo/pki/engine/JVOPkiCertStore.h"

namespace JVOPkiLib {

namespace {

// Asked anew for each dialog, so a changed language reaches the framework with the next one.
int CurrentLanguage() { return static_cast<int>(TSingleton<TResource>::GetInstance()->GetDefLangID()); }

}  // namespace

// Resets the flag and the pointers only: the framework stays loaded and startFailure keeps its
// text. It must run after an unload, because the pointers would otherwise lead into code that is
// no longer mapped.
void JVOPenwickGui::Clear() {
  started = 0;
  fnSetLanguage = nullptr;
  fnSetScrivoVersion = nullptr;
  fnConfirmSignature = nullptr;
  fnSelectCertificate = nullptr;
  fnMessageBox = nullptr;
  fnDisplayCertificate = nullptr;
  fnGetLog = nullptr;
  fnSetAppPath = nullptr;
}

namespace {

// What the framework was given last: the framework keeps its language and version, and every
// engine of the process talks to the one loaded framework. Forgotten whenever an engine loads or
// unloads it (a framework loaded anew knows nothing).
struct FrameworkSettings {
  JVOGUI_SetLanguageFn setLanguage = nullptr;  // of the framework the values went to
  int language = -1;
  // Needed beside the string, because an empty version that was given differs from no version
  // given yet.
  bool versionGiven = false;
  std::string version;
};
FrameworkSettings g_frameworkSettings;

}  // namespace

// Does nothing when already started. Otherwise each failure leaves a readable reason in
// startFailure and a nonzero code, and the object stays not started, so the call can be repeated.
long JVOPenwickGui::Initialize(const std::string& folder) {
  if (started) return 0;
  Clear();
  g_frameworkSettings = FrameworkSettings();
  startFailure.clear();
  TResource* texts = TSingleton<TResource>::GetInstance();
  // Code is loaded only by an absolute path: never from the working directory or the loader's
  // search path.
  if (folder.empty() || folder[0] != '/') {
    startFailure = texts->GetFormatedString(RES_FOLDER_NOT_ABSOLUTE, folder.c_str());
    return PKI_E_NOT_INITIALIZED;
  }
  const std::string framework = jvo::locations::FrameworkIn(folder, JVO_DIALOGS_FRAMEWORK_NAME);
  // A framework can still be loaded from an earlier attempt that failed later on, for instance on
  // a missing function. It is then bound again without a second load.
  if (!IsLoaded() && !Load(framework.c_str())) {
    startFailure =
        texts->GetFormatedString(RES_FRAMEWORK_NOT_LOADED, framework.c_str(), LoadFailure(framework).c_str());
    return PKI_E_NOT_INITIALIZED;
  }
  // Every function is bound; the first one missing is told.
  const char* missing = nullptr;
  // Generic because each pointer has its own function type. Binding goes on after a miss, but only
  // the first missing name is kept.
  auto bind = [this, &missing](const char* name, auto& fn) {
    if (!Bind(name, fn) && !missing) missing = name;
  };
  bind(JVOGUI_SET_LANGUAGE, fnSetLanguage);
  bind(JVOGUI_SET_SCRIVO_VERSION, fnSetScrivoVersion);
  bind(JVOGUI_CONFIRM_SIGNATURE, fnConfirmSignature);
  bind(JVOGUI_SELECT_CERTIFICATE, fnSelectCertificate);
  bind(JVOGUI_MESSAGE_BOX, fnMessageBox);
  bind(JVOGUI_DISPLAY_CERTIFICATE, fnDisplayCertificate);
  bind(JVOGUI_GET_LOG, fnGetLog);
  bind(JVOGUI_SET_APP_PATH, fnSetAppPath);
  if (missing) {
    startFailure = texts->GetFormatedString(RES_FRAMEWORK_NOT_LOADED, framework.c_str(),
                                            texts->GetFormatedString(RES_FUNCTION_MISSING, missing).c_str());
    // Drops the pointers that did bind, so that no half-bound set remains.
    Clear();
    return PKI_E_DIALOG_FUNCTION_MISSING;
  }
  // Set before the app path is passed, since Call_SetAppPath goes through the Unready check first.
  // It is taken back below if this last step fails.
  started = 1;
  const std::string app = jvo::locations::AppIn(folder, JVO_DIALOGS_APP_NAME);
  long result = Call_SetAppPath(app.c_str());
  struct stat st;
  // Gives the owner the right to execute the app if it lacks it. The mask 07777 strips the file
  // type from st_mode: a regular file with 0644 becomes 0644 | 0100 = 0744. If stat fails, the
  // step is skipped and the result stays 0.
  if (result == 0 && stat(app.c_str(), &st) == 0 && !(st.st_mode & S_IXUSR) &&
      chmod(app.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
    result = PKI_E_DIALOG_APP_NOT_RUNNABLE;
  if (result != 0) {
    started = 0;
    startFailure = texts->GetFormatedString(RES_APP_NOT_RUNNABLE, app.c_str());
  }
  return result;
}

long JVOPenwickGui::UnInitialize() {
  // Forgotten for all engines of the process, even if this object has nothing loaded. The cost is
  // only that language and version are sent once more.
  g_frameworkSettings = FrameworkSettings();
  if (IsLoaded()) {
    // Unload first, then clear.
    UnLoad();
    Clear();
  }
  return 0;
}

// Codes without a case of their own become PKI_E_INTERNAL, so a new framework code needs a line
// here to be told apart.
long JVOPenwickGui::ConvertError(int result) {
  switch (result) {
    case JVOGUI_OK: return 0;
    case JVOGUI_E_ARGUMENT: return PKI_E_BAD_ARGUMENT;
    case JVOGUI_E_NO_PROMPT: return PKI_E_NO_WARNING_DIALOG;
    case JVOGUI_E_CANCELLED: return PKI_E_CANCELLED;
    default: return PKI_E_INTERNAL;
  }
}

long JVOPenwickGui::Call_SetLanguage(int language) {
  if (const long refused = Unready(fnSetLanguage)) return refused;
  FrameworkSettings& given = g_frameworkSettings;
  // The address of the bound function identifies the framework: a remembered language counts only
  // if it went to the same one.
  if (given.setLanguage == fnSetLanguage && given.language == language) return 0;
  const long result = ConvertError(fnSetLanguage(static_cast<unsigned>(language)));
  // Remembered only after success, so a refused language is sent again next time.
  if (result == 0) {
    // The values belong to another framework, so the version must go too, or Call_SetScrivoVersion
    // would wrongly skip its call.
    if (given.setLanguage != fnSetLanguage) given = FrameworkSettings();
    given.setLanguage = fnSetLanguage;
    given.language = language;
  }
  return result;
}

long JVOPenwickGui::Call_SetScrivoVersion(const std::string& version) {
  if (const long refused = Unready(fnSetScrivoVersion)) return refused;
  FrameworkSettings& given = g_frameworkSettings;
  // The address of fnSetLanguage serves as the identity here as well, although a different
  // function is called.
  if (given.setLanguage == fnSetLanguage && given.versionGiven && given.version == version) return 0;
  const long result = ConvertError(fnSetScrivoVersion(version.c_str()));
  if (result == 0) {
    // After this reset the language is -1, so the next Call_SetLanguage with a real language does
    // reach the framework.
    if (given.setLanguage != fnSetLanguage) given = FrameworkSettings();
    given.setLanguage = fnSetLanguage;
    given.versionGiven = true;
    given.version = version;
  }
  return result;
}

long JVOPenwickGui::Call_SetAppPath(const char* path) {
  if (const long refused = Unready(fnSetAppPath)) return refused;
  if (!path) return PKI_E_BAD_ARGUMENT;
  return ConvertError(fnSetAppPath(path));
}

// On entry index is the certificate to preselect, on return the one chosen. The caller has to
// check its range.
long JVOPenwickGui::Call_ConfirmSignature(const Certificates& certificates, const char* data,
                                          const std::string& rtf, const std::string& hashAlg,
                                          const std::string& hashVal, unsigned& index) {
  if (const long refused = Unready(fnConfirmSignature)) return refused;
  JVOGUI_Certificate* records = nullptr;
  unsigned count = 0;
  long result = GetCertificates(certificates, &records, &count);
  if (result == 0) {
    bool accepted = false;
    // An empty rtf is passed as null, not as an empty string.
    result = ConvertError(fnConfirmSignature(records, count, &index, data, rtf.empty() ? nullptr : rtf.c_str(),
                                             hashAlg.c_str(), hashVal.c_str(), &accepted));
    // The framework can report success without consent. Mapping that to a cancel means that 0 from
    // this method always stands for an accepted signature.
    if (result == 0 && !accepted) result = PKI_E_CANCELLED;
  }
  // Runs after a failed GetCertificates too, since that can leave partly filled records behind.
  FreeCertificates(records, count);
  if (result != 0 && result != PKI_E_CANCELLED) {
    std::string log;
    Call_GetLog(log);
  }
  return result;
}

long JVOPenwickGui::Call_SelectCertificate(const Certificates& certificates, unsigned& index) {
  if (const long refused = Unready(fnSelectCertificate)) return refused;
  JVOGUI_Certificate* records = nullptr;
  unsigned count = 0;
  long result = GetCertificates(certificates, &records, &count);
  // There is no separate accepted flag here, so a cancel shows only in the returned code.
  if (result == 0) result = ConvertError(fnSelectCertificate(records, count, &index));
  FreeCertificates(records, count);
  if (result != 0) {
    std::string log;
    Call_GetLog(log);
  }
  return result;
}

long JVOPenwickGui::Call_DisplayCertificate(const unsigned char* der, unsigned length) {
  if (const long refused = Unready(fnDisplayCertificate)) return refused;
  // Null or empty input is refused before the framework sees it.
  if (!der || !length) return PKI_E_BAD_ARGUMENT;
  return ConvertError(fnDisplayCertificate(der, length));
}

long JVOPenwickGui::Call_MessageBox(const std::string& message, const std::string& info, int icon) {
  if (const long refused = Unready(fnMessageBox)) return refused;
  long result = Call_SetLanguage(CurrentLanguage());
  if (result != 0) return result;
  return ConvertError(fnMessageBox(message.c_str(), info.c_str(), static_cast<unsigned>(icon)));
}

long JVOPenwickGui::Call_GetLog(std::string& out) {
  if (const long refused = Unready(fnGetLog)) return refused;
  char* text = nullptr;
  long result = ConvertError(fnGetLog(&text));
  // A null text becomes an empty string. On failure out keeps its old content.
  if (result == 0) out = text ? text : "";
  return result;
}

long JVOPenwickGui::ConfirmSignature(const Certificates& certificates, const std::string& data,
                                     const std::string& version, std::vector<unsigned char>& certificate,
                                     const std::string* shown) {
  // Passing the size along lets the hash cover the whole string, even past a zero byte.
  return ConfirmSignature(certificates, data.c_str(), data.size(), version, certificate,
                          shown ? shown->c_str() : nullptr);
}

// The certificate is both input and output: it names the preselection and is replaced by the
// chosen one on success only. The hash is taken over data, even when a different text is shown.
long JVOPenwickGui::ConfirmSignature(const Certificates& certificates, const char* data, size_t size,
                                     const std::string& version, std::vector<unsigned char>& certificate,
                                     const char* shown) {
  if (!IsInitialized()) return PKI_E_NOT_INITIALIZED;
  long result = Call_SetLanguage(CurrentLanguage());
  if (result == 0) result = Call_SetScrivoVersion(version);
  if (result != 0) return result;
  std::vector<unsigned char> digest;
  if (!JVOPkiTools::ComputeHash(reinterpret_cast<const unsigned char*>(data), size,
                                JVOCrypt2Lib::CryptHash::cptHashSHA256, digest) ||
      digest.empty())
    return PKI_E_MESSAGE_HASH;
  const std::string hash = TUtil::ToUpper(TUtil::Bin2HexStr(digest, 2, " "));
  if (hash.empty()) return PKI_E_HEX_CONVERSION;
  unsigned index = 0;
  // The return value can be ignored: without a match index stays 0 and the first certificate is
  // preselected.
  FindCertificateIndex(certificates, certificate, index);
  result = Call_ConfirmSignature(certificates, shown ? shown : data, std::string(), "SHA256", hash, index);
  if (result == 0) {
    // The index comes back from the framework, so it is checked before use: with three
    // certificates, 3 is already out of range.
    if (index >= certificates.size()) return PKI_E_INTERNAL;
    certificate = certificates[index];
  }
  return result;
}

// Positions in the store and in the list are unrelated, so the DER bytes link the two: index to
// bytes, dialog, bytes back to index. A failing step skips the rest, so index must name a
// certificate of the store on entry.
long JVOPenwickGui::ConfirmSignatureByStore(const JVOPkiCertStore& store, const Certificates& certificates,
                                            const std::string& data, const std::string& version,
                                            unsigned long& index) {
  std::vector<unsigned char> certificate;
  long result = store.GetCertificateDer(index, certificate);
  if (result == 0) result = ConfirmSignature(certificates, data, version, certificate);
  if (result == 0) result = store.FindCertificateDer(certificate, index);
  return result;
}

long JVOPenwickGui::SelectCertificate(const Certificates& certificates, std::vector<unsigned char>& certificate) {
  if (!IsInitialized()) return PKI_E_NOT_INITIALIZED;
  if (certificates.empty()) return PKI_E_NO_CERTIFICATE;
  long result = Call_SetLanguage(CurrentLanguage());
  if (result != 0) return result;
  unsigned index = 0;
  // A single certificate is taken without a dialog, as index 0; from two on the user is asked.
  if (certificates.size() >= 2) {
    FindCertificateIndex(certificates, certificate, index);
    result = Call_SelectCertificate(certificates, index);
  }
  if (result == 0) {
    if (index >= certificates.size()) return PKI_E_INTERNAL;
    certificate = certificates[index];
  }
  return result;
}

long JVOPenwickGui::SelectCertificateFromStore(const JVOPkiCertStore& store, const Certificates& certificates,
                                               unsigned long& index) {
  std::vector<unsigned char> certificate;
  long result = store.GetCertificateDer(index, certificate);
  // The certificate at the incoming index becomes the preselection, and holds the choice
  // afterwards.
  if (result == 0) result = SelectCertificate(certificates, certificate);
  if (result == 0) result = store.FindCertificateDer(certificate, index);
  return result;
}

// Compares whole DER encodings. The first of several equal entries wins, and without a match index
// is left alone, which callers rely on for their default.
int JVOPenwickGui::FindCertificateIndex(const Certificates& certificates, const std::vector<unsigned char>& certificate,
                                        unsigned& index) {
  for (size_t i = 0; i < certificates.size(); ++i)
    if (certificates[i] == certificate) {
      index = static_cast<unsigned>(i);
      return 1;
    }
  return 0;
}

// On failure the records built so far stay with the caller, which must pass them to
// FreeCertificates in any case. The array is zeroed on creation, so fields not reached yet are
// null and can be freed.
long JVOPenwickGui::GetCertificates(const Certificates& certificates, JVOGUI_Certificate** records, unsigned* count) {
  if (certificates.empty() || !records || !count) return PKI_E_NO_CERTIFICATE;
  *count = static_cast<unsigned>(certificates.size());
  *records = new (std::nothrow) JVOGUI_Certificate[*count]();
  if (!*records) {
    *count = 0;
    return PKI_E_NO_MEMORY;
  }
  for (unsigned i = 0; i < *count; ++i) {
    JVOGUI_Certificate& record = (*records)[i];
    const std::vector<unsigned char>& der = certificates[i];
    // At least one byte is allocated, so data is not null even for an empty certificate; dataLen
    // still says 0.
    unsigned char* data = new (std::nothrow) unsigned char[der.size() ? der.size() : 1];
    if (!data) return PKI_E_NO_MEMORY;
    if (!der.empty()) std::memcpy(data, der.data(), der.size());
    // Stored before the parsing below can fail, so that FreeCertificates finds the buffer.
    record.data = data;
    record.dataLen = static_cast<unsigned>(der.size());
    JVOCrypt2Lib::X509Certificate cert;
    long result = JVOPkiTools::LoadCertificateDer(der.data(), der.size(), cert);
    // One certificate that cannot be loaded ends the whole list; it is not skipped.
    if (result != 0) return result;
    result = WrapLibraryErrors(
        [&] {
          const auto subject = cert.GetSubjectStringX500();
          const std::string subjectText =
              subject.empty() ? std::string()
                              : TUtil::WideChar2String(subject.c_str(), subject.length(), TUtil::kCodePageUtf8);
          // The texts come from strdup and must go through free, unlike data, which comes from
          // new[].
          record.subjectStr = strdup(subjectText.c_str());
          const long notAfter = static_cast<long>(cert.GetNotAfter());
          record.notAfterStr = strdup(TUtil::ConvTime_t("%d.%m.%Y", &notAfter, true).c_str());
          record.renewDeadlineStr = strdup(" ");
          // Seconds to whole days, with the fraction cut off: 216000 / 86400 = 2.5 gives 2. A
          // notAfter of 0 gives 0 days.
          record.validDaysRemaining = notAfter ? static_cast<int>(cert.GetTimeToExpiration() / 86400.0) : 0;
          record.forceRenew = false;
          record.warnRenew = false;
        },
        PKI_E_NO_MEMORY);
    if (result != 0) return result;
  }
  return 0;
}

// Each field is released the way it was allocated, so a change in GetCertificates has to be
// matched here. Null records are accepted.
void JVOPenwickGui::FreeCertificates(JVOGUI_Certificate* records, unsigned count) {
  if (!records) return;
  for (unsigned i = 0; i < count; ++i) {
    delete[] records[i].data;
    std::free(const_cast<char*>(records[i].notAfterStr));
    std::free(const_cast<char*>(records[i].subjectStr));
    std::free(const_cast<char*>(records[i].renewDeadlineStr));
  }
  delete[] records;
}

}  // namespace JVOPkiLib
