/*
 * Carries out card operations for the GUI and reports results, errors and progress through
 * signals. The import and delete jobs share one path: take the card, log in, show the progress
 * window, do the work, emit the result, then hide the window and log out, also after a caught
 * error. Errors go to the common dialog unless they show that the card changed, in which case a
 * single cardChanged signal is queued instead. The thread, the progress window and the change
 * notifier are process-wide single instances created on first use.
 */
#include "jvo/cardmanager/Workers.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <optional>

#include "jvo/LogHelper.h"

using JVOPKCS11Lib::PKCS11Exception;

namespace {

// A worker that has not been given the card access yet.
[[noreturn]] void ThrowNotInitialized() {
  throw CardManagerException(QCoreApplication::translate("QObject", "Application is not initialized."));
}

}  // namespace

// Signals that cross threads are queued with copies of their arguments, and Qt can only copy types
// it knows by name. Without this, such a signal would be dropped at run time with just a warning.
// The static makes later calls free.
void registerCardManagerMetaTypes() {
  static const bool done = [] {
    qRegisterMetaType<CardManagerException>("CardManagerException");
    qRegisterMetaType<JVOPKCS11Lib::PKCS11Exception>("JVOPKCS11Lib::PKCS11Exception");
    qRegisterMetaType<CommonDialog::IconType>("CommonDialog::IconType");
    qRegisterMetaType<PKCS11Interface*>("PKCS11Interface*");
    qRegisterMetaType<JVOPKIParser::Certificate>("JVOPKIParser::Certificate");
    qRegisterMetaType<EVP_PKEY*>("EVP_PKEY*");
    qRegisterMetaType<JVOPKCS11Lib::RSAPublicKey*>("JVOPKCS11Lib::RSAPublicKey*");
    qRegisterMetaType<JVOPKCS11Lib::X509Certificate*>("JVOPKCS11Lib::X509Certificate*");
    qRegisterMetaType<CK_OBJECT_HANDLE>("CK_OBJECT_HANDLE");
    qRegisterMetaType<CardCertType>("CardCertType");
    qRegisterMetaType<ModelCertType>("ModelCertType");
    return true;
  }();
  (void)done;
}

// ---- CardChange ----

CardChange* CardChange::getInstance() {
  static CardChange* instance = [] {
    auto* change = new CardChange();
    // The first call may come from a worker thread, so the object is moved to the application's
    // thread and cardChanged is emitted there. This needs the application to exist by the first
    // call.
    if (QCoreApplication::instance()) change->moveToThread(QCoreApplication::instance()->thread());
    return change;
  }();
  return instance;
}

bool CardChange::IsCardChange(const PKCS11Exception& e) {
  // The exception carries the library's own code, so each Cryptoki value is converted before the
  // comparison.
  for (CK_RV rv : {CKR_OBJECT_HANDLE_INVALID, CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED})
    if (e.code == PKCS11Exception::ConvertCryptokiErrorCode(rv)) return true;
  return false;
}

// Returns true when the error was taken over as a card change, which tells the caller not to show
// it as well.
bool CardChange::Announce(const PKCS11Exception& e) {
  if (!IsCardChange(e)) return false;
  CardChange* change = getInstance();
  // Only the first of several reports posts a call. If three operations fail before the receiving
  // thread gets to it, one cardChanged is emitted and not three.
  if (!change->m_pending.exchange(true)) {
    QMetaObject::invokeMethod(change, [change]() {
      // Cleared before the signal, so that a change found while its receivers run is announced
      // again.
      change->m_pending = false;
      emit change->cardChanged();
    }, Qt::QueuedConnection);
  }
  return true;
}

// ---- ThreadPool ----

ThreadPool* ThreadPool::getInstance() {
  static ThreadPool* pool = [] {
    // The types are registered before the thread starts, so they are known before any queued
    // signal can reach it.
    registerCardManagerMetaTypes();
    auto* thread = new ThreadPool();
    thread->start(QThread::InheritPriority);
    return thread;
  }();
  return pool;
}

