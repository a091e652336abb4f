// Token objects as a class tree that mirrors the Cryptoki object classes, and the loader that
// reads an object's class and builds the matching C++ object.
//
// Every class holds its attributes as public typed members. Load reads them all from the token;
// GetAttributes lists those holding a value (base class first, in member order), which is the
// template for creating or generating objects.
#pragma once

#include <p11-kit/pkcs11.h>

#include "jvo/pkcs11/Attribute.h"
#include "jvo/pkcs11/Containers.h"

namespace JVOPKCS11Lib {

class Object {
 public:
  Object();
  explicit Object(CK_OBJECT_HANDLE handle);
  virtual ~Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;

  // Stores the handle and reads every attribute member from the token. Sensitive attributes and
  // those the token does not know keep what they held.
  virtual void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions);
  // Appends a pointer to every member holding a value; the pointers stay the object's.
  virtual void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const;

  EnumAttribute<ObjectClass::Class> objectClass;
  CK_OBJECT_HANDLE handle;
};

class StorageObject : public Object {
 public:
  StorageObject();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  BoolAttribute token;
  BoolAttribute isPrivate;
  BoolAttribute modifiable;
  WStringAttribute label;
};

class DataObject : public StorageObject {
 public:
  DataObject();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  WStringAttribute application;
  ByteArrayAttribute objectId;
  ByteArrayAttribute value;
};

class Certificate : public StorageObject {
 public:
  Certificate();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  EnumAttribute<CertificateType::Type> certificateType;
  BoolAttribute trusted;
  EnumAttribute<CertificateCategory::Category> certificateCategory;
  ByteArrayAttribute checkValue;
  DateAttribute startDate;
  DateAttribute endDate;
};

class X509Certificate : public Certificate {
 public:
  X509Certificate();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  ByteArrayAttribute subject;
  ByteArrayAttribute id;
  ByteArrayAttribute issuer;
  ByteArrayAttribute serialNumber;
  ByteArrayAttribute value;  // the DER certificate
  WStringAttribute url;
  ByteArrayAttribute hashOfSubjectPublicKey;
  ByteArrayAttribute hashOfIssuerPublicKey;
};

class KeyObject : public StorageObject {
 public:
  KeyObject();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  EnumAttribute<KeyType::Type> keyType;
  ByteArrayAttribute id;
  DateAttribute startDate;
  DateAttribute endDate;
  BoolAttribute derive;
  BoolAttribute local;
  EnumAttribute<MechanismType::Type> keyGenMechanism;
  EnumVectorAttribute<MechanismType::Type> allowedMechanisms;
};

class PublicKey : public KeyObject {
 public:
  PublicKey();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  ByteArrayAttribute subject;
  BoolAttribute encrypt;
  BoolAttribute verify;
  BoolAttribute verifyRecover;
  BoolAttribute wrap;
  BoolAttribute trusted;
  AttributeVectorAttribute wrapTemplate;
};

class RSAPublicKey : public PublicKey {
 public:
  RSAPublicKey();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  ByteArrayAttribute modulus;
  ULongAttribute modulusBits;
  ByteArrayAttribute publicExponent;
};

class PrivateKey : public KeyObject {
 public:
  PrivateKey();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  ByteArrayAttribute subject;
  BoolAttribute sensitive;
  BoolAttribute decrypt;
  BoolAttribute sign;
  BoolAttribute signRecover;
  BoolAttribute unwrap;
  BoolAttribute extractable;
  BoolAttribute alwaysSensitive;
  BoolAttribute neverExtractable;
  BoolAttribute wrapWithTrusted;
  AttributeVectorAttribute unwrapTemplate;
  BoolAttribute alwaysAuthenticate;
};

class RSAPrivateKey : public PrivateKey {
 public:
  RSAPrivateKey();
  void Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) override;
  void GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const override;

  ByteArrayAttribute modulus;
  ByteArrayAttribute publicExponent;
  ByteArrayAttribute privateExponent;
  ByteArrayAttribute prime1;
  ByteArrayAttribute prime2;
  ByteArrayAttribute exponent1;
  ByteArrayAttribute exponent2;
  ByteArrayAttribute coefficient;
};

// Builds the object of the class the token reports and loads it. Every result is new and the
// caller's (Slot::FreeObject or delete).
class ObjectLoader {
 public:
  static Object* Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions);
  static Object* LoadCertificate(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
                                 CK_FUNCTION_LIST* functions);
  static Object* LoadPublicKey(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
                               CK_FUNCTION_LIST* functions);
  static Object* LoadPrivateKey(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
                                CK_FUNCTION_LIST* functions);
  // An object a search for its class found: certificates and public keys are first read as
  // the kind a card mostly holds (X.509, RSA) in the two calls of their members, kept when the
  // module answers them whole and they show that kind; anything else as Load reads it.
  static Object* LoadFound(CK_OBJECT_HANDLE handle, ObjectClass::Class searched, CK_SESSION_HANDLE session,
                           CK_FUNCTION_LIST* functions);
  // Secret keys are not supported: always code 5.
  [[noreturn]] static Object* LoadSecretKey(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
                                            CK_FUNCTION_LIST* functions);
};

}  // namespace JVOPKCS11Lib
