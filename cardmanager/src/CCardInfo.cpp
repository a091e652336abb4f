/*
 * Holds what the views show about the inserted card and its reader, and turns token flags and
 * memory figures into a PIN status, a PUK status and free space counts. Status reads run in the
 * caller's thread under the card lock and end in setters that signal real changes only. PIN change
 * and unblock go as signals to a worker object in the shared worker thread, whose finished signals
 * are passed on from here. The token library interface must be set before a status update; until
 * then updates do nothing.
 */
#include "jvo/cardmanager/CCardInfo.h"

#include "jvo/LogHelper.h"
#include "jvo/cardmanager/CardAccess.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/dialogs/ShownText.h"
#include "jvo/pkcs11/CardProperties.h"
#include "jvo/pkcs11/Slot.h"

using JVOPKCS11Lib::PKCS11Exception;

namespace {

// The most severe state wins, because a token may set several bits at once: user flags 0x30000
// (count low 0x10000 and final try 0x20000) give StatusFinalTry.
int StatusOf(unsigned long flags, unsigned long locked, unsigned long finalTry, unsigned long countLow) {
  if (flags & locked) return CCardInfo::StatusLocked;
  if (flags & finalTry) return CCardInfo::StatusFinalTry;
  if (flags & countLow) return CCardInfo::StatusCountLow;
  return CCardInfo::StatusOk;
}

}  // namespace

CCardInfo::CCardInfo(QObject* parent)
    : QObject(parent), m_worker(new PKCSWorker()), m_log(new JVO_LogHelper(L"CCardInfo")) {
  // The worker is created without a parent, since Qt refuses to move an object that has one. The
  // connections below are automatic, so with the two objects in different threads each call is
  // queued and the caller doesn't wait for the card.
  m_worker->moveToThread(ThreadPool::getWorkerThread());
  PKCSWorker* worker = m_worker;
  connect(this, &CCardInfo::pkcsInterfaceChanged, worker, &Worker::setPKCS11Interface);
  connect(this, &CCardInfo::changePINCalled, worker, &PKCSWorker::changePIN);
  connect(this, &CCardInfo::unblockPINCalled, worker, &PKCSWorker::unblockPIN);
  connect(worker, &PKCSWorker::changePINFinished, this, &CCardInfo::changePINFinished);
  connect(worker, &PKCSWorker::unblockPINFinished, this, &CCardInfo::unblockPINFinished);
}

CCardInfo::~CCardInfo() {
  // Deletion is left to the worker's own thread, which may still be running one of its slots. The
  // pointer is already null if the worker was destroyed earlier.
  if (m_worker) m_worker->deleteLater();
  delete m_log;
}

void CCardInfo::setPKCS11Interface(PKCS11Interface* pkcs) {
  m_pkcs = pkcs;
  emit pkcsInterfaceChanged(pkcs);
}

void CCardInfo::setReader(const QString& reader) {
  if (reader == m_reader) return;
  m_reader = reader;
  emit readerChanged();
}

void CCardInfo::setNumber(const QString& number) {
  if (number == m_number) return;
  m_number = number;
  emit numberChanged();
}

void CCardInfo::setType(const QString& type) {
  if (type == m_type) return;
  m_type = type;
  emit typChanged();
}

QString CCardInfo::getShownReader() const { return JVOShownText::Value(m_reader); }

QString CCardInfo::getShownType() const { return JVOShownText::Value(m_type); }

QString CCardInfo::getFreeCapacity() const {
  // -1 marks an unknown value; 0 is a real figure and shows as "0 B".
  if (m_freeCapacity == -1) return tr("unavailable information");
  return QString::number(m_freeCapacity) + QStringLiteral(" B");
}

QString CCardInfo::getFreeContainers() const {
  if (m_freeContainers == -1) return tr("unavailable information");
  return QString::number(m_freeContainers);
}

