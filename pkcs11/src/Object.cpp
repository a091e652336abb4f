#include "jvo/pkcs11/Object.h"

#include <initializer_list>
#include <memory>
#include <vector>

#include "CryptokiCall.h"

namespace JVOPKCS11Lib {

namespace {

// One attribute member to load: width 0 for values of variable length, else the size of the
// buffer its fixed-width value is read into.
struct Field {
  AttributeBase* attribute;
  CK_ULONG width;
};

Field F(BoolAttribute& a) { return {&a, sizeof(CK_BBOOL)}; }
Field F(ULongAttribute& a) { return {&a, sizeof(CK_ULONG)}; }
Field F(DateAttribute& a) { return {&a, sizeof(CK_DATE)}; }
template <class T>
Field F(EnumAttribute<T>& a) {
  return {&a, sizeof(CK_ULONG)};
}
Field F(ByteArrayAttribute& a) { return {&a, 0}; }
Field F(WStringAttribute& a) { return {&a, 0}; }
template <class T>
Field F(EnumVectorAttribute<T>& a) {
  return {&a, 0};
}
Field F(AttributeVectorAttribute& a) { return {&a, 0}; }

bool NoValue(CK_ULONG length) { return length == 0 || length == CK_UNAVAILABLE_INFORMATION; }

// One C_GetAttributeValue for one entry. A sensitive attribute or one the object does not have
// leaves the entry without a value; every other failure ends the load.
void Fetch(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
           CK_ATTRIBUTE& entry) {
  if (Check(functions->C_GetAttributeValue(session, handle, &entry, 1), "C_GetAttributeValue",
            {CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID}) != CKR_OK)
    entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;  // not every module sets it
}

// Several entries in one call, when the module answers CKR_OK for all of them (each card call
// costs a round trip). Anything else says nothing of each entry, since not every module marks
// the one that failed: false, and the entries are as they went in.
bool FetchTogether(CK_FUNCTION_LIST* functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                   std::vector<CK_ATTRIBUTE>& entries) {
  if (entries.size() < 2) return false;
  std::vector<CK_ATTRIBUTE> batch(entries);
  if (functions->C_GetAttributeValue(session, handle, batch.data(), batch.size()) != CKR_OK) return false;
  entries.swap(batch);
  return true;
}

// While an object is gathered for a load in one pass (ObjectLoader), the members its classes
// name, base class first; null otherwise.
thread_local std::vector<Field>* t_gathered = nullptr;

class Gathering {
 public:
  explicit Gathering(std::vector<Field>& fields) : m_outer(t_gathered) { t_gathered = &fields; }
  ~Gathering() { t_gathered = m_outer; }
  Gathering(const Gathering&) = delete;
  Gathering& operator=(const Gathering&) = delete;

