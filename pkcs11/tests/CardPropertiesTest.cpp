#include "jvo/pkcs11/CardProperties.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Pkcs11TestSupport.h"
#include "jvo/pkcs11/Slot.h"

namespace card_properties_test {

using namespace JVOPKCS11Lib;
using namespace pkcs11test;

namespace {

const std::string kGuid = "\x10\x32\x54\x76\x98\xba\xdc\xfe\x01\x23\x45\x67\x89\xab\xcd\xef";

class CardPropertiesTest : public DialogCardTest {
 protected:
  std::vector<std::string> PropertyCalls() {
    std::vector<std::string> out;
    for (const std::string& line : card.Trace())
      if (line.rfind("C_GetCardProperty", 0) == 0) out.push_back(line.substr(18));
    return out;
  }
};

TEST_F(CardPropertiesTest, TypedPropertiesComeFromTheVendorFunction) {
  jvo_testkit::CardBehaviour behaviour;
  behaviour.SetGuid(kGuid);
  behaviour.SetSerialNumber("SN0123456789");
  behaviour.SetFreeSpace(40960, 7, 99);
  behaviour.properties["2.0"] = std::string("\x00\x02\x00\x00\x00\x10\x00\x00\x00\x0c\x00\x00\x00\x01\x00\x00", 16);
  behaviour.properties["3"] = "\x01";
  behaviour.properties["4"] = "\x02";
  behaviour.properties["7.1"] = "PIN-info-u1!";
  behaviour.properties["8"] = "\x03";
  behaviour.properties["9"] = "\x01";
  behaviour.properties["10.2"] = "\x05";
  behaviour.properties["13"] = "\x01";
  behaviour.properties["128.1"] = "policy of role1!";
  behaviour.properties["250.1"] = "\x01";
  behaviour.properties["255"] = std::string("\x02\x01\x00\x07", 4);
  card.SetBehaviour("Test Card", behaviour);
  card.StartTrace();

  Gemalto::CardProperties properties = slot->GetGemaltoCardProperties();
  EXPECT_EQ(properties.GetSlotID(), slotID);
  EXPECT_EQ(Bytes(properties.GetGUID()), kGuid);
  EXPECT_EQ(Bytes(properties.GetSerialNumber()), "SN0123456789");
  Gemalto::FreeSpaceInfo space = properties.GetFreeSpaceInfo();
  EXPECT_EQ(space.freeCapacity, 40960u);
  EXPECT_EQ(space.freeKeyContainers, 7u);
  EXPECT_EQ(space.reserved, 99u);
  Gemalto::KeySizes sizes = properties.GetKeySizes(Gemalto::KeyType::Rsa);
  EXPECT_EQ(sizes.minimum, 512u);
  EXPECT_EQ(sizes.maximum, 4096u);
  EXPECT_EQ(sizes.defaultSize, 3072u);
  EXPECT_EQ(sizes.increment, 256u);
  EXPECT_EQ(properties.IsReadOnly(), 1u);
  EXPECT_EQ(properties.GetCacheMode(), 2);
  EXPECT_EQ(Bytes(properties.GetPINInfo(1)), "PIN-info-u1!");
  EXPECT_EQ(properties.GetRolesList(), 3);
  EXPECT_EQ(properties.GetAuthenticatedRoles(), 1);
  EXPECT_EQ(properties.GetPINStrength(2), 5);
  EXPECT_EQ(properties.SupportsWinX509Enrollment(), 1);
  EXPECT_EQ(Bytes(properties.GetPINPolicy(1)), "policy of role1!");
  EXPECT_EQ(properties.GetChangePINFirst(1), 1);
  EXPECT_EQ(Bytes(properties.GetVersionInfo()), std::string("\x02\x01\x00\x07", 4));

  // Each operation is one call with its property number, parameter byte and buffer size.
  EXPECT_EQ(PropertyCalls(),
            (std::vector<std::string>{
                "property=5 parameter=0 length=16", "property=6 parameter=0 length=12",
                "property=0 parameter=0 length=12", "property=2 parameter=0 length=16",
                "property=3 parameter=0 length=1", "property=4 parameter=0 length=1",
                "property=7 parameter=1 length=12", "property=8 parameter=0 length=1",
                "property=9 parameter=0 length=1", "property=10 parameter=2 length=1",
                "property=13 parameter=0 length=1", "property=128 parameter=1 length=16",
                "property=250 parameter=1 length=1", "property=255 parameter=0 length=4"}));
}

TEST_F(CardPropertiesTest, ArraysHoldWhatTheModuleWrote) {
  jvo_testkit::CardBehaviour behaviour;
  behaviour.SetGuid(kGuid.substr(0, 10));
  card.SetBehaviour("Test Card", behaviour);
  EXPECT_EQ(Bytes(slot->GetGemaltoCardProperties().GetGUID()), kGuid.substr(0, 10));
}

TEST_F(CardPropertiesTest, VendorFailuresCarryTheMappedCode) {
  const struct {
    const char* name;
    std::function<void(jvo_testkit::CardBehaviour&)> set;
    int code;
  } cases[] = {
      // No retry with a larger buffer.
      {"longer than the buffer", [](jvo_testkit::CardBehaviour& b) { b.SetGuid(kGuid + "more"); }, 565},
      {"card removed", [](jvo_testkit::CardBehaviour& b) { b.removed = true; }, 545},
  };
  Gemalto::CardProperties properties = slot->GetGemaltoCardProperties();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jvo_testkit::CardBehaviour behaviour;
    c.set(behaviour);
    card.SetBehaviour("Test Card", behaviour);
    PKCS11Exception e = Thrown([&] { properties.GetGUID(); });
    EXPECT_EQ(e.code, c.code);
    EXPECT_STREQ(e.function.c_str(), "C_GetCardProperty");
  }
}

TEST(CardPropertiesWithoutVendorTest, PlainModuleHasNoCardProperties) {
  jvo_testkit::TestCard card;
  const unsigned long slotID = card.CreateToken("Plain", kSoPin, kUserPin);
  PKCS11Module module(Wide(jvo_testkit::TestCard::SoftHsmModule()).c_str());
  module.Initialize();
  PKCS11Vector<Slot*> slots = module.GetSlots(1);
  Slot* slot = nullptr;
  for (unsigned long i = 0; i < slots.GetSize(); ++i)
    if (slots.GetAt(i)->GetSlotID() == slotID) slot = slots.GetAt(i);
  ASSERT_NE(slot, nullptr);

  PKCS11Exception e = Thrown([&] { slot->GetGemaltoCardProperties(); });
  EXPECT_EQ(e.code, 8);
  EXPECT_STREQ(e.function.c_str(), "Slot::GetGemaltoCardProperties");
  EXPECT_STREQ(e.GetErrorDescription(Language::English).c_str(), L"Operation is not supported.");
  // The slot is as usable as before.
  EXPECT_STREQ(slot->GetTokenInfo().GetLabel().c_str(), L"Plain");

  Gemalto::CardProperties without(slotID, nullptr, nullptr);
  e = Thrown([&] { without.GetGUID(); });
  EXPECT_EQ(e.code, 8);
  EXPECT_STREQ(e.function.c_str(), "GemaltoCardProperties::GetProperty");
  module.Finalize();
}

}  // namespace

}  // namespace card_properties_test
