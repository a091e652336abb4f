/*
 * Holds the card's contents for the user interface and runs the imports. Authority certificates
 * form a plain list; personal certificates and key pairs lie in containers, where a certificate,
 * its key pair and its twin belong together. An import reads a file into m_importBuffer, checks
 * the certificate against the objects already loaded, and sends a request signal to a worker in
 * another thread. The worker's finished signals come back with the new card objects, which are
 * converted and placed by insertObject(). PKCS #12 files take a detour through a password window,
 * so the buffer must survive until importFromPFX() runs.
 */
#include "jvo/cardmanager/Model.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

#include "jvo/LogHelper.h"
#include "jvo/NamedFile.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/CardAccess.h"
#include "jvo/cardmanager/Factories.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/dialogs/ShownText.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/Slot.h"

namespace {

// An unchecked downcast for entries of m_authCerts and of containers. Entries of m_containers are
// CContainer objects and must not go through it.
CPKIObject* Pki(QObject* object) { return static_cast<CPKIObject*>(object); }

bool IsType(const QObject* object, const char* type) {
  return static_cast<const CPKIObject*>(object)->getObjectType() == QLatin1String(type);
}

}  // namespace

CModel::CModel(QObject* parent)
    : QObject(parent), m_cardInfo(new CCardInfo()), m_log(new JVO_LogHelper(L"CModel")) {
  // The worker gets no parent, since an object with a parent cannot be moved to another thread. As
  // it lives in that thread, the connections below are queued: a request signal returns at once,
  // and the finished slots run in the model's own thread.
  auto* worker = new PKCSWorker();
  worker->moveToThread(ThreadPool::getWorkerThread());
  m_worker = worker;
  connect(this, &CModel::pkcsInterfaceChanged, worker, &Worker::setPKCS11Interface);
  connect(this, &CModel::keyImportRequested, worker, &PKCSWorker::importKeyPair);
  connect(this, &CModel::certImportRequested, worker, &PKCSWorker::importCert);
  connect(worker, &PKCSWorker::keyPairImportFinished, this, &CModel::keyImportFinished);
  connect(worker, &PKCSWorker::certImportFinished, this, &CModel::certImportFinished);
  m_settings = new QSettings();
}

CModel::~CModel() {
  delete m_cardInfo;
  delete m_settings;
  qDeleteAll(m_authCerts);
  qDeleteAll(m_containers);
  // The worker belongs to another thread, so it is deleted by that thread's event loop and not
  // from here.
  if (m_worker) m_worker->deleteLater();
  delete m_log;
}

// Takes ownership and deletes the previous object. Passing the current object again does nothing,
// which keeps it from being deleted while in use. Null, or information without a card number,
// counts as empty.
void CModel::setCardInfo(CCardInfo* info) {
  m_log->Debug(L"setCardInfo: start");
  if (info == m_cardInfo) return;
  m_log->Debug(L"setCardInfo: changing CardInfo instance");
  delete m_cardInfo;
  m_cardInfo = info;
  const bool empty = !info || info->getNumber().isEmpty();
  m_log->Debug(empty ? L"setCardInfo: changing to true" : L"setCardInfo: changing to false");
  setCardInfoEmpty(empty);
}

void CModel::setCardInfoEmpty(bool empty) {
  if (empty == m_cardInfoEmpty) return;
  m_cardInfoEmpty = empty;
  m_log->Debug(L"setCardInfoEmpty: emit cardInfoEmptyChanged()");
  emit cardInfoEmptyChanged();
}

// Does not return null: with nothing selected the caller gets the placeholder object, whose
// properties can still be read.
CPKIObject* CModel::getSelectedPKIObject() const {
  return m_selected ? m_selected : const_cast<CPKIObject*>(&m_placeholder);
}

void CModel::setSelectedPKIObject(CPKIObject* object) {
  m_log->Debug(L"setSelectedPKIObject: changing selectedPKIObject");
  // The placeholder handed out by the getter may come back here and is stored as null, so
  // m_selected is null whenever nothing is selected.
  m_selected = object == &m_placeholder ? nullptr : object;
  emit selectedPKIObjectChanged();
}