 private:
  std::vector<Field>* m_outer;
};

// Reads the members in template order: a first pass reads fixed-width values and the lengths of
// the others, a second pass the variable-length values; then every member decodes its entry.
// Each pass is one call where the module answers it whole, else one call per entry. whole: a
// first pass the module does not answer whole reads nothing and gives false.
bool ReadFields(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions,
                const Field* fields, size_t n, bool whole) {
  std::vector<CK_ATTRIBUTE> entries(n);
  std::vector<std::vector<unsigned char>> buffers(n);
  std::vector<bool> variable(n);
  for (size_t i = 0; i < n; ++i) {
    const Field& f = fields[i];
    CK_ATTRIBUTE& e = entries[i];
    e.type = f.attribute->GetType();
    buffers[i].assign(f.width, 0);
    e.pValue = f.width ? buffers[i].data() : nullptr;
    e.ulValueLen = f.width;
    variable[i] = f.width == 0;
  }
  if (!FetchTogether(functions, session, handle, entries)) {
    if (whole) return false;
    for (CK_ATTRIBUTE& e : entries) Fetch(functions, session, handle, e);
  }

  std::vector<size_t> wanted;
  std::vector<CK_ATTRIBUTE> values;
  for (size_t i = 0; i < n; ++i) {
    CK_ATTRIBUTE& e = entries[i];
    if (variable[i] && !NoValue(e.ulValueLen)) {
      buffers[i].assign(e.ulValueLen, 0);
      e.pValue = buffers[i].data();
      wanted.push_back(i);
      values.push_back(e);
    }
  }
  const bool together = FetchTogether(functions, session, handle, values);
  for (size_t k = 0; together && k < wanted.size(); ++k) entries[wanted[k]] = values[k];
  size_t next = 0;  // the next of wanted
  for (size_t i = 0; i < n; ++i) {
    CK_ATTRIBUTE& e = entries[i];
    if (next < wanted.size() && wanted[next] == i) {
      ++next;
      if (!together) Fetch(functions, session, handle, e);
    }
    // A module that claims more bytes than the buffer holds would have them read past its end.
    if (!NoValue(e.ulValueLen) && e.ulValueLen > buffers[i].size())
      PKCS11Exception::Throw(PKCS11Exception::ConvertCryptokiErrorCode(CKR_BUFFER_TOO_SMALL),
                             "C_GetAttributeValue");
  }
  for (size_t i = 0; i < n; ++i) fields[i].attribute->Decode(&entries[i]);
  return true;
}

// All the members in one call, the values of variable length into buffers of a likely size (a
// value 8 KiB, anything else 1 KiB): true, and the members decoded, when the module answers the
// call whole and every value fits; else false and nothing decoded.
bool ReadAtOnce(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions,
                const Field* fields, size_t n) {
  std::vector<CK_ATTRIBUTE> entries(n);
  std::vector<std::vector<unsigned char>> buffers(n);
  for (size_t i = 0; i < n; ++i) {
    const CK_ATTRIBUTE_TYPE type = fields[i].attribute->GetType();
    buffers[i].assign(fields[i].width ? fields[i].width : type == CKA_VALUE ? 8192 : 1024, 0);
    entries[i] = {type, buffers[i].data(), static_cast<CK_ULONG>(buffers[i].size())};
  }
  if (!FetchTogether(functions, session, handle, entries)) return false;
  for (size_t i = 0; i < n; ++i)
    if (!NoValue(entries[i].ulValueLen) && entries[i].ulValueLen > buffers[i].size()) return false;
  for (size_t i = 0; i < n; ++i) fields[i].attribute->Decode(&entries[i]);
  return true;
}

// One class's members: gathered while an object is gathered, else read now.
void LoadFields(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions,
                std::initializer_list<Field> fields) {
  if (t_gathered) {
    t_gathered->insert(t_gathered->end(), fields.begin(), fields.end());
    return;
  }
  ReadFields(handle, session, functions, fields.begin(), fields.size(), false);
}

void Append(PKCS11Vector<AttributeBase const*>& out, std::initializer_list<const AttributeBase*> members) {
  for (const AttributeBase* a : members)
    if (a->IsSet()) out.Add(a);
}

// An attribute the loader needs to pick the class: one call, any failure ends the load.
CK_ULONG ReadULong(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions,
                   CK_ATTRIBUTE_TYPE type) {
  CK_ULONG value = 0;
  CK_ATTRIBUTE entry = {type, &value, sizeof(value)};
  Check(functions->C_GetAttributeValue(session, handle, &entry, 1), "C_GetAttributeValue");
  return value;
}

// Loads a fresh object; it is deleted when its load fails. The members of all its classes are
// read together where the module answers that whole (two calls), else class by class.
template <class T>
Object* Loaded(T* object, CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
               CK_FUNCTION_LIST* functions) {
  std::unique_ptr<T> owner(object);
  std::vector<Field> fields;
  {
    Gathering gathering(fields);
    owner->Load(handle, session, functions);  // names its members, reads nothing
  }
  if (!ReadFields(handle, session, functions, fields.data(), fields.size(), true))
    owner->Load(handle, session, functions);
  return owner.release();
}

// The object read as kind T in one call (two when a value is larger than its buffer), or null
// when the module does not answer its members whole or they show another kind.
template <class T, class Fits>
Object* Presumed(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions, Fits fits) {
  std::unique_ptr<T> owner(new T);
  std::vector<Field> fields;
  {
    Gathering gathering(fields);
    owner->Load(handle, session, functions);
  }
  if (!ReadAtOnce(handle, session, functions, fields.data(), fields.size()) &&
      !ReadFields(handle, session, functions, fields.data(), fields.size(), true))
    return nullptr;
  if (!fits(*owner)) return nullptr;
  return owner.release();
}

}  // namespace

// --- Object ----------------------------------------------------------------------------------

Object::Object() : handle(0) { objectClass.SetType(CKA_CLASS); }

Object::Object(CK_OBJECT_HANDLE h) : handle(h) { objectClass.SetType(CKA_CLASS); }

void Object::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  handle = h;
  if (t_gathered) {
    t_gathered->push_back(F(objectClass));
    return;
  }
  CK_ULONG value = 0;
  CK_ATTRIBUTE entry = {CKA_CLASS, &value, sizeof(value)};
  Check(functions->C_GetAttributeValue(session, h, &entry, 1), "C_GetAttributeValue");
  objectClass.Decode(&entry);
}

