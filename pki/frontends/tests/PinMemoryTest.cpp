// The PIN does not stay in a caller of the PKI library: a program signs through the C interface
// (a wrong PIN first, then the right one) and searches its own writable memory for both PINs as
// bytes, UTF-16 and UTF-32 text, once signed and again after JVOpki_UnInitialize and dlclose;
// then it puts them into its heap on purpose, where the same search must find them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "jvo_testkit/MemoryScan.h"
#include "jvo_testkit/PinScan.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace pin_memory_test {

using jvo_testkit::LinesStartingWith;

std::string RandomPin() { return jvo_testkit::RandomDigits(12); }

TEST(PinMemory, GoneFromTheCallerOnceSigned) {
  const std::string pin = RandomPin(), wrongPin = RandomPin();
  jvo_testkit::PkiEnvironment env;
  env.Card().CreateToken("Scan Card", "87654321", pin);
  jvo_testkit::TestPki pki(env.Home() + "/pki");
  jvo_testkit::CertSpec spec;
  spec.subject = "/CN=PIN Memory";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  const jvo_testkit::PkiCert& signer = pki.Issue("signer", spec);
  env.Card().Import("Scan Card", pin, "cert", signer.certDer, "0a0b", "signer");
  env.Card().Import("Scan Card", pin, "privkey", signer.keyDer, "0a0b", "signer key");
  const std::string library = env.LibraryFolder() + "/libjvopkijni.so";
  ASSERT_EQ(symlink(JVO_PKI_LIBRARY, library.c_str()), 0);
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

}  // namespace pin_memory_test
