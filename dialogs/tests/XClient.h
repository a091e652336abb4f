// A few requests to the X server that xdotool does not make, kept apart from the test code so
// that Xlib's macros (None, Status, Bool, ...) reach no other source.
#pragma once

#include <string>

namespace dialogs_test {

// Sends the window the WM_DELETE_WINDOW client message a desktop sends for its close button or
// Alt+F4; false when the display cannot be opened.
bool SendDeleteWindow(const std::string& display, unsigned long window);

}  // namespace dialogs_test
