/*
 * Carries out the program's work on the card through PKCS #11: choosing a reader, logging in,
 * changing PINs, and finding, importing and destroying objects. PKCS11Interface keeps the loaded
 * module and the chosen slot; loadModule and then setSlot have to succeed before checkState lets
 * the other card operations through. They run under CardLock, which a thread may take repeatedly
 * and which holds one turn on the card for all its nested holds. Suspension gives that turn up for
 * a while, and a turn that cannot be had again is kept as an error for ThrowLostTurn. PKCSUtils
 * turns card numbers into text.
 */
#include "jvo/cardmanager/CardAccess.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "jvo/LogHelper.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/pkcs11/KeyIdentifier.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/Slot.h"

using JVOPKCS11Lib::PKCS11Array;
using JVOPKCS11Lib::PKCS11Exception;
using JVOPKCS11Lib::PKCS11Vector;

namespace {

QString AccessTrObject(const char* text) { return QCoreApplication::translate("QObject", text); }

PKCS11Array<unsigned char> ToArray(const std::vector<unsigned char>& bytes) {
  PKCS11Array<unsigned char> array;
  // An empty value gives an empty array without passing on the vector's pointer, which may be
  // null.
  if (!bytes.empty()) array.Append(bytes.data(), bytes.size());
  return array;
}

// The RSA component as big-endian bytes; error 9 when it is missing or empty.
PKCS11Array<unsigned char> Component(const EVP_PKEY* key, const char* name) {
  // Starting from null makes OpenSSL allocate the number, so it has to be freed here on both
  // paths.
  BIGNUM* n = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &n) || BN_num_bytes(n) == 0) {
    BN_free(n);
    PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_OUT_OF_BOUNDS, "importRSAKey");
  }
  // The bytes have no leading zeros: an exponent of 65537 comes out as 01 00 01. A component equal
  // to zero has no bytes and was refused above.
  std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, bytes.data());
  // Private components pass through here too, so the number and the byte buffer are wiped before
  // their memory is released.
  BN_clear_free(n);
  PKCS11Array<unsigned char> array = ToArray(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return array;
}

void SetBytes(JVOPKCS11Lib::ByteArrayAttribute& attribute, const PKCS11Array<unsigned char>& value) {
  attribute.SetValue(value);
}

// The RSA modulus of a DER certificate; empty for another key or bytes that do not parse.
PKCS11Array<unsigned char> CertificateModulus(const std::vector<unsigned char>& der) {
  // d2i_X509 moves the pointer it is given, hence a local one.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  // The key is borrowed from x509 and must not be freed or used after it.
  const EVP_PKEY* key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return PKCS11Array<unsigned char>();
  return Component(key, OSSL_PKEY_PARAM_RSA_N);
}

}  // namespace

// ---- CardLock ----

CardLock& CardLock::Instance() {
  static CardLock* lock = new CardLock();  // lives until the process ends
  return *lock;
}

// Takes the card for this thread. A thread that already holds it just counts one deeper; otherwise
// the call waits for the turn. If the turn cannot be had, the exception leaves before owner or
// depth change, so there is nothing to unlock.
void CardLock::Lock() {
  const std::thread::id self = std::this_thread::get_id();
  {
    // The mutex covers just the bookkeeping and is released before the wait for the turn. Held
    // during the wait, it would keep the owner out of Unlock and neither thread could go on.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depth > 0 && m_owner == self) {
      ++m_depth;
      return;
    }
  }
  // The other thread of the program lets go of it first, then another program ends its turn.
  std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> turn(new JVOPKCS11Lib::CardLock::Scope());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_owner = self;
  m_depth = 1;
  m_turn = std::move(turn);
}

