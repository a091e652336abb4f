#include "jvo/crypt/X509Pkcs11Store.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <exception>
#include <memory>
#include <utility>

#include "CardLogin.h"
#include "CardRefusal.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pkcs11/Utils.h"

namespace JVOCrypt2Lib {

using JVOPKCS11Lib::CardLock;
using JVOPKCS11Lib::Object;
using JVOPKCS11Lib::PKCS11Vector;
using JVOPKCS11Lib::Slot;

JVOPKCS11Lib::PKCS11Module* X509Pkcs11Store::m_pModule = nullptr;
JVOPKCS11Lib::PKCS11Exception X509Pkcs11Store::m_startFailure;
unsigned long X509Pkcs11Store::m_nModulesReleased = 0;

bool X509Pkcs11Store::ReleaseModule() {
  if (!m_pModule) return true;
  std::unique_ptr<JVOPKCS11Lib::PKCS11Module> module(m_pModule);
  m_pModule = nullptr;
  ++m_nModulesReleased;
  // Finalised by its last user in the process, and only when a user of the process started it.
  try {
    module->Finalize();
  } catch (...) {
    return false;
  }
  return true;
}

namespace {

// The objects of one search, deleted when it goes.
class FoundObjects {
 public:
  explicit FoundObjects(const PKCS11Vector<Object*>& objects) : m_objects(objects) {}
  ~FoundObjects() { Slot::FreeObjectList(m_objects); }
  FoundObjects(const FoundObjects&) = delete;
  FoundObjects& operator=(const FoundObjects&) = delete;

  const PKCS11Vector<Object*>& Get() const { return m_objects; }

 private:
  PKCS11Vector<Object*> m_objects;
};

// Calls visit(object, certificate) for each X.509 certificate object of the slot, in the token's
// order, with its CKA_VALUE imported, while visit answers true. An object whose value does not
// import, or that lacks its class, certificate type or value, is passed over and noted in
// skipped: one damaged object must not hide the card's other certificates.
template <class Visit>
unsigned long ForEachCertificate(Slot* slot, Visit visit, std::vector<X509Pkcs11Store::SkippedObject>& skipped) {
  FoundObjects found(slot->FindObjects(Slot::Certificates));
  for (unsigned long i = 0; i < found.Get().GetSize(); ++i) {
    Object* object = found.Get().GetAt(i);
    auto* x509 = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(object);
    X509Certificate imported;
    int failure = 0;
    try {
      if (object->objectClass.GetValue() != JVOPKCS11Lib::ObjectClass::Certificate) continue;
      auto* certificate = dynamic_cast<JVOPKCS11Lib::Certificate*>(object);
      if (!certificate || certificate->certificateType.GetValue() != JVOPKCS11Lib::CertificateType::X509)
        continue;
      if (!x509) continue;
      const JVOPKCS11Lib::PKCS11Array<unsigned char>& der = x509->value.GetValue();
      imported.Import(der.GetData(), static_cast<long>(der.GetSize()));
    } catch (const CryptException& e) {
      failure = e.GetErrorNumber();
    } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
      if (e.code != JVOPKCS11Lib::PKCS11_ATTRIBUTE_NOT_SET) throw;
      failure = e.code;
    }
    if (failure != 0) {
      X509Pkcs11Store::SkippedObject noted{slot->GetSlotID(), {}, {}, failure};
      if (x509 && x509->id.IsSet()) {
        const JVOPKCS11Lib::PKCS11Array<unsigned char>& id = x509->id.GetValue();
        noted.id.assign(id.GetData(), id.GetData() + id.GetSize());
      }
      auto* storage = dynamic_cast<JVOPKCS11Lib::StorageObject*>(object);
      if (storage && storage->label.IsSet())
        noted.label = ::Utils::WideChar2MultiByte(storage->label.GetValue().c_str(), "UTF-8");
      skipped.push_back(std::move(noted));
      continue;
    }
    if (!visit(*x509, imported)) break;
  }
  return found.Get().GetSize();
}

// Whether the token in the slot shows a user's login; false when the module cannot tell.
bool LoggedIn(Slot* slot) {
  try {
    const CK_STATE state = slot->GetSessionInfo().GetState();
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
  } catch (const JVOPKCS11Lib::PKCS11Exception&) {
    return false;
  }
}

// Logs the user in to the slot, unless the token is logged in already, with the PIN from the
// PIN-dialog library (or on the PIN pad): the card's keys then show to the key load. A refusal
// raises its LoginRefusal code; other failures of the token call pass on. The token must be the
// one the store found in the slot: a PIN goes to no other card.
void LogIn(Slot* slot, const JVOPKCS11Lib::TokenIdentity& chosen) {
  CK_STATE state = slot->GetSessionInfo().GetState();
  if (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) return;
  const auto* table = static_cast<const JVO_PINDialogTable*>(Pkcs11Engine::GetEnginePinCb());
  if (!table) return;  // no card keys either: the key load raises
  DialogCallbacks callbacks(table);
  try {
    // Logged in meanwhile through another session of the process: as good as this login. The PIN
    // stays with the slot until LogoutAll, should the card lose the login before the signature.
    slot->Login(JVOPKCS11Lib::UserType::User, {CKR_USER_ALREADY_LOGGED_IN}, &chosen, true);
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    if (const int refusal = LoginRefusal(e.code)) CryptException::Throw(refusal, nullptr);
    throw;
  }
}

// A key that did not load, or is not the certificate's, after the login: when another card is in
// the slot since, that is what the caller hears (the token library's code of a token not
// recognised), not that no card is there.
void RequireChosenToken(Slot* slot, const JVOPKCS11Lib::TokenIdentity& chosen) {
  JVOPKCS11Lib::TokenIdentity now;
  if (slot->HasInitializedToken(&now) && now != chosen)
    JVOPKCS11Lib::PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_TOKEN_NOT_RECOGNIZED, "X509Pkcs11Store::FindCertificate");
}

}  // namespace

