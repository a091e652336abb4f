#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "jvo_testkit/CardRemovalScript.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"

using namespace jvo_testkit;

namespace {

typedef CK_RV (*GetCardPropertyFn)(CK_SLOT_ID, unsigned char, unsigned char, unsigned char*, CK_ULONG*);
typedef CK_RV (*SetCardPropertyFn)(CK_SLOT_ID, unsigned char, unsigned char, unsigned char*, CK_ULONG);

// A Cryptoki module loaded and initialised for one test.
class Cryptoki {
 public:
  explicit Cryptoki(const std::string& path) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) throw std::runtime_error(dlerror());
    auto get = (CK_C_GetFunctionList)dlsym(m_handle, "C_GetFunctionList");
    if (!get || get(&f) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
    if (f->C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize");
  }
  ~Cryptoki() {
    f->C_Finalize(nullptr);
    dlclose(m_handle);
  }
  void* Symbol(const char* name) const { return dlsym(m_handle, name); }

  std::vector<CK_SLOT_ID> Slots(bool present) const {
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(present, nullptr, &n), CKR_OK);
    std::vector<CK_SLOT_ID> ids(n);
    EXPECT_EQ(f->C_GetSlotList(present, ids.data(), &n), CKR_OK);
    ids.resize(n);
    return ids;
  }
  CK_SESSION_HANDLE Open(CK_SLOT_ID slot) const {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    return h;
  }
  CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE type, const char* pin) const {
    return f->C_Login(h, type, (CK_UTF8CHAR_PTR)pin, pin ? std::strlen(pin) : 0);
  }
  CK_FLAGS TokenFlags(CK_SLOT_ID slot) const {
    CK_TOKEN_INFO info;
    EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
    return info.flags;
  }

  CK_FUNCTION_LIST* f = nullptr;

 private:
  void* m_handle = nullptr;
};

std::string Property(const Cryptoki& m, CK_SLOT_ID slot, unsigned char property,
                     unsigned char parameter = 0, CK_RV* rvOut = nullptr) {
  auto get = (GetCardPropertyFn)m.Symbol("C_GetCardProperty");
  unsigned char buf[64];
  CK_ULONG len = sizeof(buf);
  CK_RV rv = get(slot, property, parameter, buf, &len);
  if (rvOut) *rvOut = rv;
  else EXPECT_EQ(rv, CKR_OK);
  return rv == CKR_OK ? std::string((const char*)buf, len) : "";
}

// The "ID:" value of the object with this label in a pkcs11-tool listing.
std::string IdInListing(const std::string& listing, const std::string& label) {
  size_t at = listing.find("label:      " + label + "\n");
  if (at == std::string::npos) return "";
  size_t id = listing.find("ID:", at);
  size_t next = listing.find("Object;", at);
  if (id == std::string::npos || (next != std::string::npos && next < id)) return "";
  size_t end = listing.find('\n', id);
  std::string v = listing.substr(id + 3, end - id - 3);
  return v.substr(v.find_first_not_of(' '));
}

const char* const kSo = "12345678";
const char* const kPin = "1234";

}  // namespace

