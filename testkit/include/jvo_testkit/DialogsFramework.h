// The signing-dialogs framework for tests: the stand-in libPenwickGUIOSXInterface.so with the
// real framework's exports and argument checks, answering as the test scripts and recording
// every call, placed with a stand-in program file into a library's folder.
//
// A DialogsFramework sets JVO_TESTDIALOGS_CONF for the process and restores the previous value
// when it goes. One DialogsFramework per test process at a time.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

struct DialogCall {
  std::string function;                      // "JVOGUI_MessageBox"
  std::map<std::string, std::string> args;   // "message", "info", "icon", "lang", "answer" ...
  int result = 0;
};

class DialogsFramework {
 public:
  DialogsFramework();
  ~DialogsFramework();
  DialogsFramework(const DialogsFramework&) = delete;
  DialogsFramework& operator=(const DialogsFramework&) = delete;

  // The stand-in library as built.
  static std::string Library();

  // Puts the framework (a link to the stand-in, libPenwickGUIOSXInterface.so) and its program
  // (PenwickGUIOSXApp, a script that exits 0) with the given mode into folder.
  void InstallInto(const std::string& folder, mode_t programMode = 0755) const;

  // The replies of one function ("MessageBox", "YesNoDialog", ...; see the stand-in's source):
  // the n-th call takes the n-th, the last repeats. Clears the recorded calls.
  void SetAnswers(const std::string& function, const std::vector<std::string>& replies);
  std::vector<DialogCall> Calls() const;
  void ClearCalls();

 private:
  void WriteConf();

  TempDir m_dir;
  std::string m_conf;
  std::string m_log;
  std::map<std::string, std::vector<std::string>> m_replies;
  ScopedEnv m_env;
};

}  // namespace jvo_testkit
