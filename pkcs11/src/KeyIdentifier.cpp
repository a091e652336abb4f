#include "jvo/pkcs11/KeyIdentifier.h"

#include <openssl/evp.h>

#include "jvo/pkcs11/PKCS11Exception.h"

namespace JVOPKCS11Lib {

namespace {

// The CKA_ID member of a key or a certificate; null for other objects.
ByteArrayAttribute* IdOf(Object* object) {
  if (auto* key = dynamic_cast<KeyObject*>(object)) return &key->id;
  if (auto* certificate = dynamic_cast<X509Certificate*>(object)) return &certificate->id;
  return nullptr;
}

// The modulus without leading zero bytes.
PKCS11Array<unsigned char> Significant(const PKCS11Array<unsigned char>& modulus) {
  unsigned long start = 0;
  while (start < modulus.GetSize() && modulus[start] == 0) ++start;
  return PKCS11Array<unsigned char>(modulus.GetData() + start, modulus.GetSize() - start);
}

}  // namespace

PKCS11Array<unsigned char> KeyIdFromModulus(const PKCS11Array<unsigned char>& modulus) {
  const PKCS11Array<unsigned char> number = Significant(modulus);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(number.GetData(), number.GetSize(), digest, &length, EVP_sha1(), nullptr))
    PKCS11Exception::Throw(PKCS11_SYSTEM_CALL_FAILED, "KeyIdFromModulus");
  return PKCS11Array<unsigned char>(digest, length);
}

PKCS11Array<unsigned char> KeyIdForModulus(Slot& slot, const PKCS11Array<unsigned char>& modulus) {
  const PKCS11Array<unsigned char> wanted = Significant(modulus);
  PKCS11Vector<Object*> keys = slot.FindObjects(Slot::PublicKeys);
  PKCS11Array<unsigned char> id;
  for (unsigned long i = 0; i < keys.GetSize() && id.IsEmpty(); ++i) {
    auto* key = dynamic_cast<RSAPublicKey*>(keys.GetAt(i));
    if (key && key->modulus.IsSet() && HasKeyId(key->id) && Significant(key->modulus.GetValue()) == wanted)
      id = key->id.GetValue();
  }
  Slot::FreeObjectList(keys);
  return id.IsEmpty() ? KeyIdFromModulus(modulus) : id;
}

bool HasKeyId(const ByteArrayAttribute& id) { return id.IsSet() && !id.GetValue().IsEmpty(); }

PKCS11Array<unsigned char> AssignMissingKeyIds(Slot& slot, const PKCS11Array<unsigned char>& modulus,
                                                std::initializer_list<Object*> objects) {
  PKCS11Array<unsigned char> chosen;
  bool found = false;
  for (Object* object : objects) {
    ByteArrayAttribute* id = IdOf(object);
    if (id && HasKeyId(*id) && !found) {
      chosen = id->GetValue();
      found = true;
    }
  }
  if (!found) chosen = KeyIdFromModulus(modulus);
  for (Object* object : objects) AssignMissingKeyId(slot, object, chosen);
  return chosen;
}

bool AssignMissingKeyId(Slot& slot, Object* object, const PKCS11Array<unsigned char>& id) {
  ByteArrayAttribute* current = IdOf(object);
  if (!current || HasKeyId(*current) || id.IsEmpty()) return false;
  ByteArrayAttribute value(CKA_ID, id);
  PKCS11Vector<AttributeBase const*> attributes;
  attributes.Add(&value);
  slot.SetAttributes(object->handle, attributes);
  current->SetValue(id);
  return true;
}

}  // namespace JVOPKCS11Lib
