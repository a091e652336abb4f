// What the card section shows: reader, card number and type, free memory and containers, and
// the PIN and PUK states; it also starts the PIN change and unblocking on the worker thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class JVO_LogHelper;
class PKCS11Interface;
class PKCSWorker;

class CCardInfo : public QObject {
  Q_OBJECT
  // The reader's and the card's own texts as the card section shows them (isolated).
  Q_PROPERTY(QString reader READ getShownReader WRITE setReader NOTIFY readerChanged)
  Q_PROPERTY(QString number READ getNumber WRITE setNumber NOTIFY numberChanged)
  Q_PROPERTY(QString type READ getShownType WRITE setType NOTIFY typChanged)
  Q_PROPERTY(QString freeCapacity READ getFreeCapacity NOTIFY freeCapacityChanged)
  Q_PROPERTY(QString freeContainers READ getFreeContainers NOTIFY freeContainersChanged)
  Q_PROPERTY(QString PINStatus READ getPINStatus NOTIFY PINStatusChanged)
  Q_PROPERTY(QString PUKStatus READ getPUKStatus NOTIFY PUKStatusChanged)
  Q_PROPERTY(bool PINBlocked READ isPINBlocked NOTIFY PINStatusChanged)

 public:
  // 0 ok, 1 count low, 2 final try, 3 locked, 4 unknown.
  enum Status { StatusOk = 0, StatusCountLow = 1, StatusFinalTry = 2, StatusLocked = 3, StatusUnknown = 4 };

  explicit CCardInfo(QObject* parent = nullptr);
  ~CCardInfo() override;

  QString getReader() const { return m_reader; }
  QString getNumber() const { return m_number; }
  QString getType() const { return m_type; }
  QString getShownReader() const;
  QString getShownType() const;
  void setReader(const QString& reader);
  void setNumber(const QString& number);
  void setType(const QString& type);
  QString getFreeCapacity() const;
  QString getFreeContainers() const;
  QString getPINStatus() const;
  QString getPUKStatus() const;
  bool isPINBlocked() const { return m_pinStatus == StatusLocked; }

  // The card access the refreshes read through (not owned); also handed to the worker.
  void setPKCS11Interface(PKCS11Interface* pkcs);
  PKCSWorker* worker() const;

  Q_INVOKABLE void changePIN() { emit changePINCalled(); }
  Q_INVOKABLE void unblockPIN() { emit unblockPINCalled(); }
  Q_INVOKABLE void updateStatus();

 public slots:
  void changePINFinished() { updatePINStatus(); }
  void unblockPINFinished() { updatePINStatus(); }

 signals:
  void readerChanged();
  void numberChanged();
  void typChanged();
  void freeCapacityChanged();
  void freeContainersChanged();
  void PINStatusChanged();
  void PUKStatusChanged();
  void pkcsInterfaceChanged(PKCS11Interface* pkcs);
  void changePINCalled();
  void unblockPINCalled();

 private:
  friend class CardInfoFactory;
  // PIN and PUK states from the token flags, each signalled when it changes.
  void applyTokenFlags(unsigned long flags);
  void updatePINStatus();
  void updateMemoryStatus();
  void setFreeCapacity(int value);
  void setFreeContainers(int value);

  QString m_reader;
  QString m_number;
  QString m_type;
  int m_freeCapacity = -1;
  int m_freeContainers = -1;
  int m_pinStatus = StatusUnknown;
  int m_pukStatus = StatusUnknown;
  PKCS11Interface* m_pkcs = nullptr;
  QPointer<PKCSWorker> m_worker;  // released with the object
  JVO_LogHelper* m_log;
};
