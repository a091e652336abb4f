// The card as a card holder and a signing application use it: taken out and put back between
// signatures, and signed with from several threads at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/RecordingLog.h"

namespace card_in_use_test {

using apitest::Code;
using jvo_testkit::ReadFile;
using jvo_testkit::WriteFile;
using padestest::Attempt;
using padestest::AttemptOf;
using padestest::CountOf;
using padestest::ValueOf;

namespace {

std::string Path(const std::string& name) { return padestest::Dir() + "/card-in-use-" + name; }

bool ValidPdf(const std::string& bytes, const std::string& name) {
  return padestest::OneValidSignature(bytes, Path(name));
}

// One card for the suite, set up through the Pnw functions; its PIN dialog answers the PIN.
class CardInUse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    card = new padestest::PnwCard("card-in-use", "Card In Use");
    card->pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
    ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  }
  static void TearDownTestSuite() {
    delete card;
    card = nullptr;
  }
  static padestest::PnwCard* card;
};

padestest::PnwCard* CardInUse::card = nullptr;

}  // namespace

// Signatures through Pnw (PAdES, and CAdES through the store opened before the card went) and
// JVOPDF_ while the card is taken out and put back between them, once also met out by a signature:
// every signature with the card in is made, with one PIN prompt. The sessions that went with the
// card are gone, as SoftHSM2 has it, or, as OpenSC has it, the module sees the card change only
// when asked about its slots and until then fails every call that reaches the card.
TEST_F(CardInUse, TakenOutAndPutBack) {
  padestest::PnwCard& c = *card;
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  const std::vector<padestest::CardRoad> roads =
      padestest::CardRoads(c, "signed while the card comes and goes\n", Path("round"));
  const std::function<long()>& pnw = roads[0].sign;
  const std::function<long()>& cades = roads[1].sign;
  const std::function<long()>& jvopdf = roads[2].sign;
  jvo_testkit::CardBehaviour behaviour;  // one for both rounds: the insertion count only grows
  auto card = [&](bool out, bool putBack) {
    behaviour.removed = out;
    if (putBack) ++behaviour.reinserted;
    c.card.SetBehaviour("Pnw Card", behaviour);
    return 0L;
  };
  const struct {
    const char* name;
    std::function<long()> run;
    long expected;
    size_t prompts;
  } steps[] = {
      {"Pnw", pnw, 0, 1},
      {"taken out and put back", [&] { return card(false, true); }, 0, 0},
      {"JVOPDF_", jvopdf, 0, 1},
      {"JVOPDF_ again", jvopdf, 0, 1},
      {"taken out and put back", [&] { return card(false, true); }, 0, 0},
      {"Pnw", pnw, 0, 1},
      {"Pnw again", pnw, 0, 1},
      {"taken out and put back", [&] { return card(false, true); }, 0, 0},
      {"CAdES", cades, 0, 1},
      {"CAdES again", cades, 0, 1},
      {"taken out", [&] { return card(true, false); }, 0, 0},
      {"Pnw without the card", pnw, JVOPDF_E_NO_CARD, 0},
      {"put back", [&] { return card(false, false); }, 0, 0},
      {"JVOPDF_", jvopdf, 0, 1},
      {"Pnw", pnw, 0, 1},
      {"CAdES", cades, 0, 1},
  };
  for (bool looksOpen : {false, true}) {
    SCOPED_TRACE(looksOpen ? "gone sessions look open" : "gone sessions are gone");
    behaviour.staleSessionsOpen = looksOpen;
    card(false, true);
    c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
    size_t prompts = 0;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      EXPECT_EQ(step.run(), step.expected) << apitest::Utf8(apitest::LastError());
      prompts += step.prompts;
      EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts);
    }
  }
  behaviour.staleSessionsOpen = false;
  c.card.SetBehaviour("Pnw Card", behaviour);
}

// The service behind the card's module lost and back, as a TPM behind tpm2-pkcs11 killed and
// started again (the stand-in's service_lost: C_Initialize and the calls that need the device
// fail, the slot still shows the token, and the module keeps failing after the service is back
// until it is finalised and initialised again). While it is lost every road answers its code of
// a card that is not there (the module is started again once and then does not start, as with a
// TPM that is gone); once it is back every road signs again, the CAdES one through the store
// opened before, one PIN prompt each, and the log says that the module was started again.
TEST_F(CardInUse, AModuleWhoseServiceWentAndCameBack) {
  padestest::PnwCard& c = *card;
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  c.card.ClearBehaviour("Pnw Card");
  const std::vector<padestest::CardRoad> roads =
      padestest::CardRoads(c, "signed while the module's service comes and goes\n", Path("service"));
  const std::function<long()>& pnw = roads[0].sign;
  const std::function<long()>& cades = roads[1].sign;
  const std::function<long()>& jvopdf = roads[2].sign;
  auto service = [&](bool lost) {
    c.card.SetServiceLost(lost ? CKR_GENERAL_ERROR : CKR_OK);
    return 0L;
  };
  jvo_testkit::RecordingLog::Clear();
  padestest::RunCardSteps(c.pin, {
      {"CAdES", cades, 0, 1},
      {"lost", [&] { return service(true); }, 0, 0},
      // The PIN is asked for; the login fails, the module started again does not start.
      {"Pnw", pnw, JVOPDF_E_NO_CARD, 1},
      {"CAdES", cades, Code(0x8781007FUL), 0},
      {"JVOPDF_", jvopdf, JVOPDF_E_NO_CARD, 0},
      {"back", [&] { return service(false); }, 0, 0},
      {"CAdES", [&] { return padestest::SignedOnceTried(cades, Code(0x8781007FUL)); }, 0, 1},
      {"Pnw", pnw, 0, 1},
      {"JVOPDF_", jvopdf, 0, 1},
  });
  const std::string log = jvo_testkit::RecordingLog::Dump();
  EXPECT_NE(log.find("Card module finalised, but it does not start again (the module failed with the token in its "
                     "slot after CKR_GENERAL_ERROR"),
            std::string::npos)
      << log;
  c.card.SetServiceLost(CKR_OK);
}

