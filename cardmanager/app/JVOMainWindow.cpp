#include "JVOMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSettings>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>

#include "jvo/Iconv.h"
#include "jvo/LogHelper.h"
#include "jvo/Locations.h"
#include "jvo/NamedFile.h"
#include "jvo/OpenSSL.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/CardManager.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/ModelObjects.h"
#include "jvo/cardmanager/OSCertUtils.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/pkcs11/PinCallbacks.h"

JVOMainWindow::JVOMainWindow()
    : m_engine(new QQmlApplicationEngine()),
      m_userSettings(new QSettings(QStringLiteral("JVO"), QStringLiteral("Obelin"))),
      m_systemSettings(nullptr) {
  m_log = new JVO_LogHelper(L"JVOMainWindow");
  m_modulePath = QString::fromStdString(jvo::locations::DefaultCardModule());
  // QSettings reads the file as it finds it: only a regular file of a settings file's size (as
  // the libraries' INI model takes it) is given to it, so that a FIFO is not waited for and a
  // device not read without end.
  const std::string settings = jvo::locations::SettingsFile();
  const jvo::NamedFile file(settings, 1 << 20);
  if (file) {
    m_systemSettings = new QSettings(QString::fromStdString(settings), QSettings::IniFormat);
    // The libraries read this file as UTF-8; Qt 5 would read it as Latin-1.
    m_systemSettings->setIniCodec("UTF-8");
    m_modulePath = m_systemSettings->value(QStringLiteral("PKCS11/path"), m_modulePath).toString();
  } else if (file.Error() != ENOENT) {
    m_log->ErrorFormat(L"Settings file '%ls' not read: %s", jvo::ToWide(settings, "UTF-8").c_str(), file.Why().c_str());
  }
  m_cardManager = new CardManager(m_engine);
}

JVOMainWindow::~JVOMainWindow() {
  if (m_menuBar) {
    m_menuBar->clear();
    delete m_menuBar;
  }
  // The documents go before the objects they show: bindings left over a deleted model would be
  // evaluated once more and fail.
  delete m_engine;
  delete m_userSettings;
  delete m_systemSettings;
  delete m_cardManager;
  delete m_log;
}

void JVOMainWindow::initOpenSSL() {
  m_log->Info(L"initOpenSSL: start");
  // The default provider and the legacy one (older PKCS#12 files).
  JVO_OpenSSL_Crypto_Startup();
}

void JVOMainWindow::addPlugins(const char* argv0) {
  QDir dir = QFileInfo(QString::fromLocal8Bit(argv0)).absoluteDir();
  dir.cdUp();
  const QString folder = QDir(dir.absolutePath() + QStringLiteral("/Resources/qml")).absolutePath();
  m_engine->addImportPath(folder);
  m_engine->addPluginPath(folder);
}

void JVOMainWindow::registerTypes() {
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/JVOStyle/JVOColor.qml")), "JVOColors", 1, 0,
                           "JVOColors");
  qmlRegisterType<CModel>("ModelClasses", 1, 0, "CModel");
  qmlRegisterType<CCardInfo>("ModelClasses", 1, 0, "CCardInfo");
  qmlRegisterType<CCertificate>("ModelClasses", 1, 0, "CCertificate");
  qmlRegisterType<CPersonalCert>("ModelClasses", 1, 0, "CPersonalCert");
  qmlRegisterType<CAuthCert>("ModelClasses", 1, 0, "CAuthCert");
  qmlRegisterType<CPKIObject>("ModelClasses", 1, 0, "CPKIObject");
  registerCardManagerMetaTypes();
}

void JVOMainWindow::initTranslator() {
  QString language = m_userSettings->value(QStringLiteral("language")).toString();
  if (language.isEmpty()) {
    const QStringList languages = QLocale::system().uiLanguages();
    language = languages.isEmpty() ? QString() : languages.first().left(2);
  }
  m_translator.setLanguage(language, QStringLiteral(":/i18n"));
  m_engine->rootContext()->setContextProperty(QStringLiteral("jvoTr"), &m_translator);
}

void JVOMainWindow::initCommonDialog() { CommonDialog::getInstance()->initialize(m_engine, &m_translator); }

void JVOMainWindow::initBusyIndicator() { BusyIndicator::getInstance()->setEngine(m_engine); }

void JVOMainWindow::initJVOPIN(void* application) {
  JVOPIN::Init(application, m_engine);
  JVOPKCS11_SetCallbacks(&JVOPIN::PINDialog, &JVOPIN::PINPadDialog);
}

