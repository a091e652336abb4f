/*
 * Drives the card manager's workers, data model, card status and exception log against a SoftHSM2
 * token, and compares the outcome with what pkcs11-tool, openssl and certutil report. Calls go to
 * a worker on the worker thread; its signals are recorded on the GUI thread, and a test waits with
 * WaitFor until the expected one has arrived before it looks at the card. The fixture tests share
 * one CardEnvironment with its token, card behaviour and PIN answers, so these are set or put back
 * around each test. Only one module may be initialised at a time, so a test that opens another
 * finalizes the fixture's interface first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <openssl/pem.h>

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QQmlEngine>
#include <QTranslator>
#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CardTestKit.h"
#include "TestApp.h"
#include "jvo/LogHelper.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/CardManager.h"
#include "jvo/cardmanager/Factories.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/Locations.h"
#include "jvo/OpenSSL.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/pkcs11/CardProperties.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace card_access_test {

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
  // Each connection names this object as receiver, so a signal from a worker on another thread is
  // queued and the lambda runs on the thread this object lives on. The vectors therefore need no
  // lock, but they fill only once that thread handles its events; a test has to wait before it
  // reads them.
  explicit Reports(Worker* worker) {
    connect(worker, &Worker::message, this,
            [this](const QString& text, CommonDialog::IconType icon, const QString& title) {
              messages.push_back({text.toStdString(), icon, title.toStdString()});
            });
    // The signal exceptionThrown is overloaded by exception type, so QOverload picks the one
    // meant. Library errors are kept by number and the card manager's own by text.
    connect(worker, QOverload<const JVOPKCS11Lib::PKCS11Exception&>::of(&Worker::exceptionThrown),
            this, [this](const JVOPKCS11Lib::PKCS11Exception& e) { pkcsErrors.push_back(e.code); });
    connect(worker, QOverload<const CardManagerException&>::of(&Worker::exceptionThrown), this,
            [this](const CardManagerException& e) { errors.push_back(e.GetErrorMessage().toStdString()); });
    // Counts the requests to show the busy window, not the windows open now, so the figure only
    // grows over a test.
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
  // The order matters. The worker exists before reports, which connects to it in its constructor,
  // and worker is therefore declared first. Recording is in place before the worker can run
  // anything, and the interface is handed over by the first queued call, so later calls through
  // Run() find it set.
  explicit WorkerOnThread(PKCS11Interface* pkcs) : worker(new PKCSWorker()), reports(worker) {
    worker->moveToThread(ThreadPool::getWorkerThread());
    QMetaObject::invokeMethod(worker, [w = worker, pkcs] { w->setPKCS11Interface(pkcs); },
                              Qt::QueuedConnection);
  }
  // The delete runs on the worker's own thread, behind the calls already queued there, and the
  // blocking connection holds the caller until it is done. After that the worker cannot touch the
  // PKCS#11 interface, which TearDown() then finalizes. Called from the worker thread itself this
  // would deadlock.
  ~WorkerOnThread() {
    QMetaObject::invokeMethod(worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
  }
  template <class F>
  void Run(F call) {
    // Returns at once. The callable is copied into the queued event and runs later on the worker
    // thread, so callers capture by value: a reference to a local could be dead or changed by
    // then.
    QMetaObject::invokeMethod(worker, [w = worker, call] { call(w); }, Qt::QueuedConnection);
  }
  PKCSWorker* worker;
  Reports reports;
};

class CardAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callbacks and the answers are set for every test because a test can leave others behind:
    // OwnCallbacksWithoutADocumentEndAsCancelled installs the real dialogs, and
    // KeyPairImportAndDeletion ends with a wrong PIN as the answer.
    env().UseStandInCallbacks();
    env().pinDialog.SetAnswers({PinAnswer::Pin(kPin)});
    pkcs = env().OpenInterface();
  }
  void TearDown() override {
    // Null when a test has closed the interface itself, as CardStatusFromTheToken and
    // ReaderChoiceOverTwoReaders do. The module is finalized before the token underneath it is
    // reset.
    if (pkcs) pkcs->finalize();
    pkcs.reset();
    env().ResetToken();
    env().card.SetBehaviour(kLabel, jvo_testkit::CardBehaviour());
  }
  static CardEnvironment& env() { return CardEnvironment::Get(); }
  // Lists with the user PIN, so private objects show up too and their absence from the listing
  // means they are not on the token.
  std::string Objects() { return env().card.Objects(kLabel, kPin); }

  std::unique_ptr<PKCS11Interface> pkcs;
};

// An RSA key from openssl genpkey and its certificate from openssl req with the key usage given.
struct KeyAndCertificate {
  // The key usage is appended to "critical,", so "keyCertSign,cRLSign" becomes
  // keyUsage=critical,keyCertSign,cRLSign. The key stays on disk as PEM and is read again by each
  // Key(), so the directory has to outlive this object's use.
  KeyAndCertificate(const TempDir& dir, const std::string& keyUsage) {
    RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
           dir / "key.pem"});
    RunOk({"openssl", "req", "-x509", "-key", dir / "key.pem", "-subj", "/CN=Jan Import/O=JVO",
           "-days", "30", "-addext", "keyUsage=critical," + keyUsage, "-outform", "DER", "-out",
           dir / "cert.der"});
    const std::string der = jvo_testkit::ReadFile(dir / "cert.der");
    certificate.Import(JVOPKIParser::Vector<unsigned char>(der.begin(), der.end()));
    keyFile = dir / "key.pem";
  }
  // A new copy of the key, for the worker to own.
  EVP_PKEY* Key() const {
    FILE* f = std::fopen(keyFile.c_str(), "r");
    // The result is null when the file cannot be opened or parsed. No passphrase callback is
    // needed, since genpkey writes the key unencrypted here.
    EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return key;
  }
  JVOPKIParser::Certificate certificate;
  std::string keyFile;
};

// The lines of one object of pkcs11-tool's listing that start with the given field.
std::string Field(const std::string& listing, const std::string& object, const std::string& field) {
  // Reads the first object of that kind only. The search for the next " Object;" starts behind the
  // object's own heading, so the heading does not end its own section. A field found beyond that
  // point belongs to another object and counts as absent. For the line "  ID:         aa01" the
  // text after the colon is cut at the line end and stripped of leading blanks, giving "aa01". The
  // "<no ...>" results make a failed comparison say what was not found.
  const size_t at = listing.find(object);
  if (at == std::string::npos) return "<no " + object + ">";
  const size_t f = listing.find(field + ":", at);
  const size_t next = listing.find(" Object;", at + object.size());
  if (f == std::string::npos || (next != std::string::npos && f > next)) return "<no " + field + ">";
  std::string value = listing.substr(f + field.size() + 1, listing.find('\n', f) - f - field.size() - 1);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

TEST_F(CardAccessTest, KeyPairImportAndDeletion) {
  TempDir dir("cm-import");
  const KeyAndCertificate pair(dir, "digitalSignature,keyEncipherment");
  WorkerOnThread w(pkcs.get());
  JVOPKCS11Lib::RSAPublicKey* publicKey = nullptr;
  JVOPKCS11Lib::X509Certificate* certificate = nullptr;
  int imported = 0, deleted = 0;
  // The receiver is w.reports, so the lambda runs on the GUI thread and can write the test's
  // locals without a lock. The two objects it gets have to be given back with freeObject().
  QObject::connect(w.worker, &PKCSWorker::keyPairImportFinished, &w.reports,
                   [&](JVOPKCS11Lib::RSAPublicKey* k, JVOPKCS11Lib::X509Certificate* c, CardCertType) {
                     publicKey = k;
                     certificate = c;
                     ++imported;
                   });
  QObject::connect(w.worker, &PKCSWorker::keyPairDeleted, &w.reports, [&] { ++deleted; });

  EVP_PKEY* key = pair.Key();
  const JVOPKIParser::Certificate cert = pair.certificate;
  // The key's pointer is copied into the call and belongs to the worker from here on; the test
  // neither frees it nor uses it again.
  w.Run([key, cert](PKCSWorker* worker) {
    worker->importKeyPair(key, cert, CardCertType::Standard, true);
  });
  ASSERT_TRUE(WaitFor([&] { return imported == 1; }));
  ASSERT_NE(publicKey, nullptr);
  ASSERT_NE(certificate, nullptr);
  // The busy texts come through signals of their own, from the indicator and not from the worker,
  // so they are waited for separately from the finish signal.
  ASSERT_TRUE(WaitFor([&] { return w.reports.busyTexts.size() == 2; }));
  EXPECT_EQ(w.reports.busyTexts, (std::vector<std::string>{"Importing Key Pair", "Importing Certificate"}));
  EXPECT_EQ(w.reports.busyShown, 1);
  EXPECT_TRUE(w.reports.messages.empty());
  // One for the import and two for the deletions below makes 3. The import refused for its wrong
  // PIN must leave the count there, as it is stopped before the busy window.
  const int busyBefore = 1 + 2;  // and one for each deletion

  const std::string listing = Objects();
  const std::string id = Field(listing, "Private Key Object", "ID");
  // 40 hex digits are 20 bytes, the size of a SHA-1. The check also catches Field()'s "<no ID>",
  // which could otherwise compare equal in all three objects.
  EXPECT_EQ(id.size(), 40u) << listing;
  EXPECT_EQ(Field(listing, "Public Key Object", "ID"), id) << listing;
  EXPECT_EQ(Field(listing, "Certificate Object", "ID"), id) << listing;
  // digitalSignature gives sign (verify), keyEncipherment unwrap (wrap); nothing else.
  EXPECT_EQ(Field(listing, "Private Key Object", "Usage"), "sign, unwrap") << listing;
  EXPECT_NE(Field(listing, "Private Key Object", "Access").find("sensitive"), std::string::npos);
  EXPECT_EQ(Field(listing, "Public Key Object", "Usage"), "verify, wrap") << listing;

  // The pair goes by the public key's handle and the identifier; the certificate stays.
  const QByteArray keyId(reinterpret_cast<const char*>(publicKey->id.GetValue().GetData()),
                         static_cast<int>(publicKey->id.GetValue().GetSize()));
  const CK_OBJECT_HANDLE handle = publicKey->handle;
  // The identifier and the handle were copied out above, because the object may not be read once
  // it is freed. The deletion needs nothing else from it.
  pkcs->freeObject(publicKey);
  pkcs->freeObject(certificate);
  w.Run([handle, keyId](PKCSWorker* worker) { worker->deleteKeyPair(handle, keyId); });
  ASSERT_TRUE(WaitFor([&] { return deleted == 1; }));
  std::string after = Objects();
  EXPECT_EQ(after.find("Private Key Object"), std::string::npos) << after;
  EXPECT_EQ(after.find("Public Key Object"), std::string::npos) << after;
  EXPECT_NE(after.find("Certificate Object"), std::string::npos) << after;

  // A public key without its private key goes alone, and that counts as done.
  RunOk({"openssl", "pkey", "-in", pair.keyFile, "-pubout", "-outform", "DER", "-out", dir / "pub.der"});
  env().card.Import(kLabel, kPin, "pubkey", dir / "pub.der", "aa01", "lone");
  // Looks the key up through the module, because the deletion takes a handle, which pkcs11-tool's
  // import does not give. Finding exactly one key also confirms that the pair deleted before is
  // gone.
  JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Object*> found =
      pkcs->getSlot()->FindObjects(JVOPKCS11Lib::Slot::PublicKeys);
  ASSERT_EQ(found.GetSize(), 1u);
  // The handle is taken before the list is freed, since the objects go with it.
  const CK_OBJECT_HANDLE lone = found.GetAt(0)->handle;
  JVOPKCS11Lib::Slot::FreeObjectList(found);
  // The bytes AA 01 are the binary form of the identifier "aa01" given to pkcs11-tool. No private
  // key carries it, so only the public key can be removed.
  w.Run([lone](PKCSWorker* worker) { worker->deleteKeyPair(lone, QByteArray("\xaa\x01", 2)); });
  ASSERT_TRUE(WaitFor([&] { return deleted == 2; }));
  after = Objects();
  EXPECT_EQ(after.find("Public Key Object"), std::string::npos) << after;
  EXPECT_TRUE(w.reports.pkcsErrors.empty());
  EXPECT_TRUE(w.reports.errors.empty());

  // A wrong PIN: a message, no busy window, nothing written.
  env().pinDialog.SetAnswers({PinAnswer::Pin("9999")});
  // A second copy is needed because the first key was handed over to the worker by the earlier
  // import.
  EVP_PKEY* second = pair.Key();
  w.Run([second, cert](PKCSWorker* worker) {
    worker->importKeyPair(second, cert, CardCertType::Standard, true);
  });
  // The message is the sign that the worker is through; only then do the counters and the listing
  // below mean that nothing happened.
  ASSERT_TRUE(WaitFor([&] { return w.reports.messages.size() == 1; }));
  EXPECT_EQ(w.reports.messages[0].text, "Incorrect PIN.");
  EXPECT_EQ(w.reports.messages[0].title, "Error");
  EXPECT_EQ(w.reports.messages[0].icon, CommonDialog::error);
  EXPECT_EQ(w.reports.busyShown, busyBefore);
  EXPECT_EQ(imported, 1);
  // The listing uses the right PIN, so a private key written in spite of the refusal would be
  // seen.
  EXPECT_EQ(Objects().find("Private Key Object"), std::string::npos);
}

// Another program's wrong PIN after the holder's login clears the card's verification while the
// module keeps the login (as OpenSC's does): the card refuses the write, the module answers
// CKR_USER_NOT_LOGGED_IN. The import and the deletion log in again once with the PIN the holder
// gave for them, without a prompt, and do what was asked (the private key found again under the
// handle the module gives it after the new login).
TEST_F(CardAccessTest, ALoginLostToAnotherProgramIsMadeAgainOnce) {
  TempDir dir("cm-lost");
  const KeyAndCertificate pair(dir, "digitalSignature");
  WorkerOnThread w(pkcs.get());
  JVOPKCS11Lib::RSAPublicKey* publicKey = nullptr;
  int imported = 0, deleted = 0;
  // The certificate is freed at once, while the public key is kept because its handle and
  // identifier are needed for the deletion further down.
  QObject::connect(w.worker, &PKCSWorker::keyPairImportFinished, &w.reports,
                   [&](JVOPKCS11Lib::RSAPublicKey* k, JVOPKCS11Lib::X509Certificate* c, CardCertType) {
                     publicKey = k;
                     pkcs->freeObject(c);
                     ++imported;
                   });
  QObject::connect(w.worker, &PKCSWorker::keyPairDeleted, &w.reports, [&] { ++deleted; });
  const jvo_testkit::CardBehaviour plain;
  env().card.StartTrace();
  // Counts the recorded calls whose text begins with "PINDialogP"; rfind with position 0 matches
  // only at the start, and each true adds 1.
  const auto prompts = [] {
    size_t n = 0;
    for (const std::string& call : env().pinDialog.Calls()) n += call.rfind("PINDialogP", 0) == 0;
    return n;
  };
  // The record can already hold calls from before, so the check at the end compares the difference
  // and not the total.
  const size_t promptsBefore = prompts();
  // The blank after the name keeps longer function names that begin the same way out of the count.
  const auto logins = [] {
    size_t n = 0;
    for (const std::string& line : env().card.Calls()) n += line.rfind("C_Login ", 0) == 0;
    return n;
  };

  // The first C_CreateObject is answered with CKR_USER_NOT_LOGGED_IN although the holder has
  // logged in. The import has to log in again and repeat the write to succeed.
  env().card.SetBehaviour(kLabel, plain.LosingLoginAt("C_CreateObject", CKR_USER_NOT_LOGGED_IN, &plain));
  // Cleared after the behaviour is set and before the import, so that logins() counts the logins
  // of this one operation.
  env().card.ClearTrace();
  EVP_PKEY* key = pair.Key();
  const JVOPKIParser::Certificate cert = pair.certificate;
  w.Run([key, cert](PKCSWorker* worker) { worker->importKeyPair(key, cert, CardCertType::Standard, true); });
  ASSERT_TRUE(WaitFor([&] { return imported == 1; }));
  ASSERT_NE(publicKey, nullptr);
  // One login for the import and one after the lost verification. A count of 3 would mean that the
  // retry is not limited to once. It is read before Objects(), so the tool's own login cannot
  // enter it.
  EXPECT_EQ(logins(), 2u);
  const std::string listing = Objects();
  for (const char* object : {"Private Key Object", "Public Key Object", "Certificate Object"})
    EXPECT_NE(listing.find(object), std::string::npos) << object << "\n" << listing;

  // The same loss, now at the first C_DestroyObject. Setting the behaviour anew and clearing the
  // trace makes the deletion's count independent of the import's.
  env().card.SetBehaviour(kLabel, plain.LosingLoginAt("C_DestroyObject", CKR_USER_NOT_LOGGED_IN, &plain));
  env().card.ClearTrace();
  const QByteArray keyId(reinterpret_cast<const char*>(publicKey->id.GetValue().GetData()),
                         static_cast<int>(publicKey->id.GetValue().GetSize()));
  const CK_OBJECT_HANDLE handle = publicKey->handle;
  pkcs->freeObject(publicKey);
  w.Run([handle, keyId](PKCSWorker* worker) { worker->deleteKeyPair(handle, keyId); });
  ASSERT_TRUE(WaitFor([&] { return deleted == 1; }));
  EXPECT_EQ(logins(), 2u);
  const std::string after = Objects();
  EXPECT_EQ(after.find("Private Key Object"), std::string::npos) << after;
  EXPECT_EQ(after.find("Public Key Object"), std::string::npos) << after;
  EXPECT_TRUE(w.reports.pkcsErrors.empty());
  EXPECT_TRUE(w.reports.errors.empty());
  EXPECT_TRUE(w.reports.messages.empty());
  // One prompt for the import and one for the deletion. The repeated logins add none, which shows
  // that they used the PIN already given.
  EXPECT_EQ(prompts(), promptsBefore + 2);
}

// The card manager's own callbacks: the login window is asked for on the GUI thread; without
// its document the wait ends as cancelled. An engine given earlier is forgotten at Finilize.
TEST_F(CardAccessTest, OwnCallbacksWithoutADocumentEndAsCancelled) {
  TempDir dir("cm-own");
  const KeyAndCertificate pair(dir, "keyCertSign,cRLSign");
  RecordingLog::Clear();
  // The dialogs' log goes to the recorder, because the reason for the cancellation is visible only
  // there.
  JVOPIN::JVOPINDialog_InitializeLogging(RecordingLog::Table());
  {
    // The engine is destroyed at the end of this block. If Finilize() kept the pointer, the login
    // window asked for below would be built with an engine that no longer exists.
    QQmlEngine gone;
    JVOPIN::Init(jvo_cmtest::App(), &gone);
    JVOPIN::Finilize();
  }
  JVOPIN::Init(jvo_cmtest::App(), nullptr);
  JVOPKCS11_SetCallbacks(&JVOPIN::PINDialog, &JVOPIN::PINPadDialog);

  WorkerOnThread w(pkcs.get());
  int imported = 0;
  QObject::connect(w.worker, &PKCSWorker::certImportFinished, &w.reports, [&] { ++imported; });
  const JVOPKIParser::Certificate cert = pair.certificate;
  w.Run([cert](PKCSWorker* worker) { worker->importCert(cert, ModelCertType::CA); });
  ASSERT_TRUE(WaitFor([&] { return w.reports.messages.size() == 1; }));
  // A cancelled login is reported as information under the title "Login", unlike the wrong PIN,
  // which comes as an error under "Error".
  EXPECT_EQ(w.reports.messages[0].text, "Operation was canceled.");
  EXPECT_EQ(w.reports.messages[0].title, "Login");
  EXPECT_EQ(w.reports.messages[0].icon, CommonDialog::information);
  EXPECT_EQ(imported, 0);
  EXPECT_EQ(w.reports.busyShown, 0);
  // The log tells why the wait ended: the window's document could not be used. The message alone
  // would look the same if somebody had pressed cancel.
  const std::string log = RecordingLog::Dump();
  EXPECT_NE(log.find("Open: component qrc:/qml/JVOPINDialogs/JVOPINLogin.qml not ready!"),
            std::string::npos) << log;
  EXPECT_EQ(Objects().find("Certificate Object"), std::string::npos);
  // The dialogs' set-up and the log table hold for the whole process and TearDown() does not touch
  // them, so the test undoes both here.
  JVOPIN::Finilize();
  JVO_LogHelper::InitInterface(nullptr);
}

// PIN and PUK states and memory from the token flags and the vendor properties.
TEST_F(CardAccessTest, CardStatusFromTheToken) {
  // The states are compared as English text, which takes the translation; without it the status
  // reads as its identifier, like the "pin_ok" in ModelReadFromTheCard.
  QTranslator english;
  ASSERT_TRUE(english.load(QStringLiteral(":/i18n/en.qm")));
  QCoreApplication::installTranslator(&english);
  struct Case {
    unsigned long flags;
    const char* pin;
    const char* puk;
    bool blocked;
  };
  // When several flags for one PIN are set, the gravest decides: 0x20000 | 0x10000 reads as the
  // final try, not as one wrong entry. The flags of the PIN and of the PUK are judged apart, and
  // "blocked" follows the PIN alone.
  const Case cases[] = {
      {0, "PIN OK", "PUK OK", false},
      {0x10000, "Incorrect PIN entered (at least once)", "PUK OK", false},
      {0x20000 | 0x10000, "PIN final try remaining", "PUK OK", false},
      {0x40000 | 0x10000, "PIN blocked", "PUK OK", true},
      {0x100000, "PIN OK", "Incorrect PUK entered (at least once)", false},
      {0x200000, "PIN OK", "PUK final try remaining", false},
      {0x400000 | 0x40000, "PIN blocked", "PUK blocked", true},
  };
  // Without an interface the getters still answer, with texts saying that nothing is known.
  CCardInfo info;
  EXPECT_EQ(info.getPINStatus(), "PIN status unknown");
  EXPECT_EQ(info.getFreeCapacity(), "Unavailable information");
  info.setPKCS11Interface(pkcs.get());
  for (const Case& c : cases) {
    jvo_testkit::CardBehaviour b;
    b.tokenFlags = c.flags;
    b.SetFreeSpace(32768, 3);
    env().card.SetBehaviour(kLabel, b);
    // One CCardInfo serves all the cases, so each pass also shows that the state before it does
    // not linger: after "PIN blocked" the next case has to read "PIN OK" again.
    info.updateStatus();
    EXPECT_EQ(info.getPINStatus().toStdString(), c.pin) << std::hex << c.flags;
    EXPECT_EQ(info.getPUKStatus().toStdString(), c.puk) << std::hex << c.flags;
    EXPECT_EQ(info.isPINBlocked(), c.blocked) << std::hex << c.flags;
  }
  // Every case set the same free space, so one check after the loop is enough.
  EXPECT_EQ(info.getFreeCapacity(), "32768 B");
  EXPECT_EQ(info.getFreeContainers(), "3");

  // The GUID as the card number.
  jvo_testkit::CardBehaviour b;
  // 16 bytes that are all digits are shown as text in groups of four. Bytes that are not, like the
  // 01 AB below, are shown in hex behind "0x".
  b.SetGuid("1234567890123456");
  env().card.SetBehaviour(kLabel, b);
  EXPECT_EQ(PKCSUtils::guidToQString(pkcs->getSlot()->GetGemaltoCardProperties().GetGUID()),
            "1234 5678 9012 3456");
  JVOPKCS11Lib::PKCS11Array<unsigned char> bytes;
  const unsigned char two[] = {0x01, 0xAB};
  bytes.Append(two, 2);
  EXPECT_EQ(PKCSUtils::guidToQString(bytes), "0x01AB");

  // Plain SoftHSM2 has no vendor properties (one module initialised at a time: the same
  // SoftHSM2 is underneath).
  pkcs->finalize();
  // Leaves pkcs null, which TearDown() allows for. The second interface is a local, so the test
  // finalizes it itself.
  pkcs.reset();
  std::unique_ptr<PKCS11Interface> plain = env().OpenInterface(false);
  CCardInfo bare;
  bare.setPKCS11Interface(plain.get());
  bare.updateStatus();
  EXPECT_EQ(bare.getFreeCapacity(), "Unavailable information");
  EXPECT_EQ(bare.getFreeContainers(), "Unavailable information");
  // The PIN state comes from the standard token flags, so it is known even on a module without the
  // vendor properties.
  EXPECT_EQ(bare.getPINStatus(), "PIN OK");
  plain->finalize();

  // Removed before the local translator goes out of scope; later tests see the untranslated
  // identifiers again.
  QCoreApplication::removeTranslator(&english);
}

// A certificate object of another type than X.509 (OpenPGP: SoftHSM2 stores no X.509 attribute
// certificates), written straight through the module.
void WriteOtherCertificate(PKCS11Interface& pkcs, CK_SLOT_ID slot) {
  // Goes past the card manager's own classes to the module's function list. The ASSERT macros
  // return from a void function only, so after a failure here the calling test goes on.
  CK_FUNCTION_LIST* f = pkcs.getModule()->GetFunctionList();
  CK_SESSION_HANDLE session = 0;
  // A read/write session is required, since objects stored on the token cannot be created in a
  // read-only one.
  ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
  // The PIN is passed with its length and not as a terminated string, so kPin has to have exactly
  // four characters.
  ASSERT_EQ(f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)kPin, 4), CKR_OK);
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_OPENPGP;
  CK_BBOOL yes = CK_TRUE;
  // Name "CN=Own".
  unsigned char subject[] = {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04,
                             0x03, 0x0C, 0x03, 0x4F, 0x77, 0x6E};
  unsigned char id[] = {0x0A};
  unsigned char value[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  // The template holds pointers to the locals above, which stay alive through the call. CKA_TOKEN
  // set to true stores the object on the token; without it the object would vanish with the
  // session and the model would have nothing to leave out.
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},       {CKA_CERTIFICATE_TYPE, &type, sizeof(type)},
                      {CKA_TOKEN, &yes, sizeof(yes)},       {CKA_SUBJECT, subject, sizeof(subject)},
                      {CKA_VALUE, value, sizeof(value)},    {CKA_ID, id, sizeof(id)}};
  CK_OBJECT_HANDLE object = 0;
  EXPECT_EQ(f->C_CreateObject(session, t, sizeof(t) / sizeof(t[0]), &object), CKR_OK);
  // A login counts for all sessions the application has on the token. Logging out here lets the
  // model start from the logged-out state it would find otherwise.
  f->C_Logout(session);
  f->C_CloseSession(session);
}

// The model read from a seeded token: a qualified and a standard certificate sharing a twin id,
// each with its key pair; a lone key pair; a CA; an OpenPGP certificate and an EC key, which
// the model leaves out.
TEST_F(CardAccessTest, ModelReadFromTheCard) {
  TempDir dir("cm-model-card");
  // The serialNumber carries the identifier behind " - ": the model is expected to give "12345"
  // for "ABC - 12345" and to leave the attribute out of the subject it shows.
  const std::string subject = "/C=CZ/O=JVO/serialNumber=ABC - 12345/CN=Jan Novak";
  const std::string twin = "1.3.6.1.4.1.32473.4.3=ASN1:VISIBLESTRING:TWIN-42";
  for (const char* k : {"q", "s", "lone", "ca"}) {
    RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
           dir / (std::string(k) + ".key")});
    RunOk({"openssl", "pkey", "-in", dir / (std::string(k) + ".key"), "-pubout", "-outform", "DER",
           "-out", dir / (std::string(k) + ".pub")});
  }
  // Besides the twin id, this certificate has the qualified-statements extension, which s does
  // not. That tells the two kinds apart while subject and twin id are equal.
  RunOk({"openssl", "req", "-x509", "-key", dir / "q.key", "-subj", subject, "-days", "30", "-addext", twin,
         "-addext", "1.3.6.1.5.5.7.1.3=DER:300A3008060604008E460101", "-outform", "DER", "-out", dir / "q.der"});
  // Valid for about 7900 years: past 2106, where a 32-bit count of seconds ends.
  RunOk({"openssl", "req", "-x509", "-key", dir / "s.key", "-subj", subject, "-days", "2900000", "-addext", twin,
         "-outform", "DER", "-out", dir / "s.der"});
  RunOk({"openssl", "req", "-x509", "-key", dir / "ca.key", "-subj", "/CN=JVO QUALIFIED Root", "-days", "30",
         "-addext", "basicConstraints=critical,CA:TRUE", "-outform", "DER", "-out", dir / "ca.der"});
  // The identifiers tie certificate to key: 01 for q and 02 for s, while 03 has a key and no
  // certificate. The lone key is written between the twins, so order on the token cannot be what
  // joins them. Only public keys are stored; the model builds its key pairs from these.
  env().card.Import(kLabel, kPin, "cert", dir / "q.der", "01", "q");
  env().card.Import(kLabel, kPin, "pubkey", dir / "q.pub", "01", "q");
  env().card.Import(kLabel, kPin, "pubkey", dir / "lone.pub", "03", "lone");
  env().card.Import(kLabel, kPin, "cert", dir / "s.der", "02", "s");
  env().card.Import(kLabel, kPin, "pubkey", dir / "s.pub", "02", "s");
  // Through the stand-in, which gives it an id and the category 2.
  std::vector<std::string> write = jvo_testkit::TestCard::Login(kLabel);
  for (const std::string& a : {std::string("--write-object"), dir / "ca.der", std::string("--type"), std::string("cert")})
    write.push_back(a);
  ASSERT_EQ(env().card.Tool(write, env().card.StandInModule(), kPin).exitCode, 0);
  WriteOtherCertificate(*pkcs, env().card.SlotOf(kLabel));
  std::vector<std::string> ec = jvo_testkit::TestCard::Login(kLabel);
  for (const char* a : {"--keypairgen", "--key-type", "EC:prime256v1", "--id", "04"}) ec.push_back(a);
  ASSERT_EQ(env().card.Tool(ec, "", kPin).exitCode, 0);
  jvo_testkit::CardBehaviour b;
  b.SetGuid("1234567890123456");
  b.SetFreeSpace(5000, 2);
  // Set only after the token has been filled, so the seeding runs under the behaviour that was
  // there before.
  env().card.SetBehaviour(kLabel, b);

  CModel model;
  // Caught here so that a failure names the error number and the PKCS#11 function.
  try {
    ModelFactory(pkcs.get(), &model).createDataModel();
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    FAIL() << "library error " << e.code << " in " << e.function.c_str();
  }
  EXPECT_FALSE(model.isCardInfoEmpty());
  EXPECT_EQ(model.getCardInfo()->getNumber(), "1234 5678 9012 3456");
  EXPECT_EQ(model.getCardInfo()->getFreeContainers(), "2");
  EXPECT_EQ(model.getCardInfo()->getPINStatus(), "pin_ok");

  ASSERT_EQ(model.getAuthCerts().size(), 1);
  // The lists hold QObject pointers, so the tests cast each entry to the class that its list and
  // position stand for.
  auto* ca = static_cast<CAuthCert*>(model.getAuthCerts()[0]);
  EXPECT_EQ(ca->getObjectTitle(), jvo_cmtest::Isolated(QStringLiteral("JVO QUALIFIED Root")));
  EXPECT_EQ(ca->getCertTypeAcro(), "QC");  // "Qualified" in any letter case
  // The dialog object is shared by the whole program. In its signal, argument 0 is the text and
  // argument 2 the title; last() is the newest message.
  QSignalSpy messages(CommonDialog::getInstance(), &CommonDialog::messageRequested);
  ca->exportCert(QUrl::fromLocalFile(QString::fromStdString(dir / "export.pem")));
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_EQ(messages.last().at(2).toString(), "Certificate export");
  // Compared byte for byte with what openssl makes of the same DER, line breaks included.
  EXPECT_EQ(jvo_testkit::ReadFile(dir / "export.pem"),
            RunOk({"openssl", "x509", "-inform", "DER", "-in", dir / "ca.der", "-outform", "PEM"}).out);
  // The ending is matched in its exact letter case: ".pem" is written, ".PEM" is refused and no
  // file is created.
  ca->exportCert(QUrl::fromLocalFile(QString::fromStdString(dir / "export.PEM")));
  EXPECT_EQ(messages.last().at(0).toString(), "File type is not supported.");
  EXPECT_FALSE(jvo_testkit::FileExists(dir / "export.PEM"));
  {
    // HOME points into the temporary directory for this block only, so the certificate database is
    // made there and the user's own is left alone.
    jvo_testkit::ScopedEnv home({{"HOME", dir / "home"}});
    ca->addToTrusted();
    EXPECT_EQ(messages.last().at(0).toString(), "Certificate successfully added to trusted.");
    const std::string listing = RunOk({"certutil", "-L", "-d", "sql:" + dir / "home/.pki/nssdb"}).out;
    const size_t row = listing.find("JVO QUALIFIED Root");
    ASSERT_NE(row, std::string::npos) << listing;
    // Only the line of this certificate is searched, so the flags of another entry cannot satisfy
    // the check. C,C,C marks an accepted CA for TLS, e-mail and object signing.
    EXPECT_NE(listing.substr(row, listing.find('\n', row) - row).find("C,C,C"), std::string::npos) << listing;
  }

  // The twins share one container and the lone key has its own. The OpenPGP certificate and the EC
  // key would make further entries if the model took them in.
  ASSERT_EQ(model.getContainers().size(), 2);
  auto* pair = static_cast<CContainer*>(model.getContainers()[0]);
  const QList<QObject*> objects = pair->getPKIObjects();
  ASSERT_EQ(objects.size(), 4);
  std::vector<std::string> types;
  for (QObject* o : objects) types.push_back(static_cast<CPKIObject*>(o)->getObjectType().toStdString());
  // Each certificate is directly followed by its own key pair; the indexes 0 to 3 used below
  // depend on that order.
  EXPECT_EQ(types, (std::vector<std::string>{"personalCert", "keyPair", "personalCert", "keyPair"}));
  auto* first = static_cast<CPersonalCert*>(objects[0]);
  auto* second = static_cast<CPersonalCert*>(objects[2]);
  EXPECT_EQ(static_cast<CPKIObject*>(objects[1])->getId(), first->getId());
  EXPECT_EQ(static_cast<CPKIObject*>(objects[3])->getId(), second->getId());
  // The test does not say which twin comes first, only that their kinds differ and that the first
  // key pair has the kind of the certificate before it.
  EXPECT_NE(first->getCertKind(), second->getCertKind());
  EXPECT_EQ(static_cast<CKeyPair*>(objects[1])->getCertKind(), first->getCertKind());
  // The container's title ends in the first certificate's start date in the system locale's short
  // form, so the expected text is built the same way instead of being fixed.
  const QString date = QLocale::system().toString(first->getValidFrom().date(), QLocale::ShortFormat);
  EXPECT_EQ(pair->getObjectTitle(), jvo_cmtest::Isolated(QStringLiteral("Jan Novak")) + ", " + jvo_cmtest::Isolated(date));
  for (CPersonalCert* c : {first, second}) {
    EXPECT_EQ(c->getJvoId(), "12345");
    EXPECT_FALSE(c->getSubject().contains("serialNumber")) << c->getSubject().toStdString();
    EXPECT_TRUE(c->getSubject().contains("CN=Jan Novak")) << c->getSubject().toStdString();
    EXPECT_EQ(c->getTwinId(), "TWIN-42");
    EXPECT_EQ(c->getModel(), &model);
  }
  for (CPersonalCert* c : {first, second}) {
    // Kind 0 is the qualified certificate, made for 30 days; the other was made for 2900000.
    // Comparing dates and not seconds shows that the far end date has not wrapped round.
    const int days = c->getCertKind() == 0 ? 30 : 2900000;
    EXPECT_EQ(c->getValidTo().date(), c->getValidFrom().date().addDays(days)) << c->getCertKind();
  }

  auto* lone = static_cast<CContainer*>(model.getContainers()[1]);
  ASSERT_EQ(lone->getPKIObjects().size(), 1);
  auto* lonePair = static_cast<CKeyPair*>(lone->getPKIObjects()[0]);
  EXPECT_EQ(lonePair->getId(), QByteArray("\x03", 1));
  // A key pair without a certificate has the kind 2. With no name to show, its title is the plain
  // identifier "key_pair".
  EXPECT_EQ(lonePair->getCertKind(), 2);
  EXPECT_EQ(lonePair->getObjectTitle(), "key_pair");
  EXPECT_EQ(lonePair->getKeyType(), "RSA (1024 bits)");
  EXPECT_EQ(lonePair->getOrigin(), "key_imported");
}

// Imports through the data model onto the card: a CA from a signed CMF file, key pairs from
// PKCS#12 files (modern and -legacy), and the refusals; what was written reads back after a reload.
// An export reads the certificate from the card before it touches the chosen file, and writes the
// file whole before it takes the file's place: a card taken out, a full or read-only disk leave
// an earlier file of that name as it was and nothing beside it; a replaced file keeps its owner
// and mode; a file mounted onto the chosen path is written in place.
TEST_F(CardAccessTest, ExportKeepsTheChosenFileWhenTheCardOrTheDiskFails) {
  TempDir dir("cm-export");
  RunOk({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", dir / "ca.key", "-subj",
         "/CN=JVO Export Root", "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE", "-outform", "DER",
         "-out", dir / "ca.der"});
  std::vector<std::string> write = jvo_testkit::TestCard::Login(kLabel);
  for (const std::string& a : {std::string("--write-object"), dir / "ca.der", std::string("--type"), std::string("cert")})
    write.push_back(a);
  ASSERT_EQ(env().card.Tool(write, env().card.StandInModule(), kPin).exitCode, 0);
  CModel model;
  ModelFactory(pkcs.get(), &model).createDataModel();
  ASSERT_EQ(model.getAuthCerts().size(), 1);
  auto* ca = static_cast<CAuthCert*>(model.getAuthCerts()[0]);
  const std::string pem = RunOk({"openssl", "x509", "-inform", "DER", "-in", dir / "ca.der", "-outform", "PEM"}).out;
  QSignalSpy messages(CommonDialog::getInstance(), &CommonDialog::messageRequested);
  // The spy is emptied first, so the text returned belongs to this export; it is empty when no
  // message came.
  auto exportTo = [&](const std::string& path) {
    messages.clear();
    ca->exportCert(QUrl::fromLocalFile(QString::fromStdString(path)));
    return messages.isEmpty() ? std::string() : messages.last().at(0).toString().toStdString();
  };
  const std::string earlier = "an earlier export\n";

  // Over a file of the user's: the user's still, with its mode.
  const std::string mine = dir / "mine.pem";
  jvo_testkit::WriteFile(mine, earlier);
  // When the owner differs from the user running the test, a replacement that did not carry the
  // owner over would show the runner's id. The mode 0640 likewise differs from the 0644 a new file
  // has under the usual umask.
  ASSERT_EQ(chown(mine.c_str(), jvo_testkit::NormalUser(), jvo_testkit::NormalGroup()), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0640), 0);
  EXPECT_NE(exportTo(mine).find("Certificate succesfully exported to file"), std::string::npos);
  EXPECT_EQ(jvo_testkit::ReadFile(mine), pem);
  struct stat st;
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, jvo_testkit::NormalUser());
  // The mask drops the file type bits from st_mode: 0100640 becomes 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A file mounted onto the chosen path (a container's `-v file:file`): written there in place.
  const bool root = geteuid() == 0;
  if (root) {
    const std::string outside = dir / "outside.pem", mounted = dir / "mounted.pem";
    jvo_testkit::WriteFile(outside, earlier);
    jvo_testkit::WriteFile(mounted, earlier);
    {
      // The file outside lies over the chosen path while this object lives. A rename onto a mount
      // point fails, so the export cannot swap the file and has to write through it.
      jvo_testkit::BoundFile bound(outside, mounted);
      EXPECT_NE(exportTo(mounted).find("Certificate succesfully exported to file"), std::string::npos);
    }
    // Read after the mount is gone and under its own name, which shows that the bytes reached the
    // file behind the mount.
    EXPECT_EQ(jvo_testkit::ReadFile(outside), pem);
  }

  // A full disk: no empty file left; a read-only one: the earlier file as it was.
  if (root) {
    // 64 KiB, filled to the end after the earlier file is on it, so the export's write fails
    // although its directory is writable.
    jvo_testkit::SmallDisk disk(dir / "disk", 64 * 1024);
    const std::string onDisk = disk / "earlier.pem";
    jvo_testkit::WriteFile(onDisk, earlier);
    disk.Fill("fill");
    EXPECT_EQ(exportTo(disk / "export.pem"),
              "Failed to write data to file \"" +
                  jvo_cmtest::Isolated(QString::fromStdString(disk / "export.pem")).toStdString() + "\"");
    // Neither an empty export.pem nor a temporary file beside it may remain.
    EXPECT_EQ(jvo_testkit::Entries(disk.path()), (std::vector<std::string>{"earlier.pem", "fill"}));
    disk.SetReadOnly(true);
    // On a read-only disk the export already fails on opening, so the message differs from that of
    // the full disk.
    EXPECT_EQ(exportTo(onDisk),
              "Failed to open file \"" + jvo_cmtest::Isolated(QString::fromStdString(onDisk)).toStdString() + "\"");
    EXPECT_EQ(jvo_testkit::ReadFile(onDisk), earlier);
  }

  // The card taken out: nothing to write, the file as it was.
  const std::string kept = dir / "kept.der";
  jvo_testkit::WriteFile(kept, earlier);
  jvo_testkit::CardBehaviour out;
  // The model still lists the certificate, but its bytes have to come from the card, so the export
  // fails before the chosen file is opened.
  out.removed = true;
  env().card.SetBehaviour(kLabel, out);
  exportTo(kept);
  EXPECT_EQ(jvo_testkit::ReadFile(kept), earlier);
  // Lists the whole directory, so any leftover of the exports above would show. The two names
  // added under root sort behind "mine.pem", which keeps the list in order.
  std::vector<std::string> entries{"ca.der", "ca.key", "kept.der", "mine.pem"};
  if (root) entries.insert(entries.end(), {"mounted.pem", "outside.pem"});
  EXPECT_EQ(jvo_testkit::Entries(dir.path()), entries);
  // Placed at the end, so everything that needs no root has been checked before the test reports
  // itself as skipped.
  if (!root) GTEST_SKIP() << "needs root to mount a file onto the chosen one and a small disk: the mounted, the full and the read-only disk";
}

// The order of the steps is part of the test. user.p12 is refused while its issuer is not on the
// card, accepted once the CA has been imported, and refused again as a duplicate at the end.
TEST_F(CardAccessTest, ImportsThroughTheModel) {
  JVO_OpenSSL_Crypto_Startup();  // the legacy provider beside the default one
  TempDir dir("cm-imports");
  // In force before CmfKeyFile() is asked for the path, so the key lands under the temporary root.
  jvo_testkit::ScopedEnv root({{"JVO_ROOT", dir / "root"}});
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    RunOk(args);
  };
  const std::string d = dir.path() + "/";
  openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", d + "authority.key"});
  const std::string keyFile = jvo::locations::CmfKeyFile();
  RunOk({"mkdir", "-p", keyFile.substr(0, keyFile.rfind('/'))});
  openssl({"pkey", "-in", d + "authority.key", "-pubout", "-out", keyFile});
  for (const char* k : {"ca", "user", "legacy", "stranger"})
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", d + k + ".key"});
  openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", d + "ec.key"});
  openssl({"req", "-x509", "-key", d + "ca.key", "-subj", "/CN=JVO Issuing CA", "-days", "30", "-addext",
           "basicConstraints=critical,CA:TRUE", "-out", d + "ca.pem"});
  openssl({"x509", "-in", d + "ca.pem", "-outform", "DER", "-out", d + "ca.der"});
  openssl({"dgst", "-sha1", "-sign", d + "authority.key", "-out", d + "ca.sig", d + "ca.der"});
  const std::string sig = jvo_testkit::ReadFile(d + "ca.sig");
  // The four length bytes begin with a zero, so the string takes an explicit size; otherwise it
  // would be empty. 00 01 00 00 is 256, the size of a signature by the 2048-bit authority key.
  jvo_testkit::WriteFile(d + "ca.cmf", std::string("JVOCMF") + std::string("\x00\x01\x00\x00", 4) + sig +
                                           jvo_testkit::ReadFile(d + "ca.der"));
  for (const char* k : {"user", "legacy", "ec"}) {
    // With -CA the certificate is issued by the CA instead of being self-signed, which is what the
    // issuer check on import looks for. The EC holder gets the same issuer, so only its key type
    // can be the ground for refusal.
    openssl({"req", "-x509", "-key", d + k + ".key", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-subj",
             std::string("/CN=Holder ") + k, "-days", "30", "-addext", "basicConstraints=critical,CA:FALSE",
             "-out", d + k + ".pem"});
    std::vector<std::string> p12 = {"pkcs12", "-export", "-inkey", d + k + ".key", "-in", d + k + ".pem",
                                     "-passout", "pass:test", "-out", d + k + ".p12"};
    if (std::string(k) == "legacy") p12.push_back("-legacy");
    openssl(p12);
  }
  // Self-signed, so its issuer is Stranger itself, which is at no point on the card.
  openssl({"req", "-x509", "-key", d + "stranger.key", "-subj", "/CN=Stranger", "-days", "30", "-addext",
           "basicConstraints=critical,CA:FALSE", "-out", d + "stranger.pem"});
  openssl({"pkcs12", "-export", "-inkey", d + "stranger.key", "-in", d + "stranger.pem", "-passout", "pass:test",
           "-out", d + "stranger.p12"});

  CModel model;
  model.setPKCS11Interface(pkcs.get());
  emit model.pkcsInterfaceChanged(pkcs.get());
  QSignalSpy messages(CommonDialog::getInstance(), &CommonDialog::messageRequested);
  auto lastMessage = [&] { return messages.isEmpty() ? std::string() : messages.last().at(0).toString().toStdString(); };
  auto url = [&](const std::string& name) { return QUrl::fromLocalFile(QString::fromStdString(d + name)); };

  // A CA offered in a PEM file is refused before it is read as a certificate.
  model.importAuthCert(url("ca.pem"));
  EXPECT_EQ(lastMessage(), "CA certificate can be imported only from a .cmf file.");
  // A personal certificate whose issuer is not on the card.
  model.importKeyPair(url("user.p12"));
  // importKeyPair() takes the file and importFromPFX() the password for it, so the two go together
  // in this order. The refusal is read straight away, without waiting: it is made before any work
  // goes to the worker.
  model.importFromPFX("test");
  EXPECT_EQ(lastMessage(), "Import of this personal certificate is not allowed. Issuer's certificate was not found.");

  model.importAuthCert(url("ca.cmf"));
  // A successful import is written by the worker, so the model gains its entry only after the call
  // has returned.
  ASSERT_TRUE(WaitFor([&] { return model.getAuthCerts().size() == 1; }));
  EXPECT_EQ(static_cast<CPKIObject*>(model.getAuthCerts()[0])->getObjectTitle(),
            jvo_cmtest::Isolated(QStringLiteral("JVO Issuing CA")));

  model.importKeyPair(url("user.p12"));
  // The same file that is accepted below, so the password is the only thing wrong.
  model.importFromPFX("wrong");
  EXPECT_EQ(lastMessage(), "Incorrect password.");
  model.importKeyPair(url("ec.p12"));
  model.importFromPFX("test");
  EXPECT_EQ(lastMessage(), "Key type is not supported.");
  model.importKeyPair(url("stranger.p12"));
  model.importFromPFX("test");
  // A CA is on the card by now, but not the one that issued this certificate: having some CA is
  // not enough.
  EXPECT_EQ(lastMessage(), "Import of this personal certificate is not allowed. Issuer's certificate was not found.");

  for (const char* k : {"user", "legacy"}) {
    const int before = model.getContainers().size();
    model.importKeyPair(url(std::string(k) + ".p12"));
    model.importFromPFX("test");
    // The container and its contents need not appear in one step, so the wait asks for one more
    // container and for both the certificate and the key pair in it. The next import starts only
    // then.
    ASSERT_TRUE(WaitFor([&] {
      return model.getContainers().size() == before + 1 &&
             static_cast<CContainer*>(model.getContainers().last())->getPKIObjects().size() == 2;
    })) << k << ": " << lastMessage();
  }
  // Both again: already there.
  model.importKeyPair(url("user.p12"));
  model.importFromPFX("test");
  EXPECT_EQ(lastMessage(), "The specified key pair is already stored on the smart card.");

  // What the card holds now, read back.
  CModel reread;
  // A second model built from the card alone, so nothing that the first one only remembers can
  // pass.
  ModelFactory(pkcs.get(), &reread).createDataModel();
  ASSERT_EQ(reread.getAuthCerts().size(), 1);
  EXPECT_EQ(static_cast<CPKIObject*>(reread.getAuthCerts()[0])->getObjectTitle(),
            jvo_cmtest::Isolated(QStringLiteral("JVO Issuing CA")));
  ASSERT_EQ(reread.getContainers().size(), 2);
  std::vector<std::string> titles;
  for (QObject* c : reread.getContainers()) {
    auto* container = static_cast<CContainer*>(c);
    ASSERT_EQ(container->getPKIObjects().size(), 2);
    auto* cert = static_cast<CPersonalCert*>(container->getPKIObjects()[0]);
    EXPECT_EQ(container->getObjectTitle(),
              jvo_cmtest::Isolated(cert->getCN()) + ", " +
                  jvo_cmtest::Isolated(QLocale::system().toString(cert->getValidFrom().date(), QLocale::ShortFormat)));
    titles.push_back(cert->getCN().toStdString());
    EXPECT_EQ(static_cast<CPKIObject*>(container->getPKIObjects()[1])->getObjectType(), "keyPair");
  }
  // Sorted because the order in which the card lists the two pairs is not part of what is tested.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Holder legacy", "Holder user"}));
}

// On a module that gives objects no CKA_ID (SoftHSM2 itself), an imported key pair and its
// certificate share the SHA-1 of the modulus as their identifier, and the CA certificate gets the
// SHA-1 of its own; pkcs11-tool shows one identifier per pair.
TEST_F(CardAccessTest, ImportsOnAStandardModuleGetKeyIdentifiers) {
  JVO_OpenSSL_Crypto_Startup();
  TempDir dir("cm-ids");
  jvo_testkit::ScopedEnv root({{"JVO_ROOT", dir / "root"}});
  pkcs->finalize();
  // The fixture's interface is finalized before the new one is opened, as the assignment destroys
  // the old object only after OpenInterface() has returned. TearDown() later finalizes the new
  // one.
  pkcs = env().OpenInterface(false);
  const std::string d = dir.path() + "/";
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return RunOk(args).out;
  };
  openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", d + "authority.key"});
  const std::string keyFile = jvo::locations::CmfKeyFile();
  RunOk({"mkdir", "-p", keyFile.substr(0, keyFile.rfind('/'))});
  openssl({"pkey", "-in", d + "authority.key", "-pubout", "-out", keyFile});
  for (const char* k : {"ca", "user"})
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", d + k + ".key"});
  openssl({"req", "-x509", "-key", d + "ca.key", "-subj", "/CN=JVO Issuing CA", "-days", "30", "-addext",
           "basicConstraints=critical,CA:TRUE", "-out", d + "ca.pem"});
  openssl({"x509", "-in", d + "ca.pem", "-outform", "DER", "-out", d + "ca.der"});
  openssl({"dgst", "-sha1", "-sign", d + "authority.key", "-out", d + "ca.sig", d + "ca.der"});
  // The length bytes again stand for 256, matching the signature by the 2048-bit authority key.
  jvo_testkit::WriteFile(d + "ca.cmf", std::string("JVOCMF") + std::string("\x00\x01\x00\x00", 4) +
                                           jvo_testkit::ReadFile(d + "ca.sig") + jvo_testkit::ReadFile(d + "ca.der"));
  openssl({"req", "-x509", "-key", d + "user.key", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-subj", "/CN=Holder",
           "-days", "30", "-addext", "basicConstraints=critical,CA:FALSE", "-out", d + "user.pem"});
  openssl({"pkcs12", "-export", "-inkey", d + "user.key", "-in", d + "user.pem", "-passout", "pass:test", "-out",
           d + "user.p12"});
  // The identifiers the convention gives: SHA-1 of each modulus.
  auto modulusSha1 = [&](const std::string& key) {
    const std::string modulus = openssl({"rsa", "-in", d + key, "-noout", "-modulus"});
    // openssl prints "Modulus=", the hex digits and a line end. Skipping 8 characters and taking
    // size - 9 leaves the digits: for 2048 bits, 521 characters give 512 digits, which are 256
    // bytes.
    jvo_testkit::WriteFile(d + "n.hex", modulus.substr(8, modulus.size() - 9));
    // The digest has to cover the bytes of the modulus and not its hex text. The file names go in
    // as $1 and $2, so the shell does not interpret them.
    RunOk({"sh", "-c", "xxd -r -p \"$1\" > \"$2\"", "sh", d + "n.hex", d + "n.bin"});
    // With -r the digest comes first on the line; its 40 hex digits have the form in which
    // pkcs11-tool prints an identifier.
    return openssl({"dgst", "-sha1", "-r", d + "n.bin"}).substr(0, 40);
  };

  CModel model;
  model.setPKCS11Interface(pkcs.get());
  emit model.pkcsInterfaceChanged(pkcs.get());
  QSignalSpy messages(CommonDialog::getInstance(), &CommonDialog::messageRequested);
  auto url = [&](const std::string& name) { return QUrl::fromLocalFile(QString::fromStdString(d + name)); };
  model.importAuthCert(url("ca.cmf"));
  ASSERT_TRUE(WaitFor([&] { return model.getAuthCerts().size() == 1; }));
  model.importKeyPair(url("user.p12"));
  model.importFromPFX("test");
  ASSERT_TRUE(WaitFor([&] {
    return model.getContainers().size() == 1 &&
           static_cast<CContainer*>(model.getContainers().last())->getPKIObjects().size() == 2;
  })) << (messages.isEmpty() ? std::string() : messages.last().at(0).toString().toStdString());

  const std::string listing =
      RunOk({"pkcs11-tool", "--module", env().card.SoftHsmModule(), "--token-label", kLabel, "--login", "--pin", kPin, "-O"}).out;
  const std::string user = modulusSha1("user.key");
  EXPECT_EQ(Field(listing, "Private Key Object", "ID"), user) << listing;
  EXPECT_EQ(Field(listing, "Public Key Object", "ID"), user) << listing;
  // The listing holds two certificates and Field() reads the first it meets. So the subject is
  // found first, then the nearest heading before it, and the search starts from there.
  const size_t holder = listing.find("CN=Holder");
  ASSERT_NE(holder, std::string::npos) << listing;
  EXPECT_EQ(Field(listing.substr(listing.rfind("Certificate Object", holder)), "Certificate Object", "ID"), user);
  const size_t ca = listing.find("CN=JVO Issuing CA");
  ASSERT_NE(ca, std::string::npos) << listing;
  // The CA's private key is not on the token, so its identifier has to come from the certificate's
  // own public key.
  EXPECT_EQ(Field(listing.substr(listing.rfind("Certificate Object", ca)), "Certificate Object", "ID"),
            modulusSha1("ca.key"));
}

// pkcs11-tool's reading of the stand-in's slots: description and token label per slot, in order.
std::vector<std::pair<std::string, std::string>> SlotsByTool(const jvo_testkit::TestCard& card) {
  // A line like "Slot 0 (0x0): Reader" opens an entry with the text behind "): ". A later "token
  // label" line fills in the label of the entry opened last, and a slot without a token keeps an
  // empty one.
  const std::string out = RunOk({"pkcs11-tool", "--module", card.StandInModule(), "--list-slots"}).out;
  std::vector<std::pair<std::string, std::string>> readers;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Slot ", 0) == 0) readers.push_back({line.substr(line.find("): ") + 3), ""});
    const size_t label = line.find("token label");
    if (label != std::string::npos && !readers.empty()) readers.back().second = line.substr(line.find(": ", label) + 2);
  }
  return readers;
}

// The card controller over two readers: the labels and a reader index out of range.
TEST_F(CardAccessTest, ReaderChoiceOverTwoReaders) {
  pkcs->finalize();  // one module initialised at a time
  pkcs.reset();
  try {
    // Throws when no token has this label; only then is the second token created, so one already
    // there is used again.
    env().card.SlotOf(jvo_cmtest::kSecondLabel);
  } catch (const std::exception&) {
    env().card.CreateToken(jvo_cmtest::kSecondLabel, kSoPin, kPin);
  }
  jvo_testkit::CardBehaviour first;
  first.SetGuid("1234567890123456");
  env().card.SetBehaviour(kLabel, first);
  jvo_testkit::CardBehaviour second;
  // The GUID is 16 bytes, two set and 14 zero, with the size given because of the zeros. As it is
  // not all digits it is shown in hex: 0x01AB followed by 28 zeros.
  second.SetGuid(std::string("\x01\xAB", 2) + std::string(14, '\0'));
  env().card.SetBehaviour(jvo_cmtest::kSecondLabel, second);

  const auto readers = SlotsByTool(env().card);
  ASSERT_EQ(readers.size(), 2u);
  QStringList expected;
  for (const auto& reader : readers) {
    // The expected order is taken from the tool's listing, not assumed. The label is compared by
    // its beginning, so anything behind it does not matter.
    const bool isFirst = reader.second.rfind(jvo_cmtest::kSecondLabel, 0) != 0;
    expected.append(QString::fromStdString(reader.first) + "\n" +
                    (isFirst ? "1234 5678 9012 3456" : "0x01AB" + QString(28, QLatin1Char('0'))));
  }

  QSignalSpy messages(CommonDialog::getInstance(), &CommonDialog::messageRequested);
  CardManager manager(nullptr);
  const std::string module = env().card.StandInModule();
  // Widens the path character by character, which is right for ASCII paths only. The temporary
  // string lives until loadModule() has returned.
  manager.loadModule(std::wstring(module.begin(), module.end()).c_str());
  // At start with two readers: the first is read, then every reader is labelled.
  manager.selectSlot(true);
  EXPECT_EQ(manager.readerLabels(), expected);
  EXPECT_FALSE(manager.getModel()->isCardInfoEmpty());
  // Only the indexes 0 and 1 exist. The choice is refused with false and also reported in a
  // message.
  EXPECT_FALSE(manager.setSlot(5));
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_TRUE(messages.last().at(0).toString().contains("Error number: 9."))
      << messages.last().at(0).toString().toStdString();
}

// One line per exception kind, at the level asked for (an unknown level writes at Error).
TEST(ExceptionLog, OneLinePerKind) {
  RecordingLog::Clear();
  JVO_LogHelper::InitInterface(RecordingLog::Table(), 13);
  {
    JVO_LogHelper log(L"ExceptionLog");
    // 7 is not one of the known levels, so the line is recorded at 2. The other two keep the level
    // asked for, recorded as 3 for Warning and 5 for Debug.
    ILog::LogException(&log, L"login", JVOPKCS11Lib::PKCS11Exception(529, "C_Login"), 7);
    ILog::LogException(&log, L"setSlot", CardManagerException("No card reader selected."),
                       ILog::Warning);
    ILog::LogException(&log, L"parse", JVOPKIParser::PKIParserException(2), ILog::Debug);
  }
  // The recorder is detached as soon as the lines are written, so the three records are the test's
  // own.
  JVO_LogHelper::InitInterface(nullptr);
  const std::vector<jvo_testkit::LogRecord> records = RecordingLog::Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].text,
            L"login: JVOPKCS11 library threw an exception. (Error number: 529. Failing function: "
            L"C_Login. Description: The specified PIN is incorrect.)");
  EXPECT_EQ(records[1].level, 3);
  EXPECT_EQ(records[1].text, L"setSlot: CardManagerException caught. (Description: No card reader selected.)");
  EXPECT_EQ(records[2].level, 5);
  // Only the beginning and the description are fixed; the system error between them is left open.
  EXPECT_EQ(records[2].text.rfind(L"parse: JVOPKIParser exception caught. (Error number: 2. System error: ", 0), 0u)
      << std::string(records[2].text.begin(), records[2].text.end());
  EXPECT_NE(records[2].text.find(L"Description: No such file or directory."), std::wstring::npos);
}

TEST_F(CardAccessTest, PinChangeAndUnblockThroughTheCardInformation) {
  CCardInfo info;
  info.setPKCS11Interface(pkcs.get());
  // The worker belongs to the card information, so the recorder connects to it instead of making
  // one of its own.
  Reports reports(info.worker());
  int finished = 0;
  QObject::connect(info.worker(), &PKCSWorker::changePINFinished, &info, [&] { ++finished; });

  env().pinDialog.SetPinPair(kPin, "5678");
  info.changePIN();
  ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
  // The count is read right after the finish signal, so the message has to be sent before it.
  ASSERT_EQ(reports.messages.size(), 1u);
  EXPECT_EQ(reports.messages[0].text, "PIN was changed.");
  EXPECT_EQ(reports.messages[0].title, "Change PIN");
  EXPECT_EQ(reports.messages[0].icon, CommonDialog::information);
  std::vector<std::string> list = jvo_testkit::TestCard::Login(kLabel);
  list.push_back("--list-objects");
  // Asks the token through pkcs11-tool: the new PIN has to log in and the old one has to fail, so
  // success is not taken from the message alone.
  EXPECT_EQ(env().card.Tool(list, "", "5678").exitCode, 0);
  jvo_testkit::CommandResult old = env().card.Tool(list, "", kPin);
  EXPECT_NE(old.exitCode, 0);
  // Output and error text are searched together, so it does not matter which stream names the
  // error.
  EXPECT_NE((old.out + old.err).find("CKR_PIN_INCORRECT"), std::string::npos) << old.err;

  // A cancelled change still finishes.
  env().pinDialog.CancelPinPair();
  info.changePIN();
  // The finish signal has to come after a cancelled change too, since whoever waits for it would
  // otherwise wait for ever.
  ASSERT_TRUE(WaitFor([&] { return finished == 2; }));
  ASSERT_EQ(reports.messages.size(), 2u);
  EXPECT_EQ(reports.messages[1].text, "Operation was canceled.");
  EXPECT_EQ(reports.messages[1].title, "Change PIN");

  // Unblocking with the SO PIN sets a new user PIN.
  int unblocked = 0;
  QObject::connect(info.worker(), &PKCSWorker::unblockPINFinished, &info, [&] { ++unblocked; });
  // For unblocking, the first of the pair is the SO PIN and the second the new user PIN.
  env().pinDialog.SetPinPair(kSoPin, "2468");
  info.unblockPIN();
  ASSERT_TRUE(WaitFor([&] { return unblocked == 1; }));
  ASSERT_EQ(reports.messages.size(), 3u);
  EXPECT_EQ(reports.messages[2].text, "PIN was unblocked.");
  EXPECT_EQ(reports.messages[2].title, "Unblock PIN");
  // The user PIN is now 2468, while the other tests log in with kPin; they depend on the token
  // reset in TearDown().
  EXPECT_EQ(env().card.Tool(list, "", "2468").exitCode, 0);
  EXPECT_TRUE(reports.pkcsErrors.empty());
}

}  // namespace

}  // namespace card_access_test