// Eight threads of one process, each with its own JVOPDF_ state, document and selection, and its
// own Pnw store: every signature is made, each with a PIN prompt of its own, and the card is used
// by one signature at a time (its logins and logouts alternate in the card's trace).
TEST_F(CardInUse, EightThreadsSignAtOnce) {
  padestest::PnwCard& c = *card;
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  const std::string pdf = ReadFile(apitest::A4Pdf());
  const std::string pdf64 = padestest::Base64(pdf);
  const std::string der = ReadFile(c.holder.certDer);
  c.card.StartTrace();
  constexpr int kThreads = 8, kRounds = 2;
  struct Outcome {
    std::vector<long> codes;
    std::vector<std::string> documents;
  };
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Outcome& out = outcomes[t];
      out.codes.push_back(JVOPDF_InitThread());
      CERTSTORE__* store = nullptr;
      out.codes.push_back(PnwOpenPkcs11CertStore(&store));
      PnwPadesOptions plain{};
      plain.signatureOptions.certificatesIncludeOption = 1;
      for (int round = 0; round < kRounds; ++round) {
        long rc = JVOPDF_OpenFileFromMemory(reinterpret_cast<const unsigned char*>(pdf.data()),
                                            static_cast<unsigned>(pdf.size()));
        if (rc == 0)
          rc = JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()),
                                                      static_cast<unsigned>(der.size()));
        padestest::SignResult signedPdf;
        if (rc == 0) signedPdf = padestest::SignToMemory();
        out.codes.push_back(rc ? rc : signedPdf.rc);
        out.documents.push_back(signedPdf.document);
        char* signed64 = nullptr;
        out.codes.push_back(store ? PnwSignPades(&plain, store, c.pem.c_str(), pdf64.c_str(), &signed64) : -1);
        out.documents.push_back(padestest::Unbase64(padestest::Take(signed64)));
      }
      if (store) out.codes.push_back(PnwCloseCertStore(store));
      out.codes.push_back(JVOPDF_CloseThread());
    });
  }
  for (std::thread& thread : threads) thread.join();
  size_t signatures = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    for (long code : outcomes[t].codes) EXPECT_EQ(code, 0);
    for (const std::string& document : outcomes[t].documents) {
      EXPECT_TRUE(ValidPdf(document, "thread.pdf"));
      ++signatures;
    }
  }
  EXPECT_EQ(signatures, size_t(kThreads * kRounds * 2));
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), signatures);
  std::string order;
  for (const std::string& line : c.card.Trace()) {
    if (line.rfind("C_Login", 0) == 0) order += "i";
    if (line.rfind("C_Logout", 0) == 0) order += "o";
  }
  std::string alternating;
  for (size_t i = 0; i < signatures; ++i) alternating += "io";
  EXPECT_EQ(order, alternating);
}

