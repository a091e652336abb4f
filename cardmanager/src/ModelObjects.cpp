/*
 * Backs the card objects the user interface shows: certificates, key pairs and the containers that
 * own them. Reading a certificate runs in the caller's thread through LoadValue, whose exceptions
 * the view, export and trust actions turn into message dialogs. Deleting takes another path: the
 * object emits a request, its PKCSWorker handles it on the worker thread, and the worker's
 * finished signal leads the object to have the model remove it, which destroys it. The PKCS#11
 * interface has to be set before any of this, and setting it also passes it on to the worker.
 */
#include "jvo/cardmanager/ModelObjects.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <memory>

#include "jvo/LogHelper.h"
#include "jvo/ReplacingFile.h"
#include "jvo/cardmanager/CardAccess.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/OSCertUtils.h"
#include "jvo/cardmanager/PKIParser.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/dialogs/ShownText.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/Slot.h"

using JVOPKCS11Lib::PKCS11Exception;

namespace {

QString ObjectsErrorTitle() { return QCoreApplication::translate("CommonDialog", "Error"); }

CommonDialog* Messages() { return CommonDialog::getInstance(); }

// A worker for one object: on the worker thread, released with its owner.
PKCSWorker* NewWorker() {
  // Created without a parent, because Qt refuses to move an object that has one to another thread.
  // Its owner therefore has to release it explicitly.
  auto* worker = new PKCSWorker();
  worker->moveToThread(ThreadPool::getWorkerThread());
  return worker;
}

// The worker may be busy on its own thread, so it is not deleted directly: deleteLater leaves the
// destruction to that thread's event loop. A worker that is already gone reads as null here and is
// skipped.
void ReleaseWorker(QPointer<PKCSWorker>& worker) {
  if (worker) worker->deleteLater();
}

}  // namespace

void CPKIObject::setPKCS11Interface(PKCS11Interface* pkcs) {
  m_pkcs = pkcs;
  // The worker gets the pointer through this signal, queued when it is emitted from another
  // thread. A removal requested afterwards from the same thread is queued behind it, so the worker
  // has the new interface by then.
  emit pkcsInterfaceChanged(pkcs);
}

// ---- CCertificate ----

CCertificate::CCertificate() : m_log(new JVO_LogHelper(L"CCertificate")) {
  PKCSWorker* worker = NewWorker();
  m_worker = worker;
  // The default connection type looks at the receiver's thread on each emit. The first two slots
  // therefore run on the worker thread, and certDeleted comes back to the thread this object lives
  // in.
  connect(this, &CPKIObject::pkcsInterfaceChanged, worker, &Worker::setPKCS11Interface);
  connect(this, &CCertificate::certRemovalRequested, worker, &PKCSWorker::deleteCert);
  connect(worker, &PKCSWorker::certDeleted, this, &CCertificate::certRemovalFinished);
}

CCertificate::~CCertificate() {
  ReleaseWorker(m_worker);
  delete m_log;
}

QString CCertificate::getCN() const {
  // The subject is matched as text with one attribute per line, so the capture stops at the line
  // break: "CN=Card Holder\nO=Org" gives "Card Holder". With several CN entries the first one
  // wins; with none the result is empty.
  static const QRegularExpression cn(QStringLiteral("CN=([^\n]*)"));
  const QRegularExpressionMatch match = cn.match(m_subject);
  return match.hasMatch() ? match.captured(1) : QString();
}

QString CCertificate::containerTitle() const {
  // Both values go into one arg call, which fills the places in a single pass. With chained calls,
  // a "%2" inside the common name would be taken for a placeholder.
  return QStringLiteral("%1, %2").arg(
      JVOShownText::Value(getCN()),
      JVOShownText::Value(QLocale::system().toString(m_validFrom.date(), QLocale::ShortFormat)));
}

QString CCertificate::getShownSubject() const { return JVOShownText::NameLines(m_subject); }

QString CCertificate::getShownIssuer() const { return JVOShownText::NameLines(m_issuer); }

QString CCertificate::algorithmToString() const {
  switch (m_keyAlgorithm) {
    case 0: return QStringLiteral("RSA");
    case 1: return QStringLiteral("DSA");
    case 2: return QStringLiteral("Diffie-Hellman");
    case 3: return QStringLiteral("EC");
    default: return QStringLiteral("Unknown");
  }
}

