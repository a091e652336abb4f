// The holder's key in the laptop's TPM (tpm2-pkcs11 over swtpm, jvo_testkit::TpmToken), reached
// through the settings file's module as a desktop has it; the TPM killed and started again under
// the one signing process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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
// killed each road answers its code of a card that is not there (the module is started again
// once, which fails without the TPM, and then has no token); with the TPM started again each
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
      {"the TPM killed", [&] { c.tpm.Kill(); return 0L; }, 0, 0},
      // The PIN is asked for; the login fails with the TPM gone.
      {"CAdES", cades, Code(0x8781007FUL), 1},
      {"Pnw", pnw, JVOPDF_E_NO_CARD, 0},
      {"JVOPDF_", jvopdf, JVOPDF_E_NO_CARD, 0},
      {"the TPM started again", [&] { c.tpm.Start(); return 0L; }, 0, 0},
      {"CAdES", [&] { return padestest::SignedOnceTried(cades, Code(0x8781007FUL)); }, 0, 1},
      {"JVOPDF_", jvopdf, 0, 1},
      {"Pnw", pnw, 0, 1},
      {"the TPM killed and started again", [&] { c.tpm.Kill(); c.tpm.Start(); return 0L; }, 0, 0},
      {"CAdES", cades, 0, 1},
      {"Pnw", pnw, 0, 1},
  }, [&] { return c.tpm.Log(); });
  const std::string log = jvo_testkit::RecordingLog::Dump();
  EXPECT_NE(log.find("Card module finalised, but it does not start again (the module failed with the token in its slot "
                     "after CKR_GENERAL_ERROR"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Card module started again: it did not start after its device went."), std::string::npos) << log;
}

}  // namespace tpm_signing_test