void CardLock::Unlock() {
  // Declared before the lock guard, so it is destroyed after it: the turn ends when the mutex is
  // already released.
  std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> turn;  // ended once the mutex is free
  std::lock_guard<std::mutex> lock(m_mutex);
  // A call from a thread without the card does nothing. This covers outer holds that unwind after
  // a failed Resume, which left the depth at 0.
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;
  // Two nested Lock calls bring the depth to 2; the first Unlock makes it 1 and keeps the turn,
  // the second makes it 0 and ends it.
  if (--m_depth == 0) {
    m_owner = std::thread::id();
    turn = std::move(m_turn);
  }
}

// Raises the error that a failed Resume stored for this thread, and returns quietly if there is
// none. The stored error is cleared first, so it is raised once, and the mutex is free again
// before the throw.
void CardLock::ThrowLostTurn() {
  std::exception_ptr lost;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_lost || m_lostBy != std::this_thread::get_id()) return;
    lost = m_lost;
    m_lost = nullptr;
  }
  std::rethrow_exception(lost);
}

// Gives up the card completely, however deep this thread's holds are nested, and remembers the
// depth for Resume. With three nested holds m_depth becomes 3 and the card is free for others. A
// thread that does not hold the card keeps m_depth at 0, which makes Resume do nothing.
CardLock::Suspension::Suspension() : m_depth(0) {
  CardLock& card = Instance();
  // As in Unlock, declared before the lock guard so that the turn ends after the mutex is
  // released.
  std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> turn;  // handed on below
  std::lock_guard<std::mutex> lock(card.m_mutex);
  if (card.m_depth > 0 && card.m_owner == std::this_thread::get_id()) {
    m_depth = card.m_depth;
    card.m_depth = 0;
    card.m_owner = std::thread::id();
    turn = std::move(card.m_turn);
  }
}

CardLock::Suspension::~Suspension() {
  try {
    // Does nothing if Resume was already called. An exception must not leave a destructor, so it
    // stops here.
    Resume();
  } catch (...) {
    // Nothing taken again: the holds up the stack give back nothing.
  }
}

// Takes the turn again and restores the earlier depth, so that the outer holds unlock as if
// nothing had happened. A false result means that the thread no longer has the card; the reason
// waits in ThrowLostTurn.
bool CardLock::Suspension::Resume() {
  if (m_depth == 0) return true;
  const int depth = m_depth;
  // Cleared before the attempt, so the destructor does not try a second time after a failure.
  m_depth = 0;
  CardLock& card = Instance();
  std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> turn;
  try {
    turn.reset(new JVOPKCS11Lib::CardLock::Scope());
  } catch (const PKCS11Exception&) {
    std::lock_guard<std::mutex> lock(card.m_mutex);
    // Recorded with the thread, so that another thread's ThrowLostTurn does not raise this error.
    card.m_lostBy = std::this_thread::get_id();
    card.m_lost = std::current_exception();
    return false;
  }
  std::lock_guard<std::mutex> lock(card.m_mutex);
  card.m_owner = std::this_thread::get_id();
  card.m_depth = depth;
  card.m_turn = std::move(turn);
  return true;
}

// ---- PKCS11Interface ----

PKCS11Interface::PKCS11Interface() : m_log(new JVO_LogHelper(L"PKCS11Interface")) {}

// After finalize m_module is null and the first delete does nothing.
PKCS11Interface::~PKCS11Interface() {
  delete m_module;
  delete m_log;
}

// A PKCS11Exception ends here in the log and a message window, so the caller gets no sign of the
// failure.
void PKCS11Interface::loadModule(const wchar_t* path) {
  m_log->Debug(L"loadModule: Initialization.");
  try {
    CardLock::Guard guard;
    m_module = new JVOPKCS11Lib::PKCS11Module(path);
    m_module->Initialize();
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"loadModule", e, ILog::Error);
    CommonDialog::getInstance()->displayMessage(AccessTrObject("Could not load the PKCS #11 library."),
                                                CommonDialog::error,
                                                AccessTrObject("Initialization failed"));
  }
}

