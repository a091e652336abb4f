// The card manager beside another of the user's programs that signs with the same card: the
// manager's card operations take the user's turn on the card (the lock file in the user's runtime
// folder), give it on while the manager's PIN window waits, and wait for a signature another
// program has begun. Each program works on its own copy of the token (SoftHSM2's files serve one
// process) behind the stand-in, which keeps the card's user PIN one for both.
//
// Run alone (a process of its own): the user's runtime folder is set before the first card call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QWindow>
#include <QtQml>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CardTestKit.h"
#include "TestApp.h"
#include "WindowCard.h"
#include "jvo/Locations.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/CardManager.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/ModelObjects.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/dialogs/JVOTranslator.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/SigningDialogs.h"

namespace card_turns_test {

namespace {

using jvo_cmtest::CardEnvironment;
using jvo_cmtest::kLabel;
using jvo_cmtest::kPin;
using jvo_cmtest::kSoPin;
using jvo_cmtest::WaitFor;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

size_t CountOf(const std::vector<std::string>& lines, const std::string& part) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos;
  return n;
}

// The index of the last line holding every part; -1 when none does.
long LastWith(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
  for (size_t i = lines.size(); i-- > 0;) {
    bool all = true;
    for (const std::string& part : parts) all = all && lines[i].find(part) != std::string::npos;
    if (all) return static_cast<long>(i);
  }
  return -1;
}

QWindow* Shown(const char* context, const char* key) {
  const QString title = QCoreApplication::translate(context, key);
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->isVisible() && w->title() == title) return w;
  return nullptr;
}

// The card manager as the program runs it, in English, with its own PIN windows (offscreen).
struct Manager {
  Manager() {
    translator.setLanguage(QStringLiteral("en"), QStringLiteral(":/i18n"));
    engine.rootContext()->setContextProperty(QStringLiteral("jvoTr"), &translator);
    CommonDialog::getInstance()->initialize(&engine, &translator);
    JVOPIN::Init(jvo_cmtest::App(), &engine);
    JVOPKCS11_SetCallbacks(&JVOPIN::PINDialog, &JVOPIN::PINPadDialog);
    BusyIndicator::getInstance()->setEngine(&engine);
    const std::string module = CardEnvironment::Get().card.StandInModule();
    manager.loadModule(std::wstring(module.begin(), module.end()).c_str());
    manager.selectSlot(true);
  }
  // Records what a worker reports: its messages and errors.
  void Listen(Worker* worker) {
    QObject::connect(worker, &Worker::message, &translator,
                     [this](const QString& text, CommonDialog::IconType, const QString&) {
                       messages.push_back(text.toStdString());
                     });
    QObject::connect(worker, QOverload<const JVOPKCS11Lib::PKCS11Exception&>::of(&Worker::exceptionThrown), &translator,
                     [this](const JVOPKCS11Lib::PKCS11Exception& e) {
                       messages.push_back("PKCS #11 error " + std::to_string(e.code));
                     });
    QObject::connect(worker, QOverload<const CardManagerException&>::of(&Worker::exceptionThrown), &translator,
                     [this](const CardManagerException& e) { messages.push_back(e.GetErrorMessage().toStdString()); });
  }
  ~Manager() {
    BusyIndicator::getInstance()->close();
    BusyIndicator::getInstance()->setEngine(nullptr);
    JVOPIN::Finilize();
    CommonDialog::getInstance()->initialize(nullptr, nullptr);
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  CModel& model() const { return *manager.getModel(); }

  JVOTranslator translator;
  QQmlApplicationEngine engine;
  CardManager manager{&engine};
  std::vector<std::string> messages;  // what the workers listened to reported
};

// Another program of the user: the plain C client signing "signed on the card" as CAdES through
// the signing library's kept card store, on a copy of the token as it is now, its C_Sign slow.
struct Signer {
  Signer(const TempDir& dir, const std::string& certificate, const std::string& name) {
    jvo_testkit::TestCard& card = CardEnvironment::Get().card;
    const std::string tokens = dir / ("tokens-" + name);
    RunOk({"cp", "-a", card.Dir() + "/tokens", tokens});
    const std::string softHsm = dir / ("softhsm-" + name + ".conf");
    jvo_testkit::WriteFile(softHsm, "directories.tokendir = " + tokens +
                                        "\nobjectstore.backend = file\n"
                                        "log.level = ERROR\n");
    // Its own settings of the stand-in: the slow signature (the call log and the card's PIN are
    // the test's).
    jvo_testkit::CardBehaviour slow = FillBehaviour();
    slow.delays["C_Sign"] = 1500;
    card.SetBehaviour(kLabel, slow);
    const std::string conf = dir / ("testcard-" + name + ".conf");
    RunOk({"cp", card.StandInConf(), conf});
    card.SetBehaviour(kLabel, FillBehaviour());
    jvo_testkit::CommandOptions options;
    options.env = {{"SOFTHSM2_CONF", softHsm}, {"JVO_TESTCARD_CONF", conf}, {"XDG_RUNTIME_DIR", RuntimeFolder()}};
    started = process.Start({JVO_PENWICK_CLIENT, "card", JVO_PENWICK_LIBRARY, dir / "home", certificate}, options,
                            dir.path());
  }
  ~Signer() { process.Stop(); }

