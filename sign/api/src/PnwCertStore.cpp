/*
 * Opens sets of certificates from PEM text, a Base64 PKCS#12 file or a PKCS#11 token and lets C
 * callers list, search and close them through opaque handles. Each constructor fills m_certStore
 * first and then calls TakeCertificates, which copies the certificates out and drops CA and
 * self-signed ones. An index passed in or handed back is a position in that filtered list, not in
 * the underlying store. A store can also serve the signer as its root or CA store, so closing one
 * detaches it there first.
 */
#include "PnwCertStore.h"

#include <openssl/crypto.h>

#include <string>

#include "PnwCertificates.h"
#include "PnwSigner.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/net/X509MemoryStore.h"

using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::X509Certificate;

namespace PenwickLib {

constexpr char CertStore::kTag[5];

CertStore::CertStore(const char* pem) {
  m_certStore.reset(new JVOCrypt2Lib::X509MemoryStore(pem));
  TakeCertificates();
}

// The decoded file and the password are kept as members besides the opened store, because
// GetPkcs12 and GetPkcs12Password hand them out.
CertStore::CertStore(const char* base64Pkcs12, const wchar_t* password) {
  JVOCrypt2Lib::CryptUtils::Base64Decode(base64Pkcs12, m_pkcs12);
  // A text without any Base64 in it.
  if (m_pkcs12.GetSize() == 0)
    CryptException::Throw(JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR, L"PKCS#12 text is no Base64.");
  m_pkcs12Password = password;
  m_certStore.reset(new JVOCrypt2Lib::X509MemoryStore(m_pkcs12.GetData(), static_cast<long>(m_pkcs12.GetSize()),
                                                       password));
  TakeCertificates();
}

CertStore::CertStore(int open) {
  if (open == 0) CryptException::Throw(100, L"X509Pkcs11Store::Open() not supported.");
  m_certStoreType = Pkcs11Store;
  // Held by its own type until it is open, since Open() is called on the token class. A throw
  // below frees it and leaves m_certStore null.
  std::unique_ptr<JVOCrypt2Lib::X509Pkcs11Store> store(new JVOCrypt2Lib::X509Pkcs11Store());
  if (!store->Open()) {
    // No module: its start was refused by its service (PnwInitializePkcs11 said so), or none was made.
    if (JVOCrypt2Lib::X509Pkcs11Store::m_startFailure.code == JVOPKCS11Lib::PKCS11_SERVICE_BUSY)
      CryptException::Throw(JVOCrypt2Lib::CRYPT_CARD_SERVICE_BUSY, nullptr);
    CryptException::Throw(100, L"X509Pkcs11Store::Open() failed.");
  }
  m_certStore = std::move(store);
  TakeCertificates();
}

CertStore::~CertStore() {
  // The password was the caller's secret.
  const unsigned long length = m_pkcs12Password.length();
  // The size is in bytes: 8 characters of a 4-byte wchar_t make 32. OPENSSL_cleanse is used
  // because a plain memset on memory about to be freed may be optimised away.
  if (length) OPENSSL_cleanse(const_cast<wchar_t*>(m_pkcs12Password.c_str()), length * sizeof(wchar_t));
}

// Must run after m_certStore is set. The filter shortens only this list: a PEM text with a root, a
// CA and a user certificate gives a count of 1, while m_certStore stays as loaded.
void CertStore::TakeCertificates() {
  m_certificates = m_certStore->GetCertificates();
  CertificatesCollectionFilter();
}

void CertStore::CertificatesCollectionFilter() {
  // RemoveAt moves the next certificate to position i, so i advances only when one is kept. With
  // CA, user, root: the CA goes at 0, the user is kept at 0, the root goes at 1, and one is left.
  for (unsigned long i = 0; i < m_certificates.GetSize();) {
    const X509Certificate& c = m_certificates.GetAt(i);
    if (c.IsCA() || c.IsSelfSigned())
      m_certificates.RemoveAt(i);
    else
      ++i;
  }
}

void CertStore::GetCertificatePem(unsigned long index, JVOCrypt2Lib::StlString& pem) const {
  pem = m_certificates.GetAt(index).ExportPEM();
}

void CertStore::GetCertificateDer(unsigned long index, JVOCrypt2Lib::CryptArray<unsigned char>& der) const {
  der = m_certificates.GetAt(index).Export();
}

// A start at or past the count finds nothing, and index is written only on success. FindSame and
// FindTwin stop at the first hit; the other two have to see the rest of the list.
bool CertStore::FindCertificate(const X509Certificate& given, int type, unsigned long start,
                                unsigned long& index) const {
  const unsigned long count = m_certificates.GetSize();
  bool found = false;
  unsigned long best = 0;
  for (unsigned long i = start; i < count; ++i) {
    const X509Certificate& c = m_certificates.GetAt(i);
    switch (type) {
      case FindSame:
        if (c.Equals(given)) {
          index = i;
          return true;
        }
        break;
      case FindRenewal:
      case FindLastExpiring: {
        const bool match = c.Compare(X509Certificate::cptCompareSubject, given) &&
                           c.Compare(X509Certificate::cptCompareIssuer, given) &&
                           c.Compare(X509Certificate::cptCompareCertificateType, given);
        // Expiring later than the given one (type 2); of the matches the last to expire, the
        // first of equal ones. The end of validity decides, not a reading of the clock.
        if (!match || (type == FindRenewal && c.GetNotAfter() <= given.GetNotAfter())) break;
        // With a given end of 100 and matches ending at 100, 300, 200 and 300, FindRenewal skips
        // position 0, takes 1 and keeps it, as neither 200 nor the second 300 is later. found is
        // tested first because the initial best of 0 is no match yet.
        if (!found || c.GetNotAfter() > m_certificates.GetAt(best).GetNotAfter()) best = i;
        found = true;
        break;
      }
      case FindTwin:
        // Requiring a different qualified state keeps the given certificate from being found as
        // its own twin.
        if (c.Compare(X509Certificate::cptCompareTwinId, given) && c.IsQualified() != given.IsQualified()) {
          index = i;
          return true;
        }
        break;
      default:
        return false;
    }
  }
  if (found) index = best;
  return found;
}

bool CertStore::FindCertificatePem(const char* pem, int type, unsigned long start, unsigned long& index) const {
  const X509Certificate given(pem);
  return FindCertificate(given, type, start, index);
}

bool CertStore::FindCertificateDer(const unsigned char* der, unsigned long length, int type, unsigned long start,
                                   unsigned long& index) const {
  const X509Certificate given(der, static_cast<long>(length));
  return FindCertificate(given, type, start, index);
}

void CertStore::AssignPrivateKey(X509Certificate& certificate) {
  // Asks the underlying store, not the filtered list or this class's own FindCertificate. A result
  // other than 1 counts as no key.
  if (m_certStore->FindCertificate(certificate, 1) != 1)
    CryptException::Throw(JVOCrypt2Lib::CRYPT_SIGNER_KEY_UNUSABLE,
                          L"X509Store::FindCertificate() failed, private key not found.");
}

void CertStore::LogoutAll() {
  // The cast holds because only the token constructor sets Pkcs11Store, and it puts an
  // X509Pkcs11Store into m_certStore. For a memory store this does nothing.
  if (m_certStoreType == Pkcs11Store) static_cast<JVOCrypt2Lib::X509Pkcs11Store*>(m_certStore.get())->LogoutAll();
}

namespace {

CertStore* CreateFrom(const char* pem) {
  try {
    return new CertStore(pem);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// The filter applies here too: a bundle of self-signed roots lists no certificates, though
// GetCertStore still gives the unfiltered store.
CertStore* CertStore::CreateDefaultRoot() { return CreateFrom(kDefaultRootPem); }
CertStore* CertStore::CreateDefaultCa() { return CreateFrom(kDefaultCaPem); }

}  // namespace PenwickLib

using namespace PenwickLib;

namespace {

template <class Out, class Fn>
long OnStore(CERTSTORE__* handle, Out* out, Fn fn) {
  CertStore* store = CertStore::FromHandle(handle);
  if (!store) return kHandleError;
  if (!out) return kParameterError;
  return Guarded([&] { return fn(*store); });
}

}  // namespace

extern "C" {

long PnwOpenMemCertStore(const char* base64Pkcs12, const wchar_t* password, CERTSTORE__** store) {
  if (!base64Pkcs12 || !store) return kParameterError;
  return Guarded([&] {
    // Publish is reached only when the constructor has succeeded, so a throw leaves no half-built
    // store behind the handle.
    Publish(std::unique_ptr<CertStore>(new CertStore(base64Pkcs12, password)), store);
    return 0L;
  });
}

long PnwOpenMemCertStorePem(const char* pem, CERTSTORE__** store) {
  if (!pem || !store) return kParameterError;
  return Guarded([&] {
    Publish(std::unique_ptr<CertStore>(new CertStore(pem)), store);
    return 0L;
  });
}

long PnwOpenPkcs11CertStore(CERTSTORE__** store) {
  if (!store) return kParameterError;
  return Guarded([&] {
    Publish(std::unique_ptr<CertStore>(new CertStore(1)), store);
    return 0L;
  });
}

long PnwCloseCertStore(CERTSTORE__* store) {
  CertStore* object = CertStore::FromHandle(store);
  if (!object) return kHandleError;
  // The signer must not keep a reference to a closed store.
  Signer& signer = PnwSigner();
  // Two separate checks, as one store may hold both roles. Both must come before Destroy, while
  // object still exists.
  if (signer.GetCertStoreRoot() == object) signer.SetCertStoreRoot(nullptr);
  if (signer.GetCertStoreCa() == object) signer.SetCertStoreCa(nullptr);
  return Destroy<CertStore>(store);
}

long PnwSetCertStoreRoot(CERTSTORE__* store) {
  CertStore* object = CertStore::FromHandle(store);
  if (!object) return kHandleError;
  PnwSigner().SetCertStoreRoot(object);
  return 0;
}

long PnwSetCertStoreCa(CERTSTORE__* store) {
  CertStore* object = CertStore::FromHandle(store);
  if (!object) return kHandleError;
  PnwSigner().SetCertStoreCa(object);
  return 0;
}

long PnwGetCountCertificates(CERTSTORE__* store, unsigned long* count) {
  return OnStore(store, count, [&](CertStore& s) { return *count = s.GetCountCertificates(), 0L; });
}

long PnwGetCertificateDer(CERTSTORE__* store, unsigned long index, unsigned char** der, unsigned long* length) {
  // OnStore checks only one out pointer, so length is checked here. Testing the handle first keeps
  // the order of errors: a dead handle falls through and OnStore returns kHandleError.
  if (CertStore::FromHandle(store) && !length) return kParameterError;
  return OnStore(store, der, [&](CertStore& s) {
    JVOCrypt2Lib::CryptArray<unsigned char> bytes;
    s.GetCertificateDer(index, bytes);
    return OutBytes(bytes.GetData(), bytes.GetSize(), der, length);
  });
}

long PnwGetCertificatePem(CERTSTORE__* store, unsigned long index, char** pem) {
  return OnStore(store, pem, [&](CertStore& s) {
    JVOCrypt2Lib::StlString text;
    s.GetCertificatePem(index, text);
    return OutText(text.c_str(), pem);
  });
}

// The new handle is built from exported DER bytes, not from a reference into the store's list, so
// it needs its own PnwFreeCertificate.
long PnwGetCertificate(CERTSTORE__* store, unsigned long index, CERT__** certificate) {
  if (!CertStore::FromHandle(store)) return kHandleError;
  if (!certificate) return kParameterError;
  unsigned char* der = nullptr;
  unsigned long length = 0;
  long rc = PnwGetCertificateDer(store, index, &der, &length);
  if (rc == 0 && der && length) rc = PnwLoadCertificateDer(der, length, certificate);
  FreeBuffer(der);
  return rc;
}

long PnwFindCertificatePem(CERTSTORE__* store, const char* pem, int type, unsigned long start,
                           unsigned long* index) {
  if (CertStore::FromHandle(store) && !pem) return kParameterError;
  return OnStore(store, index, [&](CertStore& s) {
    unsigned long found = 0;
    // The search writes to a local, so the caller's *index is left alone when kNotFound is
    // returned.
    if (!s.FindCertificatePem(pem, type, start, found)) return kNotFound;
    *index = found;
    return 0L;
  });
}

long PnwFindCertificateDer(CERTSTORE__* store, const unsigned char* der, unsigned long length, int type,
                           unsigned long start, unsigned long* index) {
  if (CertStore::FromHandle(store) && (!der || !FitsLong(length))) return kParameterError;
  return OnStore(store, index, [&](CertStore& s) {
    unsigned long found = 0;
    if (!s.FindCertificateDer(der, length, type, start, found)) return kNotFound;
    *index = found;
    return 0L;
  });
}

}  // extern "C"