void Object::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  Append(attributes, {&objectClass});
}

// --- StorageObject ---------------------------------------------------------------------------

StorageObject::StorageObject() {
  token.SetType(CKA_TOKEN);
  isPrivate.SetType(CKA_PRIVATE);
  modifiable.SetType(CKA_MODIFIABLE);
  label.SetType(CKA_LABEL);
}

void StorageObject::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  Object::Load(h, session, functions);
  LoadFields(h, session, functions, {F(label), F(token), F(isPrivate), F(modifiable)});
}

void StorageObject::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  Object::GetAttributes(attributes);
  Append(attributes, {&token, &isPrivate, &modifiable, &label});
}

// --- DataObject ------------------------------------------------------------------------------

DataObject::DataObject() {
  objectClass.SetValue(ObjectClass::Data);
  application.SetType(CKA_APPLICATION);
  objectId.SetType(CKA_OBJECT_ID);
  value.SetType(CKA_VALUE);
}

void DataObject::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  StorageObject::Load(h, session, functions);
  LoadFields(h, session, functions, {F(application), F(objectId), F(value)});
}

void DataObject::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  StorageObject::GetAttributes(attributes);
  Append(attributes, {&application, &objectId, &value});
}

// --- Certificate -----------------------------------------------------------------------------

Certificate::Certificate() {
  objectClass.SetValue(ObjectClass::Certificate);
  certificateType.SetType(CKA_CERTIFICATE_TYPE);
  trusted.SetType(CKA_TRUSTED);
  certificateCategory.SetType(CKA_CERTIFICATE_CATEGORY);
  checkValue.SetType(CKA_CHECK_VALUE);
  startDate.SetType(CKA_START_DATE);
  endDate.SetType(CKA_END_DATE);
}

void Certificate::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  StorageObject::Load(h, session, functions);
  LoadFields(h, session, functions,
             {F(checkValue), F(certificateType), F(trusted), F(certificateCategory), F(startDate),
              F(endDate)});
}

void Certificate::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  StorageObject::GetAttributes(attributes);
  Append(attributes, {&certificateType, &trusted, &certificateCategory, &checkValue, &startDate, &endDate});
}

// --- X509Certificate -------------------------------------------------------------------------

X509Certificate::X509Certificate() {
  certificateType.SetValue(CertificateType::X509);
  subject.SetType(CKA_SUBJECT);
  id.SetType(CKA_ID);
  issuer.SetType(CKA_ISSUER);
  serialNumber.SetType(CKA_SERIAL_NUMBER);
  value.SetType(CKA_VALUE);
  url.SetType(CKA_URL);
  hashOfSubjectPublicKey.SetType(CKA_HASH_OF_SUBJECT_PUBLIC_KEY);
  hashOfIssuerPublicKey.SetType(CKA_HASH_OF_ISSUER_PUBLIC_KEY);
}

void X509Certificate::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  Certificate::Load(h, session, functions);
  LoadFields(h, session, functions,
             {F(subject), F(id), F(issuer), F(serialNumber), F(value), F(url),
              F(hashOfSubjectPublicKey), F(hashOfIssuerPublicKey)});
}

void X509Certificate::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  Certificate::GetAttributes(attributes);
  Append(attributes, {&subject, &id, &issuer, &serialNumber, &value, &url, &hashOfSubjectPublicKey,
                      &hashOfIssuerPublicKey});
}

// --- KeyObject -------------------------------------------------------------------------------

