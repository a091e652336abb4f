// The PIN does not stay in a caller's memory: a program signs with the card through Pnw and
// through JVOPDF_ (a wrong PIN first, then the right one) and searches its own writable memory
// for both PINs as bytes, UTF-16 and UTF-32 text, once signed and again after closing the library
// and dlclosing it; then it puts them into its heap on purpose, where the same search must find
// them. The PINs come from the PIN-dialog stand-in, or from the PIN-dialog library itself over a
// card manager that prints them.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/Locations.h"
#include "jvo_testkit/MemoryScan.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/PinScan.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/SigningDialogs.h"
#include "jvo_testkit/TestCard.h"

namespace pin_memory_test {

using jvo_testkit::PinAnswer;

using jvo_testkit::LinesStartingWith;

std::string RandomPin() { return jvo_testkit::RandomDigits(12); }

// The card with the signer's key under a PIN of its own, the PIN-dialog and signing-dialogs
// stand-ins and the settings naming the card module stand-in; nothing of the library runs in
// this process.
struct ScanCard {
  explicit ScanCard(const std::string& name = "pin-memory")
      : holder(padestest::Pki().EndEntity(name, "/C=CZ/CN=PIN Memory")), dialogs(home.path()) {
    card.CreateToken("Scan Card", "87654321", pin);
    card.Import("Scan Card", pin, "privkey", holder.keyDer, "01", "holder");
    card.Import("Scan Card", pin, "cert", holder.certDer, "01", "holder");
    apitest::WriteSettings("[PKCS11]\npath=" + jvo_testkit::TestCard::StandInModule() + "\n");
    jvo_testkit::DialogAnswers answers;
    answers.yes = true;  // try once more after the wrong PIN
    dialogs.SetAnswers(answers);
  }

  // The PIN-dialog library in the stand-in's place, over a card manager whose PIN mode prints
  // the wrong PIN, then the right one.
  void InstallPinDialogLibrary() {
    const std::string library = jvo::locations::PinDialogLibrary();
    const std::string program = jvo::locations::CardManagerProgram();
    ASSERT_EQ(unlink(library.c_str()), 0);
    ASSERT_EQ(symlink(JVO_PINDIALOG_LIBRARY, library.c_str()), 0);
    jvo_testkit::RunOk({"mkdir", "-p", program.substr(0, program.rfind('/'))});
    jvo_testkit::ReplaceFile(program + ".pins", wrongPin + "\n" + pin + "\n");
    jvo_testkit::ReplaceFile(program,
                             "#!/bin/sh\n"
                             "n=$(cat \"$0.count\" 2>/dev/null || echo 0)\n"
                             "echo $((n + 1)) > \"$0.count\"\n"
                             "sed -n \"$((n + 1))p\" \"$0.pins\" | tr -d '\\n'\n",
                             0700);
  }
  size_t CardManagerRuns() const {
    const std::string count = jvo::locations::CardManagerProgram() + ".count";
    return jvo_testkit::FileExists(count) ? std::stoul(jvo_testkit::ReadFile(count)) : 0;
  }

