#include "jvo/pkcs11/PKCS11Module.h"

#include <gtest/gtest.h>

#include "Pkcs11TestSupport.h"

namespace module_test {

using namespace JVOPKCS11Lib;
using namespace pkcs11test;
using jvo_testkit::TestCard;

size_t Count(const std::vector<std::string>& trace, const std::string& function) {
  size_t n = 0;
  for (const std::string& line : trace) n += line.rfind(function, 0) == 0;
  return n;
}

TEST(PKCS11Module, LoadFailures) {
  PKCS11Exception e = Thrown([] { PKCS11Module m(L"/nonexistent/libnothing.so"); });
  EXPECT_EQ(e.code, 1);
  EXPECT_STREQ(e.function.c_str(), "dlopen");
  e = Thrown([] { PKCS11Module m(L"libm.so.6"); });  // a library without C_GetFunctionList
  EXPECT_EQ(e.code, 1);
  EXPECT_STREQ(e.function.c_str(), "dlsym");
}

TEST(PKCS11Module, VendorFunctionsAreOptional) {
  TestCard card;
  PKCS11Module soft(Wide(TestCard::SoftHsmModule()).c_str());
  EXPECT_EQ(soft.GetProprietaryFunctions().C_GetCardProperty, nullptr);
  EXPECT_EQ(soft.GetProprietaryFunctions().C_SetCardProperty, nullptr);
  PKCS11Module stand(Wide(TestCard::StandInModule()).c_str());
  EXPECT_NE(stand.GetProprietaryFunctions().C_GetCardProperty, nullptr);
  EXPECT_NE(stand.GetProprietaryFunctions().C_SetCardProperty, nullptr);
}

// A second user of the module in the process (the other library, OpenSSL's engine): its start
// finds the module ready (CKR_CRYPTOKI_ALREADY_INITIALIZED is harmless), its stop leaves the
// module running for the user that started it, and a stop of a module stopped already is none.
TEST_F(CardTest, ModuleInfoAndAModuleStartedByAnotherUser) {
  ModuleInfo info = module->GetInfo();
  EXPECT_EQ(std::wstring(info.GetLibraryDescription().c_str()), L"JVO test card module");
  EXPECT_EQ(std::wstring(info.GetManufacturer().c_str()), L"SoftHSM");
  EXPECT_EQ(info.GetCryptokiVersionMajor(), 2);
  EXPECT_TRUE(module->StartedHere());
  card.StartTrace();
  {
    PKCS11Module second(Wide(TestCard::StandInModule()).c_str());
    EXPECT_FALSE(second.Initialize());
    EXPECT_FALSE(second.StartedHere());
    EXPECT_EQ(second.GetSlots(1).GetSize(), 1u);
    second.Finalize();
  }
  EXPECT_EQ(Count(card.Trace(), "C_Finalize"), 0u);
  ASSERT_EQ(module->GetSlots(1).GetSize(), 1u);
  EXPECT_EQ(module->GetSlots(1).GetAt(0)->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
  module->Finalize();
  EXPECT_EQ(Count(card.Trace(), "C_Finalize"), 1u);
  module->Finalize();  // stopped already: no user any longer
  EXPECT_EQ(Count(card.Trace(), "C_Finalize"), 1u);
  EXPECT_TRUE(module->Initialize());
}

// Started again (for a module that keeps a dead card): only while no other copy of the library is
// in a card operation, and only where this process started the module. The sessions from before
// go with it: the slot opens a fresh one.
TEST_F(CardTest, StartedAgainWhereThisProcessStartedItAndNobodyElseIsInACardOperation) {
  Slot* slot = TheSlot();
  ASSERT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
  CK_FUNCTION_LIST* f = module->GetFunctionList();
  card.StartTrace();
  // A card operation of another copy (this thread holds no card lock).
  PKCS11Module::OperationBegins();
  EXPECT_EQ(PKCS11Module::StartAgain(f, slotID), static_cast<CK_RV>(CKR_OPERATION_ACTIVE));
  PKCS11Module::OperationEnds();
  EXPECT_EQ(Count(card.Trace(), "C_Finalize"), 0u);
  const unsigned long restarts = PKCS11Module::Restarts();
  EXPECT_EQ(PKCS11Module::StartAgain(f, slotID), static_cast<CK_RV>(CKR_OK));
  EXPECT_EQ(PKCS11Module::Restarts(), restarts + 1);
  EXPECT_EQ(Count(card.Trace(), "C_Finalize"), 1u);
  card.ClearTrace();
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(Count(card.Trace(), "C_OpenSession"), 1u);
  // A slot without a token is not a dead card.
  EXPECT_EQ(PKCS11Module::StartAgain(f, slotID + 1), static_cast<CK_RV>(CKR_TOKEN_NOT_PRESENT));
}

TEST(PKCS11Module, AModuleTheApplicationStartedIsLeftToIt) {
  TestCard card;
  const unsigned long slotID = card.CreateToken("Application's", kSoPin, kUserPin);
  PKCS11Module m(Wide(TestCard::StandInModule()).c_str());
  CK_FUNCTION_LIST* f = m.GetFunctionList();
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);  // the application's start
  card.StartTrace();
  EXPECT_FALSE(m.Initialize());
  EXPECT_EQ(PKCS11Module::StartAgain(f, slotID), static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED));
  m.Finalize();
  EXPECT_EQ(Count(card.Trace(), "C_Finalize"), 0u);
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// A module that other code of the process finalised (another user of OpenSSL's PKCS#11 engine
// finishing it) is started again by the next slot listing, and the sessions from before are
// forgotten; the last user finalises it as one this process started.
TEST_F(CardTest, AModuleOtherCodeFinalisedIsStartedAgain) {
  Slot* slot = TheSlot();
  ASSERT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
  ASSERT_EQ(module->GetFunctionList()->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(module->GetSlots(1).GetSize(), 1u);
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
  card.StartTrace();
  module->Finalize();
  EXPECT_EQ(Count(card.Trace(), "C_Finalize"), 1u);
  module->Initialize();
}

// The module is asked to lock with the system's primitives, and runs without arguments when it
// cannot lock (then it is known to run unlocked).
TEST(PKCS11Module, InitialisedWithTheSystemsLockingWhereItCan) {
  for (bool cantLock : {false, true}) {
    SCOPED_TRACE(cantLock ? "cannot lock" : "locks");
    TestCard card;
    card.CreateToken("Locking", kSoPin, kUserPin);
    card.SetCantLock(cantLock);
    card.StartTrace();
    PKCS11Module m(Wide(TestCard::StandInModule()).c_str());
    m.Initialize();
    std::vector<std::string> expected = {"C_GetFunctionList", "C_Initialize locking=os"};
    if (cantLock) expected.push_back("C_Initialize");
    EXPECT_EQ(card.Trace(), expected);
    EXPECT_EQ(PKCS11Module::RunsUnlocked(m.GetFunctionList()), cantLock);
    EXPECT_EQ(m.GetSlots(1).GetSize(), 1u);
    m.Finalize();
  }
}

TEST_F(CardTest, SlotsAreCachedAndTheListMayGrow) {
  unsigned long second = card.CreateToken("Second", kSoPin, kUserPin);
  // The module picks up tokens made after C_Initialize only on a new start.
  module->Finalize();
  module->Initialize();
  card.StartTrace();
  card.SetLateReader(true);
  PKCS11Vector<Slot*> slots = module->GetSlots(1);
  ASSERT_EQ(slots.GetSize(), 2u);
  EXPECT_EQ(card.Trace(), (std::vector<std::string>{"C_GetSlotList present size",
                                                    "C_GetSlotList present list",
                                                    "C_GetSlotList present list"}));
  std::vector<unsigned long> ids = {slots.GetAt(0)->GetSlotID(), slots.GetAt(1)->GetSlotID()};
  EXPECT_TRUE((ids[0] == slotID && ids[1] == second) || (ids[0] == second && ids[1] == slotID));
  PKCS11Vector<Slot*> again = module->GetSlots(0);
  ASSERT_EQ(again.GetSize(), 2u);
  EXPECT_EQ(again.GetAt(0), slots.GetAt(0));
  EXPECT_EQ(again.GetAt(1), slots.GetAt(1));
}

TEST_F(CardTest, SlotListThatNeverFitsGivesTheModulesAnswer) {
  card.SetSlotListTooSmall(true);
  card.StartTrace();
  PKCS11Exception e = Thrown([&] { module->GetSlots(1); });
  EXPECT_EQ(e.code, PKCS11Exception::ConvertCryptokiErrorCode(CKR_BUFFER_TOO_SMALL));
  EXPECT_STREQ(e.function.c_str(), "C_GetSlotList");
  const std::vector<std::string> trace = card.Trace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_LE(trace.size(), 6u);
  // Once the readers settle, the list is read again.
  card.SetSlotListTooSmall(false);
  EXPECT_EQ(module->GetSlots(1).GetSize(), 1u);
}

TEST(PKCS11Module, NoSlotsMeansOneCall) {
  TestCard card;  // no token: only the hidden spare slot
  card.StartTrace();
  PKCS11Module m(Wide(TestCard::StandInModule()).c_str());
  m.Initialize();
  card.ClearTrace();
  EXPECT_EQ(m.GetSlots(0).GetSize(), 0u);
  EXPECT_EQ(card.Trace(), (std::vector<std::string>{"C_GetSlotList all size"}));
  m.Finalize();
}

TEST_F(CardTest, SlotEvents) {
  CK_SLOT_ID id = 0;
  EXPECT_EQ(module->WaitForSlotEvent(&id, 1), CKR_NO_EVENT);
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  card.SetBehaviour("Test Card", removed);
  EXPECT_EQ(module->WaitForSlotEvent(&id, 1), CKR_OK);
  EXPECT_EQ(id, slotID);
  EXPECT_EQ(module->GetSlots(1).GetSize(), 0u);
  EXPECT_EQ(module->GetSlots(0).GetSize(), 1u);
}

}  // namespace module_test