TEST(TestCard, TokensFoundByLabelAndSpareSlotHidden) {
  TestCard card;
  unsigned long a = card.CreateToken("Card A", kSo, kPin);
  unsigned long b = card.CreateToken("Card B", kSo, kPin);
  EXPECT_NE(a, b);
  EXPECT_EQ(card.SlotOf("Card A"), a);
  EXPECT_THROW(card.SlotOf("nothing"), std::runtime_error);

  {
    // One SoftHSM2 in the process: the stand-in is loaded only after this is finalised.
    Cryptoki soft(TestCard::SoftHsmModule());
    EXPECT_EQ(soft.Slots(false).size(), 3u);  // SoftHSM2 keeps a spare uninitialised slot
  }
  {
    Cryptoki stand(TestCard::StandInModule());
    std::vector<CK_SLOT_ID> slots = stand.Slots(true);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_TRUE((slots[0] == a && slots[1] == b) || (slots[0] == b && slots[1] == a));
    CK_INFO info;
    ASSERT_EQ(stand.f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(std::string((const char*)info.libraryDescription, 20), "JVO test card module");
    card.ShowUninitializedSlots(true);
    EXPECT_EQ(stand.Slots(false).size(), 3u);
  }
  // pkcs11-tool sees the same through the stand-in.
  card.ShowUninitializedSlots(false);
  CommandResult r = card.Tool({"--list-token-slots"}, TestCard::StandInModule());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Card A"), std::string::npos);
  EXPECT_EQ(r.out.find("uninitialized"), std::string::npos) << r.out;
}

TEST(TestCard, StandInForwardsSigningToSoftHsm) {
  TestCard card;
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  const PkiCert& ee = pki.EndEntity("signer");
  card.CreateToken("Sign", kSo, kPin);
  card.Import("Sign", kPin, "privkey", ee.keyDer, "a1b2", "key");
  card.Import("Sign", kPin, "cert", ee.certDer, "a1b2", "cert");
  std::string listing = card.Objects("Sign", kPin);
  EXPECT_EQ(IdInListing(listing, "key"), "a1b2");

  // pkcs11-tool signs through the stand-in; openssl verifies with the certificate's key.
  WriteFile(dir / "data", "data to be signed");
  std::vector<std::string> args = TestCard::Login("Sign");
  args.insert(args.end(), {"--sign", "--mechanism", "SHA256-RSA-PKCS", "--id", "a1b2", "--input-file",
                           dir / "data", "--output-file", dir / "sig"});
  CommandResult r = card.Tool(args, TestCard::StandInModule(), kPin);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string pub = RunOk({"openssl", "x509", "-in", ee.certPem, "-noout", "-pubkey"}).out;
  WriteFile(dir / "pub.pem", pub);
  r = RunCommand({"openssl", "dgst", "-sha256", "-verify", dir / "pub.pem", "-signature", dir / "sig",
                  dir / "data"});
  EXPECT_EQ(r.out, "Verified OK\n") << r.err;
}

TEST(TestCard, VendorCardProperties) {
  TestCard card;
  unsigned long slot = card.CreateToken("Props", kSo, kPin);
  Cryptoki m(TestCard::StandInModule());
  ASSERT_NE(m.Symbol("C_GetCardProperty"), nullptr);
  ASSERT_NE(m.Symbol("C_SetCardProperty"), nullptr);

  // Defaults: the GUID is the token serial number, free space is three 32-bit numbers.
  CK_TOKEN_INFO info;
  ASSERT_EQ(m.f->C_GetTokenInfo(slot, &info), CKR_OK);
  EXPECT_EQ(Property(m, slot, 5), std::string((const char*)info.serialNumber, 16));
  EXPECT_EQ(Property(m, slot, 6).size(), 12u);
  EXPECT_EQ(Property(m, slot, 0).size(), 12u);
  EXPECT_EQ(Property(m, slot, 2, 1).size(), 16u);
  EXPECT_EQ(Property(m, slot, 255).size(), 4u);

  CardBehaviour b;
  b.SetGuid(std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
  b.SetFreeSpace(1000, 3, 7);
  b.properties["7.2"] = "\x02\x05";
  card.SetBehaviour("Props", b);
  EXPECT_EQ(Property(m, slot, 5), b.properties["5"]);
  std::string space = Property(m, slot, 0);
  uint32_t numbers[3];
  std::memcpy(numbers, space.data(), sizeof(numbers));
  EXPECT_EQ(numbers[0], 1000u);
  EXPECT_EQ(numbers[1], 3u);
  EXPECT_EQ(numbers[2], 7u);
  EXPECT_EQ(Property(m, slot, 7, 2), "\x02\x05");  // per parameter
  EXPECT_EQ(Property(m, slot, 7, 1).size(), 12u);  // other parameters keep the default

  auto get = (GetCardPropertyFn)m.Symbol("C_GetCardProperty");
  unsigned char small[4];
  CK_ULONG len = sizeof(small);
  EXPECT_EQ(get(slot, 5, 0, small, &len), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  len = 0;
  EXPECT_EQ(get(slot, 5, 0, nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 16u);
  CK_RV rv;
  Property(m, slot, 99, 0, &rv);
  EXPECT_EQ(rv, CKR_ARGUMENTS_BAD);
  Property(m, 424242, 5, 0, &rv);
  EXPECT_EQ(rv, CKR_SLOT_ID_INVALID);

  auto set = (SetCardPropertyFn)m.Symbol("C_SetCardProperty");
  unsigned char mode = 1;
  EXPECT_EQ(set(slot, 4, 0, &mode, 1), CKR_OK);
  EXPECT_EQ(Property(m, slot, 4), "\x01");

  // Another card's serial number: in the token information and the default card serial number.
  CardBehaviour other;
  other.serial = "0123456789abcdef";
  card.SetBehaviour("Props", other);
  ASSERT_EQ(m.f->C_GetTokenInfo(slot, &info), CKR_OK);
  EXPECT_EQ(std::string((const char*)info.serialNumber, 16), other.serial);
  EXPECT_EQ(Property(m, slot, 6), "456789abcdef");
}

TEST(TestCard, GeneratedKeyPairGetsIdAndCertificateIsLinkedToItsKey) {
  TestCard card;
  TempDir dir;
  card.CreateToken("Gen", kSo, kPin);
  std::vector<std::string> args = TestCard::Login("Gen");
  args.insert(args.end(), {"--keypairgen", "--key-type", "rsa:1024", "--label", "generated"});
  CommandResult r = card.Tool(args, TestCard::StandInModule(), kPin);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  // The ID is the SHA-1 of the modulus, the same on both halves.
  std::string listing = card.Objects("Gen", kPin);
  std::string id = IdInListing(listing, "generated");
  ASSERT_EQ(id.size(), 40u) << listing;
  size_t first = listing.find("ID:         " + id);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(listing.rfind("ID:         " + id), first);  // on the public and the private key
  args = TestCard::Login("Gen");
  args.insert(args.end(), {"--read-object", "--type", "pubkey", "--label", "generated", "--output-file",
                           dir / "pub.der"});
  ASSERT_EQ(card.Tool(args, "", kPin).exitCode, 0);
  std::string modulus = RunOk({"openssl", "rsa", "-pubin", "-inform", "DER", "-in", dir / "pub.der",
                               "-noout", "-modulus"}).out;
  modulus = modulus.substr(modulus.find('=') + 1);
  modulus.pop_back();
  std::string bytes;
  for (size_t i = 0; i + 1 < modulus.size(); i += 2) bytes += (char)std::stoi(modulus.substr(i, 2), nullptr, 16);
  WriteFile(dir / "modulus", bytes);
  std::string sha1 = RunOk({"openssl", "dgst", "-sha1", "-r", dir / "modulus"}).out.substr(0, 40);
  EXPECT_EQ(id, sha1);

  // A certificate written without an ID takes the ID of its key.
  TestPki pki(dir.path() + "/pki", TestPki::Options{true});
  const PkiCert& ee = pki.EndEntity("holder");
  card.Import("Gen", kPin, "privkey", ee.keyDer, "c0ffee", "imported");
  args = TestCard::Login("Gen");
  args.insert(args.end(), {"--write-object", ee.certDer, "--type", "cert", "--label", "linked"});
  r = card.Tool(args, TestCard::StandInModule(), kPin);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(IdInListing(card.Objects("Gen", kPin), "linked"), "c0ffee");
}

// The card's module chooses the identifiers; a standard module (the standard build, or the
// stand-in told so) leaves generated pairs, keys and certificates without one, and the standard
// build has no vendor functions.
TEST(TestCard, ModulesThatChooseNoIdentifiers) {
  TestCard card;
  TempDir dir;
  card.CreateToken("Ids", kSo, kPin);
  TestPki pki(dir.path() + "/pki", TestPki::Options{true});
  const PkiCert& ee = pki.EndEntity("holder");
  struct Case {
    const char* name;
    std::string module;
    int choose;  // -1: the build's default
    bool vendor, ids;
  };
  const Case cases[] = {{"stand-in", TestCard::StandInModule(), -1, true, true},
                        {"stand-in told to choose none", TestCard::StandInModule(), 0, true, false},
                        {"standard build", TestCard::StandardStandInModule(), -1, false, false},
                        {"standard build told to choose", TestCard::StandardStandInModule(), 1, false, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card.SetChoosesIds(c.choose);
    const std::string tag = std::to_string(n++);
    {
      void* module = dlopen(c.module.c_str(), RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(module, nullptr) << dlerror();
      EXPECT_EQ(dlsym(module, "C_GetCardProperty") != nullptr, c.vendor);
      dlclose(module);
    }
    std::vector<std::string> args = TestCard::Login("Ids");
    args.insert(args.end(), {"--keypairgen", "--key-type", "rsa:1024", "--label", "pair" + tag});
    CommandResult r = card.Tool(args, c.module, kPin);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    args = TestCard::Login("Ids");
    args.insert(args.end(), {"--write-object", ee.certDer, "--type", "cert", "--label", "cert" + tag});
    r = card.Tool(args, c.module, kPin);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string listing = card.Objects("Ids", kPin);
    EXPECT_EQ(IdInListing(listing, "pair" + tag).size(), c.ids ? 40u : 0u) << listing;
    EXPECT_EQ(IdInListing(listing, "cert" + tag).size(), c.ids ? 40u : 0u) << listing;
  }
}

TEST(TestCard, PinPadLoginAndPinChange) {
  TestCard card;
  unsigned long slot = card.CreateToken("Pad", kSo, kPin);
  CardBehaviour b;
  b.pinPad = true;
  b.padUserPin = kPin;
  b.padSoPin = kSo;
  b.padNewPin = "5555";
  card.SetBehaviour("Pad", b);

  Cryptoki m(TestCard::StandInModule());
  EXPECT_TRUE(m.TokenFlags(slot) & CKF_PROTECTED_AUTHENTICATION_PATH);
  CK_SESSION_HANDLE h = m.Open(slot);
  EXPECT_EQ(m.Login(h, CKU_USER, nullptr), CKR_OK);
  EXPECT_EQ(m.f->C_Logout(h), CKR_OK);
  // Changing the PIN on the pad (no PIN passed), then the new PIN works with pkcs11-tool.
  EXPECT_EQ(m.f->C_SetPIN(h, nullptr, 0, nullptr, 0), CKR_OK);
  std::vector<std::string> args = TestCard::Login("Pad");
  args.push_back("--list-objects");
  EXPECT_EQ(card.Tool(args, "", "5555").exitCode, 0);
  EXPECT_NE(card.Tool(args, "", kPin).exitCode, 0);
  // The pad now enters a wrong PIN.
  EXPECT_EQ(m.Login(h, CKU_USER, nullptr), CKR_PIN_INCORRECT);
  EXPECT_EQ(m.Login(h, CKU_SO, nullptr), CKR_OK);
  EXPECT_EQ(m.f->C_InitPIN(h, nullptr, 0), CKR_OK);  // unblock: the pad's new PIN again
  EXPECT_EQ(m.f->C_Logout(h), CKR_OK);
  // Without the PIN pad the token has no protected path.
  card.ClearBehaviour("Pad");
  EXPECT_FALSE(m.TokenFlags(slot) & CKF_PROTECTED_AUTHENTICATION_PATH);
}

TEST(TestCard, FaultsRemovedCardLockedPinFullCard) {
  TestCard card;
  TempDir dir;
  unsigned long slot = card.CreateToken("Faults", kSo, kPin);
  Cryptoki m(TestCard::StandInModule());
  CK_SLOT_ID event = 0;
  EXPECT_EQ(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);
  CK_SESSION_HANDLE h = m.Open(slot);

  CardBehaviour b;
  b.removed = true;
  card.SetBehaviour("Faults", b);
  EXPECT_TRUE(m.Slots(true).empty());
  ASSERT_EQ(m.Slots(false).size(), 1u);
  CK_SLOT_INFO slotInfo;
  ASSERT_EQ(m.f->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
  EXPECT_FALSE(slotInfo.flags & CKF_TOKEN_PRESENT);
  CK_TOKEN_INFO info;
  EXPECT_EQ(m.f->C_GetTokenInfo(slot, &info), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(m.Login(h, CKU_USER, kPin), CKR_DEVICE_REMOVED);
  CK_SESSION_HANDLE h2;
  EXPECT_EQ(m.f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h2), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_OK);
  EXPECT_EQ(event, slot);
  EXPECT_EQ(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);

  // Back in: the old session is gone, a new one works.
  b.removed = false;
  b.pinLocked = true;
  card.SetBehaviour("Faults", b);
  EXPECT_EQ(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_OK);
  CK_SESSION_INFO sessionInfo;
  EXPECT_EQ(m.f->C_GetSessionInfo(h, &sessionInfo), CKR_SESSION_HANDLE_INVALID);
  h = m.Open(slot);
  EXPECT_TRUE(m.TokenFlags(slot) & CKF_USER_PIN_LOCKED);
  EXPECT_EQ(m.Login(h, CKU_USER, kPin), CKR_PIN_LOCKED);
  EXPECT_EQ(m.Login(h, CKU_SO, kSo), CKR_OK);
  EXPECT_EQ(m.f->C_Logout(h), CKR_OK);

  b.pinLocked = false;
  b.full = true;
  card.SetBehaviour("Faults", b);
  EXPECT_EQ(m.Login(h, CKU_USER, kPin), CKR_OK);
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &yes, sizeof(yes)},
                         {CKA_VALUE, (void*)"x", 1}};
  CK_OBJECT_HANDLE object;
  EXPECT_EQ(m.f->C_CreateObject(h, data, 3, &object), CKR_DEVICE_MEMORY);
  std::string space = Property(m, slot, 0);
  EXPECT_EQ(space.substr(0, 8), std::string(8, '\0'));
  card.ClearBehaviour("Faults");
  EXPECT_EQ(m.f->C_CreateObject(h, data, 3, &object), CKR_OK);
  EXPECT_EQ(m.f->C_CloseSession(h), CKR_OK);

  // Uninstrumented programs see the fault as well.
  b = CardBehaviour();
  b.removed = true;
  card.SetBehaviour("Faults", b);
  CommandResult r = card.Tool({"--list-token-slots"}, TestCard::StandInModule());
  EXPECT_EQ(r.out.find("Faults"), std::string::npos) << r.out;
}

// A card taken out and put back takes every session of the process with it, the ones nobody used
// meanwhile too, and the login they shared; object handles from before are stale until found again.
TEST(TestCard, TakenOutAndPutBackTakesEverySessionAndTheLogin) {
  TestCard card;
  unsigned long slot = card.CreateToken("Pulled", kSo, kPin);
  Cryptoki m(TestCard::StandInModule());
  CardBehaviour b;
  // Put back between two calls (the insertion count moves), or met out by a call and put back.
  for (bool metOut : {false, true}) {
    SCOPED_TRACE(metOut ? "met out" : "put back");
    const CK_SESSION_HANDLE used = m.Open(slot), idle = m.Open(slot);
    ASSERT_EQ(m.Login(used, CKU_USER, kPin), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &no, sizeof(no)}, {CKA_VALUE, (void*)"x", 1}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(m.f->C_CreateObject(used, data, 3, &object), CKR_OK);
    if (metOut) {
      b.removed = true;
      card.SetBehaviour("Pulled", b);
      EXPECT_TRUE(m.Slots(true).empty());
      b.removed = false;
    } else {
      ++b.reinserted;
    }
    card.SetBehaviour("Pulled", b);
    CK_SESSION_INFO info;
    for (CK_SESSION_HANDLE gone : {idle, used}) EXPECT_EQ(m.f->C_GetSessionInfo(gone, &info), CKR_SESSION_HANDLE_INVALID);
    const CK_SESSION_HANDLE fresh = m.Open(slot);
    ASSERT_EQ(m.f->C_GetSessionInfo(fresh, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    EXPECT_NE(m.f->C_GetAttributeValue(fresh, object, &value, 1), CKR_OK);
    EXPECT_EQ(m.Login(fresh, CKU_USER, kPin), CKR_OK);
    EXPECT_EQ(m.f->C_Logout(fresh), CKR_OK);
    EXPECT_EQ(m.f->C_CloseSession(fresh), CKR_OK);
  }
}

// As OpenSC's module, the stand-in looks at the card only when asked about its slots, and answers
// meanwhile as OpenSC's module does (opensc_tests holds OpenSC's module to the same answers).
TEST(TestCard, AsOpenScAroundTheCardTakenOutAndPutBack) {
  TestCard card;
  card.CreateToken("OpenSC", kSo, kPin);
  TempDir dir("jvo-testcard-opensc");
  TestPki pki(dir.path(), TestPki::Options{true});
  const PkiCert& holder = pki.EndEntity("holder");
  card.Import("OpenSC", kPin, "privkey", holder.keyDer, "01", "holder");
  card.Import("OpenSC", kPin, "cert", holder.certDer, "01", "holder");
  CardBehaviour b;
  b.staleSessionsOpen = true;
  card.SetBehaviour("OpenSC", b);
  Cryptoki m(TestCard::StandInModule());
  const CardHand hand{[&] {
                        b.removed = true;
                        card.SetBehaviour("OpenSC", b);
                      },
                      [&] {
                        b.removed = false;
                        ++b.reinserted;
                        card.SetBehaviour("OpenSC", b);
                      }};
  EXPECT_EQ(CardRemovalAnswers(m.f, kPin, hand), OpenScRemovalAnswers());
}

// A module whose start fails answers C_Initialize with the value the test chose.
TEST(TestCard, StartThatFails) {
  TestCard card;
  card.CreateToken("Start", kSo, kPin);
  card.SetInitFails(CKR_DEVICE_ERROR);
  void* handle = dlopen(TestCard::StandInModule().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  CK_FUNCTION_LIST* f = nullptr;
  auto get = (CK_C_GetFunctionList)dlsym(handle, "C_GetFunctionList");
  ASSERT_EQ(get(&f), CKR_OK);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_DEVICE_ERROR);
  card.SetInitFails(CKR_OK);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
  dlclose(handle);
}

TEST(TestCard, TraceAndLateReader) {
  TestCard card;
  unsigned long slot = card.CreateToken("Traced", kSo, kPin);
  card.CreateToken("Other", kSo, kPin);
  card.StartTrace();
  Cryptoki m(TestCard::StandInModule());
  CK_SESSION_HANDLE h = m.Open(slot);
  EXPECT_EQ(m.Login(h, CKU_USER, kPin), CKR_OK);
  std::vector<std::string> trace = card.Trace();
  std::vector<std::string> expected = {"C_GetFunctionList", "C_Initialize",
                                       "C_OpenSession flags=6", "C_Login user=1 pin"};
  EXPECT_EQ(trace, expected);

  card.SetLateReader(true);
  CK_ULONG n = 0;
  ASSERT_EQ(m.f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 1u);
  std::vector<CK_SLOT_ID> ids(n);
  EXPECT_EQ(m.f->C_GetSlotList(CK_TRUE, ids.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 2u);
}

// Another card in a token's reader (the slot shows it and its calls reach it, while its own slot
// is empty), a call failed with a chosen result, a change at a named call, and the call log that
// names the token each call reached (none for a session that went with the card).
TEST(TestCard, AnotherCardFailedCallsAndChangesAtACall) {
  TestCard card;
  const unsigned long mine = card.CreateToken("Mine", kSo, kPin);
  const unsigned long theirs = card.CreateToken("Theirs", kSo, "5678");
  card.StartTrace();
  Cryptoki m(TestCard::StandInModule());
  const CK_SESSION_HANDLE before = m.Open(mine);
  auto label = [&](CK_SLOT_ID slot) {
    CK_TOKEN_INFO info;
    const CK_RV rv = m.f->C_GetTokenInfo(slot, &info);
    return rv == CKR_OK ? std::string((const char*)info.label, 6) : "rv " + std::to_string(rv);
  };
  auto pinCountLow = [&](const std::string& token) {
    const std::string slots = card.Tool({"--list-token-slots"}).out;
    const size_t at = slots.find("token label        : " + token);
    return slots.find("user PIN count low", at) < slots.find("Slot ", at);
  };

  CardBehaviour swapped;
  swapped.shows = "Theirs";
  card.SetBehaviour("Mine", swapped);
  EXPECT_EQ(m.Slots(true), std::vector<CK_SLOT_ID>{mine});
  EXPECT_EQ(label(mine), "Theirs");
  EXPECT_EQ(label(theirs), "rv " + std::to_string(CKR_TOKEN_NOT_PRESENT));
  CK_SESSION_INFO info;
  EXPECT_EQ(m.f->C_GetSessionInfo(before, &info), CKR_SESSION_HANDLE_INVALID);
  const CK_SESSION_HANDLE in = m.Open(mine);
  ASSERT_EQ(m.f->C_GetSessionInfo(in, &info), CKR_OK);
  EXPECT_EQ(info.slotID, mine);
  card.ClearTrace();
  EXPECT_EQ(m.Login(in, CKU_USER, kPin), CKR_PIN_INCORRECT);
  EXPECT_EQ(card.Calls(), std::vector<std::string>{"C_Login token=Theirs rv=a0"});
  EXPECT_TRUE(pinCountLow("Theirs"));
  EXPECT_EQ(m.Login(in, CKU_USER, "5678"), CKR_OK);
  EXPECT_FALSE(pinCountLow("Theirs"));

  // Back in its own reader: the sessions through the other one went with it.
  card.ClearBehaviour("Mine");
  EXPECT_EQ(m.f->C_GetSessionInfo(in, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(label(theirs), "Theirs");
  EXPECT_EQ(m.Login(m.Open(mine), CKU_USER, kPin), CKR_OK);

  // A failed call; the others reach the card.
  CardBehaviour failing;
  failing.fails["C_OpenSession"] = CKR_DEVICE_ERROR;
  card.SetBehaviour("Mine", failing);
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(m.f->C_OpenSession(mine, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_DEVICE_ERROR);
  EXPECT_EQ(m.f->C_OpenSession(theirs, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
  EXPECT_EQ(label(mine), "Mine  ");

  // Changes at a call: the card out once the first login returned; the other card in before the
  // second login reaches the card.
  CardBehaviour pulled;
  pulled.removed = true;
  CardBehaviour atLogin;
  atLogin.Then(pulled, "C_Login", 1, true);
  card.SetBehaviour("Mine", atLogin);
  h = m.Open(mine);
  EXPECT_EQ(m.f->C_Logout(h), CKR_OK);
  EXPECT_EQ(m.Login(h, CKU_USER, kPin), CKR_OK);
  EXPECT_EQ(label(mine), "rv " + std::to_string(CKR_TOKEN_NOT_PRESENT));
  atLogin.Then(swapped, "C_Login", 2);
  card.SetBehaviour("Mine", atLogin);
  card.ClearTrace();
  h = m.Open(mine);
  EXPECT_EQ(m.Login(h, CKU_USER, kPin), CKR_OK);
  EXPECT_EQ(m.f->C_Logout(h), CKR_OK);
  EXPECT_EQ(m.Login(h, CKU_USER, kPin), CKR_SESSION_HANDLE_INVALID);
  std::vector<std::string> logins;
  for (const std::string& line : card.Calls())
    if (line.rfind("C_Login", 0) == 0) logins.push_back(line);
  EXPECT_EQ(logins, (std::vector<std::string>{"C_Login token=Mine rv=0", "C_Login token=- rv=b3"}));

  // Changes in a chain, each counting its calls from the one before: once a login returned, the
  // second session to open finds the card out, and it is back once the next open returned.
  CardBehaviour back, out, loggedIn, chain;
  out.removed = true;
  out.Then(back, "C_OpenSession", 1, true);
  loggedIn.Then(out, "C_OpenSession", 2);
  chain.Then(loggedIn, "C_Login", 1, true);
  card.SetBehaviour("Mine", chain);
  auto open = [&] { return m.f->C_OpenSession(mine, CKF_SERIAL_SESSION, nullptr, nullptr, &h); };
  ASSERT_EQ(open(), CKR_OK);  // before the login: counts for nothing
  m.Login(h, CKU_USER, kPin);
  EXPECT_EQ(open(), CKR_OK);
  EXPECT_EQ(open(), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(open(), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(open(), CKR_OK);
  EXPECT_EQ(label(mine), "Mine  ");
}

// A slow reader (a call that takes its time before it reaches the card), a change at the nth call
// of any kind, and the calls of two threads: the log names each call's thread, and a call that
// comes in while another thread's is inside the module is reported.
TEST(TestCard, SlowCallsAnyCallChangesAndOverlappingThreads) {
  TestCard card;
  const unsigned long slot = card.CreateToken("Slow", kSo, kPin);
  card.StartTrace();
  card.LogCallThreads(true);
  Cryptoki m(TestCard::StandInModule());
  const CK_SESSION_HANDLE h = m.Open(slot);
  CardBehaviour slow;
  slow.delays["C_GetSessionInfo"] = 700;
  card.SetBehaviour("Slow", slow);
  CK_SESSION_INFO info;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m.f->C_GetSessionInfo(h, &info), CKR_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  // Another thread's call while the slow one is inside; the first thread's call comes in alone.
  card.ClearTrace();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CK_TOKEN_INFO token;
    EXPECT_EQ(m.f->C_GetTokenInfo(slot, &token), CKR_OK);
  });
  EXPECT_EQ(m.f->C_GetSessionInfo(h, &info), CKR_OK);
  other.join();
  EXPECT_EQ(card.Overlaps(), std::vector<std::string>{"C_GetTokenInfo thread=2 while C_GetSessionInfo thread=1"});
  EXPECT_EQ(card.Calls(), (std::vector<std::string>{"C_GetTokenInfo token=Slow rv=0 thread=2",
                                                    "C_GetSessionInfo token=Slow rv=0 thread=1"}));
  // Out from the third call on, whatever calls come.
  CardBehaviour out, third;
  out.removed = true;
  third.Then(out, CardBehaviour::kAnyCall, 3);
  card.SetBehaviour("Slow", third);
  card.ClearTrace();
  EXPECT_EQ(m.f->C_GetSessionInfo(h, &info), CKR_OK);
  CK_TOKEN_INFO token;
  EXPECT_EQ(m.f->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(m.f->C_GetTokenInfo(slot, &token), CKR_TOKEN_NOT_PRESENT);
  EXPECT_TRUE(card.Overlaps().empty());
}
