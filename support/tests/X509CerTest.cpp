#include "jvo/X509Cer.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/PolicyPaths.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace x509_cer_test {

using jvo_testkit::AsnTime;
using jvo_testkit::CertSpec;
using jvo_testkit::kDay;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunShell;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;
using jvo_testkit::WriteFile;

namespace {

X509* LoadCert(const std::string& path) {
  JVO_Param in{const_cast<char*>(path.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  return JVO_Param_X509Open(&in, JVO_PARAM_IN);
}

STACK_OF(X509)* StackOf(const std::string& path) {
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, LoadCert(path));
  return certs;
}

// A root and an intermediate with leaves that are valid, expired, not yet valid, or issued by
// a CA outside the trust.
class Verify : public jvo_support_test::Traced {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir("jvo-verify");
    s_pki = new TestPki(s_dir->path() + "/pki", TestPki::Options{true});
    s_pki->EndEntity("valid");
    CertSpec ee;
    ee.keyUsage = "critical,digitalSignature,nonRepudiation";
    CertSpec expired = ee;
    expired.notBefore = AsnTime(-5 * kDay);
    expired.notAfter = AsnTime(-1 * kDay);
    s_pki->Issue("expired", expired);
    CertSpec notYet = ee;
    notYet.notBefore = AsnTime(5 * kDay);
    notYet.notAfter = AsnTime(30 * kDay);
    s_pki->Issue("notyet", notYet);
    CertSpec other;
    other.selfSigned = true;
    other.ca = true;
    other.key = "other";
    other.subject = "/C=CZ/O=Elsewhere/CN=Other Root";
    other.notBefore = AsnTime(-10 * kDay);
    s_pki->Issue("otherca", other);
    CertSpec wrong = ee;
    wrong.issuer = "otherca";
    s_pki->Issue("wrongissuer", wrong);
  }
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_dir;
  }
  void SetUp() override {
    Traced::SetUp();
    JVO_OpenSSL_Crypto_Startup();
  }
  static std::string Pem(const std::string& name) { return s_pki->Get(name).certPem; }

  // `openssl verify -CAfile root -untrusted intermediate [-attime T]`: true when it accepts.
  static bool OpensslVerifies(const std::string& name, std::time_t at = 0) {
    std::vector<std::string> args = {"openssl", "verify", "-CAfile", Pem("root"), "-untrusted",
                                     Pem("intermediate")};
    if (at) args.insert(args.end(), {"-attime", std::to_string((long long)at)});
    args.push_back(Pem(name));
    return RunCommand(args).exitCode == 0;
  }

  // The certificate's notBefore in seconds, as `date` reads `openssl x509 -startdate`.
  static std::time_t NotBefore(const std::string& name) {
    std::string out = RunShell("date -u -d \"$(openssl x509 -noout -startdate -in '" + Pem(name) +
                               "' | cut -d= -f2)\" +%s")
                          .out;
    return (std::time_t)std::stoll(out);
  }

  static TempDir* s_dir;
  static TestPki* s_pki;
};
TempDir* Verify::s_dir = nullptr;
TestPki* Verify::s_pki = nullptr;

const char* const kLeaves[] = {"valid", "expired", "notyet", "wrongissuer", "intermediate",
                               "root", "otherca"};

