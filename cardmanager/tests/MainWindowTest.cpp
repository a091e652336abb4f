// The main window over the test card (offscreen): the object tree and the detail table read from
// the document tree, the language switch, screenshots kept in the test output.
#include <gtest/gtest.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include "CardTestKit.h"
#include "WindowCard.h"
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
#include "jvo_testkit/TextJudges.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>

#include <map>

namespace main_window_test {

namespace {

using jvo_cmtest::CardEnvironment;
using jvo_cmtest::kLabel;
using jvo_cmtest::kPin;
using jvo_testkit::TempDir;

// The assertion ends only this helper, not the test that called it: after a failed command the
// caller runs on, with the failure already recorded and the command's error output as its message.
void RunOk(const std::vector<std::string>& command) {
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(command);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Items of the visual tree by object name (delegates are not QObject children of the window).
void Collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
  // Depth first, a parent before its children. Hidden items are collected too, so callers that
  // need what the user sees must test isVisible() themselves or go through Texts.
  if (item->objectName() == name) out << item;
  for (QQuickItem* child : item->childItems()) Collect(child, name, out);
}
// The search starts at the window's content item and takes a fresh list on every call. Item
// pointers are not kept alive by it, so the waits below call it again in each round instead of
// reusing an old list.
QList<QQuickItem*> Named(QQuickWindow* window, const char* name) {
  QList<QQuickItem*> out;
  Collect(window->contentItem(), QString::fromLatin1(name), out);
  return out;
}

// Presses and releases at the centre of the item as it is placed now: an item of 80 by 20 at (10,
// 100) in the scene is clicked at (50, 110). The event goes to whatever lies at that point, so the
// item must be laid out and visible first.
void Click(QQuickWindow* window, QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Takes the picture from the screen rather than from the scene, so it holds what was last painted;
// callers run processEvents() first where a change is still pending. A picture of the same name
// from an earlier call is overwritten, and an empty grab fails the test without ending it.
void Screenshot(QQuickWindow* window, const char* name) {
  const QString dir = QStringLiteral(JVO_BINARY_DIR "/artefacts/cardmanager");
  QDir().mkpath(dir);
  const QImage image = window->screen()->grabWindow(window->winId()).toImage();
  EXPECT_FALSE(image.isNull());
  image.save(dir + "/" + name);
}

// Hidden items are left out, so the result can be shorter than the list given. An index into it
// matches the same index of Named() only while all the items are visible.
QStringList Texts(const QList<QQuickItem*>& items, const char* property) {
  QStringList texts;
  for (QQuickItem* item : items)
    if (item->isVisible()) texts << item->property(property).toString();
  return texts;
}

// The card manager's main window as the program opens it over the test card, in English; the
// window goes before the model it shows.
struct OpenWindow {
  // The order matters. The translator and the dialogs get the engine before a slot is selected,
  // because selecting can already open the reader choice; the model and the manager become context
  // properties before main.qml is loaded, because its bindings look them up then.
  OpenWindow() {
    translator.setLanguage(QStringLiteral("en"), QStringLiteral(":/i18n"));
    engine.rootContext()->setContextProperty(QStringLiteral("jvoTr"), &translator);
    CommonDialog::getInstance()->initialize(&engine, &translator);
    // Each byte of the path becomes one wide character, so the path is expected to be plain ASCII.
    const std::string module = CardEnvironment::Get().card.StandInModule();
    manager.loadModule(std::wstring(module.begin(), module.end()).c_str());
    manager.selectSlot(true);
    // With another test's second token present the reader choice opens: the test card is chosen.
    const QStringList readers = manager.readerLabels();
    // With a single reader there is nothing to choose and this is skipped. Otherwise the open
    // choice is found by its translated title, closed, and answered from here: if the label with
    // the card number is at index 1 of two, setSlot(1) is called.
    if (readers.size() > 1) {
      const QString title = QCoreApplication::translate("JVODialogChooseReader", "chooseReaderDialog_title");
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == title) w->close();
      for (int i = 0; i < readers.size(); ++i)
        if (readers[i].contains(QStringLiteral("1234 5678 9012 3456"))) manager.setSlot(i);
    }
    engine.rootContext()->setContextProperty(QStringLiteral("cmodel"), manager.getModel());
    engine.rootContext()->setContextProperty(QStringLiteral("cmanager"), &manager);
    // A QML error leaves rootObjects() empty, and a root that is not a window makes the cast give
    // null. Either way window stays null, which is why the tests assert it before anything else.
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }
  // The body runs before the members are destroyed: the dialogs first let go of the engine and the
  // translator, which are about to disappear, then the window is deleted while the model its
  // bindings read still exists.
  ~OpenWindow() {
    CommonDialog::getInstance()->initialize(nullptr, nullptr);
    delete window;
  }
  // A copy would delete the same window twice, and the engine and the dialogs hold the addresses
  // of this object's members.
  OpenWindow(const OpenWindow&) = delete;
  OpenWindow& operator=(const OpenWindow&) = delete;

  // The declaration order is part of the design. The manager is built with the address of the
  // engine, so it comes after it, and destruction runs backwards: manager, engine, translator.
  JVOTranslator translator;
  QQmlApplicationEngine engine;
  CardManager manager{&engine};
  QQuickWindow* window = nullptr;  // null when main.qml did not load
};

// The main-window tests: the QML types registered, the stand-in PIN callbacks, the user settings
// (the translator stores the language there) in the test's folder; the card put back afterwards.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    jvo_cmtest::App();
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/JVOStyle/JVOColor.qml")), "JVOColors", 1, 0, "JVOColors");
    qmlRegisterType<CModel>("ModelClasses", 1, 0, "CModel");
    qmlRegisterType<CCardInfo>("ModelClasses", 1, 0, "CCardInfo");
    qmlRegisterType<CPKIObject>("ModelClasses", 1, 0, "CPKIObject");
    env.UseStandInCallbacks();
  }
  // Runs after a failed ASSERT too. The card environment is shared between tests, so objects,
  // changed names or a hold on writes left behind would show up in the next one.
  void TearDown() override {
    env.ResetToken();
    env.card.SetBehaviour(kLabel, jvo_testkit::CardBehaviour());
  }