void PKCS11Interface::finalize() {
  // Held through a pointer so that finalizing can go on without the guard when taking the card
  // fails.
  std::unique_ptr<CardLock::Guard> guard;
  try {
    guard.reset(new CardLock::Guard());
  } catch (const PKCS11Exception& e) {
    // The program ends: the module goes without a turn on the card.
    ILog::LogException(m_log, L"finalize", e, ILog::Warning);
  }
  // The slot came from the module's list, so it is dropped before the module is deleted.
  m_slot = nullptr;
  if (!m_module) return;
  try {
    m_module->Finalize();
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"finalize", e, ILog::Warning);
  }
  delete m_module;
  m_module = nullptr;
}

// Throws CardManagerException, not PKCS11Exception, so a caller that wants to hold back failures
// has to catch both types, as logout and freeObject do.
void PKCS11Interface::checkState() {
  if (!m_module) {
    m_log->Error(L"checkState: PKCS #11 module was not loaded (m_module == NULL)");
    throw CardManagerException(AccessTrObject("Application is not initialized."));
  }
  if (!m_slot) {
    m_log->Error(L"checkState: Slot was not set (m_slot == NULL)");
    throw CardManagerException(AccessTrObject("No card reader selected."));
  }
}

// Returns false only when no module is loaded; a bad index or a failure of the token library
// arrives as an exception.
bool PKCS11Interface::setSlot(int index) {
  CardLock::Guard guard;
  m_log->Debug(L"setSlot: Entering function.");
  if (!m_module) {
    m_log->Error(L"PKCS11Interface::setSlot - není nahrán PKCS #11 modul (m_module == NULL)");
    return false;
  }
  m_log->DebugFormat(L"setSlot: Setting slot at index %d as active", index);
  PKCS11Vector<JVOPKCS11Lib::Slot*> slotList = m_module->GetSlots(0);
  // Tested before the cast, which would turn -1 into a huge unsigned index.
  if (index < 0) PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_OUT_OF_BOUNDS, "setSlot");
  m_slot = slotList.GetAt(static_cast<unsigned long>(index));
  return true;
}

// Returns a value for the outcomes a user can cause, a wrong PIN or a cancelled window; other
// errors of the token library are thrown on to the caller.
PKCS11Interface::LoginResult PKCS11Interface::login() {
  CardLock::Guard guard;
  m_log->Debug(L"login: Entering function.");
  checkState();
  const uint32_t state = m_slot->GetSessionInfo().GetState();
  if (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) return LoggedIn;
  // A token does not accept a user login while the security officer is logged in.
  if (state == CKS_RW_SO_FUNCTIONS) m_slot->Logout();
  try {
    // Kept until the operation's logout, should the card lose the login meanwhile.
    m_slot->Login(JVOPKCS11Lib::UserType::User, {}, nullptr, true);
  } catch (const PKCS11Exception& e) {
    // The exception carries the library's own code, so the CKR value has to be converted before
    // the comparison.
    if (e.code == PKCS11Exception::ConvertCryptokiErrorCode(CKR_PIN_INCORRECT)) {
      m_log->Debug(L"login: Incorrect PIN.");
      return IncorrectPIN;
    }
    if (e.code == JVOPKCS11Lib::PKCS11_FUNCTION_CANCELED) {
      // A PIN window after which the card could not be had again ends so too.
      CardLock::Instance().ThrowLostTurn();
      m_log->Debug(L"login: Log in attempt was cancelled by the user.");
      return Cancelled;
    }
    throw;
  }
  m_log->Debug(L"login: Login successful.");
  return LoggedIn;
}

// Both exception types end in the log, so changePIN and unlockPIN can call this first without
// being stopped by it.
void PKCS11Interface::logout() {
  m_log->Debug(L"logout: Entering function.");
  try {
    CardLock::Guard guard;
    checkState();
    // Comes before the session query, so the PIN is forgotten even if the card no longer answers.
    m_slot->ForgetPin();
    const uint32_t state = m_slot->GetSessionInfo().GetState();
    if (state != CKS_RO_PUBLIC_SESSION && state != CKS_RW_PUBLIC_SESSION) {
      m_slot->Logout();
      m_log->Debug(L"logout: Log out succesful.");
    } else {
      m_log->Debug(L"logout: No user logged in. Nothing to do.");
    }
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"logout", e, ILog::Warning);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"logout", e, ILog::Warning);
  }
}

