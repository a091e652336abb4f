// Obelin: the card manager (no option), the PIN prompt for other programs ("--pin": the PIN on
// standard output) or the PIN-pad notice ("--pinpad", until killed); "--help" prints the usage.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <clocale>
#include <cstdio>

#include "JVOMainWindow.h"
#include "jvo/LogHelper.h"
#include "jvo/cardmanager/LogImplConsole.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/host/LogImplSimpleFile.h"

// Qt's platform plug-ins and font configuration keep caches until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt5XcbQpa.so\nleak:libqoffscreen.so\n"
         "leak:libxcb\nleak:libGLX\nleak:libEGL\nleak:_dri.so\nleak:libLLVM\n"
         "leak:QPlatformScreen::QPlatformScreen\nleak:QScreen::QScreen\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

bool JVOCardManagerApp_InitializeLogging(const JVO_LogInterface* table) {
  JVO_LogHelper::InitInterface(table, 13);
  return true;
}

bool PKCS11Core_InitializeLogging(const JVO_LogInterface* table) {
  JVO_LogHelper::InitInterface(table, 13);
  return true;
}

namespace {

void InitLogging(JVO_LogInterface* table, bool toFile) {
  if (toFile) {
    QSettings settings;
    QString path = settings.value(QStringLiteral("log/filepath")).toString();
    if (path.isEmpty()) {
      const QString folder = QDir::homePath() + QStringLiteral("/.jvo/Obelin/");
      QDir().mkpath(folder);
      path = QDir(folder).absolutePath() + QStringLiteral("/JVOObelin.log");
      settings.setValue(QStringLiteral("log/filepath"), path);
    }
    // Every card manager of the user writes this file: cut to its last 50000 bytes now and
    // whenever it has grown to twice that.
    JVO_LogImpl_SimpleFile::GetInterface(table);
    JVO_LogImpl_SimpleFile::Configure(path.toUtf8().constData(), JVO_LogImpl_SimpleFile::Debug,
                                      "cs_CZ.UTF-8", 50000);
  } else {
    JVO_LogImpl_Console::GetInterface(table);
    JVO_LogImpl_Console::Configure(JVO_LogImpl_Console::Debug, "cs_CZ.UTF-8", 0);
  }
  JVOCardManagerApp_InitializeLogging(table);
  PKCS11Core_InitializeLogging(table);
  JVOPIN::JVOPINDialog_InitializeLogging(table);
}

// The options: the PIN modes and the usage.
void AddOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "The smart card manager of the JVO middleware: without an option, the card's certificates, "
      "keys and PINs."));
  parser.addOption(QCommandLineOption(
      QStringLiteral("pin"),
      QStringLiteral("Shows the PIN window and writes the PIN entered to standard output; the exit "
                     "status is 0 when a PIN was entered and non-zero when the window was cancelled "
                     "or closed.")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("pinpad"),
      QStringLiteral("Shows the notice to enter the PIN on the reader's PIN pad, until the program is "
                     "ended.")));
  parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Prints this usage and ends.")));
}

// Whether Qt has no display to open windows on: X11's platform (named, or Qt's choice when none
// is) without DISPLAY, and for Qt's choice no Wayland display either. Another platform named
// (offscreen, wayland) is Qt's to judge.
bool NoDisplay(int argc, char* argv[]) {
  QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i)
    if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
      platform = QString::fromLocal8Bit(argv[i + 1]);
  if (!qEnvironmentVariable("DISPLAY").isEmpty()) return false;
  if (platform.isEmpty()) return qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
  return platform == QLatin1String("xcb");
}

}  // namespace

int main(int argc, char* argv[]) {
  {
    QDir dir = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteDir();
    dir.cdUp();
    QCoreApplication::addLibraryPath(QDir(dir.absolutePath() + QStringLiteral("/plugins")).absolutePath());
  }
  // The usage needs no display: asked for, it is printed before the windows' application exists.
  // (Other options are read once that application has taken Qt's own from the command line.)
  {
    QCoreApplication probe(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Obelin"));
    QCommandLineParser parser;
    AddOptions(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
  }
  // Without a display X11's platform ends the program with advice to reinstall it: say what is
  // missing instead. In the PIN mode the caller then gets no PIN (a non-zero status).
  if (NoDisplay(argc, argv)) {
    fprintf(stderr, "Obelin: no display found (DISPLAY is not set): its windows cannot open.\n");
    return 1;
  }
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("JVO"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("jvo.example"));
  QCoreApplication::setApplicationName(QStringLiteral("Obelin"));

  // The program's character type stays a UTF-8 one, as it always was (Debian generates no Czech
  // locale by default); numbers and the rest follow the session. The log back-ends set nothing.
  if (!std::setlocale(LC_CTYPE, "cs_CZ.UTF-8")) std::setlocale(LC_CTYPE, "C.UTF-8");
  static JVO_LogInterface table = {};
  InitLogging(&table, false);

  // A wrong option ends the program here, before anything is set up.
  QCommandLineParser parser;
  AddOptions(parser);
  parser.process(application);

  auto* controller = new JVOMainWindow();
  controller->initOpenSSL();
  controller->addPlugins(argv[0]);
  controller->registerTypes();
  controller->initTranslator();
  controller->initCommonDialog();
  controller->initBusyIndicator();
  controller->initJVOPIN(&application);
  controller->initOSCertUtils();

  const bool pinMode = parser.isSet(QStringLiteral("pin"));
  if (pinMode)
    controller->openPinWindow();
  else if (parser.isSet(QStringLiteral("pinpad")))
    controller->openPinPadWindow();
  else
    controller->openMainWindow();

  QApplication::exec();

  int status = 0;
  if (pinMode) status = controller->writePINtoStdout() ? 0 : -1;
  controller->finalize();
  delete controller;
  return status;
}
