// Where the crypto library finds certificates: as a list, as an OpenSSL X509_STORE for
// verification, and a given certificate together with its private key.
#pragma once

#include <openssl/x509_vfy.h>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOCrypt2Lib {

class X509Store {
 public:
  X509Store();
  // Frees the built X509_STORE.
  virtual ~X509Store();
  X509Store(const X509Store&) = delete;
  X509Store& operator=(const X509Store&) = delete;

  // Nonzero when the store holds a certificate equal to cert; cert is then replaced by the
  // store's certificate, with its private key when withKey asks for it.
  virtual int FindCertificate(X509Certificate& cert, int withKey) = 0;
  virtual CryptVector<X509Certificate> GetCertificates() const = 0;
  // Builds a new X509_STORE of every certificate of GetCertificates() (the one built before is
  // freed); it stays the store object's. Raises CRYPT_INTERNAL_ERROR when it cannot be built.
  virtual X509_STORE* GetX509Store();
  virtual void FreeStore();

 protected:
  X509_STORE* m_pX509Store;
};

}  // namespace JVOCrypt2Lib
