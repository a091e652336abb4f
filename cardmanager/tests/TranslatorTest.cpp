/*
 * Drives JVOTranslator through language switches and checks what they leave behind: the texts
 * QCoreApplication::translate returns, the code stored in QSettings, the number of languageChanged
 * signals and the lines logged. The fixture redirects the environment and the settings path to a
 * temporary folder, puts in a recording log table, and only then makes the translator, so that
 * what it stores or logs lands where a test can look. The catalogue test uses no translator: it
 * turns the compiled files back into XML and searches them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestApp.h"
#include "jvo/LogHelper.h"
#include "jvo/dialogs/JVOTranslator.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace translator_test {

using jvo_testkit::RecordingLog;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

namespace {

// Asks the application, not the translator object, so it sees what is really installed. Qt returns
// the key itself when no catalogue has it in that context.
QString Tr(const char* context, const char* key) { return QCoreApplication::translate(context, key); }

std::string Utf8(const QString& s) { return s.toStdString(); }

class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jvo_cmtest::App();
    env.reset(new jvo_testkit::ScopedEnv({{"HOME", home.path()}, {"XDG_CONFIG_HOME", home / "config"}}));
    // The variables alone are not enough: Qt keeps a settings path once it is set, so the path has
    // to be moved too.
    settings.reset(new jvo_cmtest::UserSettingsIn(home / "config"));
    // The records outlive a single test; without this, Logged could match a line of an earlier
    // one.
    RecordingLog::Clear();
    JVO_LogHelper::InitInterface(RecordingLog::Table(), 13);
    translator.reset(new JVOTranslator());
    QObject::connect(translator.get(), &JVOTranslator::languageChanged, [this] { ++emitted; });
  }
  void TearDown() override {
    // The translator goes first, while the settings path and the log table it may use are still in
    // place. This also ends the connection whose lambda holds the fixture.
    translator.reset();
    settings.reset();
    JVO_LogHelper::InitInterface(nullptr);
  }
  // Reads through a QSettings object of its own; a language never stored comes back as an empty
  // string.
  std::string Setting() {
    QSettings settings(QStringLiteral("JVO"), QStringLiteral("Obelin"));
    return Utf8(settings.value(QStringLiteral("language")).toString());
  }
  bool Logged(int level, const std::wstring& text) {
    for (const auto& r : RecordingLog::Records())
      if (r.level == level && r.logger == L"JVOTranslation" && r.text == text) return true;
    return false;
  }

  // Declared first and so destroyed last: the folder must outlive the members that point into it.
  TempDir home;
  std::unique_ptr<jvo_testkit::ScopedEnv> env;
  std::unique_ptr<jvo_cmtest::UserSettingsIn> settings;
  std::unique_ptr<JVOTranslator> translator;
  int emitted = 0;
};

TEST_F(TranslatorTest, SwitchesStoresAndAnnounces) {
  EXPECT_EQ(Utf8(translator->getLanguage()), "unknown");
  translator->setLanguage(QStringLiteral("sk"));
  // The same language again is only logged: the count stays at 1.
  translator->setLanguage(QStringLiteral("sk"));
  EXPECT_EQ(emitted, 1);
  EXPECT_TRUE(Logged(3, L"setLanguage: jazyk sk už byl nastavený předtím."));
  EXPECT_EQ(Utf8(Tr("CCardInfo", "pin_locked")), "PIN zablokovaný");
  EXPECT_EQ(Setting(), "sk");

  translator->setLanguage(QStringLiteral("cs"));
  EXPECT_EQ(Utf8(Tr("JVOPINPadWindow", "PINPadUnlockPin_title")), "Odblokování PINu");
  EXPECT_TRUE(Logged(5, L"setLanguage: instaling translator2 cs_CZ"));

  // An unknown code: English texts, the code kept and stored.
  translator->setLanguage(QStringLiteral("de"));
  // sk, cs and de make three; the repeated sk added nothing, and an unknown code still counts as a
  // change.
  EXPECT_EQ(emitted, 3);
  EXPECT_EQ(Utf8(translator->getLanguage()), "de");
  EXPECT_EQ(Setting(), "de");
  EXPECT_TRUE(Logged(3, L"setLanguage: jazyk de je neznámý, nastavuji 'en_US'."));
  EXPECT_EQ(Utf8(Tr("CCardInfo", "pin_locked")), "PIN blocked");
  // This key is itself English but lacks the leading "The", so the result proves that the English
  // catalogue answered and not the fallback to the key.
  EXPECT_EQ(Utf8(Tr("PKCSWorker", "Operation was canceled.")), "The operation was canceled.");
  // Contexts are exact.
  EXPECT_EQ(Utf8(Tr("Worker", "pin_locked")), "pin_locked");
  translator->setLanguage(QStringLiteral("de"));
  EXPECT_EQ(emitted, 3);
  EXPECT_TRUE(translator->getEmptyString().isEmpty());
}

// A start in the stored language leaves the settings file as it was (no rewrite, no flush).
TEST_F(TranslatorTest, TheStoredLanguageIsNotWrittenAgain) {
  translator->setLanguage(QStringLiteral("sk"));
  const std::string file = Utf8(QSettings(QStringLiteral("JVO"), QStringLiteral("Obelin")).fileName());
  // An old date makes a rewrite visible even within the same second; the inode read below also
  // shows a file replaced by a new one.
  RunOk({"touch", "-d", "2001-01-01", file});
  const std::string before = RunOk({"stat", "-c", "%i %Y", file}).out;
  JVOTranslator again;
  again.setLanguage(QStringLiteral("sk"));
  EXPECT_EQ(RunOk({"stat", "-c", "%i %Y", file}).out, before);
  // A real change must still be written, or the check above would pass for a translator that never
  // stores.
  again.setLanguage(QStringLiteral("cs"));
  EXPECT_EQ(Setting(), "cs");
}

TEST_F(TranslatorTest, AFolderWithoutCataloguesKeepsTheTexts) {
  translator->setLanguage(QStringLiteral("en"));
  TempDir empty;
  // The load fails, yet the code is kept, stored and announced; only the texts stay with the
  // language before, here English.
  translator->setLanguage(QStringLiteral("cs"), QString::fromStdString(empty.path()));
  EXPECT_EQ(emitted, 2);
  EXPECT_EQ(Setting(), "cs");
  EXPECT_EQ(Utf8(translator->getLanguage()), "cs");
  EXPECT_TRUE(Logged(2, L"setLanguage: jazyk cs se nepodřilo nastavit."));
  EXPECT_EQ(Utf8(Tr("CCardInfo", "pin_locked")), "PIN blocked");
  // No folder is named here, but the default language fails too: the empty folder of the call
  // before still applies.
  translator->setLanguage(QStringLiteral("xx"));
  EXPECT_TRUE(Logged(2, L"setLanguage: defaultní jazyk (en_US) se nepodřilo nastavit."));
}

// The compiled catalogues, read back by lconvert.
TEST(Catalogues, EachHoldsAllMessagesWithTheTellingTexts) {
  TempDir dir;
  std::map<std::string, std::string> text;
  for (const char* lang : {"cs", "sk", "en"}) {
    const std::string ts = dir / (std::string(lang) + ".ts");
    RunOk({"lconvert", "-i", std::string(JVO_CM_QM_DIR) + "/" + lang + ".qm", "-o", ts});
    text[lang] = jvo_testkit::ReadFile(ts);
    size_t count = 0;
    for (size_t at = 0; (at = text[lang].find("<message>", at)) != std::string::npos; ++at) ++count;
    // One number for the three languages, so a message missing from one of them shows. Adding or
    // removing a message means changing it here.
    EXPECT_EQ(count, 274u) << lang;  // with the texts of the certificate view, of a changed card and of the PIN field
  }
  struct Row {
    // Only names the row in a failure; the texts are searched for in the whole file, not in the
    // entry of this key.
    const char* source;
    const char* cs;
    const char* sk;
    const char* en;
  };
  const std::vector<Row> rows = {
      {"pin_count_low", "Špatně zadaný PIN (alespoň jednou)", "Zle zadaný PIN (aspoň raz)",
       "Incorrect PIN entered (at least once)"},
      {"PINPadChangePin_text",
       "Zadejte nejprve současný PIN, potom nový PIN dvakrát za sebou na PIN-pad čtečce.",
       "Zadajte najprv starý PIN, potom nový PIN dvakrát za sebou na PIN-pad čítačke.",
       "At first, type current PIN on the PIN-pad reader. After that, type your new PIN twice."},
      {"PinsNotEqual", "Pole nového PINu se neshodují!", "Pole nového PIN sa nezhodujú!",
       "The new PIN fields are not equal!"},
      {"PinDigitsOnly", "Zadat lze pouze číslice 0 až 9. Ostatní znaky smažte.",
       "Zadať možno iba číslice 0 až 9. Ostatné znaky vymažte.",
       "Only the digits 0 to 9 can be entered. Delete the other characters."},
      {"key_imported", "Klíč byl naimportován do čipové karty",
       "Kľúč bol importovaný do čipovej karty", "The key was imported into the smart card"},
  };
  for (const Row& r : rows) {
    EXPECT_NE(text["cs"].find(r.cs), std::string::npos) << r.source;
    EXPECT_NE(text["sk"].find(r.sk), std::string::npos) << r.source;
    EXPECT_NE(text["en"].find(r.en), std::string::npos) << r.source;
  }
}

}  // namespace

}  // namespace translator_test
