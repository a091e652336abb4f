/*
 * Turns what a smart card holds into the objects the card manager's model shows. The certificate
 * factories first parse a PKCS #11 certificate into shared members, then copy those into a new
 * CAuthCert or CPersonalCert; key pairs and card information are built in one step. ModelFactory
 * runs the factories over the card's search results, groups personal certificates, their twins and
 * their key pairs into containers, and hands the finished lists to the model, which owns them from
 * then on. Until that moment they belong to ModelFactory, which deletes them if an exception ends
 * the reading half way.
 */
#include "jvo/cardmanager/Factories.h"

#include <QLocale>
#include <QRegularExpression>

#include <memory>

#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/CardAccess.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/ModelObjects.h"
#include "jvo/dialogs/ShownText.h"
#include "jvo/pkcs11/CardProperties.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/Slot.h"

using JVOPKCS11Lib::PKCS11Array;
using JVOPKCS11Lib::PKCS11Exception;

namespace {

// Copies the bytes, so the result outlives the PKCS #11 object it came from. An empty array is
// reported through PKCS11Exception::Throw() instead of becoming an empty result, which makes an
// id, a certificate value and a modulus mandatory.
QByteArray Bytes(const PKCS11Array<unsigned char>& array) {
  if (array.GetSize() == 0) PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_OUT_OF_BOUNDS, "PKCS11Array::GetData");
  return QByteArray(reinterpret_cast<const char*>(array.GetData()), static_cast<int>(array.GetSize()));
}

QString Text(const JVOPKCS11Lib::StlStringW& text) {
  return QString::fromWCharArray(text.c_str() ? text.c_str() : L"");
}

// Seconds since 1970 as a 64-bit count: 9999-12-31, RFC 5280's "no expiry", stays that date.
QDateTime FromSeconds(time_t seconds) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC);
}

// Token objects found by a search, released when done.
struct FoundObjects {
  // The destructor also runs when a factory throws in the middle of the loop over the list. Keep
  // one instance for each search, since the destructor hands the objects to FreeObjectList().
  explicit FoundObjects(const JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Object*>& found) : list(found) {}
  ~FoundObjects() { JVOPKCS11Lib::Slot::FreeObjectList(list); }
  JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Object*> list;
};

}  // namespace

// ---- certificates ----

// The name text escapes a separator or quote inside a value ("\,", "\""): it splits only at
// unescaped commas, and each element is shown with those escapes undone. A byte escape ("\00")
// stays as written, since the character cannot be shown.
QStringList CertFactoryBase::parseRDNs(const QString& name) {
  // Starts with one empty piece, so last() is valid from the first character on. An empty name
  // therefore gives a list with one empty element.
  QStringList pieces(QString{});
  for (int i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    if (c == QLatin1Char('\\') && i + 1 < name.size()) {
      const auto hex = [&](int at) {
        const ushort u = name.at(at).unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
      };
      // Both digits must lie inside the text. "\2C" stays as three characters and does not split,
      // though 2C is the code of a comma, while "\," becomes a plain comma.
      const bool hexPair = i + 2 < name.size() && hex(i + 1) && hex(i + 2);
      if (hexPair) {
        pieces.last() += name.mid(i, 3);
        // The loop's own ++i then steps over the last of the three characters.
        i += 2;
      } else {
        pieces.last() += name.at(++i);
      }
    } else if (c == QLatin1Char(',')) {
      pieces.append(QString{});
    } else {
      pieces.last() += c;
    }
  }
  QStringList elements;
  // A piece without "=" is taken as the rest of a value that held a bare comma and is joined on
  // again: "CN=One, Two,O=Three" splits into three pieces and ends as "CN=One, Two" and "O=Three".
  for (const QString& piece : pieces) {
    if (piece.contains(QLatin1Char('=')) || elements.isEmpty())
      elements.append(piece);
    else
      elements.last() += QLatin1Char(',') + piece;
  }
  return elements;
}