// Takes ownership of the listed objects and deletes those that drop out: going from A, B to B, C
// deletes A alone. Lists are compared by pointer. The selection is not touched, so a caller that
// replaces the list must first clear a selection pointing into it, as
// ModelFactory::createDataModel() does.
void CModel::setAuthCerts(const QList<QObject*>& list) {
  if (list == m_authCerts) return;
  m_log->Debug(L"setAuthCerts: changing AuthCerts instance");
  const QList<QObject*> old = m_authCerts;
  m_authCerts = list;
  for (QObject* object : old)
    if (!list.contains(object)) delete object;
  emit authCertsChanged();
}

void CModel::setContainers(const QList<QObject*>& list) {
  if (list == m_containers) return;
  m_log->Debug(L"setContainers: changing Containers instance");
  const QList<QObject*> old = m_containers;
  m_containers = list;
  for (QObject* object : old)
    if (!list.contains(object)) delete object;
  emit containersChanged();
}

// Takes ownership, selects the object and finds its place. A key pair joins the container of its
// certificate if that has no pair yet. A personal certificate tries its twin's container first,
// then one that holds just its key pair. Whatever finds no partner gets a new container.
void CModel::insertObject(CPKIObject* object) {
  object->setModel(this);
  setSelectedPKIObject(object);
  if (object->getObjectType() == QLatin1String("authCert")) {
    m_authCerts.append(object);
    emit authCertsChanged();
    return;
  }
  // An object that is neither kind of certificate is treated as a key pair.
  if (object->getObjectType() != QLatin1String("personalCert")) {
    auto* keyPair = static_cast<CKeyPair*>(object);
    if (CContainer* container = getContainerWithMatchingCert(keyPair)) {
      container->addPKIObject(keyPair);
      emit containersChanged();
      return;
    }
    auto* container = new CContainer();
    container->setModel(this);
    container->addPKIObject(keyPair);
    m_containers.append(container);
    emit containersChanged();
    return;
  }
  auto* cert = static_cast<CPersonalCert*>(object);
  // Without a twin id no twin is looked for, since certificates with an empty id would match each
  // other.
  CContainer* twin = cert->getTwinId().isEmpty() ? nullptr : getContainerWithMatchingTwinCert(cert);
  if (twin) {
    twin->addPKIObject(cert);
    // The certificate's key pair may already lie alone in a container of its own. It moves along:
    // with {cert A, key A} and {key B}, inserting twin B leaves one container with all four
    // objects.
    CContainer* lone = getContainerWithMatchingKeyPair(cert);
    if (!lone) {
      emit containersChanged();
      return;
    }
    // first() is the key pair, because the search returns only containers that hold exactly one
    // object of that type.
    auto* keyPair = static_cast<CKeyPair*>(lone->getPKIObjects().first());
    keyPair->setCertKind(cert->getCertKind());
    twin->addPKIObject(keyPair);
    lone->remove(keyPair, false);
    // The emptied container leaves the list before the signal and is deleted after it, so
    // listeners do not meet it.
    m_containers.removeOne(lone);
    emit containersChanged();
    delete lone;
    return;
  }
  if (CContainer* lone = getContainerWithMatchingKeyPair(cert)) {
    // A pair without a certificate has no kind or title to show, so both are taken from the
    // certificate that now joins it.
    static_cast<CKeyPair*>(lone->getPKIObjects().first())->setCertKind(cert->getCertKind());
    lone->addPKIObject(cert);
    lone->setObjectTitle(cert->containerTitle());
    emit lone->objectTitleChanged();
    emit containersChanged();
    return;
  }
  auto* container = new CContainer();
  container->setModel(this);
  container->setObjectTitle(cert->containerTitle());
  emit container->objectTitleChanged();
  container->addPKIObject(cert);
  m_containers.append(container);
  emit containersChanged();
}