// Returns the handle of the first private key with this CKA_ID, or 0, which PKCS #11 reserves as
// the invalid handle. An empty id still takes part in the search as an empty value.
CK_OBJECT_HANDLE PKCS11Interface::getPrivateKey(const QByteArray& id) {
  CardLock::Guard guard;
  checkState();
  PKCS11Array<unsigned char> idBytes;
  if (!id.isEmpty())
    idBytes.Append(reinterpret_cast<const unsigned char*>(id.constData()),
                   static_cast<unsigned long>(id.size()));
  JVOPKCS11Lib::ByteArrayAttribute idAttribute(CKA_ID, idBytes);
  JVOPKCS11Lib::EnumAttribute<JVOPKCS11Lib::ObjectClass::Class> classAttribute(
      CKA_CLASS, JVOPKCS11Lib::ObjectClass::PrivateKey);
  // The vector holds pointers to the two local attributes, so they have to live until FindObjects
  // returns.
  PKCS11Vector<JVOPKCS11Lib::AttributeBase const*> search;
  search.Add(&idAttribute);
  search.Add(&classAttribute);
  PKCS11Vector<JVOPKCS11Lib::Object*> found = m_slot->FindObjects(search);
  const CK_OBJECT_HANDLE handle = found.GetSize() > 0 ? found.GetAt(0)->handle : 0;
  // The handle was copied out above, because the found objects are gone after this.
  JVOPKCS11Lib::Slot::FreeObjectList(found);
  return handle;
}

void PKCS11Interface::destroyObject(CK_OBJECT_HANDLE handle) {
  CardLock::Guard guard;
  checkState();
  m_slot->DestroyObject(handle);
}

// Writes the certificate to the card and returns the object created for it, which the caller has
// to release.
JVOPKCS11Lib::X509Certificate* PKCS11Interface::importCert(const JVOPKIParser::Certificate& cert) {
  CardLock::Guard guard;
  m_log->Debug(L"Importing certificate.");
  checkState();
  JVOPKCS11Lib::X509Certificate object;  // class and certificate type are set already
  object.token.SetValue(1);
  SetBytes(object.subject, ToArray(cert.GetSubject()));
  const auto der = cert.Export();
  SetBytes(object.value, ToArray(der));
  JVOPKCS11Lib::Object* created = nullptr;
  m_slot->CreateObject(&object, &created);
  m_log->Debug(L"Certificate succesfully imported.");
  // Null both for an object of another type and for no object at all.
  auto* certificate = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(created);
  if (!certificate) {
    delete created;
    PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_INVALID_ARGUMENT, "importCert");
  }
  // A module that gives the certificate no CKA_ID: its key's, by the common convention.
  if (!JVOPKCS11Lib::HasKeyId(certificate->id)) {
    const PKCS11Array<unsigned char> modulus = CertificateModulus(der);
    if (!modulus.IsEmpty()) {
      // The certificate is on the card already, so a failure to give it an id is logged and the
      // import still succeeds.
      try {
        JVOPKCS11Lib::AssignMissingKeyId(*m_slot, certificate, JVOPKCS11Lib::KeyIdForModulus(*m_slot, modulus));
      } catch (const PKCS11Exception& e) {
        ILog::LogException(m_log, L"importCert", e, ILog::Warning);
      }
    }
  }
  return certificate;
}

