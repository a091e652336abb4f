// The PKI library and the signing library loaded into one process by a plain C caller (as the
// native-messaging host may load them), both over the same card module: either may start first,
// each signs, either may stop while the other goes on signing. The signatures are checked with
// openssl, the PIN prompts counted at the PIN-dialog stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace

TEST(TwoLibraries, BothSignInOneProcessWhicheverStartsOrStopsFirst) {
  jvo_testkit::PkiEnvironment env;
  env.Card().CreateToken(kLabel, "87654321", kUserPin);
  jvo_testkit::TempDir dir("jvo-two");
  jvo_testkit::TestPki pki(dir / "pki");
  jvo_testkit::CertSpec spec;
  spec.subject = "/CN=Two Libraries Signer";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  const jvo_testkit::PkiCert& cert = pki.Issue("two", spec);
  env.Card().Import(kLabel, kUserPin, "cert", cert.certDer, "2121", "two");
  env.Card().Import(kLabel, kUserPin, "privkey", cert.keyDer, "2121", "two key");
  // Both libraries in their folder, beside OpenSSL's PKCS#11 engine and the dialogs.
  const std::string pkiLibrary = env.LibraryFolder() + "/libjvopkijni.so";
  const std::string pnwLibrary = env.LibraryFolder() + "/libjvopenwick.so";
  ASSERT_EQ(symlink(JVO_PKI_LIBRARY, pkiLibrary.c_str()), 0);
  ASSERT_EQ(symlink(JVO_PENWICK_LIBRARY, pnwLibrary.c_str()), 0);

  for (const char* first : {"pki", "pnw"}) {
    SCOPED_TRACE(std::string(first) + " first");
    env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    const std::string out = dir / (std::string("out-") + first);
    jvo_testkit::RunOk({"mkdir", "-p", out});
    const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
        {JVO_TWO_LIBRARIES, first, env.LibraryFolder(), pkiLibrary, pnwLibrary, cert.certPem, "both libraries", out});
    ASSERT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
    // Every call succeeds: starts, signatures, stops (the first one's stop comes before the second
    // library's next signature, and the first starts again while the second still runs).
    const std::vector<std::string> calls = jvo_testkit::LinesStartingWith(r.out, "");
    ASSERT_FALSE(calls.empty());
    for (const std::string& call : calls) EXPECT_EQ(call.substr(call.rfind(' ')), " 0") << call << "\n" << r.out;
    // Six signatures, in the order of the program: first, second, second (the first stopped),
    // first (started again), second, first (the second stopped).
    const bool pkiFirst = std::string(first) == "pki";
    const std::vector<std::string> order = pkiFirst
        ? std::vector<std::string>{"pki", "pnw", "pnw", "pki", "pnw", "pki"}
        : std::vector<std::string>{"pnw", "pki", "pki", "pnw", "pki", "pnw"};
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
    int prompts = 0;
    for (const std::string& c : env.Pin().Calls()) prompts += c.rfind("PINDialogP", 0) == 0;
    EXPECT_EQ(prompts, static_cast<int>(order.size()));
  }
}

}  // namespace two_libraries_test
