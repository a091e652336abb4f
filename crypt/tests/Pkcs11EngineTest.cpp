#include "jvo/crypt/Pkcs11Engine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "TokenTestSupport.h"
#include "jvo/crypt/CardKey.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Module.h"

using JVOCrypt2Lib::CardKey;
using JVOCrypt2Lib::CRYPT_CARD_NOT_INSERTED;
using JVOCrypt2Lib::CRYPT_SIGNER_KEY_UNUSABLE;
using JVOCrypt2Lib::CRYPT_INTERNAL_ERROR;
using JVOCrypt2Lib::CRYPT_PIN_BLOCKED;
using JVOCrypt2Lib::CRYPT_PRIVATE_KEY_UNREADABLE;
using JVOCrypt2Lib::CRYPT_USER_ABORTED;
using JVOCrypt2Lib::CRYPT_WRONG_PIN;
using JVOCrypt2Lib::Pkcs11Engine;
using JVOCrypt2Lib::X509Pkcs11Store;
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

size_t CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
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

// The token with the library's PKCS#11 part started over the card module, keys wanted or not.
class Pkcs11EngineTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    ASSERT_EQ(JVOCrypt2_Initialize(1), 1);
  }
  void TearDown() override {
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }
  int Start(bool keys = true) {
    return JVOCrypt2_InitializePkcs11(Wide(tokentest::ModulePath()).c_str(),
                                      keys ? Wide(tokentest::EnginePath()).c_str() : nullptr);
  }
  std::string KeyName(unsigned long slot = 0, const std::string& id = "\x01\xab") {
    return Pkcs11Engine::KeyName(slot ? slot : slotID, reinterpret_cast<const unsigned char*>(id.data()), id.size())
        .c_str();
  }
  // Checks a SHA-256 signature of data against a public key (PEM) with `openssl pkeyutl`.
  std::string VerifyWithKey(const std::string& publicPem, const std::string& data, const std::string& signature) {
    jvo_testkit::WriteFile(dir / "data", data);
    jvo_testkit::WriteFile(dir / "sig", signature);
    const jvo_testkit::CommandResult r =
        jvo_testkit::RunCommand({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", publicPem, "-in", dir / "data",
                                 "-sigfile", dir / "sig", "-rawin", "-digest", "sha256"});
    return r.exitCode == 0 ? "" : r.out + r.err;
  }
};

TEST_F(Pkcs11EngineTest, KeyOnASlotAboveTenSignsOnTheCard) {
  ASSERT_GE(slotID, 10u);
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 1);
  card.StartTrace();
  Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(CardKey::Is(key.get()));
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});
  // The dialog's PIN is wiped once the card has it.
  EXPECT_EQ(jvo_testkit::PinDialog::PinBytesLeft(), 0);
  std::string signature = Sign(key.get(), "signed on the card");
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(VerifyWithOpenssl("signed on the card", signature), "");
  // The card made it: PKCS#1 v1.5 over the DigestInfo, in one C_Sign.
  EXPECT_EQ(CountOf(card.Trace(), "C_Sign "), 1u);
  EXPECT_EQ(CountOf(card.Calls(), "C_Sign token=Test Card rv=0"), 1u);
}

TEST_F(Pkcs11EngineTest, KeyLoadFailuresGiveTheirCodes) {
  ASSERT_EQ(Start(), 1);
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
  // A slot without a token, a key that is not there, names of another form.
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName(slotID + 1).c_str()), CRYPT_CARD_NOT_INSERTED);
  dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName(0, "\x02").c_str()), CRYPT_SIGNER_KEY_UNUSABLE);
  for (const char* name : {"slot_x-id_01ab", "id_01ab", "slot_1-id_0", "slot_1-id_zz", "pkcs11:id=%01%ab", ""}) {
    SCOPED_TRACE(name);
    EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(name), CRYPT_PRIVATE_KEY_UNREADABLE);
  }
  // After all that the right PIN still loads the key, and nothing is left in the error queue.
  Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Pkcs11EngineTest, NoKeysWithoutTheirStart) {
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  EXPECT_EQ(Pkcs11Engine::GetEnginePinCb(), nullptr);
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()), CRYPT_INTERNAL_ERROR);
  // Certificates only.
  ASSERT_EQ(Start(false), 1);
  EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()), CRYPT_INTERNAL_ERROR);
  EXPECT_EQ(Pkcs11Engine::Finish(), 0);
  EXPECT_TRUE(dialog.Calls().empty());
}

