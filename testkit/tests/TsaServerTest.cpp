#include <gtest/gtest.h>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"

using namespace jvo_testkit;

namespace {

struct Exchange {
  std::string data, query, reply;
};

// A query for a file of random data made by `openssl ts -query`, posted to the authority.
Exchange Ask(const TempDir& dir, TsaServer& tsa, std::vector<std::string> queryArgs = {}) {
  Exchange x;
  x.data = dir / "data.bin";
  x.query = dir / "q.tsq";
  x.reply = dir / "r.tsr";
  WriteFile(x.data, RandomBytes(100));
  std::vector<std::string> argv = {"openssl", "ts", "-query", "-data", x.data, "-sha256", "-cert",
                                   "-out", x.query};
  argv.insert(argv.end(), queryArgs.begin(), queryArgs.end());
  RunOk(argv);
  WriteFile(x.reply, tsa.Post(ReadFile(x.query)));
  return x;
}

CommandResult VerifyAgainstQuery(const TsaServer& tsa, const Exchange& x) {
  return RunCommand({"openssl", "ts", "-verify", "-queryfile", x.query, "-in", x.reply, "-CAfile",
                     tsa.CaFile()});
}

std::string ReplyText(const Exchange& x) {
  return RunOk({"openssl", "ts", "-reply", "-in", x.reply, "-text"}).out;
}

}  // namespace