// Removes the object from the model and deletes it. An object the model does not hold is left
// alone and stays with the caller. The deletion comes last, after list and selection have stopped
// referring to the object.
void CModel::removeObject(CPKIObject* object) {
  if (object->getObjectType() == QLatin1String("authCert")) {
    if (!m_authCerts.removeOne(object)) return;
    setSelectedPKIObject(m_authCerts.isEmpty() ? nullptr : Pki(m_authCerts.first()));
    emit authCertsChanged();
    delete object;
    return;
  }
  CContainer* holder = nullptr;
  for (QObject* c : m_containers)
    if (static_cast<CContainer*>(c)->contains(object)) {
      holder = static_cast<CContainer*>(c);
      break;
    }
  if (!holder) return;
  holder->remove(object, true);
  if (holder->getPKIObjects().isEmpty()) RemoveContainer(holder);
  // If the container was removed, the selection has already moved on. Otherwise the object may
  // still be selected, and m_selected must not point at it after the deletion.
  if (m_selected == object) m_selected = nullptr;
  delete object;
}

// Moves the selection to the first object of the first remaining container, or to nothing if there
// is none. The container is deleted after the signals, when neither the list nor the selection
// refers to it.
void CModel::RemoveContainer(CContainer* container) {
  m_containers.removeOne(container);
  CPKIObject* first = nullptr;
  if (!m_containers.isEmpty()) {
    const QList<QObject*> objects = static_cast<CContainer*>(m_containers.first())->getPKIObjects();
    if (!objects.isEmpty()) first = Pki(objects.first());
  }
  setSelectedPKIObject(first);
  emit containersChanged();
  delete container;
}

// Finds a container whose first object is a personal certificate with the same twin id and which
// has no certificate of this kind yet. If kinds 0 and 1 are both present, the pair is complete and
// the container is passed over. The caller must rule out an empty twin id.
CContainer* CModel::getContainerWithMatchingTwinCert(CPersonalCert* cert) const {
  for (QObject* c : m_containers) {
    auto* container = static_cast<CContainer*>(c);
    const QList<QObject*> objects = container->getPKIObjects();
    if (objects.isEmpty() || !IsType(objects.first(), "personalCert")) continue;
    if (static_cast<CPersonalCert*>(objects.first())->getTwinId() != cert->getTwinId()) continue;
    bool sameKind = false;
    for (QObject* o : objects)
      if (IsType(o, "personalCert") && static_cast<CPersonalCert*>(o)->getCertKind() == cert->getCertKind())
        sameKind = true;
    if (!sameKind) return container;
  }
  return nullptr;
}

// Matches just a container whose sole object is the key pair with the certificate's id.
// insertObject() relies on this when it takes the first object as a key pair.
CContainer* CModel::getContainerWithMatchingKeyPair(CPersonalCert* cert) const {
  for (QObject* c : m_containers) {
    auto* container = static_cast<CContainer*>(c);
    const QList<QObject*> objects = container->getPKIObjects();
    if (objects.size() == 1 && IsType(objects.first(), "keyPair") && Pki(objects.first())->getId() == cert->getId())
      return container;
  }
  return nullptr;
}

// Looks at objects with the pair's id and ignores the others. In {cert 1, key 1, cert 2} a new key
// 2 finds its place, because key 1 has another id; a second key 1 does not.
CContainer* CModel::getContainerWithMatchingCert(CKeyPair* keyPair) const {
  for (QObject* c : m_containers) {
    auto* container = static_cast<CContainer*>(c);
    bool certificate = false, pair = false;
    for (QObject* o : container->getPKIObjects()) {
      if (Pki(o)->getId() != keyPair->getId()) continue;
      if (IsType(o, "keyPair"))
        pair = true;
      else
        certificate = true;
    }
    if (certificate && !pair) return container;
  }
  return nullptr;
}

// An empty identifier matches nothing: certificates without a subject key identifier are not
// duplicates of one another.
CPersonalCert* CModel::findPersonalCertificate(const QByteArray& subjectKeyId) const {
  if (subjectKeyId.isEmpty()) return nullptr;
  for (QObject* c : m_containers)
    for (QObject* o : static_cast<CContainer*>(c)->getPKIObjects())
      if (IsType(o, "personalCert") && static_cast<CPersonalCert*>(o)->getSubjectKeyId() == subjectKeyId)
        return static_cast<CPersonalCert*>(o);
  return nullptr;
}

