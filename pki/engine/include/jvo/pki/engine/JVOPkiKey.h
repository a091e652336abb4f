// The identity of one RSA key pair on the card: slot, CKA_ID (as hexadecimal text), label, key
// specification and the length to generate. It owns the key name syntax shared with callers:
// "slot_" + slot ID in lower-case hex + "-id_" + CKA_ID in lower-case hex (slot 10, CKA_ID 0A 1B:
// "slot_a-id_0a1b").
#pragma once

#include <cstdint>
#include <string>

#include "jvo/pkcs11/Attribute.h"
#include "jvo/pkcs11/Containers.h"
#include "jvo/pki/PkiTools.h"

namespace JVOPKCS11Lib {
class Slot;
class KeyObject;
}  // namespace JVOPKCS11Lib

namespace JVOPkiLib {

class JVOPkiKey {
 public:
  static constexpr uint64_t kNoSlot = ~uint64_t(0);

  JVOPkiKey() = default;
  virtual ~JVOPkiKey() {}

  // Empties identifier and label, key spec 1, length 2048 (the slot stays).
  void Clear();

  tCAPIKeySpec GetKeySpec() const { return keySpec; }
  void SetKeySpec(tCAPIKeySpec spec) { keySpec = spec; }
  unsigned long GetKeyLen() const { return static_cast<unsigned long>(keyLength); }
  void SetKeyLen(unsigned long length) { keyLength = length; }
  uint64_t GetSlotID() const { return slotId; }
  void SetSlotID(uint64_t slot) { slotId = slot; }
  const std::string& GetObjID() const { return objectId; }
  void SetObjID(const std::string& id) { objectId = id; }
  const std::string& GetKeyNameLabel() const { return label; }
  // With clearId also forgets slot and identifier.
  void SetKeyNameLabel(const std::string& text, int clearId);

  bool IsSLotID() const { return slotId != kNoSlot; }
  bool IsObjID() const { return !objectId.empty(); }
  bool IsKeyNameLabel() const { return !label.empty(); }
  // A label, or both slot and identifier.
  bool IsKeySet() const { return IsKeyNameLabel() || (IsSLotID() && IsObjID()); }
  bool IsSignature() const { return keySpec == KEYSPEC_SIGNATURE; }

  // Without a label: "Objekt YYYY/MM/DD HH:MM:SS" (local time) + "_S" or "_E". The label.
  std::string MakeOrSetKeyLabelID();
  // The key name with slot and identifier set, else "".
  std::string GetSlotKeyID() const;
  // The key name with slot and identifier set, else the label.
  std::string GetCSPKeyName() const;
  // A text starting "slot_" and holding "-id_" is a key name (slot read in hex, identifier taken
  // as it stands, label kept); anything else is a label (slot and identifier forgotten).
  void SetCSPKeyName(const std::string& name);
  // Slot and identifier from a slot and a key object; 0 and nothing changed for a null.
  int SetKeyID(const JVOPKCS11Lib::Slot* slot, const JVOPKCS11Lib::KeyObject* key);
  // The identifier's bytes as the attribute's value; 0 without slot and identifier or bytes.
  int GetAttrID(JVOPKCS11Lib::ByteArrayAttribute& attribute) const;

  static std::string ObjectIDToStringHex(const JVOPKCS11Lib::PKCS11Array<unsigned char>& id);
  // "" for a null object or one without CKA_ID.
  static std::string KeyObjectIDToStringHex(const JVOPKCS11Lib::KeyObject* key);

 private:
  uint64_t slotId = kNoSlot;
  std::string objectId;
  std::string label;
  tCAPIKeySpec keySpec = KEYSPEC_EXCHANGE;
  uint64_t keyLength = 2048;
};

}  // namespace JVOPkiLib
