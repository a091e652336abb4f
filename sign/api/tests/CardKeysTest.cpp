// The card's keys through the signing library's exported interfaces (Pnw PAdES, Pnw CAdES,
// JVOPDF_) as card holders and long-running callers use them: keys that ask for the PIN before
// each signature, a slow reader over a module that cannot lock, months of card changes and
// restarts, a debugger attached to a process that signed, the card pulled, swapped or put back at
// any call of a signature, and the card gone at the signature after other code of the process
// took many of OpenSSL's error libraries. Judged by pdfsig, openssl and the card stand-in's call
// log.
#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/RecordingLog.h"

namespace card_keys_test {

using apitest::Code;
using jvo_testkit::CardBehaviour;
using jvo_testkit::PinAnswer;
using jvo_testkit::ReadFile;
using jvo_testkit::WriteFile;
using padestest::CountOf;

namespace {

std::string Path(const std::string& name) { return padestest::Dir() + "/card-keys-" + name; }

bool ValidPdf(const std::string& bytes, const std::string& name) {
  return padestest::OneValidSignature(bytes, Path(name));
}

std::string CmsVerifies(const std::string& cms, const std::string& content, const std::string& name = "cms") {
  return padestest::DetachedCmsVerifies(cms, content, Path(name));
}

using Road = padestest::CardRoad;

std::vector<Road> Roads(padestest::PnwCard& c) {
  return padestest::CardRoads(c, "signed with the card's key\n", Path("road"));
}

// The order of the logins (l), signature starts (i) and signatures (s) on the holder's card.
std::string SigningOrder(const std::vector<std::string>& calls) {
  std::string order;
  for (const std::string& line : calls) {
    if (line.rfind("C_Login token=Pnw Card ", 0) == 0) order += "l";
    if (line.rfind("C_SignInit token=Pnw Card ", 0) == 0) order += "i";
    if (line.rfind("C_Sign token=Pnw Card ", 0) == 0) order += "s";
  }
  return order;
}

// The card module started again for the Pnw interface (another setting of the stand-in takes
// effect at its start): the store opened afresh.
void RestartPkcs11(padestest::PnwCard& c) {
  EXPECT_EQ(PnwCloseCertStore(c.store), 0);
  c.store = nullptr;
  EXPECT_EQ(PnwFinalizePkcs11(), 0);
  EXPECT_EQ(PnwInitializePkcs11(), 0);
  EXPECT_EQ(PnwOpenPkcs11CertStore(&c.store), 0);
}

#if defined(JVO_ASAN)
// AddressSanitizer's allocator statistics: its malloc keeps freed memory in a quarantine, which
// the process's resident size counts.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// What the process holds: descriptors, threads, mapped files (libraries, in-memory files), its
// resident size and its heap.
struct Resources {
  size_t descriptors = 0, threads = 0;
  std::set<std::string> mapped;
  long residentKb = 0;
  size_t heapBytes = 0;
};

size_t EntriesOf(const char* folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

Resources Held() {
  Resources r;
  r.descriptors = EntriesOf("/proc/self/fd");
  r.threads = EntriesOf("/proc/self/task");
  std::istringstream maps(ReadFile("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find(" /");
    if (path != std::string::npos) r.mapped.insert(line.substr(path + 1));
  }
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) r.residentKb = std::stol(line.substr(6));
#if defined(JVO_ASAN)
  r.heapBytes = __sanitizer_get_current_allocated_bytes();
#endif
  return r;
}

}  // namespace

// A key that asks for the PIN before each signature (CKA_ALWAYS_AUTHENTICATE, written with
// pkcs11-tool --always-auth), as qualified-signature cards have it: on every road the card logs
// the holder in, starts the signature, takes the PIN for it (a context-specific login, a prompt of
// its own) and signs, and pdfsig or openssl verifies. The holder's cancel at that prompt gives the
// user-aborted code, a wrong PIN the wrong-PIN code, and no signature is made.
TEST(CardKeys, KeysThatAskForThePinBeforeEachSignatureSignOnEveryRoad) {
  padestest::PnwCard c("always-auth", "Always Auth");
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  const jvo_testkit::CommandResult removed = c.card.Tool(
      {"--token-label", "Pnw Card", "--login", "--pin", "env:JVO_TESTCARD_PIN", "--delete-object", "--type", "privkey",
       "--id", "01"},
      "", "1234");
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  c.card.Import("Pnw Card", "1234", "privkey", c.holder.keyDer, "01", "holder", {"--always-auth"});
  ASSERT_NE(c.card.Objects("Pnw Card", "1234").find("always authenticate"), std::string::npos);
  const struct {
    const char* road;
    long cancelled, wrongPin;
  } codes[] = {
      {"Pnw PAdES", JVOPDF_E_ABORTED, JVOPDF_E_WRONG_PIN},
      {"Pnw CAdES", PNW_E_CRYPT_BASE | 128, PNW_E_CRYPT_BASE | 130},
      {"JVOPDF_", JVOPDF_E_ABORTED, JVOPDF_E_WRONG_PIN},
  };
  c.card.StartTrace();
  const std::vector<Road> roads = Roads(c);
  for (size_t r = 0; r < roads.size(); ++r) {
    const Road& road = roads[r];
    ASSERT_STREQ(codes[r].road, road.name);
    SCOPED_TRACE(road.name);
    c.pin.SetAnswers({PinAnswer::Pin("1234")});
    c.card.ClearTrace();
    EXPECT_EQ(road.sign(), 0) << apitest::Utf8(apitest::LastError());
    // The login's prompt, then the signature's own.
    EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP kind=1 who=1 pin"), 2u);
    EXPECT_EQ(SigningOrder(c.card.Calls()), "lils");
    EXPECT_EQ(CountOf(c.card.Trace(), "C_Login user=2 pin"), 1u);
    for (const auto& refusal : {std::make_pair(PinAnswer::Cancel(), codes[r].cancelled),
                                std::make_pair(PinAnswer::Pin("9999"), codes[r].wrongPin)}) {
      SCOPED_TRACE(refusal.first.cancel ? "cancelled" : "a wrong PIN");
      c.pin.SetAnswers({PinAnswer::Pin("1234"), refusal.first});
      c.card.ClearTrace();
      EXPECT_EQ(road.sign(), Code(refusal.second)) << apitest::Utf8(apitest::LastError());
      EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), 2u);
      EXPECT_EQ(CountOf(c.card.Calls(), "C_Sign token=Pnw Card rv=0"), 0u);
      EXPECT_EQ(CountOf(c.card.Calls(), "C_Logout token=Pnw Card rv=0"), 1u);
    }
  }
}