// Serves two questions: whether a CA certificate is already on the card, by its own key
// identifier, and whether an issuer is, by the authority key identifier of the certificate to
// import.
CAuthCert* CModel::findCACertificate(const QByteArray& subjectKeyId) const {
  if (subjectKeyId.isEmpty()) return nullptr;
  for (QObject* o : m_authCerts)
    if (static_cast<CAuthCert*>(o)->getSubjectKeyId() == subjectKeyId) return static_cast<CAuthCert*>(o);
  return nullptr;
}

// Identifies a key pair by its modulus, compared byte for byte, and not by its id, which a pair
// from a file does not have yet.
CKeyPair* CModel::findKeyPair(const QByteArray& modulus) const {
  if (modulus.isEmpty()) return nullptr;
  for (QObject* c : m_containers)
    for (QObject* o : static_cast<CContainer*>(c)->getPKIObjects())
      if (IsType(o, "keyPair") && static_cast<CKeyPair*>(o)->getModulus() == modulus)
        return static_cast<CKeyPair*>(o);
  return nullptr;
}

void CModel::saveSettings(bool virtualKeybord, const QString& filepath) {
  m_log->InfoFormat(L"saveSettings: new settings: virtualKeybord: %i, log file path: %ls",
                    virtualKeybord ? 1 : 0, filepath.toStdWString().c_str());
  m_settings->setValue(QStringLiteral("pinDialog/virtualKeybord"), virtualKeybord);
  m_settings->setValue(QStringLiteral("log/filepath"), filepath);
  // Writes the values to permanent storage now and does not wait for QSettings to do so later.
  m_settings->sync();
}

// Returns the keypad switch first and the log path second; callers depend on that order. Before
// anything is saved, the keypad is on and the path is empty. The key names must stay the same as
// in saveSettings().
QVariantList CModel::getSettings() {
  const bool keypad = m_settings->value(QStringLiteral("pinDialog/virtualKeybord"), true).toBool();
  const QString path = m_settings->value(QStringLiteral("log/filepath"), QString()).toString();
  m_log->InfoFormat(L"getSettings: loaded settings: virtualKeybord: %i, log file path: %ls", keypad ? 1 : 0,
                    path.toStdWString().c_str());
  return QVariantList{keypad, path};
}

void CModel::displayPINDialog() {
  // With a PIN pad the PIN is not typed into this program, so m_pin and m_pinEntered are left as
  // they are.
  if (m_pinPadMode) {
    JVOPIN::PINPadDialog(1, 1, 1);
    return;
  }
  unsigned long length = 0;
  m_pinEntered = JVOPIN::PINDialog(1, 1, &m_pin, &length, nullptr, nullptr) == 0;
}

PKCSWorker* CModel::worker() const { return m_worker.data(); }

// ---- imports ----

