// The one Qt application object of the test program.
#pragma once

#include <QChar>
#include <QString>

#include <functional>
#include <string>

class QApplication;

namespace jvo_cmtest {
// A value a window shows but did not write, isolated in its own direction (FSI ... PDI).
inline QString Isolated(const QString& value) { return QChar(0x2068) + value + QChar(0x2069); }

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