QString CCertificate::getValidityPeriod() const {
  const QLocale locale = QLocale::system();
  return QStringLiteral("%1 %2 %3 %4 %5 %6")
      .arg(tr("from"), locale.toString(m_validFrom.date(), QLocale::ShortFormat),
           locale.toString(m_validFrom.time(), QLocale::LongFormat), tr("to"),
           locale.toString(m_validTo.date(), QLocale::ShortFormat),
           locale.toString(m_validTo.time(), QLocale::LongFormat));
}

QString CCertificate::getKeyType() const {
  // A key algorithm of 0 and a size of 2048 give "RSA (2048 bits)" with an English catalogue.
  return QStringLiteral("%1 (%2 %3)").arg(algorithmToString()).arg(m_keySize).arg(tr("bits"));
}

QString CCertificate::getCertTypeText() const {
  // Every kind other than 0 counts as standard here, while CPersonalCert::getObjectTitle tells 1
  // apart from the remaining values.
  return m_certKind == 0 ? tr("qualified_cert") : tr("standard_cert");
}

// Reads the encoded certificate from the card on each call; nothing is cached. It throws
// CardManagerException when no interface is set and PKCS11Exception when the handle does not yield
// an X.509 certificate, so callers must be ready for both.
QByteArray CCertificate::LoadValue() {
  if (!m_pkcs) throw CardManagerException(QCoreApplication::translate("QObject", "Application is not initialized."));
  // The deleter hands the object back through FreeObject on every way out, including the throw
  // below.
  std::unique_ptr<JVOPKCS11Lib::Object, void (*)(JVOPKCS11Lib::Object*)> object(
      m_pkcs->loadObject(m_handle), [](JVOPKCS11Lib::Object* o) { JVOPKCS11Lib::Slot::FreeObject(o); });
  // The cast gives null both for a missing object and for one of another type, so one check covers
  // the two.
  auto* certificate = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(object.get());
  if (!certificate) PKCS11Exception::Throw(3, "Attribute::GetValue");
  const JVOPKCS11Lib::PKCS11Array<unsigned char>& value = certificate->value.GetValue();
  // This constructor makes a deep copy, which is needed because the loaded object is released as
  // the function returns.
  return QByteArray(reinterpret_cast<const char*>(value.GetData()), static_cast<int>(value.GetSize()));
}

void CCertificate::detailCert() {
  m_log->Debug(L"detailCert: Showing detail of certificate");
  try {
    m_log->Debug(L"detailCert: Loading certificate data from the smart card.");
    const QByteArray der = LoadValue();
    // A nonzero result means the bytes were empty or not a DER certificate. On success the call
    // returns as soon as the window is open, without waiting for it to be closed.
    if (JVOOS_DisplayCert(der.constData(), der.size()) != 0) {
      m_log->Error(L"Display certificate detail error");
      Messages()->displayMessage(tr("Error in displaying certificate detail."), CommonDialog::error,
                                 ObjectsErrorTitle());
    }
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"detailCert", e, ILog::Error);
    Messages()->displayMessage(tr("Error while parsing the certificate."), CommonDialog::error, ObjectsErrorTitle());
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"detailCert", e, ILog::Error);
    // When Announce returns true, no error dialog is shown here.
    if (!CardChange::Announce(e)) Messages()->displayException(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"detailCert", e, ILog::Error);
    Messages()->displayException(e);
  }
}