namespace {

// Uses the translation context of CommonDialog, so the title has the same translation as the one
// that class sets itself.
QString ErrorTitle() { return QCoreApplication::translate("CommonDialog", "Error"); }

void Show(const QString& text, CommonDialog::IconType icon, const QString& title) {
  CommonDialog::getInstance()->displayMessage(text, icon, title);
}

QByteArray ToQ(const JVOPKIParser::Vector<unsigned char>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

JVOPKIParser::Certificate ParseDer(const QByteArray& der) {
  return JVOPKIParser::Certificate(Converter::QByteArrayToByteVector(der));
}

}  // namespace

QString CModel::FileMessage(const QString& reason, const QString& path) {
  return QStringLiteral("%1 \"%2\"").arg(reason, JVOShownText::Value(path));
}

// Logs and shows the refusal itself, so callers just return. A certificate without an authority
// key identifier is refused as well, since an empty identifier matches no CA certificate.
bool CModel::IssuerOnCard(const JVOPKIParser::Certificate& cert, const wchar_t* logLine) {
  if (findCACertificate(ToQ(cert.GetAuthorityKeyId()))) return true;
  m_log->Warning(logLine);
  Show(tr("Import of this personal certificate is not allowed. Issuer's certificate was not found."),
       CommonDialog::error, ErrorTitle());
  return false;
}

bool CModel::ReadImportFile(const wchar_t* operation, const QString& path, QByteArray& bytes) {
  // A certificate, a PKCS#12 file or a CMF container holds kilobytes: one of 16 MiB is none. A
  // FIFO is not waited for, a device not read.
  std::string read, why;
  // Cleared first, so that after a failure the buffer does not still hold the previous file.
  bytes.clear();
  if (!jvo::ReadNamedFile(QFile::encodeName(path).toStdString(), 16 << 20, read, &why)) {
    m_log->ErrorFormat(L"%ls: failed to open file '%ls': %s", operation, path.toStdWString().c_str(), why.c_str());
    return false;
  }
  // The limit of 16 << 20, or 16777216 bytes, keeps the size within an int. An empty result also
  // returns true, and the callers test for it themselves.
  bytes = QByteArray(read.data(), static_cast<int>(read.size()));
  return true;
}

void CModel::importAuthCert(const QUrl& filepath) {
  m_log->DebugFormat(L"importAuthCert: Importing CA certificate from filepath '%ls'.",
                     filepath.toString().toStdWString().c_str());
  importCert(filepath, ModelCertType::CA);
}

void CModel::importPersonalCert(const QUrl& filepath) {
  m_log->DebugFormat(L"importPersonalCert: Importing personal certificate from filepath '%ls'.",
                     filepath.toString().toStdWString().c_str());
  importCert(filepath, ModelCertType::Personal);
}

// Reads the file, gets a certificate out of it according to the file's suffix, checks it and asks
// the worker to write it. Nothing is written to the card here: the result arrives later in
// certImportFinished(). A failed check shows its reason and ends the import.
void CModel::importCert(const QUrl& filepath, ModelCertType certType) {
  const QString path = filepath.toLocalFile();
  if (!ReadImportFile(L"importCert", path, m_importBuffer)) {
    Show(FileMessage(tr("Failed to open file"), path), CommonDialog::error, ErrorTitle());
    return;
  }
  if (m_importBuffer.isEmpty()) {
    m_log->ErrorFormat(L"importCert: failed to read data from file '%ls'", path.toStdWString().c_str());
    Show(FileMessage(tr("Failed to read file"), path), CommonDialog::error, ErrorTitle());
    return;
  }
  const QString suffix = QFileInfo(path).suffix();
  // Refused before any parsing. CA certificates are accepted solely in the format whose signature
  // is checked below.
  if (certType == ModelCertType::CA && suffix != QLatin1String("cmf")) {
    m_log->Error(L"Wrong file extension. CA certifiate can be imported only from a .cmf file");
    Show(tr("CA certificate can be imported only from a .cmf file."), CommonDialog::error, ErrorTitle());
    return;
  }
  try {
    JVOPKIParser::Certificate cert;
    if (suffix == QLatin1String("cmf")) {
      CMFFile cmf(m_importBuffer);
      // The certificate is taken out of the container after the verification has succeeded, not
      // before.
      const CMFVerificationResult::Result result = cmf.Verify();
      if (result != CMFVerificationResult::Valid) {
        DisplayCMFVerificationResult(result);
        return;
      }
      cert = ParseDer(cmf.GetCertificate());
    } else if (suffix == QLatin1String("pem")) {
      cert.Import(JVOPKIParser::StlString(std::string(m_importBuffer.constData(), m_importBuffer.size()).c_str()));
    } else if (suffix == QLatin1String("der") || suffix == QLatin1String("cer")) {
      cert = ParseDer(m_importBuffer);
    } else if (suffix == QLatin1String("pfx") || suffix == QLatin1String("p12")) {
      // The data stay in m_importBuffer, and importFromPFX() goes on with them once the user has
      // given the password.
      showPasswordDialog();
      return;
    } else {
      m_log->Error(L"Unknown file extension. Aborting import.");
      Show(tr("File type not supported."), CommonDialog::error, ErrorTitle());
      return;
    }
    if (certType == ModelCertType::Personal) {
      if (cert.IsCA()) {
        m_log->Warning(L"importCert: Selected file contains CA certificate. Aborting import.");
        Show(tr("The specified certificate is not a personal certificate."), CommonDialog::error, ErrorTitle());
        return;
      }
      // The duplicate check comes before the issuer check, so a certificate already on the card is
      // reported as such even if its issuer is missing.
      if (findPersonalCertificate(ToQ(cert.GetSubjectKeyId()))) {
        m_log->Info(L"importCert: Certificate is already present on the smart card. Aborting import.");
        Show(tr("The specified certificate is already stored on the smart card."), CommonDialog::information,
             tr("Certificate import"));
        return;
      }
      if (!IssuerOnCard(cert, L"importCert: Issuer's certificate is not present on the smart card, import is not "
                              L"permitted."))
        return;
      emit certImportRequested(cert, ModelCertType::Personal);
      return;
    }
    if (!cert.IsCA()) {
      m_log->Warning(L"importCert: Selected file does not contain CA certificate. Aborting import.");
      Show(tr("The specified certificate is not a CA certificate."), CommonDialog::error, ErrorTitle());
      return;
    }
    if (findCACertificate(ToQ(cert.GetSubjectKeyId()))) {
      m_log->Info(L"importCert: Certificate is already present on the smart card. Aborting import.");
      Show(tr("The specified certificate is already stored on the smart card."), CommonDialog::information,
           tr("Certificate import"));
      return;
    }
    emit certImportRequested(cert, ModelCertType::CA);
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"importCert", e, ILog::Error);
    Show(tr("Error while parsing the certificate."), CommonDialog::error, ErrorTitle());
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    ILog::LogException(m_log, L"importCert", e, ILog::Error);
    // When Announce() returns true, no second message is shown for the same exception.
    if (!CardChange::Announce(e)) CommonDialog::getInstance()->displayException(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"importCert", e, ILog::Error);
    CommonDialog::getInstance()->displayException(e);
  }
}

