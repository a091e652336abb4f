#include "jvo/crypt/Pkcs11Engine.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "TokenTestSupport.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Module.h"

using JVOCrypt2Lib::CRYPT_CARD_NOT_INSERTED;
using JVOCrypt2Lib::CRYPT_INTERNAL_ERROR;
using JVOCrypt2Lib::CRYPT_PIN_BLOCKED;
using JVOCrypt2Lib::CRYPT_PRIVATE_KEY_UNREADABLE;
using JVOCrypt2Lib::CRYPT_USER_ABORTED;
using JVOCrypt2Lib::CRYPT_WRONG_PIN;
using JVOCrypt2Lib::Pkcs11Engine;
using jvo_testkit::PinAnswer;
using tokentest::Key;
using tokentest::Sign;
using tokentest::Wide;

namespace {

// Whether the PIN-dialog library is loaded in this process.
bool PinLibraryLoaded() {
  void* h = dlopen(jvo_testkit::PinDialog::Library().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(Pkcs11EngineKeyName, DecimalSlotAndLowerCaseHexId) {
  struct Case {
    unsigned long slot;
    std::vector<unsigned char> id;
    const char* name;
  } cases[] = {
      {10, {0x01, 0xAB}, "slot_10-id_01ab"},
      {0, {0xFF}, "slot_0-id_ff"},
      {978561236, {0x00, 0x0A, 0xBC, 0xDE}, "slot_978561236-id_000abcde"},
      {4294967295UL, {}, "slot_4294967295-id_"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(Pkcs11Engine::KeyName(c.slot, c.id.data(), c.id.size()).c_str(), c.name);
}

// The token with the card module loaded and initialised, as the library's PKCS#11 start does
// before it loads the engine.
class Pkcs11EngineTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    module.reset(new JVOPKCS11Lib::PKCS11Module(Wide(tokentest::ModulePath()).c_str()));
    module->Initialize();
  }
  void TearDown() override {
    if (module) module->Finalize();
    module.reset();
    Pkcs11Engine::Finish();
  }
  int Load() { return Pkcs11Engine::Load(Wide(tokentest::EnginePath()), Wide(tokentest::ModulePath())); }
  std::string KeyName(unsigned long slot = 0) {
    const unsigned char id[] = {0x01, 0xAB};
    return Pkcs11Engine::KeyName(slot ? slot : slotID, id, sizeof(id)).c_str();
  }

  std::unique_ptr<JVOPKCS11Lib::PKCS11Module> module;
};

TEST_F(Pkcs11EngineTest, KeyOnASlotAboveTenSignsOnTheCard) {
  ASSERT_GE(slotID, 10u);
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 1);
  Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});
  // The dialog's PIN is wiped once OpenSSL's UI has it.
  EXPECT_EQ(jvo_testkit::PinDialog::PinBytesLeft(), 0);
  std::string signature = Sign(key.get(), "signed on the card");
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(VerifyWithOpenssl("signed on the card", signature), "");
}

TEST_F(Pkcs11EngineTest, KeyLoadFailuresGiveTheirCodes) {
  ASSERT_EQ(Load(), 1);
  dialog.SetAnswers({PinAnswer::Pin("9999")});
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()), CRYPT_WRONG_PIN);
  EXPECT_EQ(jvo_testkit::PinDialog::PinBytesLeft(), 0);
  dialog.SetAnswers({PinAnswer::Cancel()});
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()), CRYPT_USER_ABORTED);
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 cancel"});
  jvo_testkit::CardBehaviour locked;
  locked.pinLocked = true;
  card.SetBehaviour(tokentest::kLabel, locked);
  dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()), CRYPT_PIN_BLOCKED);
  card.ClearBehaviour(tokentest::kLabel);
  // A slot without a token, a key that is not there, a name the engine cannot read.
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName(slotID + 1).c_str()), CRYPT_CARD_NOT_INSERTED);
  dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
  std::string otherKey = "slot_" + std::to_string(slotID) + "-id_02";
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(otherKey.c_str()), CRYPT_CARD_NOT_INSERTED);
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey("slot_x-id_01ab"), CRYPT_PRIVATE_KEY_UNREADABLE);
  // After all that the right PIN still loads the key, and nothing is left in the error queue.
  Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Pkcs11EngineTest, NoEngineNoKey) {
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  EXPECT_EQ(Pkcs11Engine::GetEngine(), nullptr);
  EXPECT_EQ(Pkcs11Engine::GetEnginePinCb(), nullptr);
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()), CRYPT_INTERNAL_ERROR);
  EXPECT_EQ(Pkcs11Engine::Finish(), 0);
}

