#include "jvo/net/X509MemoryStore.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "../OpenSSLErrors.h"
#include "jvo/classlib/Key.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {

namespace {

using JVOClassLib::Owned;
using JVOClassLib::OwnedX509List;

// Certificates are never encrypted: no pass phrase is ever asked for.
int NoPassword(char*, int, int, void*) { return -1; }

}  // namespace

void X509MemoryStore::ImportPEM(const char* pem) {
  if (!pem) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pData=NULL");
  if (!*pem) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"nDataLength<=0");
  Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem, -1));
  if (!bio) CryptException::Throw(CRYPT_OUT_OF_MEMORY, L"pBioKey=NULL");
  FreeStore();
  OwnedX509List certificates(sk_X509_new_null());
  if (!certificates) CryptException::Throw(CRYPT_OUT_OF_MEMORY, L"pCerts=NULL");
  // CERTIFICATE, X509 CERTIFICATE and TRUSTED CERTIFICATE blocks; others are passed over.
  while (X509* x509 = PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassword, nullptr)) {
    if (!sk_X509_push(certificates.get(), x509)) {
      X509_free(x509);
      CryptException::Throw(CRYPT_OUT_OF_MEMORY, L"sk_X509_push()");
    }
  }
  // The end of the text, or no further certificate block.
  ERR_clear_error();
  AddCertificates(certificates.get());
}

void X509MemoryStore::ImportPKCS12(const unsigned char* data, long size, const wchar_t* password) {
  if (!data) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pData=NULL");
  if (size <= 0) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"nSize<=0");
  const unsigned char* p = data;
  Owned<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, size));
  if (!p12) {
    ERR_clear_error();
    CryptException::Throw(CRYPT_PKCS12_DECODING_ERROR, nullptr);
  }
  FreeStore();
  JVOClassLib::AsciiPassword<Utils> pass;
  if (!pass.Set(password)) CryptException::Throw(CRYPT_PASSWORD_INVALID_CHARACTERS, nullptr);

  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawOthers = nullptr;
  ERR_clear_error();
  const int parsed = PKCS12_parse(p12.get(), pass.Get(), &rawKey, &rawCert, &rawOthers);
  Owned<EVP_PKEY, EVP_PKEY_free> key(rawKey);
  Owned<X509, X509_free> cert(rawCert);
  OwnedX509List others(rawOthers);
  if (parsed != 1) {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (jvo_net::IsReason(e, ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE))
      CryptException::Throw(CRYPT_WRONG_PASSWORD, nullptr);
    CryptException::Throw(CRYPT_PKCS12_PARSING_ERROR, nullptr);
  }
  if (cert) AddCertificate(cert.get(), key.get());
  if (others) AddCertificates(others.get());
}

void X509MemoryStore::AddCertificates(const STACK_OF(X509) * certificates) {
  if (!certificates) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCerts=NULL");
  for (int i = 0; i < sk_X509_num(certificates); ++i) AddCertificate(sk_X509_value(certificates, i), nullptr);
}

void X509MemoryStore::AddCertificate(const X509* certificate, EVP_PKEY* key) {
  if (!certificate) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCert=NULL");
  X509Certificate copy(certificate);
  if (key) {
    // The certificate keeps a key object of its own over the same OpenSSL key.
    std::unique_ptr<CryptKey> keyObject(CryptKey::CreateKey(key));
    copy.SetPrivateKey(keyObject.get());
  }
  m_vCertificates.Add(copy);
}

void X509MemoryStore::AddCertificate(const X509Certificate& certificate) { m_vCertificates.Add(certificate); }

void X509MemoryStore::AddCertificateRange(const CryptVector<X509Certificate>& certificates) {
  for (unsigned long i = 0; i < certificates.GetSize(); ++i) m_vCertificates.Add(certificates.GetAt(i));
}

void X509MemoryStore::RemoveCertificate(const X509Certificate& certificate) {
  unsigned long index = 0;
  if (m_vCertificates.Find(certificate, index, 0)) m_vCertificates.RemoveAt(index);
}

void X509MemoryStore::RemoveCertificateRange(const CryptVector<X509Certificate>& certificates) {
  for (unsigned long i = 0; i < certificates.GetSize(); ++i) RemoveCertificate(certificates.GetAt(i));
}

int X509MemoryStore::FindCertificate(X509Certificate& cert, int withPrivateKey) {
  for (unsigned long i = 0; i < m_vCertificates.GetSize(); ++i) {
    const X509Certificate& stored = m_vCertificates.GetAt(i);
    if (!cert.Equals(stored)) continue;
    cert = stored;
    if (!withPrivateKey) cert.SetPrivateKey(nullptr);
    return 1;
  }
  return 0;
}

void X509MemoryStore::FreeStore() {
  X509Store::FreeStore();
  m_vCertificates.RemoveAll();
}

}  // namespace JVOCrypt2Lib