void ThreadPool::finalize() {
  // quit only asks the event loop to end, and wait blocks until the running job is done. It
  // therefore has to be called from another thread, as a thread cannot wait for itself.
  quit();
  wait();
}

// ---- BusyIndicator ----

BusyIndicator* BusyIndicator::getInstance() {
  // The object belongs to the thread that asks for it first. As it creates windows, that has to be
  // the GUI thread.
  static BusyIndicator* instance = new BusyIndicator();
  return instance;
}

void BusyIndicator::ensureWindow() {
  // The window is made on first need. A failed attempt leaves m_window null, so the next message
  // or show tries again.
  if (m_window) return;
  if (!m_engine) {
    qWarning("%s", "BusyIndicator: no QML engine");
    return;
  }
  // A context of its own keeps the busyIndicator name out of the root context that other documents
  // share.
  auto* context = new QQmlContext(m_engine->rootContext());
  context->setContextProperty(QStringLiteral("busyIndicator"), this);
  QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/qml/JVOCommon/JVOProgressWindow.qml")));
  if (!component.isReady()) qWarning("%s", qPrintable(component.errorString()));
  QObject* window = component.isReady() ? component.create(context) : nullptr;
  if (!window) {
    delete context;
    return;
  }
  // The window's bindings need the context for as long as the window lives, so it is made a child
  // and goes with it. On the failure path above it has no parent and is deleted by hand.
  context->setParent(window);
  m_window = window;
}

void BusyIndicator::setMessage(const QString& message) {
  ensureWindow();
  if (m_window) m_window->setProperty("messageText", message);
}

void BusyIndicator::show() {
  ensureWindow();
  // The cast gives null both for a missing window and for a document whose root is not a window,
  // so both cases are skipped.
  if (auto* window = qobject_cast<QWindow*>(m_window)) window->show();
}

void BusyIndicator::hide() {
  if (auto* window = qobject_cast<QWindow*>(m_window)) window->hide();
}

void BusyIndicator::close() {
  delete m_window;
  // Deleting does not clear the pointer; null makes ensureWindow build a new window next time.
  m_window = nullptr;
}

IBusyIndicator::IBusyIndicator() {
  BusyIndicator* busy = BusyIndicator::getInstance();
  // Going through signals lets a job on another thread drive the window: the slot then runs on the
  // thread of the shared indicator and not on the caller's.
  connect(this, &IBusyIndicator::showCalled, busy, &BusyIndicator::show);
  connect(this, &IBusyIndicator::hideCalled, busy, &BusyIndicator::hide);
  connect(this, &IBusyIndicator::setMessageCalled, busy, &BusyIndicator::setMessage);
}

// ---- Worker ----

Worker::Worker() {
  registerCardManagerMetaTypes();
  CommonDialog* dialog = CommonDialog::getInstance();
  // Workers are not deleted by their users but go when the shared thread ends, so pointers to them
  // are good until ThreadPool::finalize.
  connect(ThreadPool::getWorkerThread(), &QThread::finished, this, &QObject::deleteLater);
  connect(this, &Worker::message, dialog,
          QOverload<const QString&, CommonDialog::IconType, const QString&>::of(
              &CommonDialog::displayMessage));
  connect(this, QOverload<const CardManagerException&>::of(&Worker::exceptionThrown), dialog,
          QOverload<const CardManagerException&>::of(&CommonDialog::displayException));
  connect(this, QOverload<const PKCS11Exception&>::of(&Worker::exceptionThrown), dialog,
          QOverload<const PKCS11Exception&>::of(&CommonDialog::displayException));
}

// Any result other than Cancelled is shown as a wrong PIN, so callers use this only after a login
// that did not succeed.
void Worker::displayLoginError(PKCS11Interface::LoginResult result) {
  if (result == PKCS11Interface::Cancelled)
    emit message(tr("Operation was canceled."), CommonDialog::information, tr("Login"));
  else
    emit message(tr("Incorrect PIN."), CommonDialog::error, tr("Error"));
}

// ---- PKCSWorker ----

