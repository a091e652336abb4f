// The card logic's start and stop, login, reader names and card number, against SoftHSM2
// behind the card-module stand-in, with the PIN-dialog stand-in and OpenSSL's PKCS#11 engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "jvo/Locations.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/engine/JVOPkcs11Dll.h"
#include "jvo/pki/engine/PKCS11Card.h"

using namespace JVOPkiLib::PkiCodes;

namespace card_access_test {

using JVOPkiLib::JVOPkcs11Dll;
using JVOPkiLib::PKCS11Card;
using JVOPkiLib::Pkcs11ErrorCode;
using jvo_testkit::PinAnswer;
using jvo_testkit::TestCard;
using namespace enginetest;

namespace {

// Gives each test its own environment with one token. The token is made before the card starts,
// because SoftHSM2 finds new tokens only when Cryptoki starts. The card is declared after env and
// so is destroyed before it.
class CardAccess : public ::testing::Test {
 protected:
  void SetUp() override { slotId = env.Card().CreateToken(kLabel, kSoPin, kUserPin); }
  void TearDown() override {
    if (started) {
      EXPECT_EQ(card->FinalizeLibrary(), 0);
    }
  }
  long Start() {
    long result = card->InitializePkcs11AndEngine(Wide(env.LibraryFolder()));
    // Remembers whether a FinalizeLibrary is owed, so TearDown does not stop a card whose start
    // failed.
    started = result == 0;
    return result;
  }

