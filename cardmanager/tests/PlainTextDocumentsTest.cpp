// Every document text that shows what a card, a certificate, a file or a message holds, given
// markup with a picture on a local HTTP server: drawn as its characters (as wide as the font
// makes them), and nothing fetched.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestApp.h"
#include "jvo/dialogs/JVOTranslator.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/Process.h"

namespace plaintext_documents_test {

namespace {

// The text items of a window or an item, its own included.
void TextItems(QQuickItem* item, std::vector<QQuickItem*>& found) {
  if (!item) return;
  if (item->inherits("QQuickText")) found.push_back(item);
  for (QQuickItem* child : item->childItems()) TextItems(child, found);
}

void RunEvents(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct Case {
  const char* name;
  const char* document;    // a document of the program, or
  const char* inlineQml;   // a document of the test beside them that uses a component
  std::vector<const char*> properties;  // set to the markup
  size_t texts;  // the texts that show it (the reader choice and the progress title take it from the context)
};

TEST(PlainTextDocuments, MarkupIsShownAsItsCharactersAndNothingIsFetched) {
  jvo_cmtest::App();
  static bool registered = false;
  if (!registered) {
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/JVOStyle/JVOColor.qml")), "JVOColors", 1, 0,
                             "JVOColors");
    registered = true;
  }
  jvo_testkit::TempDir dir("cm-plaintext");
  jvo_testkit::HttpServer server(dir.path());
  server.Start({});
  // The server answers and logs: a request of the test's own is its only one.
  ASSERT_EQ(jvo_testkit::RunCommand({"curl", "-s", "-o", "/dev/null", server.Url("/control")}).exitCode, 0);
  const QString markup = QStringLiteral("<b>x</b><font color='red' size='7'>y</font><img src='%1'>")
                             .arg(QString::fromStdString(server.Url("/picture.png")));

  JVOTranslator translator;
  translator.setLanguage(QStringLiteral("en"), QStringLiteral(":/i18n"));
  QQmlPropertyMap model, busy;
  model.insert(QStringLiteral("pkiObject"), QVariant());
  busy.insert(QStringLiteral("windowTitle"), markup);
  QQmlEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("jvoTr"), &translator);
  engine.rootContext()->setContextProperty(QStringLiteral("cmodel"), &model);
  engine.rootContext()->setContextProperty(QStringLiteral("busyIndicator"), &busy);
  // Reader names come from the card module.
  engine.rootContext()->setContextProperty(QStringLiteral("cReaders"), QStringList{markup});

  const Case cases[] = {
      {"message", "qrc:/qml/JVOCommon/JVOMessage.qml", nullptr, {"messageText", "windowTitle"}, 2},
      {"question", "qrc:/qml/JVOCommon/JVODialogWindow.qml", nullptr, {"dialogText", "windowTitle"}, 2},
      {"progress", "qrc:/qml/JVOCommon/JVOProgressWindow.qml", nullptr, {"messageText"}, 2},
      {"password", "qrc:/qml/JVOCommon/JVODialogPassword.qml", nullptr, {"dialogText"}, 1},
      {"reader choice", "qrc:/qml/JVOCommon/JVODialogChooseReader.qml", nullptr, {}, 1},
      {"PIN-pad notice", "qrc:/qml/JVOPINDialogs/JVOPINPadWindow.qml", nullptr, {"windowText", "windowTitle"}, 2},
      {"PIN unblock", "qrc:/qml/JVOPINDialogs/JVOPINUnlock.qml", nullptr, {"firstFieldLabelText"}, 1},
      {"detail row", nullptr,
       "import QtQuick 2.15\nimport \"JVOMain/JVORightColumn\"\nJVOListViewRow { width: 800 }\n",
       {"label", "content"}, 2},
      {"tree row", nullptr,
       "import QtQuick 2.15\nimport \"JVOMain/JVOLeftColumn\"\n"
       "JVOLeftColumnTreeView {\n"
       "  property string title\n"
       "  width: 400; height: 300\n"
       "  items: [{objectTitle: title, objectType: \"personalCert\", certTypeAcro: \"SC\"}]\n"
       "}\n",
       {"title"}, 1},
      {"italic text", nullptr, "import QtQuick 2.15\nimport \"JVOText\"\nJVOTextItalic {}\n", {"text"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QQmlComponent component(&engine);
    if (c.document)
      component.loadUrl(QUrl(QString::fromLatin1(c.document)));
    else
      component.setData(c.inlineQml, QUrl(QStringLiteral("qrc:/qml/PlainTextTest.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create(engine.rootContext()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    for (const char* property : c.properties) ASSERT_TRUE(root->setProperty(property, markup)) << property;
    RunEvents(100);

    std::vector<QQuickItem*> texts;
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    TextItems(window ? window->contentItem() : qobject_cast<QQuickItem*>(root.get()), texts);
    size_t shown = 0;
    for (QQuickItem* text : texts) {
      const QString value = text->property("text").toString();
      if (value != markup) continue;
      ++shown;
      // Drawn as plain text, the markup is as wide as its characters; taken as markup, only
      // "xy" and the picture would be drawn.
      const qreal width = QFontMetricsF(text->property("font").value<QFont>()).horizontalAdvance(value);
      EXPECT_NEAR(text->implicitWidth(), width, 2.0) << text->objectName().toStdString();
    }
    EXPECT_EQ(shown, c.texts);
  }
  RunEvents(500);  // a picture would have been asked for by now
  std::vector<std::string> requests;
  std::istringstream log(server.Log());
  for (std::string line; std::getline(log, line);)
    if (line.rfind("http: request ", 0) == 0) requests.push_back(line);
  ASSERT_FALSE(requests.empty()) << server.Log();
  EXPECT_EQ(requests.front(), "http: request GET /control HTTP/1.1");
  EXPECT_EQ(requests.size(), 1u) << requests.back();
}

}  // namespace

}  // namespace plaintext_documents_test