// A card whose calls fail once the holder has logged in (the module answers CKR_TOKEN_NOT_PRESENT
// or CKR_DEVICE_ERROR, or the card is pulled): at the key's search or at the signature itself.
// The signature ends within seconds with the code of a card that is not there (the card, or the
// device behind the module, went), a second thread's card call returns too, and with the card well
// again the next signature is made after one prompt and verifies. Run with a bounded wait, so that
// a hang fails the test instead of the run.
TEST_F(CardInUse, ACardThatFailsAfterTheLoginEndsTheSignature) {
  padestest::PnwCard& c = *card;
  const std::string pdf64 = padestest::Base64(ReadFile(apitest::A4Pdf()));
  const std::string der = ReadFile(c.holder.certDer);
  PnwPadesOptions plain{};
  plain.signatureOptions.certificatesIncludeOption = 1;
  // On a thread of its own, as a caller's.
  auto pnw = [&](const char* name) {
    EXPECT_EQ(JVOPDF_InitThread(), 0);
    char* out = nullptr;
    const long rc = PnwSignPades(&plain, c.store, c.pem.c_str(), pdf64.c_str(), &out);
    const std::string signed64 = padestest::Take(out);
    if (rc == 0) {
      EXPECT_TRUE(ValidPdf(padestest::Unbase64(signed64), name));
    }
    EXPECT_EQ(JVOPDF_CloseThread(), 0);
    return rc;
  };
  const struct {
    const char* name;
    unsigned long fails;  // the call's answer; 0: the card pulled at it
  } faults[] = {{"token not present", CKR_TOKEN_NOT_PRESENT}, {"device error", CKR_DEVICE_ERROR}, {"pulled", 0}};
  jvo_testkit::CardBehaviour in;
  in.reinserted = 100;  // beyond the insertions of the tests before
  c.card.StartTrace();
  for (const auto& k : faults) {
    for (const char* at : {"C_FindObjectsInit", "C_Sign"}) {
      SCOPED_TRACE(std::string(k.name) + " at " + at);
      ++in.reinserted;
      const jvo_testkit::CardBehaviour faulty = in.FailingAfterLogin(at, k.fails);
      c.card.SetBehaviour("Pnw Card", faulty);
      c.card.ClearTrace();
      c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
      long first = -1, second = -1;
      jvo_testkit::WithinSeconds(60, std::string("a signature over a failing card (") + k.name + ")", [&] {
        std::thread other([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          JVOPDF_InitThread();
          second = JVOPDF_SetSignerCertificatePkcs11Store(
              JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()), static_cast<unsigned>(der.size()));
          JVOPDF_CloseThread();
        });
        first = pnw("failing.pdf");
        other.join();
      });
      EXPECT_EQ(first, JVOPDF_E_NO_CARD) << apitest::Utf8(apitest::LastError());
      EXPECT_NE(second, -1);
      c.card.SetBehaviour("Pnw Card", in);
      const size_t prompts = CountOf(c.pin.Calls(), "PINDialogP");
      jvo_testkit::WithinSeconds(60, "a signature after the card came back", [&] { EXPECT_EQ(pnw("back.pdf"), 0); });
      EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts + 1);
    }
  }
  c.card.ClearBehaviour("Pnw Card");
  // The code's texts are true for each of these events, a device error of a card that is in too.
  const std::wstring texts[] = {
      L"Čipová karta není vložena nebo neodpovídá: byla vyjmuta, její čtečka nebo služba modulu karty není dostupná, "
      L"nebo karta selhala",
      L"Čipová karta nie je vložená alebo neodpovedá: bola vybratá, jej čítačka alebo služba modulu karty nie je "
      L"dostupná, alebo karta zlyhala",
      L"The smart card is not inserted or does not answer: it was taken out, its reader or the card module's service "
      L"is gone, or the card failed"};
  for (unsigned language = 0; language < 3; ++language) {
    wchar_t text[512];
    unsigned length = 512;
    ASSERT_EQ(JVOPDF_GetErrorMessage(JVOPDF_E_NO_CARD, text, &length, language), 0);
    EXPECT_EQ(std::wstring(text), texts[language]);
  }
  wchar_t* pnwText = nullptr;
  ASSERT_EQ(PnwGetErrorMessage(Code(0x8781007FUL), 2, &pnwText), 0);
  EXPECT_EQ(std::wstring(pnwText), L"JVOCrypt2:" + texts[2] + L".");
  PnwFreeBuffer(pnwText);
}