QString CCardInfo::getPINStatus() const {
  switch (m_pinStatus) {
    case StatusOk: return tr("pin_ok");
    case StatusCountLow: return tr("pin_count_low");
    case StatusFinalTry: return tr("pin_final_try");
    case StatusLocked: return tr("pin_locked");
    default: return tr("pin_status_unknown");
  }
}

QString CCardInfo::getPUKStatus() const {
  switch (m_pukStatus) {
    case StatusOk: return tr("puk_ok");
    case StatusCountLow: return tr("puk_count_low");
    case StatusFinalTry: return tr("puk_final_try");
    case StatusLocked: return tr("puk_locked");
    default: return tr("puk_status_unknown");
  }
}

void CCardInfo::setFreeCapacity(int value) {
  if (value == m_freeCapacity) return;
  m_freeCapacity = value;
  emit freeCapacityChanged();
}

void CCardInfo::setFreeContainers(int value) {
  if (value == m_freeContainers) return;
  m_freeContainers = value;
  emit freeContainersChanged();
}

// Each half catches its own card errors, so a failed PIN status read doesn't keep the memory
// figures from being read.
void CCardInfo::updateStatus() {
  updatePINStatus();
  updateMemoryStatus();
}

// The security officer's PIN flags supply the PUK status. Both states are computed first, then
// each is stored before its signal, so a slot reads the new value.
void CCardInfo::applyTokenFlags(unsigned long flags) {
  const int pin = StatusOf(flags, CKF_USER_PIN_LOCKED, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_COUNT_LOW);
  const int puk = StatusOf(flags, CKF_SO_PIN_LOCKED, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_COUNT_LOW);
  if (pin != m_pinStatus) {
    m_pinStatus = pin;
    emit PINStatusChanged();
  }
  if (puk != m_pukStatus) {
    m_pukStatus = puk;
    emit PUKStatusChanged();
  }
}

void CCardInfo::updatePINStatus() {
  if (!m_pkcs || !m_pkcs->getSlot()) return;
  try {
    CardLock::Guard guard;
    JVOPKCS11Lib::Slot* slot = m_pkcs->getSlot();
    // Without a token the last known status stays as it was.
    if (!slot->GetSlotInfo().IsTokenPresent()) return;
    applyTokenFlags(slot->GetTokenInfo().GetFlags());
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"updatePINStatus", e, ILog::Error);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"updatePINStatus", e, ILog::Error);
  }
}

void CCardInfo::updateMemoryStatus() {
  if (!m_pkcs || !m_pkcs->getSlot()) return;
  try {
    CardLock::Guard guard;
    JVOPKCS11Lib::Slot* slot = m_pkcs->getSlot();
    if (!slot->GetSlotInfo().IsTokenPresent()) return;
    CK_ULONG freeBytes = slot->GetTokenInfo().GetFreePublicMemory();
    try {
      const JVOPKCS11Lib::Gemalto::FreeSpaceInfo space =
          slot->GetGemaltoCardProperties().GetFreeSpaceInfo();
      setFreeContainers(static_cast<int>(space.freeKeyContainers));
      // The card's own figure is only a fallback for a token that doesn't report its free memory.
      if (freeBytes == CK_UNAVAILABLE_INFORMATION) freeBytes = space.freeCapacity;
    } catch (const PKCS11Exception& e) {
      // A card without this query still gets its capacity from the token info, with containers
      // unknown. Other errors go to the outer handlers, leaving both figures unchanged.
      if (e.code != JVOPKCS11Lib::PKCS11_NOT_SUPPORTED) throw;
      setFreeContainers(-1);
    }
    // Stored as a signed 32-bit value: an unavailable count reads -1.
    setFreeCapacity(static_cast<int>(static_cast<uint32_t>(freeBytes)));
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"updateMemoryStatus", e, ILog::Error);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"updateMemoryStatus", e, ILog::Error);
  }
}

PKCSWorker* CCardInfo::worker() const { return m_worker.data(); }