void CModel::DisplayCMFVerificationResult(CMFVerificationResult::Result result) {
  QString reason;
  switch (result) {
    case CMFVerificationResult::BadMagic: reason = tr("Magic number is invalid."); break;
    case CMFVerificationResult::BadSignatureLength: reason = tr("Wrong length of the signature."); break;
    case CMFVerificationResult::BadSignature: reason = tr("The signature of the CMF file is invalid."); break;
    // Covers any result without a text of its own. The caller has already sorted out Valid.
    default: reason = tr("Unknown error."); break;
  }
  Show(QStringLiteral("%1\n%2: %3").arg(tr("CMF file verification failed."), tr("Reason"), reason),
       CommonDialog::error, ErrorTitle());
}

// Checks the suffix and reads the file, then leaves the rest to importFromPFX(), which the
// password window triggers. A file of another type is dropped from the buffer, so no later
// password can be applied to it.
void CModel::importKeyPair(const QUrl& filepath) {
  m_log->DebugFormat(L"importKeypair: Importing key pair from filepath '%ls'", filepath.toString().toStdWString().c_str());
  const QString path = filepath.toLocalFile();
  if (!ReadImportFile(L"importKeyPair", path, m_importBuffer)) {
    Show(FileMessage(tr("failed_to_open_file"), path), CommonDialog::error, tr("Key pair import"));
    return;
  }
  const QString suffix = QFileInfo(path).suffix();
  if (suffix != QLatin1String("pfx") && suffix != QLatin1String("p12")) {
    m_importBuffer.clear();
    m_log->Error(L"Unsupported file extension for key pairs. Aborting import");
    Show(tr("File type not supported."), CommonDialog::error, ErrorTitle());
    return;
  }
  if (m_importBuffer.isEmpty()) {
    m_log->ErrorFormat(L"importKeyPair: failed to read data from file '%ls'", path.toStdWString().c_str());
    Show(FileMessage(tr("failed_to_read_file"), path), CommonDialog::error, tr("Key pair import"));
    return;
  }
  showPasswordDialog();
}