// Another program's wrong PIN between our login and the signature clears the card's verification
// while the module keeps the login, as OpenSC's does: the card refuses the signature, and the
// module answers CKR_USER_NOT_LOGGED_IN (OpenSC's over a CAC card CKR_FUNCTION_FAILED, over other
// cards CKR_GENERAL_ERROR, which also has the module started again, its handles renewed). On every
// road the login is made again once with the PIN the holder gave for this signature, without a
// prompt, and the signature is made and verifies. A card that refuses it again ends it with the
// signing error after that one login; a second login that the card refuses (the PIN blocked or
// changed since) answers what the card said, the blocked PIN with its message on the Pnw roads. With the card well again the next signature takes its one prompt.
TEST_F(CardInUse, ALoginLostToAnotherProgramIsMadeAgainOnce) {
  padestest::PnwCard& c = *card;
  const std::vector<padestest::CardRoad> roads = padestest::CardRoads(c, "signed after a lost login\n", Path("lost"));
  jvo_testkit::CardBehaviour in;
  in.reinserted = 200;  // beyond the insertions of the tests before
  jvo_testkit::CardBehaviour blocked = in, wrong = in;
  blocked.pinLocked = true;
  wrong.fails["C_Login"] = CKR_PIN_INCORRECT;
  const struct {
    const char* name;
    unsigned long answer;                     // the module's answer to the refused signature
    const jvo_testkit::CardBehaviour* then;   // the card after it; null: it refuses every one
    long pades, cades, jvopdf;
    size_t logins;  // C_Login calls that reach the module
    size_t messages;
  } cases[] = {
      {"not logged in", CKR_USER_NOT_LOGGED_IN, &in, 0, 0, 0, 2, 0},
      {"function failed", CKR_FUNCTION_FAILED, &in, 0, 0, 0, 2, 0},
      // Also taken for a device gone: the module is started again first, then the login renewed.
      {"general error", CKR_GENERAL_ERROR, &in, 0, 0, 0, 2, 0},
      {"refused again", CKR_USER_NOT_LOGGED_IN, nullptr, JVOPDF_E_CRYPTO_APPLICATION, Code(0x8781007D),
       JVOPDF_E_CRYPTO_APPLICATION, 2, 0},
      {"PIN blocked since", CKR_USER_NOT_LOGGED_IN, &blocked, JVOPDF_E_PIN_BLOCKED, Code(0x87810081),
       JVOPDF_E_PIN_BLOCKED, 2, 1},
      {"PIN changed since", CKR_USER_NOT_LOGGED_IN, &wrong, JVOPDF_E_WRONG_PIN, Code(0x87810082), JVOPDF_E_WRONG_PIN,
       2, 0},
  };
  c.card.StartTrace();
  for (const auto& k : cases) {
    for (size_t road = 0; road < roads.size(); ++road) {
      SCOPED_TRACE(std::string(k.name) + " on " + roads[road].name);
      c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
      c.dialogs.ClearCalls();
      c.card.SetBehaviour("Pnw Card", in.LosingLoginAt("C_Sign", k.answer, k.then));
      c.card.ClearTrace();
      const size_t prompts = CountOf(c.pin.Calls(), "PINDialogP");
      const long expected = road == 0 ? k.pades : road == 1 ? k.cades : k.jvopdf;
      EXPECT_EQ(roads[road].sign(), expected) << apitest::Utf8(apitest::LastError());
      EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts + 1);
      EXPECT_EQ(CountOf(c.card.Calls(), "C_Login token="), k.logins);
      EXPECT_EQ(CountOf(c.dialogs.Calls(), "PIN is blocked."), road < 2 ? k.messages : 0);
      c.card.SetBehaviour("Pnw Card", in);
      EXPECT_EQ(roads[road].sign(), 0);
      EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts + 2);
    }
  }
  c.card.ClearBehaviour("Pnw Card");
}

// A card busy with another program answers a listing short: the first search of the card's
// certificates, or the search for the key once the holder logged in, finds nothing. The store kept
// open since it listed the card, and every other road, lists the card's objects again once and
// signs, after one prompt, instead of answering that the certificate has no key.
TEST_F(CardInUse, AListingTheBusyCardCutShortIsMadeAgain) {
  padestest::PnwCard& c = *card;
  const std::vector<padestest::CardRoad> roads = padestest::CardRoads(c, "signed after a short listing\n", Path("short"));
  jvo_testkit::CardBehaviour in;
  in.reinserted = 300;  // beyond the insertions of the tests before
  jvo_testkit::CardBehaviour shortListing = in;
  shortListing.listingCut = 0;
  shortListing.Then(in, "C_FindObjectsFinal", 1, true);
  jvo_testkit::CardBehaviour shortAfterLogin = in;
  shortAfterLogin.Then(shortListing, "C_Login", 1, true);
  const struct {
    const char* name;
    const jvo_testkit::CardBehaviour& behaviour;
  } cases[] = {{"the certificates", shortListing}, {"the key after the login", shortAfterLogin}};
  for (const auto& k : cases) {
    for (const padestest::CardRoad& road : roads) {
      SCOPED_TRACE(std::string(k.name) + " on " + road.name);
      c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
      c.card.SetBehaviour("Pnw Card", k.behaviour);
      const size_t prompts = CountOf(c.pin.Calls(), "PINDialogP");
      EXPECT_EQ(road.sign(), 0) << apitest::Utf8(apitest::LastError());
      EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts + 1);
    }
  }
  c.card.ClearBehaviour("Pnw Card");
}