TEST(TsaServer, AnswersQueriesThatOpensslVerifies) {
  TempDir dir;
  TestPki pki(dir / "pki", TestPki::Options{true});
  TsaOptions options;
  options.accuracy = "secs:2";
  options.clockPrecisionDigits = 3;
  options.essCertIdAlg = "sha256";
  TsaServer tsa(pki, dir / "tsa", options);
  tsa.Start();

  Exchange x = Ask(dir, tsa);
  CommandResult r = RunCommand({"openssl", "ts", "-verify", "-data", x.data, "-in", x.reply,
                                "-CAfile", tsa.CaFile()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << tsa.Log();
  EXPECT_NE(r.out.find("Verification: OK"), std::string::npos) << r.out;
  r = VerifyAgainstQuery(tsa, x);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  std::string text = ReplyText(x);
  EXPECT_NE(text.find("Status: Granted."), std::string::npos) << text;
  EXPECT_NE(text.find("Policy OID: 1.3.6.1.4.1.32473.99.1"), std::string::npos) << text;
  EXPECT_NE(text.find("Accuracy: 0x02 seconds"), std::string::npos) << text;
  EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;

  // A query of the wrong type is turned away; the helper reports the status and type.
  HttpReply wrong = HttpPost(tsa.Url(), "text/plain", ReadFile(x.query));
  EXPECT_EQ(wrong.status, 415);
  HttpReply right = HttpPost(tsa.Url(), "application/timestamp-query", ReadFile(x.query));
  EXPECT_EQ(right.status, 200);
  EXPECT_EQ(right.contentType, "application/timestamp-reply");

  // Stopped by its process id: nothing listens on the port afterwards.
  tsa.Stop();
  EXPECT_THROW(HttpPost(tsa.Url(), "application/timestamp-query", ReadFile(x.query)),
               std::runtime_error);
}

TEST(TsaServer, ModesThatProvokeFailures) {
  TempDir dir;
  TestPki pki(dir / "pki", TestPki::Options{true});
  CertSpec plain;  // a signing certificate without the timeStamping usage
  plain.subject = "/C=CZ/O=JVO Test/CN=Not a TSA";
  plain.keyUsage = "critical,digitalSignature,nonRepudiation";
  pki.Issue("plain", plain);

  struct Case {
    const char* name;
    TsaOptions options;
    std::vector<std::string> queryArgs;
    const char* verifyError;  // what `openssl ts -verify -queryfile` complains about
  };
  std::vector<Case> cases(4);
  cases[0].name = "nonce changed";
  cases[0].options.nonce = TsaNonce::Change;
  cases[0].verifyError = "nonce mismatch";
  cases[1].name = "nonce dropped";
  cases[1].options.nonce = TsaNonce::Drop;
  cases[1].verifyError = "nonce not returned";
  cases[2].name = "requested policy ignored";
  cases[2].options.ignoreRequestedPolicy = true;
  cases[2].queryArgs = {"-tspolicy", "1.3.6.1.4.1.32473.99.2"};
  cases[2].verifyError = "policy mismatch";
  cases[3].name = "signed without the timeStamping usage";
  cases[3].options.resignWith = "plain";
  cases[3].verifyError = "unsuitable certificate purpose";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsaServer tsa(pki, dir / (std::string("tsa-") + std::to_string(&c - &cases[0])), c.options);
    tsa.Start();
    Exchange x = Ask(dir, tsa, c.queryArgs);
    CommandResult r = VerifyAgainstQuery(tsa, x);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE((r.out + r.err).find(c.verifyError), std::string::npos) << r.out << r.err;
  }

  // The re-signed token is a good signature by the plain certificate over the TSA's TSTInfo.
  {
    TsaOptions options;
    options.resignWith = "plain";
    TsaServer tsa(pki, dir / "tsa-resign", options);
    tsa.Start();
    Exchange x = Ask(dir, tsa);
    RunOk({"openssl", "ts", "-reply", "-in", x.reply, "-token_out", "-out", dir / "tok.der"});
    CommandResult r = RunOk({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir / "tok.der",
                             "-CAfile", tsa.CaFile(), "-cades", "-binary", "-out", dir / "tst.der"});
    EXPECT_NE(r.err.find("Verification successful"), std::string::npos) << r.err;
    std::string certs = RunOk({"openssl", "pkcs7", "-inform", "DER", "-in", dir / "tok.der",
                               "-print_certs"}).out;
    EXPECT_NE(certs.find("CN = Not a TSA"), std::string::npos) << certs;
    EXPECT_NE(ReplyText(x).find("Policy OID: 1.3.6.1.4.1.32473.99.1"), std::string::npos);
  }
}

TEST(TsaServer, TimeCertificateAndCannedReplies) {
  TempDir dir;
  TestPki pki(dir / "pki", TestPki::Options{true});

  // Under faketime a day ahead the token's time is tomorrow's date.
  {
    TsaOptions options;
    options.faketime = "+1d";
    TsaServer tsa(pki, dir / "tsa-late", options);
    tsa.Start();
    // Tomorrow as of before the request and after the reply (a day may end in between).
    auto tomorrow = [] {
      std::string day = RunOk({"date", "-u", "-d", "+1 day", "+%b %e"}).out;
      day.pop_back();
      return day;
    };
    const std::string before = tomorrow();
    Exchange x = Ask(dir, tsa);
    const std::string after = tomorrow();
    std::string text = ReplyText(x);
    EXPECT_TRUE(text.find("Time stamp: " + before) != std::string::npos ||
                text.find("Time stamp: " + after) != std::string::npos)
        << text;
  }
  // A token without its certificate, though the query asked for it.
  {
    TsaOptions options;
    options.neverIncludeCert = true;
    TsaServer tsa(pki, dir / "tsa-nocert", options);
    tsa.Start();
    Exchange x = Ask(dir, tsa);
    RunOk({"openssl", "ts", "-reply", "-in", x.reply, "-token_out", "-out", dir / "tok.der"});
    std::string certs = RunOk({"openssl", "pkcs7", "-inform", "DER", "-in", dir / "tok.der",
                               "-print_certs"}).out;
    EXPECT_EQ(certs.find("BEGIN CERTIFICATE"), std::string::npos) << certs;
    CommandResult r = RunCommand({"openssl", "ts", "-verify", "-queryfile", x.query, "-in", x.reply,
                                  "-CAfile", tsa.CaFile(), "-untrusted", tsa.Signer().certPem});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  // A fixed reply (status waiting) is served as given.
  {
    const std::string waiting("\x30\x05\x30\x03\x02\x01\x03", 7);
    TsaOptions options;
    options.cannedReply = waiting;
    TsaServer tsa(pki, dir / "tsa-canned", options);
    tsa.Start();
    EXPECT_EQ(tsa.Post("anything"), waiting);
  }
}