// Replaces the holder's private key (CKA_ID 01) by the key file, written with these pkcs11-tool
// options; an empty file leaves the card without it.
void ReplaceHolderKey(padestest::PnwCard& c, const std::string& keyDer, const std::vector<std::string>& options = {}) {
  const jvo_testkit::CommandResult removed =
      c.card.Tool({"--token-label", "Pnw Card", "--login", "--pin", "env:JVO_TESTCARD_PIN", "--delete-object", "--type",
                   "privkey", "--id", "01"},
                  "", "1234");
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  if (!keyDer.empty()) c.card.Import("Pnw Card", "1234", "privkey", keyDer, "01", "holder", options);
}

// Two private keys under the certificate's CKA_ID, only one of them the certificate's, as a card
// holds them after a renewal that kept the old key: on every road the certificate's own signs
// (pdfsig and openssl verify), whichever the module lists first.
TEST(CardKeys, OfTwoKeysUnderTheCertificatesIdItsOwnSignsOnEveryRoad) {
  padestest::PnwCard c("two-keys", "Two Keys");
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  c.card.Import("Pnw Card", "1234", "privkey", padestest::Pki().Key("two-keys-old").der, "01", "old key");
  c.card.StartTrace();
  // By label: "holder" before "old key", then after it.
  for (int order : {1, -1}) {
    c.card.SetFindOrder(order);
    for (const Road& road : Roads(c)) {
      SCOPED_TRACE(std::string(road.name) + (order > 0 ? ", the certificate's key listed first" : ", listed last"));
      c.pin.SetAnswers({PinAnswer::Pin("1234")});
      c.card.ClearTrace();
      EXPECT_EQ(road.sign(), 0) << apitest::Utf8(apitest::LastError());
      EXPECT_EQ(CountOf(c.card.Calls(), "C_Sign token=Pnw Card rv=0"), 1u);
    }
  }
  c.card.SetFindOrder(0);
}

