#include "jvo/crypt/X509Crl.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "OpenSSLCall.h"
#include "X509Values.h"
#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

using detail::Owned;

X509Crl::X509Crl()
    : m_pCrl(nullptr), m_nVersion(0), m_tThisUpdate(0), m_tNextUpdate(0), m_nSignatureAlgorithm(0) {}

X509Crl::X509Crl(const X509_CRL* crl) : X509Crl() {
  if (!crl) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCrl=NULL");
  m_pCrl = X509_CRL_dup(crl);
  if (!m_pCrl) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  ParseX509Crl(m_pCrl);
}

X509Crl::X509Crl(const unsigned char* data, long size) : X509Crl() { Import(data, size); }

X509Crl::X509Crl(const X509Crl& other) : X509Crl() { *this = other; }

X509Crl& X509Crl::operator=(const X509Crl& other) {
  if (this == &other) return *this;
  X509_CRL* copy = nullptr;
  if (other.m_pCrl) {
    copy = X509_CRL_dup(other.m_pCrl);
    if (!copy) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  }
  X509_CRL_free(m_pCrl);
  m_pCrl = copy;
  m_nVersion = other.m_nVersion;
  m_tThisUpdate = other.m_tThisUpdate;
  m_tNextUpdate = other.m_tNextUpdate;
  m_nSignatureAlgorithm = other.m_nSignatureAlgorithm;
  m_aIssuer = other.m_aIssuer;
  m_aAuthorityKeyId = other.m_aAuthorityKeyId;
  return *this;
}

X509Crl::~X509Crl() { Reset(); }

void X509Crl::Reset() {
  X509_CRL_free(m_pCrl);
  m_pCrl = nullptr;
  m_nVersion = 0;
  m_tThisUpdate = 0;
  m_tNextUpdate = 0;
  m_nSignatureAlgorithm = 0;
  m_aIssuer.RemoveAll();
  m_aAuthorityKeyId.RemoveAll();
}

void X509Crl::Import(const unsigned char* data, long size) {
  if (!data) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCrl=NULL");
  if (size <= 0) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"nSize<=0");
  Reset();
  const unsigned char* p = data;
  m_pCrl = Checked(d2i_X509_CRL(nullptr, &p, size), CRYPT_ASN1_DECODING_ERROR);
  ParseX509Crl(m_pCrl);
}

void X509Crl::ParseX509Crl(X509_CRL* crl) {
  if (!crl) CryptException::Throw(CRYPT_INVALID_PARAMETER, L"pCrl=NULL");
  m_nVersion = X509_CRL_get_version(crl);
  m_tThisUpdate = detail::AsnTimeToTime(X509_CRL_get0_lastUpdate(crl));
  if (m_tThisUpdate == -1) CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
  // A CRL without nextUpdate cannot be checked for freshness.
  m_tNextUpdate = detail::AsnTimeToTime(X509_CRL_get0_nextUpdate(crl));
  if (m_tNextUpdate == -1) CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
  const X509_ALGOR* algorithm = nullptr;
  X509_CRL_get0_signature(crl, nullptr, &algorithm);
  const ASN1_OBJECT* oid = nullptr;
  if (algorithm) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  m_nSignatureAlgorithm = oid ? OBJ_obj2nid(oid) : NID_undef;
  if (m_nSignatureAlgorithm == NID_undef) CryptException::Throw(CRYPT_ALGORITHM_NOT_SUPPORTED, nullptr);
  if (!detail::NameToDer(X509_CRL_get_issuer(crl), m_aIssuer))
    CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
  Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> aki(static_cast<AUTHORITY_KEYID*>(
      X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr)));
  if (!aki) ERR_clear_error();
  detail::AuthorityKeyId(aki.get(), m_aAuthorityKeyId);
}

bool X509Crl::Equals(const X509Crl& other) const {
  return m_pCrl && other.m_pCrl && X509_CRL_cmp(m_pCrl, other.m_pCrl) == 0;
}

CryptArray<unsigned char> X509Crl::Export() const {
  CryptArray<unsigned char> der;
  if (m_pCrl && detail::ToDer(m_pCrl, i2d_X509_CRL, der) < 1)
    CryptException::Throw(CRYPT_ASN1_ENCODING_ERROR, nullptr);
  return der;
}

StlString X509Crl::GetSignatureAlgorithmName() const {
  return detail::SignatureName(m_nSignatureAlgorithm);
}

StlString X509Crl::GetHashAlgorithmName() const { return detail::HashNameOf(m_nSignatureAlgorithm); }

StlStringW X509Crl::GetIssuerStringX500() const {
  StlStringW text;
  if (!m_pCrl || m_aIssuer.IsEmpty()) return text;
  if (!detail::PrintName(X509_CRL_get_issuer(m_pCrl), text))
    CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
  return text;
}

StlString X509Crl::GetAuthorityKeyIdStringHex() const {
  return detail::HexText(m_aAuthorityKeyId);
}

}  // namespace JVOCrypt2Lib
