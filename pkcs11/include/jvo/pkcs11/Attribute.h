// Typed Cryptoki attributes: a type, whether a value is present, and the value; each class
// encodes itself into a CK_ATTRIBUTE and decodes itself from one.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <cstring>

#include "jvo/pkcs11/Containers.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/StlString.h"

namespace JVOPKCS11Lib {

struct ObjectClass {
  enum Class : uint32_t {
    Data = CKO_DATA,
    Certificate = CKO_CERTIFICATE,
    PublicKey = CKO_PUBLIC_KEY,
    PrivateKey = CKO_PRIVATE_KEY,
    SecretKey = CKO_SECRET_KEY,
    HardwareFeature = CKO_HW_FEATURE,
    DomainParameters = CKO_DOMAIN_PARAMETERS,
    Mechanism = CKO_MECHANISM,
    VendorDefined = 0x80000000u,
  };
};

struct KeyType {
  enum Type : uint32_t {
    Rsa = CKK_RSA,
    Dsa = CKK_DSA,
    Dh = CKK_DH,
    Ec = CKK_EC,
    GenericSecret = CKK_GENERIC_SECRET,
    Des3 = CKK_DES3,
    Aes = CKK_AES,
    VendorDefined = 0x80000000u,
  };
};

struct CertificateType {
  enum Type : uint32_t { X509 = CKC_X_509, X509AttributeCertificate = CKC_X_509_ATTR_CERT, Wtls = CKC_WTLS };
};

struct CertificateCategory {
  enum Category : uint32_t { Unspecified = 0, TokenUser = 1, Authority = 2, OtherEntity = 3 };
};

struct MechanismType {
  enum Type : uint32_t {
    RsaPkcsKeyPairGen = CKM_RSA_PKCS_KEY_PAIR_GEN,
    RsaPkcs = CKM_RSA_PKCS,
    RsaX509 = CKM_RSA_X_509,
    Md5RsaPkcs = CKM_MD5_RSA_PKCS,
    Sha1RsaPkcs = CKM_SHA1_RSA_PKCS,
    RsaPkcsPss = CKM_RSA_PKCS_PSS,
    Sha1RsaPkcsPss = CKM_SHA1_RSA_PKCS_PSS,
    Sha256RsaPkcs = CKM_SHA256_RSA_PKCS,
    Sha384RsaPkcs = CKM_SHA384_RSA_PKCS,
    Sha512RsaPkcs = CKM_SHA512_RSA_PKCS,
    Sha256RsaPkcsPss = CKM_SHA256_RSA_PKCS_PSS,
    Sha384RsaPkcsPss = CKM_SHA384_RSA_PKCS_PSS,
    Sha512RsaPkcsPss = CKM_SHA512_RSA_PKCS_PSS,
    Md2 = CKM_MD2,
    Md5 = CKM_MD5,
    Sha1 = CKM_SHA_1,
    Sha224 = CKM_SHA224,
    Sha256 = CKM_SHA256,
    Sha384 = CKM_SHA384,
    Sha512 = CKM_SHA512,
    EcKeyPairGen = CKM_EC_KEY_PAIR_GEN,
    Ecdsa = CKM_ECDSA,
    EcdsaSha1 = CKM_ECDSA_SHA1,
  };
};

// The eight characters of a CK_DATE: year (4), month (2) and day (2) as decimal digits.
struct Date {
  char year[4];
  char month[2];
  char day[2];
  bool operator==(const Date& other) const;
  bool operator!=(const Date& other) const { return !(*this == other); }
};

// Never deleted through a base pointer: templates hold non-owning pointers to attributes that
// live in objects or on the stack.
class AttributeBase {
 public:
  // A fresh value buffer from malloc, released by the caller with free.
  virtual CK_ATTRIBUTE Encode() const = 0;
  virtual void Decode(CK_ATTRIBUTE* attribute) = 0;

  CK_ATTRIBUTE_TYPE GetType() const { return m_type; }
  void SetType(CK_ATTRIBUTE_TYPE type) { m_type = type; }
  int IsSet() const { return m_set; }

 protected:
  AttributeBase() : m_type(0), m_set(0) {}
  explicit AttributeBase(CK_ATTRIBUTE_TYPE type) : m_type(type), m_set(0) {}
  AttributeBase(const AttributeBase&) = default;
  AttributeBase& operator=(const AttributeBase&) = default;
  ~AttributeBase() = default;

  // Checks the type for Decode; false when the attribute carries no value (nothing changes).
  bool HasValueFor(const CK_ATTRIBUTE* attribute, const char* decodeText) const;

  CK_ATTRIBUTE_TYPE m_type;
  int m_set;
};

template <class T>
class Attribute : public AttributeBase {
 public:
  void SetValue(const T& value) {
    m_value = value;
    m_set = 1;
  }
  const T& GetValue() const {
    if (!m_set) PKCS11Exception::Throw(PKCS11_ATTRIBUTE_NOT_SET, "Attribute::GetValue");
    return m_value;
  }

 protected:
  Attribute() : m_value() {}
  Attribute(CK_ATTRIBUTE_TYPE type, const T& value) : AttributeBase(type), m_value(value) { m_set = 1; }
  Attribute(const Attribute&) = default;
  Attribute& operator=(const Attribute&) = default;
  ~Attribute() = default;

