// The PIN does not stay in a caller of the PKI library: a program signs through the C interface
// (a wrong PIN first, then the right one) and searches its own writable memory for both PINs as
// bytes, UTF-16 and UTF-32 text, once signed and again after JVOpki_UnInitialize and dlclose;
// then it puts them into its heap on purpose, where the same search must find them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "DriverText.h"
#include "jvo/Locations.h"
#include "jvo_testkit/MemoryScan.h"
#include "jvo_testkit/PinScan.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace pin_memory_test {

using jvo_testkit::LinesStartingWith;

std::string RandomPin() { return jvo_testkit::RandomDigits(12); }

// The card under this PIN with a signer's certificate and key, and the library in the
// environment's library folder.
struct ScanCard {
  explicit ScanCard(const std::string& userPin)
      : pin(userPin), pki(env.Home() + "/pki"), signer(Signer(pki)), library(env.LibraryFolder() + "/libjvopkijni.so") {
    env.Card().CreateToken("Scan Card", "87654321", pin);
    env.Card().Import("Scan Card", pin, "cert", signer.certDer, "0a0b", "signer");
    env.Card().Import("Scan Card", pin, "privkey", signer.keyDer, "0a0b", "signer key");
    EXPECT_EQ(symlink(JVO_PKI_LIBRARY, library.c_str()), 0);
  }
  static const jvo_testkit::PkiCert& Signer(jvo_testkit::TestPki& pki) {
    jvo_testkit::CertSpec spec;
    spec.subject = "/CN=PIN Memory";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    return pki.Issue("signer", spec);
  }

  const std::string pin;
  jvo_testkit::PkiEnvironment env;
  jvo_testkit::TestPki pki;
  const jvo_testkit::PkiCert& signer;
  const std::string library;
};

TEST(PinMemory, GoneFromTheCallerOnceSigned) {
  const std::string pin = RandomPin(), wrongPin = RandomPin();
  ScanCard card(pin);
  jvo_testkit::PkiEnvironment& env = card.env;
  const jvo_testkit::PkiCert& signer = card.signer;
  const std::string& library = card.library;
  env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(wrongPin), jvo_testkit::PinAnswer::Pin(pin)});

  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
      {JVO_PIN_SCAN_CLIENT, "pki", library, signer.certPem, jvo_testkit::MaskedSecret::Masked(pin, 0x3c),
       jvo_testkit::MaskedSecret::Masked(wrongPin, 0xc5)});
  EXPECT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "CALL JVOpki_Sign "), (std::vector<std::string>{"CALL JVOpki_Sign 8010006b", "CALL JVOpki_Sign 0"}))
      << r.out;
  EXPECT_EQ(LinesStartingWith(r.out, "CALL JVOpki_UnInitialize 0").size(), 1u) << r.out;
  EXPECT_TRUE(jvo_testkit::PinScanFoundNoPin(r.out)) << r.err;
}

// A core file of a JSON caller taken while the card signs its CreateSign (the test kit's
// jvo_core_dump, which takes what the kernel's core dump takes, run by the card module just before
// C_Sign): the PIN typed into the PIN window (the card manager's PIN mode through the PIN-dialog
// library), which the login keeps for its operation, is nowhere in it, as bytes, UTF-16 or UTF-32
// text; the request it signs is. The signature is made all the same.
TEST(PinMemory, NotInACoreTakenAtTheSignature) {
  const std::string pin = RandomPin();
  ScanCard card(pin);
  jvo_testkit::PkiEnvironment& env = card.env;
  const jvo_testkit::PkiCert& signer = card.signer;
  const std::string& library = card.library;
  // The PIN-dialog library itself, over a card manager whose PIN mode prints the PIN.
  const std::string dialog = jvo::locations::PinDialogLibrary();
  const std::string program = jvo::locations::CardManagerProgram();
  ASSERT_EQ(unlink(dialog.c_str()), 0);
  ASSERT_EQ(symlink(JVO_PINDIALOG_LIBRARY, dialog.c_str()), 0);
  jvo_testkit::RunOk({"mkdir", "-p", program.substr(0, program.rfind('/'))});
  jvo_testkit::ReplaceFile(program, "#!/bin/sh\nprintf %s " + pin + "\n", 0700);
  jvo_testkit::TempDir cores("jvo-pin-core");
  jvo_testkit::CardBehaviour atSign;
  atSign.commandAt = "C_Sign";
  atSign.command = std::string(JVO_CORE_DUMP) + " $PPID " + cores / "core.signing" + " 2> " + cores / "dump.log";
  env.Card().SetBehaviour("Scan Card", atSign);
  const std::string data = "Core " + jvo_testkit::RandomDigits(16);
  const std::string request = "{\"Method\": \"CreateSign\", \"IN\": {\"X509PEM\": \"" +
                              pki_driver::Escaped(jvo_testkit::ReadFile(signer.certPem)) + "\", \"Data\": \"" + data +
                              "\"}}";
  jvo_testkit::CommandOptions options;
  options.input = "JVOpki_Initialize\nJVOpki_Reset\nJVOpki_ProcessJSON\ts:" + pki_driver::Escaped(request) +
                  "\tb:1048576\nJVOpki_UnInitialize\n";
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand({JVO_PKI_CLIENT, library}, options);
  EXPECT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "JVOpki_ProcessJSON rc=0 ").size(), 1u) << r.out;
  std::vector<std::string> texts = jvo_testkit::SecretForms(pin);
  texts.push_back(data);
  uint64_t size = 0;
  const std::vector<bool> found = jvo_testkit::FoundInFile(cores / "core.signing", texts, &size);
  ASSERT_GT(size, 1u << 20) << jvo_testkit::ReadFile(cores / "dump.log");
  EXPECT_EQ(found, (std::vector<bool>{false, false, false, true})) << "the PIN as bytes, UTF-16, UTF-32; the content";
}

}  // namespace pin_memory_test