// Sets the parsed members from one certificate. fill() and the two create methods read them
// afterwards, so this call has to come first. Exceptions pass through to the create method, whose
// unique_ptr deletes the half-built certificate.
void CertFactoryBase::parsePKCSCertificate(JVOPKCS11Lib::X509Certificate* object) {
  m_keyId = Bytes(object->id.GetValue());
  const QByteArray der = Bytes(object->value.GetValue());
  const JVOPKIParser::Certificate cert(JVOPKIParser::Vector<unsigned char>(der.constBegin(), der.constEnd()));
  m_issuer = parseRDNs(QString::fromStdWString(cert.GetIssuerStringX500()));
  m_subject = parseRDNs(QString::fromStdWString(cert.GetSubjectStringX500()));
  m_mpsvId = QString::fromUtf8(cert.GetMPSVId().c_str());
  m_serial = QStringLiteral("%1 (hex)\n%2 (dec)")
                 .arg(QString::fromStdString(cert.GetSerialNumberStringHex()),
                      QString::fromStdString(cert.GetSerialNumberStringDec()));
  m_validFrom = FromSeconds(cert.GetNotBeforeTime_t());
  m_validTo = FromSeconds(cert.GetNotAfterTime_t());
  m_keyAlgorithm = convertPKIParserAlgID(cert.GetPublicKeyAlgorithm());
  m_keyBits = cert.GetPublicKeyBits();
  m_qualified = cert.IsQualified();
  m_twinId = QString::fromUtf8(cert.GetTwinID().c_str());
  // Unlike the id, a missing subject key identifier is accepted and gives an empty array, which
  // the model's searches treat as matching nothing.
  const JVOPKIParser::Vector<unsigned char> ski = cert.GetSubjectKeyId();
  m_subjectKeyId = QByteArray(reinterpret_cast<const char*>(ski.data()), static_cast<int>(ski.size()));
}

// Sets what both kinds of certificate share. The subject is left to the callers, because a
// personal certificate first loses its serialNumber element.
void CertFactoryBase::fill(CCertificate* cert, JVOPKCS11Lib::X509Certificate* object) const {
  cert->setHandle(object->handle);
  cert->setPKCS11Interface(m_pkcs);
  cert->setId(m_keyId);
  cert->setIssuer(m_issuer.join(QLatin1Char('\n')));
  cert->setSerialNo(m_serial);
  cert->setValidity(m_validFrom, m_validTo);
  cert->setKeyAlgorithm(m_keyAlgorithm);
  cert->setKeySize(m_keyBits);
  cert->setSubjectKeyId(m_subjectKeyId);
}

CAuthCert* AuthCertFactory::createFromPKCSCertificate(JVOPKCS11Lib::X509Certificate* object) {
  std::unique_ptr<CAuthCert> cert(new CAuthCert());
  parsePKCSCertificate(object);
  fill(cert.get(), object);
  const QString subject = m_subject.join(QLatin1Char('\n'));
  cert->setSubject(subject);
  cert->setObjectTitle(JVOShownText::Value(cert->getCN()));
  emit cert->objectTitleChanged();
  // The kind of an authority certificate comes from its subject text: 0 if that contains
  // "Qualified" in any letter case, otherwise 1. Personal certificates get the same two values
  // from the parser's IsQualified().
  cert->setCertKind(subject.contains(QLatin1String("Qualified"), Qt::CaseInsensitive) ? 0 : 1);
  return cert.release();
}

CPersonalCert* PersonalCertFactory::createFromPKCSCertificate(JVOPKCS11Lib::X509Certificate* object) {
  std::unique_ptr<CPersonalCert> cert(new CPersonalCert());
  parsePKCSCertificate(object);
  fill(cert.get(), object);
  cert->setMpsvId(m_mpsvId);
  cert->setTwinId(m_twinId);
  cert->setCertKind(m_qualified ? 0 : 1);
  QStringList subject = m_subject;
  for (int i = 0; i < subject.size(); ++i) {
    // The first element naming serialNumber supplies the JVO id and is left out of the shown
    // subject: "serialNumber=AB123" gives "123". The first run of digits counts; without digits
    // the id is empty.
    if (!subject.at(i).contains(QLatin1String("serialNumber"))) continue;
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    cert->setJvoId(digits.match(subject.at(i)).captured(0));
    subject.removeAt(i);
    // Going on after removeAt() would skip the element that has just moved into position i.
    break;
  }
  cert->setSubject(subject.join(QLatin1Char('\n')));
  return cert.release();
}

// ---- key pairs and card information ----

