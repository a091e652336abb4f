// The data model the user interface reads as "cmodel": the card information, the CA
// certificates, the containers, the selection and the user settings; in the PIN modes it also
// runs the PIN prompt.
#pragma once

#include <openssl/evp.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QVariantList>

#include "jvo/cardmanager/CMFFile.h"
#include "jvo/cardmanager/ModelObjects.h"
#include "jvo/cardmanager/ModelTypes.h"
#include "jvo/cardmanager/PKIParser.h"

class CCardInfo;
class JVO_LogHelper;
class PKCS11Interface;
class PKCSWorker;
class QQmlApplicationEngine;
class QUrl;
namespace JVOPKCS11Lib {
class Object;
class RSAPublicKey;
class X509Certificate;
}  // namespace JVOPKCS11Lib

class CModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(CCardInfo* cardInfo READ getCardInfo WRITE setCardInfo NOTIFY cardInfoChanged)
  Q_PROPERTY(CPKIObject* pkiObject READ getSelectedPKIObject WRITE setSelectedPKIObject NOTIFY
                 selectedPKIObjectChanged)
  Q_PROPERTY(QList<QObject*> authCerts READ getAuthCerts WRITE setAuthCerts NOTIFY authCertsChanged)
  Q_PROPERTY(QList<QObject*> containers READ getContainers WRITE setContainers NOTIFY containersChanged)
  Q_PROPERTY(bool cardInfoEmpty READ isCardInfoEmpty WRITE setCardInfoEmpty NOTIFY cardInfoEmptyChanged)
  // The PIN-mode document asks it: a PIN-pad notice keeps the program running.
  Q_PROPERTY(bool pinPadMode READ isPinPadMode CONSTANT)

 public:
  using CertType = ModelCertType;

  explicit CModel(QObject* parent = nullptr);
  ~CModel() override;

  CCardInfo* getCardInfo() const { return m_cardInfo; }
  void setCardInfo(CCardInfo* info);
  CPKIObject* getSelectedPKIObject() const;
  void setSelectedPKIObject(CPKIObject* object);
  QList<QObject*> getAuthCerts() const { return m_authCerts; }
  void setAuthCerts(const QList<QObject*>& list);
  QList<QObject*> getContainers() const { return m_containers; }
  void setContainers(const QList<QObject*>& list);
  bool isCardInfoEmpty() const { return m_cardInfoEmpty; }
  void setCardInfoEmpty(bool empty);

  void setPKCS11Interface(PKCS11Interface* pkcs) { m_pkcs = pkcs; }
  PKCS11Interface* getPKCS11Interface() const { return m_pkcs; }
  void setEngine(QQmlApplicationEngine* engine) { m_engine = engine; }
  PKCSWorker* worker() const;

  // The tree: a new object taken over, an object taken out and destroyed.
  void insertObject(CPKIObject* object);
  void removeObject(CPKIObject* object);
  CContainer* getContainerWithMatchingTwinCert(CPersonalCert* cert) const;
  CContainer* getContainerWithMatchingKeyPair(CPersonalCert* cert) const;
  CContainer* getContainerWithMatchingCert(CKeyPair* keyPair) const;
  CPersonalCert* findPersonalCertificate(const QByteArray& subjectKeyId) const;
  CAuthCert* findCACertificate(const QByteArray& subjectKeyId) const;
  CKeyPair* findKeyPair(const QByteArray& modulus) const;

  // Imports: a CA from a signed CMF file, a personal certificate (PEM, DER, CMF or PKCS#12),
  // a key pair with its certificate from PKCS#12.
  Q_INVOKABLE void importPersonalCert(const QUrl& filepath);
  Q_INVOKABLE void importKeyPair(const QUrl& filepath);
  Q_INVOKABLE void importAuthCert(const QUrl& filepath);
  void importCert(const QUrl& filepath, ModelCertType certType);
  // The file to import into bytes; false, logged with the reason, when it cannot be read as one.
  bool ReadImportFile(const wchar_t* operation, const QString& path, QByteArray& bytes);
  void showPasswordDialog();
  static void DisplayCMFVerificationResult(CMFVerificationResult::Result result);

  Q_INVOKABLE void saveSettings(bool virtualKeybord, const QString& filepath);
  Q_INVOKABLE QVariantList getSettings();
  Q_INVOKABLE void displayPINDialog();

  // PIN modes: 0 keyboard prompt, 1 PIN-pad notice.
  void setPinPadMode(int mode) { m_pinPadMode = mode; }
  bool isPinPadMode() const { return m_pinPadMode != 0; }
  bool isPinEntered() const { return m_pinEntered; }
  // The PIN entered (kept by the PIN callbacks until they are finished), or null.
  const unsigned char* getPin() const { return m_pin; }

 public slots:
  // The second half of a PKCS#12 import, over the file read last.
  void importFromPFX(const QString& password);
  void keyImportFinished(JVOPKCS11Lib::RSAPublicKey* pubKey, JVOPKCS11Lib::X509Certificate* pkcsCert,
                         CardCertType certType);
  void certImportFinished(JVOPKCS11Lib::X509Certificate* pkcsCert, ModelCertType certType);

 signals:
  void cardInfoChanged();
  void authCertsChanged();
  void containersChanged();
  void selectedPKIObjectChanged();
  void cardInfoEmptyChanged();
  void keyImportRequested(EVP_PKEY* key, const JVOPKIParser::Certificate& correspondingCert,
                          CardCertType certType, bool importCert);
  void certImportRequested(const JVOPKIParser::Certificate& cert, ModelCertType certType);
  void pkcsInterfaceChanged(PKCS11Interface* pkcs);

 private:
  void RemoveContainer(CContainer* container);
  // The message for a file that could not be opened or read.
  static QString FileMessage(const QString& reason, const QString& path);
  // False (and the message shown) when no CA on the card has the issuer's key identifier.
  // A token object handed over by the worker, released after use.
  void ReleaseObject(JVOPKCS11Lib::Object* object);
  bool IssuerOnCard(const JVOPKIParser::Certificate& cert, const wchar_t* logLine);

  CCardInfo* m_cardInfo;
  bool m_cardInfoEmpty = true;
  QList<QObject*> m_authCerts;
  QList<QObject*> m_containers;
  CPKIObject* m_selected = nullptr;
  CPKIObject m_placeholder;
  PKCS11Interface* m_pkcs = nullptr;
  QQmlApplicationEngine* m_engine = nullptr;
  QPointer<PKCSWorker> m_worker;  // released with the model
  QByteArray m_importBuffer;
  QSettings* m_settings;
  JVO_LogHelper* m_log;
  unsigned char* m_pin = nullptr;
  bool m_pinEntered = false;
  int m_pinPadMode = 0;
};
