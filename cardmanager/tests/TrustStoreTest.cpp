#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QWindow>

#include <string>

#include "TestApp.h"
#include "jvo/cardmanager/OSCertUtils.h"
#include "jvo/dialogs/CertificateView.h"
#include "jvo_testkit/Process.h"

namespace trust_store_test {

using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

namespace {

// A CA certificate made by openssl, as DER.
std::string MakeCa(const TempDir& dir) {
  RunOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key",
         "-subj", "/CN=JVO Test Trust CA/O=JVO", "-addext", "basicConstraints=critical,CA:TRUE",
         "-outform", "DER", "-out", dir / "ca.der", "-days", "5"});
  return ReadFile(dir / "ca.der");
}

const std::string kNoise = "\x30\x82\x01\x00random bytes that are no certificate";

TEST(TrustStore, ImportsIntoTheUsersNssDatabase) {
  TempDir home("jvo-home");
  jvo_testkit::ScopedEnv env({{"HOME", home.path()}});
  const std::string der = MakeCa(home);

  EXPECT_EQ(JVOOS_ImportCertToTrusted(kNoise.data(), static_cast<int>(kNoise.size())), 2);
  EXPECT_EQ(JVOOS_ImportCertToTrusted(nullptr, 10), 2);

  EXPECT_EQ(JVOOS_ImportCertToTrusted(der.data(), static_cast<int>(der.size())), 0);
  EXPECT_EQ(JVOOS_ImportCertToTrusted(der.data(), static_cast<int>(der.size())), 0);

  const std::string listing = RunOk({"certutil", "-L", "-d", "sql:" + home / ".pki/nssdb"}).out;
  const size_t line = listing.find("JVO Test Trust CA");
  ASSERT_NE(line, std::string::npos) << listing;
  const std::string row = listing.substr(line, listing.find('\n', line) - line);
  EXPECT_NE(row.find("C,C,C"), std::string::npos) << row;
  // One entry, however often it was added.
  EXPECT_EQ(listing.find("JVO Test Trust CA", line + 1), std::string::npos) << listing;
  // The stored certificate is the one given.
  const std::string nick = row.substr(0, row.find("  "));
  RunOk({"certutil", "-L", "-d", "sql:" + home / ".pki/nssdb", "-n", nick, "-r", "-o",
         home / "stored.der"});
  EXPECT_EQ(ReadFile(home / "stored.der"), der);
}

JVODialogs::CertificateView* ShownView() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* view = dynamic_cast<JVODialogs::CertificateView*>(w))
      if (view->isVisible()) return view;
  return nullptr;
}

TEST(CertificatePanel, ShowsTheViewAttachedToTheMainWindow) {
  jvo_cmtest::App();
  TempDir dir("jvo-panel");
  const std::string der = MakeCa(dir);

  EXPECT_EQ(JVOOS_DisplayCert(kNoise.data(), static_cast<int>(kNoise.size())), 1);
  EXPECT_EQ(JVOOS_DisplayCert(nullptr, 5), 1);
  EXPECT_EQ(ShownView(), nullptr);

  // Before the engine is known the panel has no parent window.
  ASSERT_EQ(JVOOS_DisplayCert(der.data(), static_cast<int>(der.size())), 0);
  JVODialogs::CertificateView* view = ShownView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), "JVO Test Trust CA");
  EXPECT_EQ(view->windowHandle()->transientParent(), nullptr);
  view->close();

  QQmlApplicationEngine engine;
  engine.loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                  "Window { visible: true; width: 300; height: 200; title: \"Obelin\" }");
  ASSERT_EQ(engine.rootObjects().size(), 1);
  initOSCertUtils(&engine);
  ASSERT_EQ(JVOOS_DisplayCert(der.data(), static_cast<int>(der.size())), 0);
  view = ShownView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowHandle()->transientParent(),
            qobject_cast<QWindow*>(engine.rootObjects().first()));
  EXPECT_TRUE(view->hasCertificate());
  view->resize(640, 480);
  const std::string kept = std::string(JVO_BINARY_DIR) + "/artefacts/cardmanager";
  RunOk({"mkdir", "-p", kept});
  EXPECT_TRUE(view->grab().save(QString::fromStdString(kept + "/certificate-view.png")));
  view->close();
  initOSCertUtils(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ShownView(), nullptr);
}

}  // namespace

}  // namespace trust_store_test
