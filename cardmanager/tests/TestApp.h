// The one Qt application object of the test program.
#pragma once

#include <functional>
#include <string>

class QApplication;

namespace jvo_cmtest {
// Made on first use (offscreen platform), kept until the process ends.
QApplication* App();
// Runs once the last test is done, last added first.
void AtTeardown(const std::function<void()>& step);

// Points the user settings (QSettings, native format) at a folder of the test's while it lives,
// and then back at the program's own folder (made with the application, removed at exit): Qt
// keeps the path, so a later test would write into the folder this test removes.
class UserSettingsIn {
 public:
  explicit UserSettingsIn(const std::string& folder);
  ~UserSettingsIn();
  UserSettingsIn(const UserSettingsIn&) = delete;
  UserSettingsIn& operator=(const UserSettingsIn&) = delete;
};
}  // namespace jvo_cmtest
