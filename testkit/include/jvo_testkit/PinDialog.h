// The PIN-dialog library for tests: the stand-in (libjvo_testpindialog.so) installed where the
// locations module looks for the PIN-dialog library, under a temporary JVO_ROOT, with answers the
// test chooses. The product's card-state library is linked there too.
//
// A PinDialog sets JVO_ROOT and JVO_TESTPIN_CONF for the process and restores the previous values
// when it goes. One PinDialog per test process at a time.
#pragma once

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

struct PinAnswer {
  bool cancel = true;
  std::string pin;
  int status = 1;  // what a cancel answers

  static PinAnswer Pin(const std::string& pin) { return {false, pin, 0}; }
  static PinAnswer Cancel() { return {true, "", 1}; }
  // A cancel answered with another status (the card manager's 255).
  static PinAnswer Status(int status) { return {true, "", status}; }
};

class PinDialog {
 public:
  PinDialog();
  ~PinDialog();
  PinDialog(const PinDialog&) = delete;
  PinDialog& operator=(const PinDialog&) = delete;

  // The stand-in library as built.
  static std::string Library();
  // The JVO_ROOT folder, and where the stand-in is installed under it.
  const std::string& Root() const { return m_root.path(); }
  std::string InstalledPath() const;

  // The n-th user login gets the n-th answer (the last one repeats; none: cancel). Clears the
  // recorded calls.
  void SetAnswers(const std::vector<PinAnswer>& answers);
  // Also answer the user's PIN changes and unblocks (kinds 2 and 3), as the card manager's own
  // PIN windows do: the current PIN or the PUK, and the new PIN. Clears the recorded calls.
  void SetPinPair(const std::string& first, const std::string& second);
  // ... or cancel them.
  void CancelPinPair();
  // The calls so far, one line each: "PINDialogP kind=1 who=1 pin" (or "cancel", or "refused"
  // for a kind or who the dialog does not serve), "PINPadDialogP kind=1 who=1 phase=2".
  std::vector<std::string> Calls() const;
  // How many bytes of the PINs the stand-in handed out last are not zero yet (its callers wipe
  // them once the card has them); -1 when the stand-in is not loaded in this process.
  static long PinBytesLeft();
  // Removes the installed library (as on a machine without it) or puts it back.
  void Uninstall();
  void Install();

 private:
  void WriteConf();

  TempDir m_root;
  std::string m_conf;
  std::string m_log;
  std::vector<PinAnswer> m_answers;
  std::string m_pinPair;  // the "pins" line of the configuration, empty: not served
  ScopedEnv m_env;
};

}  // namespace jvo_testkit
