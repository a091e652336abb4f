#include "jvo/cardmanager/Model.h"

#include <QLocale>

#include "jvo/LogHelper.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/PinDialogs.h"
#include "jvo/cardmanager/Workers.h"

namespace {

CPKIObject* Pki(QObject* object) { return static_cast<CPKIObject*>(object); }

bool IsType(const QObject* object, const char* type) {
  return static_cast<const CPKIObject*>(object)->getObjectType() == QLatin1String(type);
}

}  // namespace

CModel::CModel(QObject* parent)
    : QObject(parent), m_cardInfo(new CCardInfo()), m_log(new JVO_LogHelper(L"CModel")) {
  auto* worker = new PKCSWorker();
  worker->moveToThread(ThreadPool::getWorkerThread());
  m_worker = worker;
  connect(this, &CModel::pkcsInterfaceChanged, worker, &Worker::setPKCS11Interface);
  connect(this, &CModel::keyImportRequested, worker, &PKCSWorker::importKeyPair);
  connect(this, &CModel::certImportRequested, worker, &PKCSWorker::importCert);
  m_settings = new QSettings();
}

CModel::~CModel() {
  delete m_cardInfo;
  delete m_settings;
  qDeleteAll(m_authCerts);
  qDeleteAll(m_containers);
  if (m_worker) m_worker->deleteLater();
  delete m_log;
}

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

CPKIObject* CModel::getSelectedPKIObject() const {
  return m_selected ? m_selected : const_cast<CPKIObject*>(&m_placeholder);
}

void CModel::setSelectedPKIObject(CPKIObject* object) {
  m_log->Debug(L"setSelectedPKIObject: changing selectedPKIObject");
  m_selected = object == &m_placeholder ? nullptr : object;
  emit selectedPKIObjectChanged();
}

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

QString CModel::ContainerTitle(const CCertificate* cert) {
  return QStringLiteral("%1, %2").arg(
      cert->getCN(), QLocale::system().toString(cert->getValidFrom().date(), QLocale::ShortFormat));
}

void CModel::insertObject(CPKIObject* object) {
  object->setModel(this);
  setSelectedPKIObject(object);
  if (object->getObjectType() == QLatin1String("authCert")) {
    m_authCerts.append(object);
    emit authCertsChanged();
    return;
  }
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
  CContainer* twin = cert->getTwinId().isEmpty() ? nullptr : getContainerWithMatchingTwinCert(cert);
  if (twin) {
    twin->addPKIObject(cert);
    CContainer* lone = getContainerWithMatchingKeyPair(cert);
    if (!lone) {
      emit containersChanged();
      return;
    }
    auto* keyPair = static_cast<CKeyPair*>(lone->getPKIObjects().first());
    keyPair->setCertKind(cert->getCertKind());
    twin->addPKIObject(keyPair);
    lone->remove(keyPair, false);
    m_containers.removeOne(lone);
    emit containersChanged();
    delete lone;
    return;
  }
  if (CContainer* lone = getContainerWithMatchingKeyPair(cert)) {
    static_cast<CKeyPair*>(lone->getPKIObjects().first())->setCertKind(cert->getCertKind());
    lone->addPKIObject(cert);
    lone->setObjectTitle(ContainerTitle(cert));
    emit lone->objectTitleChanged();
    emit containersChanged();
    return;
  }
  auto* container = new CContainer();
  container->setModel(this);
  container->setObjectTitle(ContainerTitle(cert));
  emit container->objectTitleChanged();
  container->addPKIObject(cert);
  m_containers.append(container);
  emit containersChanged();
}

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
  if (m_selected == object) m_selected = nullptr;
  delete object;
}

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

CContainer* CModel::getContainerWithMatchingKeyPair(CPersonalCert* cert) const {
  for (QObject* c : m_containers) {
    auto* container = static_cast<CContainer*>(c);
    const QList<QObject*> objects = container->getPKIObjects();
    if (objects.size() == 1 && IsType(objects.first(), "keyPair") && Pki(objects.first())->getId() == cert->getId())
      return container;
  }
  return nullptr;
}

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

CAuthCert* CModel::findCACertificate(const QByteArray& subjectKeyId) const {
  if (subjectKeyId.isEmpty()) return nullptr;
  for (QObject* o : m_authCerts)
    if (static_cast<CAuthCert*>(o)->getSubjectKeyId() == subjectKeyId) return static_cast<CAuthCert*>(o);
  return nullptr;
}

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
  m_settings->sync();
}

QVariantList CModel::getSettings() {
  const bool keypad = m_settings->value(QStringLiteral("pinDialog/virtualKeybord"), true).toBool();
  const QString path = m_settings->value(QStringLiteral("log/filepath"), QString()).toString();
  m_log->InfoFormat(L"getSettings: loaded settings: virtualKeybord: %i, log file path: %ls", keypad ? 1 : 0,
                    path.toStdWString().c_str());
  return QVariantList{keypad, path};
}

void CModel::displayPINDialog() {
  if (m_pinPadMode) {
    JVOPIN::PINPadDialog(1, 1, 1);
    return;
  }
  unsigned long length = 0;
  m_pinEntered = JVOPIN::PINDialog(1, 1, &m_pin, &length, nullptr, nullptr) == 0;
}

PKCSWorker* CModel::worker() const { return m_worker.data(); }
