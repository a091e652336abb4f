#include "jvo/crypt/X509Store.h"

#include <openssl/err.h>

#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

X509Store::X509Store() : m_pX509Store(nullptr) {}

X509Store::~X509Store() { X509_STORE_free(m_pX509Store); }

X509_STORE* X509Store::GetX509Store() {
  // Only the trust-store object goes: a derived FreeStore may release the certificates too.
  X509Store::FreeStore();
  m_pX509Store = X509_STORE_new();
  if (!m_pX509Store) CryptException::Throw(CRYPT_INTERNAL_ERROR, L"m_pX509Store=NULL");
  CryptVector<X509Certificate> certificates = GetCertificates();
  for (unsigned long i = 0; i < certificates.GetSize(); ++i) {
    X509* x509 = certificates.GetAt(i).GetX509();
    if (!x509) CryptException::Throw(CRYPT_INTERNAL_ERROR, L"cert.GetX509()=NULL");
    // A certificate already in the store is simply kept once.
    if (X509_STORE_add_cert(m_pX509Store, x509) != 1) ERR_clear_error();
  }
  return m_pX509Store;
}

void X509Store::FreeStore() {
  X509_STORE_free(m_pX509Store);
  m_pX509Store = nullptr;
}

}  // namespace JVOCrypt2Lib
