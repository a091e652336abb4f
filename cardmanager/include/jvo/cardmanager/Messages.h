// The card manager's message windows (plain messages, token library errors, the program's own
// exceptions) and the one shape in which caught exceptions are logged.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "jvo/cardmanager/CardManagerException.h"
#include "jvo/cardmanager/PKIParser.h"
#include "jvo/pkcs11/PKCS11Exception.h"

class JVO_LogHelper;
class JVOTranslator;
class QQmlEngine;

Q_DECLARE_METATYPE(JVOPKCS11Lib::PKCS11Exception)

class CommonDialog : public QObject {
  Q_OBJECT

 public:
  enum IconType { information = 0, warning = 1, help = 2, error = 3 };
  Q_ENUM(IconType)

  // Made on first use, on the GUI thread; lives until the program ends.
  static CommonDialog* getInstance();
  void initialize(QQmlEngine* engine, JVOTranslator* translator);

  static QString iconTypeToString(IconType icon);
  // "cs" 0, "sk" 1, anything else 2 (English), as the token library counts its languages.
  static int qstringToLangID(const QString& language);

  // The window that shows the last message (null when it could not be made); for tests.
  QObject* lastWindow() const { return m_lastWindow; }

 public slots:
  void displayException(const JVOPKCS11Lib::PKCS11Exception& e);
  void displayException(const CardManagerException& e);
  void displayMessage(const QString& message, CommonDialog::IconType icon,
                      const QString& windowTitle);
  void displayMessage(const QString& message, CommonDialog::IconType icon);
  void displayMessage(const QString& message);

 signals:
  // Emitted for every message asked for, shown or not.
  void messageRequested(const QString& message, CommonDialog::IconType icon,
                        const QString& windowTitle);

 private:
  explicit CommonDialog(QObject* parent = nullptr);
  QQmlEngine* m_engine = nullptr;
  JVOTranslator* m_translator = nullptr;
  QPointer<QObject> m_lastWindow;
};
Q_DECLARE_METATYPE(CommonDialog::IconType)

namespace ILog {
enum Level { Fatal = 0, Error = 1, Warning = 2, Info = 3, Debug = 4 };

void LogException(JVO_LogHelper* log, const wchar_t* function,
                  const JVOPKCS11Lib::PKCS11Exception& e, int level);
void LogException(JVO_LogHelper* log, const wchar_t* function, const CardManagerException& e,
                  int level);
void LogException(JVO_LogHelper* log, const wchar_t* function,
                  const JVOPKIParser::PKIParserException& e, int level);
}  // namespace ILog
