// Key identities, key names and the card object map (no card needed).
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "jvo/pki/engine/JVOPkiKey.h"
#include "jvo/pki/engine/Pkcs11Store.h"

namespace key_names_test {

using JVOPkiLib::JVOPkiKey;
using JVOPkiLib::Pkcs11Store;
using JVOPkiLib::struct_Pkcs11StoreItem;

namespace {

// Checks how a key's identity converts between text, bytes and card attributes, and how the object
// map files card objects under their CKA_ID. The text form is "slot_", the slot in hexadecimal,
// "-id_" and the identifier; other text is treated as a plain label. The map tests put in
// certificates and keys that carry little more than an identifier, then read entries back by
// position or identifier. Nothing is shared between the tests, and the key and map methods called
// here mostly report success as 1 and refusal as 0.
JVOPKCS11Lib::PKCS11Array<unsigned char> Bytes(const std::vector<unsigned char>& b) {
  return JVOPKCS11Lib::PKCS11Array<unsigned char>(b.data(), b.size());
}

TEST(KeyNames, KeyNamesAndLabels) {
  JVOPkiKey fresh;
  EXPECT_FALSE(fresh.IsKeySet());
  EXPECT_EQ(fresh.GetCSPKeyName(), "");
  EXPECT_EQ(fresh.GetSlotKeyID(), "");
  EXPECT_EQ(fresh.GetKeySpec(), 1);
  EXPECT_EQ(fresh.GetKeyLen(), 2048u);

  // Text given to SetCSPKeyName -> slot (kNoSlot: none), identifier, label, name given back.
  struct Case {
    const char* text;
    uint64_t slot;
    // Empty in the cases where the text is a plain label, since such a key has no identifier.
    const char* id;
    const char* label;
    const char* name;
  } cases[] = {
      {"slot_a-id_0a1b", 10, "0a1b", "old", "slot_a-id_0a1b"},
      {"slot_1f-id_00ff", 31, "00ff", "old", "slot_1f-id_00ff"},
      {"slot_1F-id_AB", 31, "AB", "old", "slot_1f-id_AB"},  // identifier taken as it stands
      {"slot_-id_01", 0, "01", "old", "slot_0-id_01"},      // no digits: slot 0
      {"slot_zz-id_01", 0, "01", "old", "slot_0-id_01"},
      {"slot_12x-id_01-id_02", 0x12, "01-id_02", "old", "slot_12-id_01-id_02"},
      {"slot_7fffffffffffffff-id_01", 0x7fffffffffffffffull, "01", "old", "slot_7fffffffffffffff-id_01"},
      {"my-id_key", JVOPkiKey::kNoSlot, "", "my-id_key", "my-id_key"},  // not at the start
      {"slot_1", JVOPkiKey::kNoSlot, "", "slot_1", "slot_1"},           // no "-id_"
      {"Objekt 2015/03/07 14:05:09_S", JVOPkiKey::kNoSlot, "", "Objekt 2015/03/07 14:05:09_S",
       "Objekt 2015/03/07 14:05:09_S"},
  };
  // Slot, identifier and label are filled first, so leftovers would show. Text in the slot form
  // replaces slot and identifier but keeps the label "old"; other text replaces the label and
  // clears the other two. Slot digits are read as hexadecimal up to the first other character, so
  // "12x" gives 0x12, and the identifier starts after the first "-id_".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JVOPkiKey key;
    key.SetSlotID(99);
    key.SetObjID("99");
    key.SetKeyNameLabel("old", 0);
    key.SetCSPKeyName(c.text);
    EXPECT_EQ(key.GetSlotID(), c.slot);
    EXPECT_EQ(key.GetObjID(), c.id);
    EXPECT_EQ(key.GetKeyNameLabel(), c.label);
    // The name is rebuilt from the parsed parts, not kept as text: slot 31 comes back as "1f" even
    // when "1F" was given.
    EXPECT_EQ(key.GetCSPKeyName(), c.name);
    EXPECT_TRUE(key.IsKeySet());
  }

  // The identifier text of bytes, and a key object without CKA_ID.
  EXPECT_EQ(JVOPkiKey::ObjectIDToStringHex(Bytes({0x00, 0x0A, 0xFF})), "000aff");
  EXPECT_EQ(JVOPkiKey::ObjectIDToStringHex(Bytes({})), "");
  JVOPKCS11Lib::RSAPrivateKey noId;
  EXPECT_EQ(JVOPkiKey::KeyObjectIDToStringHex(&noId), "");
  EXPECT_EQ(JVOPkiKey::KeyObjectIDToStringHex(nullptr), "");

