// A token of the test card and the token library loaded over the card-module stand-in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/Utils.h"
#include "jvo_testkit/TestCard.h"

namespace pkcs11test {

constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";

inline std::wstring Wide(const std::string& s) { return Utils::MultiByte2WideChar(s, "UTF-8"); }

// The PKCS11Exception a statement throws (code -1 when it throws none).
template <class F>
JVOPKCS11Lib::PKCS11Exception Thrown(F f) {
  try {
    f();
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    return e;
  }
  return JVOPKCS11Lib::PKCS11Exception(-1, "nothing thrown");
}

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slotID = card.CreateToken("Test Card", kSoPin, kUserPin);
    module.reset(new JVOPKCS11Lib::PKCS11Module(Wide(jvo_testkit::TestCard::StandInModule()).c_str()));
    module->Initialize();
  }
  void TearDown() override {
    module->Finalize();
    module.reset();
  }
  JVOPKCS11Lib::Slot* TheSlot() {
    JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> slots = module->GetSlots(1);
    for (unsigned long i = 0; i < slots.GetSize(); ++i)
      if (slots.GetAt(i)->GetSlotID() == slotID) return slots.GetAt(i);
    ADD_FAILURE() << "slot not found";
    return nullptr;
  }

  jvo_testkit::TestCard card;
  unsigned long slotID = 0;
  std::unique_ptr<JVOPKCS11Lib::PKCS11Module> module;
};

}  // namespace pkcs11test
