#include "jvo/crypt/SigningCertificateAttribute.h"

#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/objects.h>

#include "X509Values.h"
#include "jvo/Ess.h"
#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

namespace {

constexpr const wchar_t* kNoCertificate = L"SigningCertificateAttribute - cert.GetX509() == NULL";

using EssValue = detail::Owned<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free>;
using EssValueV2 = detail::Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
using AsnObject = detail::Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Attribute = detail::Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

}  // namespace

SigningCertificateAttribute::SigningCertificateAttribute(X509_ATTRIBUTE* attribute) {
  Decode(attribute);
}

SigningCertificateAttribute::SigningCertificateAttribute(const X509Certificate& certificate,
                                                         const CryptVector<X509Certificate>* further,
                                                         CryptHash::cptHashAlgorithm hash) {
  if (hash == CryptHash::cptHashNone)
    hash = CryptHash::GetHashAlgorithmByName(certificate.GetHashAlgorithmName().c_str());
  if (hash == CryptHash::cptHashSHA1)
    m_pAttribute = CreateSigningCertificate(certificate, further);
  else if (hash != CryptHash::cptHashNone)
    m_pAttribute = CreateSigningCertificateV2(certificate, further, hash);
  else
    CryptException::Throw(CRYPT_INVALID_PARAMETER,
                          L"SigningCertificateAttribute - eHashAlg == CryptHash::cptHashNone");
}

SigningCertificateAttribute::SigningCertificateAttribute(const SigningCertificateAttribute& other)
    : X509Attribute() {
  m_pAttribute = CloneAttribute(other.m_pAttribute);
}

SigningCertificateAttribute& SigningCertificateAttribute::operator=(
    const SigningCertificateAttribute& other) {
  if (this != &other) {
    X509_ATTRIBUTE* copy = CloneAttribute(other.m_pAttribute);
    Reset();
    m_pAttribute = copy;
  }
  return *this;
}

X509_ATTRIBUTE* SigningCertificateAttribute::CreateSigningCertificate(
    const X509Certificate& certificate, const CryptVector<X509Certificate>*) {
  X509* cert = certificate.GetX509();
  if (!cert) CryptException::Throw(CRYPT_INVALID_PARAMETER, kNoCertificate);
  // RFC 2634 5.4: one ESSCertID, the SHA-1 of the whole certificate with its issuer and serial.
  // OpenSSL caches that digest with the extensions (X509_check_purpose) and builds the value.
  X509_check_purpose(cert, -1, 0);
  EssValue value(OSSL_ESS_signing_cert_new_init(cert, nullptr, 1));
  CryptArray<unsigned char> der;
  if (!value || detail::ToDer(value.get(), i2d_ESS_SIGNING_CERT, der) < 1)
    CryptException::Throw(CRYPT_ASN1_ENCODING_ERROR, nullptr);
  X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_NID(
      nullptr, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE, der.GetData(),
      static_cast<int>(der.GetSize()));
  if (!attribute) CryptException::Throw(CRYPT_ASN1_ENCODING_ERROR, nullptr);
  return attribute;
}

X509_ATTRIBUTE* SigningCertificateAttribute::CreateSigningCertificateV2(
    const X509Certificate& certificate, const CryptVector<X509Certificate>*,
    CryptHash::cptHashAlgorithm hash) {
  X509* cert = certificate.GetX509();
  if (!cert) CryptException::Throw(CRYPT_INVALID_PARAMETER, kNoCertificate);
  const EVP_MD* digest = CryptHash::GetHashEVP(hash);
  if (!digest) CryptException::Throw(CRYPT_ALGORITHM_NOT_SUPPORTED, nullptr);
  // RFC 5035 5.4.1.1: the identifier carries the issuer and serial; SHA-256 leaves out the
  // algorithm (its default).
  EssValueV2 value(JVO_Attr_SigningCertificateV2_Create(cert, nullptr, digest, 1));
  CryptArray<unsigned char> der;
  if (!value || detail::ToDer(value.get(), i2d_ESS_SIGNING_CERT_V2, der) < 1)
    CryptException::Throw(CRYPT_ASN1_ENCODING_ERROR, nullptr);
  AsnObject type(OBJ_txt2obj(kOidV2, 1));
  if (!type) CryptException::Throw(CRYPT_INTERNAL_ERROR, nullptr);
  X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_OBJ(
      nullptr, type.get(), V_ASN1_SEQUENCE, der.GetData(), static_cast<int>(der.GetSize()));
  if (!attribute) CryptException::Throw(CRYPT_ASN1_ENCODING_ERROR, nullptr);
  return attribute;
}

void SigningCertificateAttribute::Decode(const X509_ATTRIBUTE* attribute) {
  if (!attribute)
    CryptException::Throw(CRYPT_INVALID_PARAMETER, L"SigningCertificateAttribute - pAttr is null");
  Reset();
  m_pAttribute = CloneAttribute(const_cast<X509_ATTRIBUTE*>(attribute));
  if (!m_pAttribute) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  const StlString oid = GetOID();
  if (oid != kOidV1 && oid != kOidV2) CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
}

void SigningCertificateAttribute::Decode(const CryptArray<unsigned char>& der) {
  const Attribute decoded(DecodeDer(der, L"SigningCertificateAttribute - attr is empty"));
  Decode(decoded.get());
}

}  // namespace JVOCrypt2Lib
