// The card for the card manager's tests: the SoftHSM2 token "CM" (PIN 1234, SO PIN 12345678)
// reached through the test kit's card-module stand-in, the PIN-dialog stand-in installed as the
// token library's callbacks, and waiting helpers that keep the GUI thread's loop running.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jvo/cardmanager/CardAccess.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/TestCard.h"

namespace jvo_cmtest {

extern const char kLabel[];
extern const char kPin[];
extern const char kSoPin[];
extern const char kSecondLabel[];  // a second token, in another slot

class CardEnvironment {
 public:
  // Made on first use; the worker thread ends and the token goes after the last test.
  static CardEnvironment& Get();
  ~CardEnvironment();

  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog pinDialog;
  // Installs the PIN-dialog stand-in's callbacks in the token library.
  void UseStandInCallbacks();
  // A card access over the stand-in (or SoftHSM2 itself) with the token's slot selected.
  std::unique_ptr<PKCS11Interface> OpenInterface(bool standIn = true);
  // Resets the token to PIN 1234 and no objects.
  void ResetToken();

 private:
  CardEnvironment();
  void* m_pinLibrary = nullptr;
};

// Runs the GUI thread's events until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 30000);

}  // namespace jvo_cmtest
