// The objects of the card as the user interface shows them: CA certificates, personal
// certificates, key pairs and the containers that group a holder's certificates with the key
// pair. Each knows its handle and id on the card and offers the detail views' actions.
#pragma once

#include <p11-kit/pkcs11.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "jvo/cardmanager/ModelTypes.h"

class CModel;
class JVO_LogHelper;
class PKCS11Interface;
class PKCSWorker;

class CPKIObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString objectType READ getObjectType CONSTANT)
  Q_PROPERTY(QString objectTitle READ getObjectTitle NOTIFY objectTitleChanged)

 public:
  explicit CPKIObject(QObject* parent = nullptr) : QObject(parent) {}

  QString getObjectType() const { return m_objectType; }
  virtual QString getObjectTitle() const { return m_title; }
  // The stored title (tree label of CA certificates and titled containers).
  void setObjectTitle(const QString& title) { m_title = title; }
  QString getStoredTitle() const { return m_title; }

  QByteArray getId() const { return m_id; }
  void setId(const QByteArray& id) { m_id = id; }
  CK_OBJECT_HANDLE getHandle() const { return m_handle; }
  void setHandle(CK_OBJECT_HANDLE handle) { m_handle = handle; }
  PKCS11Interface* getPKCS11Interface() const { return m_pkcs; }
  // Also hands the interface to the object's worker.
  void setPKCS11Interface(PKCS11Interface* pkcs);
  CModel* getModel() const { return m_model; }
  void setModel(CModel* model) { m_model = model; }

 signals:
  void objectTitleChanged();
  void pkcsInterfaceChanged(PKCS11Interface* pkcs);

 protected:
  QString m_objectType;
  QString m_title;
  QByteArray m_id;
  CK_OBJECT_HANDLE m_handle = 0;
  PKCS11Interface* m_pkcs = nullptr;
  CModel* m_model = nullptr;
};

class CCertificate : public CPKIObject {
  Q_OBJECT
  // The names as the views show them: each attribute's value isolated.
  Q_PROPERTY(QString subject READ getShownSubject CONSTANT)
  Q_PROPERTY(QString issuer READ getShownIssuer CONSTANT)
  Q_PROPERTY(QString validFromTo READ getValidityPeriod CONSTANT)
  Q_PROPERTY(QString serialNo READ getSerialNo CONSTANT)
  Q_PROPERTY(QString keyType READ getKeyType CONSTANT)
  Q_PROPERTY(QString certType READ getCertTypeText CONSTANT)
  Q_PROPERTY(QString certTypeAcro READ getCertTypeAcro CONSTANT)

 public:
  using CertType = CardCertType;

  CCertificate();
  ~CCertificate() override;

  QString getSubject() const { return m_subject; }
  void setSubject(const QString& subject) { m_subject = subject; }
  QString getIssuer() const { return m_issuer; }
  void setIssuer(const QString& issuer) { m_issuer = issuer; }
  QString getShownSubject() const;
  QString getShownIssuer() const;
  QString getSerialNo() const { return m_serialNo; }
  void setSerialNo(const QString& serialNo) { m_serialNo = serialNo; }
  int getCertKind() const { return m_certKind; }
  void setCertKind(int kind) { m_certKind = kind; }
  QDateTime getValidFrom() const { return m_validFrom; }
  QDateTime getValidTo() const { return m_validTo; }
  void setValidity(const QDateTime& from, const QDateTime& to) {
    m_validFrom = from;
    m_validTo = to;
  }
  // 0 RSA, 1 DSA, 2 Diffie-Hellman, 3 EC, other unknown.
  void setKeyAlgorithm(int algorithm) { m_keyAlgorithm = algorithm; }
  void setKeySize(int bits) { m_keySize = bits; }
  QByteArray getSubjectKeyId() const { return m_subjectKeyId; }
  void setSubjectKeyId(const QByteArray& ski) { m_subjectKeyId = ski; }

  QString getCN() const;
  // The tree label of a container of this certificate: its common name and the short date of
  // its validity start, each isolated.
  QString containerTitle() const;
  QString algorithmToString() const;
  QString getValidityPeriod() const;
  QString getKeyType() const;
  QString getCertTypeText() const;
  QString getCertTypeAcro() const { return m_certKind == 0 ? QStringLiteral("QC") : QStringLiteral("SC"); }
  PKCSWorker* worker() const;

