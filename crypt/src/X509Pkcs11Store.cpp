#include "jvo/crypt/X509Pkcs11Store.h"

#include <openssl/evp.h>

#include <exception>
#include <memory>

#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/Pkcs11Engine.h"

namespace JVOCrypt2Lib {

using JVOPKCS11Lib::Object;
using JVOPKCS11Lib::PKCS11Vector;
using JVOPKCS11Lib::Slot;

JVOPKCS11Lib::PKCS11Module* X509Pkcs11Store::m_pModule = nullptr;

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

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Calls visit(object, certificate) for each X.509 certificate object of the slot, in the token's
// order, with its CKA_VALUE imported, while visit answers true. Objects without a class,
// certificate type or value raise PKCS11Exception 3, values that do not import raise the
// certificate's CryptException.
template <class Visit>
void ForEachCertificate(Slot* slot, Visit visit) {
  FoundObjects found(slot->FindObjects(Slot::Certificates));
  for (unsigned long i = 0; i < found.Get().GetSize(); ++i) {
    Object* object = found.Get().GetAt(i);
    if (object->objectClass.GetValue() != JVOPKCS11Lib::ObjectClass::Certificate) continue;
    auto* certificate = dynamic_cast<JVOPKCS11Lib::Certificate*>(object);
    if (!certificate || certificate->certificateType.GetValue() != JVOPKCS11Lib::CertificateType::X509)
      continue;
    auto* x509 = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(object);
    if (!x509) continue;
    const JVOPKCS11Lib::PKCS11Array<unsigned char>& der = x509->value.GetValue();
    X509Certificate imported;
    imported.Import(der.GetData(), static_cast<long>(der.GetSize()));
    if (!visit(*x509, imported)) return;
  }
}

}  // namespace

X509Pkcs11Store::X509Pkcs11Store() = default;

X509Pkcs11Store::~X509Pkcs11Store() { Close(); }

int X509Pkcs11Store::Open() {
  if (!m_pModule) return 0;
  Close();
  m_vSlots = m_pModule->GetSlots(1);
  if (m_vSlots.IsEmpty()) CryptException::Throw(127, nullptr);
  return 1;
}

void X509Pkcs11Store::Close() {
  m_vSlots.RemoveAll();
  m_vLoggedInSlots.RemoveAll();
}

CryptVector<X509Certificate> X509Pkcs11Store::GetCertificates() const {
  CryptVector<X509Certificate> certificates;
  if (!m_pModule) return certificates;
  for (unsigned long i = 0; i < m_vSlots.GetSize(); ++i) {
    ForEachCertificate(m_vSlots.GetAt(i), [&](const JVOPKCS11Lib::X509Certificate&, const X509Certificate& cert) {
      certificates.Add(cert);
      return true;
    });
  }
  return certificates;
}

int X509Pkcs11Store::FindCertificate(X509Certificate& cert, int withKey) {
  int found = 0;
  for (unsigned long i = 0; i < m_vSlots.GetSize(); ++i) {
    Slot* slot = m_vSlots.GetAt(i);
    ForEachCertificate(slot, [&](const JVOPKCS11Lib::X509Certificate& object, X509Certificate& candidate) {
      if (!candidate.Equals(cert)) return true;
      if (cert.HasPrivateKey()) {
        // A key the certificate holds already (from an earlier slot or the caller) stays.
        candidate.SetPrivateKey(cert.GetPrivateKey());
      } else if (withKey) {
        const JVOPKCS11Lib::PKCS11Array<unsigned char>& id = object.id.GetValue();
        StlString keyName = Pkcs11Engine::KeyName(slot->GetSlotID(), id.GetData(), id.GetSize());
        EVP_PKEY* loaded = nullptr;
        FindPrivateKey(keyName.c_str(), &loaded);
        std::unique_ptr<EVP_PKEY, FreeKey> key(loaded);
        std::unique_ptr<CryptKey> wrapped(CryptKey::CreateKey(key.get()));
        candidate.SetPrivateKey(wrapped.get());
        m_vLoggedInSlots.Add(slot);
      }
      cert = candidate;
      found = 1;
      return false;  // on with the next slot: a later match replaces this one
    });
  }
  return found;
}

int X509Pkcs11Store::FindPrivateKey(const char* keyName, EVP_PKEY** key) const {
  if (!keyName || !key) CryptException::Throw(102, nullptr);
  *key = Pkcs11Engine::LoadPrivateKey(keyName);
  return 1;
}

void X509Pkcs11Store::LogoutAll() {
  PKCS11Vector<Slot*> slots = m_vLoggedInSlots;
  m_vLoggedInSlots.RemoveAll();
  // Every slot is logged out even when one fails (a card taken out); the first failure is raised
  // afterwards.
  std::exception_ptr failure;
  for (unsigned long i = 0; i < slots.GetSize(); ++i) {
    // A slot whose keys were loaded several times is logged out once: a second C_Logout fails.
    bool earlier = false;
    for (unsigned long k = 0; k < i && !earlier; ++k) earlier = slots.GetAt(k) == slots.GetAt(i);
    if (earlier) continue;
    try {
      slots.GetAt(i)->Logout();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace JVOCrypt2Lib
