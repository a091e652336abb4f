// The engine's map of the card's key material by CKA_ID: per identifier copies of the X.509
// certificate, the RSA public key and the RSA private key that carry it, and the slot they came
// from. Keys are ordered shorter identifier first, then byte by byte (unsigned). A snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "jvo/pkcs11/Containers.h"
#include "jvo/pkcs11/Object.h"

namespace JVOPkiLib {

struct struct_Pkcs11StoreItem {
  struct_Pkcs11StoreItem() = default;
  ~struct_Pkcs11StoreItem() = default;
  struct_Pkcs11StoreItem(const struct_Pkcs11StoreItem&) = default;
  struct_Pkcs11StoreItem& operator=(const struct_Pkcs11StoreItem&) = default;

  // The key name of the entry (slot and the first CKA_ID of certificate, public key, private
  // key), or "" when none of them is set.
  std::string GetSlotObjectID() const;

  uint64_t slotId = 0;
  JVOPKCS11Lib::X509Certificate certificate;
  JVOPKCS11Lib::RSAPublicKey publicKey;
  JVOPKCS11Lib::RSAPrivateKey privateKey;
};

class Pkcs11Store {
 public:
  Pkcs11Store() = default;
  virtual ~Pkcs11Store() {}

  // 1 with a copy of the entry with those identifier bytes; 0 for an unset attribute or none.
  int Find(const JVOPKCS11Lib::ByteArrayAttribute& id, struct_Pkcs11StoreItem& item) const;
  // 1 with a copy of the entry at that position of the map's order; 0 (item untouched) past it.
  int Get(unsigned long position, struct_Pkcs11StoreItem& item) const;
  // Sets the slot of an existing entry; 0 (nothing created) when there is none.
  int Set(const JVOPKCS11Lib::ByteArrayAttribute& id, unsigned long slot);
  // Stores a copy of the object under its CKA_ID (replacing an earlier one of its kind) and sets
  // the entry's slot; 0 and nothing stored without a CKA_ID.
  int Set(const JVOPKCS11Lib::X509Certificate& certificate, unsigned long slot);
  int Set(const JVOPKCS11Lib::RSAPublicKey& key, unsigned long slot);
  int Set(const JVOPKCS11Lib::RSAPrivateKey& key, unsigned long slot);
  void Clear() { items.clear(); }
  unsigned long Size() const { return static_cast<unsigned long>(items.size()); }

 private:
  template <class T>
  int Store(const T& object, T struct_Pkcs11StoreItem::*member, unsigned long slot);

  std::map<JVOPKCS11Lib::PKCS11Array<unsigned char>, struct_Pkcs11StoreItem> items;
};

}  // namespace JVOPkiLib
