// The dialog and PIN window documents, loaded from the program's resources (offscreen): field
// rules, the mismatch warning, the keypad's order and digits, what the windows write into the
// PIN dialog object, and the settings window over the user settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <algorithm>
#include <memory>

#include "TestApp.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/dialogs/JVOTranslator.h"
#include "jvo_testkit/Process.h"

namespace documents_test {

namespace {

// gtest builds a fresh fixture for each test, so the translator, the engine and the dialog object
// start anew every time. Windows are held by the test bodies and are therefore destroyed before
// the engine that made them.
class DocumentsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtest runs this before it constructs the first fixture, so the call comes before any
    // QQmlEngine member exists.
    jvo_cmtest::App();
    // The user settings (the translator stores the language there) in a folder of the test's.
    static jvo_testkit::TempDir settings("cm-docs");
    // QSettings objects that already exist keep their old path, so this must precede setLanguage
    // in SetUp. The folder is static because later tests of the suite still write into it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path()));
    // The type registration holds for the whole process, while this function runs again when the
    // tests are repeated in one process.
    static bool registered = false;
    if (!registered) {
      qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/JVOStyle/JVOColor.qml")), "JVOColors", 1,
                               0, "JVOColors");
      registered = true;
    }
  }

  void SetUp() override {
    // The expected messages below are compared letter by letter in English, so the language is
    // fixed before a document is created.
    translator.setLanguage(QStringLiteral("en"), QStringLiteral(":/i18n"));
    // The context keeps plain pointers and takes no ownership; both objects are members of the
    // fixture and outlive the windows.
    engine.rootContext()->setContextProperty(QStringLiteral("jvoTr"), &translator);
    engine.rootContext()->setContextProperty(QStringLiteral("dialogModel"), &dialog);
  }

  // The window of a document with its initial properties set.
  std::unique_ptr<QObject> Create(const char* document, bool keypad = false) {
    // A qrc document loads synchronously, so the component can be asked for its state at once. Its
    // errors are printed with the failure, otherwise a broken import would only show as a missing
    // window.
    QQmlComponent component(&engine, QUrl(QString::fromLatin1(document)));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The caller owns what create returns, hence the unique_ptr; on failure it is null, which the
    // tests check with ASSERT_TRUE where they go on to use the window.
    QObject* window = component.create(engine.rootContext());
    EXPECT_NE(window, nullptr) << component.errorString().toStdString();
    // Set after creation, so what depends on the property is evaluated again; the events processed
    // next let the window settle before a test reads it.
    if (window) window->setProperty("forceVirtualKeybord", keypad);
    QCoreApplication::processEvents();
    return std::unique_ptr<QObject>(window);
  }

  // Finds a descendant at any depth by its objectName, so renaming an objectName in a document
  // breaks the tests here. The window keeps ownership of the child.
  static QObject* Child(QObject* window, const char* name) {
    QObject* child = window->findChild<QObject*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  JVOTranslator translator;
  QQmlEngine engine;
  JVOPINDialog dialog;
};

// One row: the texts put into the three fields from top to bottom, and the state of OK and of the
// mismatch warning that must follow. The first text is the current PIN or, in the unblock window,
// the PUK.
struct FieldsCase {
  const char* name;
  const char* document;
  const char* first;
  const char* second;
  const char* third;
  bool okEnabled;
  bool warning;
};

