#include "TestApp.h"

#include <QApplication>
#include <cstdlib>

namespace jvo_cmtest {

QApplication* App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    static int argc = 1;
    static char name[] = "cardmanager_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

}  // namespace jvo_cmtest