KeyObject::KeyObject() {
  keyType.SetType(CKA_KEY_TYPE);
  id.SetType(CKA_ID);
  startDate.SetType(CKA_START_DATE);
  endDate.SetType(CKA_END_DATE);
  derive.SetType(CKA_DERIVE);
  local.SetType(CKA_LOCAL);
  keyGenMechanism.SetType(CKA_KEY_GEN_MECHANISM);
  allowedMechanisms.SetType(CKA_ALLOWED_MECHANISMS);
}

void KeyObject::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  StorageObject::Load(h, session, functions);
  LoadFields(h, session, functions,
             {F(id), F(allowedMechanisms), F(keyType), F(startDate), F(endDate), F(derive), F(local),
              F(keyGenMechanism)});
}

void KeyObject::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  StorageObject::GetAttributes(attributes);
  Append(attributes,
         {&keyType, &id, &startDate, &endDate, &derive, &local, &keyGenMechanism, &allowedMechanisms});
}

// --- PublicKey -------------------------------------------------------------------------------

PublicKey::PublicKey() {
  objectClass.SetValue(ObjectClass::PublicKey);
  subject.SetType(CKA_SUBJECT);
  encrypt.SetType(CKA_ENCRYPT);
  verify.SetType(CKA_VERIFY);
  verifyRecover.SetType(CKA_VERIFY_RECOVER);
  wrap.SetType(CKA_WRAP);
  trusted.SetType(CKA_TRUSTED);
  wrapTemplate.SetType(CKA_WRAP_TEMPLATE);
}

void PublicKey::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  KeyObject::Load(h, session, functions);
  LoadFields(h, session, functions,
             {F(subject), F(wrapTemplate), F(encrypt), F(verify), F(verifyRecover), F(wrap),
              F(trusted)});
}

void PublicKey::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  KeyObject::GetAttributes(attributes);
  Append(attributes, {&subject, &encrypt, &verify, &verifyRecover, &wrap, &trusted, &wrapTemplate});
}

// --- RSAPublicKey ----------------------------------------------------------------------------

RSAPublicKey::RSAPublicKey() {
  keyType.SetValue(KeyType::Rsa);
  modulus.SetType(CKA_MODULUS);
  modulusBits.SetType(CKA_MODULUS_BITS);
  publicExponent.SetType(CKA_PUBLIC_EXPONENT);
}

void RSAPublicKey::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  PublicKey::Load(h, session, functions);
  LoadFields(h, session, functions, {F(modulus), F(publicExponent), F(modulusBits)});
}

void RSAPublicKey::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  PublicKey::GetAttributes(attributes);
  Append(attributes, {&modulus, &modulusBits, &publicExponent});
}

// --- PrivateKey ------------------------------------------------------------------------------

PrivateKey::PrivateKey() {
  objectClass.SetValue(ObjectClass::PrivateKey);
  subject.SetType(CKA_SUBJECT);
  sensitive.SetType(CKA_SENSITIVE);
  decrypt.SetType(CKA_DECRYPT);
  sign.SetType(CKA_SIGN);
  signRecover.SetType(CKA_SIGN_RECOVER);
  unwrap.SetType(CKA_UNWRAP);
  extractable.SetType(CKA_EXTRACTABLE);
  alwaysSensitive.SetType(CKA_ALWAYS_SENSITIVE);
  neverExtractable.SetType(CKA_NEVER_EXTRACTABLE);
  wrapWithTrusted.SetType(CKA_WRAP_WITH_TRUSTED);
  unwrapTemplate.SetType(CKA_UNWRAP_TEMPLATE);
  alwaysAuthenticate.SetType(CKA_ALWAYS_AUTHENTICATE);
}

void PrivateKey::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  KeyObject::Load(h, session, functions);
  LoadFields(h, session, functions,
             {F(subject), F(unwrapTemplate), F(sensitive), F(decrypt), F(sign), F(signRecover),
              F(unwrap), F(extractable), F(alwaysSensitive), F(neverExtractable), F(wrapWithTrusted),
              F(alwaysAuthenticate)});
}

void PrivateKey::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  KeyObject::GetAttributes(attributes);
  Append(attributes, {&subject, &sensitive, &decrypt, &sign, &signRecover, &unwrap, &extractable,
                      &alwaysSensitive, &neverExtractable, &wrapWithTrusted, &unwrapTemplate,
                      &alwaysAuthenticate});
}

// --- RSAPrivateKey ---------------------------------------------------------------------------