X509Pkcs11Store::X509Pkcs11Store() = default;

X509Pkcs11Store::~X509Pkcs11Store() { Close(); }

void X509Pkcs11Store::HoldCard() {
  if (!m_card) m_card.reset(new CardLock::Scope());
}

void X509Pkcs11Store::LetGoOfCard() { m_card.reset(); }

int X509Pkcs11Store::Open() {
  CardLock::Scope card;
  if (!m_pModule) return 0;
  Close();
  m_nOpenedAt = m_nModulesReleased;
  TakeView();
  if (m_vSlots.IsEmpty()) CryptException::Throw(CRYPT_CARD_NOT_INSERTED, nullptr);
  return 1;
}

void X509Pkcs11Store::TakeView() {
  m_vSlots.RemoveAll();
  m_vTokens.clear();
  m_nViewRestarts = JVOPKCS11Lib::PKCS11Module::Restarts();
  JVOPKCS11Lib::PKCS11Vector<Slot*> slots = m_pModule->GetSlots(1);
  for (unsigned long i = 0; i < slots.GetSize(); ++i) {
    // A blank token must not spoil the others.
    Slot* slot = slots.GetAt(i);
    JVOPKCS11Lib::TokenIdentity token;
    if (!slot->HasInitializedToken(&token)) continue;
    m_vSlots.Add(slot);
    m_vTokens.push_back(token);
  }
}

void X509Pkcs11Store::ReopenAfterRestart() {
  if (!SlotsLive() || m_card) return;
  // The module's sessions and what it numbered went with its new start: the slots as a new
  // store would take them; a view that found no token then is taken again until it finds one.
  if (JVOPKCS11Lib::PKCS11Module::Restarts() == m_nViewRestarts && !m_vSlots.IsEmpty()) return;
  TakeView();
  if (m_vSlots.IsEmpty()) CryptException::Throw(CRYPT_CARD_NOT_INSERTED, nullptr);
}

void X509Pkcs11Store::Close() {
  // The PINs of this store's logins go with them (the slots of a module released since went).
  if (SlotsLive())
    for (unsigned long i = 0; i < m_vLoggedInSlots.GetSize(); ++i) m_vLoggedInSlots.GetAt(i)->ForgetPin();
  m_vSlots.RemoveAll();
  m_vTokens.clear();
  m_vLoggedInSlots.RemoveAll();
  LetGoOfCard();
}