TEST_F(Verify, JvoParAgreesWithOpensslVerifyNow) {
  std::string root = Pem("root"), inter = Pem("intermediate");
  JVO_Param trusted{const_cast<char*>(root.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param intermediates{const_cast<char*>(inter.c_str()), 0,
                          JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  const bool expected[] = {true, false, false, false, true, true, false};
  for (size_t i = 0; i < sizeof kLeaves / sizeof kLeaves[0]; ++i) {
    SCOPED_TRACE(kLeaves[i]);
    std::string pem = Pem(kLeaves[i]);
    JVO_Param cert{const_cast<char*>(pem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
    bool ours = JVO_X509Cer_Verify_JvoPar(&cert, &trusted, &intermediates) == 0;
    EXPECT_EQ(ours, OpensslVerifies(kLeaves[i]));
    EXPECT_EQ(ours, expected[i]);
    ERR_clear_error();
  }
  // Without the intermediate the leaf has no path.
  std::string valid = Pem("valid");
  JVO_Param cert{const_cast<char*>(valid.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  EXPECT_EQ(JVO_X509Cer_Verify_JvoPar(&cert, &trusted, nullptr), -1);
  ERR_clear_error();
}

// RFC 5280 6.1 from the initial policy set any-policy: the CAs' policy constraints hold, as
// `openssl verify -policy_check -policy anyPolicy -x509_strict` finds.
TEST_F(Verify, PolicyConstraintsOfThePathHold) {
  CertSpec leaf;
  leaf.keyUsage = "critical,digitalSignature,nonRepudiation";
  STACK_OF(X509)* trusted = StackOf(Pem("root"));
  int refused = 0;
  for (const jvo_testkit::PolicyPath& path : jvo_testkit::MakePolicyPaths(*s_pki, "root", "pol", leaf)) {
    SCOPED_TRACE(path.name);
    STACK_OF(X509)* cas = sk_X509_new_null();
    for (const std::string& ca : path.cas) sk_X509_push(cas, LoadCert(Pem(ca)));
    X509* cert = LoadCert(Pem(path.leaf));
    const std::string verdict = jvo_testkit::OpensslPolicyVerdict(*s_pki, "root", path, {"-x509_strict"});
    const bool ours = JVO_X509Cer_Verify(cert, trusted, cas, 0) == 0;
    EXPECT_EQ(ours, verdict == "OK") << verdict;
    refused += ours ? 0 : 1;
    ERR_clear_error();
    X509_free(cert);
    sk_X509_pop_free(cas, X509_free);
  }
  EXPECT_GT(refused, 0);
  sk_X509_pop_free(trusted, X509_free);
}

TEST_F(Verify, AgreesWithOpensslVerifyAtAGivenTime) {
  const std::time_t past = std::time(nullptr) - 3 * kDay;
  STACK_OF(X509)* trusted = StackOf(Pem("root"));
  STACK_OF(X509)* intermediates = StackOf(Pem("intermediate"));
  struct Case {
    const char* name;
    bool atNotBefore;  // time -1: the certificate's own notBefore
    bool expected;
  } cases[] = {
      {"valid", false, false},   // not yet valid three days ago
      {"expired", false, true},  // valid then
      {"notyet", false, false},     {"wrongissuer", false, false},
      {"valid", true, true},        {"expired", true, true},
      {"notyet", true, true},       {"wrongissuer", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.atNotBefore ? " at notBefore" : " three days ago"));
    X509* cert = LoadCert(Pem(c.name));
    ASSERT_NE(cert, nullptr);
    bool ours = JVO_X509Cer_Verify(cert, trusted, intermediates, c.atNotBefore ? -1 : past) == 0;
    EXPECT_EQ(ours, OpensslVerifies(c.name, c.atNotBefore ? NotBefore(c.name) : past));
    EXPECT_EQ(ours, c.expected);
    X509_free(cert);
    ERR_clear_error();
  }
  sk_X509_pop_free(trusted, X509_free);
  sk_X509_pop_free(intermediates, X509_free);
}

TEST_F(Verify, JvoParAgreesWithOpensslVerifyWhenTheClockIsInThePast) {
  const std::time_t past = std::time(nullptr) - 3 * kDay;
  jvo_testkit::CommandOptions options;
  options.env = jvo_testkit::FakeTimeEnv("@" + std::to_string(past));
  options.timeoutSeconds = 60;
  // libfaketime is preloaded ahead of the sanitizer runtime; the allocator is kept from reading
  // the clock (through libfaketime) on frees, which it does to pace returning memory.
  const char* asan = getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + ":verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1";
  for (const char* name : {"valid", "expired", "notyet", "wrongissuer"}) {
    SCOPED_TRACE(name);
    // A hang of a sanitized program under libfaketime, met once in thousands of runs, has its
    // stacks noted on stderr and gets one more try: the check itself keeps no state.
    const std::vector<std::string> command = {JVO_VERIFY_TOOL, Pem(name), Pem("root"), Pem("intermediate")};
    auto r = RunCommand(command, options);
    if (r.err.find("[killed after time-out]") != std::string::npos) r = RunCommand(command, options);
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << r.out << r.err;
    EXPECT_EQ(r.exitCode == 0, OpensslVerifies(name, past));
    EXPECT_EQ(r.exitCode == 0, std::string(name) == "expired");
  }
}

TEST_F(Verify, TrustAnchorsOwnSignatureIsChecked) {
  // A root whose signature is damaged: `openssl verify` accepts it unless asked to check it.
  std::string der = ReadFile(s_pki->Root().certDer);
  der.back() ^= 0x01;
  std::string bad = m_traceDir / "badroot.der";
  std::string badPem = m_traceDir / "badroot.pem";
  WriteFile(bad, der);
  ASSERT_EQ(RunCommand({"openssl", "x509", "-inform", "DER", "-in", bad, "-out", badPem}).exitCode,
            0);
  EXPECT_EQ(RunCommand({"openssl", "verify", "-CAfile", badPem, badPem}).exitCode, 0);
  EXPECT_NE(
      RunCommand({"openssl", "verify", "-check_ss_sig", "-CAfile", badPem, badPem}).exitCode, 0);

  X509* root = LoadCert(badPem);
  STACK_OF(X509)* trusted = StackOf(badPem);
  EXPECT_EQ(JVO_X509Cer_Verify(root, trusted, nullptr, 0), -1);
  EXPECT_TRUE(Traces("chyba='certificate signature failure'")) << Dump();
  X509_free(root);
  sk_X509_pop_free(trusted, X509_free);
  ERR_clear_error();
}

TEST_F(Verify, MissingArgumentsFail) {
  X509* leaf = LoadCert(Pem("valid"));
  STACK_OF(X509)* empty = sk_X509_new_null();
  EXPECT_EQ(JVO_X509Cer_Verify(leaf, empty, nullptr, 0), -1);  // no trust anchor
  EXPECT_EQ(JVO_X509Cer_Verify(leaf, nullptr, nullptr, 0), -1);
  EXPECT_EQ(JVO_X509Cer_Verify(nullptr, empty, nullptr, 0), -1);
  EXPECT_TRUE(Traces("parametr funkce 'cert' nebo 'ss_certs'"));
  sk_X509_free(empty);
  X509_free(leaf);

  std::string root = Pem("root");
  JVO_Param trusted{const_cast<char*>(root.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  EXPECT_EQ(JVO_X509Cer_Verify_JvoPar(nullptr, &trusted, nullptr), -1);
  JVO_Param absent{const_cast<char*>("/nonexistent.pem"), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  EXPECT_EQ(JVO_X509Cer_Verify_JvoPar(&absent, &trusted, nullptr), -1);
  EXPECT_TRUE(Traces("funkce JVO_Param_X509Open"));
  JVO_Param text{const_cast<char*>(root.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_TEXT};
  JVO_Param cert{const_cast<char*>(root.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  EXPECT_EQ(JVO_X509Cer_Verify_JvoPar(&cert, &text, nullptr), -1);
  EXPECT_TRUE(Traces("funkce JVO_Param_X509StackOpen"));
  ERR_clear_error();
}

TEST_F(Verify, FailedCallLeavesItsTrailAndErrorStackInTheDumpFile) {
  // A program that starts tracing with the default dump folder under JVO_DIR_BASE.
  jvo_bt_cleanup();
  TempDir base;
  ASSERT_EQ(RunCommand({"mkdir", "-p", base / "log/debug"}).exitCode, 0);
  setenv("JVO_DIR_BASE", base.path().c_str(), 1);
  jvo_bt_init(nullptr, "verifier", nullptr, 0);
  unsetenv("JVO_DIR_BASE");
  jvo_bt_register_ext(1, "OpenSSL", JVO_OpenSSL_ErrorText, nullptr);

  std::string root = Pem("root"), inter = Pem("intermediate");
  JVO_Param trusted{const_cast<char*>(root.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param intermediates{const_cast<char*>(inter.c_str()), 0,
                          JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  std::string valid = Pem("valid"), expired = Pem("expired");
  JVO_Param good{const_cast<char*>(valid.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param bad{const_cast<char*>(expired.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};

  ASSERT_EQ(JVO_X509Cer_Verify_JvoPar(&good, &trusted, &intermediates), 0);
  EXPECT_EQ(Dump().find("JVO_X509Cer_Verify"), std::string::npos) << "a success leaves nothing";

  ASSERT_EQ(JVO_X509Cer_Verify_JvoPar(&bad, &trusted, &intermediates), -1);
  EXPECT_EQ(jvo_bt_is_err(), 1);
  std::string path = jvo_support_test::Take(jvo_bt_dump(nullptr));
  ASSERT_EQ(path.rfind(base / "log/debug/verifier_", 0), 0u) << path;
  std::string dump = ReadFile(path);
  for (const char* text :
       {"<JVO_X509Cer_Verify_JvoPar @ jvo_x509cer:", "  <JVO_X509Cer_Verify @ jvo_x509cer:",
        "certifikat: '/CN=expired'", "korenovy certifikat: '/C=CZ/O=JVO Test/CN=JVO Test Root CA'",
        "mezilehly certifikat: '/C=CZ/O=JVO Test/CN=JVO Test Issuing CA'",
        "========================== ERROR ==========================",
        "funkce='verify_cb' chyba='certificate has expired'", "  </JVO_X509Cer_Verify ",
        "</JVO_X509Cer_Verify_JvoPar "})
    EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), ERR_LIB_X509) << "the caller still finds the error";
  ERR_clear_error();
}

}  // namespace

}  // namespace x509_cer_test
