#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QQmlEngine>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CardTestKit.h"
#include "TestApp.h"
#include "jvo/LogHelper.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

using jvo_cmtest::CardEnvironment;
using jvo_cmtest::kLabel;
using jvo_cmtest::kPin;
using jvo_cmtest::kSoPin;
using jvo_cmtest::WaitFor;
using jvo_testkit::PinAnswer;
using jvo_testkit::RecordingLog;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

namespace {

struct Message {
  std::string text;
  int icon;
  std::string title;
};

// What a worker reports, recorded on the GUI thread.
class Reports : public QObject {
 public:
  explicit Reports(Worker* worker) {
    connect(worker, &Worker::message, this,
            [this](const QString& text, CommonDialog::IconType icon, const QString& title) {
              messages.push_back({text.toStdString(), icon, title.toStdString()});
            });
    connect(worker, QOverload<const JVOPKCS11Lib::PKCS11Exception&>::of(&Worker::exceptionThrown),
            this, [this](const JVOPKCS11Lib::PKCS11Exception& e) { pkcsErrors.push_back(e.code); });
    connect(worker, QOverload<const CardManagerException&>::of(&Worker::exceptionThrown), this,
            [this](const CardManagerException& e) { errors.push_back(e.GetErrorMessage().toStdString()); });
    connect(&worker->busyIndicator(), &IBusyIndicator::showCalled, this, [this] { ++busyShown; });
    connect(&worker->busyIndicator(), &IBusyIndicator::setMessageCalled, this,
            [this](const QString& text) { busyTexts.push_back(text.toStdString()); });
  }
  std::vector<Message> messages;
  std::vector<int> pkcsErrors;
  std::vector<std::string> errors;
  std::vector<std::string> busyTexts;
  int busyShown = 0;
};

// A worker on the worker thread with the card access handed over as the model does.
struct WorkerOnThread {
  explicit WorkerOnThread(PKCS11Interface* pkcs) : worker(new PKCSWorker()), reports(worker) {
    worker->moveToThread(ThreadPool::getWorkerThread());
    QMetaObject::invokeMethod(worker, [w = worker, pkcs] { w->setPKCS11Interface(pkcs); },
                              Qt::QueuedConnection);
  }
  ~WorkerOnThread() {
    QMetaObject::invokeMethod(worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
  }
  template <class F>
  void Run(F call) {
    QMetaObject::invokeMethod(worker, [w = worker, call] { call(w); }, Qt::QueuedConnection);
  }
  PKCSWorker* worker;
  Reports reports;
};

class CardAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env().UseStandInCallbacks();
    env().pinDialog.SetAnswers({PinAnswer::Pin(kPin)});
    pkcs = env().OpenInterface();
  }
  void TearDown() override {
    if (pkcs) pkcs->finalize();
    pkcs.reset();
    env().ResetToken();
    env().card.SetBehaviour(kLabel, jvo_testkit::CardBehaviour());
  }
  static CardEnvironment& env() { return CardEnvironment::Get(); }
  std::string Objects() { return env().card.Objects(kLabel, kPin); }

  std::unique_ptr<PKCS11Interface> pkcs;
};

TEST_F(CardAccessTest, PinChangeAndUnblockThroughTheCardInformation) {
  CCardInfo info;
  info.setPKCS11Interface(pkcs.get());
  Reports reports(info.worker());
  int finished = 0;
  QObject::connect(info.worker(), &PKCSWorker::changePINFinished, &info, [&] { ++finished; });

  env().pinDialog.SetPinPair(kPin, "5678");
  info.changePIN();
  ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
  ASSERT_EQ(reports.messages.size(), 1u);
  EXPECT_EQ(reports.messages[0].text, "PIN was changed.");
  EXPECT_EQ(reports.messages[0].title, "Change PIN");
  EXPECT_EQ(reports.messages[0].icon, CommonDialog::information);
  std::vector<std::string> list = jvo_testkit::TestCard::Login(kLabel);
  list.push_back("--list-objects");
  EXPECT_EQ(env().card.Tool(list, "", "5678").exitCode, 0);
  jvo_testkit::CommandResult old = env().card.Tool(list, "", kPin);
  EXPECT_NE(old.exitCode, 0);
  EXPECT_NE((old.out + old.err).find("CKR_PIN_INCORRECT"), std::string::npos) << old.err;

  // A cancelled change still finishes.
  env().pinDialog.CancelPinPair();
  info.changePIN();
  ASSERT_TRUE(WaitFor([&] { return finished == 2; }));
  ASSERT_EQ(reports.messages.size(), 2u);
  EXPECT_EQ(reports.messages[1].text, "Operation was canceled.");
  EXPECT_EQ(reports.messages[1].title, "Change PIN");

  // Unblocking with the SO PIN sets a new user PIN.
  int unblocked = 0;
  QObject::connect(info.worker(), &PKCSWorker::unblockPINFinished, &info, [&] { ++unblocked; });
  env().pinDialog.SetPinPair(kSoPin, "2468");
  info.unblockPIN();
  ASSERT_TRUE(WaitFor([&] { return unblocked == 1; }));
  ASSERT_EQ(reports.messages.size(), 3u);
  EXPECT_EQ(reports.messages[2].text, "PIN was unblocked.");
  EXPECT_EQ(reports.messages[2].title, "Unblock PIN");
  EXPECT_EQ(env().card.Tool(list, "", "2468").exitCode, 0);
  EXPECT_TRUE(reports.pkcsErrors.empty());
}

}  // namespace