// Writes the private key and then the public key to the card and returns the public one, which the
// caller has to release. The key needs all eight RSA components; a missing one raises an error
// before anything is created on the card.
JVOPKCS11Lib::RSAPublicKey* PKCS11Interface::importRSAKey(const EVP_PKEY* key,
                                                          const JVOPKIParser::Certificate& cert) {
  CardLock::Guard guard;
  m_log->Debug(L"importRSAKey: Entering function.");
  checkState();
  const long usage = cert.GetKeyUsage();
  // The certificate's usage bits decide what the pair may do. A usage of 0xA0 contains 0x80 and
  // 0x20, so sign and unwrap become 1 while decrypt and derive stay 0.
  const int sign = (usage & (0x80 | 0x40 | 0x04 | 0x02)) ? 1 : 0;
  const int decrypt = (usage & 0x10) ? 1 : 0;
  const int unwrap = (usage & 0x20) ? 1 : 0;
  const int derive = (usage & 0x08) ? 1 : 0;

  std::unique_ptr<JVOPKCS11Lib::RSAPrivateKey> privateKey(new JVOPKCS11Lib::RSAPrivateKey());
  privateKey->token.SetValue(1);
  privateKey->isPrivate.SetValue(1);
  privateKey->sensitive.SetValue(1);
  privateKey->sign.SetValue(sign);
  privateKey->decrypt.SetValue(decrypt);
  privateKey->unwrap.SetValue(unwrap);
  privateKey->derive.SetValue(derive);
  SetBytes(privateKey->modulus, Component(key, OSSL_PKEY_PARAM_RSA_N));
  SetBytes(privateKey->publicExponent, Component(key, OSSL_PKEY_PARAM_RSA_E));
  SetBytes(privateKey->privateExponent, Component(key, OSSL_PKEY_PARAM_RSA_D));
  SetBytes(privateKey->prime1, Component(key, OSSL_PKEY_PARAM_RSA_FACTOR1));
  SetBytes(privateKey->prime2, Component(key, OSSL_PKEY_PARAM_RSA_FACTOR2));
  SetBytes(privateKey->exponent1, Component(key, OSSL_PKEY_PARAM_RSA_EXPONENT1));
  SetBytes(privateKey->exponent2, Component(key, OSSL_PKEY_PARAM_RSA_EXPONENT2));
  SetBytes(privateKey->coefficient, Component(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
  m_log->Debug(L"importRSAKey: Importing private key...");
  JVOPKCS11Lib::Object* createdPrivate = nullptr;
  m_slot->CreateObject(privateKey.get(), &createdPrivate);
  // Owns just the object in memory; letting it go does not remove the key from the card, which is
  // why the failure paths below destroy it there explicitly.
  std::unique_ptr<JVOPKCS11Lib::Object> privateObject(createdPrivate);

  JVOPKCS11Lib::RSAPublicKey publicKey;
  publicKey.token.SetValue(1);
  // The public half gets the counterpart of each private right: verify for sign, encrypt for
  // decrypt, wrap for unwrap.
  publicKey.verify.SetValue(sign);
  publicKey.encrypt.SetValue(decrypt);
  publicKey.wrap.SetValue(unwrap);
  publicKey.derive.SetValue(derive);
  // Copied from the private key template, so this has to come before its reset.
  publicKey.modulus.SetValue(privateKey->modulus.GetValue());
  publicKey.publicExponent.SetValue(privateKey->publicExponent.GetValue());
  privateKey.reset();  // the copy of the private components goes now
  m_log->Debug(L"importRSAKey: Importing public key...");
  JVOPKCS11Lib::Object* created = nullptr;
  // No half of a pair that nothing can find stays behind; a failure to remove one does not hide
  // the failure that ended the import.
  try {
    m_slot->CreateObject(&publicKey, &created);
  } catch (const PKCS11Exception&) {
    m_slot->DestroyObjectsQuietly({privateObject.get()});
    throw;
  }
  auto* result = dynamic_cast<JVOPKCS11Lib::RSAPublicKey*>(created);
  try {
    // Thrown inside the try, so that an object of the wrong type also leads to the removal of both
    // halves.
    if (!result) PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_INVALID_ARGUMENT, "importRSAKey");
    // A module that gives the pair no CKA_ID: the SHA-1 of the modulus, by the common convention.
    JVOPKCS11Lib::AssignMissingKeyIds(*m_slot, publicKey.modulus.GetValue(), {privateObject.get(), result});
  } catch (const PKCS11Exception&) {
    // Passes created, because result is null when the type was wrong. The card's objects are
    // destroyed before the memory object is deleted.
    m_slot->DestroyObjectsQuietly({privateObject.get(), created});
    delete created;
    throw;
  }
  m_log->Debug(L"importRSAKey: Key sucesfully imported.");
  return result;
}

// Accepts null. Errors are logged and not passed on, so releasing an object does not disturb the
// caller.
void PKCS11Interface::freeObject(JVOPKCS11Lib::Object* object) {
  if (!object) return;
  try {
    checkState();
    JVOPKCS11Lib::Slot::FreeObject(object);
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"freeObject", e, ILog::Warning);
  } catch (const CardManagerException& e) {
    ILog::LogException(m_log, L"freeObject", e, ILog::Warning);
  }
}