TEST_F(Pkcs11EngineTest, LoadNeedsThePinDialogLibrary) {
  dialog.Uninstall();
  const auto load = [] { return Pkcs11Engine::Load(Wide(tokentest::EnginePath()), Wide(tokentest::ModulePath())); };
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  dialog.Install();
  EXPECT_EQ(load(), 1);
  EXPECT_TRUE(PinLibraryLoaded());
  auto* table = static_cast<JVO_PINDialogTable*>(Pkcs11Engine::GetEnginePinCb());
  ASSERT_NE(table, nullptr);
  unsigned char* pin = nullptr;
  unsigned long length = 0;
  EXPECT_EQ(table->dialog(1, 1, &pin, &length, nullptr, nullptr), 0);
  // Loaded once: a second load neither needs nor opens the library again.
  dialog.Uninstall();
  EXPECT_EQ(load(), 1);
  EXPECT_EQ(Pkcs11Engine::Finish(), 1);
  EXPECT_FALSE(PinLibraryLoaded());
}

// The engine path asks for the card's keys; no file of it is opened, so a path that names
// nothing, or a library that is no engine, serves alike. Null arguments ask for nothing.
TEST_F(Pkcs11EngineTest, TheEnginePathNamesNoFileThatIsOpened) {
  EXPECT_EQ(Pkcs11Engine::LoadEngine(nullptr, "e", "m"), 0);
  EXPECT_EQ(Pkcs11Engine::LoadEngine("pkcs11", nullptr, "m"), 0);
  EXPECT_EQ(Pkcs11Engine::LoadEngine("pkcs11", "e", nullptr), 0);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  for (const std::string& engine : {dir / "missing.so", tokentest::ModulePath()}) {
    SCOPED_TRACE(engine);
    ASSERT_EQ(JVOCrypt2_InitializePkcs11(Wide(tokentest::ModulePath()).c_str(), Wide(engine).c_str()), 1);
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(VerifyWithOpenssl("any path", Sign(key.get(), "any path")), "");
    key.reset();
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Pkcs11EngineTest, FinishedKeysLoadAgainInTheSameProcess) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Start(), 1);
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(VerifyWithOpenssl("round", Sign(key.get(), "round")), "");
    // The library's PKCS#11 stop: a key kept past it signs no more.
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
    EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
    EXPECT_FALSE(PinLibraryLoaded());
    EXPECT_EQ(Sign(key.get(), "after the stop"), "");
    EXPECT_EQ(CardKey::Failure(ERR_peek_error()), CRYPT_CARD_NOT_INSERTED);
    ERR_clear_error();
    EXPECT_EQ(Pkcs11Engine::Finish(), 0);
  }
  // The second round logged in afresh.
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});
}

// Keys loaded after the caller's own login, before and after the card was taken out and put back:
// the key is looked for on a fresh session and signs, without a PIN prompt.
TEST_F(Pkcs11EngineTest, KeysAfterTheCardWasTakenOutAndPutBack) {
  ASSERT_EQ(Start(), 1);
  JVOPKCS11Lib::PKCS11Module* module = X509Pkcs11Store::m_pModule;
  CK_FUNCTION_LIST* f = module->GetFunctionList();
  auto logIn = [&](CK_SESSION_HANDLE* h) {
    ASSERT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, h), CKR_OK);
    const std::string pin = tokentest::kUserPin;
    ASSERT_EQ(f->C_Login(*h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()), CKR_OK);
  };
  dialog.SetAnswers({});
  jvo_testkit::CardBehaviour behaviour;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CK_SESSION_HANDLE h = 0;
    logIn(&h);
    Key before(Pkcs11Engine::LoadPrivateKey(KeyName().c_str(), 1));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(VerifyWithOpenssl("before", Sign(before.get(), "before")), "");
    ++behaviour.reinserted;
    card.SetBehaviour(tokentest::kLabel, behaviour);
    // The key loaded before: its login went with the card.
    EXPECT_EQ(Sign(before.get(), "gone"), "");
    ERR_clear_error();
    logIn(&h);
    Key after(Pkcs11Engine::LoadPrivateKey(KeyName().c_str(), 1));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(VerifyWithOpenssl("after", Sign(after.get(), "after")), "");
    EXPECT_CRYPT_CODE(Pkcs11Engine::LoadPrivateKey(KeyName(0, "\x02").c_str(), 1), CRYPT_SIGNER_KEY_UNUSABLE);
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
  }
  EXPECT_TRUE(dialog.Calls().empty());
}