PKCSWorker::PKCSWorker() : m_log(new JVO_LogHelper(L"PKCSWorker")) {}

PKCSWorker::~PKCSWorker() { delete m_log; }

// After true the caller has to log out again. After false the person has already been told, so the
// caller just stops.
bool PKCSWorker::loginForOperation() {
  const PKCS11Interface::LoginResult result = m_pkcs->login();
  if (result == PKCS11Interface::LoggedIn) return true;
  displayLoginError(result);
  return false;
}

// Takes over the key and frees it at the end, after success, a failed login or a caught error
// alike; the caller must not use it after the call.
void PKCSWorker::importKeyPair(EVP_PKEY* key, const JVOPKIParser::Certificate& correspondingCert,
                               CardCertType certType, bool importCertificate) {
  JVOPKCS11Lib::X509Certificate* certificate = nullptr;
  JVOPKCS11Lib::RSAPublicKey* publicKey = nullptr;
  bool busy = false;
  // Declared outside the try block so that the turn lasts until the function returns, after the
  // logout. It starts empty so that the check for m_pkcs comes first and an error while taking the
  // card is caught below.
  std::optional<CardLock::Guard> card;  // one turn on the card, the logout included
  try {
    if (!m_pkcs) ThrowNotInitialized();
    card.emplace();
    // A failed login does not return early here, as it does in the other jobs, because the key
    // still has to be freed.
    if (loginForOperation()) {
      busy = true;
      m_busy.setMessage(tr("Importing Key Pair"));
      m_busy.show();
      publicKey = m_pkcs->importRSAKey(key, correspondingCert);
      if (importCertificate) {
        m_busy.setMessage(tr("Importing Certificate"));
        certificate = m_pkcs->importCert(correspondingCert);
      }
      emit keyPairImportFinished(publicKey, certificate, certType);
      // The receiver of the signal now owns both objects. Clearing the pointers keeps the cleanup
      // below from freeing what was handed over; after an error they still hold whatever was
      // created.
      publicKey = nullptr;
      certificate = nullptr;
      m_log->Debug(L"importKeyPair: Operation in worker thread completed.");
    }
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"importKeyPair", e, ILog::Error);
    if (!CardChange::Announce(e)) emit exceptionThrown(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"importKeyPair", e, ILog::Error);
    emit exceptionThrown(e);
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"importKeyPair", e, ILog::Error);
    emit message(tr("Error while parsing the certificate."), CommonDialog::error,
                 Worker::tr("Error"));
  }
  if (m_pkcs) {
    m_pkcs->freeObject(certificate);
    m_pkcs->freeObject(publicKey);
  }
  // busy is set only after a successful login, so it also records that a logout is due and that
  // m_pkcs is not null.
  if (busy) {
    m_busy.hide();
    m_pkcs->logout();
  }
  EVP_PKEY_free(key);
}

void PKCSWorker::importCert(const JVOPKIParser::Certificate& cert, ModelCertType certType) {
  bool busy = false;
  std::optional<CardLock::Guard> card;  // one turn on the card, the logout included
  try {
    if (!m_pkcs) ThrowNotInitialized();
    card.emplace();
    // Nothing has to be undone at this point except the turn on the card, which the guard gives
    // back on return.
    if (!loginForOperation()) return;
    busy = true;
    m_busy.setMessage(tr("Importing Certificate"));
    m_busy.show();
    JVOPKCS11Lib::X509Certificate* certificate = m_pkcs->importCert(cert);
    // The certificate object goes to the receiver with the signal and is not freed here.
    emit certImportFinished(certificate, certType);
    m_log->Debug(L"importCert: Operation in worker thread completed.");
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"importCert", e, ILog::Error);
    if (!CardChange::Announce(e)) emit exceptionThrown(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"importCert", e, ILog::Error);
    emit exceptionThrown(e);
  }
  if (busy) {
    m_busy.hide();
    m_pkcs->logout();
  }
}