TEST_F(Pkcs11EngineTest, LoadNeedsThePinDialogLibrary) {
  dialog.Uninstall();
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  dialog.Install();
  EXPECT_EQ(Load(), 1);
  EXPECT_TRUE(PinLibraryLoaded());
  auto* table = static_cast<JVO_PINDialogTable*>(Pkcs11Engine::GetEnginePinCb());
  ASSERT_NE(table, nullptr);
  unsigned char* pin = nullptr;
  unsigned long length = 0;
  EXPECT_EQ(table->dialog(1, 1, &pin, &length, nullptr, nullptr), 0);
  // Loaded once: a second load neither needs nor opens the library again.
  dialog.Uninstall();
  EXPECT_EQ(Load(), 1);
}

TEST_F(Pkcs11EngineTest, EngineFilesThatCannotBeLoaded) {
  EXPECT_EQ(Pkcs11Engine::LoadEngine(nullptr, tokentest::EnginePath().c_str(), "m"), 0);
  EXPECT_EQ(Pkcs11Engine::LoadEngine("pkcs11", nullptr, "m"), 0);
  EXPECT_EQ(Pkcs11Engine::LoadEngine("pkcs11", tokentest::EnginePath().c_str(), nullptr), 0);
  EXPECT_EQ(Pkcs11Engine::Load(Wide(dir / "missing.so"), Wide(tokentest::ModulePath())), 0);
  // A shared library that is no engine.
  EXPECT_EQ(Pkcs11Engine::Load(Wide(tokentest::ModulePath()), Wide(tokentest::ModulePath())), 0);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  // An engine file that loads but takes no module path (OpenSSL's padlock engine, beside the
  // PKCS#11 engine): the failed load takes it out of the list again, so that a second attempt
  // fails the same way instead of finding an engine that never got its module.
  char real[PATH_MAX];
  ASSERT_NE(realpath(tokentest::EnginePath().c_str(), real), nullptr);
  std::string padlock = real;
  padlock = padlock.substr(0, padlock.rfind('/')) + "/padlock.so";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(Pkcs11Engine::LoadEngine("padlock", padlock.c_str(), tokentest::ModulePath().c_str()), 0);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(Load(), 1);
}

TEST_F(Pkcs11EngineTest, FinishedEngineLoadsAgainInTheSameProcess) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Load(), 1);
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(VerifyWithOpenssl("round", Sign(key.get(), "round")), "");
    key.reset();
    // The library's PKCS#11 stop: the module first, then the engine (which shares it).
    module->Finalize();
    EXPECT_EQ(Pkcs11Engine::Finish(), 1);
    EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
    EXPECT_FALSE(PinLibraryLoaded());
    EXPECT_EQ(Pkcs11Engine::Finish(), 0);
    module->Initialize();
  }
  // The second round logged in afresh.
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});
}

// Keys loaded after the caller's own login, before and after the card was taken out and put
// back: the engine, whose sessions went with the card, signs again with a fresh instance, and asks
// for no PIN of its own, also when the key is not there. Whether a card call of the caller's saw
// the sessions gone first or only the engine's key load finds out.
TEST_F(Pkcs11EngineTest, KeysAfterTheCardWasTakenOutAndPutBack) {
  ASSERT_EQ(Load(), 1);
  CK_FUNCTION_LIST* f = module->GetFunctionList();
  JVOPKCS11Lib::Slot* slot = module->GetSlots(1).GetAt(0);
  ASSERT_EQ(slot->GetSlotID(), slotID);
  auto logIn = [&](CK_SESSION_HANDLE* h) {
    ASSERT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, h), CKR_OK);
    const std::string pin = tokentest::kUserPin;
    ASSERT_EQ(f->C_Login(*h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()), CKR_OK);
  };
  dialog.SetAnswers({});
  jvo_testkit::CardBehaviour behaviour;
  for (bool seenByACardCall : {true, false}) {
    SCOPED_TRACE(seenByACardCall ? "seen by a card call" : "found by the key load");
    CK_SESSION_HANDLE h = 0;
    logIn(&h);
    slot->GetSessionInfo();
    Key before(Pkcs11Engine::LoadPrivateKey(KeyName().c_str(), 1));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(VerifyWithOpenssl("before", Sign(before.get(), "before")), "");
    before.reset();
    ++behaviour.reinserted;
    card.SetBehaviour(tokentest::kLabel, behaviour);
    const unsigned long lost = JVOPKCS11Lib::SessionsLost();
    if (seenByACardCall) slot->GetSessionInfo();
    EXPECT_EQ(JVOPKCS11Lib::SessionsLost(), lost + (seenByACardCall ? 1 : 0));
    logIn(&h);
    Key after(Pkcs11Engine::LoadPrivateKey(KeyName().c_str(), 1));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(VerifyWithOpenssl("after", Sign(after.get(), "after")), "");
    EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(("slot_" + std::to_string(slotID) + "-id_02").c_str(), 1),
                      CRYPT_CARD_NOT_INSERTED);
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
  }
  EXPECT_TRUE(dialog.Calls().empty());
}