  // The window tests' card (WindowCard.h) with the token flags given.
  void PrepareCard(unsigned long tokenFlags = 0) { jvo_cmtest::FillWindowCard(env.card, kLabel, kPin, dir.path(), tokenFlags); }

  // One shared environment, not one for each test. The folder is declared before the settings
  // because their path is built from it, and so it is also removed after them.
  CardEnvironment& env = CardEnvironment::Get();
  TempDir dir{"cm-main-window"};
  jvo_cmtest::UserSettingsIn settings{dir / "settings"};
};

TEST_F(MainWindow, TreeDetailAndLanguageOverTheCard) {
  PrepareCard();

  {
    // Opened only after PrepareCard, as the constructor already loads the module and selects the
    // slot. It is destroyed when the body is left, before TearDown resets the token under it.
    OpenWindow open;
    ASSERT_NE(open.window, nullptr);
    QQuickWindow* window = open.window;
    JVOTranslator& translator = open.translator;
    QQmlApplicationEngine& engine = open.engine;
    CardManager& manager = open.manager;

    // The personal section: the container, its certificate and key pair.
    const bool rowsShown = jvo_cmtest::WaitFor([&] { return Named(window, "treeRow").size() >= 3; }, 10000);
    // The message tells two failures apart: no containers means that the card was not read,
    // containers without rows means that the model is filled but the tree has not built its
    // delegates.
    ASSERT_TRUE(rowsShown) << "rows " << Named(window, "treeRow").size() << ", containers "
                           << manager.getModel()->getContainers().size() << ", card information empty "
                           << manager.getModel()->isCardInfoEmpty();
    const QList<QQuickItem*> rows = Named(window, "treeRow");
    QQuickItem* certRow = nullptr;
    for (QQuickItem* row : rows)
      if (row->property("title").toString() == QStringLiteral("SC ") + jvo_cmtest::Isolated(QStringLiteral("Jan Novak")))
        certRow = row;
    ASSERT_NE(certRow, nullptr) << Texts(rows, "title").join(" | ").toStdString();
    // Rows are placed once the window is laid out.
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
      return certRow->mapToScene(QPointF(0, 0)).y() > rows.first()->mapToScene(QPointF(0, 0)).y();
    }, 10000));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    Click(window, certRow);
    // The number of values tells which detail is shown: eight for a personal certificate, six for
    // an authority, seven for the card section, three for a key pair. Adding a field to one of
    // these views means changing the number here and in the other tests.
    const bool detailShown = jvo_cmtest::WaitFor([&] { return Named(window, "listValue").size() == 8; }, 10000);
    // The picture is taken before the assertion, which would leave the test without one.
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
    // The question is a top-level window of its own, not an item of the main window, so Named()
    // would not find it; it is recognised by its translated title.
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == question) asked = w;
      return asked != nullptr;
    }, 10000));
    Screenshot(window, "main-window-delete-question.png");
    // Functions declared in QML take QVariant arguments, hence the wrapped false. The call is made
    // directly in this thread, so the window can be checked on the next line without waiting.
    QMetaObject::invokeMethod(asked, "answer", Q_ARG(QVariant, false));
    EXPECT_FALSE(asked->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(Named(window, "treeRow").size(), 3);
    // The card is asked as well as the tree: a tree that was merely not refreshed would still show
    // three rows after a deletion.
    EXPECT_NE(env.card.Objects(kLabel, kPin).find("Certificate Object"), std::string::npos);

    // The Slovak flag re-translates the section labels.
    const QString englishTitle = Named(window, "leftTitle").first()->property("text").toString();
    QList<QQuickItem*> flags = Named(window, "flag_sk");
    QQuickItem* slovak = nullptr;
    // A flag is taken only if its parent is visible, as a click at the place of a hidden one would
    // reach something else.
    for (QQuickItem* f : flags)
      if (f->parentItem()->isVisible()) slovak = f;
    ASSERT_NE(slovak, nullptr);
    Click(window, slovak);
    EXPECT_EQ(translator.getLanguage(), QStringLiteral("sk"));
    const QString slovakTitle = Named(window, "leftTitle").first()->property("text").toString();
    // translate() goes through the same translator as the window, so the equality below would also
    // hold if the language had not changed at all. Comparing with the English title read earlier
    // rules that out.
    EXPECT_NE(slovakTitle, englishTitle);
    EXPECT_EQ(slovakTitle, QCoreApplication::translate("JVOTwoColumnView", "left_column_title"));
    QCoreApplication::processEvents();
    Screenshot(window, "main-window-slovak.png");
    translator.setLanguage(QStringLiteral("en"));

    // A key-pair import through the card manager's own password, PIN and progress windows.
    JVOPIN::Init(jvo_cmtest::App(), &engine);
    JVOPKCS11_SetCallbacks(&JVOPIN::PINDialog, &JVOPIN::PINPadDialog);
    BusyIndicator::getInstance()->setEngine(&engine);
    // Looks for a visible top-level window by its translated title and returns null if there is
    // none, so it serves both to wait for a window and to show that it is absent. The title is
    // translated at each call, in the language then set.
    auto shown = [](const char* context, const char* key) -> QWindow* {
      const QString title = QCoreApplication::translate(context, key);
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == title) return w;
      return nullptr;
    };
    // The card's writes wait while this file is there, so that the busy window stays up.
    const std::string hold = dir / "hold-writes";
    // The file has to exist before the behaviour names it, and both before the import starts;
    // otherwise the write could be over before the busy window is looked for.
    jvo_testkit::WriteFile(hold, "");
    jvo_testkit::CardBehaviour busyCard;
    busyCard.holdWritesWhile = hold;
    env.card.SetBehaviour(kLabel, busyCard);
    // The import is not finished when this returns. The password window, the PIN window and the
    // write follow one after the other while the waits below run the event loop.
    manager.getModel()->importKeyPair(QUrl::fromLocalFile(QString::fromStdString(dir / "new.p12")));
    QWindow* password = nullptr;
    // The assignment inside the condition keeps the window that ended the wait, so it need not be
    // searched for again.
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return (password = shown("JVODialogPassword", "passwordDialog_title")); },
                                    10000));
    password->setProperty("password", QStringLiteral("test"));
    QMetaObject::invokeMethod(password, "accept");
    QWindow* login = nullptr;
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return (login = shown("JVOPINLogin", "JVOPinDialog_title")); }, 20000));
    EXPECT_EQ(shown("BusyIndicator", "Operation in progress"), nullptr);  // not before the login
    // The field is filled through its property instead of by key presses. findChild works here
    // because the field is a QObject descendant of the window, unlike the list delegates, which
    // need Named().
    login->findChild<QObject*>(QStringLiteral("pinField"))->setProperty("text", QString::fromLatin1(kPin));
    QMetaObject::invokeMethod(login, "accept");
    // While the card writes the busy window shows; once the write is let go, it goes and the
    // tree gains the pair.
    EXPECT_TRUE(jvo_cmtest::WaitFor([&] { return shown("BusyIndicator", "Operation in progress") != nullptr; }, 20000));
    // Checked between the appearance of the busy window and the release of the write: the tree
    // must not show the new pair while the card has not stored it.
    EXPECT_EQ(Named(window, "treeRow").size(), 3);
    // Removing the file lets the card write. Three more rows then join the three already there: a
    // container, its certificate and its key pair, six in all.
    std::remove(hold.c_str());
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return Named(window, "treeRow").size() == 6; }, 30000))
        << Texts(Named(window, "treeRow"), "title").join(" | ").toStdString();
    // Waited for separately, as the new rows and the closing of the busy window need not come in
    // the same turn of the event loop.
    EXPECT_TRUE(jvo_cmtest::WaitFor([&] { return shown("BusyIndicator", "Operation in progress") == nullptr; }, 20000));
    const std::string objects = env.card.Objects(kLabel, kPin);
    EXPECT_NE(objects.find("Private Key Object"), std::string::npos) << objects;
    EXPECT_NE(objects.find("Petra Mala"), std::string::npos) << objects;
    Screenshot(window, "main-window-imported.png");
    // The busy indicator and the PIN windows are singletons that outlive this block, so they must
    // drop the engine before the block ends and destroys it.
    BusyIndicator::getInstance()->setEngine(nullptr);
    env.UseStandInCallbacks();
    JVOPIN::Finilize();
  }
}