// A certificate whose key the card does not hold, or holds one that cannot sign: every road
// answers what it is, before anything is signed. No key under its CKA_ID, or only another key
// there: the no-private-key code; a key that may not sign (CKA_SIGN false), or a module without
// raw PKCS#1 and ECDSA signatures: the unreadable-key code.
TEST(CardKeys, NoKeyOfTheCertificateOrAnUnusableOneAnswersItsCodeOnEveryRoad) {
  padestest::PnwCard c("no-key", "No Key");
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  const long noKey[] = {JVOPDF_E_NO_PRIVATE_KEY, PNW_E_CRYPT_BASE | 106, JVOPDF_E_NO_PRIVATE_KEY};
  const long unusable[] = {JVOPDF_E_KEY_UNREADABLE, PNW_E_CRYPT_BASE | 107, JVOPDF_E_KEY_UNREADABLE};
  const struct {
    const char* name;
    std::function<void()> setUp;
    const long* codes;
  } cases[] = {
      {"no key", [&] { ReplaceHolderKey(c, ""); }, noKey},
      {"another key only", [&] { c.card.Import("Pnw Card", "1234", "privkey", padestest::Pki().Key("no-key-other").der, "01", "holder"); }, noKey},
      {"a key that may not sign",
       [&] {
         ReplaceHolderKey(c, c.holder.keyDer);
         c.card.SetKeyFlags("Pnw Card", "1234", "01", "holder", {{CKA_SIGN, false}});
       },
       unusable},
      {"a module without raw signatures",
       [&] {
         ReplaceHolderKey(c, c.holder.keyDer);
         c.card.SetNoRawSigning(true);
       },
       unusable},
  };
  c.card.StartTrace();
  for (const auto& k : cases) {
    k.setUp();
    const std::vector<Road> roads = Roads(c);
    for (size_t r = 0; r < roads.size(); ++r) {
      SCOPED_TRACE(std::string(k.name) + ", " + roads[r].name);
      c.pin.SetAnswers({PinAnswer::Pin("1234")});
      c.card.ClearTrace();
      EXPECT_EQ(roads[r].sign(), Code(k.codes[r])) << apitest::Utf8(apitest::LastError());
      EXPECT_EQ(CountOf(c.card.Calls(), "C_Sign token="), 0u);
    }
  }
  c.card.SetNoRawSigning(false);
  EXPECT_EQ(Roads(c)[0].sign(), 0) << apitest::Utf8(apitest::LastError());
}

// Another card put into the reader once the key was loaded, before its signature starts, over a
// module that numbers each card's objects alike (the other card's objects have the handles of
// the holder's card's): on every road the signature ends with the code of a card that is
// not in, no C_SignInit, login or signature reaches the other card, also with a key that asks
// for the PIN before each signature, and with the holder's card back the next one signs.
TEST(CardKeys, AKeySignsOnlyOnTheCardItWasLoadedFrom) {
  const std::string other = "Other Card";
  padestest::PnwCard c("loaded-from", "Loaded From", false, {{other, "5678"}});
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  c.card.Import(other, "5678", "privkey", padestest::Pki().Key("loaded-from-other").der, "01", "holder");
  c.card.Import(other, "5678", "cert", c.holder.certDer, "01", "holder");
  c.card.SetSmallHandles(true);
  const long cardGone[] = {JVOPDF_E_NO_CARD, PNW_E_CRYPT_BASE | 127, JVOPDF_E_NO_CARD};
  c.card.StartTrace();
  for (const bool alwaysAuth : {false, true}) {
    if (alwaysAuth) ReplaceHolderKey(c, c.holder.keyDer, {"--always-auth"});
    const std::vector<Road> roads = Roads(c);
    for (size_t r = 0; r < roads.size(); ++r) {
      SCOPED_TRACE(std::string(roads[r].name) + (alwaysAuth ? ", a key that asks for the PIN each time" : ""));
      CardBehaviour swapped, holders;
      swapped.shows = other;
      holders.Then(swapped, "C_SignInit", 1);
      c.card.SetBehaviour("Pnw Card", holders);
      c.pin.SetAnswers({PinAnswer::Pin("1234")});
      c.card.ClearTrace();
      EXPECT_EQ(roads[r].sign(), Code(cardGone[r])) << apitest::Utf8(apitest::LastError());
      for (const char* call : {"C_SignInit", "C_Login", "C_Sign"})
        EXPECT_EQ(CountOf(c.card.Calls(), std::string(call) + " token=" + other), 0u) << call;
      EXPECT_FALSE(c.card.UserPinCountLow(other));
      c.card.SetBehaviour("Pnw Card", CardBehaviour());
      EXPECT_EQ(roads[r].sign(), 0) << apitest::Utf8(apitest::LastError());
    }
  }
  c.card.SetSmallHandles(false);
}

