// Start-up, dispatch on "-window", the command-line readers, the log and the reply, and the
// standard-input watch.
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <syslog.h>
#include <unistd.h>

#include "App.h"
#include "jvo/dialogs/ProtocolText.h"

namespace JVODialogs {

namespace {

AppContext g_context;

int ReadText(const char* key, std::string& out, bool logMissing = true) {
  std::string value;
  if (!AppContext::Get().argument(key, value)) {
    if (logMissing) AppContext::Get().logMsg(FormatText("object %@ not found", {key}));
    return 1;
  }
  out = value;
  return 0;
}

int ReadBase64Text(const char* key, std::string& out) {
  std::string value;
  if (ReadText(key, value)) return 1;
  out = Certificate::b64StringToData(value);
  return 0;
}

int ReadNumber(const char* key, unsigned limit, const char* rangeMessage, unsigned& out) {
  std::string value;
  if (ReadText(key, value)) return 1;
  int n = LeadingInt(value);
  if (static_cast<unsigned>(n) >= limit) {
    AppContext::Get().logMsg(FormatText(rangeMessage, {std::to_string(n)}));
    return 1;
  }
  out = static_cast<unsigned>(n);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void AppContext::Init(int argc, char** argv, Generation generation) {
  g_context.m_generation = generation;
  g_context.m_program = argc > 0 ? argv[0] : "";
  // Options in order: a flag ("-" and its name) takes the argument after it as its value, whatever
  // that looks like, so that a text equal to another flag stays this option's value. The first
  // of a repeated flag counts; an argument where a flag belongs is passed over.
  g_context.m_options.clear();
  for (int i = argc > 0 ? 1 : 0; i < argc;) {
    const std::string flag = argv[i];
    if (flag.size() > 1 && flag[0] == '-' && i + 1 < argc) {
      g_context.m_options.emplace(flag.substr(1), argv[i + 1]);
      i += 2;
    } else {
      ++i;
    }
  }
  if (generation == Generation::Older) openlog("PenwickGUIOSXApp", LOG_PID, LOG_USER);
  std::string keys;
  if (g_context.argument(kArgsOnStdin, keys)) g_context.ReadStdinArguments(keys);
}

void AppContext::ReadStdinArguments(const std::string& keys) {
  std::vector<std::string> names;
  for (size_t from = 0;;) {
    const size_t comma = keys.find(',', from);
    names.push_back(keys.substr(from, comma == std::string::npos ? comma : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::string input;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      logMsg(FormatText("arguments on standard input refused: %@", {std::strerror(errno)}));
      return;
    }
    if (n == 0) break;
    if (input.size() + static_cast<size_t>(n) > kMaxStdinArguments) {
      logMsg(FormatText("arguments on standard input refused: more than %d bytes",
                        {std::to_string(kMaxStdinArguments)}));
      return;
    }
    input.append(buffer, static_cast<size_t>(n));
  }
  std::string reason;
  if (!DecodeStdinArguments(input, names, m_stdinArgs, reason)) {
    logMsg(FormatText("arguments on standard input refused: %@", {reason}));
    return;
  }
  std::string sizes;
  for (const std::string& name : names)
    sizes += (sizes.empty() ? "" : ", ") + name + " " + std::to_string(m_stdinArgs[name].size()) + " bytes";
  logMsg(FormatText("arguments read from standard input: %@", {sizes}));
}

AppContext& AppContext::Get() { return g_context; }

bool AppContext::argument(const std::string& key, std::string& value) const {
  const auto read = m_stdinArgs.find(key);
  if (read != m_stdinArgs.end()) {
    if (read->second.empty()) return false;
    value = read->second;
    return true;
  }
  const auto given = m_options.find(key);
  if (given == m_options.end() || given->second.empty()) return false;
  value = given->second;
  return true;
}

void AppContext::logMsg(const std::string& text) {
  if (m_generation == Generation::Older) {
    syslog(LOG_NOTICE, "%s", text.c_str());
    return;
  }
  m_log += text;
  m_log += '\n';
}

std::string AppContext::getLogB64() const { return Certificate::dataToBase64String(m_log); }

void AppContext::writeReply(const std::string& line) const {
  // In two writes, so that no copy of a line that carries a password is left behind.
  AppUtils::writeToStdout(line);
  if (newer()) AppUtils::writeToStdout(" -log " + getLogB64());
}

// ---------------------------------------------------------------------------------------------

int AppUtils::getCmdWindow(std::string& out) { return ReadText("window", out); }
int AppUtils::getCmdMessage(std::string& out) { return ReadText("message", out); }
int AppUtils::getCmdInfo(std::string& out) { return ReadText("info", out); }
int AppUtils::getCmdData(std::string& out) { return ReadBase64Text("data", out); }
int AppUtils::getCmdRtf(std::string& out) { return ReadBase64Text("rtf", out); }
int AppUtils::getCmdHashVal(std::string& out) { return ReadText("hashVal", out); }
int AppUtils::getCmdVersion(std::string& out) { return ReadText("version", out); }
int AppUtils::getCmdHashAlg(std::string& out) { return ReadText("hashAlg", out); }
int AppUtils::getCmdCerts(std::string& out) { return ReadText("certs", out); }
int AppUtils::getCmdFileFilter(std::string& out) { return ReadText("fileFilter", out, false); }
int AppUtils::getCmdDefaultFilename(std::string& out) { return ReadText("filename", out); }

int AppUtils::getCmdLanguage(unsigned& out) {
  return ReadNumber("lang", 3, "unknown language number %d", out);
}

int AppUtils::getCmdButton(unsigned& out) {
  return ReadNumber("button", 2, "unknown button number %d", out);
}

int AppUtils::getCmdIcon(unsigned& out) {
  return ReadNumber("icon", 3, "unknown button number %d", out);
}

int AppUtils::getCmdSelectedCert(int& out) {
  std::string value;
  if (ReadText("selectedCert", value)) return 1;
  out = LeadingInt(value);
  return 0;
}

void AppUtils::writeToStdout(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // errors are ignored: the status still tells the caller
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// ---------------------------------------------------------------------------------------------

NibWindowController::NibWindowController() {
  setAttribute(Qt::WA_QuitOnClose, true);
}

void NibWindowController::finish(int status) {
  m_finished = true;
  AppDelegate::Get().setLastError(status);
  // hide(), not close(): a dialog's close event would ask reject() again.
  hide();
  // The application ends with the window; a window that closes while it is being set up was
  // never shown, so the dispatcher ends it instead.
  if (QCoreApplication::instance()) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

AppDelegate& AppDelegate::Get() {
  static AppDelegate delegate;
  return delegate;
}

void AppDelegate::applicationDidFinishLaunching() {
  m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  QObject::connect(m_stdin, &QSocketNotifier::activated, qApp,
                   [this]() { stdinDataAvailable(); });
  if (m_window) {
    m_window->raise();
    m_window->activateWindow();
  }
}

void AppDelegate::stdinDataAvailable() {
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    // End of file (or a broken input): the watch ends, the window stays.
    m_stdin->setEnabled(false);
    return;
  }
  const std::string chunk(buffer, static_cast<size_t>(n));
  AppContext& ctx = AppContext::Get();
  ctx.logMsg(FormatText("Přijatý řetězec: %@", {chunk}));
  if (chunk == kReinsertClose) {
    reinsertCardCmdClose();
  } else if (chunk == kReinsertInsert) {
    reinsertCardCmdSetIsRemoveAction(false);
  } else if (chunk == kReinsertRemove) {
    reinsertCardCmdSetIsRemoveAction(true);
  } else {
    ctx.logMsg(FormatText("Přijat neznámý řetězec: %@", {chunk}));
  }
}

void AppDelegate::reinsertCardCmdClose() {
  if (m_window) m_window->closeWindow();
}

void AppDelegate::reinsertCardCmdSetIsRemoveAction(bool remove) {
  if (m_window) m_window->setIsRemoveAction(remove);
}

namespace {

// The last words of the process: the status, in the log and (older generation) the system log.
int Finish(int status) {
  AppContext& ctx = AppContext::Get();
  if (!ctx.newer())
    ctx.logMsg(FormatText("návratová hodnota před ukončením aplikace: %d",
                          {std::to_string(status)}));
  return status;
}

}  // namespace

void AppDelegate::applicationWillTerminate() {
  AppContext::Get().logMsg(FormatText("applicationWillTerminate out with return code: %d",
                                      {std::to_string(m_lastError)}));
  std::exit(Finish(m_lastError));
}

// ---------------------------------------------------------------------------------------------

MyApplication::MyApplication(int& argc, char** argv) : QApplication(argc, argv) {}

MyApplication& MyApplication::Get() {
  // Qt sees only the program name: no text of the caller is taken as an option of Qt's.
  static std::string program = AppContext::Get().programName();
  static int argc = 1;
  static char* argv[] = {&program[0], nullptr};
  static MyApplication* app = [] {
    auto* a = new MyApplication(argc, argv);
    QApplication::setWindowIcon(QIcon::fromTheme("avatar-default"));
    // Qt's own texts (the panels' labels and buttons) in the dialog's language: "-lang" where the
    // window has one, else the system's, as the platform labels its own panels.
    static QTranslator qtTexts;
    std::string value;
    QString language = QLocale::system().name().left(2);
    if (AppContext::Get().argument("lang", value)) {
      const int n = LeadingInt(value);
      language = n == 0 ? QStringLiteral("cs") : n == 1 ? QStringLiteral("sk") : QStringLiteral("en");
    }
    if (language != QLatin1String("en") &&
        qtTexts.load(QStringLiteral("qt_") + language, QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(&qtTexts);
    return a;
  }();
  return *app;
}

namespace {

NibWindowController* CreateController(const std::string& window) {
  try {
    if (window == Window::ReinsertCard) return CreateReinsertCardController();
    if (window == Window::CertificateSelect) return CreateCertificateSelectController();
    if (window == Window::SignatureConfirm) return CreateSignatureConfirmController();
    if (window == Window::SelectPKCS12) return CreateSelectPKCS12Controller();
  } catch (const std::exception&) {
  }
  return nullptr;
}

int RunNibWindow(const std::string& window) {
  AppContext& ctx = AppContext::Get();
  MyApplication::Get();
  AppDelegate& delegate = AppDelegate::Get();
  NibWindowController* controller = CreateController(window);
  if (!controller) {
    ctx.logMsg("winController == nil when trying to open");
    return ctx.statuses().internalFailure;
  }
  delegate.setWindow(controller);
  if (!controller->finished()) {
    controller->show();
    controller->raise();
    controller->activateWindow();
    // No field of the PKCS#12 window has the focus at first: the window itself holds it.
    if (window == Window::SelectPKCS12) controller->setFocus();
    QTimer::singleShot(0, qApp, [&delegate]() { delegate.applicationDidFinishLaunching(); });
    QApplication::exec();
  }
  delegate.applicationWillTerminate();
}

int Dispatch() {
  AppContext& ctx = AppContext::Get();
  std::string window;
  if (AppUtils::getCmdWindow(window)) return 1;

  if (window == Window::ReinsertCard || window == Window::CertificateSelect ||
      window == Window::SignatureConfirm || (ctx.newer() && window == Window::SelectPKCS12))
    return RunNibWindow(window);

  if (window == Window::DisplayCert) {
    std::string cert;
    if (!ctx.argument("cert", cert)) {
      ctx.logMsg(FormatText("object %@ not found", {"cert"}));
      return 1;
    }
    return MyApplication::DisplayCertificate(Certificate::b64StringToData(cert));
  }
  if (window == Window::MessageBox) {
    std::string message, info;
    unsigned icon = 0;
    if (AppUtils::getCmdMessage(message)) return 1;
    AppUtils::getCmdInfo(info);
    if (AppUtils::getCmdIcon(icon)) return 1;
    return MyApplication::DisplayMessageBox(message, info, icon);
  }
  if (window == Window::YesNoDialog) {
    unsigned language = 0, button = 0;
    std::string message, info;
    if (AppUtils::getCmdLanguage(language) || AppUtils::getCmdMessage(message)) return 1;
    AppUtils::getCmdInfo(info);
    if (AppUtils::getCmdButton(button)) return 1;
    return MyApplication::DisplayYesNoDialog(language, message, info, button);
  }
  if (ctx.newer() && (window == Window::FileOpen || window == Window::FileSave)) {
    unsigned language = 0;
    std::string message, filter, name;
    if (AppUtils::getCmdLanguage(language) || AppUtils::getCmdMessage(message)) return 1;
    AppUtils::getCmdFileFilter(filter);
    if (window == Window::FileOpen) return MyApplication::DisplayFileOpenDialog(language, message, filter);
    AppUtils::getCmdDefaultFilename(name);
    return MyApplication::DisplayFileSaveDialog(language, message, filter, name);
  }
  ctx.logMsg(FormatText("Trying to open unknown window: %@", {window}));
  return 1;
}

}  // namespace

int MyApplicationMain(int argc, char** argv, Generation generation) {
  // A caller that stops reading must not kill the process before it exits with its status.
  std::signal(SIGPIPE, SIG_IGN);
  AppContext::Init(argc, argv, generation);
  QApplication::setApplicationName(generation == Generation::Older ? "PenwickGUIOSXApp"
                                                                   : "JVOGUIDialogsApp");
  // Like the end of a window, exit() with the application object still in place: its teardown
  // has nothing left to do for a process that ends.
  std::exit(Finish(Dispatch()));
}

}  // namespace JVODialogs