// ---- languages and fit ----

// A compiled catalogue read back by lconvert: the translation of each context and source text.
using Catalogue = std::map<std::pair<QString, QString>, QString>;

// Translations are taken from the compiled files, turned back into XML, so the expected texts do
// not come from the translator being tested. If the conversion fails, the file does not open, the
// test is marked failed and the catalogue comes back empty. The folder is declared first and so is
// removed after the file is closed.
Catalogue ReadCatalogue(const char* lang) {
  TempDir dir("cm-catalogue");
  const std::string ts = dir / "catalogue.ts";
  RunOk({"lconvert", "-i", std::string(JVO_CM_QM_DIR) + "/" + lang + ".qm", "-o", ts});
  QFile file(QString::fromStdString(ts));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  Catalogue catalogue;
  QString context, source;
  while (!xml.atEnd()) {
    // In this format a context's name comes before its messages and each source before its
    // translation, so the last context and source read form the key for the next translation.
    // readElementText() stops at the end tag of the same element, so the other two comparisons do
    // not match in that round. If a key repeats, the later translation stays.
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("name")) context = xml.readElementText();
    if (xml.name() == QLatin1String("source")) source = xml.readElementText();
    if (xml.name() == QLatin1String("translation")) catalogue[{context, source}] = xml.readElementText();
  }
  return catalogue;
}

void CollectTexts(QQuickItem* item, QList<QQuickItem*>& out) {
  // A hidden or fully transparent item ends the walk for everything below it, while a partly
  // transparent one still counts as visible.
  if (!item->isVisible() || item->opacity() == 0) return;
  // The C++ class is matched by its name, which also covers components derived from Text in QML.
  // Editable fields are other classes and are not collected.
  if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) out << item;
  for (QQuickItem* child : item->childItems()) CollectTexts(child, out);
}

// The visible texts of the window.
QList<QQuickItem*> VisibleTexts(QQuickWindow* window) {
  QList<QQuickItem*> out;
  CollectTexts(window->contentItem(), out);
  return out;
}

// Texts of the other languages that the current one says otherwise: none may show.
QStringList ForeignTexts(const std::map<QString, Catalogue>& catalogues, const QString& lang) {
  // A text that the chosen language also uses is not foreign, even if it stands there under
  // another context: a word spelled alike in Slovak and Czech is reported for neither. Texts
  // shorter than four characters are skipped, as they turn up too easily inside legitimate values.
  const Catalogue& own = catalogues.at(lang);
  QSet<QString> ownTexts;
  for (const auto& entry : own) ownTexts << entry.second;
  QStringList foreign;
  for (const auto& other : catalogues) {
    if (other.first == lang) continue;
    for (const auto& entry : other.second)
      if (!ownTexts.contains(entry.second) && entry.second.size() >= 4) foreign << entry.second;
  }
  // The same text can come from several contexts or from both other languages; once is enough for
  // the search.
  foreign.removeDuplicates();
  return foreign;
}

// Where the text's glyphs are, in the window.
QRectF PaintedRect(QQuickItem* text) {
  // contentWidth is the width of the drawn text, which may differ from that of the item. For 80
  // drawn in an item of 200, x is 0 when left aligned, 60 when centred and 120 when right aligned.
  // A centred text of 120 in an item of 100 starts at -10, and this is how CutOff sees a label
  // that sticks out. The height is the whole item's.
  const qreal width = text->width(), painted = text->property("contentWidth").toReal();
  const int align = text->property("horizontalAlignment").toInt();
  qreal x = 0;
  if (align & Qt::AlignHCenter) x = (width - painted) / 2;
  if (align & Qt::AlignRight) x = width - painted;
  return text->mapRectToScene(QRectF(x, 0, painted, text->height()));
}

