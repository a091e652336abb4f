/*
 * Groups the certificate, public key and private key that carry one identifier into a single item,
 * together with the slot they came from. The Set overloads for objects file through the Store
 * template, while the one taking only an identifier moves an existing item to another slot. Find
 * and Get copy an item out, and leave the caller's item untouched when they return 0.
 */
#include "jvo/pki/engine/Pkcs11Store.h"

#include <iterator>

#include "jvo/pki/engine/JVOPkiKey.h"

namespace JVOPkiLib {

std::string struct_Pkcs11StoreItem::GetSlotObjectID() const {
  // Store files the parts under one identifier, so whichever is set first in this order gives the
  // same name.
  const JVOPKCS11Lib::ByteArrayAttribute* id =
      certificate.id.IsSet() ? &certificate.id
      : publicKey.id.IsSet() ? &publicKey.id
      : privateKey.id.IsSet() ? &privateKey.id
                              : nullptr;
  if (!id) return std::string();
  JVOPkiKey key;
  key.SetObjID(JVOPkiKey::ObjectIDToStringHex(id->GetValue()));
  key.SetSlotID(slotId);
  return key.GetSlotKeyID();
}

int Pkcs11Store::Find(const JVOPKCS11Lib::ByteArrayAttribute& id, struct_Pkcs11StoreItem& item) const {
  if (!id.IsSet()) return 0;
  auto found = items.find(id.GetValue());
  if (found == items.end()) return 0;
  item = found->second;
  return 1;
}

int Pkcs11Store::Get(unsigned long position, struct_Pkcs11StoreItem& item) const {
  if (position >= items.size()) return 0;
  item = std::next(items.begin(), static_cast<long>(position))->second;
  return 1;
}

int Pkcs11Store::Set(const JVOPKCS11Lib::ByteArrayAttribute& id, unsigned long slot) {
  if (!id.IsSet()) return 0;
  auto found = items.find(id.GetValue());
  if (found == items.end()) return 0;
  found->second.slotId = slot;
  return 1;
}

template <class T>
int Pkcs11Store::Store(const T& object, T struct_Pkcs11StoreItem::*member, unsigned long slot) {
  if (!object.id.IsSet()) return 0;
  // The first object with an identifier creates the item; one of another kind joins it, one of the
  // same kind replaces its predecessor.
  struct_Pkcs11StoreItem& item = items[object.id.GetValue()];
  item.*member = object;
  item.slotId = slot;
  return 1;
}

int Pkcs11Store::Set(const JVOPKCS11Lib::X509Certificate& certificate, unsigned long slot) {
  return Store(certificate, &struct_Pkcs11StoreItem::certificate, slot);
}

int Pkcs11Store::Set(const JVOPKCS11Lib::RSAPublicKey& key, unsigned long slot) {
  return Store(key, &struct_Pkcs11StoreItem::publicKey, slot);
}

int Pkcs11Store::Set(const JVOPKCS11Lib::RSAPrivateKey& key, unsigned long slot) {
  return Store(key, &struct_Pkcs11StoreItem::privateKey, slot);
}

}  // namespace JVOPkiLib
