/*
 * Switches the application's language by loading a catalogue, installing it and telling listeners.
 * The two-argument setLanguage only stores the folder and hands over to the one-argument overload,
 * which does the work: it returns early for the current language, saves the choice, picks one
 * translator, replaces Qt's own texts and then installs the chosen catalogue. m_language holds the
 * code that was asked for, even when no catalogue matches it.
 */
#include "jvo/dialogs/JVOTranslator.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

#include "jvo/LogHelper.h"

namespace {

std::wstring W(const QString& text) { return text.toStdWString(); }

}  // namespace

// The translators are children of this object and go with it. m_language starts as "unknown", so a
// first call with "en", "cs" or "sk" is not taken for a repeat.
JVOTranslator::JVOTranslator(QObject* parent)
    : QObject(parent),
      m_language(QStringLiteral("unknown")),
      m_slovak(new QTranslator(this)),
      m_czech(new QTranslator(this)),
      m_english(new QTranslator(this)),
      m_qt(new QTranslator(this)),
      m_folder(QStringLiteral(":/i18n")),
      m_settings(new QSettings(QStringLiteral("JVO"), QStringLiteral("Obelin"))),
      m_log(new JVO_LogHelper(L"JVOTranslation")) {}

JVOTranslator::~JVOTranslator() {
  // Neither object was given a parent, so they are deleted by hand.
  delete m_settings;
  delete m_log;
}

void JVOTranslator::setLanguage(const QString& language, const QString& folder) {
  m_folder = folder;
  setLanguage(language);
}

void JVOTranslator::setLanguage(QString language) {
  m_log->DebugFormat(L"setLanguage: folder path: %ls", W(m_folder).c_str());
  if (language == m_language) {
    m_log->WarningFormat(L"setLanguage: jazyk %ls už byl nastavený předtím.", W(language).c_str());
    return;
  }
  const QString old = m_language;
  m_log->DebugFormat(L"setLanguage: nastavuji jazyk z '%ls' na '%ls'.", W(old).c_str(),
                     W(language).c_str());
  m_language = language;
  // Written (and flushed to disk) only when it changes: not again at every start.
  m_settings->sync();
  // A missing key reads as an empty string, so a first choice is written too.
  if (m_settings->value(QStringLiteral("language")).toString() != language) {
    m_settings->setValue(QStringLiteral("language"), language);
    m_settings->sync();
  }
  m_log->InfoFormat(L"setLanguage: nastavuji jazyk aplikace z '%ls' na '%ls'.", W(old).c_str(),
                    W(language).c_str());

  QTranslator* translator = m_english;
  QString base = QStringLiteral("en_US");
  bool known = true;
  if (language == QLatin1String("sk")) {
    translator = m_slovak;
    base = QStringLiteral("sk_SK");
  } else if (language == QLatin1String("cs")) {
    translator = m_czech;
    base = QStringLiteral("cs_CZ");
  } else if (language != QLatin1String("en")) {
    // An unknown code such as "de" keeps the en_US defaults set above, yet stays in m_language and
    // in the settings as "de".
    known = false;
    m_log->WarningFormat(L"setLanguage: jazyk %ls je neznámý, nastavuji 'en_US'.",
                         W(language).c_str());
  }

  // Qt's own catalogue follows: one language at a time, also in standard dialogs.
  QCoreApplication::removeTranslator(m_qt);
  // Qt's built-in texts are English, so only "sk" and "cs" load a file, for example "qt_cs".
  if (known && language != QLatin1String("en")) {
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (m_qt->load(QStringLiteral("qt_") + language, folder))
      QCoreApplication::installTranslator(m_qt);
    else
      m_log->WarningFormat(L"setLanguage: Qt texts for %ls not found in %ls.", W(language).c_str(),
                           W(folder).c_str());
  }

  // QTranslator tries "sk_SK.qm", "sk_SK", then "sk.qm" and "sk".
  if (translator->load(base, m_folder)) {
    if (translator == m_czech) m_log->Debug(L"setLanguage: instaling translator2 cs_CZ");
    // Qt searches the translator installed last first, so this catalogue takes precedence over
    // those installed before it.
    QCoreApplication::installTranslator(translator);
  } else if (known) {
    m_log->ErrorFormat(L"setLanguage: jazyk %ls se nepodřilo nastavit.", W(language).c_str());
  } else {
    m_log->Error(L"setLanguage: defaultní jazyk (en_US) se nepodřilo nastavit.");
  }
  // Reached even when loading failed; only the early return for an unchanged language skips it.
  emit languageChanged();
}

QString JVOTranslator::getLanguage() { return m_language; }
