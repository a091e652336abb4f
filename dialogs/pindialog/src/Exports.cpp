// The PIN-dialog library's exports: the card holder's PIN through the card manager's PIN mode
// ("Obelin --pin", the PIN on its standard output), and its PIN-pad notice ("--pinpad") while a
// PIN-pad reader waits.
#include <string.h>

#include <string>

#include "jvo/Locations.h"
#include "jvo/PinDialogLibrary.h"
#include "jvo/SecretMemory.h"
#include "jvo/pindialog/ChildProcess.h"

#define JVO_EXPORT extern "C" __attribute__((visibility("default")))

// The callback convention's values (the functions compare with literals, never with these).
JVO_EXPORT const int LOGIN_DLG_CONST = 1;
JVO_EXPORT const int CHANGE_PIN_DLG_CONST = 2;
JVO_EXPORT const int UNLOCK_PIN_DLG_CONST = 3;
JVO_EXPORT const int USER_PIN_CONST = 1;
JVO_EXPORT const int SO_PIN_CONST = 2;
JVO_EXPORT const int RV_OK = 0;
JVO_EXPORT const int RV_CANCEL = 1;
JVO_EXPORT const int CMD_SHOW = 1;
JVO_EXPORT const int CMD_HIDE = 2;

using jvo::pindialog::ChildProcess;
using jvo::pindialog::SecretBytes;

namespace JVOPIN {

// Each start and each end of the card manager is waited for at most this long.
constexpr int kWaitMs = 30000;

// The last PIN handed out: the token library passes it to C_Login after the call returns, so
// it stays until the next PIN replaces it or the library is unloaded; out of core dumps and swap,
// wiped before release.
jvo::SecretBuffer gPin1;

// The PIN-pad notice; destroyed at unload, which ends a notice still shown.
ChildProcess pinpadApp;

JVO_PINDialogTable mycb;

// The card manager runs in its own folder.
std::string Folder(const std::string& program) {
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

}  // namespace JVOPIN

JVO_EXPORT int PINDialogP(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                          unsigned char** /*newPin*/, unsigned long* /*newPinLength*/) {
  // Only the user's login is asked for; anything else is cancelled untouched.
  if (kind != 1 || who != 1) return 1;
  try {
    const std::string program = jvo::locations::CardManagerProgram();
    ChildProcess child;
    if (!child.Start(program, {"--pin"}, JVOPIN::Folder(program), true)) return 1;
    SecretBytes out;
    int status = -1;
    // The holder has kWaitMs from the start to enter the PIN.
    if (child.WaitForFinished(JVOPIN::kWaitMs, &out, &status) != ChildProcess::Outcome::Exited)
      return 1;
    // Exactly the bytes written, no terminator; a buffer also for an empty answer.
    JVOPIN::gPin1 = jvo::SecretBuffer(out.data(), out.size());
    if (pin) *pin = JVOPIN::gPin1.data();
    if (pinLength) *pinLength = JVOPIN::gPin1.size();
    return status == 0 ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

JVO_EXPORT void PINPadDialogP(int kind, int who, int phase) {
  if (kind != 1 || who != 1) return;
  try {
    if (phase == 1) {
      // Shown until phase 2; a notice already shown stays the only one.
      const std::string program = jvo::locations::CardManagerProgram();
      JVOPIN::pinpadApp.Start(program, {"--pinpad"}, JVOPIN::Folder(program), false);
    } else if (phase == 2) {
      JVOPIN::pinpadApp.Kill(JVOPIN::kWaitMs);
    }
  } catch (...) {
  }
}

JVO_EXPORT bool EnginePINCb(void** out) {
  if (!out) return false;
  JVOPIN::mycb.dialog = PINDialogP;
  JVOPIN::mycb.pinPad = PINPadDialogP;
  *out = &JVOPIN::mycb;
  return true;
}