  // SetKeyID refuses nulls; GetAttrID needs slot and identifier.
  JVOPkiKey key;
  key.SetCSPKeyName("slot_10-id_0A1b");
  EXPECT_EQ(key.SetKeyID(nullptr, &noId), 0);
  // The refused call above must leave the earlier slot and identifier in place.
  EXPECT_EQ(key.GetSlotKeyID(), "slot_10-id_0A1b");
  JVOPKCS11Lib::ByteArrayAttribute attribute;
  ASSERT_EQ(key.GetAttrID(attribute), 1);
  // The hexadecimal text is turned back into bytes, with digits of either case accepted: "0A1b"
  // becomes 0A 1B.
  EXPECT_TRUE(attribute.GetValue() == Bytes({0x0A, 0x1B}));
  // After this call the key has a label but no longer the slot and identifier pair, so GetAttrID
  // returns 0 and leaves its argument unset.
  key.SetKeyNameLabel("label only", 1);
  JVOPKCS11Lib::ByteArrayAttribute none;
  EXPECT_EQ(key.GetAttrID(none), 0);
  EXPECT_FALSE(none.IsSet());
}

TEST(KeyNames, NewKeyLabels) {
  for (int spec : {2, 1}) {
    JVOPkiKey key;
    key.SetKeySpec(static_cast<JVOPkiLib::tCAPIKeySpec>(spec));
    // The label contains the current second. Reading the clock on both sides of the call lets the
    // test accept either second if it changes in between.
    const std::time_t before = std::time(nullptr);
    const std::string label = key.MakeOrSetKeyLabelID();
    const std::time_t after = std::time(nullptr);
    char low[64], high[64];
    std::strftime(low, sizeof low, "Objekt %Y/%m/%d %H:%M:%S", std::localtime(&before));
    std::strftime(high, sizeof high, "Objekt %Y/%m/%d %H:%M:%S", std::localtime(&after));
    // Key spec 2 ends the label in "_S", key spec 1 in "_E".
    const std::string suffix = spec == 2 ? "_S" : "_E";
    EXPECT_TRUE(label == low + suffix || label == high + suffix) << label;
    EXPECT_EQ(key.MakeOrSetKeyLabelID(), label);  // kept
  }
}

TEST(KeyNames, ObjectMapByIdentifier) {
  Pkcs11Store store;
  struct_Pkcs11StoreItem item;
  // An empty map has no position 0, so Get returns 0.
  EXPECT_EQ(store.Get(0, item), 0);

  auto cert = [](std::vector<unsigned char> id) {
    JVOPKCS11Lib::X509Certificate c;
    c.id.SetValue(Bytes(id));
    return c;
  };
  auto pub = [](std::vector<unsigned char> id) {
    JVOPKCS11Lib::RSAPublicKey k;
    k.id.SetValue(Bytes(id));
    return k;
  };
  auto priv = [](std::vector<unsigned char> id) {
    JVOPKCS11Lib::RSAPrivateKey k;
    k.id.SetValue(Bytes(id));
    return k;
  };
  // Shorter identifiers first, then by unsigned bytes.
  EXPECT_EQ(store.Set(cert({0x01, 0x02}), 1), 1);
  EXPECT_EQ(store.Set(pub({0x80}), 1), 1);
  EXPECT_EQ(store.Set(priv({0x7F}), 1), 1);
  EXPECT_EQ(store.Set(cert({0x01}), 1), 1);
  EXPECT_EQ(store.Set(JVOPKCS11Lib::RSAPublicKey(), 1), 0);  // no CKA_ID: not stored
  ASSERT_EQ(store.Size(), 4u);
  std::vector<std::string> order;
  // Get returns 0 one past the last entry, which ends the loop.
  for (unsigned long i = 0; store.Get(i, item); ++i) order.push_back(item.GetSlotObjectID());
  // 0102 comes last because it is longer. 7f comes before 80 because bytes compare as unsigned; as
  // signed values 80 would be negative and come first.
  EXPECT_EQ(order, (std::vector<std::string>{"slot_1-id_01", "slot_1-id_7f", "slot_1-id_80", "slot_1-id_0102"}));

  // One entry per identifier; the last store sets the slot; a second certificate replaces.
  JVOPKCS11Lib::X509Certificate second = cert({0x01});
  second.label.SetValue(JVOPKCS11Lib::StlStringW(L"second"));
  // Identifier 01 already has a certificate from slot 1. The private key joins that entry, so the
  // size stays 4 and the slot becomes 2.
  EXPECT_EQ(store.Set(priv({0x01}), 2), 1);
  EXPECT_EQ(store.Set(second, 2), 1);
  ASSERT_EQ(store.Size(), 4u);
  JVOPKCS11Lib::ByteArrayAttribute id;
  id.SetValue(Bytes({0x01}));
  ASSERT_EQ(store.Find(id, item), 1);
  EXPECT_EQ(item.slotId, 2u);
  EXPECT_TRUE(item.privateKey.id.IsSet());
  EXPECT_TRUE(item.certificate.label.IsSet());
  EXPECT_FALSE(item.publicKey.id.IsSet());

  // This form of Set takes just an identifier and a slot, and works on an entry that already
  // exists.
  EXPECT_EQ(store.Set(id, 9), 1);
  id.SetValue(Bytes({0x05}));
  EXPECT_EQ(store.Set(id, 9), 0);  // no such entry: none created
  EXPECT_EQ(store.Find(id, item), 0);
  EXPECT_EQ(store.Find(JVOPKCS11Lib::ByteArrayAttribute(), item), 0);
  EXPECT_EQ(store.Size(), 4u);

  // An entry with only a private key of identifier 0A in slot 0.
  Pkcs11Store single;
  single.Set(priv({0x0A}), 0);
  ASSERT_EQ(single.Get(0, item), 1);
  // The name can be built from a private key alone, and slot 0 counts as a real slot.
  EXPECT_EQ(item.GetSlotObjectID(), "slot_0-id_0a");
  EXPECT_EQ(struct_Pkcs11StoreItem().GetSlotObjectID(), "");
  single.Clear();
  EXPECT_EQ(single.Size(), 0u);
}

}  // namespace

}  // namespace key_names_test