RSAPrivateKey::RSAPrivateKey() {
  keyType.SetValue(KeyType::Rsa);
  modulus.SetType(CKA_MODULUS);
  publicExponent.SetType(CKA_PUBLIC_EXPONENT);
  privateExponent.SetType(CKA_PRIVATE_EXPONENT);
  prime1.SetType(CKA_PRIME_1);
  prime2.SetType(CKA_PRIME_2);
  exponent1.SetType(CKA_EXPONENT_1);
  exponent2.SetType(CKA_EXPONENT_2);
  coefficient.SetType(CKA_COEFFICIENT);
}

void RSAPrivateKey::Load(CK_OBJECT_HANDLE h, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  PrivateKey::Load(h, session, functions);
  LoadFields(h, session, functions,
             {F(modulus), F(publicExponent), F(privateExponent), F(prime1), F(prime2), F(exponent1),
              F(exponent2), F(coefficient)});
}

void RSAPrivateKey::GetAttributes(PKCS11Vector<AttributeBase const*>& attributes) const {
  PrivateKey::GetAttributes(attributes);
  Append(attributes, {&modulus, &publicExponent, &privateExponent, &prime1, &prime2, &exponent1,
                      &exponent2, &coefficient});
}

// --- ObjectLoader ----------------------------------------------------------------------------

Object* ObjectLoader::Load(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session, CK_FUNCTION_LIST* functions) {
  switch (ReadULong(handle, session, functions, CKA_CLASS)) {
    case CKO_DATA: return Loaded(new DataObject, handle, session, functions);
    case CKO_CERTIFICATE: return LoadCertificate(handle, session, functions);
    case CKO_PUBLIC_KEY: return LoadPublicKey(handle, session, functions);
    case CKO_PRIVATE_KEY: return LoadPrivateKey(handle, session, functions);
    case CKO_SECRET_KEY: return LoadSecretKey(handle, session, functions);
    default: return Loaded(new Object(0), handle, session, functions);  // class and handle only
  }
}

Object* ObjectLoader::LoadFound(CK_OBJECT_HANDLE handle, ObjectClass::Class searched, CK_SESSION_HANDLE session,
                                CK_FUNCTION_LIST* functions) {
  Object* object = nullptr;
  if (searched == ObjectClass::Certificate) {
    object = Presumed<X509Certificate>(handle, session, functions, [](const X509Certificate& c) {
      return c.objectClass.IsSet() && c.objectClass.GetValue() == ObjectClass::Certificate &&
             c.certificateType.IsSet() && c.certificateType.GetValue() == CertificateType::X509;
    });
  } else if (searched == ObjectClass::PublicKey) {
    object = Presumed<RSAPublicKey>(handle, session, functions, [](const RSAPublicKey& k) {
      return k.objectClass.IsSet() && k.objectClass.GetValue() == ObjectClass::PublicKey && k.keyType.IsSet() &&
             k.keyType.GetValue() == KeyType::Rsa;
    });
  }
  return object ? object : Load(handle, session, functions);
}

Object* ObjectLoader::LoadCertificate(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
                                      CK_FUNCTION_LIST* functions) {
  if (ReadULong(handle, session, functions, CKA_CERTIFICATE_TYPE) == CKC_X_509)
    return Loaded(new X509Certificate, handle, session, functions);
  return Loaded(new Certificate, handle, session, functions);
}

Object* ObjectLoader::LoadPublicKey(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
                                    CK_FUNCTION_LIST* functions) {
  if (ReadULong(handle, session, functions, CKA_KEY_TYPE) == CKK_RSA)
    return Loaded(new RSAPublicKey, handle, session, functions);
  return Loaded(new PublicKey, handle, session, functions);
}

Object* ObjectLoader::LoadPrivateKey(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session,
                                     CK_FUNCTION_LIST* functions) {
  if (ReadULong(handle, session, functions, CKA_KEY_TYPE) == CKK_RSA)
    return Loaded(new RSAPrivateKey, handle, session, functions);
  return Loaded(new PrivateKey, handle, session, functions);
}

Object* ObjectLoader::LoadSecretKey(CK_OBJECT_HANDLE, CK_SESSION_HANDLE, CK_FUNCTION_LIST*) {
  PKCS11Exception::Throw(PKCS11_NOT_IMPLEMENTED, "ObjectLoader::LoadSecretKey");
}

}  // namespace JVOPKCS11Lib