  Q_INVOKABLE void detailCert();
  Q_INVOKABLE void exportCert(const QUrl& filepath);
  Q_INVOKABLE void deleteCert();

 public slots:
  void certRemovalFinished();

 signals:
  void certRemovalRequested(CK_OBJECT_HANDLE handle);

 protected:
  // The DER certificate read again from the card.
  QByteArray LoadValue();

  QString m_subject;
  QString m_issuer;
  QString m_serialNo;
  int m_certKind = 1;
  QDateTime m_validFrom;
  QDateTime m_validTo;
  int m_keyAlgorithm = 0;
  int m_keySize = 0;
  QByteArray m_subjectKeyId;
  QPointer<PKCSWorker> m_worker;
  JVO_LogHelper* m_log;
};

class CPersonalCert : public CCertificate {
  Q_OBJECT
  Q_PROPERTY(QString jvoId READ getJvoId CONSTANT)
  Q_PROPERTY(QString mpsvId READ getShownMpsvId CONSTANT)

 public:
  CPersonalCert() { m_objectType = QStringLiteral("personalCert"); }
  QString getObjectTitle() const override;
  QString getJvoId() const { return m_jvoId; }
  void setJvoId(const QString& id) { m_jvoId = id; }
  QString getMpsvId() const { return m_mpsvId; }
  QString getShownMpsvId() const;
  void setMpsvId(const QString& id) { m_mpsvId = id; }
  QString getTwinId() const { return m_twinId; }
  void setTwinId(const QString& id) { m_twinId = id; }

 private:
  QString m_jvoId;
  QString m_mpsvId;
  QString m_twinId;
};

class CAuthCert : public CCertificate {
  Q_OBJECT

 public:
  CAuthCert() { m_objectType = QStringLiteral("authCert"); }
  Q_INVOKABLE void addToTrusted();
};

class CContainer : public CPKIObject {
  Q_OBJECT
  Q_PROPERTY(QList<QObject*> pkiObjects READ getPKIObjects NOTIFY contentsChanged)

 public:
  CContainer() { m_objectType = QStringLiteral("container"); }
  ~CContainer() override;
  QString getObjectTitle() const override;
  QList<QObject*> getPKIObjects() const { return m_objects; }

  // Personal certificates stay in front, in their order; the key pair behind them.
  void addPKIObject(CPKIObject* object);
  // At the end, as the card lists them (the reading of the card keeps the found order).
  void appendPKIObject(CPKIObject* object) {
    m_objects.append(object);
    emit contentsChanged();
  }
  bool contains(QObject* object) const { return m_objects.contains(object); }
  // With select, the model selects the first remaining object. False when it is not here.
  bool remove(QObject* object, bool select);

 signals:
  void contentsChanged();

 private:
  QList<QObject*> m_objects;
};

class CKeyPair : public CPKIObject {
  Q_OBJECT
  Q_PROPERTY(QString origin READ getOrigin CONSTANT)
  Q_PROPERTY(QString purpose READ getPurpose CONSTANT)
  Q_PROPERTY(QString keyType READ getKeyType CONSTANT)

 public:
  CKeyPair();
  ~CKeyPair() override;
  QString getObjectTitle() const override;
  QString getOrigin() const;
  QString getPurpose() const;
  QString getKeyType() const;

  void setImported(bool imported) { m_imported = imported; }
  void setExchange(bool exchange) { m_exchange = exchange; }
  void setKeySize(int bits) { m_keySize = bits; }
  int getCertKind() const { return m_certKind; }
  void setCertKind(int kind) { m_certKind = kind; }
  QByteArray getModulus() const { return m_modulus; }
  void setModulus(const QByteArray& modulus) { m_modulus = modulus; }
  PKCSWorker* worker() const;

  Q_INVOKABLE void deleteKeyPair();

 public slots:
  void keyPairRemovalFinished();

 signals:
  void keyPairRemovalRequested(CK_OBJECT_HANDLE handle, const QByteArray& keyID);

 private:
  bool m_imported = false;
  bool m_exchange = false;
  int m_keySize = 0;
  int m_certKind = static_cast<int>(CardCertType::NoCertificate);
  QByteArray m_modulus;
  QPointer<PKCSWorker> m_worker;
  JVO_LogHelper* m_log;
};