  static jvo_testkit::CardBehaviour FillBehaviour() {
    jvo_testkit::CardBehaviour behaviour;
    behaviour.SetGuid("1234567890123456");
    return behaviour;
  }
  static std::string RuntimeFolder() { return std::getenv("XDG_RUNTIME_DIR"); }

  std::string Pid() const { return " pid=" + std::to_string(process.Pid()); }
  // The signature's Base64 ("" when none).
  std::string Cades() const {
    const std::string log = process.Log();
    const size_t value = log.find("VALUE cades ");
    if (value == std::string::npos) return "";
    return log.substr(value + 12, log.find('\n', value) - value - 12);
  }

  jvo_testkit::Server process;
  bool started = false;
};

// What openssl cms -verify says of a detached signature of the content (empty: it verifies).
std::string Verifies(const TempDir& dir, const std::string& base64, const std::string& content) {
  jvo_testkit::WriteFile(dir / "sig.b64", base64 + "\n");
  jvo_testkit::WriteFile(dir / "content", content);
  jvo_testkit::CommandResult decoded = jvo_testkit::RunCommand({"base64", "-d", dir / "sig.b64"});
  jvo_testkit::WriteFile(dir / "sig.der", decoded.out);
  jvo_testkit::CommandResult r =
      jvo_testkit::RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir / "sig.der",
                               "-content", dir / "content", "-noverify", "-out", "/dev/null"});
  return r.exitCode == 0 ? "" : r.err + r.out;
}

}  // namespace

