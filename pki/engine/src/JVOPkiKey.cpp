/*
 * Turns the identity of a key on a card into one container name and back. The identity is a slot
 * number with a hexadecimal object identifier, or else a label. SetKeyID fills the first form from
 * a token's key object, GetCSPKeyName writes the name, SetCSPKeyName parses it, and GetAttrID
 * gives the identifier back as bytes for a PKCS#11 attribute.
 */
#include "jvo/pki/engine/JVOPkiKey.h"

#include <cctype>
#include <ctime>
#include <vector>

#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

const char kSlotPrefix[] = "slot_";
const char kIdSeparator[] = "-id_";

std::string Hex(uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // Runs at least once, so that slot 0 gives "0" and not an empty text.
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value);
  return text;
}

// Hex digits up to the first other character; 0 when there are none.
uint64_t ReadHex(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    // Past 16 digits the highest ones are shifted out without an error.
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

void JVOPkiKey::Clear() {
  objectId.clear();
  label.clear();
  keySpec = KEYSPEC_EXCHANGE;
  keyLength = 2048;
}

void JVOPkiKey::SetKeyNameLabel(const std::string& text, int clearId) {
  label = text;
  // With clearId 0 the slot and identifier stay, and only the label changes.
  if (clearId) {
    slotId = kNoSlot;
    objectId.clear();
  }
}

std::string JVOPkiKey::MakeOrSetKeyLabelID() {
  // The label is made once and stored, so later calls return the same text although the clock has
  // moved on.
  if (label.empty()) {
    const long now = static_cast<long>(std::time(nullptr));
    label = "Objekt " + TUtil::ConvTime_t("%Y/%m/%d %H:%M:%S", &now, true) +
            (IsSignature() ? "_S" : "_E");
  }
  return label;
}

std::string JVOPkiKey::GetSlotKeyID() const {
  if (!IsSLotID() || !IsObjID()) return std::string();
  return kSlotPrefix + Hex(slotId) + kIdSeparator + objectId;
}

std::string JVOPkiKey::GetCSPKeyName() const {
  return IsSLotID() && IsObjID() ? GetSlotKeyID() : label;
}

void JVOPkiKey::SetCSPKeyName(const std::string& name) {
  const size_t separator = name.find(kIdSeparator);
  // A name without both markers is taken whole as a label. For example, "slot_1a-id_0b0c" gives
  // slot 26 and identifier "0b0c", while "slot_1a" becomes a label and clears both.
  if (name.compare(0, sizeof(kSlotPrefix) - 1, kSlotPrefix) != 0 || separator == std::string::npos) {
    SetKeyNameLabel(name, 1);
    return;
  }
  const size_t start = sizeof(kSlotPrefix) - 1;
  slotId = separator > start ? ReadHex(name.substr(start, separator - start)) : 0;
  objectId = name.substr(separator + sizeof(kIdSeparator) - 1);
}

int JVOPkiKey::SetKeyID(const JVOPKCS11Lib::Slot* slot, const JVOPKCS11Lib::KeyObject* key) {
  if (!slot || !key) return 0;
  slotId = slot->GetSlotID();
  objectId = KeyObjectIDToStringHex(key);
  return 1;
}

int JVOPkiKey::GetAttrID(JVOPKCS11Lib::ByteArrayAttribute& attribute) const {
  if (!IsSLotID() || !IsObjID()) return 0;
  std::vector<unsigned char> bytes;
  // An identifier that does not convert to at least one byte returns 0 and leaves the attribute
  // untouched.
  if (TUtil::HexStr2Bin(objectId, bytes) <= 0 || bytes.empty()) return 0;
  attribute.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(bytes.data(), bytes.size()));
  return 1;
}

std::string JVOPkiKey::ObjectIDToStringHex(const JVOPKCS11Lib::PKCS11Array<unsigned char>& id) {
  return TUtil::Bin2HexStr(id.GetData(), id.GetSize(), 0, nullptr);
}

std::string JVOPkiKey::KeyObjectIDToStringHex(const JVOPKCS11Lib::KeyObject* key) {
  if (!key || !key->id.IsSet()) return std::string();
  return ObjectIDToStringHex(key->id.GetValue());
}

}  // namespace JVOPkiLib
