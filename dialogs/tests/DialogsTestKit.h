// Test equipment for the dialogs: the applications run as child processes, an X server of the
// test's own (Xvfb) with xdotool and ImageMagick's import, and certificates for the lists.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace dialogs_test {

// Options that feed the text to a command's standard input.
inline jvo_testkit::CommandOptions WithInput(const std::string& input) {
  jvo_testkit::CommandOptions o;
  o.input = input;
  return o;
}

// The built programs.
std::string NewerApp();
std::string OlderApp();

// Sets this process's environment for programs that draw on the X server `display`: no session
// bus (the toolkit would try to start one for each run), and no strict string checks of the
// sanitizer (the X keyboard library reads past the end of a string it got from the server).
void UseXDisplay(const std::string& display);

// An Xvfb server of this test process, started on first use and stopped at exit.
class XServer {
 public:
  static XServer& Get();
  const std::string& display() const { return m_display; }
  ~XServer();

 private:
  XServer();
  bool Start(const std::string& log);
  void Stop();
  pid_t m_pid = -1;
  std::string m_display;
};

// A dialogs application running as a child: standard input is a pipe, standard output and
// error go to files.
class AppProcess {
 public:
  // env: added to the test's environment (e.g. DISPLAY or QT_QPA_PLATFORM).
  AppProcess(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool Running();
  // One write to the child's standard input.
  void Write(const std::string& text);
  void CloseInput();
  // Waits for the exit (killed after the timeout); the status, or 128 + the signal.
  int Wait(int timeoutMs = 60000);
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_status = -1;
  bool m_done = false;
  std::string m_outFile, m_errFile;
};

// The children of this process that are still there (running or not yet reaped).
std::vector<pid_t> Children();

// Runs an application to its end without a display (QT_QPA_PLATFORM=offscreen).
struct AppResult {
  int status = -1;
  std::string out;
  std::string err;
};
AppResult RunOffscreen(const std::string& program, const std::vector<std::string>& args);

// xdotool and import on the test's X server.
namespace x {
// Waits until the process shows `count` visible windows (or more) and one of them has the
// keyboard focus; false after the timeout.
bool WaitForWindows(pid_t pid, size_t count = 1, int timeoutMs = 60000);
void Key(const std::vector<std::string>& keys);
void Type(const std::string& text);
// The visible windows of the process (X window ids, as xdotool prints them).
std::vector<std::string> VisibleWindows(pid_t pid);
// The visible window with exactly this title ("" when there is none).
std::string WindowNamed(const std::string& title);
// Where a window is on the screen.
struct WindowArea {
  int x = 0, y = 0, width = 0, height = 0;
  std::string Geometry() const;  // "WxH+X+Y", as ImageMagick takes it
};
WindowArea AreaOf(const std::string& window);
// Asks the window to close as a desktop does (its close button, Alt+F4): a WM_DELETE_WINDOW
// client message (xdotool's windowclose destroys the window instead).
void CloseWindow(const std::string& window);
// A PNG of the whole screen in the test output folder; returns its path.
std::string Screenshot(const std::string& name);
// The number of pixels in which two areas of two screenshots differ (ImageMagick compare).
long DifferingPixels(const std::string& a, const std::string& b, const std::string& geometry);
// The number of pixels of exactly this colour ("#RRGGBB", not black) in an area of a screenshot.
long PixelsOfColour(const std::string& png, const std::string& colour, const std::string& geometry);
// A screenshot taken once the screen differs from the earlier one in more than 100 pixels (the
// last one taken after the timeout).
std::string ScreenshotOnceChanged(const std::string& name, const std::string& earlier,
                                  int timeoutMs = 20000);
}  // namespace x

// Reply elements split at single blanks.
std::vector<std::string> Split(const std::string& reply);
// The decoded log of a newer reply ("" when there is none).
std::string ReplyLog(const std::string& reply);
std::string B64(const std::string& bytes);
std::string UnB64(const std::string& text);

// Two certificates of a test PKI (DER), subjects "Jan Novák" and "Petra Malá".
const std::vector<std::string>& TestCertificates();

// A certificate list written by Python's plistlib.
struct CertEntry {
  std::string der, subject, notAfter, renewDeadline;
  int days = 0;
  bool forceRenew = false, warnRenew = false;
};
std::string PlistlibCertificateList(const std::vector<CertEntry>& entries);

// The folder of the test's screenshots and files.
std::string OutputDir();

}  // namespace dialogs_test
