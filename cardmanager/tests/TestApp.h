// The one Qt application object of the test program.
#pragma once

class QApplication;

namespace jvo_cmtest {
// Made on first use (offscreen platform), kept until the process ends.
QApplication* App();
}  // namespace jvo_cmtest