void CCertificate::exportCert(const QUrl& filepath) {
  m_log->DebugFormat(L"exportCert: Exporting certificate to filepath '%ls'",
                     filepath.toString().toStdWString().c_str());
  // A URL that is not a local file gives an empty path, which the extension check then rejects.
  const QString path = filepath.toLocalFile();
  // Takes what follows the last dot: "/tmp/a.b.pem" gives "pem". Without a dot, lastIndexOf
  // returns -1 and mid(0) yields the whole path, so the check below tests for the dot separately.
  // The comparison is case-sensitive.
  const QString suffix = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
  const bool der = suffix == QLatin1String("der");
  if (path.lastIndexOf(QLatin1Char('.')) < 0 || (!der && suffix != QLatin1String("pem"))) {
    m_log->Error(L"exportCert: Unsupported file extension for certificate export.");
    Messages()->displayMessage(tr("File type is not supported."), CommonDialog::error, tr("Export certificate"));
    return;
  }
  // Whether the file can be written is found before the card is read (a folder that cannot take
  // it costs no card access). The content takes the chosen file's place only when complete:
  // whatever fails, that file stays as it was. A writable file where no new file can be made (a
  // folder not the user's, a file mounted onto its path) is overwritten in place once the whole
  // content is ready.
  const std::string narrow = QFile::encodeName(path).toStdString();
  try {
    // The probe is destroyed at the end of this block with nothing written through it; what counts
    // is whether its constructor throws.
    jvo::ReplacingFile probe(narrow);
  } catch (const jvo::FileError& e) {
    // A failed probe alone does not end the export. It stops only if the existing file cannot be
    // written in place either.
    if (!jvo::ReplacingFile::WritableInPlace(narrow)) {
      m_log->ErrorFormat(L"exportCert: failed to open file '%ls'", path.toStdWString().c_str());
      m_log->Error(QString::fromLocal8Bit(e.what()).toStdWString().c_str());
      Messages()->displayMessage(
          QStringLiteral("%1 \"%2\"").arg(tr("Failed to open file"), JVOShownText::Value(path)),
          CommonDialog::error, ObjectsErrorTitle());
      return;
    }
  }
  try {
    m_log->Debug(L"exportCert: Loading certificate data from the smart card.");
    const QByteArray bytes = LoadValue();
    QByteArray out;
    if (der) {
      m_log->Debug(L"exportCert: Exporting certificate in DER format.");
      out = bytes;
    } else {
      m_log->Debug(L"exportCert: Exporting certificate in PEM format.");
      // Only the PEM branch parses the certificate, so bytes that do not parse raise the parser
      // exception here, before the chosen file is touched. The DER branch writes the card's bytes
      // unchanged.
      const JVOPKIParser::Certificate parsed(
          JVOPKIParser::Vector<unsigned char>(bytes.constBegin(), bytes.constEnd()));
      const std::string pem = parsed.ExportPEM();
      out = QByteArray(pem.data(), static_cast<int>(pem.size()));
    }
    // Empty content counts as a failed write, so the chosen file is never replaced by an empty
    // one. A FileError clears the same flag, and both cases end in the message below.
    bool written = !out.isEmpty();
    if (written) {
      try {
        jvo::ReplacingFile::Write(narrow, out.constData(), static_cast<size_t>(out.size()), true);
      } catch (const jvo::FileError& e) {
        m_log->Error(QString::fromLocal8Bit(e.what()).toStdWString().c_str());
        written = false;
      }
    }
    if (!written) {
      m_log->ErrorFormat(L"exportCert: failed to write data to file '%ls'", path.toStdWString().c_str());
      Messages()->displayMessage(
          QStringLiteral("%1 \"%2\"").arg(tr("Failed to write data to file"), JVOShownText::Value(path)),
          CommonDialog::error, ObjectsErrorTitle());
      return;
    }
    Messages()->displayMessage(
        QStringLiteral("%1\n\n%2")
            .arg(tr("Certificate succesfully exported to file"), JVOShownText::Value(path)),
        CommonDialog::information, tr("Certificate export"));
    m_log->Debug(L"exportCert: Certificate succesfully exported");
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"exportCert", e, ILog::Error);
    Messages()->displayMessage(tr("Error while parsing the certificate."), CommonDialog::error, ObjectsErrorTitle());
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"exportCert", e, ILog::Error);
    if (!CardChange::Announce(e)) Messages()->displayException(e);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"exportCert", e, ILog::Error);
    Messages()->displayException(e);
  }
}

void CCertificate::deleteCert() {
  m_log->Debug(L"deleteCert: Entering function.");
  // Only asks for the removal and returns. The object stays in the model until the worker reports
  // certDeleted.
  emit certRemovalRequested(m_handle);
}

void CCertificate::certRemovalFinished() {
  // Logging has to come before the removal, since m_log is deleted along with this object. Nothing
  // may touch a member after removeObject.
  m_log->Debug(L"certRemovalFinished: Certificate succesfully deleted.");
  if (m_model) m_model->removeObject(this);  // destroys this object
}

// ---- CPersonalCert, CAuthCert ----

QString CPersonalCert::getObjectTitle() const {
  const QString cn = JVOShownText::Value(getCN());
  // Kinds 0 and 1 get a translated prefix; any other kind shows the bare name.
  if (m_certKind == 0) return QStringLiteral("%1 %2").arg(tr("QC"), cn);
  if (m_certKind == 1) return QStringLiteral("%1 %2").arg(tr("SC"), cn);
  return cn;
}

QString CPersonalCert::getShownMpsvId() const { return JVOShownText::Value(m_mpsvId); }