  T m_value;
};

class BoolAttribute : public Attribute<int> {
 public:
  BoolAttribute() = default;
  BoolAttribute(CK_ATTRIBUTE_TYPE type, int value) : Attribute(type, value) {}
  CK_ATTRIBUTE Encode() const override;
  void Decode(CK_ATTRIBUTE* attribute) override;
};

class ULongAttribute : public Attribute<unsigned long> {
 public:
  ULongAttribute() = default;
  ULongAttribute(CK_ATTRIBUTE_TYPE type, unsigned long value) : Attribute(type, value) {}
  CK_ATTRIBUTE Encode() const override;
  void Decode(CK_ATTRIBUTE* attribute) override;
};

class DateAttribute : public Attribute<Date> {
 public:
  DateAttribute() = default;
  DateAttribute(CK_ATTRIBUTE_TYPE type, const Date& value) : Attribute(type, value) {}
  CK_ATTRIBUTE Encode() const override;
  void Decode(CK_ATTRIBUTE* attribute) override;
};

class ByteArrayAttribute : public Attribute<PKCS11Array<unsigned char>> {
 public:
  ByteArrayAttribute() = default;
  ByteArrayAttribute(CK_ATTRIBUTE_TYPE type, const PKCS11Array<unsigned char>& value)
      : Attribute(type, value) {}
  CK_ATTRIBUTE Encode() const override;
  void Decode(CK_ATTRIBUTE* attribute) override;
};

class WStringAttribute : public Attribute<StlStringW> {
 public:
  WStringAttribute() = default;
  WStringAttribute(CK_ATTRIBUTE_TYPE type, const StlStringW& value) : Attribute(type, value) {}
  CK_ATTRIBUTE Encode() const override;
  void Decode(CK_ATTRIBUTE* attribute) override;
};

namespace detail {
// The shared work of the enumeration attributes (8-byte CK_ULONG values on the wire).
CK_ATTRIBUTE EncodeULongs(CK_ATTRIBUTE_TYPE type, const CK_ULONG* values, unsigned long count,
                          const char* encodeText, int set);
}  // namespace detail

template <class T>
class EnumAttribute : public Attribute<T> {
  static_assert(sizeof(T) == 4, "32-bit enumerations");

 public:
  EnumAttribute() = default;
  EnumAttribute(CK_ATTRIBUTE_TYPE type, T value) : Attribute<T>(type, value) {}
  CK_ATTRIBUTE Encode() const override {
    const CK_ULONG wide = static_cast<CK_ULONG>(this->m_value);
    return detail::EncodeULongs(this->m_type, &wide, 1, "EnumAttribute::Encode", this->m_set);
  }
  void Decode(CK_ATTRIBUTE* attribute) override {
    if (!this->HasValueFor(attribute, "EnumAttribute::Decode")) return;
    if (attribute->ulValueLen < sizeof(CK_ULONG))
      PKCS11Exception::Throw(PKCS11_ATTRIBUTE_WRONG_TYPE, "EnumAttribute::Decode");
    CK_ULONG wide;
    std::memcpy(&wide, attribute->pValue, sizeof(wide));
    this->SetValue(static_cast<T>(static_cast<uint32_t>(wide)));
  }
};

template <class T>
class EnumVectorAttribute : public Attribute<PKCS11Vector<T>> {
  static_assert(sizeof(T) == 4, "32-bit enumerations");

 public:
  EnumVectorAttribute() = default;
  EnumVectorAttribute(CK_ATTRIBUTE_TYPE type, const PKCS11Vector<T>& value)
      : Attribute<PKCS11Vector<T>>(type, value) {}
  CK_ATTRIBUTE Encode() const override {
    const PKCS11Vector<T>& v = this->m_value;
    PKCS11Array<CK_ULONG> wide(v.GetSize());
    for (unsigned long i = 0; i < v.GetSize(); ++i) wide[i] = static_cast<CK_ULONG>(v.GetAt(i));
    return detail::EncodeULongs(this->m_type, wide.GetData(), wide.GetSize(),
                                "EnumVectorAttribute::Encode", this->m_set);
  }
  void Decode(CK_ATTRIBUTE* attribute) override {
    if (!this->HasValueFor(attribute, "EnumVectorAttribute::Decode")) return;
    PKCS11Vector<T> values;
    const unsigned char* p = static_cast<const unsigned char*>(attribute->pValue);
    for (CK_ULONG i = 0; i + sizeof(CK_ULONG) <= attribute->ulValueLen; i += sizeof(CK_ULONG)) {
      CK_ULONG wide;
      std::memcpy(&wide, p + i, sizeof(wide));
      values.Add(static_cast<T>(static_cast<uint32_t>(wide)));
    }
    this->SetValue(values);
  }
};

// CKA_WRAP_TEMPLATE / CKA_UNWRAP_TEMPLATE: held, but neither encoded nor decoded.
class AttributeVectorAttribute : public Attribute<PKCS11Vector<AttributeBase const*>> {
 public:
  AttributeVectorAttribute() = default;
  AttributeVectorAttribute(CK_ATTRIBUTE_TYPE type, const PKCS11Vector<AttributeBase const*>& value)
      : Attribute(type, value) {}
  CK_ATTRIBUTE Encode() const override;
  void Decode(CK_ATTRIBUTE* attribute) override;
};

}  // namespace JVOPKCS11Lib