// Every visible text lies inside the window, and a button's label inside its button, which lies
// inside the window.
QStringList CutOff(QQuickWindow* window) {
  QStringList cut;
  // One pixel of tolerance on each side absorbs rounding: in a window 800 wide, x may run from -1
  // to 801.
  const QRectF inside(-1, -1, window->width() + 2, window->height() + 2);
  for (QQuickItem* text : VisibleTexts(window)) {
    const QRectF painted = PaintedRect(text);
    const QString name = text->property("text").toString();
    if (!inside.contains(painted)) cut << name + " (window)";
    // A text counts as a button's label only if its direct parent is a mouse area. A label nested
    // deeper is checked against the window but not against its button.
    QQuickItem* button = text->parentItem();
    if (button && button->inherits("QQuickMouseArea")) {
      const QRectF area = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
      if (!area.adjusted(-1, -1, 1, 1).contains(painted)) cut << name + " (button)";
      if (!inside.contains(area)) cut << name + " (button in the window)";
    }
    if (text->property("wrapMode").toInt() == 0 && text->property("implicitWidth").toReal() > text->width() + 1 &&
        text->property("elide").toInt() == 0 && text->width() > 0 && !(text->property("horizontalAlignment").toInt() & Qt::AlignHCenter))
      cut << name + " (width)";
  }
  return cut;
}

// The card section and a key pair in English, Slovak and Czech, the language switched by the flags
// while a view shows: every text shown, native values and tree rows included, is in the chosen
// language, and nothing is cut off at the default size in any section (screenshots kept).
TEST_F(MainWindow, LanguagesRetranslateEveryTextAndEverythingFits) {
  std::map<QString, Catalogue> catalogues;
  for (const char* lang : {"en", "sk", "cs"}) catalogues[QString::fromLatin1(lang)] = ReadCatalogue(lang);
  // at() throws for an unknown context or key, so a renamed key fails the test instead of quietly
  // comparing with a default text.
  auto tr = [&](const QString& lang, const char* context, const char* key) {
    return catalogues.at(lang).at({QString::fromLatin1(context), QString::fromLatin1(key)});
  };

  // These flags are what makes the card section show the two low-count texts that check() looks
  // for below.
  PrepareCard(0x10000 | 0x100000);  // a wrong PIN and a wrong PUK entered once

  {
    OpenWindow open;
    ASSERT_NE(open.window, nullptr);
    QQuickWindow* window = open.window;
    JVOTranslator& translator = open.translator;
    CardManager& manager = open.manager;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return Named(window, "treeRow").size() >= 3; }, 10000));

    // The texts the English catalogue gives the key pair's values, found once.
    CKeyPair* keyPair = nullptr;
    for (QObject* c : manager.getModel()->getContainers())
      for (QObject* o : static_cast<CContainer*>(c)->getPKIObjects())
        if (static_cast<CPKIObject*>(o)->getObjectType() == QLatin1String("keyPair")) keyPair = static_cast<CKeyPair*>(o);
    ASSERT_NE(keyPair, nullptr);
    // The getters return translated text, so the catalogue key is found by comparing with English.
    // This must happen before the first language switch. A value that is not the first text is
    // taken to be the second, and check() then verifies the choice in each language.
    const char* origin = keyPair->getOrigin() == tr("en", "CKeyPair", "key_imported") ? "key_imported" : "key_generated";
    const char* purpose = keyPair->getPurpose() == tr("en", "CKeyPair", "signature_key") ? "signature_key" : "exchange_key";

    auto section = [&](const char* button) {
      Click(window, Named(window, button).first());
      QCoreApplication::processEvents();
    };
    auto values = [&] { return Texts(Named(window, "listValue"), "text"); };
    // The row is looked up by its title in the given language, so the wait also covers the tree
    // being retitled after a switch. An assertion in this lambda, as in the others here, leaves
    // only the lambda.
    auto showKeyPair = [&](const QString& lang) {
      section("personalCertsButton");
      const QString title = tr(lang, "CKeyPair", "SC") + " " + tr(lang, "CKeyPair", "key_pair");
      QQuickItem* row = nullptr;
      jvo_cmtest::WaitFor([&] {
        for (QQuickItem* r : Named(window, "treeRow"))
          if (r->isVisible() && r->property("title").toString() == title) row = r;
        return row != nullptr;
      }, 5000);
      ASSERT_NE(row, nullptr) << Texts(Named(window, "treeRow"), "title").join(" | ").toStdString();
      // A pair that is still selected from an earlier view is not clicked again; only its detail
      // is waited for.
      if (manager.getModel()->getSelectedPKIObject() != keyPair) Click(window, row);
      ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return values().size() == 3; }, 5000));
    };
    enum View { CardView, KeyPairView, AuthoritiesView };
    auto show = [&](View view, const QString& lang) {
      if (view == CardView) {
        section("cardInfoButton");
        ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return values().size() == 7; }, 5000));
      } else if (view == KeyPairView) {
        showKeyPair(lang);
      } else {
        section("authCertsButton");
        // Rows are clicked one after the other, so the last visible one ends up selected and no
        // title in the current language is needed.
        for (QQuickItem* r : Named(window, "treeRow"))
          if (r->isVisible()) Click(window, r);
        ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return values().size() == 6; }, 5000));
      }
    };
    auto check = [&](View view, const QString& lang) {
      SCOPED_TRACE(view == CardView ? "card" : view == KeyPairView ? "key pair" : "authorities");
      QCoreApplication::processEvents();
      const QStringList shown = values();
      if (view == CardView) {
        EXPECT_TRUE(shown.contains(tr(lang, "CCardInfo", "pin_count_low"))) << shown.join(" | ").toStdString();
        EXPECT_TRUE(shown.contains(tr(lang, "CCardInfo", "puk_count_low"))) << shown.join(" | ").toStdString();
      } else if (view == KeyPairView) {
        // Comparing whole lists checks the order and the number of values too: origin, purpose,
        // then the key size with its translated unit.
        const QStringList expected = {tr(lang, "CKeyPair", origin), tr(lang, "CKeyPair", purpose),
                                      QStringLiteral("RSA (1024 %1)").arg(tr(lang, "CKeyPair", "bits"))};
        EXPECT_EQ(shown, expected);
      }
      const QStringList foreign = ForeignTexts(catalogues, lang);
      for (QQuickItem* text : VisibleTexts(window)) {
        const QString t = text->property("text").toString();
        for (const QString& f : foreign) {
          // The foreign text must stand on its own between non-word characters or the ends of the
          // string: "Detail" is found in "Detail:" but not in "Details". Escaping makes dots,
          // brackets and question marks in a translation match as themselves.
          const QRegularExpression word(QStringLiteral("(^|\\W)%1($|\\W)").arg(QRegularExpression::escape(f)));
          EXPECT_FALSE(word.match(t).hasMatch()) << "\"" << t.toStdString() << "\" holds \"" << f.toStdString() << "\"";
        }
      }
      const QStringList cut = CutOff(window);
      EXPECT_TRUE(cut.isEmpty()) << cut.join(" | ").toStdString();
      Screenshot(window, qPrintable(QStringLiteral("main-window-%1-%2.png")
                                        .arg(lang, view == CardView ? "card" : view == KeyPairView ? "key-pair" : "authorities")));
    };
    auto switchTo = [&](const QString& lang) {
      QQuickItem* flag = nullptr;
      for (QQuickItem* f : Named(window, qPrintable("flag_" + lang)))
        if (f->parentItem()->isVisible()) flag = f;
      ASSERT_NE(flag, nullptr);
      Click(window, flag);
      EXPECT_EQ(translator.getLanguage(), lang);
    };

    // The language changes while the key pair, then the card section, is shown.
    const struct {
      const char* lang;
      std::vector<View> views;
    } rounds[] = {{"en", {CardView, AuthoritiesView, KeyPairView}},
                  {"sk", {KeyPairView, AuthoritiesView, CardView}},
                  {"cs", {CardView, AuthoritiesView, KeyPairView}}};
    for (const auto& round : rounds) {
      const QString lang = QString::fromLatin1(round.lang);
      SCOPED_TRACE(round.lang);
      if (lang != QLatin1String("en")) switchTo(lang);
      for (size_t i = 0; i < round.views.size(); ++i) {
        // The first view after a switch is deliberately not opened again. Opening it could rebuild
        // its texts and hide a binding that fails to follow the language; only the English round,
        // which has no switch before it, opens all its views.
        if (i > 0 || lang == QLatin1String("en")) show(round.views[i], lang);
        check(round.views[i], lang);
      }
    }
    translator.setLanguage(QStringLiteral("en"));
  }
}