// Two EC keys of one curve under one CKA_ID (P-384, written without public key objects: the card
// gives neither point), and the certificate of one of them, as a card holds them after a renewal
// that kept the old key: the key loaded is the certificate's, whichever the module lists first,
// and its signature verifies with the certificate's key.
TEST_F(Pkcs11EngineTest, OfTwoEcKeysUnderOneIdTheCertificatesSigns) {
  ASSERT_EQ(Start(), 1);
  std::map<std::string, std::string> publicPem;
  for (const std::string name : {"renewed", "old"}) {
    const std::string key = dir / (name + "-ec.der");
    jvo_testkit::RunOk({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-outform",
                        "DER", "-out", key});
    publicPem[name] = dir / (name + "-ec-public.pem");
    jvo_testkit::RunOk({"openssl", "pkey", "-inform", "DER", "-in", key, "-pubout", "-out", publicPem[name]});
    card.Import(tokentest::kLabel, tokentest::kUserPin, "privkey", key, "30", name);
  }
  jvo_testkit::RunOk({"openssl", "req", "-x509", "-new", "-key", dir / "renewed-ec.der", "-keyform", "DER", "-subj",
                      "/CN=Renewed EC Key", "-days", "30", "-outform", "DER", "-out", dir / "renewed-ec-cert.der"});
  card.Import(tokentest::kLabel, tokentest::kUserPin, "cert", dir / "renewed-ec-cert.der", "30", "renewed");
  // By label: "old" first, then "renewed" first.
  for (int order : {1, -1}) {
    SCOPED_TRACE(order > 0 ? "the old key listed first" : "the certificate's key listed first");
    card.SetFindOrder(order);
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    Key key(Pkcs11Engine::LoadPrivateKey(KeyName(0, "\x30").c_str()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(VerifyWithKey(publicPem["renewed"], "renewed", Sign(key.get(), "renewed")), "");
    X509Pkcs11Store::m_pModule->GetSlot(slotID)->Logout();
  }
  card.SetFindOrder(0);
}

// Every kind of key a card offers for signatures: RSA and EC (P-256, its point from the public
// key object, or, without one, from the certificate), each also as a key that asks for the PIN
// before each signature (CKA_ALWAYS_AUTHENTICATE): its context-specific login comes between
// C_SignInit and C_Sign, through the PIN dialog, and the signature verifies. The holder's
// cancel and a wrong PIN there end the signature with their codes, no signature is made, and
// the next signature asks again.
TEST_F(Pkcs11EngineTest, EveryKindOfSigningKeySigns) {
  ASSERT_EQ(Start(), 1);
  const jvo_testkit::KeyFiles rsa = pki.Key("shared");
  const std::string ecKey = dir / "ec.der", ecPublic = dir / "ec-public.pem", ecPublicDer = dir / "ec-public.der";
  jvo_testkit::RunOk({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-outform", "DER",
                      "-out", ecKey});
  jvo_testkit::RunOk({"openssl", "pkey", "-inform", "DER", "-in", ecKey, "-pubout", "-out", ecPublic});
  jvo_testkit::RunOk({"openssl", "pkey", "-inform", "DER", "-in", ecKey, "-pubout", "-outform", "DER", "-out", ecPublicDer});
  const std::string ecCert = dir / "ec-cert.der";
  jvo_testkit::RunOk({"openssl", "req", "-x509", "-new", "-key", ecKey, "-keyform", "DER", "-subj", "/CN=EC Card Key",
                      "-days", "30", "-outform", "DER", "-out", ecCert});
  const std::vector<std::string> always = {"--always-auth"};
  card.Import(tokentest::kLabel, tokentest::kUserPin, "privkey", rsa.der, "10", "rsa always", always);
  card.Import(tokentest::kLabel, tokentest::kUserPin, "privkey", ecKey, "20", "ec");
  card.Import(tokentest::kLabel, tokentest::kUserPin, "pubkey", ecPublicDer, "20", "ec");
  card.Import(tokentest::kLabel, tokentest::kUserPin, "privkey", ecKey, "21", "ec always", always);
  card.Import(tokentest::kLabel, tokentest::kUserPin, "cert", ecCert, "21", "ec always");
  const struct {
    const char* name;
    std::string id;
    std::string publicPem;
    bool always;
  } keys[] = {
      {"RSA", "\x01\xab", rsa.publicPem, false},
      {"RSA, the PIN before each signature", "\x10", rsa.publicPem, true},
      {"EC", "\x20", ecPublic, false},
      {"EC, the PIN before each signature, its point from the certificate", "\x21", ecPublic, true},
  };
  card.StartTrace();
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    card.ClearTrace();
    Key key(Pkcs11Engine::LoadPrivateKey(KeyName(0, k.id).c_str()));
    ASSERT_NE(key, nullptr);
    const size_t loginPrompts = CountOf(dialog.Calls(), "PINDialogP");
    const std::string signature = Sign(key.get(), k.name);
    EXPECT_EQ(VerifyWithKey(k.publicPem, k.name, signature), "") << ERR_peek_error();
    EXPECT_EQ(CountOf(dialog.Calls(), "PINDialogP"), loginPrompts + (k.always ? 1 : 0));
    std::string order;
    for (const std::string& line : card.Calls()) {
      if (line.rfind("C_SignInit ", 0) == 0) order += "i";
      if (line.rfind("C_Login ", 0) == 0) order += "l";
      if (line.rfind("C_Sign ", 0) == 0) order += "s";
    }
    // The key's own login first (the prompt of its load), then the signature.
    EXPECT_EQ(order, k.always ? "lils" : "lis");
    // Logged out: the next key's load logs in again.
    const auto logout = [&] { X509Pkcs11Store::m_pModule->GetSlot(slotID)->Logout(); };
    if (!k.always) {
      logout();
      continue;
    }
    // The holder cancels, or types a wrong PIN, for the next signature.
    for (const PinAnswer& answer : {PinAnswer::Cancel(), PinAnswer::Pin("9999")}) {
      dialog.SetAnswers({answer});
      card.ClearTrace();
      EXPECT_EQ(Sign(key.get(), "declined"), "");
      const int code = CardKey::Refusal(ERR_peek_error());
      ERR_clear_error();
      EXPECT_EQ(code, answer.cancel ? CRYPT_USER_ABORTED : CRYPT_WRONG_PIN);
      EXPECT_EQ(CountOf(card.Calls(), "C_Sign token=Test Card rv=0"), 0u);
      EXPECT_EQ(CountOf(dialog.Calls(), "PINDialogP"), 1u);
    }
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    EXPECT_EQ(VerifyWithKey(k.publicPem, "again", Sign(key.get(), "again")), "");
    EXPECT_EQ(CountOf(dialog.Calls(), "PINDialogP"), 1u);
    logout();
  }
  // The token store gives the EC certificate its card key, which OpenSSL finds to be the
  // certificate's own.
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  JVOCrypt2Lib::X509Certificate cert;
  const std::string der = jvo_testkit::ReadFile(ecCert);
  cert.Import(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
  dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
  ASSERT_EQ(store.FindCertificate(cert, 1), 1);
  EXPECT_TRUE(cert.HasPrivateKey());
  EXPECT_TRUE(CardKey::Is(cert.GetPrivateKey()->GetKeyEVP()));
  EXPECT_EQ(VerifyWithKey(ecPublic, "from the store", Sign(cert.GetPrivateKey()->GetKeyEVP(), "from the store")), "");
  store.LogoutAll();
}

// A card key signs PKCS#1 v1.5 and ECDSA only: PSS, raw RSA and decryption are refused with a
// code, nothing reaches the card for them, and the key signs on afterwards.
TEST_F(Pkcs11EngineTest, ACardKeyDoesNothingButSign) {
  ASSERT_EQ(Start(), 1);
  Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str()));
  ASSERT_NE(key, nullptr);
  card.StartTrace();
  const unsigned char digest[32] = {1, 2, 3};
  const auto signWith = [&](int padding) {
    JVOClassLib::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t length = 512;
    unsigned char out[512];
    const bool made = ctx && EVP_PKEY_sign_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) > 0 &&
                      (padding == RSA_NO_PADDING || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0) &&
                      EVP_PKEY_sign(ctx.get(), out, &length, digest, padding == RSA_NO_PADDING ? 256 : 32) > 0;
    const int failure = CardKey::Failure(ERR_peek_error());
    ERR_clear_error();
    return made ? 0 : failure;
  };
  EXPECT_EQ(signWith(RSA_PKCS1_PSS_PADDING), JVOCrypt2Lib::CRYPT_ALGORITHM_NOT_SUPPORTED);
  EXPECT_EQ(signWith(RSA_NO_PADDING), JVOCrypt2Lib::CRYPT_ALGORITHM_NOT_SUPPORTED);
  {
    JVOClassLib::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    unsigned char out[512];
    size_t length = sizeof out;
    const unsigned char in[256] = {0, 2, 1};
    EXPECT_FALSE(ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 && EVP_PKEY_decrypt(ctx.get(), out, &length, in, sizeof in) > 0);
    ERR_clear_error();
  }
  EXPECT_EQ(CountOf(card.Trace(), "C_SignInit"), 0u);
  EXPECT_EQ(CountOf(card.Trace(), "C_DecryptInit"), 0u);
  EXPECT_EQ(signWith(RSA_PKCS1_PADDING), 0);
}

