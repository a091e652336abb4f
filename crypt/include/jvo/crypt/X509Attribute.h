// Base of the CMS attribute classes of the crypto library: one owned OpenSSL
// X509_ATTRIBUTE with its OID, its DER encoding and its single SEQUENCE value.
#pragma once

#include <openssl/x509.h>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {

class X509Attribute {
 public:
  // Derived destructors call Reset(); the attribute is freed here too, so that a derived
  // constructor that raises leaves nothing behind.
  virtual ~X509Attribute() { X509_ATTRIBUTE_free(m_pAttribute); }

  // Releases the attribute; derived classes extend it.
  virtual void Reset() { FreeAttribute(); }
  // Reads the derived attribute from DER.
  virtual void Decode(const CryptArray<unsigned char>& der) = 0;
  // Whether the attribute belongs among a signer's signed attributes.
  virtual bool IsSigned() const = 0;

  // Dotted OID of the attribute type; empty without attribute.
  StlString GetOID() const;
  // DER of the whole attribute; empty without attribute; CRYPT_ASN1_ENCODING_ERROR when it cannot
  // be encoded.
  CryptArray<unsigned char> Encode() const;
  // The whole DER of the first value, which must be a SEQUENCE; empty without attribute.
  // CRYPT_ASN1_DECODING_ERROR for an empty value set or another type, CRYPT_INTERNAL_ERROR for a
  // SEQUENCE without data.
  CryptArray<unsigned char> GetValue() const;

  const X509_ATTRIBUTE* GetAttribute() const { return m_pAttribute; }

 protected:
  X509Attribute() : m_pAttribute(nullptr) {}
  X509Attribute(const X509Attribute&) = delete;
  X509Attribute& operator=(const X509Attribute&) = delete;

  virtual void FreeAttribute();
  // The attribute of a whole DER encoding, which the caller frees: CRYPT_INVALID_PARAMETER with
  // emptyDetail for no bytes, CRYPT_ASN1_DECODING_ERROR when the bytes do not decode.
  static X509_ATTRIBUTE* DecodeDer(const CryptArray<unsigned char>& der, const wchar_t* emptyDetail);
  // OpenSSL's duplicate of attribute (null for null); the caller owns it.
  virtual X509_ATTRIBUTE* CloneAttribute(X509_ATTRIBUTE* attribute);

  X509_ATTRIBUTE* m_pAttribute;
};

}  // namespace JVOCrypt2Lib
