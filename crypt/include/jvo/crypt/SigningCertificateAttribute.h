// The signed attribute that binds a signature to its signer's certificate: ESS
// signingCertificate (RFC 2634) for SHA-1 signatures, signingCertificateV2 (RFC 5035) for every
// other hash. The value is read and checked by the CAdES signed data.
#pragma once

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/X509Attribute.h"
#include "jvo/crypt/X509Certificate.h"

namespace JVOCrypt2Lib {

class SigningCertificateAttribute : public X509Attribute {
 public:
  static constexpr const char* kOidV1 = "1.2.840.113549.1.9.16.2.12";
  static constexpr const char* kOidV2 = "1.2.840.113549.1.9.16.2.47";

  SigningCertificateAttribute() {}
  // A copy of an existing attribute of either version (Decode).
  explicit SigningCertificateAttribute(X509_ATTRIBUTE* attribute);
  // The attribute naming certificate, made with hash (cptHashNone: the hash of the
  // certificate's own signature): version 1 for SHA-1, else version 2. further is not used:
  // the attribute names the given certificate alone.
  SigningCertificateAttribute(const X509Certificate& certificate,
                              const CryptVector<X509Certificate>* further,
                              CryptHash::cptHashAlgorithm hash);
  SigningCertificateAttribute(const SigningCertificateAttribute& other);
  SigningCertificateAttribute& operator=(const SigningCertificateAttribute& other);
  ~SigningCertificateAttribute() override { Reset(); }

  // New attributes the caller frees (X509_ATTRIBUTE_free).
  static X509_ATTRIBUTE* CreateSigningCertificate(const X509Certificate& certificate,
                                                  const CryptVector<X509Certificate>* further);
  static X509_ATTRIBUTE* CreateSigningCertificateV2(const X509Certificate& certificate,
                                                    const CryptVector<X509Certificate>* further,
                                                    CryptHash::cptHashAlgorithm hash);

  // Holds a copy of attribute; CRYPT_INVALID_PARAMETER for null, CRYPT_ASN1_DECODING_ERROR for
  // another attribute type (the copy stays held). The value is not parsed here.
  virtual void Decode(const X509_ATTRIBUTE* attribute);
  // The same from the DER of a whole attribute; CRYPT_INVALID_PARAMETER empty,
  // CRYPT_ASN1_DECODING_ERROR undecodable.
  void Decode(const CryptArray<unsigned char>& der) override;
  bool IsSigned() const override { return true; }
};

}  // namespace JVOCrypt2Lib