CKeyPair* KeyPairFactory::createFromPKCSKey(JVOPKCS11Lib::RSAPublicKey* key) {
  std::unique_ptr<CKeyPair> pair(new CKeyPair());
  pair->setId(Bytes(key->id.GetValue()));
  // No certificate is known at this point; the kind is set again once the pair is matched with
  // one.
  pair->setCertKind(static_cast<int>(CardCertType::NoCertificate));
  // In PKCS #11 the local attribute is true for a key generated on the token, so its opposite
  // marks an imported one.
  pair->setImported(!key->local.GetValue());
  pair->setKeySize(static_cast<int>(key->modulusBits.GetValue()));
  pair->setModulus(Bytes(key->modulus.GetValue()));
  pair->setExchange(key->encrypt.GetValue() || key->derive.GetValue() || key->wrap.GetValue());
  pair->setHandle(key->handle);
  pair->setPKCS11Interface(m_pkcs);
  return pair.release();
}

// Fills the object as far as the card allows and returns it even when incomplete: without a slot
// it has just the interface, without a token also the reader name. The number is then not set, and
// CModel::setCardInfo() goes by the number to tell whether the information is empty.
CCardInfo* CardInfoFactory::createCardInfo() {
  std::unique_ptr<CCardInfo> info(new CCardInfo());
  info->setPKCS11Interface(m_pkcs);
  JVOPKCS11Lib::Slot* slot = m_pkcs ? m_pkcs->getSlot() : nullptr;
  if (!slot) return info.release();
  CardLock::Guard guard;
  const JVOPKCS11Lib::SlotInfo slotInfo = slot->GetSlotInfo();
  info->setReader(Text(slotInfo.GetDescription()));
  if (!slotInfo.IsTokenPresent()) return info.release();
  const JVOPKCS11Lib::TokenInfo token = slot->GetTokenInfo();
  info->setType(Text(token.GetModel()));
  const JVOPKCS11Lib::Gemalto::CardProperties properties = slot->GetGemaltoCardProperties();
  const JVOPKCS11Lib::Gemalto::FreeSpaceInfo space = properties.GetFreeSpaceInfo();
  info->setFreeContainers(static_cast<int>(space.freeKeyContainers));
  const CK_ULONG freeBytes = token.GetFreePublicMemory();
  // A token that does not tell its free memory returns CK_UNAVAILABLE_INFORMATION, which has all
  // bits set and would be shown as -1 after the casts. The card's own free space figure is used in
  // that case.
  info->setFreeCapacity(static_cast<int>(
      freeBytes == CK_UNAVAILABLE_INFORMATION ? space.freeCapacity : static_cast<uint32_t>(freeBytes)));
  info->setNumber(PKCSUtils::guidToQString(properties.GetGUID()));
  info->applyTokenFlags(token.GetFlags());
  return info.release();
}

// ---- the whole model ----

ModelFactory::~ModelFactory() {
  // What an error left unhanded.
  delete m_cardInfo;
  qDeleteAll(m_authCerts);
  qDeleteAll(m_containers);
}

// Reads everything before it replaces anything but the selection, so an exception while reading
// leaves the model's old card information and lists in place.
void ModelFactory::createDataModel() {
  // The setters below delete the old objects, so the selection must let go of them first.
  m_model->setSelectedPKIObject(nullptr);
  m_cardInfo = CardInfoFactory(m_pkcs).createCardInfo();
  readObjectsFromCard();
  m_model->setCardInfo(m_cardInfo);
  // The model owns the object now; without this the destructor would delete it a second time. The
  // same goes for the two clear() calls below.
  m_cardInfo = nullptr;
  m_model->setAuthCerts(m_authCerts);
  m_authCerts.clear();
  m_model->setContainers(m_containers);
  m_containers.clear();
  m_model->setPKCS11Interface(m_pkcs);
  emit m_model->pkcsInterfaceChanged(m_pkcs);
}