// A key load whose engine meets the card gone just before its first session on the slot (the
// caller's own look just before found it in), so that libp11 waits for ever for a session: the
// card still out, the load ends with the code of a card not inserted as soon as the slot is looked
// at, also when the engine would ask for the PIN (nobody is asked); the card back at once, before
// anybody looked, a load after the caller's login ends when it took the load bound. Each time the
// next key load, on a fresh instance, signs.
TEST_F(Pkcs11EngineTest, AKeyLoadThatCannotEndIsEnded) {
  ASSERT_EQ(Load(), 1);
  // The module installed, as the library's PKCS#11 start installs it: the one looked at.
  struct Installed {
    explicit Installed(JVOPKCS11Lib::PKCS11Module* m) { JVOCrypt2Lib::X509Pkcs11Store::m_pModule = m; }
    ~Installed() { JVOCrypt2Lib::X509Pkcs11Store::m_pModule = nullptr; }
  } installed(module.get());
  const auto bound = std::chrono::milliseconds(1500);
  Pkcs11Engine::SetLoadBound(bound);
  CK_FUNCTION_LIST* f = module->GetFunctionList();
  CK_SESSION_HANDLE h = 0;
  // Logged in still where the card never went.
  auto logIn = [&] {
    ASSERT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    const std::string pin = tokentest::kUserPin;
    const CK_RV rv = f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
    ASSERT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
  };
  // The first session opened from now on is the caller's look, the second the engine's.
  jvo_testkit::CardBehaviour out, failsOnce, back, pulledAtTheEngine, lostAtTheEngine;
  out.removed = true;
  pulledAtTheEngine.Then(out, "C_OpenSession", 2);
  failsOnce.fails["C_OpenSession"] = CKR_TOKEN_NOT_PRESENT;
  failsOnce.Then(back, "C_OpenSession", 1, true);
  lostAtTheEngine.Then(failsOnce, "C_OpenSession", 1, true);
  const struct {
    const char* name;
    const jvo_testkit::CardBehaviour& card;
    int afterLogin;
    int code;
  } cases[] = {
      {"pulled, after the login", pulledAtTheEngine, 1, CRYPT_CARD_NOT_INSERTED},
      {"pulled, the engine to log in", pulledAtTheEngine, 0, CRYPT_CARD_NOT_INSERTED},
      {"back at once, after the login", lostAtTheEngine, 1, CRYPT_PRIVATE_KEY_UNREADABLE},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.afterLogin) logIn();
    // A fresh instance, which has no session yet (as after the card was taken out and put back).
    ASSERT_EQ(Pkcs11Engine::Renew(), 1);
    card.SetBehaviour(tokentest::kLabel, k.card);
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    const auto start = std::chrono::steady_clock::now();
    jvo_testkit::WithinSeconds(30, std::string("a key load over a card lost at the engine's session (") + k.name + ")",
                               [&] {
                                 EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName().c_str(), k.afterLogin),
                                                   k.code);
                               });
    const auto took = std::chrono::steady_clock::now() - start;
    if (k.code == CRYPT_PRIVATE_KEY_UNREADABLE) {
      EXPECT_GE(took, bound);
    }
    EXPECT_LT(took, bound + std::chrono::seconds(5));
    EXPECT_TRUE(dialog.Calls().empty());
    card.ClearBehaviour(tokentest::kLabel);
    logIn();
    jvo_testkit::WithinSeconds(30, "a key load with the card back", [&] {
      Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str(), 1));
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(VerifyWithOpenssl("back", Sign(key.get(), "back")), "");
    });
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
  }
  Pkcs11Engine::SetLoadBound(std::chrono::seconds(20));
}

}  // namespace