// A slow reader (2 s for each C_FindObjects and C_GetAttributeValue once the holder logged in)
// over a module that cannot lock (CKR_CANT_LOCK: started without locking, so promised one thread
// at a time): PAdES and JVOPDF_ (Pnw CAdES makes the card calls of PAdES) sign and pdfsig
// verifies, however long the card takes, and no call of the library comes into the module while
// another is inside. One road per test, so that the two wait side by side.
class SlowReader : public ::testing::TestWithParam<const char*> {};

TEST_P(SlowReader, SignsOverAModuleThatCannotLock) {
  padestest::PnwCard c("slow-reader", "Slow Reader");
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  c.card.SetCantLock(true);
  c.card.StartTrace();
  RestartPkcs11(c);
  EXPECT_EQ(CountOf(c.card.Calls(), "C_Initialize token=- rv=a"), 1u);  // CKR_CANT_LOCK
  EXPECT_EQ(CountOf(c.card.Calls(), "C_Initialize token=- rv=0"), 1u);
  CardBehaviour slow, card;
  slow.delays = {{"C_FindObjects", 2000}, {"C_GetAttributeValue", 2000}};
  card.Then(slow, "C_Login", 1, true);
  c.card.SetBehaviour("Pnw Card", card);
  c.pin.SetAnswers({PinAnswer::Pin("1234")});
  c.card.ClearTrace();
  for (const Road& road : Roads(c)) {
    if (std::string(road.name) != GetParam()) continue;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(road.sign(), 0) << apitest::Utf8(apitest::LastError());
    RecordProperty("seconds", std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
  }
  EXPECT_EQ(c.card.Overlaps(), std::vector<std::string>{});
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), 1u);
  c.card.ClearBehaviour("Pnw Card");
  c.card.SetCantLock(false);
  RestartPkcs11(c);
}

INSTANTIATE_TEST_SUITE_P(CardKeys, SlowReader, ::testing::Values("Pnw PAdES", "JVOPDF_"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "JVOPDF_" ? "JVOPDF" : "PnwPades";
                         });