CryptVector<X509Certificate> X509Pkcs11Store::GetCertificates() const {
  CardLock::Scope card;
  CryptVector<X509Certificate> certificates;
  m_skipped.clear();
  if (!SlotsLive()) return certificates;
  // The view is the store's state, not its contents: a kept store sees the card again after the
  // module's new start.
  const_cast<X509Pkcs11Store*>(this)->ReopenAfterRestart();
  for (unsigned long i = 0; i < m_vSlots.GetSize(); ++i) {
    ForEachCertificate(m_vSlots.GetAt(i), [&](const JVOPKCS11Lib::X509Certificate&, const X509Certificate& cert) {
      certificates.Add(cert);
      return true;
    }, m_skipped);
  }
  return certificates;
}

int X509Pkcs11Store::FindCertificate(X509Certificate& cert, int withKey) {
  CardLock::Scope card;
  m_skipped.clear();
  m_keyPlace = KeyPlace();
  if (!SlotsLive()) return 0;  // the slots went with the module
  ReopenAfterRestart();
  // A listing the card answered while it was busy may lack the certificate or its key: the card's
  // objects are listed once more before that is the answer.
  std::vector<JVOPKCS11Lib::TokenIdentity> tokens = m_vTokens;
  for (int pass = 0;; ++pass) {
    unsigned long listed = 0;
    try {
      const int found = FindIn(cert, withKey, tokens, listed);
      if (found && m_keyPlace.found) {
        // The token that holds the certificate and its key is the slot's now (a module started
        // again may name it otherwise than what it read of the busy card).
        for (unsigned long i = 0; i < m_vSlots.GetSize(); ++i)
          if (m_vSlots.GetAt(i)->GetSlotID() == m_keyPlace.slot) m_vTokens[i] = tokens[i];
      }
      if (found || !withKey || pass > 0) return found;
    } catch (const CryptException& e) {
      if (!withKey || pass > 0 || e.GetErrorNumber() != CRYPT_SIGNER_KEY_UNUSABLE) throw;
    }
    // A module that lists what it read of the card when it first met the token (OpenSC's) keeps
    // what a busy card let it read then: one that shows no certificate object at all is started
    // again, and reads the card anew. Nobody is logged in yet: this search takes the slots'
    // tokens as they show then, as a store opened then would.
    if (listed == 0 && !m_card) tokens = RestartModule();
    m_skipped.clear();
    m_keyPlace = KeyPlace();
  }
}

std::vector<JVOPKCS11Lib::TokenIdentity> X509Pkcs11Store::RestartModule() {
  std::vector<JVOPKCS11Lib::TokenIdentity> tokens = m_vTokens;
  bool restarted = false;
  for (unsigned long i = 0; i < m_vSlots.GetSize() && !restarted; ++i) {
    const CK_RV rv =
        JVOPKCS11Lib::PKCS11Module::StartAgain(m_pModule->GetFunctionList(), m_vSlots.GetAt(i)->GetSlotID());
    restarted = rv == CKR_OK || rv == CKR_TOKEN_NOT_RECOGNIZED;
  }
  if (!restarted) return tokens;
  // This start serves this search: the store's view stays its own (ReopenAfterRestart takes it
  // anew only after a start for a device that went).
  m_nViewRestarts = JVOPKCS11Lib::PKCS11Module::Restarts();
  for (unsigned long i = 0; i < m_vSlots.GetSize(); ++i) m_vSlots.GetAt(i)->HasInitializedToken(&tokens[i]);
  return tokens;
}