TEST_F(DocumentsTest, ChangeAndUnblockFieldRules) {
  // The warning waits until the repeat is as long as the new PIN: 567891 against 567890 warns,
  // 56789 only keeps OK disabled. Confirming with Return shows it for a shorter repeat too, as the
  // typed rows of the next test expect.
  const FieldsCase cases[] = {
      {"change: all good", "qrc:/qml/JVOPINDialogs/JVOPINChange.qml", "1234", "567890", "567890", true, false},
      {"change: repeat differs in its last digit", "qrc:/qml/JVOPINDialogs/JVOPINChange.qml", "1234", "567890",
       "567891", false, true},
      {"change: repeat one digit shorter", "qrc:/qml/JVOPINDialogs/JVOPINChange.qml", "1234", "567890", "56789",
       false, false},
      {"change: three-digit current PIN", "qrc:/qml/JVOPINDialogs/JVOPINChange.qml", "123", "5678", "5678", false,
       false},
      {"change: new PIN of 13 digits is cut to 12", "qrc:/qml/JVOPINDialogs/JVOPINChange.qml", "1234",
       "1234567890123", "123456789012", true, false},
      {"unblock: seven-digit PUK", "qrc:/qml/JVOPINDialogs/JVOPINUnlock.qml", "1234567", "5678", "5678", false,
       false},
      {"unblock: eight-digit PUK", "qrc:/qml/JVOPINDialogs/JVOPINUnlock.qml", "12345678", "5678", "5678", true,
       false},
      {"unblock: letters", "qrc:/qml/JVOPINDialogs/JVOPINUnlock.qml", "1234567a", "5678", "5678", false, false},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QObject> window = Create(c.document);
    ASSERT_TRUE(window);
    // The texts are set as properties, without key events or focus. A text set this way is cut to
    // 12 characters, so 1234567890123 becomes 123456789012 and equals the repeat; a paste of the
    // same digits is refused whole.
    Child(window.get(), "firstField")->setProperty("text", QString::fromLatin1(c.first));
    Child(window.get(), "secondField")->setProperty("text", QString::fromLatin1(c.second));
    Child(window.get(), "thirdField")->setProperty("text", QString::fromLatin1(c.third));
    // The button carries a "disabled" property of its own, so the expectation is inverted.
    EXPECT_EQ(!Child(window.get(), "okButton")->property("disabled").toBool(), c.okEnabled);
    EXPECT_EQ(Child(window.get(), "pinsNotEqual")->property("visible").toBool(), c.warning);
  }
}