// The card pulled at each call in turn of a key load and its signature (none of them the
// caller's login): every load and every signature either succeeds or ends with a code, and
// with the card back the next key signs.
TEST_F(Pkcs11EngineTest, TheCardPulledAtAnyCallOfAKeyGivesACode) {
  ASSERT_EQ(Start(), 1);
  CK_FUNCTION_LIST* f = X509Pkcs11Store::m_pModule->GetFunctionList();
  const auto loadAndSign = [&]() -> std::string {
    try {
      Key key(Pkcs11Engine::LoadPrivateKey(KeyName().c_str(), 1));
      const std::string signature = Sign(key.get(), "pulled");
      ERR_clear_error();
      return signature.empty() ? "no signature" : VerifyWithOpenssl("pulled", signature);
    } catch (const JVOCrypt2Lib::CryptException& e) {
      return "code " + std::to_string(e.GetErrorNumber());
    }
  };
  jvo_testkit::CardBehaviour behaviour;
  // Logged in on a session of the caller's own, before the card's change is set.
  const auto logIn = [&] {
    card.SetBehaviour(tokentest::kLabel, behaviour);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    const std::string pin = tokentest::kUserPin;
    ASSERT_EQ(f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()), CKR_OK);
  };
  // The calls of a load and signature, counted with the card in.
  logIn();
  card.StartTrace();
  ASSERT_EQ(loadAndSign(), "");
  const size_t calls = card.Calls().size();
  ASSERT_GE(calls, 5u);
  for (size_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE("pulled at call " + std::to_string(nth));
    ++behaviour.reinserted;
    logIn();
    jvo_testkit::CardBehaviour out = behaviour;
    out.removed = true;
    jvo_testkit::CardBehaviour pulled = behaviour;
    pulled.Then(out, jvo_testkit::CardBehaviour::kAnyCall, static_cast<unsigned>(nth));
    card.SetBehaviour(tokentest::kLabel, pulled);
    const std::string outcome = loadAndSign();
    EXPECT_TRUE(outcome == "" || outcome == "no signature" || outcome == "code " + std::to_string(CRYPT_CARD_NOT_INSERTED) ||
                outcome == "code " + std::to_string(CRYPT_PRIVATE_KEY_UNREADABLE))
        << outcome;
  }
  ++behaviour.reinserted;
  logIn();
  EXPECT_EQ(loadAndSign(), "");
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_TRUE(dialog.Calls().empty());
}

}  // namespace