JVOPKCS11Lib::Object* PKCS11Interface::loadObject(CK_OBJECT_HANDLE handle) {
  CardLock::Guard guard;
  checkState();
  return m_slot->LoadObject(handle);
}

void PKCS11Interface::changePIN() {
  CardLock::Guard guard;
  m_log->Debug(L"changePIN: Entering function.");
  checkState();
  m_log->Debug(L"changePIN: Ensuring that the user is logged out.");
  // Takes the card again inside this method's own hold, which just raises the depth, so the turn
  // is kept between logout and the PIN change.
  logout();
  try {
    m_slot->ChangePIN(JVOPKCS11Lib::UserType::User);
  } catch (const PKCS11Exception&) {
    // If the card was lost during the PIN window, that error replaces the one caught here;
    // otherwise the caught one goes on.
    CardLock::Instance().ThrowLostTurn();
    throw;
  }
  m_log->Debug(L"changePIN: PIN succesfully changed.");
}

void PKCS11Interface::unlockPIN() {
  CardLock::Guard guard;
  m_log->Debug(L"unlockPIN: Entering function.");
  checkState();
  m_log->Debug(L"unlockPIN: Ensuring that the user is logged out.");
  logout();
  try {
    m_slot->UnlockPIN();
  } catch (const PKCS11Exception&) {
    // The same order as in changePIN: a lost turn is reported ahead of the error that followed
    // from it.
    CardLock::Instance().ThrowLostTurn();
    throw;
  }
  m_log->Debug(L"unlockPIN: PIN succesfully unlocked.");
}

// ---- PKCSUtils ----

QString PKCSUtils::guidToQString(const PKCS11Array<unsigned char>& guid) {
  if (guid.GetSize() == 0) PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_OUT_OF_BOUNDS, "guidToQString");
  if (!containsDigitsOnly(guid)) return QStringLiteral("0x%1").arg(bin2HexStr(guid.GetData(), guid.GetSize()));
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(guid.GetData()),
                                           static_cast<int>(guid.GetSize()));
  return QStringLiteral("%1 %2 %3 %4")
      .arg(text.mid(0, 4), text.mid(4, 4), text.mid(8, 4), text.mid(12, 4));
}

QString PKCSUtils::bin2HexStr(const unsigned char* data, unsigned long length) {
  QString text;
  for (unsigned long i = 0; i < length; ++i)
    text += QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0')).toUpper();
  return text;
}

// True for an empty array, which is why guidToQString refuses that case beforehand.
bool PKCSUtils::containsDigitsOnly(const PKCS11Array<unsigned char>& bytes) {
  const unsigned char* data = bytes.GetData();
  for (unsigned long i = 0; i < bytes.GetSize(); ++i)
    if (data[i] < '0' || data[i] > '9') return false;
  return true;
}