// Keys typed into the PIN windows (key events through the window, as the keyboard sends them;
// "\t" is Tab, "\r" Return): every character typed stays in its field or is refused, and the
// window tells which, and why OK does not answer.
TEST_F(DocumentsTest, TypedKeysAreKeptOrRefusedAndTold) {
  const char* login = "qrc:/qml/JVOPINDialogs/JVOPINLogin.qml";
  const char* change = "qrc:/qml/JVOPINDialogs/JVOPINChange.qml";
  const char* unblock = "qrc:/qml/JVOPINDialogs/JVOPINUnlock.qml";
  const QString digitsOnly = QStringLiteral("Only the digits 0 to 9 can be entered. Delete the other characters.");
  const QString tooLong = QStringLiteral("At most 12 digits can be entered.");
  const QString pinLength = QStringLiteral("The PIN has 4 to 12 digits.");
  struct Case {
    const char* name;
    const char* document;
    bool keypad;
    QString typed;
    // The number of entries also picks the window's shape: one entry is read from pinField, three
    // from firstField, secondField and thirdField.
    QStringList fields;  // the fields' texts afterwards, in their order
    QString message;
    bool warning;  // the new PINs' mismatch warning
    // True when the window must close with a result: one closingClicked and dialog.result set. An
    // answered login also leaves its field empty.
    bool answered;
  };
  // A full field passes the focus on by itself. In the last row 25 digits follow the Tab: the
  // first 12 fill the new PIN, the next 12 the repeat, and the last 3 is refused with the message
  // about 12 digits.
  const Case cases[] = {
      {"letters stay in the field", login, false, QStringLiteral("abcd1234\r"), {QStringLiteral("abcd1234")},
       digitsOnly, false, false},
      {"a letter outside ASCII", login, false, QStringLiteral("M\u00fcller12\r"), {QStringLiteral("M\u00fcller12")},
       digitsOnly, false, false},
      {"a thirteenth digit after OK took the focus", login, false, QStringLiteral("1234567890123\r"),
       {QStringLiteral("123456789012")}, tooLong, false, false},
      {"a key into the full field", login, false, QStringLiteral("a23456789012x\r"),
       {QStringLiteral("a23456789012")}, digitsOnly, false, false},
      {"three digits and Return", login, false, QStringLiteral("123\r"), {QStringLiteral("123")}, pinLength, false,
       false},
      {"the keyboard beside the keypad", login, true, QStringLiteral("1234\r"), {QString()},
       QStringLiteral("Enter the digits with the keypad in this window."), false, false},
      {"digits and Return", login, false, QStringLiteral("1234\r"), {QString()}, QString(), false, true},
      {"unblock: seven-digit PUK", unblock, false, QStringLiteral("1234567\t5678\t5678\r"),
       {QStringLiteral("1234567"), QStringLiteral("5678"), QStringLiteral("5678")},
       QStringLiteral("The PUK has 8 to 12 digits."), false, false},
      {"change: a letter in the new PIN", change, false, QStringLiteral("1234\t56a8\t5608\r"),
       {QStringLiteral("1234"), QStringLiteral("56a8"), QStringLiteral("5608")}, digitsOnly, false, false},
      {"change: a repeat one digit shorter", change, false, QStringLiteral("1234\t56789\t5678\r"),
       {QStringLiteral("1234"), QStringLiteral("56789"), QStringLiteral("5678")}, QString(), true, false},
      {"change: a thirteenth digit of the repeat", change, false,
       QStringLiteral("1234\t1234567890121234567890123\r"),
       {QStringLiteral("1234"), QStringLiteral("123456789012"), QStringLiteral("123456789012")}, tooLong, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one dialog object, so the result of an answered row would otherwise be taken
    // for the next row's.
    dialog.result = false;
    dialog.pin.clear();
    std::unique_ptr<QObject> window = Create(c.document, c.keypad);
    ASSERT_TRUE(window);
    auto* quick = qobject_cast<QQuickWindow*>(window.get());
    // Key events go to the item with active focus, and an item has that only in an active window;
    // without the wait the first characters could be lost.
    quick->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(quick));
    // A spy counts only what is emitted after it is made, so it must stand before the keys.
    QSignalSpy closing(window.get(), SIGNAL(closingClicked()));
    for (const QChar ch : c.typed) {
      if (ch == QLatin1Char('\t'))
        QTest::keyClick(quick, Qt::Key_Tab);
      else if (ch == QLatin1Char('\r'))
        QTest::keyClick(quick, Qt::Key_Return);
      else
        QTest::sendKeyEvent(QTest::Click, quick, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    QCoreApplication::processEvents();
    const char* names[] = {"firstField", "secondField", "thirdField"};
    // With one entry the name is pinField; with three, the index picks the name, so the order of
    // the entries is the order of the fields.
    for (int i = 0; i < c.fields.size(); ++i)
      EXPECT_EQ(Child(window.get(), c.fields.size() == 1 ? "pinField" : names[i])->property("text").toString().toStdString(),
                c.fields[i].toStdString())
          << i;
    EXPECT_EQ(Child(window.get(), "pinMessage")->property("text").toString().toStdString(), c.message.toStdString());
    EXPECT_EQ(Child(window.get(), "pinMessage")->property("visible").toBool(), !c.message.isEmpty());
    // Only the windows with three fields are asked for the mismatch warning; looking it up in the
    // login window would count as a missing child.
    if (c.fields.size() == 3) {
      EXPECT_EQ(Child(window.get(), "pinsNotEqual")->property("visible").toBool(), c.warning);
    }
    EXPECT_EQ(closing.count(), c.answered ? 1 : 0);
    EXPECT_EQ(dialog.result, c.answered);
    // Every refused Return must also leave OK disabled, so that the button and the key agree.
    if (!c.answered) {
      EXPECT_TRUE(Child(window.get(), "okButton")->property("disabled").toBool());
    }
  }
  // A paste goes in whole or not at all: the field does not cut it.
  struct Paste {
    const char* name;
    QString clipboard;
    // What the field must hold after the paste; an empty string means that the paste was refused.
    QString field;
    QString message;
  };
  // Thirteen digits leave the field empty instead of keeping the first twelve, as typing would: a
  // PIN cut unseen would be a wrong PIN. A letter within the length does go in and is then
  // reported.
  const Paste pastes[] = {{"thirteen digits", QStringLiteral("1234567890123"), QString(), tooLong},
                          {"twelve digits", QStringLiteral("123456789012"), QStringLiteral("123456789012"), QString()},
                          {"a letter", QStringLiteral("12a4"), QStringLiteral("12a4"), digitsOnly}};
  for (const Paste& p : pastes) {
    SCOPED_TRACE(p.name);
    std::unique_ptr<QObject> window = Create(login);
    ASSERT_TRUE(window);
    auto* quick = qobject_cast<QQuickWindow*>(window.get());
    quick->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(quick));
    QGuiApplication::clipboard()->setText(p.clipboard);
    // Ctrl+V goes through the window's key handling like a user's paste; setting the text property
    // would bypass the check.
    QTest::keyClick(quick, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Child(window.get(), "pinField")->property("text").toString().toStdString(), p.field.toStdString());
    EXPECT_EQ(Child(window.get(), "pinMessage")->property("text").toString().toStdString(), p.message.toStdString());
  }
  // The clipboard belongs to the application, not to the window, so its text would outlast this
  // test.
  QGuiApplication::clipboard()->clear();
}

TEST_F(DocumentsTest, WindowsWriteTheDialogObjectOnlyWhenConfirmed) {
  // Confirmed change: both PINs and the result.
  {
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOPINDialogs/JVOPINChange.qml");
    QSignalSpy closing(window.get(), SIGNAL(closingClicked()));
    Child(window.get(), "firstField")->setProperty("text", QStringLiteral("1234"));
    Child(window.get(), "secondField")->setProperty("text", QStringLiteral("99887766"));
    Child(window.get(), "thirdField")->setProperty("text", QStringLiteral("99887766"));
    // Calls the document's function by name. Window and test share a thread, so the call has
    // finished when it returns and the dialog object can be read at once.
    QMetaObject::invokeMethod(window.get(), "accept");
    EXPECT_TRUE(dialog.result);
    EXPECT_EQ(dialog.pin, QStringLiteral("1234"));
    EXPECT_EQ(dialog.pin2, QStringLiteral("99887766"));
    EXPECT_EQ(closing.count(), 1);
    // The window hides itself but is still alive, because the unique_ptr owns it.
    EXPECT_FALSE(window->property("visible").toBool());
  }
  // A login with three digits is no answer; Storno closes without a result.
  dialog.result = false;
  // The confirmed change above left its PIN here, and the check for an empty PIN at the end would
  // find it.
  dialog.pin.clear();
  {
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOPINDialogs/JVOPINLogin.qml");
    QSignalSpy closing(window.get(), SIGNAL(closingClicked()));
    Child(window.get(), "pinField")->setProperty("text", QStringLiteral("123"));
    EXPECT_TRUE(Child(window.get(), "okButton")->property("disabled").toBool());
    // Called although OK is disabled: accept has to refuse three digits itself, since it can be
    // reached without the button.
    QMetaObject::invokeMethod(window.get(), "accept");
    EXPECT_EQ(closing.count(), 0);
    EXPECT_TRUE(window->property("visible").toBool());
    QMetaObject::invokeMethod(window.get(), "cancel");
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(dialog.result);
    EXPECT_TRUE(dialog.pin.isEmpty());
  }
}

// A window closed from outside (the window manager's close button, Alt+F4: the same close event
// as QWindow::close) is its cancel, told once; a window that answered is not cancelled by its close.
TEST_F(DocumentsTest, AWindowClosedFromOutsideIsItsCancel) {
  // Names must be in the context before a document that reads them is created.
  engine.rootContext()->setContextProperty(QStringLiteral("busyIndicator"), BusyIndicator::getInstance());
  for (const char* document : {"qrc:/qml/JVOPINDialogs/JVOPINLogin.qml", "qrc:/qml/JVOPINDialogs/JVOPINChange.qml",
                               "qrc:/qml/JVOPINDialogs/JVOPINUnlock.qml"}) {
    SCOPED_TRACE(document);
    dialog.result = false;
    std::unique_ptr<QObject> window = Create(document);
    // A count of exactly one catches both a close that is not told and one told twice, by the
    // close event and again by the cancel it causes.
    QSignalSpy closing(window.get(), SIGNAL(closingClicked()));
    EXPECT_TRUE(qobject_cast<QWindow*>(window.get())->close());
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(dialog.result);
  }
  // A question answers Storno; shown again it answers afresh.
  {
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOCommon/JVODialogWindow.qml");
    auto* question = qobject_cast<QWindow*>(window.get());
    QSignalSpy answered(window.get(), SIGNAL(valueSelected()));
    question->show();
    // Set to true beforehand, so the false read afterwards must have been written by the close.
    window->setProperty("returnValue", true);
    question->close();
    ASSERT_EQ(answered.count(), 1);
    EXPECT_FALSE(window->property("returnValue").toBool());
    question->show();
    // Functions of a QML document take their untyped parameters as QVariant; a plain bool argument
    // would not match. The count of two shows that the earlier close does not silence the second
    // answer.
    QMetaObject::invokeMethod(window.get(), "answer", Q_ARG(QVariant, true));
    EXPECT_EQ(answered.count(), 2);
    EXPECT_TRUE(window->property("returnValue").toBool());
  }
  // The password window gives no password; the progress window stays while its operation runs.
  {
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOCommon/JVODialogPassword.qml");
    QSignalSpy given(window.get(), SIGNAL(givenPassword(QString)));
    qobject_cast<QWindow*>(window.get())->show();
    qobject_cast<QWindow*>(window.get())->close();
    EXPECT_EQ(given.count(), 0);
  }
  {
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOCommon/JVOProgressWindow.qml");
    auto* progress = qobject_cast<QWindow*>(window.get());
    progress->show();
    // QWindow::close returns false when the window ignores its close event. The unique_ptr still
    // destroys the window at the end of the block.
    EXPECT_FALSE(progress->close());
    EXPECT_TRUE(progress->isVisible());
  }
}

TEST_F(DocumentsTest, KeypadHoldsEveryDigitOnceInANewOrderPerWindow) {
  QStringList orders;
  for (int opening = 0; opening < 2; ++opening) {
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOPINDialogs/JVOPINLogin.qml", true);
    QObject* keybord = Child(window.get(), "keybord");
    EXPECT_TRUE(keybord->property("visible").toBool());
    QStringList digits = keybord->property("numberArray").toStringList();
    // Joined before the sort, because the order of the keys is what the two openings are compared
    // by.
    orders << digits.join(QString());
    QStringList sorted = digits;
    std::sort(sorted.begin(), sorted.end());
    // Equality with the ten sorted digits rules out a missing digit and a doubled one alike.
    EXPECT_EQ(sorted.join(QString()), QStringLiteral("0123456789"));
    // The keypad fills the field, the physical keyboard cannot (read-only input), undo removes.
    QObject* field = Child(window.get(), "pinField");
    QObject* input = Child(window.get(), "pinInput");
    EXPECT_TRUE(input->property("readOnly").toBool());
    // Five digits go in and undo takes back the last one: 73195 becomes 7319.
    for (const char* d : {"7", "3", "1", "9", "5"})
      QMetaObject::invokeMethod(keybord, "clickedNumber", Q_ARG(QString, QString::fromLatin1(d)));
    QMetaObject::invokeMethod(keybord, "clickedUndo");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("7319"));
  }
  // If all orders are equally likely, two openings agree by chance once in 10! = 3,628,800 runs.
  EXPECT_NE(orders[0], orders[1]);
}