// A module that lists what it read of the card when it first met the token, as OpenSC's does, and
// that met it while another program kept the card busy: every listing lacks the certificates
// until the module starts again. A store opened then shows no certificate; a signature with the
// holder's certificate on every road starts the module again once its search finds no
// certificate object at all, and is made after one prompt.
TEST_F(CardInUse, AModuleThatReadTheBusyCardShortIsStartedAgain) {
  padestest::PnwCard& c = *card;
  const std::vector<padestest::CardRoad> roads = padestest::CardRoads(c, "signed after a restart\n", Path("restart"));
  jvo_testkit::CardBehaviour in;
  in.reinserted = 400;  // beyond the insertions of the tests before
  jvo_testkit::CardBehaviour shortUntilRestart = in;
  shortUntilRestart.listingCut = 0;
  shortUntilRestart.Then(in, "C_Initialize", 1, true);
  c.card.StartTrace();
  for (const padestest::CardRoad& road : roads) {
    SCOPED_TRACE(road.name);
    c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
    c.card.SetBehaviour("Pnw Card", shortUntilRestart);
    c.card.ClearTrace();
    const size_t prompts = CountOf(c.pin.Calls(), "PINDialogP");
    EXPECT_EQ(road.sign(), 0) << apitest::Utf8(apitest::LastError());
    EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts + 1);
    EXPECT_EQ(CountOf(c.card.Calls(), "C_Initialize "), 1u);
  }
  // A store opened over the short listing holds no certificate, and signs with the holder's.
  c.card.SetBehaviour("Pnw Card", shortUntilRestart);
  CERTSTORE__* opened = nullptr;
  ASSERT_EQ(PnwOpenPkcs11CertStore(&opened), 0);
  unsigned long count = 1;
  EXPECT_EQ(PnwGetCountCertificates(opened, &count), 0);
  EXPECT_EQ(count, 0u);
  const std::string content = "signed through a store opened short";
  char* out = nullptr;
  EXPECT_EQ(PnwSignCadesDetached(1, opened, c.pem.c_str(), padestest::Base64(content).c_str(), &out), 0);
  EXPECT_EQ(padestest::DetachedCmsVerifies(padestest::Unbase64(padestest::Take(out)), content, Path("opened-short")), "");
  EXPECT_EQ(PnwCloseCertStore(opened), 0);
  c.card.ClearBehaviour("Pnw Card");
}

namespace {

// Starts the plain C client with these arguments as one of the user's signing processes: his
// runtime folder is the folder's "run", and the process has its own copy of the holder's token
// (SoftHSM2's files serve one process); env adds to its environment.
bool StartUsersProcess(jvo_testkit::Server& signer, const padestest::PnwCard& c, const jvo_testkit::TempDir& dir,
                       const std::string& name, const std::vector<std::string>& args,
                       std::map<std::string, std::string> env) {
  const std::string tokens = dir / ("tokens-" + name);
  jvo_testkit::RunOk({"cp", "-a", c.card.Dir() + "/tokens", tokens});
  const std::string conf = dir / ("softhsm-" + name + ".conf");
  WriteFile(conf, "directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n");
  env["SOFTHSM2_CONF"] = conf;
  env["XDG_RUNTIME_DIR"] = dir / "run";
  jvo_testkit::CommandOptions options;
  options.env = env;
  std::vector<std::string> argv = {JVO_PENWICK_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  return signer.Start(argv, options, dir.path());
}

// The client's card mode (CAdES through Pnw, once) as one of the user's signing processes.
bool StartUsersSigner(jvo_testkit::Server& signer, const padestest::PnwCard& c, const jvo_testkit::TempDir& dir,
                      const std::string& name, std::map<std::string, std::string> env = {}) {
  return StartUsersProcess(signer, c, dir, name, {"card", JVO_PENWICK_LIBRARY, c.home.path(), c.holder.certPem}, env);
}

// The CAdES signature the client printed ("" when none).
std::string CadesOf(const jvo_testkit::Server& signer) {
  const std::string log = signer.Log();
  const size_t value = log.find("VALUE cades ");
  if (value == std::string::npos) return "";
  return log.substr(value + 12, log.find('\n', value) - value - 12);
}

}  // namespace

// Three signing processes of one user at once (the plain C client, CAdES through Pnw), each on its
// own copy of the holder's token (SoftHSM2's files serve one process) behind one stand-in whose
// signatures take their time, as on a slow card. With the user's runtime folder the processes
// take turns for their card operations: no call of another process falls between a process's
// C_SignInit and its C_Sign, and every signature verifies, after one prompt each.
TEST(CardTurns, TheUsersProcessesTakeTurnsOnTheCard) {
  padestest::PnwCard c("turns", "Turns Holder");
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  jvo_testkit::TempDir dir("jvo-turns");
  const std::string runtime = dir / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  jvo_testkit::CardBehaviour slow;
  slow.delays["C_SignInit"] = 300;
  slow.delays["C_Sign"] = 300;
  c.card.SetBehaviour("Pnw Card", slow);
  c.card.LogCallProcesses(true);
  c.card.StartTrace();
  constexpr int kProcesses = 3;
  std::vector<std::unique_ptr<jvo_testkit::Server>> signers;
  for (int p = 0; p < kProcesses; ++p) {
    signers.emplace_back(new jvo_testkit::Server);
    ASSERT_TRUE(StartUsersSigner(*signers.back(), c, dir, std::to_string(p)));
  }
  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE(p);
    jvo_testkit::Server& signer = *signers[p];
    ASSERT_TRUE(signer.WaitForOutput("READY", 60000)) << signer.Log();
    const std::string cades = CadesOf(signer);
    ASSERT_FALSE(cades.empty()) << signer.Log();
    EXPECT_EQ(padestest::DetachedCmsVerifies(padestest::Unbase64(cades), "signed on the card", Path("turn")), "");
    signer.Stop();
  }
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), size_t(kProcesses));
  // Each process's C_SignInit and the next call of that process, C_Sign, with no other between.
  // This test program's own calls (its module rests a second after its card operations) are of a
  // process that takes no turns with these, in another runtime folder.
  const auto pid = [](const std::string& line) { return line.substr(line.rfind(" pid=") + 5); };
  std::vector<std::string> calls;
  for (const std::string& line : c.card.Calls())
    if (pid(line) != std::to_string(getpid())) calls.push_back(line);
  size_t signatures = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind("C_SignInit ", 0) != 0) continue;
    ++signatures;
    ASSERT_LT(i + 1, calls.size());
    EXPECT_EQ(pid(calls[i + 1]), pid(calls[i])) << calls[i + 1];
    EXPECT_EQ(calls[i + 1].rfind("C_Sign ", 0), 0u) << calls[i + 1];
  }
  EXPECT_EQ(signatures, size_t(kProcesses));
  c.card.ClearBehaviour("Pnw Card");
}

