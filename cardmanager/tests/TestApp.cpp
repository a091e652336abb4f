#include "TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <cstdlib>
#include <vector>

#include "jvo_testkit/Process.h"

// Qt's offscreen platform leaves its screen (with its cursor and the screen's weak reference)
// behind at exit, whether or not the application object is deleted, and font configuration
// keeps its own caches; what a test leaks is still reported, since its allocations carry the
// test's own frames.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n"
         "leak:libfontconfig.so\n"
         "leak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:QPlatformCursor::QPlatformCursor\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace jvo_cmtest {

namespace {

// Never deleted: Qt's offscreen platform leaves its screen behind when the application goes.
QApplication* g_app = nullptr;
std::vector<std::function<void()>> g_steps;

class AppTeardown : public ::testing::Environment {
 public:
  void TearDown() override {
    while (!g_steps.empty()) {
      std::function<void()> step = g_steps.back();
      g_steps.pop_back();
      step();
    }
  }
};
::testing::Environment* const g_teardown = ::testing::AddGlobalTestEnvironment(new AppTeardown);

void UseSettingsFolder(const std::string& folder) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
}

// The program's own settings folder.
const std::string& ProgramSettings() {
  static const jvo_testkit::TempDir folder("cm-settings");
  return folder.path();
}

}  // namespace

QApplication* App() {
  if (!g_app) {
    UseSettingsFolder(ProgramSettings());
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    static int argc = 1;
    static char name[] = "cardmanager_tests";
    static char* argv[] = {name, nullptr};
    g_app = new QApplication(argc, argv);
  }
  return g_app;
}

void AtTeardown(const std::function<void()>& step) { g_steps.push_back(step); }

UserSettingsIn::UserSettingsIn(const std::string& folder) {
  App();
  UseSettingsFolder(folder);
}

UserSettingsIn::~UserSettingsIn() { UseSettingsFolder(ProgramSettings()); }

}  // namespace jvo_cmtest
