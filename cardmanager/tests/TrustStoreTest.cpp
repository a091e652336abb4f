/*
 * Hands DER certificates, as pointer and length, to the import into the user's trust store and to
 * the certificate panel, and checks the return codes and the visible result. The import is read
 * back with certutil from a temporary home. The panel is looked up among the application's
 * top-level widgets, since the display call returns only a code; its parent window depends on the
 * engine given to initOSCertUtils beforehand. Both paths get a fresh CA certificate from openssl.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QWindow>

#include <string>

#include "TestApp.h"
#include "jvo/cardmanager/OSCertUtils.h"
#include "jvo/dialogs/CertificateView.h"
#include "jvo/dialogs/JVOTranslator.h"
#include "jvo_testkit/Process.h"

namespace trust_store_test {

using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

namespace {

// A CA certificate made by openssl, as DER.
std::string MakeCa(const TempDir& dir) {
  // The key is left unencrypted so that openssl asks for no passphrase; key and certificate vanish
  // with the caller's folder.
  RunOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key",
         "-subj", "/CN=JVO Test Trust CA/O=JVO", "-addext", "basicConstraints=critical,CA:TRUE",
         "-outform", "DER", "-out", dir / "ca.der", "-days", "5"});
  return ReadFile(dir / "ca.der");
}

const std::string kNoise = "\x30\x82\x01\x00random bytes that are no certificate";

TEST(TrustStore, ImportsIntoTheUsersNssDatabase) {
  TempDir home("jvo-home");
  // The database is found through HOME, so this keeps the test certificate out of the real user's
  // store. It is declared after the folder and so is gone before the folder is removed.
  jvo_testkit::ScopedEnv env({{"HOME", home.path()}});
  const std::string der = MakeCa(home);

  EXPECT_EQ(JVOOS_ImportCertToTrusted(kNoise.data(), static_cast<int>(kNoise.size())), 2);
  // A null pointer is refused with the same code as unreadable bytes, even though the length is
  // positive.
  EXPECT_EQ(JVOOS_ImportCertToTrusted(nullptr, 10), 2);

  EXPECT_EQ(JVOOS_ImportCertToTrusted(der.data(), static_cast<int>(der.size())), 0);
  // Adding a certificate that is already there counts as success.
  EXPECT_EQ(JVOOS_ImportCertToTrusted(der.data(), static_cast<int>(der.size())), 0);

  const std::string listing = RunOk({"certutil", "-L", "-d", "sql:" + home / ".pki/nssdb"}).out;
  const size_t line = listing.find("JVO Test Trust CA");
  ASSERT_NE(line, std::string::npos) << listing;
  // Cuts the listing from the name to the end of its line, which leaves the nickname, padding and
  // the trust flags.
  const std::string row = listing.substr(line, listing.find('\n', line) - line);
  // The three columns are TLS, e-mail and code signing; C marks a CA trusted to issue server
  // certificates.
  EXPECT_NE(row.find("C,C,C"), std::string::npos) << row;
  // One entry, however often it was added.
  EXPECT_EQ(listing.find("JVO Test Trust CA", line + 1), std::string::npos) << listing;
  // The stored certificate is the one given.
  const std::string nick = row.substr(0, row.find("  "));
  // The nickname ends at the first double space, where the padding begins; single spaces inside it
  // survive. With -r certutil writes the raw DER, which can be compared byte for byte.
  RunOk({"certutil", "-L", "-d", "sql:" + home / ".pki/nssdb", "-n", nick, "-r", "-o",
         home / "stored.der"});
  EXPECT_EQ(ReadFile(home / "stored.der"), der);
}

// The certificate panel shown (a dialog around the certificate view), or null.
QDialog* ShownPanel() {
  // Visibility matters: a closed panel may still exist until its deferred deletion runs.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("certificatePanel") && w->isVisible()) return qobject_cast<QDialog*>(w);
  return nullptr;
}

// For "subject" it looks for the label "subjectCaption". A missing label gives an empty string, so
// the comparison fails instead of crashing.
QString Caption(QWidget* panel, const char* name) {
  auto* label = panel->findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Caption"));
  return label ? label->text() : QString();
}

// Found by object name, because its text changes with the language.
QPushButton* CloseButton(QWidget* panel) { return panel->findChild<QPushButton*>(QStringLiteral("closeButton")); }

TEST(CertificatePanel, ShowsTheViewAttachedToTheMainWindow) {
  jvo_cmtest::App();
  TempDir dir("jvo-panel");
  const std::string der = MakeCa(dir);

  // Bad input gives 1 here, where the import gives 2, and must leave no panel on the screen.
  EXPECT_EQ(JVOOS_DisplayCert(kNoise.data(), static_cast<int>(kNoise.size())), 1);
  EXPECT_EQ(JVOOS_DisplayCert(nullptr, 5), 1);
  EXPECT_EQ(ShownPanel(), nullptr);

  // Before the engine is known the panel has no parent window.
  ASSERT_EQ(JVOOS_DisplayCert(der.data(), static_cast<int>(der.size())), 0);
  QDialog* panel = ShownPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowTitle(), jvo_cmtest::Isolated(QStringLiteral("JVO Test Trust CA")));
  EXPECT_EQ(panel->windowHandle()->transientParent(), nullptr);
  // Closed so that the next ShownPanel call can only find the panel opened after it.
  panel->close();

  QQmlApplicationEngine engine;
  engine.loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                  "Window { visible: true; width: 300; height: 200; title: \"Obelin\" }");
  ASSERT_EQ(engine.rootObjects().size(), 1);
  initOSCertUtils(&engine);
  ASSERT_EQ(JVOOS_DisplayCert(der.data(), static_cast<int>(der.size())), 0);
  panel = ShownPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowHandle()->transientParent(),
            qobject_cast<QWindow*>(engine.rootObjects().first()));
  auto* view = panel->findChild<JVODialogs::CertificateView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->hasCertificate());
  const std::string kept = std::string(JVO_BINARY_DIR) + "/artefacts/cardmanager";
  // QPixmap::save does not create folders. The picture goes to the build folder, so it outlasts
  // the test.
  RunOk({"mkdir", "-p", kept});
  EXPECT_TRUE(panel->grab().save(QString::fromStdString(kept + "/certificate-view.png")));
  // The Close button closes it; so does Escape (below).
  ASSERT_NE(CloseButton(panel), nullptr);
  QTest::mouseClick(CloseButton(panel), Qt::LeftButton);
  // Runs deletions queued by the close, which otherwise wait for an event loop; the panel pointer
  // must not be used afterwards.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ShownPanel(), nullptr);
  // The engine is a local of this test, so it is withdrawn before it is destroyed.
  initOSCertUtils(nullptr);
}

// The panel's captions and Close button come from the card manager's catalogues, the file
// dialogs' texts from Qt's own: both follow the language, also while the panel is open.
TEST(CertificatePanel, FollowsTheLanguageAndClosesOnEscape) {
  jvo_cmtest::App();
  TempDir dir("jvo-panel-language");
  // setLanguage stores its code, which would otherwise go into the program's own settings folder
  // and reach later tests.
  jvo_cmtest::UserSettingsIn settings(dir / "settings");
  const std::string der = MakeCa(dir);
  JVOTranslator translator;
  translator.setLanguage(QStringLiteral("cs"), QStringLiteral(":/i18n"));
  ASSERT_EQ(JVOOS_DisplayCert(der.data(), static_cast<int>(der.size())), 0);
  QDialog* panel = ShownPanel();
  ASSERT_NE(panel, nullptr);
  struct Case {
    const char* language;
    const char* subject;
    const char* fingerprint;
    const char* close;
    const char* lookIn;  // a file dialog's label
  };
  // cs is already set when the panel opens, so its row checks the texts the panel starts with; sk
  // and en check that the open panel is translated again.
  const Case cases[] = {{"cs", "Předmět:", "Otisk SHA-256:", "Zavřít", "Hledat v:"},
                        {"sk", "Predmet:", "Odtlačok SHA-256:", "Zavrieť", "Hľadať v:"},
                        {"en", "Subject:", "SHA-256 fingerprint:", "Close", "Look in:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    translator.setLanguage(QString::fromLatin1(c.language));
    // Qt passes a language change to top-level widgets as posted events, so these have to run
    // before the captions are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Caption(panel, "subject"), QString::fromUtf8(c.subject));
    EXPECT_EQ(Caption(panel, "sha256"), QString::fromUtf8(c.fingerprint));
    ASSERT_NE(CloseButton(panel), nullptr);
    EXPECT_EQ(CloseButton(panel)->text(), QString::fromUtf8(c.close));
    // Made anew in each round, after the switch, so its labels are built in the current language.
    QFileDialog files;
    // Only Qt's own dialog has the label looked up below; a native one would have no such child.
    files.setOption(QFileDialog::DontUseNativeDialog);
    auto* lookIn = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->text(), QString::fromUtf8(c.lookIn));
    if (std::string(c.language) == "cs") {
      EXPECT_TRUE(panel->grab().save(QString::fromStdString(std::string(JVO_BINARY_DIR) +
                                                            "/artefacts/cardmanager/certificate-view-cs.png")));
    }
  }
  // QDialog treats Escape as a rejection, which hides the panel without the button.
  QTest::keyClick(panel, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ShownPanel(), nullptr);
}

}  // namespace

}  // namespace trust_store_test