namespace {

// Starts one of the user's signing processes in the client's turns mode: `road` ("store",
// "cades", "pades", "jvopdf") goes to the card twice, each attempt once the file go.N of the
// folder exists; env adds to its environment.
bool StartRoad(jvo_testkit::Server& signer, const padestest::PnwCard& c, const jvo_testkit::TempDir& dir,
               const std::string& road, std::map<std::string, std::string> env = {}) {
  env["JVO_TURNS_MODULE"] = jvo_testkit::TestCard::StandInModule();
  return StartUsersProcess(signer, c, dir, road,
                           {"turns", JVO_PENWICK_LIBRARY, c.home.path(), c.holder.certPem, c.holder.certDer,
                            apitest::A4Pdf(), dir / ("signed-" + road), road, dir / "go"},
                           env);
}

// Each road's signature of its second attempt verifies (pdfsig, openssl cms).
void ExpectSigned(const jvo_testkit::Server& signer, const std::string& road, const jvo_testkit::TempDir& dir,
                  const std::string& stem) {
  SCOPED_TRACE(road);
  if (road == "cades") {
    EXPECT_EQ(padestest::DetachedCmsVerifies(padestest::Unbase64(ValueOf(signer, road)), "signed on the card",
                                             Path(stem + "-cades")),
              "");
  } else if (road == "pades") {
    EXPECT_TRUE(ValidPdf(padestest::Unbase64(ValueOf(signer, road)), stem + "-pades.pdf"));
  } else if (road == "jvopdf") {
    EXPECT_TRUE(ValidPdf(ReadFile(dir / "signed-jvopdf.2.pdf"), stem + "-jvopdf.pdf"));
  }
}

// The stand-in's settings with these delays, in a file of their own for one process.
std::string SlowCard(padestest::PnwCard& c, const jvo_testkit::TempDir& dir, const std::string& name,
                     const std::map<std::string, unsigned>& delays) {
  jvo_testkit::CardBehaviour slow;
  slow.delays = delays;
  c.card.SetBehaviour("Pnw Card", slow);
  const std::string conf = dir / (name + ".conf");
  jvo_testkit::RunOk({"cp", c.card.StandInConf(), conf});
  c.card.ClearBehaviour("Pnw Card");
  return conf;
}

// Waits until the process is inside a card call (the stand-in logged the call before it).
bool InCall(padestest::PnwCard& c, const jvo_testkit::Server& process, const std::string& call) {
  const std::string in = call + " token=Pnw Card rv=0 pid=" + std::to_string(process.Pid());
  for (int i = 0; i < 600 && CountOf(c.card.Calls(), in) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return CountOf(c.card.Calls(), in) == 1;
}

const char* const kRoads[] = {"store", "cades", "pades", "jvopdf"};

// The card-in-use code of each road: the Pnw store and CAdES the crypto library's, PAdES through
// Pnw and JVOPDF_ the signing library's.
long CardInUseCode(const std::string& road) {
  return road == "store" || road == "cades" ? Code(0x87810098UL) : JVOPDF_E_CARD_IN_USE;
}

}  // namespace

// A signing process of the user stopped (SIGSTOP) while its turn on the card lasts, inside its
// C_Sign: each road of another process (the Pnw store opening, Pnw CAdES and PAdES through a store
// opened before, JVOPDF_) answers at once with its card-in-use code, asks for no PIN, signs and
// writes nothing, and logs which process holds the card; the stopped one continued (SIGCONT), it
// signs, and the next signature of each road signs after one prompt, as pdfsig and openssl verify.
TEST(CardTurns, AHolderStoppedInItsTurnIsNotWaitedForOnAnyRoad) {
  padestest::PnwCard c("turn-stopped", "Turn Stopped Holder");
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  jvo_testkit::TempDir dir("jvo-turn-stopped");
  ASSERT_EQ(mkdir((dir / "run").c_str(), 0700), 0);
  c.card.LogCallProcesses(true);
  c.card.StartTrace();
  std::map<std::string, std::unique_ptr<jvo_testkit::Server>> roads;
  for (const char* road : kRoads) {
    roads[road].reset(new jvo_testkit::Server);
    ASSERT_TRUE(StartRoad(*roads[road], c, dir, road));
    ASSERT_TRUE(roads[road]->WaitForOutput("SET", 60000)) << roads[road]->Log();
  }
  // The holder's signature takes three seconds; it is stopped inside it.
  jvo_testkit::Server holder;
  ASSERT_TRUE(StartUsersSigner(holder, c, dir, "holder",
                               {{"JVO_TESTCARD_CONF", SlowCard(c, dir, "slow", {{"C_Sign", 3000}})}}));
  ASSERT_TRUE(InCall(c, holder, "C_SignInit")) << holder.Log();
  ASSERT_EQ(kill(holder.Pid(), SIGSTOP), 0);
  const size_t prompts = CountOf(c.pin.Calls(), "PINDialogP");
  WriteFile(dir / "go.1", "");
  for (const char* road : kRoads) {
    SCOPED_TRACE(road);
    const jvo_testkit::Server& signer = *roads[road];
    const Attempt first = AttemptOf(signer, 1, 20000);
    EXPECT_EQ(first.code, CardInUseCode(road)) << signer.Log();
    EXPECT_LT(first.ms, 2000) << signer.Log();
    EXPECT_EQ(ValueOf(signer, road), "");
    EXPECT_NE(signer.Log().find("Another program is using the card (process " + std::to_string(holder.Pid()) +
                                " (penwick_client), stopped): it is stopped; nothing was done on the card."),
              std::string::npos)
        << signer.Log();
  }
  EXPECT_FALSE(jvo_testkit::FileExists(dir / "signed-jvopdf.1.pdf"));
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts);
  ASSERT_EQ(kill(holder.Pid(), SIGCONT), 0);
  ASSERT_TRUE(holder.WaitForOutput("READY", 60000)) << holder.Log();
  EXPECT_EQ(padestest::DetachedCmsVerifies(padestest::Unbase64(CadesOf(holder)), "signed on the card",
                                           Path("turn-stopped-holder")),
            "");
  WriteFile(dir / "go.2", "");
  for (const char* road : kRoads) {
    const Attempt second = AttemptOf(*roads[road], 2, 60000);
    EXPECT_EQ(second.code, 0) << road << "\n" << roads[road]->Log();
    ExpectSigned(*roads[road], road, dir, "turn-stopped");
    roads[road]->Stop();
  }
  // One prompt for each signature after the holder went on: CAdES, PAdES, JVOPDF_.
  EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), prompts + 3);
  holder.Stop();
}

