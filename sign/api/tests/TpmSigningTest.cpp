// The holder's key in the laptop's TPM (tpm2-pkcs11 over swtpm, jvo_testkit::TpmToken), reached
// through the settings file's module as a desktop has it; the TPM killed and started again under
// the one signing process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo_testkit/SigningDialogs.h"
#include "jvo_testkit/TpmToken.h"

namespace tpm_signing_test {

using apitest::Code;

namespace {

constexpr const char* kPin = "1234";

// The TPM's token with the holder's key and certificate, and the signing library set up over it as
// a caller does (PnwInitializeLibrary, PnwInitializePkcs11, PnwOpenPkcs11CertStore).
struct TpmCard {
  TpmCard()
      : holder(padestest::Pki().EndEntity("tpm-holder", "/C=CZ/CN=TPM Holder")),
        tpm("TPM Card", kPin, "87654321"),
        dialogs(home.path()) {
    tpm.Import(holder, "0123", "holder");
    apitest::WriteSettings("[PKCS11]\npath=" + jvo_testkit::TpmToken::Module() + "\n");
    EXPECT_EQ(PnwInitializeLibrary(apitest::W(home.path()).c_str()), 0);
    EXPECT_EQ(PnwInitializePkcs11(), 0);
    EXPECT_EQ(PnwOpenPkcs11CertStore(&store), 0);
    pem = jvo_testkit::ReadFile(holder.certPem);
  }
  ~TpmCard() {
    EXPECT_EQ(PnwCloseCertStore(store), 0);
    EXPECT_EQ(PnwFinalizePkcs11(), 0);
    EXPECT_EQ(PnwFinalizeLibrary(), 0);
  }

