// The holder of one dialogs-application child: started with a pipe on its standard input and one
// on its standard output (standard error inherited), answered by reading the output to its end
// and waiting for the exit.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace JVODialogs {

class AppLauncher {
 public:
  AppLauncher() = default;
  // A child still running (a re-insert prompt replaced by the next dialog) is left to run; it is
  // reaped by a later launcher once it has ended.
  ~AppLauncher();
  AppLauncher(const AppLauncher&) = delete;
  AppLauncher& operator=(const AppLauncher&) = delete;

  // Starts the program with the arguments (each one argument, no shell). False when it cannot
  // be started (missing program, an argument over the system's limit, no pipes); launchError()
  // then tells why (an errno value).
  bool Launch(const std::string& program, const std::vector<std::string>& args);
  int launchError() const { return m_launchError; }

  // True while the child runs (it is reaped once seen ended).
  bool Running();
  // One write of the text to the child's standard input; false when the child no longer reads
  // it. Never raises SIGPIPE in the caller.
  bool Write(const std::string& text);
  void CloseInput();
  // Writes the input to the child's standard input, then closes it, while reading everything the
  // child writes (neither side waits for the other). inputWritten: false when the child stopped
  // reading before the end. Never raises SIGPIPE in the caller.
  std::string Exchange(const std::string& input, bool& inputWritten);
  // Waits for the exit: the status, or 128 + the signal number for a child killed by a signal
  // (-1 when no status can be had).
  int Wait();

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  bool m_reaped = false;
  int m_status = -1;
  int m_launchError = 0;
};

}  // namespace JVODialogs