// A holder whose card calls answer every two seconds (a slow card) keeps its turn as long as its
// operation lasts (a search of four seconds), and a process that waits with a bound of three
// seconds waits for it, longer than the bound, and signs;
// a holder whose call does not answer for longer than the bound, though it runs, is not waited for
// (the card-in-use code after about the bound, naming the holder, which is not stopped); killed,
// it leaves its turn, and the waiting process signs after one prompt.
TEST(CardTurns, AHolderThatMovesOnIsWaitedForAndOneThatDoesNotIsNot) {
  padestest::PnwCard c("turn-slow", "Turn Slow Holder");
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  jvo_testkit::TempDir dir("jvo-turn-slow");
  ASSERT_EQ(mkdir((dir / "run").c_str(), 0700), 0);
  c.card.LogCallProcesses(true);
  c.card.StartTrace();
  jvo_testkit::Server waiter;
  ASSERT_TRUE(StartRoad(waiter, c, dir, "cades", {{"JVO_CARD_TURN_WAIT_MS", "3000"}}));
  ASSERT_TRUE(waiter.WaitForOutput("SET", 60000)) << waiter.Log();
  {
    jvo_testkit::Server slow;
    // Each search of the card's objects holds the turn for about four seconds (two C_FindObjects).
    const std::map<std::string, unsigned> delays = {{"C_FindObjects", 2000}, {"C_Sign", 2000}};
    ASSERT_TRUE(StartUsersSigner(slow, c, dir, "slow", {{"JVO_TESTCARD_CONF", SlowCard(c, dir, "slow", delays)}}));
    ASSERT_TRUE(InCall(c, slow, "C_FindObjectsInit")) << slow.Log();
    WriteFile(dir / "go.1", "");
    const Attempt first = AttemptOf(waiter, 1, 90000);
    EXPECT_EQ(first.code, 0) << waiter.Log();
    EXPECT_GT(first.ms, 3000) << waiter.Log();
    ASSERT_TRUE(slow.WaitForOutput("READY", 60000)) << slow.Log();
    EXPECT_EQ(padestest::DetachedCmsVerifies(padestest::Unbase64(CadesOf(slow)), "signed on the card",
                                             Path("turn-slow-holder")),
              "");
    EXPECT_EQ(padestest::DetachedCmsVerifies(padestest::Unbase64(ValueOf(waiter, "cades")), "signed on the card",
                                             Path("turn-slow-waiter")),
              "");
    slow.Stop();
  }
  jvo_testkit::Server stuck;
  ASSERT_TRUE(StartUsersSigner(stuck, c, dir, "stuck",
                               {{"JVO_TESTCARD_CONF", SlowCard(c, dir, "stuck", {{"C_Sign", 60000}})}}));
  ASSERT_TRUE(InCall(c, stuck, "C_SignInit")) << stuck.Log();
  WriteFile(dir / "go.2", "");
  const Attempt second = AttemptOf(waiter, 2, 30000);
  EXPECT_EQ(second.code, Code(0x87810098UL)) << waiter.Log();
  EXPECT_GE(second.ms, 2900);
  EXPECT_LT(second.ms, 8000);
  EXPECT_NE(waiter.Log().find("Another program is using the card (process " + std::to_string(stuck.Pid()) +
                              " (penwick_client)): its card calls have not answered for 3000 ms"),
            std::string::npos)
      << waiter.Log();
  EXPECT_TRUE(stuck.Running());
  ASSERT_EQ(kill(stuck.Pid(), SIGKILL), 0);
  stuck.Stop();
  // A new process signs: the killed one left its turn.
  jvo_testkit::Server after;
  ASSERT_TRUE(StartUsersSigner(after, c, dir, "after"));
  ASSERT_TRUE(after.WaitForOutput("READY", 60000)) << after.Log();
  EXPECT_EQ(padestest::DetachedCmsVerifies(padestest::Unbase64(CadesOf(after)), "signed on the card",
                                           Path("turn-after-kill")),
            "");
  waiter.Stop();
  after.Stop();
}