  const std::string pin = RandomPin();
  const std::string wrongPin = RandomPin();
  const jvo_testkit::PkiCert& holder;
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog pinDialog;
  jvo_testkit::TempDir home;
  jvo_testkit::SigningDialogs dialogs;
};

TEST(PinMemory, GoneFromTheCallerOnceSigned) {
  ScanCard c;
  const std::string output = c.home / "signed.pdf";
  const std::vector<std::string> pnw = {"pnw", JVO_PENWICK_LIBRARY, c.home.path(), c.holder.certPem};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* signing;
    bool pinDialogLibrary;
    bool loginLost;  // the card loses the login before the signature: the kept PIN logs in again
  } cases[] = {
      {"Pnw", pnw, "CALL PnwSignCadesDetached 0", false, false},
      {"Pnw, the login lost before the signature", pnw, "CALL PnwSignCadesDetached 0", false, true},
      {"JVOPDF_",
       {"jvopdf", JVO_PENWICK_LIBRARY, c.home.path(), jvo_testkit::TestCard::StandInModule(), c.holder.certDer,
        apitest::A4Pdf(), output},
       "CALL JVOPDF_SignToFile 0", false, true},
      // Last: it puts the PIN-dialog library in the stand-in's place for good.
      {"Pnw with the PIN-dialog library", pnw, "CALL PnwSignCadesDetached 0", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.pinDialog.SetAnswers({PinAnswer::Pin(c.wrongPin), PinAnswer::Pin(c.pin)});
    if (k.pinDialogLibrary) c.InstallPinDialogLibrary();
    const jvo_testkit::CardBehaviour plain;
    c.card.SetBehaviour("Scan Card",
                        k.loginLost ? plain.LosingLoginAt("C_Sign", CKR_USER_NOT_LOGGED_IN, &plain) : plain);
    c.card.StartTrace();
    std::vector<std::string> argv = {JVO_PIN_SCAN_CLIENT};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    argv.push_back(jvo_testkit::MaskedSecret::Masked(c.pin, 0x5a));
    argv.push_back(jvo_testkit::MaskedSecret::Masked(c.wrongPin, 0xa7));
    const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv);
    // A caller that dlcloses the library also exits cleanly.
    EXPECT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
    EXPECT_EQ(LinesStartingWith(r.out, k.signing).size(), 1u) << r.out;
    EXPECT_EQ(LinesStartingWith(r.out, "VALUE dlclose 0").size(), 1u) << r.out;
    if (k.pinDialogLibrary)
      EXPECT_EQ(c.CardManagerRuns(), 2u);
    else
      EXPECT_EQ(padestest::CountOf(c.pinDialog.Calls(), "PINDialogP kind=1 who=1 pin"), 2u);
    EXPECT_TRUE(jvo_testkit::PinScanFoundNoPin(r.out)) << r.err;
    // The wrong PIN, the right one and, after the lost login, the right one again.
    EXPECT_EQ(padestest::CountOf(c.card.Calls(), "C_Login token="), k.loginLost ? 3u : 2u);
  }
}

// A core file of the signing process taken while the card signs (the test kit's jvo_core_dump,
// which takes what the kernel's core dump takes, run by the card module just before C_Sign, while
// the process waits for it): the PIN typed into the PIN window (the
// card manager's PIN mode through the PIN-dialog library), which the login keeps for its
// operation, is nowhere in it, as bytes, UTF-16 or UTF-32 text; what the process holds besides
// (its arguments) is. The signature is made all the same.
TEST(PinMemory, NotInACoreTakenAtTheSignature) {
  ScanCard c("pin-core");
  c.InstallPinDialogLibrary();
  // The card manager's PIN mode gives the right PIN at once.
  jvo_testkit::ReplaceFile(jvo::locations::CardManagerProgram() + ".pins", c.pin + "\n");
  const std::string output = c.home / "signed.pdf";
  const std::vector<std::string> pnw = {"pnw", JVO_PENWICK_LIBRARY, c.home.path(), c.holder.certPem};
  const std::vector<std::string> jvopdf = {"jvopdf", JVO_PENWICK_LIBRARY, c.home.path(),
                                           jvo_testkit::TestCard::StandInModule(), c.holder.certDer,
                                           apitest::A4Pdf(), output};
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* signing;
  } cases[] = {{"Pnw", pnw, "CALL PnwSignCadesDetached 0"}, {"JVOPDF_", jvopdf, "CALL JVOPDF_SignToFile 0"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    jvo_testkit::TempDir cores("jvo-pin-core");
    jvo_testkit::RunOk({"rm", "-f", jvo::locations::CardManagerProgram() + ".count"});
    jvo_testkit::CardBehaviour atSign;
    atSign.commandAt = "C_Sign";
    atSign.command = std::string(JVO_CORE_DUMP) + " $PPID " + cores / "core.signing" + " 2> " + cores / "dump.log";
    c.card.SetBehaviour("Scan Card", atSign);
    std::vector<std::string> argv = {JVO_PIN_SCAN_CLIENT};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    const std::string masked = jvo_testkit::MaskedSecret::Masked(c.pin, 0x5a);
    argv.push_back(masked);
    const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv);
    c.card.ClearBehaviour("Scan Card");
    EXPECT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
    EXPECT_EQ(LinesStartingWith(r.out, k.signing).size(), 1u) << r.out;
    EXPECT_EQ(c.CardManagerRuns(), 1u);
    std::vector<std::string> texts = jvo_testkit::SecretForms(c.pin);
    texts.push_back(masked);
    uint64_t size = 0;
    const std::vector<bool> found = jvo_testkit::FoundInFile(cores / "core.signing", texts, &size);
    ASSERT_GT(size, 1u << 20) << jvo_testkit::ReadFile(cores / "dump.log");
    EXPECT_EQ(found, (std::vector<bool>{false, false, false, true})) << "the PIN as bytes, UTF-16, UTF-32; the arguments";
  }
}

}  // namespace pin_memory_test
