// The dialogs application: one dialog per run, chosen by "-window", answered by one reply line
// on standard output and the exit status.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jvo/dialogs/AppStrings.h"
#include "jvo/dialogs/Certificate.h"
#include "jvo/dialogs/Protocol.h"
#include "jvo/dialogs/ShownText.h"

class QSocketNotifier;

namespace JVODialogs {

// The process-wide state: the generation, the command line and the application log.
class AppContext {
 public:
  static void Init(int argc, char** argv, Generation generation);
  const std::string& programName() const { return m_program; }
  static AppContext& Get();

  Generation generation() const { return m_generation; }
  bool newer() const { return m_generation == Generation::Newer; }
  const Statuses& statuses() const { return StatusesOf(m_generation); }

  // The value of "-<key>": read from standard input when "-argsOnStdin" names the key, else the
  // argument after the flag on the command line (read in order, flag and value by flag and
  // value); false when the key is missing or its value is empty.
  bool argument(const std::string& key, std::string& value) const;

  // Appends a line to the log (the older generation writes it to the system log instead).
  void logMsg(const std::string& text);
  const std::string& getLog() const { return m_log; }
  std::string getLogB64() const;

  // Writes the reply line: the elements, and in the newer generation "-log" and the log.
  void writeReply(const std::string& line) const;

 private:
  Generation m_generation = Generation::Newer;
  std::string m_program;
  // Reads the values that "-argsOnStdin" names; a refusal is logged and leaves them missing.
  void ReadStdinArguments(const std::string& keys);

  // The command line's options by name (without the "-").
  std::map<std::string, std::string> m_options;
  std::map<std::string, std::string> m_stdinArgs;
  std::string m_log;
};

// The command-line readers: 0 and the value, or 1 (with a log line) when it is missing or out
// of range; the output stays untouched on failure.
class AppUtils {
 public:
  static int getCmdWindow(std::string& out);
  static int getCmdMessage(std::string& out);
  static int getCmdInfo(std::string& out);
  static int getCmdData(std::string& out);
  static int getCmdRtf(std::string& out);
  static int getCmdHashVal(std::string& out);
  static int getCmdVersion(std::string& out);
  static int getCmdHashAlg(std::string& out);
  static int getCmdCerts(std::string& out);
  static int getCmdLanguage(unsigned& out);
  static int getCmdButton(unsigned& out);
  static int getCmdIcon(unsigned& out);
  static int getCmdSelectedCert(int& out);
  static int getCmdFileFilter(std::string& out);
  static int getCmdDefaultFilename(std::string& out);

  static void writeToStdout(const std::string& text);
};

// A window that the dispatcher opens and that ends the application when it closes.
class NibWindowController : public QDialog {
 public:
  NibWindowController();
  // True once the window closed itself (also while it was being set up).
  bool finished() const { return m_finished; }
  // Commands of the standard-input watch; windows without them ignore them.
  virtual void closeWindow() {}
  virtual void setIsRemoveAction(bool) {}

 protected:
  // Gives the status to the application delegate and closes the window.
  void finish(int status);
  // Escape and the window's close button.
  void reject() override = 0;

 private:
  bool m_finished = false;
};

// The application's delegate: the status to exit with and the standard-input watch.
class AppDelegate {
 public:
  static AppDelegate& Get();

  int lastError() const { return m_lastError; }
  void setLastError(int status) { m_lastError = status; }
  NibWindowController* window() const { return m_window; }
  void setWindow(NibWindowController* window) { m_window = window; }

  void applicationDidFinishLaunching();
  void stdinDataAvailable();
  // Logs the status and ends the process with it.
  [[noreturn]] void applicationWillTerminate();
  void reinsertCardCmdClose();
  void reinsertCardCmdSetIsRemoveAction(bool remove);

 private:
  int m_lastError = 0;
  QPointer<NibWindowController> m_window;
  QSocketNotifier* m_stdin = nullptr;
};

// The application object with the alert and panel routines; each returns the exit status.
class MyApplication : public QApplication {
 public:
  // The application object, made on first use: a run that fails on its command line never
  // loads the toolkit's windowing. It lives until the process ends.
  static MyApplication& Get();

  static int DisplayCertificate(const std::string& der);
  static int DisplayMessageBox(const std::string& message, const std::string& info, unsigned icon);
  static int DisplayYesNoDialog(unsigned language, const std::string& message, const std::string& info,
                         unsigned button);
  static int DisplayFileOpenDialog(unsigned language, const std::string& message,
                            const std::string& fileFilter);
  static int DisplayFileSaveDialog(unsigned language, const std::string& message,
                            const std::string& fileFilter, const std::string& defaultFileName);

 private:
  MyApplication(int& argc, char** argv);
};

// Controllers of the windows (their own source files).
NibWindowController* CreateReinsertCardController();
NibWindowController* CreateCertificateSelectController();
NibWindowController* CreateSignatureConfirmController();
NibWindowController* CreateSelectPKCS12Controller();

// The whole application; returns the exit status.
int MyApplicationMain(int argc, char** argv, Generation generation);

// Texts of the application as Qt strings.
inline QString Q(const std::string& text) { return QString::fromStdString(text); }
// A caller's or a certificate's value as the windows show it, isolated (jvo/dialogs/ShownText.h);
// in UTF-8 for the format texts.
inline std::string Shown(const std::string& value) { return JVOShownText::Value(Q(value)).toStdString(); }

}  // namespace JVODialogs
