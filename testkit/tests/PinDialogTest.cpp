#include "jvo_testkit/PinDialog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/PinDialogLibrary.h"

using jvo_testkit::PinAnswer;
using jvo_testkit::PinDialog;

namespace {

// The stand-in opened where callers look for the PIN-dialog library.
struct Opened {
  void* handle = nullptr;
  JVO_PINDialogTable* table = nullptr;

  Opened() {
    handle = dlopen(jvo::locations::PinDialogLibrary().c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return;
    auto fn = reinterpret_cast<JVO_EnginePINCbFn>(dlsym(handle, JVO_PINDIALOG_ENGINE_PIN_CB));
    void* out = nullptr;
    if (fn && fn(&out)) table = static_cast<JVO_PINDialogTable*>(out);
  }
  ~Opened() {
    if (handle) dlclose(handle);
  }
  // "cancel", or the PIN given.
  std::string Ask(int kind = 1, int who = 1) {
    unsigned char* pin = nullptr;
    unsigned long length = 0;
    if (table->dialog(kind, who, &pin, &length, nullptr, nullptr) != 0) return "cancel";
    return std::string(reinterpret_cast<char*>(pin), length);
  }
};

TEST(PinDialogStandIn, AnswersInTurnAndRecordsEachCall) {
  PinDialog dialog;
  Opened lib;
  ASSERT_NE(lib.table, nullptr) << dlerror();
  // The exported functions are the ones in the table.
  EXPECT_EQ(reinterpret_cast<void*>(lib.table->dialog), dlsym(lib.handle, JVO_PINDIALOG_DIALOG));
  EXPECT_EQ(reinterpret_cast<void*>(lib.table->pinPad), dlsym(lib.handle, JVO_PINDIALOG_PINPAD));

  EXPECT_EQ(lib.Ask(), "cancel");  // no answers set
  dialog.SetAnswers({PinAnswer::Pin("0000"), PinAnswer::Cancel(), PinAnswer::Pin("12 34")});
  EXPECT_EQ(lib.Ask(), "0000");
  EXPECT_EQ(lib.Ask(2, 1), "cancel");  // a PIN change is not served and takes no answer
  EXPECT_EQ(lib.Ask(1, 2), "cancel");  // nor a security officer's login
  EXPECT_EQ(lib.Ask(), "cancel");
  EXPECT_EQ(lib.Ask(), "12 34");
  EXPECT_EQ(lib.Ask(), "12 34");  // the last answer repeats
  lib.table->pinPad(1, 1, 1);
  EXPECT_EQ(dialog.Calls(), (std::vector<std::string>{
                                "PINDialogP kind=1 who=1 pin", "PINDialogP kind=2 who=1 refused",
                                "PINDialogP kind=1 who=2 refused", "PINDialogP kind=1 who=1 cancel",
                                "PINDialogP kind=1 who=1 pin", "PINDialogP kind=1 who=1 pin",
                                "PINPadDialogP kind=1 who=1 phase=1"}));
}

TEST(PinDialogStandIn, WipesThePinAtTheNextCall) {
  PinDialog dialog;
  dialog.SetAnswers({PinAnswer::Pin("secret-pin"), PinAnswer::Cancel()});
  Opened lib;
  ASSERT_NE(lib.table, nullptr) << dlerror();
  unsigned char* pin = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(lib.table->dialog(1, 1, &pin, &length, nullptr, nullptr), 0);
  ASSERT_EQ(std::string(reinterpret_cast<char*>(pin), length), "secret-pin");
  unsigned char* second = nullptr;
  EXPECT_EQ(lib.table->dialog(1, 1, &second, &length, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), 10), std::string(10, '\0'));
}

TEST(PinDialogStandIn, UninstalledLibraryCannotBeOpened) {
  PinDialog dialog;
  dialog.Uninstall();
  EXPECT_EQ(Opened().handle, nullptr);
  dialog.Install();
  EXPECT_NE(Opened().table, nullptr);
}

}  // namespace