void ModelFactory::readObjectsFromCard() {
  JVOPKCS11Lib::Slot* slot = m_pkcs ? m_pkcs->getSlot() : nullptr;
  if (!slot) return;
  CardLock::Guard guard;
  if (!slot->GetSlotInfo().IsTokenPresent()) return;

  QList<CPersonalCert*> personal;
  QList<CKeyPair*> keys;
  // Working lists own their objects until they land in a container.
  struct Pending {
    // References, not copies: an object taken out of a list for a container is no longer deleted
    // here, and after a complete run both lists are empty.
    QList<CPersonalCert*>& certs;
    QList<CKeyPair*>& keys;
    ~Pending() {
      qDeleteAll(certs);
      qDeleteAll(keys);
    }
  } pending{personal, keys};

  {
    // The end of this block releases the found objects before the next search. By then the
    // factories have copied the bytes they need.
    FoundObjects found(slot->FindObjects(JVOPKCS11Lib::Slot::Certificates));
    for (unsigned long i = 0; i < found.list.GetSize(); ++i) {
      auto* certificate = dynamic_cast<JVOPKCS11Lib::Certificate*>(found.list.GetAt(i));
      if (!certificate) continue;
      if (certificate->certificateType.GetValue() != JVOPKCS11Lib::CertificateType::X509) continue;
      auto* x509 = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(certificate);
      if (!x509) continue;
      // A certificate of any other category, not just the user's own, is handled as a personal
      // one.
      if (certificate->certificateCategory.GetValue() == JVOPKCS11Lib::CertificateCategory::Authority) {
        CAuthCert* ca = AuthCertFactory(m_pkcs).createFromPKCSCertificate(x509);
        ca->setModel(m_model);
        m_authCerts.append(ca);
      } else {
        CPersonalCert* cert = PersonalCertFactory(m_pkcs).createFromPKCSCertificate(x509);
        cert->setModel(m_model);
        personal.append(cert);
      }
    }
  }
  {
    FoundObjects found(slot->FindObjects(JVOPKCS11Lib::Slot::PublicKeys));
    for (unsigned long i = 0; i < found.list.GetSize(); ++i) {
      auto* key = dynamic_cast<JVOPKCS11Lib::KeyObject*>(found.list.GetAt(i));
      if (!key || key->keyType.GetValue() != JVOPKCS11Lib::KeyType::Rsa) continue;
      auto* rsa = dynamic_cast<JVOPKCS11Lib::RSAPublicKey*>(key);
      if (!rsa) continue;
      CKeyPair* pair = KeyPairFactory(m_pkcs).createFromPKCSKey(rsa);
      pair->setModel(m_model);
      keys.append(pair);
    }
  }

  // Each round opens one container. With certificates A and B that share a twin id but differ in
  // kind, and a key pair for each, the first round takes all four, so B gets no container of its
  // own.
  while (!personal.isEmpty()) {
    CPersonalCert* cert = personal.takeFirst();
    auto* container = new CContainer();
    container->setModel(m_model);
    m_containers.append(container);
    container->setObjectTitle(cert->containerTitle());
    emit container->objectTitleChanged();
    // The found order: certificate, its key pair, the twin, the twin's key pair.
    auto add = [&](CPersonalCert* c) {
      container->appendPKIObject(c);
      if (CKeyPair* pair = getMatchingKeyFromList(keys, c)) {
        pair->setCertKind(c->getCertKind());
        container->appendPKIObject(pair);
      }
    };
    add(cert);
    if (!cert->getTwinId().isEmpty())
      if (CPersonalCert* twin = getMatchingTwinCert(personal, cert)) add(twin);
  }
  // Key pairs that no certificate claimed get a container each, with no title set.
  while (!keys.isEmpty()) {
    auto* container = new CContainer();
    container->setModel(m_model);
    m_containers.append(container);
    container->appendPKIObject(keys.takeFirst());
  }
}

// Takes the pair out of the list, so it cannot be matched twice and the caller becomes responsible
// for it. Null means that no key pair has the certificate's id.
CKeyPair* ModelFactory::getMatchingKeyFromList(QList<CKeyPair*>& keys, CPersonalCert* cert) {
  for (int i = 0; i < keys.size(); ++i)
    if (keys.at(i)->getId() == cert->getId()) return keys.takeAt(i);
  return nullptr;
}

// A twin has the same twin id and a different kind. The caller must check that the id is not
// empty, or unrelated certificates without one would match. A match leaves the list, as with the
// keys.
CPersonalCert* ModelFactory::getMatchingTwinCert(QList<CPersonalCert*>& certs, CPersonalCert* cert) {
  for (int i = 0; i < certs.size(); ++i)
    if (certs.at(i)->getTwinId() == cert->getTwinId() && certs.at(i)->getCertKind() != cert->getCertKind())
      return certs.takeAt(i);
  return nullptr;
}
