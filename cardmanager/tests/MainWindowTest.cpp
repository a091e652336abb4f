// The main window over the test card (offscreen): the object tree and the detail table read from
// the document tree, the language switch, screenshots kept in the test output.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include "CardTestKit.h"
#include "TestApp.h"
#include "jvo/cardmanager/CardManager.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/ModelObjects.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/dialogs/JVOTranslator.h"
#include "jvo_testkit/Process.h"

namespace main_window_test {

namespace {

using jvo_cmtest::CardEnvironment;
using jvo_cmtest::kLabel;
using jvo_cmtest::kPin;
using jvo_testkit::TempDir;

void RunOk(const std::vector<std::string>& command) {
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(command);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Items of the visual tree by object name (delegates are not QObject children of the window).
void Collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
  if (item->objectName() == name) out << item;
  for (QQuickItem* child : item->childItems()) Collect(child, name, out);
}
QList<QQuickItem*> Named(QQuickWindow* window, const char* name) {
  QList<QQuickItem*> out;
  Collect(window->contentItem(), QString::fromLatin1(name), out);
  return out;
}

void Click(QQuickWindow* window, QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void Screenshot(QQuickWindow* window, const char* name) {
  const QString dir = QStringLiteral(JVO_BINARY_DIR "/artefacts/cardmanager");
  QDir().mkpath(dir);
  const QImage image = window->screen()->grabWindow(window->winId()).toImage();
  EXPECT_FALSE(image.isNull());
  image.save(dir + "/" + name);
}

QStringList Texts(const QList<QQuickItem*>& items, const char* property) {
  QStringList texts;
  for (QQuickItem* item : items)
    if (item->isVisible()) texts << item->property(property).toString();
  return texts;
}

TEST(MainWindow, TreeDetailAndLanguageOverTheCard) {
  jvo_cmtest::App();
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/JVOStyle/JVOColor.qml")), "JVOColors", 1, 0, "JVOColors");
  qmlRegisterType<CModel>("ModelClasses", 1, 0, "CModel");
  qmlRegisterType<CCardInfo>("ModelClasses", 1, 0, "CCardInfo");
  qmlRegisterType<CPKIObject>("ModelClasses", 1, 0, "CPKIObject");

  CardEnvironment& env = CardEnvironment::Get();
  env.UseStandInCallbacks();
  TempDir dir("cm-main-window");
  // The user settings (the translator stores the language there) in the test's folder.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir / "settings"));
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", dir / "k.pem"});
  RunOk({"openssl", "pkey", "-in", dir / "k.pem", "-pubout", "-outform", "DER", "-out", dir / "k.pub"});
  RunOk({"openssl", "req", "-x509", "-key", dir / "k.pem", "-subj", "/C=CZ/O=JVO/CN=Jan Novak", "-days", "30",
         "-addext", "basicConstraints=critical,CA:FALSE", "-outform", "DER", "-out", dir / "k.der"});
  RunOk({"openssl", "req", "-x509", "-key", dir / "k.pem", "-subj", "/CN=JVO Root", "-days", "30", "-addext",
         "basicConstraints=critical,CA:TRUE", "-out", dir / "ca.pem"});
  RunOk({"openssl", "x509", "-in", dir / "ca.pem", "-outform", "DER", "-out", dir / "ca.der"});
  // A key pair for the import, its certificate issued by the card's CA.
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", dir / "new.pem"});
  RunOk({"openssl", "req", "-x509", "-key", dir / "new.pem", "-CA", dir / "ca.pem", "-CAkey", dir / "k.pem",
         "-subj", "/CN=Petra Mala", "-days", "30", "-addext", "basicConstraints=critical,CA:FALSE", "-out",
         dir / "new.crt"});
  RunOk({"openssl", "pkcs12", "-export", "-inkey", dir / "new.pem", "-in", dir / "new.crt", "-passout",
         "pass:test", "-out", dir / "new.p12"});
  env.card.Import(kLabel, kPin, "cert", dir / "k.der", "01", "k");
  env.card.Import(kLabel, kPin, "pubkey", dir / "k.pub", "01", "k");
  std::vector<std::string> write = jvo_testkit::TestCard::Login(kLabel);
  for (const std::string& a : {std::string("--write-object"), dir / "ca.der", std::string("--type"), std::string("cert")})
    write.push_back(a);
  ASSERT_EQ(env.card.Tool(write, env.card.StandInModule(), kPin).exitCode, 0);
  jvo_testkit::CardBehaviour behaviour;
  behaviour.SetGuid("1234567890123456");
  env.card.SetBehaviour(kLabel, behaviour);

  {
    JVOTranslator translator;
    translator.setLanguage(QStringLiteral("en"), QStringLiteral(":/i18n"));
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("jvoTr"), &translator);
    CommonDialog::getInstance()->initialize(&engine, &translator);
    CardManager manager(&engine);
    const std::string module = env.card.StandInModule();
    manager.loadModule(std::wstring(module.begin(), module.end()).c_str());
    manager.selectSlot(true);
    // With another test's second token present the reader choice opens: the test card is chosen.
    const QStringList readers = manager.readerLabels();
    if (readers.size() > 1) {
      const QString title = QCoreApplication::translate("JVODialogChooseReader", "chooseReaderDialog_title");
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == title) w->close();
      for (int i = 0; i < readers.size(); ++i)
        if (readers[i].contains(QStringLiteral("1234 5678 9012 3456"))) manager.setSlot(i);
    }
    engine.rootContext()->setContextProperty(QStringLiteral("cmodel"), manager.getModel());
    engine.rootContext()->setContextProperty(QStringLiteral("cmanager"), &manager);
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);