int X509Pkcs11Store::FindIn(X509Certificate& cert, int withKey, const std::vector<JVOPKCS11Lib::TokenIdentity>& tokens,
                            unsigned long& listed) {
  int found = 0;
  for (unsigned long i = 0; i < m_vSlots.GetSize(); ++i) {
    Slot* slot = m_vSlots.GetAt(i);
    listed += ForEachCertificate(slot, [&](const JVOPKCS11Lib::X509Certificate& object, X509Certificate& candidate) {
      if (!candidate.Equals(cert)) return true;
      if (cert.HasPrivateKey()) {
        // A key the certificate holds already (from an earlier slot or the caller) stays.
        candidate.SetPrivateKey(cert.GetPrivateKey());
      } else if (withKey) {
        const JVOPKCS11Lib::PKCS11Array<unsigned char>& id = object.id.GetValue();
        StlString keyName = Pkcs11Engine::KeyName(slot->GetSlotID(), id.GetData(), id.GetSize());
        // From the login to LogoutAll the card is this store's: the token has one login state
        // for every session of the process, and another program's PIN change meanwhile would
        // cost the login it keeps its PIN for. (The PIN dialog hands the turn on.)
        HoldCard();
        try {
          LogIn(slot, tokens[i]);
        } catch (...) {
          if (m_vLoggedInSlots.IsEmpty()) LetGoOfCard();
          throw;
        }
        // Counted at once: a key that then fails to load still ends in LogoutAll. The login is
        // of the module's start now (the login itself may have had it started again).
        m_vLoggedInSlots.Add(slot);
        m_nLoginRestarts = JVOPKCS11Lib::PKCS11Module::Restarts();
        // The login is made: the key load asks for no PIN of its own.
        EVP_PKEY* loaded = nullptr;
        try {
          // The key of this certificate, also where several keys share its CKA_ID.
          FindPrivateKey(keyName.c_str(), &loaded, 1, X509_get0_pubkey(candidate.GetX509()));
        } catch (const CryptException&) {
          RequireChosenToken(slot, tokens[i]);
          throw;
        }
        JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(loaded);
        std::unique_ptr<CryptKey> wrapped(CryptKey::CreateKey(key.get()));
        // A key that cannot serve as the certificate's (neither RSA nor EC) is no key for it.
        if (wrapped) candidate.SetPrivateKey(wrapped.get());
        if (!wrapped || !candidate.HasPrivateKey()) {
          RequireChosenToken(slot, tokens[i]);
          CryptException::Throw(CRYPT_SIGNER_KEY_UNUSABLE, nullptr);
        }
        m_keyPlace.found = true;
        m_keyPlace.slot = slot->GetSlotID();
        m_keyPlace.id.assign(id.GetData(), id.GetData() + id.GetSize());
      }
      cert = candidate;
      found = 1;
      return false;  // on with the next slot: a later match replaces this one
    }, m_skipped);
  }
  return found;
}

int X509Pkcs11Store::FindPrivateKey(const char* keyName, EVP_PKEY** key, int afterLogin,
                                    const EVP_PKEY* certificateKey) const {
  if (!keyName || !key) CryptException::Throw(CRYPT_INVALID_PARAMETER, nullptr);
  *key = Pkcs11Engine::LoadPrivateKey(keyName, afterLogin, certificateKey);
  return 1;
}

void X509Pkcs11Store::LogoutAll() {
  // A logout is not left undone because another program holds the card past the bound.
  CardLock::Scope card{CardLock::Scope::Anyway()};
  PKCS11Vector<Slot*> slots = m_vLoggedInSlots;
  m_vLoggedInSlots.RemoveAll();
  // Logged out (or not logged in): the card is free for others when this call ends.
  LetGoOfCard();
  if (!SlotsLive()) return;  // the slots went with the module, logged out by its finalisation
  // The login went with the module's new start since, unless a signature made it again on the new
  // start (the card refused it as if the login were lost): a login the token shows then is logged
  // out; the PINs kept for it go in any case.
  const bool restarted = JVOPKCS11Lib::PKCS11Module::Restarts() != m_nLoginRestarts;
  // Every slot is logged out even when one fails (a card taken out); the first failure is raised
  // afterwards.
  std::exception_ptr failure;
  for (unsigned long i = 0; i < slots.GetSize(); ++i) {
    // A slot whose keys were loaded several times is logged out once: a second C_Logout fails.
    bool earlier = false;
    for (unsigned long k = 0; k < i && !earlier; ++k) earlier = slots.GetAt(k) == slots.GetAt(i);
    if (earlier) continue;
    if (restarted) {
      slots.GetAt(i)->ForgetPin();
      if (!LoggedIn(slots.GetAt(i))) continue;
    }
    try {
      slots.GetAt(i)->Logout();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace JVOCrypt2Lib
