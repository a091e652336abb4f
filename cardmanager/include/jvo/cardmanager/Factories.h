// What the token holds turned into the model objects: the card information, the CA
// certificates, and containers grouping a personal certificate with its key pair and twin.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "jvo/cardmanager/PKIParser.h"

class CAuthCert;
class CCardInfo;
class CCertificate;
class CKeyPair;
class CModel;
class CPersonalCert;
class PKCS11Interface;
class QObject;
namespace JVOPKCS11Lib {
class RSAPublicKey;
class X509Certificate;
}  // namespace JVOPKCS11Lib

class CertFactoryBase {
 public:
  explicit CertFactoryBase(PKCS11Interface* pkcs) : m_pkcs(pkcs) {}
  void parsePKCSCertificate(JVOPKCS11Lib::X509Certificate* object);
  // Splits a name text at its commas; a piece without "=" belongs to the element before.
  static QStringList parseRDNs(const QString& name);
  static int convertPKIParserAlgID(int algorithm) { return algorithm > 4 ? 4 : algorithm; }

 protected:
  // The fields every certificate object takes.
  void fill(CCertificate* cert, JVOPKCS11Lib::X509Certificate* object) const;

  QByteArray m_keyId;
  QStringList m_issuer;
  QStringList m_subject;
  QString m_mpsvId;
  QString m_serial;
  QDateTime m_validFrom;
  QDateTime m_validTo;
  int m_keyAlgorithm = 0;
  int m_keyBits = 0;
  bool m_qualified = false;
  PKCS11Interface* m_pkcs;
  QString m_twinId;
  QByteArray m_subjectKeyId;
};

class AuthCertFactory : public CertFactoryBase {
 public:
  using CertFactoryBase::CertFactoryBase;
  CAuthCert* createFromPKCSCertificate(JVOPKCS11Lib::X509Certificate* object);
};

class PersonalCertFactory : public CertFactoryBase {
 public:
  using CertFactoryBase::CertFactoryBase;
  CPersonalCert* createFromPKCSCertificate(JVOPKCS11Lib::X509Certificate* object);
};

class KeyPairFactory {
 public:
  explicit KeyPairFactory(PKCS11Interface* pkcs) : m_pkcs(pkcs) {}
  CKeyPair* createFromPKCSKey(JVOPKCS11Lib::RSAPublicKey* key);

 private:
  PKCS11Interface* m_pkcs;
};

class CardInfoFactory {
 public:
  explicit CardInfoFactory(PKCS11Interface* pkcs) : m_pkcs(pkcs) {}
  CCardInfo* createCardInfo();

 private:
  PKCS11Interface* m_pkcs;
};

class ModelFactory {
 public:
  ModelFactory(PKCS11Interface* pkcs, CModel* model) : m_pkcs(pkcs), m_model(model) {}
  ~ModelFactory();
  // Reads the card and hands the card information and both lists to the model. Library and
  // parser errors propagate; nothing read is handed over then.
  void createDataModel();
  void readObjectsFromCard();
  static CKeyPair* getMatchingKeyFromList(QList<CKeyPair*>& keys, CPersonalCert* cert);
  static CPersonalCert* getMatchingTwinCert(QList<CPersonalCert*>& certs, CPersonalCert* cert);

 private:
  PKCS11Interface* m_pkcs;
  CModel* m_model;
  CCardInfo* m_cardInfo = nullptr;
  QList<QObject*> m_authCerts;
  QList<QObject*> m_containers;
};
