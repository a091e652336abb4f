// Card writes on the one worker thread: the thread holder, the worker base with its message
// and exception signals, the card worker, and the progress window with its thread-safe proxy.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

#include "jvo/cardmanager/CardAccess.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/ModelTypes.h"
#include "jvo/cardmanager/PKIParser.h"
#include "jvo/pkcs11/Object.h"

class JVO_LogHelper;
class QQmlEngine;

Q_DECLARE_METATYPE(JVOPKIParser::Certificate)
Q_DECLARE_OPAQUE_POINTER(EVP_PKEY*)
Q_DECLARE_METATYPE(EVP_PKEY*)
Q_DECLARE_METATYPE(JVOPKCS11Lib::RSAPublicKey*)
Q_DECLARE_METATYPE(JVOPKCS11Lib::X509Certificate*)

// Registers the types that cross threads in queued signals (once; start-up calls it).
void registerCardManagerMetaTypes();

class ThreadPool : public QThread {
  Q_OBJECT

 public:
  // Made and started on first use.
  static ThreadPool* getInstance();
  static QThread* getWorkerThread() { return getInstance(); }
  // Ends the thread's loop and waits for it; the workers are deleted then.
  void finalize();

 private:
  ThreadPool() = default;
};

// A card taken out and put back: its sessions and object handles are stale, so an operation
// fails with an invalid object or session handle, or a removed device. Announce() tells the card
// controller from any thread (one announcement waits at a time), which reads the card again.
class CardChange : public QObject {
  Q_OBJECT

 public:
  // Made on the GUI thread (the card controller asks first).
  static CardChange* getInstance();
  // True, and the change announced, when the error is one of a changed card.
  static bool Announce(const JVOPKCS11Lib::PKCS11Exception& e);
  static bool IsCardChange(const JVOPKCS11Lib::PKCS11Exception& e);

 signals:
  void cardChanged();

 private:
  CardChange() = default;
  std::atomic<bool> m_pending{false};
};

// The progress window, on the GUI thread.
class BusyIndicator : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)

 public:
  static BusyIndicator* getInstance();
  void setEngine(QQmlEngine* engine) { m_engine = engine; }
  QString windowTitle() const { return tr("Operation in progress"); }
  void close();
  QObject* window() const { return m_window; }

 public slots:
  void setMessage(const QString& message);
  void show();
  void hide();

 signals:
  void windowTitleChanged();

 private:
  BusyIndicator() = default;
  void ensureWindow();
  QObject* m_window = nullptr;
  QQmlEngine* m_engine = nullptr;
};

// The worker side of the progress window: each call becomes a queued call on the GUI thread.
class IBusyIndicator : public QObject {
  Q_OBJECT

 public:
  IBusyIndicator();
  void show() { emit showCalled(); }
  void hide() { emit hideCalled(); }
  void setMessage(const QString& message) { emit setMessageCalled(message); }

 signals:
  void showCalled();
  void hideCalled();
  void setMessageCalled(const QString& message);
};

class Worker : public QObject {
  Q_OBJECT

 public:
  Worker();
  IBusyIndicator& busyIndicator() { return m_busy; }

 public slots:
  void setPKCS11Interface(PKCS11Interface* pkcs) { m_pkcs = pkcs; }

 signals:
  void message(const QString& text, CommonDialog::IconType icon, const QString& title);
  void exceptionThrown(const JVOPKCS11Lib::PKCS11Exception& e);
  void exceptionThrown(const CardManagerException& e);

 protected:
  void displayMessage(const QString& text, CommonDialog::IconType icon, const QString& title) {
    emit message(text, icon, title);
  }
  void displayLoginError(PKCS11Interface::LoginResult result);

  PKCS11Interface* m_pkcs = nullptr;
  IBusyIndicator m_busy;
};

class PKCSWorker : public Worker {
  Q_OBJECT

 public:
  PKCSWorker();
  ~PKCSWorker() override;

 public slots:
  // The key is the worker's from now on and freed when the operation ends.
  void importKeyPair(EVP_PKEY* key, const JVOPKIParser::Certificate& correspondingCert,
                     CardCertType certType, bool importCertificate);
  void importCert(const JVOPKIParser::Certificate& cert, ModelCertType certType);
  void deleteCert(CK_OBJECT_HANDLE handle);
  void deleteKeyPair(CK_OBJECT_HANDLE handle, const QByteArray& keyID);
  void changePIN();
  void unblockPIN();

 signals:
  void keyPairImportFinished(JVOPKCS11Lib::RSAPublicKey* pubKey,
                             JVOPKCS11Lib::X509Certificate* pkcsCert, CardCertType certType);
  void certImportFinished(JVOPKCS11Lib::X509Certificate* pkcsCert, ModelCertType certType);
  void certDeleted();
  void keyPairDeleted();
  void changePINFinished();
  void unblockPINFinished();

 private:
  // Logs in; reports a failed login and answers false.
  bool loginForOperation();
  JVO_LogHelper* m_log;
};
