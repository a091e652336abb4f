// The language switch of the Qt programs: loads the compiled catalogue of the chosen language
// from a catalogue folder, installs it in the application with Qt's own catalogue of that
// language (standard dialogs and buttons), remembers the choice in the user settings under
// "language" and announces it through languageChanged().
#pragma once

#include <QObject>
#include <QString>

class QSettings;
class QTranslator;
class JVO_LogHelper;

class JVOTranslator : public QObject {
  Q_OBJECT
  // Always empty; bindings that append it are evaluated again on languageChanged().
  Q_PROPERTY(QString emptyString READ getEmptyString NOTIFY languageChanged)

 public:
  explicit JVOTranslator(QObject* parent = nullptr);
  ~JVOTranslator() override;

  // Uses folder for this and later switches.
  void setLanguage(const QString& language, const QString& folder);
  Q_INVOKABLE void setLanguage(QString language);
  Q_INVOKABLE QString getLanguage();
  QString getEmptyString() const { return QString(); }

 signals:
  void languageChanged();

 private:
  QString m_language;
  QTranslator* m_slovak;
  QTranslator* m_czech;
  QTranslator* m_english;
  // Qt's own texts in the chosen language (none for English).
  QTranslator* m_qt;
  QString m_folder;
  QSettings* m_settings;
  JVO_LogHelper* m_log;
};
