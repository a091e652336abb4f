// The PKI library and the signing library loaded into one process by a plain C caller (as the
// native-messaging host may load them), both over the same card module: either may start first,
// each signs, either may stop while the other goes on signing, and what other code of the process
// does with OpenSSL's engine list changes none of that. The signatures are checked with openssl,
// the PIN prompts counted at the PIN-dialog stand-in, the module's calls read in the card-module
// stand-in's trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"

namespace two_libraries_test {

namespace {

constexpr const char* kLabel = "Two Libraries";
constexpr const char* kUserPin = "1234";

// The content of a Base64 CMS signature as `openssl cms -verify` gives it ("" when it fails).
std::string VerifiedContent(const std::string& base64File, const std::string& chain, const std::string& folder) {
  jvo_testkit::RunOk({"sh", "-c", "base64 -d < \"$1\" > \"$2\"", "sh", base64File, folder + "/verify.der"});
  const jvo_testkit::CommandResult r =
      jvo_testkit::RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", folder + "/verify.der",
                               "-CAfile", chain, "-purpose", "any", "-out", folder + "/verify.content"});
  return r.exitCode == 0 ? jvo_testkit::ReadFile(folder + "/verify.content") : std::string();
}

// The card with the signer's key and certificate, both libraries in their folder beside OpenSSL's
// PKCS#11 engine and the dialogs.
class TwoLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Card().CreateToken(kLabel, "87654321", kUserPin);
    jvo_testkit::CertSpec spec;
    spec.subject = "/CN=Two Libraries Signer";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    cert = &pki.Issue("two", spec);
    env.Card().Import(kLabel, kUserPin, "cert", cert->certDer, "2121", "two");
    env.Card().Import(kLabel, kUserPin, "privkey", cert->keyDer, "2121", "two key");
    ASSERT_EQ(symlink(JVO_PKI_LIBRARY, pkiLibrary.c_str()), 0);
    ASSERT_EQ(symlink(JVO_PENWICK_LIBRARY, pnwLibrary.c_str()), 0);
  }

  // Runs the program with the library `first` started first and the program's own use of OpenSSL's
  // engines ("" none); every call must succeed, and `order` names the library of each signature
  // in turn. Each signature verifies, each took one PIN prompt, and the module's last call is its
  // C_Finalize, made `finalized` times in all.
  void Run(const std::string& first, const std::string& use, const std::vector<std::string>& order, size_t finalized) {
    SCOPED_TRACE(first + " first" + (use.empty() ? "" : ", " + use));
    env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    env.Card().StartTrace();
    const std::string out = dir / ("out-" + first + "-" + use);
    jvo_testkit::RunOk({"mkdir", "-p", out});
    std::vector<std::string> argv = {JVO_TWO_LIBRARIES, first, env.LibraryFolder(), pkiLibrary, pnwLibrary,
                                     cert->certPem, "both libraries", out};
    if (!use.empty()) argv.insert(argv.end(), {use, JVO_SYSTEM_PKCS11_ENGINE, env.Card().StandInModule(), "id_2121"});
    const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv);
    ASSERT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
    const std::vector<std::string> calls = jvo_testkit::LinesStartingWith(r.out, "CALL ");
    ASSERT_FALSE(calls.empty()) << r.out;
    for (const std::string& call : calls) EXPECT_EQ(call.substr(call.rfind(' ')), " 0") << call << "\n" << r.out;
    for (size_t n = 0; n < order.size(); ++n) {
      const std::string file = out + "/" + std::to_string(n + 1) + "-" + order[n] + ".b64";
      ASSERT_TRUE(jvo_testkit::FileExists(file)) << file << "\n" << r.out;
      std::string base64 = jvo_testkit::ReadFile(file);
      if (order[n] == "pki") {
        // A JSON reply: the signature is its Data.
        jvo_testkit::CommandOptions options;
        options.input = base64;
        base64 = jvo_testkit::RunOk({"jq", "-j", ".Data"}, options).out;
        jvo_testkit::WriteFile(file, base64);
      }
      EXPECT_EQ(VerifiedContent(file, pki.ChainPem("two", true), dir.path()), "both libraries") << file;
    }
    EXPECT_FALSE(jvo_testkit::FileExists(out + "/" + std::to_string(order.size() + 1) + "-pki.b64"));
    EXPECT_FALSE(jvo_testkit::FileExists(out + "/" + std::to_string(order.size() + 1) + "-pnw.b64"));
    int prompts = 0;
    for (const std::string& c : env.Pin().Calls()) prompts += c.rfind("PINDialogP", 0) == 0;
    EXPECT_EQ(prompts, static_cast<int>(order.size()));
    // Nothing reaches the module once it is finalised for good.
    const std::vector<std::string> trace = env.Card().Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "C_Finalize");
    EXPECT_EQ(static_cast<size_t>(std::count(trace.begin(), trace.end(), "C_Finalize")), finalized);
  }

  jvo_testkit::PkiEnvironment env;
  jvo_testkit::TempDir dir{"jvo-two"};
  jvo_testkit::TestPki pki{dir / "pki"};
  const jvo_testkit::PkiCert* cert = nullptr;
  const std::string pkiLibrary = env.LibraryFolder() + "/libjvopkijni.so";
  const std::string pnwLibrary = env.LibraryFolder() + "/libjvopenwick.so";
};

// Signatures in the order of the program: first, second, second (the first stopped), first
// (started again), second, first (the second stopped).
std::vector<std::string> Alternating(const std::string& first) {
  return first == "pki" ? std::vector<std::string>{"pki", "pnw", "pnw", "pki", "pnw", "pki"}
                        : std::vector<std::string>{"pnw", "pki", "pki", "pnw", "pki", "pnw"};
}

}  // namespace

TEST_F(TwoLibraries, BothSignInOneProcessWhicheverStartsOrStopsFirst) {
  for (const char* first : {"pki", "pnw"}) Run(first, "", Alternating(first), 1);
}

// Other code of the process takes every engine out of OpenSSL's list between the two starts, or
// loads an engine "pkcs11" of its own and finishes it (which finalises the module) before or
// after the libraries started: the libraries' use of the card neither depends on that list nor
// blocks the program's engine, and the module is finalised once the last library stops.
TEST_F(TwoLibraries, OtherCodeUsingOpenSslsEngines) {
  for (const char* first : {"pki", "pnw"}) {
    const std::string second = std::string(first) == "pki" ? "pnw" : "pki";
    Run(first, "remove", Alternating(first), 1);
    // first, second, (the program's engine finished) first, second, (the first stopped) second.
    const std::vector<std::string> order = {first, second, first, second, second};
    Run(first, "own-first", order, 2);
    Run(first, "own-later", order, 2);
  }
}

}  // namespace two_libraries_test