// Opens the password window and returns without waiting. If the window cannot be made, this is
// logged and the import simply does not go on.
void CModel::showPasswordDialog() {
  QQmlComponent* component =
      m_engine ? new QQmlComponent(m_engine, QUrl(QStringLiteral("qrc:/qml/JVOCommon/JVODialogPassword.qml")))
               : nullptr;
  if (!component || !component->isReady()) {
    m_log->Warning(L"showPasswordDialog: component JVODialogPassword.qml not ready!");
    delete component;
    return;
  }
  QObject* window = component->create(m_engine->rootContext());
  // The window does not need the component it was created from.
  delete component;
  if (!window) return;
  // The signal is declared in QML, so there is no C++ member to point to and the connection has to
  // be made by name.
  connect(window, SIGNAL(givenPassword(QString)), this, SLOT(importFromPFX(QString)));
  m_log->Debug(L"showPasswordDialog: showing showPasswordDialog.qml");
  if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
    connect(quick, &QWindow::visibleChanged, quick, [quick](bool visible) {
      if (!visible) quick->deleteLater();
    });
    quick->show();
  }
}

// Takes the certificate and, if there is one, the key from the buffered file and compares both
// with the card. Depending on what is new, it asks the worker for the key with or without the
// certificate, or for the certificate alone.
void CModel::importFromPFX(const QString& password) {
  m_log->DebugFormat(L"Data size: %d", m_importBuffer.size());
  // d2i_PKCS12() moves the pointer it is given, so it gets one of its own.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_importBuffer.constData());
  std::unique_ptr<PKCS12, void (*)(PKCS12*)> p12(d2i_PKCS12(nullptr, &p, m_importBuffer.size()), PKCS12_free);
  if (!p12) {
    m_log->Error(L"importFromPFX: d2i_PKCS12() failed.");
    Show(tr("Failed to import data from PFX file."), CommonDialog::error, ErrorTitle());
    return;
  }
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  QByteArray secret = password.toUtf8();
  // Empties OpenSSL's error queue, so the error examined below comes from this parse and not from
  // an earlier call.
  ERR_clear_error();
  const int parsed = PKCS12_parse(p12.get(), secret.constData(), &rawKey, &rawCert, nullptr);
  // Overwrites the UTF-8 copy of the password before any of the exits below. Unlike a plain
  // memset(), this call is not optimised away.
  OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
  // Both results get an owner before the first return, so they are freed on each path.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(rawKey, EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> x509(rawCert, X509_free);
  if (!parsed) {
    // OpenSSL 3: the library and reason of the error, not its low bits.
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) == ERR_LIB_PKCS12 && ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE) {
      m_log->Error(L"importFromPFX: Incorrect password.");
      Show(tr("Incorrect password."), CommonDialog::error, ErrorTitle());
    } else {
      m_log->Error(L"importFromPFX: Parsing error.");
      Show(tr("Failed to parse the PFX file."), CommonDialog::error, ErrorTitle());
    }
    return;
  }
  // Parsing can succeed for a file that has no certificate belonging to a key. A missing key is
  // accepted further down, a missing certificate is not.
  if (!x509) {
    m_log->Error(L"importFromPFX: Parsing certificate error.");
    Show(tr("Failed to parse the certificate from the PFX file."), CommonDialog::error, ErrorTitle());
    return;
  }
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    m_log->Error(L"importFromPFX: Unsupported key type.");
    Show(tr("Key type is not supported."), CommonDialog::error, ErrorTitle());
    return;
  }
  // With a null pointer i2d_X509() allocates the buffer itself, and OPENSSL_free() has to release
  // it once the bytes are copied.
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509.get(), &der);
  if (length < 1) {
    m_log->Error(L"importFromPFX: Error while converting certificate to DER.");
    Show(tr("Failed to import the certificate."), CommonDialog::error, ErrorTitle());
    return;
  }
  const QByteArray certDer(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  try {
    const JVOPKIParser::Certificate cert = ParseDer(certDer);
    CardCertType kind = CardCertType::NoCertificate;
    const bool writeCert = !findPersonalCertificate(ToQ(cert.GetSubjectKeyId()));
    if (!writeCert) {
      m_log->Info(L"importFromPFX: Certificate is already present on the smart card.");
      // When the certificate is not written again, the new key pair takes its kind from the one on
      // the card; keyImportFinished() gets it back as certType.
      kind = static_cast<CardCertType>(findPersonalCertificate(ToQ(cert.GetSubjectKeyId()))->getCertKind());
    }
    if (!IssuerOnCard(cert, L"importFromPFX: Issuer's certificate is not present on the smart card, import is "
                            L"not permitted."))
      return;
    bool writeKey = false;
    if (key) {
      // A null pointer makes OpenSSL allocate the number, and BN_free() accepts null if that
      // failed. For a 2048-bit key the modulus takes 256 bytes.
      BIGNUM* n = nullptr;
      QByteArray modulus;
      if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n)) {
        modulus.resize(BN_num_bytes(n));
        BN_bn2bin(n, reinterpret_cast<unsigned char*>(modulus.data()));
      }
      BN_free(n);
      writeKey = !findKeyPair(modulus);
      if (!writeKey) m_log->Info(L"importFromPFX: Key pair is already present on the smart card.");
    }
    if (writeKey) {
      // release() gives the key away with the signal, so from here on the receiver has to free it.
      // The flag tells whether the certificate is to be written too.
      emit keyImportRequested(key.release(), cert, kind, writeCert);
    } else if (writeCert) {
      emit certImportRequested(cert, ModelCertType::Personal);
    } else {
      Show(tr("The specified key pair is already stored on the smart card."), CommonDialog::information,
           tr("Key pair import"));
    }
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"importFromPFX", e, ILog::Error);
    Show(tr("Error while parsing the certificate."), CommonDialog::error, ErrorTitle());
  }
}

