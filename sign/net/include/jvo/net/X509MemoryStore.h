// A certificate store in memory: certificates, each optionally with its private key, from PEM
// text, from PKCS#12 bytes or added one by one, in the order they came. Failures raise
// CryptException (nothing is logged).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Store.h"

namespace JVOCrypt2Lib {

class X509MemoryStore : public X509Store {
 public:
  X509MemoryStore() {}
  explicit X509MemoryStore(const char* pem) { ImportPEM(pem); }
  X509MemoryStore(const unsigned char* data, long size, const wchar_t* password) {
    ImportPKCS12(data, size, password);
  }
  ~X509MemoryStore() override { FreeStore(); }

  // Replaces the contents with the certificates of the text ("CERTIFICATE", "X509 CERTIFICATE" and
  // "TRUSTED CERTIFICATE" blocks; other blocks are passed over). CRYPT_INVALID_PARAMETER for null
  // or empty text.
  void ImportPEM(const char* pem);
  // Replaces the contents with the file's certificate and its key, then its other certificates in
  // the file's order. CRYPT_INVALID_PARAMETER null or empty data, CRYPT_PKCS12_DECODING_ERROR not
  // PKCS#12 (the store unchanged); then the store is emptied: CRYPT_PASSWORD_INVALID_CHARACTERS a
  // password outside ASCII, CRYPT_WRONG_PASSWORD a wrong password, CRYPT_PKCS12_PARSING_ERROR
  // unreadable.
  void ImportPKCS12(const unsigned char* data, long size, const wchar_t* password);
  void AddCertificates(const STACK_OF(X509) * certificates);
  // A copy, with a copy of the key when one is given.
  void AddCertificate(const X509* certificate, EVP_PKEY* key);
  void AddCertificate(const X509Certificate& certificate);
  void AddCertificateRange(const CryptVector<X509Certificate>& certificates);
  // Removes the first stored certificate equal to it.
  void RemoveCertificate(const X509Certificate& certificate);
  void RemoveCertificateRange(const CryptVector<X509Certificate>& certificates);

  // The first stored certificate equal to cert replaces it (its key only when withPrivateKey);
  // 1, or 0 when there is none.
  int FindCertificate(X509Certificate& cert, int withPrivateKey) override;
  CryptVector<X509Certificate> GetCertificates() const override { return m_vCertificates; }
  // Releases the trust-store object and every certificate.
  void FreeStore() override;

 private:
  CryptVector<X509Certificate> m_vCertificates;
};

}  // namespace JVOCrypt2Lib