  jvo_testkit::PkiEnvironment env;
  std::unique_ptr<PKCS11Card> card{new PKCS11Card};
  unsigned long slotId = 0;
  bool started = false;
};

TEST_F(CardAccess, ModuleFromTheSettingsFile) {
  const std::string standIn = TestCard::StandInModule();
  const std::string fallback = jvo::locations::DefaultCardModule();
  // The cases vary the letter case of section and key, a blank before the key, the line ending and
  // the quotes. A value made only of quotes counts as no path, and a path to a file that does not
  // exist gives way to the default module.
  struct Case {
    const char* name;
    std::string settings;  // empty: no settings file
    std::string expected;
  } cases[] = {
      {"quoted", "[pkcs11]\n Path=\"" + standIn + "\"\r\n", standIn},
      {"unquoted", "[PKCS11]\npath=" + standIn + "\n", standIn},
      {"only quotes", "[PKCS11]\npath=\"\"\"\"\n", fallback},
      {"missing file", "[PKCS11]\npath=\"" + env.Home() + "/none.so\"\n", fallback},
      {"no settings file", "", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settings.empty())
      env.RemoveSettings();
    else
      env.WriteSettings(c.settings);
    EXPECT_EQ(Narrow(JVOPkcs11Dll::GetPkcs11ModulePath()), c.expected);
    // A new object for each case, so nothing from the previous start can decide this one.
    card.reset(new PKCS11Card);
    // The default module is not installed here: the start fails and undoes itself.
    EXPECT_EQ(Start(), c.expected == standIn ? PKI_OK : PKI_E_NOT_INITIALIZED);
    if (started) {
      EXPECT_EQ(card->FinalizeLibrary(), 0);
      // Cleared by hand, or TearDown would finalize the card a second time.
      started = false;
    }
  }
}

TEST_F(CardAccess, StartStopAndStartAgain) {
  // A folder with or without its final slash gives the same path, and an empty folder stays empty
  // instead of becoming a path at the root.
  EXPECT_EQ(PKCS11Card::GetPkcs11Engine(L"/a/b"), L"/a/b/engine_pkcs11.so");
  EXPECT_EQ(PKCS11Card::GetPkcs11Engine(L"/a/b/"), L"/a/b/engine_pkcs11.so");
  EXPECT_EQ(PKCS11Card::GetPkcs11Engine(L""), L"");

  // Without the PIN-dialog library nothing starts; once it is back the same card object starts.
  env.Pin().Uninstall();
  EXPECT_EQ(Start(), PKI_E_NOT_INITIALIZED);
  env.Pin().Install();
  ASSERT_EQ(Start(), 0);
  std::wstring reader;
  EXPECT_EQ(card->GetSmartCardReaderName(reader), 0);
  ASSERT_EQ(card->FinalizeLibrary(), 0);
  ASSERT_EQ(Start(), 0);
  // The loader's module works again after the crypto library initialised Cryptoki anew.
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  EXPECT_EQ(card->Login(JVOPKCS11Lib::UserType::User), 0);
  EXPECT_EQ(card->Logout(), 0);
}

TEST_F(CardAccess, LoginThroughThePinDialog) {
  ASSERT_EQ(Start(), 0);
  TestCard& tc = env.Card();
  tc.StartTrace();
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  EXPECT_EQ(card->Login(JVOPKCS11Lib::UserType::User), 0);
  // User type 1 is CKU_USER in PKCS#11. The trace shows that a PIN was passed, not which one.
  EXPECT_EQ(TraceOf(tc, "C_Login"), std::vector<std::string>{"C_Login user=1 pin"});
  // Logged in already: no PIN asked, no C_Login.
  EXPECT_EQ(card->Login(JVOPKCS11Lib::UserType::User), 0);
  // The trace has not been cleared since the first login, so a size of one means that the second
  // login added nothing.
  EXPECT_EQ(TraceOf(tc, "C_Login").size(), 1u);
  EXPECT_EQ(env.Pin().Calls().size(), 1u);
  JVOPKCS11Lib::Slot* slot = nullptr;
  ASSERT_EQ(card->SelectSlot(&slot, 0), 0);
  EXPECT_EQ(card->Logout(slot), 0);
  // Removes the C_Logout of the first logout, so that an empty trace speaks for the second one
  // alone.
  tc.ClearTrace();
  EXPECT_EQ(card->Logout(slot), 0);  // a public session: no call
  EXPECT_TRUE(TraceOf(tc, "C_Logout").empty());
  EXPECT_EQ(card->Login(nullptr, JVOPKCS11Lib::UserType::User), PKI_E_BAD_ARGUMENT);

  env.Pin().SetAnswers({PinAnswer::Pin("9999")});
  EXPECT_EQ(Converted(card->Login(JVOPKCS11Lib::UserType::User)), PKI_E_WRONG_PIN);

  // Any answer but 0 is a cancel; nothing reaches the card.
  for (int status : {1, 255}) {
    // The wrong PIN before this left the session logged out; otherwise Login would return 0
    // without opening the dialog.
    env.Pin().SetAnswers({PinAnswer::Status(status)});
    tc.ClearTrace();
    EXPECT_EQ(card->Login(JVOPKCS11Lib::UserType::User), Pkcs11ErrorCode(JVOPKCS11Lib::PKCS11_FUNCTION_CANCELED))
        << status;
    EXPECT_TRUE(TraceOf(tc, "C_Login").empty()) << status;
  }

  jvo_testkit::CardBehaviour locked;
  locked.pinLocked = true;
  tc.SetBehaviour(kLabel, locked);
  // The PIN is the right one, so the error can only come from the lock.
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  EXPECT_EQ(Converted(card->Login(JVOPKCS11Lib::UserType::User)), PKI_E_PIN_BLOCKED);
}

TEST_F(CardAccess, ReaderNameAndCardNumber) {
  jvo_testkit::CardBehaviour vendor;
  // Sixteen bytes, of which 0x80 and 0xff are not ASCII. The literal is split after each of them
  // because a hex escape takes in all hex digits that follow: "\x80C12" would be read as one
  // escape.
  vendor.SetGuid(std::string("AB\x80" "C12\xff" "345678901", 16));
  env.Card().SetBehaviour(kLabel, vendor);
  ASSERT_EQ(Start(), 0);
  std::vector<ListedSlot> listed = ListedSlots(env.Card());
  ASSERT_FALSE(listed.empty());
  // The description is compared with entry 0 below, so that entry must be the test's own token.
  ASSERT_EQ(listed[0].id, slotId);
  std::wstring reader = L"unchanged";
  EXPECT_EQ(card->GetSmartCardReaderName(reader), 0);
  EXPECT_EQ(Narrow(reader), listed[0].description);

  std::string number = "x";
  EXPECT_EQ(card->GetCardNumber(number), 0);
  // The two non-ASCII bytes are dropped, and the remaining 14 characters are appended to the "x"
  // already in the string.
  EXPECT_EQ(number, "xABC12345678901");
  ASSERT_NE(card->GetSelectedSlot(), nullptr);  // remembered
  EXPECT_EQ(card->GetSelectedSlot()->GetSlotID(), slotId);
}

TEST_F(CardAccess, CardNumberWithoutTheVendorFunction) {
  env.UseModule(TestCard::SoftHsmModule());
  ASSERT_EQ(Start(), 0);
  std::string number;
  EXPECT_EQ(card->GetCardNumber(number), Pkcs11ErrorCode(JVOPKCS11Lib::PKCS11_NOT_SUPPORTED));
  // The card class returns the raw PKCS#11 code; only the conversion turns it into the engine's
  // own.
  EXPECT_EQ(Converted(card->GetCardNumber(number)), PKI_E_NOT_SUPPORTED);
  EXPECT_EQ(number, "");
}

TEST_F(CardAccess, SlotChoiceAndReaderNames) {
  const unsigned long second = env.Card().CreateToken("Second", kSoPin, kUserPin);
  ASSERT_EQ(Start(), 0);
  std::vector<ListedSlot> listed = ListedSlots(env.Card());
  ASSERT_GE(listed.size(), 2u);
  // The module may list the two tokens in either order, so the test works out which entry is
  // which.
  const bool firstIsOurs = listed[0].id == slotId;
  const std::string secondDescription = firstIsOurs ? listed[1].description : listed[0].description;
  ASSERT_EQ(firstIsOurs ? listed[1].id : listed[0].id, second);

  JVOPKCS11Lib::Slot* slot = nullptr;
  ASSERT_EQ(card->SelectSlot(&slot, 0), 0);
  EXPECT_EQ(slot->GetSlotID(), listed[0].id);
  EXPECT_EQ(card->GetSelectedSlot(), nullptr);  // not remembered

  EXPECT_EQ(card->SetSmartCardReaderName(Wide(secondDescription).c_str()), 0);
  ASSERT_NE(card->GetSelectedSlot(), nullptr);
  EXPECT_EQ(card->GetSelectedSlot()->GetSlotID(), second);
  EXPECT_EQ(card->SetSmartCardReaderName(Wide(secondDescription).c_str()), 0);
  EXPECT_EQ(card->GetSelectedSlot()->GetSlotID(), second);

  // An unknown name is an error and leaves the earlier choice in place.
  EXPECT_EQ(card->SetSmartCardReaderName(L"No such reader"), PKI_E_NO_READER);
  ASSERT_NE(card->GetSelectedSlot(), nullptr);
  EXPECT_EQ(card->GetSelectedSlot()->GetSlotID(), second);

  // An empty name takes the choice back, and a null pointer is accepted in the same way.
  EXPECT_EQ(card->SetSmartCardReaderName(L""), 0);
  EXPECT_EQ(card->GetSelectedSlot(), nullptr);
  EXPECT_EQ(card->SetSmartCardReaderName(nullptr), 0);

  // No token in any slot.
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  env.Card().SetBehaviour(kLabel, removed);
  env.Card().SetBehaviour("Second", removed);
  // Reset, so the check below cannot pass or fail on the pointer left from the earlier selection.
  slot = nullptr;
  EXPECT_EQ(card->SelectSlot(&slot, 1), PKI_E_NO_SMARTCARD);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace

}  // namespace card_access_test