TEST_F(DocumentsTest, SettingsWindowReadsAndSavesTheUserSettings) {
  jvo_testkit::TempDir home("cm-docs-settings");
  // Declared after the folder and so destroyed before it.
  jvo_cmtest::UserSettingsIn settings(home.path());
  // A QSettings built without arguments finds its file by these two names, so they are set before
  // the model and the window read anything.
  QCoreApplication::setOrganizationName(QStringLiteral("JVO"));
  QCoreApplication::setApplicationName(QStringLiteral("Obelin"));
  CModel model;
  engine.rootContext()->setContextProperty(QStringLiteral("cmodel"), &model);
  {
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOCommon/JVODialogSettings.qml");
    // With nothing stored the list holds the defaults: first the on-screen keypad, switched on,
    // then the log file's path, empty.
    EXPECT_EQ(model.getSettings(), (QVariantList{true, QString()}));
    EXPECT_TRUE(window->property("useVirtualKeybord").toBool());
    EXPECT_EQ(window->property("logFilePath").toString().toStdString(), "");
    window->setProperty("useVirtualKeybord", false);
    window->setProperty("logFilePath", QStringLiteral("/tmp/typed by hand.log"));
    QMetaObject::invokeMethod(window.get(), "save");
  }
  // Asked from the model after the window is gone, so the values cannot come from the window's own
  // properties.
  const QVariantList saved = model.getSettings();
  EXPECT_EQ(saved[0], QVariant(false));
  EXPECT_EQ(saved[1], QVariant(QStringLiteral("/tmp/typed by hand.log")));
  {
    // Closed without saving: nothing changes.
    std::unique_ptr<QObject> window = Create("qrc:/qml/JVOCommon/JVODialogSettings.qml");
    // A new window has to start from the stored false, not from the default true.
    EXPECT_EQ(window->property("useVirtualKeybord"), QVariant(false));
    window->setProperty("useVirtualKeybord", true);
    QMetaObject::invokeMethod(window.get(), "close");
  }
  EXPECT_EQ(model.getSettings()[0], QVariant(false));
  // The model is local and dies before the engine, so the context must not keep its pointer.
  engine.rootContext()->setContextProperty(QStringLiteral("cmodel"), nullptr);
  // Both names hold for the whole process; later tests should not inherit them.
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString());
}

}  // namespace

}  // namespace documents_test