void CAuthCert::addToTrusted() {
  try {
    const QByteArray der = LoadValue();
    // Zero is the only success value: the certificate is then in the user's database with its
    // trust set.
    if (JVOOS_ImportCertToTrusted(der.constData(), der.size()) != 0)
      Messages()->displayMessage(tr("Error while adding certificate to trusted."), CommonDialog::error,
                                 ObjectsErrorTitle());
    else
      Messages()->displayMessage(tr("Certificate successfully added to trusted."),
                                 CommonDialog::information, tr("Info"));
  } catch (const JVOPKIParser::PKIParserException&) {
    Messages()->displayMessage(tr("Error while parsing the certificate."), CommonDialog::error, ObjectsErrorTitle());
  } catch (const PKCS11Exception& e) {
    if (!CardChange::Announce(e)) Messages()->displayException(e);
  } catch (const CardManagerException& e) {
    Messages()->displayException(e);
  }
}

// ---- CContainer ----

CContainer::~CContainer() {
  // The list is emptied before the objects are deleted, so code that reaches this container during
  // their destruction finds no dangling pointers in m_objects.
  const QList<QObject*> objects = m_objects;
  m_objects.clear();
  qDeleteAll(objects);
}

QString CContainer::getObjectTitle() const { return m_title.isEmpty() ? tr("new_key_pair") : m_title; }

// Keeps personal certificates at the front. A new object goes right after the leading run of them:
// adding X to [P1, P2, K] gives [P1, P2, X, K]. Other kinds therefore stand newest first, while
// personal certificates keep their order of arrival.
void CContainer::addPKIObject(CPKIObject* object) {
  int at = 0;
  while (at < m_objects.size() &&
         static_cast<CPKIObject*>(m_objects.at(at))->getObjectType() == QLatin1String("personalCert"))
    ++at;
  m_objects.insert(at, object);
  emit contentsChanged();
}

// Takes the object out of the list without deleting it, so the caller becomes responsible for it.
// An object that is not in the list gives false, with no signal and no change of selection.
bool CContainer::remove(QObject* object, bool select) {
  const int at = m_objects.indexOf(object);
  if (at < 0) return false;
  m_objects.removeAt(at);
  // Runs after removeAt so that the removed object cannot be selected again, and before
  // contentsChanged so that listeners already find the new selection. An emptied container selects
  // null.
  if (select && m_model)
    m_model->setSelectedPKIObject(m_objects.isEmpty() ? nullptr : static_cast<CPKIObject*>(m_objects.first()));
  emit contentsChanged();
  return true;
}

// ---- CKeyPair ----

CKeyPair::CKeyPair() : m_log(new JVO_LogHelper(L"CKeyPair")) {
  // addPKIObject compares this string, so a key pair is placed behind the personal certificates.
  m_objectType = QStringLiteral("keyPair");
  PKCSWorker* worker = NewWorker();
  m_worker = worker;
  connect(this, &CPKIObject::pkcsInterfaceChanged, worker, &Worker::setPKCS11Interface);
  connect(this, &CKeyPair::keyPairRemovalRequested, worker, &PKCSWorker::deleteKeyPair);
  connect(worker, &PKCSWorker::keyPairDeleted, this, &CKeyPair::keyPairRemovalFinished);
}

CKeyPair::~CKeyPair() {
  ReleaseWorker(m_worker);
  delete m_log;
}

QString CKeyPair::getObjectTitle() const {
  if (m_certKind == 0) return QStringLiteral("%1 %2").arg(tr("QC"), tr("key_pair"));
  if (m_certKind == 1) return QStringLiteral("%1 %2").arg(tr("SC"), tr("key_pair"));
  return tr("key_pair");
}

QString CKeyPair::getOrigin() const { return m_imported ? tr("key_imported") : tr("key_generated"); }

QString CKeyPair::getPurpose() const { return m_exchange ? tr("exchange_key") : tr("signature_key"); }

QString CKeyPair::getKeyType() const { return QStringLiteral("RSA (%1 %2)").arg(m_keySize).arg(tr("bits")); }

void CKeyPair::deleteKeyPair() {
  m_log->Debug(L"deleteKeyPair: Entering function.");
  // As with certificates, this returns before the card is changed; keyPairRemovalFinished follows
  // once the worker reports success.
  emit keyPairRemovalRequested(m_handle, m_id);
}

void CKeyPair::keyPairRemovalFinished() {
  m_log->Debug(L"keyPairRemovalFinished: Key pair succesfully deleted.");
  if (m_model) m_model->removeObject(this);  // destroys this object
}

// Gives null once the worker has been destroyed, because the QPointer clears itself.
PKCSWorker* CCertificate::worker() const { return m_worker.data(); }

PKCSWorker* CKeyPair::worker() const { return m_worker.data(); }