// The PIN typed for the holder's card reaches no other card. Another card goes into the reader
// after the PIN was typed, before it reaches the card (the login then finds the session gone and
// tries again on a fresh one), or after the login, before the key loads, or while the module is
// started again because every fresh session still answered the card removed with the card shown
// in the slot (as OpenSC's module over a dead card handle): one of another serial number and PIN,
// or one with the holder's PIN and a copy of his certificate over a key of its own. On every road
// the signature ends with the code of a card that is not the one chosen (not that of a wrong PIN,
// nor of no card), no login reaches the other card (its retry counter, as pkcs11-tool shows it,
// stays) and nothing is signed, and with the holder's card back the next signature is made after
// one prompt.
TEST(OtherCardIn, ThePinReachesNoOtherCard) {
  const std::string other = "Other Card", copy = "Copy Card";
  padestest::PnwCard c("other-card-in", "Other Card In", false, {{other, "5678"}, {copy, "1234"}});
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  c.card.Import(copy, "1234", "privkey", padestest::Pki().Key("other-card-in-key").der, "01", "holder");
  c.card.Import(copy, "1234", "cert", c.holder.certDer, "01", "holder");

  const std::vector<padestest::CardRoad> roads = padestest::CardRoads(c, "signed on the chosen card\n", Path("chosen"));
  // What each road answers while another card is in.
  const std::map<std::string, long> changed = {
      {"Pnw PAdES", JVOPDF_E_NO_PRIVATE_KEY},
      {"Pnw CAdES", PNW_E_PKCS11_BASE | 546},  // the token library's "token not recognised"
      {"JVOPDF_", JVOPDF_E_NO_PRIVATE_KEY}};
  c.card.StartTrace();
  for (const auto& road : roads) {
    for (const std::string& in : {other, copy}) {
      // Put in before the login reaches the card, once the holder's card took it (before the key
      // loads), or while the module starts again.
      using PutIn = jvo_testkit::CardBehaviour::PutIn;
      for (PutIn when : {PutIn::kBeforeTheLogin, PutIn::kAfterTheLogin, PutIn::kAtTheRestart}) {
        const bool afterLogin = when == PutIn::kAfterTheLogin;
        SCOPED_TRACE(std::string(road.name) + ", " + in + " put in " + jvo_testkit::CardBehaviour::Moment(when));
        c.card.SetBehaviour("Pnw Card", jvo_testkit::CardBehaviour::OtherCardPutIn(in, when));
        c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
        c.card.ClearTrace();
        EXPECT_EQ(road.sign(), changed.at(road.name)) << apitest::Utf8(apitest::LastError());
        EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), 1u);
        EXPECT_EQ(CountOf(c.card.Calls(), "C_Login token=" + in), 0u);
        EXPECT_EQ(CountOf(c.card.Calls(), "C_Login token=Pnw Card rv=0"), afterLogin ? 1u : 0u);
        EXPECT_EQ(CountOf(c.card.Calls(), "C_Finalize "), when == PutIn::kAtTheRestart ? 1u : 0u);
        EXPECT_EQ(CountOf(c.card.Calls(), "C_Sign token="), 0u);
        EXPECT_FALSE(c.card.UserPinCountLow(in));
        // The holder's card back: signed after one prompt.
        c.card.SetBehaviour("Pnw Card", jvo_testkit::CardBehaviour());
        EXPECT_EQ(road.sign(), 0) << apitest::Utf8(apitest::LastError());
        EXPECT_EQ(CountOf(c.pin.Calls(), "PINDialogP"), 2u);
      }
    }
  }
}

}  // namespace card_in_use_test
