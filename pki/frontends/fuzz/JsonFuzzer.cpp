// libFuzzer entry of the PKI library's JSON requests (built with -DJVO_FUZZ=ON and clang): the
// exported C interface linked in, started from the program's own folder, where the build put
// OpenSSL's PKCS#11 engine and this entry puts the signing-dialogs stand-in.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "JsonFuzzTarget.h"
#include "jvo/Locations.h"
#include "jvo/pki/JVOpki.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/SigningDialogs.h"
#include "jvo_testkit/TestCard.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char self[PATH_MAX] = "";
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) abort();
  const std::string program(self, static_cast<size_t>(length));
  const std::string folder = program.substr(0, program.rfind('/'));
  // The run's card, PIN dialog and settings live as long as the process.
  static jvo_testkit::TestCard card;
  static jvo_testkit::PinDialog pin;
  static jvo_testkit::TempDir home("jvo-json-fuzz");
  static jvo_testkit::SigningDialogs dialogs(folder);
  setenv("HOME", home.path().c_str(), 1);
  card.CreateToken("Fuzz", "87654321", "1234");
  pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  // The settings file (under the PIN dialog's JVO_ROOT) names the test kit's card module.
  const std::string settings = jvo::locations::SettingsFile();
  jvo_testkit::RunCommand({"mkdir", "-p", settings.substr(0, settings.rfind('/'))});
  jvo_testkit::WriteFile(settings, "[PKCS11]\npath=\"" + jvo_testkit::TestCard::StandInModule() + "\"\n");
  // The dialogs accept without keeping a log of every call.
  jvo_testkit::WriteFile(home / "testgui.conf", "confirm = accept\n");
  setenv("JVO_TESTGUI_CONF", (home / "testgui.conf").c_str(), 1);
  const std::string certificate = json_fuzz::SeedCard(home.path(), "Fuzz", "1234");
  if (!json_fuzz::Start({JVOpki_Initialize, JVOpki_ProcessJSON, JVOpki_GetError}, certificate)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return json_fuzz::JsonFuzzOne(data, size); }