// A host or signing service that runs for months: 200 card changes (taken out and put back), then
// 200 restarts of the card layer (PnwFinalizePkcs11, PnwInitializePkcs11), each followed by a
// signature that openssl verifies, in one process. Its descriptors, threads and mapped files stay
// as they were after a few rounds, and its memory grows by less than 2 MB (the heap, under
// AddressSanitizer, whose quarantine the resident size counts).
TEST(CardKeys, CardChangesAndRestartsKeepTheResourcesFlat) {
  padestest::PnwCard c("flat", "Flat Resources");
  c.pin.SetAnswers({PinAnswer::Pin("1234")});
  const std::string content = "signed in a long-running process\n";
  const std::string content64 = padestest::Base64(content);
  // Each signature goes to a file at once, and what the library logged is let go of: the test
  // holds nothing that grows.
  size_t signatures = 0;
  std::string script = "set -e\n";
  CardBehaviour card;
  const auto signature = [&] {
    char* out = nullptr;
    const long rc = PnwSignCadesDetached(1, c.store, c.pem.c_str(), content64.c_str(), &out);
    const std::string taken = padestest::Take(out);
    EXPECT_EQ(rc, 0) << apitest::Utf8(apitest::LastError());
    jvo_testkit::RecordingLog::Clear();
    const std::string file = Path("flat-" + std::to_string(signatures++) + ".p7s");
    WriteFile(file, padestest::Unbase64(taken));
    script += "openssl cms -verify -binary -inform DER -in '" + file + "' -content '" + Path("flat.content") +
              "' -CAfile '" + Path("cas.pem") + "' -purpose any -out /dev/null 2>/dev/null || echo '" + file + "'\n";
  };
  const auto changed = [&] {
    ++card.reinserted;
    c.card.SetBehaviour("Pnw Card", card);
    signature();
  };
  const auto restarted = [&] {
    RestartPkcs11(c);
    signature();
  };
  for (int warm = 0; warm < 5; ++warm) {
    changed();
    restarted();
  }
  script.reserve(script.size() * 50);
  const Resources before = Held();
  for (int i = 0; i < 200; ++i) changed();
  const Resources afterChanges = Held();
  for (int i = 0; i < 200; ++i) restarted();
  const Resources after = Held();
  for (const Resources* r : {&afterChanges, &after}) {
    SCOPED_TRACE(r == &after ? "after the restarts" : "after the card changes");
    EXPECT_EQ(r->descriptors, before.descriptors);
    EXPECT_EQ(r->threads, before.threads);
    EXPECT_EQ(r->mapped, before.mapped);
  }
  RecordProperty("descriptors", std::to_string(before.descriptors) + " " + std::to_string(after.descriptors));
  RecordProperty("resident kB", std::to_string(before.residentKb) + " " + std::to_string(after.residentKb));
  RecordProperty("heap bytes", std::to_string(before.heapBytes) + " " + std::to_string(after.heapBytes));
#if defined(JVO_ASAN)
  EXPECT_LT(after.heapBytes, before.heapBytes + 2 * 1024 * 1024);
#else
  EXPECT_LT(after.residentKb, before.residentKb + 2048);
#endif
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), signatures);
  // Every one verifies (one shell for all of them, its script a file: as an argument it can pass
  // the kernel's limit of one argument, 128 KiB, in a longer temporary folder).
  WriteFile(Path("flat.content"), content);
  WriteFile(Path("cas.pem"), ReadFile(padestest::Pki().Root().certPem) + ReadFile(padestest::Pki().Intermediate().certPem));
  WriteFile(Path("flat-verify.sh"), script);
  const jvo_testkit::CommandResult verified = jvo_testkit::RunCommand({"/bin/sh", Path("flat-verify.sh")});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_EQ(verified.out, "") << "these did not verify";
  EXPECT_EQ(signatures, 410u);
}

// A developer or a crash reporter attaches a debugger to a process that signed with the card: gdb
// lists its libraries and gcore writes its core, each within 30 s.
TEST(CardKeys, ADebuggerAttachesToAProcessThatSignedWithTheCard) {
  padestest::PnwCard c("debugged", "Debugged Holder");
  c.pin.SetAnswers({PinAnswer::Pin("1234")});
  jvo_testkit::TempDir logs;
  jvo_testkit::Server signer;
  ASSERT_TRUE(signer.Start({JVO_PENWICK_CLIENT, "card", JVO_PENWICK_LIBRARY, c.home.path(), c.holder.certPem}, {},
                           logs.path()));
  ASSERT_TRUE(signer.WaitForOutput("READY", 60000)) << signer.Log();
  const std::string log = signer.Log();
  ASSERT_NE(log.find("CALL PnwSignCadesDetached 0\n"), std::string::npos) << log;
  const size_t value = log.find("VALUE cades ");
  ASSERT_NE(value, std::string::npos);
  const std::string cades = log.substr(value + 12, log.find('\n', value) - value - 12);
  EXPECT_EQ(CmsVerifies(padestest::Unbase64(cades), "signed on the card", "debugged"), "");
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), 1u);
  const std::string pid = std::to_string(signer.Pid());
  jvo_testkit::CommandOptions bounded;
  bounded.timeoutSeconds = 30;
  const auto start = std::chrono::steady_clock::now();
  const jvo_testkit::CommandResult attached =
      jvo_testkit::RunCommand({"gdb", "--batch", "-nx", "-p", pid, "-ex", "info sharedlibrary"}, bounded);
  EXPECT_EQ(attached.exitCode, 0) << attached.err;
  EXPECT_NE(attached.out.find("libjvopenwick.so"), std::string::npos) << attached.out;
  // The core holds the process's ELF headers only (a sanitized process maps terabytes that gdb
  // would write out), and gcore may write no more than 64 MiB in any case.
  WriteFile("/proc/" + pid + "/coredump_filter", "0x10");
  const jvo_testkit::CommandResult core =
      jvo_testkit::RunCommand({"prlimit", "--fsize=67108864", "gcore", "-o", logs / "core", pid}, bounded);
  EXPECT_EQ(core.exitCode, 0) << core.out << core.err;
  EXPECT_TRUE(jvo_testkit::FileExists(logs / ("core." + pid)));
  unlink((logs / ("core." + pid)).c_str());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  signer.Stop();
}