void JVOMainWindow::initOSCertUtils() { ::initOSCertUtils(m_engine); }

void JVOMainWindow::openMainWindow() {
  m_log->Info(L"openMainWindow: opening main window");
  m_cardManager->loadModule(m_modulePath.toStdWString().c_str());
  m_cardManager->selectSlot(true);
  m_engine->rootContext()->setContextProperty(QStringLiteral("cmodel"), m_cardManager->getModel());
  m_engine->rootContext()->setContextProperty(QStringLiteral("cmanager"), m_cardManager);
  m_engine->load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
  // Messages of the start (no module, no reader) and the reader choice were shown before the
  // main window existed: they go over it, or a modal one would wait hidden behind it.
  QWindow* main = m_engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(m_engine->rootObjects().first());
  if (main) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window == main || !window->isVisible() || window->transientParent()) continue;
      window->setTransientParent(main);
      window->raise();
    }
  }
  createMenuBar();
}

void JVOMainWindow::openPinWindow() {
  m_log->Info(L"openPinWindow: opening pin window");
  m_cardManager->getModel()->setPinPadMode(0);
  m_engine->rootContext()->setContextProperty(QStringLiteral("cmodel"), m_cardManager->getModel());
  m_engine->load(QUrl(QStringLiteral("qrc:/qml/main2.qml")));
}

void JVOMainWindow::openPinPadWindow() {
  m_cardManager->getModel()->setPinPadMode(1);
  m_engine->rootContext()->setContextProperty(QStringLiteral("cmodel"), m_cardManager->getModel());
  m_engine->load(QUrl(QStringLiteral("qrc:/qml/main2.qml")));
}

bool JVOMainWindow::writePINtoStdout() {
  const CModel* model = m_cardManager->getModel();
  if (!model->isPinEntered() || !model->getPin()) return false;
  std::wprintf(L"%s", reinterpret_cast<const char*>(model->getPin()));
  std::fflush(stdout);
  return true;
}

void JVOMainWindow::finalize() {
  BusyIndicator::getInstance()->close();
  ThreadPool::getInstance()->finalize();
  JVOPIN::Finilize();
  // Windows closed last (a message, a PIN window) asked to be deleted once the loop came back.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Nothing refers to the engine after it goes.
  CommonDialog::getInstance()->initialize(nullptr, nullptr);
  BusyIndicator::getInstance()->setEngine(nullptr);
  ::initOSCertUtils(nullptr);
  JVO_OpenSSL_Crypto_Cleanup();
}

// The application-wide menu bar of a platform with a global menu; on other platforms the main
// document installs its own menu, and a parentless bar would open a window of its own.
void JVOMainWindow::createMenuBar() {
  if (QGuiApplication::platformName() != QLatin1String("cocoa")) return;
  m_menuBar = new QMenuBar(nullptr);
  QMenu* menu = m_menuBar->addMenu(QStringLiteral("Obelin"));
  QAction* about = menu->addAction(QObject::tr("about"), this, &JVOMainWindow::openAbout);
  about->setMenuRole(QAction::AboutRole);
  menu->addSeparator();
  QAction* settings = menu->addAction(QObject::tr("settings"), this, &JVOMainWindow::openSettings);
  settings->setMenuRole(QAction::PreferencesRole);
  settings->setShortcut(QKeySequence::Preferences);
  menu->addSeparator();
  QAction* quit = menu->addAction(QObject::tr("quit"), this, &JVOMainWindow::closeApp);
  quit->setMenuRole(QAction::QuitRole);
  m_menuBar->show();
}

void JVOMainWindow::openDocument(const char* url) {
  QQmlComponent component(m_engine, QUrl(QString::fromLatin1(url)));
  if (!component.isReady()) {
    qWarning("%s", qPrintable(component.errorString()));
    return;
  }
  QObject* object = component.create(m_engine->rootContext());
  if (auto* window = qobject_cast<QQuickWindow*>(object)) {
    connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
      if (!visible) window->deleteLater();
    });
    window->show();
  } else {
    delete object;
  }
}

void JVOMainWindow::openSettings() { openDocument("qrc:/qml/JVOCommon/JVODialogSettings.qml"); }

void JVOMainWindow::openAbout() { openDocument("qrc:/qml/JVOCommon/JVODialogAbout.qml"); }

void JVOMainWindow::closeApp() { QApplication::exit(); }