  const jvo_testkit::PkiCert& holder;
  jvo_testkit::TpmToken tpm;
  jvo_testkit::PinDialog pin;
  jvo_testkit::TempDir home;
  jvo_testkit::SigningDialogs dialogs;
  CERTSTORE__* store = nullptr;
  std::string pem;
};

}  // namespace

// Every road signs with the TPM's key (Pnw PAdES, Pnw CAdES through the store opened at the start,
// JVOPDF_), one PIN prompt each, and pdfsig or openssl verifies what it signed. With the TPM
// killed each road answers its code of a card that is not there, without a PIN prompt (the module,
// which rests between the card operations, does not start without the TPM, and then has no
// token); with the TPM started again each
// signs again in the same process (the module starts then, logged), as it does after the TPM was
// killed and started again between two signatures. No signature that comes back fails to verify.
TEST(TpmSigning, TheTpmKilledAndStartedAgainUnderOneProcess) {
  const std::string missing = jvo_testkit::TpmToken::Missing();
  if (!missing.empty()) {
    if (std::getenv("CI")) FAIL() << "the TPM stack is incomplete; missing: " << missing;
    GTEST_SKIP() << "the TPM stack is incomplete; missing: " << missing;
  }
  std::unique_ptr<TpmCard> made;
  try {
    made.reset(new TpmCard);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  TpmCard& c = *made;
  ASSERT_EQ(PnwSetPadesFont(L"/usr/share/fonts/truetype/freefont/FreeSans.ttf"), 0);
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin(kPin)});
  const std::vector<padestest::CardRoad> roads =
      padestest::CardRoads(padestest::CardSigner{c.holder, c.store, c.pem}, "signed with the TPM's key\n",
                           padestest::Dir() + "/tpm-signing");
  const std::function<long()>& pnw = roads[0].sign;
  const std::function<long()>& cades = roads[1].sign;
  const std::function<long()>& jvopdf = roads[2].sign;
  jvo_testkit::RecordingLog::Clear();
  padestest::RunCardSteps(c.pin, {
      {"Pnw", pnw, 0, 1},
      {"CAdES", cades, 0, 1},
      {"JVOPDF_", jvopdf, 0, 1},
      // A second after its signature the process holds none of the broker's connections.
      {"the TPM killed", [&] { EXPECT_TRUE(c.tpm.WaitForConnections(0, 10000)); c.tpm.Kill(); return 0L; }, 0, 0},
      // The module, which rested since the last signature, does not start: no PIN is asked for.
      {"CAdES", cades, Code(0x8781007FUL), 0},
      {"Pnw", pnw, JVOPDF_E_NO_CARD, 0},
      {"JVOPDF_", jvopdf, JVOPDF_E_NO_CARD, 0},
      {"the TPM started again", [&] { c.tpm.Start(); return 0L; }, 0, 0},
      {"CAdES", [&] { return padestest::SignedOnceTried(cades, Code(0x8781007FUL)); }, 0, 1},
      {"JVOPDF_", jvopdf, 0, 1},
      {"Pnw", pnw, 0, 1},
      {"the TPM killed and started again",
       [&] {
         EXPECT_TRUE(c.tpm.WaitForConnections(0, 10000));
         c.tpm.Kill();
         c.tpm.Start();
         return 0L;
       },
       0, 0},
      {"CAdES", cades, 0, 1},
      {"Pnw", pnw, 0, 1},
  }, [&] { return c.tpm.Log(); });
  const std::string log = jvo_testkit::RecordingLog::Dump();
  EXPECT_NE(log.find("Card module does not start for the card operation (C_Initialize: CKR_GENERAL_ERROR, 0x5): no token "
                     "until it starts."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Card module started again: it did not start after its device went."), std::string::npos) << log;
}

// More PAdES programs at once on the laptop's TPM than its broker serves (tpm2-abrmd with six
// connections, two of them kept by another program of the laptop's; tpm2-pkcs11 takes two from
// C_Initialize to C_Finalize): six programs of the user's, half of them in a desktop session (the
// runtime folder, where they take turns on the card) and half without, start at once, and each
// sets up, opens its card store and signs through PnwSignPades, pdfsig judging every document. A
// second after their signatures the running programs hold none of the broker's connections.
// With the broker's last connections taken by other programs, every one's next signature is told
// after the bound (10 s here) that the card's service is busy (0x8004035E), logged, signs nothing,
// and no start tried again keeps a connection; with them free again every one signs again.
TEST(TpmSigning, MoreProgramsThanTheBrokerServesSignOrHearItIsBusy) {
  const std::string missing = jvo_testkit::TpmToken::Missing();
  if (!missing.empty()) {
    if (std::getenv("CI")) FAIL() << "the TPM stack is incomplete; missing: " << missing;
    GTEST_SKIP() << "the TPM stack is incomplete; missing: " << missing;
  }
  const jvo_testkit::PkiCert& holder = padestest::Pki().EndEntity("tpm-many", "/C=CZ/CN=TPM Many");
  std::unique_ptr<jvo_testkit::TpmToken> made;
  try {
    made.reset(new jvo_testkit::TpmToken("TPM Many", kPin, "87654321", 6));
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  jvo_testkit::TpmToken& tpm = *made;
  tpm.Import(holder, "0123", "holder");
  jvo_testkit::PinDialog pin;
  pin.SetAnswers({jvo_testkit::PinAnswer::Pin(kPin)});
  apitest::WriteSettings("[PKCS11]\npath=" + jvo_testkit::TpmToken::Module() + "\n");
  jvo_testkit::TempDir home;
  jvo_testkit::SigningDialogs dialogs(home.path());
  jvo_testkit::TempDir dir("jvo-tpm-many");
  ASSERT_EQ(mkdir((dir / "run").c_str(), 0700), 0);
  jvo_testkit::Server browser;
  ASSERT_TRUE(tpm.StartOtherProgram(browser)) << browser.Log() << tpm.Log();
  ASSERT_TRUE(tpm.WaitForConnections(2, 10000)) << tpm.Connections();

  constexpr int kPrograms = 6;
  std::vector<std::unique_ptr<jvo_testkit::Server>> programs;
  for (int p = 0; p < kPrograms; ++p) {
    jvo_testkit::CommandOptions options;
    // Half of them without a runtime folder (an empty one is none).
    options.env["XDG_RUNTIME_DIR"] = p % 2 == 0 ? dir / "run" : "";
    options.env["JVO_CARD_TURN_WAIT_MS"] = "10000";
    programs.emplace_back(new jvo_testkit::Server);
    ASSERT_TRUE(programs.back()->Start({JVO_PENWICK_CLIENT, "turns", JVO_PENWICK_LIBRARY, home.path(), holder.certPem,
                                        holder.certDer, apitest::A4Pdf(), dir / ("signed-" + std::to_string(p)), "pades",
                                        dir / "go"},
                                       options, dir.path()));
  }
  for (auto& program : programs) {
    ASSERT_TRUE(program->WaitForOutput("SET", 90000)) << program->Log();
    EXPECT_NE(program->Log().find("CALL PnwInitializePkcs11 0\n"), std::string::npos) << program->Log();
    EXPECT_NE(program->Log().find("CALL PnwOpenPkcs11CertStore 0\n"), std::string::npos) << program->Log();
  }
  const auto signs = [&](int attempt) {
    jvo_testkit::WriteFile(dir / ("go." + std::to_string(attempt)), "");
    for (int p = 0; p < kPrograms; ++p) {
      SCOPED_TRACE(p);
      jvo_testkit::Server& program = *programs[p];
      EXPECT_EQ(padestest::AttemptOf(program, attempt, 90000).code, 0) << program.Log() << tpm.Log();
      EXPECT_EQ(padestest::ValuesOf(program, "pades"), static_cast<size_t>(attempt == 1 ? 1 : 2));
    }
  };
  signs(1);
  for (int p = 0; p < kPrograms; ++p)
    EXPECT_TRUE(padestest::OneValidSignature(padestest::Unbase64(padestest::ValueOf(*programs[p], "pades")),
                                             dir / ("signed-" + std::to_string(p) + ".pdf")))
        << p;
  EXPECT_TRUE(tpm.WaitForConnections(2, 10000)) << tpm.Connections();

  {
    jvo_testkit::Server another, third;
    ASSERT_TRUE(tpm.StartOtherProgram(another) && tpm.StartOtherProgram(third)) << another.Log() << tpm.Log();
    ASSERT_TRUE(tpm.WaitForConnections(6, 10000)) << tpm.Connections();
    jvo_testkit::WriteFile(dir / "go.2", "");
    for (int p = 0; p < kPrograms; ++p) {
      SCOPED_TRACE(p);
      jvo_testkit::Server& program = *programs[p];
      const padestest::Attempt busy = padestest::AttemptOf(program, 2, 90000);
      EXPECT_EQ(busy.code, JVOPDF_E_CARD_SERVICE_BUSY) << program.Log();
      EXPECT_GE(busy.ms, 9000);  // the bound less the last pause between the tries
      EXPECT_EQ(padestest::ValuesOf(program, "pades"), 1u);
      EXPECT_NE(program.Log().find("The card module's service does not accept this program: C_Initialize answered "
                                   "CKR_GENERAL_ERROR (0x5)"),
                std::string::npos)
          << program.Log();
    }
    EXPECT_EQ(tpm.Connections(), 6);
  }
  signs(3);
  EXPECT_TRUE(tpm.WaitForConnections(2, 10000)) << tpm.Connections();
  for (auto& program : programs) program->Stop();
}

}  // namespace tpm_signing_test