// ---- names that read as themselves ----

using jvo_cmtest::Isolated;

// A common name whose U+202E turns "fdp.exe" into "exe.pdf", followed by an organisation the
// reversal would reach; a Hebrew common name.
const QString kRloName = QStringLiteral(u"Faktura\u202Efdp.exe");
// Here the override is spelled out as eight ordinary characters, so the name keeps its stored
// order on the screen.
const QString kRloShown = QStringLiteral("Faktura[U+202E]fdp.exe");
const QString kHebrewName = QStringLiteral(u"\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF");

// Comparisons are made on UTF-8 strings because googletest prints those as readable text when they
// differ.
std::string Utf8(const QString& text) { return text.toStdString(); }

std::string Area(const QRectF& r) {
  // Rounds outwards so that no edge of a glyph is lost: a rectangle at (10.4, 20.6) of 100 by 30
  // gives "101x31+10+20". Scene units are used as pixels of the picture, which holds at a device
  // pixel ratio of 1.
  const QRect a = r.toAlignedRect();
  return std::to_string(a.width()) + "x" + std::to_string(a.height()) + "+" + std::to_string(a.x()) + "+" +
         std::to_string(a.y());
}

QRectF SceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Where a tree row's title is drawn (not its icon).
QRectF TitleRect(QQuickItem* row) {
  // The title is recognised among the row's texts by its content and cut to the row's own area. If
  // no text matches, the whole row is returned, and the icon with it.
  QList<QQuickItem*> texts;
  CollectTexts(row, texts);
  for (QQuickItem* text : texts)
    if (text->property("text").toString() == row->property("title").toString()) return PaintedRect(text) & SceneRect(row);
  return SceneRect(row);
}

// Returns the path that Screenshot writes to; the folder is spelled in both functions and has to
// stay the same.
std::string Grab(QQuickWindow* window, const char* name) {
  Screenshot(window, name);
  return JVO_BINARY_DIR "/artefacts/cardmanager/" + std::string(name);
}

// One character of the Hebrew block is enough, so a word that tesseract read with a stray mark
// attached still counts as Hebrew.
bool HasHebrew(const std::string& word) {
  for (char32_t c : jvo_testkit::CodePoints(word))
    if (c >= 0x0590 && c <= 0x05FF) return true;
  return false;
}