// A PIN change, an unblock and a certificate's deletion in the card manager while another of the
// user's programs signs with the card (its C_Sign slow). The holder starts the operation and its
// PIN window opens; the other program begins its signature meanwhile (the manager's turn is
// handed on while the window waits); the holder answers while the other program is inside its
// signature. The manager's card call (C_SetPIN, C_InitPIN, C_DestroyObject) comes after the other
// program's logout, no login is made with the PIN of before, the other program's signature
// verifies, and the manager's operation ends with its own message.
TEST(ManagerTurns, EachOperationWaitsForTheSignatureAnotherProgramHasBegun) {
  TempDir dir("cm-turns");
  const std::string runtime = dir / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1), 0);
  CardEnvironment& env = CardEnvironment::Get();
  jvo_cmtest::UserSettingsIn settingsFolder(dir / "settings");
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/JVOStyle/JVOColor.qml")), "JVOColors", 1, 0, "JVOColors");
  jvo_cmtest::FillWindowCard(env.card, kLabel, kPin, dir.path());
  RunOk({"openssl", "pkey", "-in", dir / "k.pem", "-outform", "DER", "-out", dir / "k.key"});
  env.card.Import(kLabel, kPin, "privkey", dir / "k.key", "01", "k");
  RunOk({"openssl", "x509", "-inform", "DER", "-in", dir / "k.der", "-out", dir / "k.crt"});
  RunOk({"mkdir", "-p", dir / "home"});
  jvo_testkit::SigningDialogs dialogs(dir / "home");
  // The signing library's settings: the stand-in as the card module.
  const std::string settings = jvo::locations::SettingsFile();
  RunOk({"mkdir", "-p", settings.substr(0, settings.rfind('/'))});
  jvo_testkit::WriteFile(settings, "[PKCS11]\npath=" + jvo_testkit::TestCard::StandInModule() + "\n");
  env.card.LogCallProcesses(true);

  struct Case {
    const char* name;
    std::function<void(Manager&)> start;
    const char* context;  // the PIN window
    const char* title;
    std::vector<std::pair<const char*, std::string>> fields;
    const char* call;  // the manager's card call that must wait
    std::function<bool(const Manager&)> done;
    const char* message;  // its message ("" none)
    std::string pinAfter;
  };
  const auto said = [](const Manager& m, const std::string& text) {
    for (const std::string& message : m.messages)
      if (message == text) return true;
    return false;
  };
  const Case cases[] = {
      {"PIN change",
       [](Manager& m) {
         m.Listen(m.model().getCardInfo()->worker());
         m.model().getCardInfo()->changePIN();
       },
       "JVOPINChange",
       "JVOChangePinDialog_title",
       {{"firstField", kPin}, {"secondField", "5678"}, {"thirdField", "5678"}},
       "C_SetPIN ",
       [&](const Manager& m) { return said(m, "PIN was changed."); },
       "PIN was changed.",
       "5678"},
      {"unblock",
       [](Manager& m) {
         m.Listen(m.model().getCardInfo()->worker());
         m.model().getCardInfo()->unblockPIN();
       },
       "JVOPINUnlock",
       "JVOUnblockPinDialog_title",
       {{"firstField", kSoPin}, {"secondField", "2468"}, {"thirdField", "2468"}},
       "C_InitPIN ",
       [&](const Manager& m) { return said(m, "PIN was unblocked."); },
       "PIN was unblocked.",
       "2468"},
      {"deletion of the CA certificate",
       [](Manager& m) {
         ASSERT_EQ(m.model().getAuthCerts().size(), 1);
         auto* ca = static_cast<CAuthCert*>(m.model().getAuthCerts().first());
         m.Listen(ca->worker());
         ca->deleteCert();
       },
       "JVOPINLogin",
       "JVOPinDialog_title",
       {{"pinField", kPin}},
       "C_DestroyObject ",
       [](const Manager& m) { return m.model().getAuthCerts().isEmpty(); },
       "",
       kPin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card as at the start: PIN 1234, the CA certificate on it, the shared PIN unchanged.
    env.card.Tool({"--token-label", kLabel, "--login", "--login-type", "so", "--so-pin", kSoPin, "--init-pin",
                   "--new-pin", kPin});
    if (env.card.Objects(kLabel, kPin).find("CN=JVO Root") == std::string::npos) {
      std::vector<std::string> writeCa = jvo_testkit::TestCard::Login(kLabel);
      writeCa.insert(writeCa.end(), {"--write-object", dir / "ca.der", "--type", "cert"});
      ASSERT_EQ(env.card.Tool(writeCa, jvo_testkit::TestCard::StandInModule(), kPin).exitCode, 0);
    }
    env.card.ShareUserPin(true);
    env.pinDialog.SetAnswers({jvo_testkit::PinAnswer::Pin(kPin)});
    env.card.StartTrace();
    {
      Manager m;
      ASSERT_FALSE(m.model().isCardInfoEmpty());
      c.start(m);
      QWindow* window = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (window = Shown(c.context, c.title)) != nullptr; }, 20000));

      // The other program begins its signature while the manager's PIN window waits.
      Signer signer(dir, dir / "k.crt", std::to_string(&c - cases));
      ASSERT_TRUE(signer.started);
      const std::string inItsSignature = "C_SignInit token=" + std::string(kLabel) + " rv=0" + signer.Pid();
      ASSERT_TRUE(WaitFor([&] { return CountOf(env.card.Calls(), inItsSignature) == 1; }, 60000))
          << signer.process.Log();

      // The holder answers while it signs.
      for (const auto& field : c.fields)
        window->findChild<QObject*>(QString::fromLatin1(field.first))
            ->setProperty("text", QString::fromStdString(field.second));
      QMetaObject::invokeMethod(window, "accept");
      const auto both = [&] {
        std::string text = signer.process.Log() + "manager:";
        for (const std::string& message : m.messages) text += " " + message + ";";
        for (const std::string& line : env.card.Calls()) text += "\n" + line;
        return text;
      };
      ASSERT_TRUE(
          WaitFor([&] { return c.done(m) && signer.process.Log().find("READY\n") != std::string::npos; }, 60000))
          << both();

      EXPECT_NE(signer.process.Log().find("CALL PnwSignCadesDetached 0\n"), std::string::npos) << signer.process.Log();
      EXPECT_EQ(Verifies(dir, signer.Cades(), "signed on the card"), "");
      const std::vector<std::string> calls = env.card.Calls();
      const std::string manager = " pid=" + std::to_string(getpid());
      const long signed_ = LastWith(calls, {"C_Sign token=", signer.Pid()});
      const long loggedOut = LastWith(calls, {"C_Logout token=", signer.Pid()});
      const long managers = LastWith(calls, {c.call, "rv=0", manager});
      EXPECT_GE(signed_, 0);
      EXPECT_GT(loggedOut, signed_);
      EXPECT_GT(managers, loggedOut);
      EXPECT_EQ(CountOf(calls, " rv=a0 "), 0u);
      if (*c.message) {
        EXPECT_TRUE(said(m, c.message));
      }
      EXPECT_EQ(m.messages.size(), *c.message ? 1u : 0u);
      if (HasFailure()) ADD_FAILURE() << both();
    }
    std::vector<std::string> list = jvo_testkit::TestCard::Login(kLabel);
    list.push_back("--list-objects");
    EXPECT_EQ(env.card.Tool(list, "", c.pinAfter).exitCode, 0);
  }
  env.card.ShareUserPin(false);
  env.card.LogCallProcesses(false);
}

}  // namespace card_turns_test