// The card pulled, swapped for another card, or taken out and put back, at each call in turn of a
// PAdES signature, from the store's opening to C_Sign: every signature either verifies or ends
// with a code (never a signal), and the holder's card back in, the next one signs.
TEST(CardKeys, TheCardChangedAtEachCallOfASignatureGivesACodeOrASignature) {
  padestest::PnwCard c("each-call", "Each Call", false, {{"Other Card", "5678"}});
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  EXPECT_EQ(PnwCloseCertStore(c.store), 0);
  c.store = nullptr;
  const std::string pdf64 = padestest::Base64(ReadFile(apitest::A4Pdf()));
  const auto sign = [&](const std::string& name) -> long {
    CERTSTORE__* store = nullptr;
    long rc = PnwOpenPkcs11CertStore(&store);
    if (rc != 0) return rc;
    PnwPadesOptions plain{};
    plain.signatureOptions.certificatesIncludeOption = 1;
    char* out = nullptr;
    rc = PnwSignPades(&plain, store, c.pem.c_str(), pdf64.c_str(), &out);
    const std::string signed64 = padestest::Take(out);
    if (rc == 0) {
      EXPECT_TRUE(ValidPdf(padestest::Unbase64(signed64), name));
    }
    EXPECT_EQ(PnwCloseCertStore(store), 0);
    return rc;
  };
  c.pin.SetAnswers({PinAnswer::Pin("1234")});
  CardBehaviour in;
  c.card.StartTrace();
  ASSERT_EQ(sign("fine.pdf"), 0);
  const std::vector<std::string> calls = c.card.Calls();
  size_t last = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind("C_Sign token=", 0) == 0) last = i + 1;
  ASSERT_GT(last, 10u);
  std::map<std::string, size_t> outcomes;
  for (const char* change : {"pulled", "swapped", "put back"}) {
    for (size_t nth = 1; nth <= last; ++nth) {
      SCOPED_TRACE(std::string(change) + " at call " + std::to_string(nth) + " (" + calls[nth - 1] + ")");
      in.reinserted += 2;  // the card of the last round back in: its sessions went with it
      CardBehaviour later = in, now = in;
      if (std::string(change) == "pulled") later.removed = true;
      if (std::string(change) == "swapped") later.shows = "Other Card";
      if (std::string(change) == "put back") ++later.reinserted;
      now.Then(later, CardBehaviour::kAnyCall, static_cast<unsigned>(nth));
      c.card.SetBehaviour("Pnw Card", now);
      const long rc = sign("changed.pdf");
      ++outcomes[std::string(change) + (rc == 0 ? " signed" : " code")];
    }
  }
  in.reinserted += 2;
  c.card.SetBehaviour("Pnw Card", in);
  EXPECT_EQ(sign("back.pdf"), 0);
  for (const auto& o : outcomes) RecordProperty(o.first, std::to_string(o.second));
  // Another card is never signed with: a swap before the key's load ends with a code.
  EXPECT_GT(outcomes["swapped code"], 0u);
  EXPECT_FALSE(c.card.UserPinCountLow("Other Card"));
  c.store = nullptr;
  EXPECT_EQ(PnwOpenPkcs11CertStore(&c.store), 0);
}