// The card manager over a card whose certificates are named with U+202E and in Hebrew, and whose
// reader and card model carry U+202E: every text of the card shows in the tree, the detail
// views, the card section, the certificate panel and a message as its characters, each value
// isolated, the override shown as "[U+202E]"; tesseract reads the screenshots so, and the Hebrew
// title keeps its date after the name.
TEST_F(MainWindow, NamesFromTheCardReadAsThemselves) {
  const std::string d = dir.path() + "/";
  const std::string rlo = Utf8(kRloName), hebrew = Utf8(kHebrewName);
  // Makes a self-signed certificate, so its issuer equals its subject, which the checks on both
  // fields rely on. -utf8 makes openssl read the subject as UTF-8, without which the special
  // characters would be taken byte by byte.
  auto req = [&](const std::string& key, const std::string& subject, const std::vector<std::string>& extra,
                 const std::string& out) {
    std::vector<std::string> args = {"openssl", "req", "-utf8", "-x509", "-key", d + key, "-subj", subject,
                                     "-days", "30", "-outform", "DER", "-out", d + out};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOk(args);
  };
  // Two key pairs serve four certificates: a.der and ca.der use the first, b.der and long.der the
  // second. The public halves are written out separately because they are imported next to the
  // certificates.
  for (const char* key : {"a", "b"}) {
    RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", d + key + ".pem"});
    RunOk({"openssl", "pkey", "-in", d + key + ".pem", "-pubout", "-outform", "DER", "-out", d + key + ".pub"});
  }
  // The holder identifier of the subjectAltName's otherName holds U+202E too (a section of its
  // own: a value list would split at the comma of FORMAT:UTF8).
  jvo_testkit::WriteFile(d + "a.cnf", "[req]\ndistinguished_name = dn\n[dn]\n[v3]\n"
                                      "basicConstraints = critical,CA:FALSE\nsubjectAltName = @alt\n[alt]\n"
                                      "otherName.1 = 1.3.6.1.4.1.11801.2.1;FORMAT:UTF8,UTF8:MP" +
                                          Utf8(QStringLiteral(u"\u202E")) + "SV\n");
  req("a.pem", "/CN=" + rlo + "/O=Org 2rlo", {"-config", d + "a.cnf", "-extensions", "v3"}, "a.der");
  req("b.pem", "/CN=" + hebrew, {"-addext", "basicConstraints=critical,CA:FALSE"}, "b.der");
  // The same name and key as a.der, but marked as a CA; the test expects this one among the
  // authorities and the other in the personal section.
  req("a.pem", "/CN=" + rlo + "/O=Org 2rlo", {"-addext", "basicConstraints=critical,CA:TRUE"}, "ca.der");
  // A CA named with a control character and 500 characters of Arabic and Japanese.
  QString mixed;
  while (mixed.size() < 500) mixed += QStringLiteral(u"محمد 2024 日本語 ");
  // Cuts the repeated phrase to 499 characters and adds a full stop, which makes exactly 500 and
  // keeps the value from ending in a space. The characters used take one UTF-16 unit each, so the
  // cut cannot split one.
  mixed = mixed.left(499) + QLatin1Char('.');
  // The literal is broken after \x01 on purpose: a hexadecimal escape takes as many digits as
  // follow, and the letter b would be read as one more.
  req("b.pem", "/CN=a\x01" "b/name=" + Utf8(mixed), {"-addext", "basicConstraints=critical,CA:TRUE"}, "long.der");
  env.card.Import(kLabel, kPin, "cert", d + "a.der", "01", "a");
  env.card.Import(kLabel, kPin, "pubkey", d + "a.pub", "01", "a");
  env.card.Import(kLabel, kPin, "cert", d + "b.der", "02", "b");
  env.card.Import(kLabel, kPin, "pubkey", d + "b.pub", "02", "b");
  std::vector<std::string> writeCa = jvo_testkit::TestCard::Login(kLabel);
  writeCa.insert(writeCa.end(), {"--write-object", d + "ca.der", "--type", "cert"});
  ASSERT_EQ(env.card.Tool(writeCa, jvo_testkit::TestCard::StandInModule(), kPin).exitCode, 0);
  // pkcs11-tool takes no subject that long; p11tool does.
  RunOk({"openssl", "x509", "-inform", "DER", "-in", d + "long.der", "-out", d + "long.pem"});
  // The PIN goes to p11tool through its environment variable, so the tool does not stop to ask for
  // it.
  jvo_testkit::CommandOptions pin;
  pin.env["GNUTLS_PIN"] = kPin;
  const jvo_testkit::CommandResult written = jvo_testkit::RunCommand(
      {"p11tool", "--provider=" + jvo_testkit::TestCard::StandInModule(), "--login", "--write", "--load-certificate",
       d + "long.pem", "--label", "long", "--mark-ca", std::string("pkcs11:token=") + kLabel},
      pin);
  ASSERT_EQ(written.exitCode, 0) << written.out << written.err;
  jvo_testkit::CardBehaviour behaviour;
  // The 16 digits are shown in groups of four, as "1234 5678 9012 3456". OpenWindow looks for
  // exactly that to choose the reader, so a different number here would leave the choice unmade
  // when a second token is present.
  behaviour.SetGuid("1234567890123456");
  behaviour.model = Utf8(QStringLiteral(u"Card\u202Eexe.abc"));
  behaviour.readerDescription = Utf8(QStringLiteral(u"Reader \u202Eexe.abc"));
  env.card.SetBehaviour(kLabel, behaviour);

  OpenWindow open;
  ASSERT_NE(open.window, nullptr);
  QQuickWindow* window = open.window;
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  // The certificates were made a moment ago, so the date in their titles is today's, taken in UTC
  // and written in the short format of the system's locale.
  const QString date = QLocale::system().toString(QDateTime::currentDateTimeUtc().date(), QLocale::ShortFormat);
  const QString rloTitle = Isolated(kRloShown) + ", " + Isolated(date);
  const QString hebrewTitle = Isolated(kHebrewName) + ", " + Isolated(date);
  // The visible row whose title holds the texts.
  auto row = [&](const QStringList& parts) -> QQuickItem* {
    // Waits until a visible row's title contains all the parts; rows of a hidden section do not
    // count. If several match, the last one is returned, and after ten seconds without a match the
    // result is null.
    QQuickItem* found = nullptr;
    jvo_cmtest::WaitFor([&] {
      for (QQuickItem* r : Named(window, "treeRow")) {
        const QString title = r->property("title").toString();
        bool all = r->isVisible();
        for (const QString& part : parts) all = all && title.contains(part);
        if (all) found = r;
      }
      return found != nullptr;
    }, 10000);
    return found;
  };
  auto titles = [&] { return Texts(Named(window, "treeRow"), "title").join(" | ").toStdString(); };
  auto values = [&] { return Texts(Named(window, "listValue"), "text"); };
  auto ocr = [](const std::string& png, const QRectF& area, const char* languages = "eng") {
    return jvo_testkit::OcrWords(png, Area(area), languages);
  };

  // The tree: both containers' titles and the certificate's row, each value isolated.
  QQuickItem* rloContainer = row({"Faktura", ", "});
  ASSERT_NE(rloContainer, nullptr) << titles();
  EXPECT_EQ(Utf8(rloContainer->property("title").toString()), Utf8(rloTitle));
  QQuickItem* hebrewContainer = row({kHebrewName, ", "});
  ASSERT_NE(hebrewContainer, nullptr) << titles();
  EXPECT_EQ(Utf8(hebrewContainer->property("title").toString()), Utf8(hebrewTitle));
  // The "SC " prefix tells the certificate's row from its container's, which carries the same name
  // but has a comma and a date after it.
  QQuickItem* certRow = row({"Faktura", "SC "});
  ASSERT_NE(certRow, nullptr) << titles();
  EXPECT_EQ(Utf8(certRow->property("title").toString()), Utf8("SC " + Isolated(kRloShown)));
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return SceneRect(certRow).y() > SceneRect(rloContainer).y(); }, 10000));
  Click(window, certRow);
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return values().size() == 8; }, 10000));
  // The detail puts one attribute on each line and isolates the value only, so the "CN=" and "O="
  // stay outside and cannot be moved by it.
  const QString name = "CN=" + Isolated(kRloShown) + "\nO=" + Isolated("Org 2rlo");
  EXPECT_EQ(Utf8(values().at(1)), Utf8(name));  // issued for
  EXPECT_EQ(Utf8(values().at(2)), Utf8(name));  // issuer (self-signed)
  EXPECT_EQ(Utf8(values().at(6)), Utf8(Isolated("MP[U+202E]SV")));
  QCoreApplication::processEvents();
  const std::string personal = Grab(window, "names-personal.png");
  {
    // The tree and the detail table as tesseract reads them.
    const std::string tree = jvo_testkit::OcrText(ocr(personal, TitleRect(rloContainer) | TitleRect(certRow)));
    EXPECT_NE(tree.find("Faktura[U+202E]fdp.exe"), std::string::npos) << tree;
    QList<QQuickItem*> cells = Named(window, "listValue");
    // The operator joins the two cells into the smallest rectangle that holds both, so they are
    // read in one pass and the order of the lines can be checked.
    const std::string detail = jvo_testkit::OcrText(ocr(personal, SceneRect(cells.at(1)) | SceneRect(cells.at(2))));
    EXPECT_NE(detail.find("CN=Faktura[U+202E]fdp.exe\nO=Org 2rlo"), std::string::npos) << detail;
    // "olr2" is "2rlo" backwards: it would be read here if the override in the common name reached
    // the organisation after it.
    EXPECT_EQ(detail.find("olr2"), std::string::npos) << detail;
  }
  {
    // The Hebrew name reads right to left, then the date follows it in its own order.
    const std::vector<jvo_testkit::OcrWord> words = ocr(personal, TitleRect(hebrewContainer), "heb+eng");
    // The right edge of the last Hebrew word is compared with the left edge of the first word with
    // a digit: words ending at 90 and 130 and a date starting at 142 pass, as 130 is less than
    // 142. The start values decide the empty cases: without Hebrew, -1 fails the first check;
    // without a date, 100000 would pass the second, so the third asks for the date itself.
    int hebrewRight = -1, dateLeft = 100000;
    std::string dateRead;
    for (const jvo_testkit::OcrWord& w : words) {
      if (HasHebrew(w.text)) {
        hebrewRight = std::max(hebrewRight, w.x + w.width);
      } else if (w.text.find_first_of("0123456789") != std::string::npos) {
        dateLeft = std::min(dateLeft, w.x);
        dateRead += (dateRead.empty() ? "" : " ") + w.text;
      }
    }
    EXPECT_GE(hebrewRight, 0) << jvo_testkit::OcrText(words);
    EXPECT_LT(hebrewRight, dateLeft) << jvo_testkit::OcrText(words);
    // Only the first two characters of the date are asked for, which tolerates a misread separator
    // or digit further on.
    EXPECT_NE(dateRead.find(Utf8(date).substr(0, 2)), std::string::npos) << jvo_testkit::OcrText(words);
  }

  // The certificate exported to a file whose name holds U+202E: the message names the file as
  // its characters.
  const QString file = QString::fromStdString(d) + QStringLiteral(u"Faktura\u202Efdp.pem");
  // Exports the object selected by the click on the certificate's row above; the cast relies on
  // that row still being the selected one. The name on disk keeps the real override character, and
  // only the message spells it out.
  static_cast<CCertificate*>(open.manager.getModel()->getSelectedPKIObject())->exportCert(QUrl::fromLocalFile(file));
  QWindow* message = nullptr;
  const QString exportTitle = QCoreApplication::translate("CCertificate", "Certificate export");
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->isVisible() && w->title() == exportTitle) message = w;
    return message != nullptr;
  }, 10000));
  EXPECT_EQ(Utf8(message->property("messageText").toString()),
            Utf8(QCoreApplication::translate("CCertificate", "Certificate succesfully exported to file") + "\n\n" +
                 Isolated(QString::fromStdString(d) + "Faktura[U+202E]fdp.pem")));
  message->screen()->grabWindow(message->winId()).toImage().save(JVO_BINARY_DIR "/artefacts/cardmanager/names-message.png");
  message->close();

  // The authorities: the CA's row and detail, and its certificate panel.
  Click(window, Named(window, "authCertsButton").first());
  // One part is enough here: the personal rows are hidden in this section, and the other
  // authority's name does not contain it.
  QQuickItem* caRow = row({"Faktura"});
  ASSERT_NE(caRow, nullptr) << titles();
  EXPECT_EQ(Utf8(caRow->property("title").toString()), Utf8(Isolated(kRloShown)));
  Click(window, caRow);
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return values().size() == 6; }, 10000));
  EXPECT_EQ(Utf8(values().at(1)), Utf8(name));
  EXPECT_EQ(Utf8(values().at(2)), Utf8(name));
  QCoreApplication::processEvents();
  const std::string authorities = Grab(window, "names-authorities.png");
  {
    QList<QQuickItem*> cells = Named(window, "listValue");
    const std::string title = jvo_testkit::OcrText(ocr(authorities, TitleRect(caRow)));
    EXPECT_EQ(title, "Faktura[U+202E]fdp.exe");
    const std::string detail = jvo_testkit::OcrText(ocr(authorities, SceneRect(cells.at(1)) | SceneRect(cells.at(2))));
    EXPECT_NE(detail.find("CN=Faktura[U+202E]fdp.exe\nO=Org 2rlo"), std::string::npos) << detail;
  }
  // The button is reached through its label: the visible text is found by its translation, and its
  // parent item is what gets clicked.
  QQuickItem* detailButton = nullptr;
  for (QQuickItem* text : VisibleTexts(window))
    if (text->property("text").toString() == QCoreApplication::translate("JVOAuthCertView", "detail"))
      detailButton = text->parentItem();
  ASSERT_NE(detailButton, nullptr);
  Click(window, detailButton);
  QWidget* panel = nullptr;
  // The panel is a classic widget and not a QML window, so it is looked for among the top-level
  // widgets and by object name.
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->objectName() == QLatin1String("certificatePanel")) panel = w;
    return panel != nullptr;
  }, 10000));
  EXPECT_EQ(Utf8(panel->windowTitle()), Utf8(Isolated(kRloShown)));
  // The panel writes the same name on one line with a comma between the attributes, where the
  // detail table breaks the line.
  const QString oneLine = "CN=" + Isolated(kRloShown) + ",O=" + Isolated("Org 2rlo");
  for (const char* field : {"subject", "issuer"}) {
    SCOPED_TRACE(field);
    QLabel* label = panel->findChild<QLabel*>(QString::fromLatin1(field));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(Utf8(label->text()), Utf8(oneLine));
  }
  QCoreApplication::processEvents();
  const std::string panelShot = JVO_BINARY_DIR "/artefacts/cardmanager/names-certificate-panel.png";
  // The widget is drawn into a picture of its own, so the areas read from it have to be measured
  // from the panel's corner, not from the screen.
  panel->grab().save(QString::fromStdString(panelShot));
  {
    QLabel* subject = panel->findChild<QLabel*>(QStringLiteral("subject"));
    QLabel* issuer = panel->findChild<QLabel*>(QStringLiteral("issuer"));
    const QRect fields = QRect(subject->mapTo(panel, QPoint(0, 0)), subject->size()) |
                         QRect(issuer->mapTo(panel, QPoint(0, 0)), issuer->size());
    const std::string read = jvo_testkit::OcrText(jvo_testkit::OcrWords(panelShot, Area(fields)));
    EXPECT_NE(read.find("CN=Faktura[U+202E]fdp.exe,O=Org 2rlo\nCN=Faktura[U+202E]fdp.exe,O=Org 2rlo"),
              std::string::npos) << read;
  }
  panel->close();

  // The long name wraps inside its cell of the detail, and the control shows as its code point.
  QQuickItem* longRow = row({"a[U+0001]b"});
  ASSERT_NE(longRow, nullptr) << titles();
  EXPECT_EQ(Utf8(longRow->property("title").toString()), Utf8(Isolated("a[U+0001]b")));
  Click(window, longRow);
  // The count alone is not enough, as the authority shown before also had six values; "name="
  // occurs only in the long one. The size is tested first, so at(1) is not reached on an empty
  // list.
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return values().size() == 6 && values().at(1).contains("name="); }, 10000));
  EXPECT_EQ(Utf8(values().at(1)), Utf8("CN=" + Isolated("a[U+0001]b") + "\nname=" + Isolated(mixed)));
  QCoreApplication::processEvents();
  QQuickItem* subjectCell = Named(window, "listValue").at(1);
  // The two attributes alone would fill two lines. More than five lines, with the drawn width
  // inside the cell, show that the long value was wrapped and did not run out at the side.
  EXPECT_LE(subjectCell->property("contentWidth").toReal(), subjectCell->width() + 1);
  EXPECT_GT(subjectCell->property("lineCount").toInt(), 5);
  Grab(window, "names-long.png");

  // The card section: the reader's description and the card's model.
  Click(window, Named(window, "cardInfoButton").first());
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] { return values().size() == 7; }, 10000));
  EXPECT_EQ(Utf8(values().at(0)), Utf8(Isolated("Reader [U+202E]exe.abc")));
  EXPECT_EQ(Utf8(values().at(2)), Utf8(Isolated("Card[U+202E]exe.abc")));
  QCoreApplication::processEvents();
  const std::string card = Grab(window, "names-card.png");
  {
    QList<QQuickItem*> cells = Named(window, "listValue");
    const std::string read = jvo_testkit::OcrText(ocr(card, SceneRect(cells.at(0)) | SceneRect(cells.at(2))));
    EXPECT_NE(read.find("Reader [U+202E]exe.abc"), std::string::npos) << read;
    EXPECT_NE(read.find("Card[U+202E]exe.abc"), std::string::npos) << read;
  }

  // CHOOSE CARD READER: the reader's button names it and its card number, each isolated.
  Click(window, Named(window, "chooseReaderButton").first());
  const QString chooseTitle = QCoreApplication::translate("JVODialogChooseReader", "chooseReaderDialog_title");
  QQuickWindow* chooser = nullptr;
  ASSERT_TRUE(jvo_cmtest::WaitFor([&] {
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->isVisible() && w->title() == chooseTitle) chooser = qobject_cast<QQuickWindow*>(w);
    return chooser != nullptr;
  }, 10000));
  QQuickItem* readerButton = nullptr;
  // Which index the reader gets depends on whether another test's token is present, so both
  // buttons are looked at and the label decides.
  for (QQuickItem* b : Named(chooser, "readerButton0") + Named(chooser, "readerButton1"))
    if (b->property("text").toString().contains("Reader")) readerButton = b;
  ASSERT_NE(readerButton, nullptr);
  EXPECT_EQ(Utf8(readerButton->property("text").toString()),
            Utf8(Isolated("Reader [U+202E]exe.abc") + "\n" + Isolated("1234 5678 9012 3456")));
  QCoreApplication::processEvents();
  // The chooser is a window of its own, and the button's rectangle is relative to it, so the
  // picture must be of the chooser and not of the main window.
  const std::string chooserShot = Grab(chooser, "names-reader-choice.png");
  const std::string read = jvo_testkit::OcrText(ocr(chooserShot, SceneRect(readerButton)));
  EXPECT_NE(read.find("Reader [U+202E]exe.abc\n1234 5678 9012 3456"), std::string::npos) << read;
  chooser->close();
}

}  // namespace

}  // namespace main_window_test
