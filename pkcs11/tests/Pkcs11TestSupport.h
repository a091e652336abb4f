// A token of the test card and the token library loaded over the card-module stand-in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// A scripted PIN dialog: records what it was asked and answers with the set PINs, each call in
// buffers of its own (the token library wipes them once the card has them), as the PIN-dialog
// library does; like it, a cancel hands out what it has too.
struct Dialog {
  static inline std::vector<std::string> calls;
  static inline std::string pin, newPin;
  static inline std::string handedPin, handedNewPin;  // what the last call handed out
  static inline bool cancel = false;
  static inline int cancelStatus = 1;  // what a cancel answers (the PIN-dialog library: 255)

  static void Reset(const std::string& answer) {
    calls.clear();
    pin = answer;
    newPin.clear();
    cancel = false;
    cancelStatus = 1;
  }
  static int Callback(int kind, int who, unsigned char** p, unsigned long* pl, unsigned char** n,
                      unsigned long* nl) {
    calls.push_back(std::to_string(kind) + "/" + std::to_string(who) + (n ? " new" : ""));
    handedPin = pin;
    handedNewPin = newPin;
    *p = reinterpret_cast<unsigned char*>(&handedPin[0]);
    *pl = handedPin.size();
    if (n) {
      *n = reinterpret_cast<unsigned char*>(&handedNewPin[0]);
      *nl = handedNewPin.size();
    }
    return cancel ? cancelStatus : 0;
  }
  static void Pad(int kind, int who, int phase) {
    calls.push_back("pad " + std::to_string(kind) + "/" + std::to_string(who) + "/" + std::to_string(phase));
  }
};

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

// A card test with the scripted dialog installed as the PIN callbacks and the token's slot.
class DialogCardTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    Dialog::Reset(kUserPin);
    JVOPKCS11_SetCallbacks(Dialog::Callback, Dialog::Pad);
    slot = TheSlot();
    ASSERT_NE(slot, nullptr);
  }
  void TearDown() override {
    JVOPKCS11_SetCallbacks(JVOPKCS11Lib::defaultPINDialogCallback, JVOPKCS11Lib::defaultPINpadCallback);
    CardTest::TearDown();
  }

  JVOPKCS11Lib::Slot* slot = nullptr;
};

// ... logged in as the user.
class UserCardTest : public DialogCardTest {
 protected:
  void SetUp() override {
    DialogCardTest::SetUp();
    if (HasFatalFailure()) return;
    slot->Login(JVOPKCS11Lib::UserType::User);
    Dialog::calls.clear();
  }
  // pkcs11-tool, straight on SoftHSM2 and logged in as the user; fails the test on an error.
  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all = jvo_testkit::TestCard::Login("Test Card");
    all.insert(all.end(), args.begin(), args.end());
    jvo_testkit::CommandResult r = card.Tool(all, "", kUserPin);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.out;
  }
};

// Bytes of a token-library array, and an array of bytes.
inline std::string Bytes(const JVOPKCS11Lib::PKCS11Array<unsigned char>& a) {
  return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}
inline JVOPKCS11Lib::PKCS11Array<unsigned char> Array(const std::string& bytes) {
  return JVOPKCS11Lib::PKCS11Array<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                   bytes.size());
}

// Deletes the objects of a search result when the test ends.
struct ObjectList {
  JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Object*> objects;
  ObjectList() = default;
  explicit ObjectList(const JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Object*>& found) : objects(found) {}
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;
  ~ObjectList() { JVOPKCS11Lib::Slot::FreeObjectList(objects); }
  unsigned long size() const { return objects.GetSize(); }
  JVOPKCS11Lib::Object* operator[](unsigned long i) const { return objects.GetAt(i); }
};

}  // namespace pkcs11test