    // The personal section: the container, its certificate and key pair.
    const bool rowsShown = jvo_cmtest::WaitFor([&] { return Named(window, "treeRow").size() >= 3; }, 10000);
    ASSERT_TRUE(rowsShown) << "rows " << Named(window, "treeRow").size() << ", containers "
                           << manager.getModel()->getContainers().size() << ", card information empty "
                           << manager.getModel()->isCardInfoEmpty();
    const QList<QQuickItem*> rows = Named(window, "treeRow");
    QQuickItem* certRow = nullptr;
    for (QQuickItem* row : rows)
      if (row->property("title").toString() == QStringLiteral("SC Jan Novak"))
        certRow = row;
    ASSERT_NE(certRow, nullptr) << Texts(rows, "title").join(" | ").toStdString();
    // Rows are placed once the window is laid out.
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
      return certRow->mapToScene(QPointF(0, 0)).y() > rows.first()->mapToScene(QPointF(0, 0)).y();
    }, 10000));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    Click(window, certRow);
    const bool detailShown = jvo_cmtest::WaitFor([&] { return Named(window, "listValue").size() == 8; }, 10000);
    if (!detailShown) Screenshot(window, "main-window-failed.png");
    ASSERT_TRUE(detailShown) << Named(window, "listValue").size() << " values, selected "
                             << (manager.getModel()->getSelectedPKIObject() != nullptr);
    const QStringList values = Texts(Named(window, "listValue"), "text");
    EXPECT_TRUE(values.join("\n").contains(QStringLiteral("Jan Novak"))) << values.join(" | ").toStdString();
    EXPECT_EQ(Named(window, "rightTitle").first()->property("text").toString(),
              QCoreApplication::translate("JVORightColumn", "personal_cert_detail"));
    QCoreApplication::processEvents();
    Screenshot(window, "main-window.png");

    // Delete asks first; Storno leaves the certificate.
    Click(window, Named(window, "deleteCertButton").first());
    const QString question = QCoreApplication::translate("JVOPersonalCertView", "delete_personalCert_dialog_title");
    QWindow* asked = nullptr;
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == question) asked = w;
      return asked != nullptr;
    }, 10000));
    Screenshot(window, "main-window-delete-question.png");
    QMetaObject::invokeMethod(asked, "answer", Q_ARG(QVariant, false));
    EXPECT_FALSE(asked->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(Named(window, "treeRow").size(), 3);
    EXPECT_NE(env.card.Objects(kLabel, kPin).find("Certificate Object"), std::string::npos);

    // The Slovak flag re-translates the section labels.
    const QString englishTitle = Named(window, "leftTitle").first()->property("text").toString();
    QList<QQuickItem*> flags = Named(window, "flag_sk");
    QQuickItem* slovak = nullptr;
    for (QQuickItem* f : flags)
      if (f->parentItem()->isVisible()) slovak = f;
    ASSERT_NE(slovak, nullptr);
    Click(window, slovak);
    EXPECT_EQ(translator.getLanguage(), QStringLiteral("sk"));
    const QString slovakTitle = Named(window, "leftTitle").first()->property("text").toString();
    EXPECT_NE(slovakTitle, englishTitle);
    EXPECT_EQ(slovakTitle, QCoreApplication::translate("JVOTwoColumnView", "left_column_title"));
    QCoreApplication::processEvents();
    Screenshot(window, "main-window-slovak.png");
    translator.setLanguage(QStringLiteral("en"));

    // A key-pair import through the card manager's own password, PIN and progress windows.
    JVOPIN::Init(jvo_cmtest::App(), &engine);
    JVOPKCS11_SetCallbacks(&JVOPIN::PINDialog, &JVOPIN::PINPadDialog);
    BusyIndicator::getInstance()->setEngine(&engine);
    auto shown = [](const char* context, const char* key) -> QWindow* {
      const QString title = QCoreApplication::translate(context, key);
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == title) return w;
      return nullptr;
    };
    manager.getModel()->importKeyPair(QUrl::fromLocalFile(QString::fromStdString(dir / "new.p12")));
    QWindow* password = nullptr;
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return (password = shown("JVODialogPassword", "passwordDialog_title")); },
                                    10000));
    password->setProperty("password", QStringLiteral("test"));
    QMetaObject::invokeMethod(password, "accept");
    QWindow* login = nullptr;
    bool busySeen = false;
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
      busySeen = busySeen || shown("BusyIndicator", "Operation in progress");
      return (login = shown("JVOPINLogin", "JVOPinDialog_title"));
    }, 20000));
    login->findChild<QObject*>(QStringLiteral("pinField"))->setProperty("text", QString::fromLatin1(kPin));
    QMetaObject::invokeMethod(login, "accept");
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
      busySeen = busySeen || shown("BusyIndicator", "Operation in progress");
      return Named(window, "treeRow").size() == 6;
    }, 30000)) << Texts(Named(window, "treeRow"), "title").join(" | ").toStdString();
    EXPECT_TRUE(busySeen);
    const std::string objects = env.card.Objects(kLabel, kPin);
    EXPECT_NE(objects.find("Private Key Object"), std::string::npos) << objects;
    EXPECT_NE(objects.find("Petra Mala"), std::string::npos) << objects;
    Screenshot(window, "main-window-imported.png");
    BusyIndicator::getInstance()->setEngine(nullptr);
    env.UseStandInCallbacks();
    CommonDialog::getInstance()->initialize(nullptr, nullptr);
    JVOPIN::Finilize();
    // The window goes before the model it shows.
    delete window;
  }
  env.ResetToken();
  env.card.SetBehaviour(kLabel, jvo_testkit::CardBehaviour());
}

}  // namespace

}  // namespace main_window_test
