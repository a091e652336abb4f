#include "jvo_testkit/DialogsFramework.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jvo/DialogsFramework.h"

namespace {

using jvo_testkit::DialogsFramework;

// The stand-in as a caller sees it: opened from a folder and bound by name.
struct Bound {
  explicit Bound(const std::string& folder)
      : handle(dlopen((folder + "/libPenwickGUIOSXInterface.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Bound() {
    if (handle) dlclose(handle);
  }
  template <class Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle, name));
  }
  void* handle;
};

// The argument checks of every function before and after the program path is set, and scripted
// answers with what each call records.
TEST(DialogsFramework, ChecksAnswersAndRecords) {
  DialogsFramework dialogs;
  jvo_testkit::TempDir home;
  dialogs.InstallInto(home.path());
  Bound f(home.path());
  ASSERT_NE(f.handle, nullptr) << dlerror();
  auto setPath = f.Get<JVOGUI_SetAppPathFn>(JVOGUI_SET_APP_PATH);
  auto setLanguage = f.Get<JVOGUI_SetLanguageFn>(JVOGUI_SET_LANGUAGE);
  auto setVersion = f.Get<JVOGUI_SetScrivoVersionFn>(JVOGUI_SET_SCRIVO_VERSION);
  auto getLog = f.Get<JVOGUI_GetLogFn>(JVOGUI_GET_LOG);
  auto display = f.Get<JVOGUI_DisplayCertificateFn>(JVOGUI_DISPLAY_CERTIFICATE);
  auto message = f.Get<JVOGUI_MessageBoxFn>(JVOGUI_MESSAGE_BOX);
  auto yesNo = f.Get<JVOGUI_YesNoDialogFn>(JVOGUI_YES_NO_DIALOG);
  auto select = f.Get<JVOGUI_SelectCertificateFn>(JVOGUI_SELECT_CERTIFICATE);
  auto confirm = f.Get<JVOGUI_ConfirmSignatureFn>(JVOGUI_CONFIRM_SIGNATURE);
  ASSERT_TRUE(setPath && setLanguage && setVersion && getLog && display && message && yesNo && select && confirm);

  const unsigned char der[] = {0x30, 0x00};
  JVOGUI_Certificate certs[2] = {{der, 2, "Alice", "2030", "", 10, false, false},
                                 {der, 2, "Bob", "2031", "", 20, false, true}};
  JVOGUI_Certificate broken[1] = {{der, 0, "Carol", "2030", "", 1, false, false}};
  bool yes = false, confirmed = false;
  unsigned selected = 0, tooFar = 2;
  char* log = nullptr;
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
  };
  const std::vector<Case> beforePath = {
      {"message box arguments first", [&] { return message(nullptr, "", 0); }, 1},
      {"message box icon 3", [&] { return message("m", "", 3); }, 1},
      {"message box without path", [&] { return message("m", "", 2); }, 8},
      {"display arguments first", [&] { return display(der, 0); }, 1},
      {"display without path", [&] { return display(der, 2); }, 8},
      {"yes/no path first", [&] { return yesNo(nullptr, "", 0, &yes); }, 8},
      {"select path first", [&] { return select(nullptr, 0, nullptr); }, 8},
      {"confirm path first", [&] { return confirm(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, 8},
      {"language 3", [&] { return setLanguage(3); }, 1},
      {"log pointer", [&] { return getLog(nullptr); }, 1},
  };
  for (const Case& c : beforePath) EXPECT_EQ(c.call(), c.result) << c.what;

  const std::string program = home / "PenwickGUIOSXApp";
  ASSERT_EQ(setPath(program.c_str()), 0);
  const std::vector<Case> afterPath = {
      {"yes/no message", [&] { return yesNo(nullptr, "", 0, &yes); }, 1},
      {"yes/no button 2", [&] { return yesNo("q", "", 2, &yes); }, 1},
      {"yes/no answer pointer", [&] { return yesNo("q", "", 0, nullptr); }, 1},
      {"select count 0", [&] { return select(certs, 0, &selected); }, 1},
      {"select preselection past the list", [&] { return select(certs, 2, &tooFar); }, 1},
      {"select broken record", [&] { return select(broken, 1, &selected); }, 1},
      {"confirm without version", [&] { return confirm(certs, 2, &selected, "d", nullptr, "SHA256", "ab", &confirmed); }, 5},
  };
  for (const Case& c : afterPath) EXPECT_EQ(c.call(), c.result) << c.what;

  // Scripted answers, taken in turn; the language goes out with the question.
  dialogs.SetAnswers("YesNoDialog", {"0 yes", "0 no", "7"});
  dialogs.SetAnswers("SelectCertificate", {"0 1", "0 5"});
  dialogs.SetAnswers("MessageBox", {"0"});
  ASSERT_EQ(setLanguage(2), 0);
  EXPECT_EQ(yesNo("Again?", "", 0, &yes), 0);
  EXPECT_TRUE(yes);
  EXPECT_EQ(yesNo("Again?", "why", 1, &yes), 0);
  EXPECT_FALSE(yes);
  EXPECT_EQ(yesNo("Again?", "", 0, &yes), 7);
  EXPECT_EQ(select(certs, 2, &selected), 0);
  EXPECT_EQ(selected, 1u);
  EXPECT_EQ(select(certs, 2, &selected), 5);
  EXPECT_EQ(selected, 1u);
  ASSERT_EQ(getLog(&log), 0);
  EXPECT_NE(std::string(log).find("Index vybraného certifikátu neodpovídá povolenému obsahu\n"), std::string::npos);
  EXPECT_EQ(message("Line one\nLine\ttwo", "", JVOGUI_ICON_STOP), 0);

  const std::vector<jvo_testkit::DialogCall> calls = dialogs.Calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].function, "JVOGUI_SetLanguage");
  EXPECT_EQ(calls[1].args.at("lang"), "2");
  EXPECT_EQ(calls[1].args.at("answer"), "yes");
  EXPECT_EQ(calls[2].args.at("info"), "why");
  EXPECT_EQ(calls[3].result, 7);
  EXPECT_EQ(calls[4].args.at("certs"), "Alice|Bob");
  EXPECT_EQ(calls[6].args.at("message"), "Line one\nLine\ttwo");
  EXPECT_EQ(calls[6].args.at("icon"), "2");

  // A program its owner cannot run does not start.
  dialogs.InstallInto(home.path(), 0644);
  EXPECT_EQ(message("m", "", 0), 5);
}

}  // namespace