void PKCSWorker::deleteCert(CK_OBJECT_HANDLE handle) {
  bool busy = false;
  std::optional<CardLock::Guard> card;  // one turn on the card, the logout included
  try {
    if (!m_pkcs) ThrowNotInitialized();
    card.emplace();
    if (!loginForOperation()) return;
    busy = true;
    m_busy.setMessage(tr("Deleting Certificate"));
    m_busy.show();
    m_pkcs->destroyObject(handle);
    // Reached only when destroyObject did not throw, so receivers can take the certificate as gone
    // from the card.
    emit certDeleted();
    m_log->Debug(L"deleteCert: Operation in worker thread completed.");
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"deleteCert", e, ILog::Error);
    if (!CardChange::Announce(e)) emit exceptionThrown(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"deleteCert", e, ILog::Error);
    emit exceptionThrown(e);
  }
  if (busy) {
    m_busy.hide();
    m_pkcs->logout();
  }
}

void PKCSWorker::deleteKeyPair(CK_OBJECT_HANDLE handle, const QByteArray& keyID) {
  m_log->Debug(L"deleteKeyPair: Starting operation in worker thread.");
  bool busy = false;
  std::optional<CardLock::Guard> card;  // one turn on the card, the logout included
  try {
    if (!m_pkcs) ThrowNotInitialized();
    card.emplace();
    if (!loginForOperation()) return;
    busy = true;
    m_busy.setMessage(tr("Deleting Key Pair"));
    m_busy.show();
    // The private key is looked up before anything goes, so that a failed lookup leaves the
    // pair whole; a pair without a private key loses only its public key.
    const CK_OBJECT_HANDLE privateKey = m_pkcs->getPrivateKey(keyID);
    m_pkcs->destroyObject(handle);
    // Zero is the invalid handle in PKCS #11, so no object can be lost by treating it as "none".
    if (privateKey != 0) m_pkcs->destroyObject(privateKey);
    emit keyPairDeleted();
    m_log->Debug(L"deleteKeyPair: Operation in worker thread completed.");
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"deleteKeyPair", e, ILog::Error);
    if (!CardChange::Announce(e)) emit exceptionThrown(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"deleteKeyPair", e, ILog::Error);
    emit exceptionThrown(e);
  }
  if (busy) {
    m_busy.hide();
    m_pkcs->logout();
  }
}

// The job adds neither a guard nor a login or logout of its own around the call, and it shows no
// progress window.
void PKCSWorker::changePIN() {
  try {
    if (!m_pkcs) ThrowNotInitialized();
    m_pkcs->changePIN();
    emit message(tr("PIN was changed."), CommonDialog::information, tr("Change PIN"));
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"changePIN", e, ILog::Error);
    // Cancelling arrives as an exception too, so it is sorted out first and shown as information
    // and not as an error.
    if (e.code == JVOPKCS11Lib::PKCS11_FUNCTION_CANCELED)
      emit message(tr("Operation was canceled."), CommonDialog::information, tr("Change PIN"));
    else if (!CardChange::Announce(e))
      emit exceptionThrown(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"changePIN", e, ILog::Error);
    emit exceptionThrown(e);
  }
  // Sent after success, cancellation and caught errors alike, so a receiver can use it to end its
  // waiting state but not to conclude that the PIN changed.
  emit changePINFinished();
}

// Follows the same pattern as changePIN: a cancel is information, a card change is announced, and
// other caught errors go to the dialog.
void PKCSWorker::unblockPIN() {
  try {
    if (!m_pkcs) ThrowNotInitialized();
    m_pkcs->unlockPIN();
    emit message(tr("PIN was unblocked."), CommonDialog::information, tr("Unblock PIN"));
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"unblockPIN", e, ILog::Error);
    if (e.code == JVOPKCS11Lib::PKCS11_FUNCTION_CANCELED)
      emit message(tr("Operation was canceled."), CommonDialog::information, tr("Unblock PIN"));
    else if (!CardChange::Announce(e))
      emit exceptionThrown(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"unblockPIN", e, ILog::Error);
    emit exceptionThrown(e);
  }
  // Says only that the attempt is over; the outcome has already gone out in the signals above.
  emit unblockPINFinished();
}