// Receives the card objects the worker has written; either may be null. The model's own objects
// are built from copies of their data, so both are released at the end, whether or not building
// them failed.
void CModel::keyImportFinished(JVOPKCS11Lib::RSAPublicKey* pubKey, JVOPKCS11Lib::X509Certificate* pkcsCert,
                               CardCertType certType) {
  try {
    int kind = static_cast<int>(certType);
    if (pkcsCert) {
      CPersonalCert* cert = PersonalCertFactory(m_pkcs).createFromPKCSCertificate(pkcsCert);
      // The kind read from the new certificate replaces the one sent along, and the key pair below
      // gets it.
      kind = cert->getCertKind();
      // The certificate goes in before the key pair, so insertObject() finds its container when
      // the pair follows.
      insertObject(cert);
    }
    if (pubKey) {
      CKeyPair* pair = KeyPairFactory(m_pkcs).createFromPKCSKey(pubKey);
      pair->setCertKind(kind);
      insertObject(pair);
    }
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    ILog::LogException(m_log, L"keyImportFinished", e, ILog::Error);
    CommonDialog::getInstance()->displayException(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"keyImportFinished", e, ILog::Error);
    CommonDialog::getInstance()->displayException(e);
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"keyImportFinished", e, ILog::Error);
    Show(tr("Error while parsing the certificate."), CommonDialog::error, ErrorTitle());
  }
  ReleaseObject(pubKey);
  ReleaseObject(pkcsCert);
}

// The type that went out with the request comes back and selects the factory. Exceptions are
// caught here, so the card object is released below in either case.
void CModel::certImportFinished(JVOPKCS11Lib::X509Certificate* pkcsCert, ModelCertType certType) {
  try {
    if (certType == ModelCertType::Personal)
      insertObject(PersonalCertFactory(m_pkcs).createFromPKCSCertificate(pkcsCert));
    else
      insertObject(AuthCertFactory(m_pkcs).createFromPKCSCertificate(pkcsCert));
    m_log->Debug(L"certImportFinished: Import successful.");
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    ILog::LogException(m_log, L"certImportFinished", e, ILog::Error);
    CommonDialog::getInstance()->displayException(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"certImportFinished", e, ILog::Error);
    CommonDialog::getInstance()->displayException(e);
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"certImportFinished", e, ILog::Error);
    Show(tr("Error while parsing the certificate."), CommonDialog::error, ErrorTitle());
  }
  ReleaseObject(pkcsCert);
}

// Accepts null, which spares keyImportFinished() a check for parts that were not written. Without
// a current interface the object is freed through the static Slot function.
void CModel::ReleaseObject(JVOPKCS11Lib::Object* object) {
  if (!object) return;
  if (m_pkcs)
    m_pkcs->freeObject(object);
  else
    JVOPKCS11Lib::Slot::FreeObject(object);
}
