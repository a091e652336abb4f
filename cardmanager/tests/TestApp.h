// The one Qt application object of the test program.
#pragma once

#include <functional>

class QApplication;

namespace jvo_cmtest {
// Made on first use (offscreen platform), kept until the process ends.
QApplication* App();
// Runs once the last test is done, last added first.
void AtTeardown(const std::function<void()>& step);
}  // namespace jvo_cmtest
