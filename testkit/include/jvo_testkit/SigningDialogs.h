// The signing-dialogs framework for tests: the stand-in library (libjvo_testguidialogs.so)
// installed into a library folder as the framework, beside a stand-in program file, with answers
// the test chooses and a record of every call.
//
// A SigningDialogs sets JVO_TESTGUI_CONF for the process and restores it when it goes.
#pragma once

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

struct DialogAnswers {
  bool accept = true;  // the signature confirmation
  long select = -1;    // the index chosen; -1 keeps the preselection
  int status = 0;      // the program's exit status (6, 7 ...)
  bool yes = true;     // the answer to a yes/no question
};

class SigningDialogs {
 public:
  // Installs into folder (a library folder: the framework and its program lie there).
  explicit SigningDialogs(const std::string& folder);
  ~SigningDialogs();
  SigningDialogs(const SigningDialogs&) = delete;
  SigningDialogs& operator=(const SigningDialogs&) = delete;

  // The framework and the program as the library looks for them in the folder.
  std::string FrameworkPath() const;
  std::string AppPath() const;

  void SetAnswers(const DialogAnswers& answers);
  // The calls so far, one line each ("SetLanguage 1", "ConfirmSignature lang=1 version=2.2
  // data=... hashAlg=SHA256 hashVal=... selected=0 certs=subject|notAfter|days|renew|length;...",
  // "SelectCertificate ...", "MessageBox lang=0 message=... info=... icon=2",
  // "YesNoDialog lang=0 message=... info=... button=0", "DisplayCertificate length=N").
  // Clears nothing.
  std::vector<std::string> Calls() const;
  void ClearCalls();

  // The framework: the full stand-in, one without JVOGUI_GetLog, or none. The program file is
  // written anew (not executable) by Install.
  void Install(bool withGetLog = true);
  void Uninstall();

 private:
  void WriteConf();

  std::string m_folder;
  TempDir m_dir;
  std::string m_conf;
  std::string m_log;
  DialogAnswers m_answers;
  ScopedEnv m_env;
};

}  // namespace jvo_testkit
