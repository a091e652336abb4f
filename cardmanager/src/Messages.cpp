/*
 * Shows errors and messages to the user in a QML window and writes caught exceptions to the log.
 * The displayException() overloads turn an exception into text and, like the short forms of
 * displayMessage(), end in the three-argument displayMessage(), which signals the message and then
 * opens the window. That needs the engine given to initialize(); the translator given there
 * selects the language of library errors. The ILog functions work apart from the dialog, on the
 * logger passed to them.
 */
#include "jvo/cardmanager/Messages.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include "jvo/LogHelper.h"
#include "jvo/dialogs/JVOTranslator.h"

namespace {

// Looks texts up in the "QObject" context, whereas tr() in this class uses the "CommonDialog" one.
// A translation has to be filed under the matching context to be found.
QString MessagesTrObject(const char* text) { return QCoreApplication::translate("QObject", text); }

template <class... Args>
void Write(JVO_LogHelper* log, int level, const wchar_t* format, Args... args) {
  // A null logger is accepted and nothing is written.
  if (!log) return;
  switch (level) {
    case ILog::Fatal: log->FatalFormat(format, args...); break;
    case ILog::Warning: log->WarningFormat(format, args...); break;
    case ILog::Info: log->InfoFormat(format, args...); break;
    case ILog::Debug: log->DebugFormat(format, args...); break;
    // Takes ILog::Error and any value not listed above.
    default: log->ErrorFormat(format, args...); break;
  }
}

}  // namespace

CommonDialog::CommonDialog(QObject* parent) : QObject(parent) {}

CommonDialog* CommonDialog::getInstance() {
  // Created on first use and not deleted, so the pointer stays valid until the process ends.
  static CommonDialog* instance = new CommonDialog();
  return instance;
}

void CommonDialog::initialize(QQmlEngine* engine, JVOTranslator* translator) {
  m_engine = engine;
  m_translator = translator;
}

QString CommonDialog::iconTypeToString(IconType icon) {
  switch (icon) {
    case information: return QStringLiteral("info");
    case warning: return QStringLiteral("warning");
    case help: return QStringLiteral("help");
    // Errors, and icons without a case of their own, get the "close" picture.
    default: return QStringLiteral("close");
  }
}

int CommonDialog::qstringToLangID(const QString& language) {
  if (language == QLatin1String("cs")) return JVOPKCS11Lib::Language::Czech;
  if (language == QLatin1String("sk")) return JVOPKCS11Lib::Language::Slovak;
  return JVOPKCS11Lib::Language::English;
}

void CommonDialog::displayException(const JVOPKCS11Lib::PKCS11Exception& e) {
  // Without a translator the language is empty, which qstringToLangID() maps to English.
  const QString language = m_translator ? m_translator->getLanguage() : QString();
  const auto lang = static_cast<JVOPKCS11Lib::Language::LangID>(qstringToLangID(language));
  // The arguments go in three steps, each filling the lowest places left: %1 and %2, then the
  // number in %3, then %4 and %5. The library's description comes last, so a "%1" inside it stays
  // as it is.
  const QString text = QStringLiteral("%1.\n%2: %3.\n%4: %5")
                           .arg(MessagesTrObject("PKCS #11 library error"), MessagesTrObject("Error number"))
                           .arg(e.code)
                           .arg(MessagesTrObject("Message"),
                                QString::fromWCharArray(e.GetErrorDescription(lang).c_str()));
  displayMessage(text, error, tr("Error"));
}

void CommonDialog::displayException(const CardManagerException& e) {
  displayMessage(e.GetErrorMessage(), error, tr("Error"));
}

void CommonDialog::displayMessage(const QString& message, CommonDialog::IconType icon) {
  displayMessage(message, icon, tr("Error"));
}

void CommonDialog::displayMessage(const QString& message) {
  displayMessage(message, error, tr("Error"));
}

void CommonDialog::displayMessage(const QString& message, CommonDialog::IconType icon,
                                  const QString& windowTitle) {
  // Sent before anything can fail, so a listener gets the message even when no window can be made.
  emit messageRequested(message, icon, windowTitle);
  // After a failure below, the window of an earlier message must not pass for this one.
  m_lastWindow = nullptr;
  if (!m_engine) {
    qWarning("%s", "CommonDialog: no QML engine");
    return;
  }
  QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/qml/JVOCommon/JVOMessage.qml")));
  if (!component.isReady()) {
    qWarning("%s", qPrintable(component.errorString()));
    return;
  }
  QObject* window = component.create(m_engine->rootContext());
  if (!window) {
    qWarning("%s", qPrintable(component.errorString()));
    return;
  }
  // The properties are set while the window is still hidden, so it appears complete. show() does
  // not wait for the user to close it.
  window->setProperty("imageType", iconTypeToString(icon));
  window->setProperty("windowTitle", windowTitle);
  window->setProperty("messageText", message);
  if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
    // A closed message window is deleted.
    connect(quick, &QWindow::visibleChanged, quick, [quick](bool visible) {
      // The handler runs inside the window's own signal, so the deletion waits for the event loop.
      if (!visible) quick->deleteLater();
    });
    quick->show();
  }
  m_lastWindow = window;
}

namespace ILog {

// The log gets the English description whatever language the user has chosen. The function name of
// the exception is a narrow string, hence %s beside the wide %ls.
void LogException(JVO_LogHelper* log, const wchar_t* function,
                  const JVOPKCS11Lib::PKCS11Exception& e, int level) {
  Write(log, level,
        L"%ls: JVOPKCS11 library threw an exception. (Error number: %d. Failing function: %s. "
        L"Description: %ls)",
        function, e.code, e.function.c_str() ? e.function.c_str() : "",
        e.GetErrorDescription(JVOPKCS11Lib::Language::English).c_str());
}

void LogException(JVO_LogHelper* log, const wchar_t* function, const CardManagerException& e,
                  int level) {
  // The temporary wide string lives until the whole statement ends, which covers the call.
  Write(log, level, L"%ls: CardManagerException caught. (Description: %ls)", function,
        e.GetErrorMessage().toStdWString().c_str());
}

void LogException(JVO_LogHelper* log, const wchar_t* function,
                  const JVOPKIParser::PKIParserException& e, int level) {
  Write(log, level,
        L"%ls: JVOPKIParser exception caught. (Error number: %d. System error: %d. Description: "
        L"%ls)",
        function, e.GetCode(), e.GetSystemError(), e.GetErrorDescription().c_str());
}

}  // namespace ILog