// Eight threads of one process sign PAdES at once while the card goes out and comes back every
// few milliseconds: every signature either verifies or ends with a code, never a signal, and
// with the card in the next one signs. Ten rounds in CI; JVO_CARD_ROUNDS=n runs more (under
// AddressSanitizer, as CI builds it).
TEST(CardKeys, EightThreadsSignWhileTheCardComesAndGoes) {
  padestest::PnwCard c("comes-and-goes", "Comes And Goes");
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  const char* given = std::getenv("JVO_CARD_ROUNDS");
  const int rounds = given ? std::atoi(given) : 10;
  const std::string pdf64 = padestest::Base64(ReadFile(apitest::A4Pdf()));
  c.pin.SetAnswers({PinAnswer::Pin("1234")});
  CardBehaviour card;
  size_t signatures = 0, codes = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    constexpr int kThreads = 8, kEach = 2;
    std::vector<std::vector<std::pair<long, std::string>>> results(kThreads);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        JVOPDF_InitThread();
        for (int i = 0; i < kEach; ++i) {
          CERTSTORE__* store = nullptr;
          long rc = PnwOpenPkcs11CertStore(&store);
          std::string document;
          if (rc == 0) {
            PnwPadesOptions plain{};
            plain.signatureOptions.certificatesIncludeOption = 1;
            char* out = nullptr;
            rc = PnwSignPades(&plain, store, c.pem.c_str(), pdf64.c_str(), &out);
            document = padestest::Unbase64(padestest::Take(out));
            PnwCloseCertStore(store);
          }
          results[t].emplace_back(rc, document);
        }
        JVOPDF_CloseThread();
        --running;
      });
    }
    // The card out for a moment and back in, again and again, while they sign: in for long
    // enough that some signatures are made, out at any instant of the others.
    unsigned seed = static_cast<unsigned>(round) * 7919u + 17u;
    while (running > 0) {
      const unsigned ms = card.removed ? 5 + rand_r(&seed) % 50 : 50 + rand_r(&seed) % 250;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      card.removed = !card.removed;
      if (!card.removed) ++card.reinserted;
      c.card.SetBehaviour("Pnw Card", card);
    }
    for (std::thread& thread : threads) thread.join();
    card.removed = false;
    ++card.reinserted;
    c.card.SetBehaviour("Pnw Card", card);
    for (int t = 0; t < kThreads; ++t) {
      for (const auto& r : results[t]) {
        if (r.first != 0) {
          ++codes;
          continue;
        }
        ++signatures;
        EXPECT_TRUE(ValidPdf(r.second, "thread.pdf"));
      }
    }
  }
  RecordProperty("signatures", std::to_string(signatures));
  RecordProperty("codes", std::to_string(codes));
  EXPECT_EQ(signatures + codes, static_cast<size_t>(rounds) * 16u);
  // The card in: signed.
  EXPECT_EQ(Roads(c)[0].sign(), 0) << apitest::Utf8(apitest::LastError());
}

// Other code of the process took many of OpenSSL's error library numbers before the card first
// failed (tpm2-tss takes one for each library context it makes and uses, under tpm2-pkcs11's card
// calls; 300 here, past the 256 that an error code holds): a card whose module answers
// CKR_DEVICE_ERROR at C_Sign, or that is pulled at it, still ends each road's signature with its
// code of a card that is not there, and with the card well again each road signs.
TEST(CardKeys, TheCardGoneAtTheSignatureAfterOtherCodeTookManyErrorLibraries) {
  for (int i = 0; i < 300; ++i) {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    ASSERT_NE(context, nullptr);
    EVP_MD* md = EVP_MD_fetch(context, "SHA256", nullptr);
    EXPECT_NE(md, nullptr);
    EVP_MD_free(md);
    OSSL_LIB_CTX_free(context);
  }
  padestest::PnwCard c("error-libraries", "Error Libraries");
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  const std::vector<Road> roads = Roads(c);
  const long gone[] = {JVOPDF_E_NO_CARD, Code(0x8781007FUL), JVOPDF_E_NO_CARD};
  CardBehaviour in;
  c.pin.SetAnswers({PinAnswer::Pin("1234")});
  std::vector<padestest::CardStep> steps;
  for (unsigned long fails : {static_cast<unsigned long>(CKR_DEVICE_ERROR), 0UL}) {
    for (size_t r = 0; r < roads.size(); ++r) {
      steps.push_back({"the card failing at C_Sign", [&, fails] {
                         ++in.reinserted;
                         c.card.SetBehaviour("Pnw Card", in.FailingAfterLogin("C_Sign", fails));
                         return 0L;
                       },
                       0, 0});
      steps.push_back({roads[r].name, roads[r].sign, gone[r], 1});
      steps.push_back({"the card well again", [&] {
                         c.card.SetBehaviour("Pnw Card", in);
                         return 0L;
                       },
                       0, 0});
      steps.push_back({roads[r].name, roads[r].sign, 0, 1});
    }
  }
  padestest::RunCardSteps(c.pin, steps);
}

}  // namespace card_keys_test
