// The setting in which the PKI library runs in tests: the card (SoftHSM2 behind the card-module
// stand-in), the PIN-dialog stand-in installed under a temporary JVO_ROOT whose settings file
// names the stand-in module, HOME in a temporary folder, and a library folder holding the
// signing-dialogs framework stand-in with its program file (the folder the library is told it
// lives in), as the package installs the library: without OpenSSL's PKCS#11 engine beside it.
//
// One PkiEnvironment per test process at a time (it holds a TestCard and a PinDialog); make it
// once per test program where the tests allow it.
#pragma once

#include <memory>
#include <string>

#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/SigningDialogs.h"
#include "jvo_testkit/TestCard.h"

namespace jvo_testkit {

class PkiEnvironment {
 public:
  PkiEnvironment();
  ~PkiEnvironment();
  PkiEnvironment(const PkiEnvironment&) = delete;
  PkiEnvironment& operator=(const PkiEnvironment&) = delete;

  TestCard& Card() { return m_card; }
  PinDialog& Pin() { return m_pin; }
  SigningDialogs& Dialogs() { return *m_dialogs; }

  // The JVO_ROOT folder, the user's home folder and the library folder (ends without "/").
  const std::string& Root() const { return m_pin.Root(); }
  const std::string& Home() const { return m_home.path(); }
  const std::string& LibraryFolder() const { return m_library.path(); }

  // The system-wide settings file under JVO_ROOT.
  std::string SettingsFile() const;
  // Replaces the settings file with this text; RemoveSettings deletes it.
  void WriteSettings(const std::string& text);
  void RemoveSettings();
  // Settings naming this module ([PKCS11] path="module"); the default names the stand-in.
  void UseModule(const std::string& module = TestCard::StandInModule());

 private:
  TestCard m_card;
  PinDialog m_pin;
  TempDir m_home;
  TempDir m_library;
  ScopedEnv m_env;
  std::unique_ptr<SigningDialogs> m_dialogs;
};

}  // namespace jvo_testkit
