/*
 * Runs TspClient against real authorities started by the tests and checks the tokens it accepts,
 * the replies it refuses and the settings it rejects before anything is sent. A shared fixture
 * holds the PKI, the transport and the client; Serve() starts an authority and gives the client
 * its address, after which TimeStamp() posts a request and checks the reply. The second argument
 * of TimeStamp() turns these checks on or off. Accepted tokens are also handed to openssl for a
 * second opinion.
 */
#include <gtest/gtest.h>

#include <string>

#include "TspTestSupport.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TimeStampRequest.h"
#include "jvo/tsp/TspClient.h"
#include "jvo_testkit/RecordingLog.h"

namespace tsp_client_test {

using namespace JVOTsp2Lib;
using namespace jvo_testkit;
using namespace tsp_test;

namespace {

// Returns the raw 32 bytes, not hex, because TimeStamp() takes the digest itself.
std::string Sha256(const std::string& data) {
  TspHash h(TspHash::tspHashSHA256);
  h.Update(Bytes(data));
  TspArray<unsigned char> out;
  h.Finish(out);
  return Str(out);
}

// A client of the authority with its CA chain as TSA certificates.
struct Client {
  // The order of the members matters. The PKI is built inside dir, and the client, which is given
  // pointers to http and cas, comes last so that it is destroyed before them.
  TempDir dir;
  TestPki pki{dir / "pki", TestPki::Options{true}};
  TestHttpClient http;
  TspVector<TspCertificate> cas;
  TspClient client;

  // Both CA certificates are added, so the chain from the signer through the intermediate to the
  // root can be completed from cas alone.
  Client() {
    cas.Add(TspCertificate(ReadFile(pki.Intermediate().certPem).c_str()));
    cas.Add(TspCertificate(ReadFile(pki.Root().certPem).c_str()));
    client.SetHttpClient(&http);
    client.SetHashAlgorithm(TspHash::tspHashSHA256);
    client.SetTsaCertificates(&cas);
  }
  // Starts an authority and points the client at it.
  void Serve(TsaServer& tsa) {
    // The authority has to stay alive for the calls that follow. A later Serve() just replaces the
    // address, which lets a test take one client through several authorities.
    tsa.Start();
    client.SetTsaAddress(StlStringW(JVOTsp2Lib::Utils::MultiByte2WideChar(tsa.Url(), "UTF-8").c_str()));
  }
};

using TspClientTest = tsp_test::LibraryTest;

}  // namespace

// The token is checked three ways: by the client itself, by its getters and by openssl, once
// against the digest and once against the data. A second request then changes the policy, drops
// the nonce and does without TSA certificates.
TEST_F(TspClientTest, TokenForASha256HashPassesOpensslVerify) {
  RecordingLog::Clear();
  JVOTsp2_InitializeLogging(RecordingLog::Table());  // before the client makes its logger
  Client s;
  TsaServer tsa(s.pki, s.dir / "tsa");
  s.Serve(tsa);
  const std::string data = RandomBytes(1000);
  const std::string hash = Sha256(data);

  const TspTimeStamp stamp = s.client.TimeStamp(Bytes(hash), 1);
  EXPECT_EQ(s.http.posts, 1);
  EXPECT_EQ(Narrow(s.http.GetRequestContentType()), "application/timestamp-query");
  EXPECT_EQ(Narrow(s.http.GetReplyContentType()), "application/timestamp-reply");
  // Compared as hex so that a failure prints something readable.
  EXPECT_EQ(ToHex(Str(stamp.GetMessageImprint().hashedMessage)), ToHex(hash));
  EXPECT_EQ(stamp.GetNonce().length, 8u);
  EXPECT_EQ(Str(stamp.GetPolicyId().c_str()), "1.3.6.1.4.1.32473.99.1");
  // The authority and the test read the same clock, so a minute leaves room for a slow run.
  EXPECT_LE(std::abs(difftime(stamp.GetTime(), time(nullptr))), 60.0);
  ASSERT_NE(stamp.GetTsaCertificate(), nullptr);

  // This is the bare token without the response around it, which is why openssl gets -token_in.
  WriteFile(s.dir / "token.der", Str(stamp.Encode(0)));
  WriteFile(s.dir / "ca.pem", ReadFile(tsa.CaFile()));
  CommandResult r = RunCommand({"openssl", "ts", "-verify", "-digest", ToHex(hash), "-in", s.dir / "token.der",
                                "-token_in", "-CAfile", s.dir / "ca.pem"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Verification: OK"), std::string::npos) << r.out << r.err;
  WriteFile(s.dir / "data", data);
  r = RunCommand({"openssl", "ts", "-verify", "-data", s.dir / "data", "-in", s.dir / "token.der", "-token_in",
                  "-CAfile", s.dir / "ca.pem"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // The client's log: what it did, at INFO and DEBUG.
  const std::string log = RecordingLog::Dump();
  EXPECT_NE(log.find("TimeStamp(verify:TRUE)"), std::string::npos) << log;
  // The search text stops at "Nonce:" because the value changes with every request.
  EXPECT_NE(log.find("Encode timestamp request (HashAlg:SHA256 CertReq:1 UseNonce:1 Nonce:"), std::string::npos);
  EXPECT_NE(log.find("PolicyId:None)"), std::string::npos);
  EXPECT_NE(log.find("ResponseStatus: granted"), std::string::npos);
  JVOTsp2_InitializeLogging(nullptr);
  JVO_LogHelper::InitRootName(nullptr);

  // Without TSA certificates the token's own certificate checks it; a policy is asked for.
  s.client.SetTsaCertificates(nullptr);
  s.client.SetPolicyId(StlString("1.3.6.1.4.1.32473.99.2"));
  s.client.SetUseNonce(0);
  // The overload with pointer and length; 32 is the size of a SHA-256 digest.
  const TspTimeStamp second = s.client.TimeStamp(reinterpret_cast<const unsigned char*>(hash.data()), 32, 1);
  EXPECT_EQ(Str(second.GetPolicyId().c_str()), "1.3.6.1.4.1.32473.99.2");
  EXPECT_EQ(second.GetNonce().length, 0u);
}

// Each case bends one property of an otherwise proper exchange and names the code it must lead to.
TEST_F(TspClientTest, RepliesTheClientRefuses) {
  Client s;
  CertSpec plain;
  plain.subject = "/CN=Not a TSA";
  plain.keyUsage = "critical,digitalSignature,nonRepudiation";
  s.pki.Issue("plain", plain);
  const std::string hash = Sha256("data");

  struct Case {
    const char* name;
    TsaOptions options;
    const char* policy;
    int code;
  };
  // Sized first and filled by index, since each entry takes default options and then changes a
  // single one.
  std::vector<Case> cases(6);
  cases[0] = {"made ten minutes late", {}, "", TSP_TIME_DIFFERENCE_TOO_LARGE};
  cases[0].options.faketime = "+600";
  cases[1] = {"made ten minutes early", {}, "", TSP_TIME_DIFFERENCE_TOO_LARGE};
  cases[1].options.faketime = "-600";
  cases[2] = {"another nonce", {}, "", TSP_NONCE_INCORRECT};
  cases[2].options.nonce = TsaNonce::Change;
  cases[3] = {"another policy", {}, "1.3.6.1.4.1.32473.99.2", TSP_POLICY_INCORRECT};
  // The authority is asked for one policy and answers with another, so the fault is found in the
  // token and not in the status.
  cases[3].options.ignoreRequestedPolicy = true;
  cases[4] = {"signer without the timeStamping usage", {}, "", TSP_SIGNATURE_VERIFICATION_ERROR};
  // Names the certificate issued above, which may sign but lacks the timeStamping extended usage.
  cases[4].options.resignWith = "plain";
  cases[5] = {"policy the authority does not accept", {}, "1.3.6.1.4.1.32473.99.9", TSP_INVALID_RESPONSE_STATUS};

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TsaServer tsa(s.pki, s.dir / ("tsa" + std::to_string(i)), c.options);
    s.Serve(tsa);
    // An empty string clears the policy left by the case before.
    s.client.SetPolicyId(StlString(c.policy));
    EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(Bytes(hash), 1); }), c.code) << tsa.Log();
    if (i == 4) {  // refused without TSA certificates as well
      s.client.SetTsaCertificates(nullptr);
      EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(Bytes(hash), 1); }), TSP_SIGNATURE_VERIFICATION_ERROR);
      // Put back because the next case uses the same client.
      s.client.SetTsaCertificates(&s.cas);
    }
    // The first four replies are granted tokens that fail only the client's own checks, so with
    // these turned off the same request succeeds.
    if (i < 4) {  // the checks are the caller's choice
      EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(Bytes(hash), 0); }), 0);
    }
  }
}

// Without TSA certificates and with the system's store asked for, the authority must chain to
// one of the system's roots (the file SSL_CERT_FILE names here); intermediates only complete the
// path, a root among them is not trusted.
TEST_F(TspClientTest, AuthorityChainsToTheSystemsRoots) {
  Client s;
  TsaServer tsa(s.pki, s.dir / "tsa");
  s.Serve(tsa);
  const std::string hash = Sha256("data");
  TspVector<TspCertificate> intermediate, both;
  intermediate.Add(TspCertificate(ReadFile(s.pki.Intermediate().certPem).c_str()));
  // A copy, so adding the root to both leaves the list with the intermediate alone unchanged.
  both = intermediate;
  both.Add(TspCertificate(ReadFile(s.pki.Root().certPem).c_str()));
  WriteFile(s.dir / "system.pem", ReadFile(s.pki.Root().certPem));
  // A system store that lacks the root; together with the list that has it, this shows that a
  // helper can't become a trust anchor.
  WriteFile(s.dir / "other-system.pem", ReadFile(s.pki.Intermediate().certPem));
  const struct {
    const char* name;
    const char* systemFile;  // null: the machine's own store
    TspVector<TspCertificate>* helpers;
    int code;
  } cases[] = {
      {"root in the system's store", "system.pem", &intermediate, 0},
      {"path incomplete", "system.pem", nullptr, TSP_SIGNATURE_VERIFICATION_ERROR},
      {"the machine's store", nullptr, &intermediate, TSP_SIGNATURE_VERIFICATION_ERROR},
      {"a root among the helpers", "other-system.pem", &both, TSP_SIGNATURE_VERIFICATION_ERROR},
  };
  // The fixture's constructor has set TSA certificates, so they must be removed before the
  // system's store can decide.
  s.client.SetTsaCertificates(nullptr);
  s.client.SetTrustSystemStore(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round, so the variable doesn't carry over to the next case. The path built in
    // the next statement is a temporary that lasts until Set() returns.
    ScopedEnv env;
    env.Set("SSL_CERT_FILE", c.systemFile ? (s.dir / c.systemFile).c_str() : nullptr);
    s.client.SetTsaIntermediates(c.helpers);
    EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(Bytes(hash), 1); }), c.code);
  }
  s.client.Reset();
  EXPECT_EQ(s.client.GetTrustSystemStore(), 0);
  EXPECT_EQ(s.client.GetTsaIntermediates(), nullptr);
}

// Goes through the arguments and settings one at a time, and the post counter shows that none of
// the refused calls reached the transport.
TEST_F(TspClientTest, SettingsAndArgumentsAreCheckedBeforeSending) {
  Client s;
  const std::string hash = Sha256("data");
  const unsigned char* h = reinterpret_cast<const unsigned char*>(hash.data());
  s.client.SetTsaAddress(StlStringW(L"http://127.0.0.1:1/"));

  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(nullptr, 32, 1); }), TSP_BAD_PARAMETER);
  // SHA-256 is set, so 20 bytes is the wrong length; further down the same 32 bytes become wrong
  // once SHA-512, which needs 64, is chosen.
  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(h, 20, 1); }), TSP_HASH_SIZE_INCORRECT);
  s.client.SetHashAlgorithm(TspHash::tspHashNone);
  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(h, 32, 1); }), TSP_BAD_PARAMETER);
  // 9 stands for a value the library doesn't know, which gets another code than tspHashNone.
  s.client.SetHashAlgorithm(static_cast<TspHash::tspHashAlgorithm>(9));
  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(h, 32, 1); }), TSP_ALGORITHM_NOT_SUPPORTED);
  s.client.SetHashAlgorithm(TspHash::tspHashSHA512);
  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(h, 32, 1); }), TSP_HASH_SIZE_INCORRECT);
  s.client.SetTsaAddress(StlStringW());
  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(h, 64, 1); }), TSP_BAD_PARAMETER);
  s.client.SetHttpClient(nullptr);
  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(h, 64, 1); }), TSP_BAD_PARAMETER);
  EXPECT_EQ(s.http.posts, 0);

  // A transport failure passes through unchanged.
  s.client.SetHttpClient(&s.http);
  s.client.SetHashAlgorithm(TspHash::tspHashSHA256);
  // Nothing is expected to listen on a free port, so the post fails in the transport. It is still
  // counted as one attempt.
  s.client.SetTsaAddress(StlStringW((L"http://127.0.0.1:" + std::to_wstring(FreePort()) + L"/").c_str()));
  EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(h, 32, 1); }), TSP_SERVER_COMMUNICATION_ERROR);
  EXPECT_EQ(s.http.posts, 1);

  // Reset() goes back to defaults and not to zero throughout: the nonce is on again, while the
  // pointers, address and algorithm are cleared.
  s.client.Reset();
  EXPECT_EQ(s.client.GetHttpClient(), nullptr);
  EXPECT_EQ(s.client.GetTsaCertificates(), nullptr);
  EXPECT_EQ(s.client.GetUseNonce(), 1);
  EXPECT_EQ(s.client.GetHashAlgorithm(), TspHash::tspHashNone);
  EXPECT_TRUE(s.client.GetTsaAddress().empty());
}

// Serves prepared bytes in place of real answers, to reach replies that a working authority would
// not give to this request.
TEST_F(TspClientTest, FixedRepliesOfStatusAndForeignTokens) {
  Client s;
  const std::string hash = Sha256("data");
  // A real token for another hash, served later as the answer to every request.
  std::string foreignReply;
  {
    TsaServer tsa(s.pki, s.dir / "tsa");
    tsa.Start();
    TimeStampRequest request;
    request.SetHashAlgorithm(TspHash::tspHashSHA256);
    request.SetMessageImprint(Bytes(Sha256("other data")));
    // Posted directly, without the client, which yields the whole response and leaves s.client
    // unused so far.
    foreignReply = tsa.Post(Str(request.Encode()));
  }
  // The reply opens with 30 82 as its own header, so the search starts at offset 2 and finds the
  // next such header, that of the token. The status between them is too short to use the long
  // length form.
  const std::string token = foreignReply.substr(foreignReply.find("\x30\x82", 2));
  struct Case {
    const char* name;
    // Built by hand as DER. The first reply puts a five-byte status before the token, so its outer
    // length is the token size plus 5: for 1000 bytes that is 1005, or 0x03ED, written as 03 and
    // ED. The literal that contains a zero byte is given an explicit length, as it would otherwise
    // end there.
    std::string reply;
    // The foreign token appears with 1 and with 0: the hash mismatch is found only when checks are
    // on.
    int verify;
    int code;
  } cases[] = {
      {"waiting, with a token", std::string("\x30\x82") + (char)((token.size() + 5) >> 8) +
                                    (char)((token.size() + 5) & 0xFF) + std::string("\x30\x03\x02\x01\x03", 5) + token,
       1, TSP_INVALID_RESPONSE_STATUS},
      {"granted without a token", std::string("\x30\x05\x30\x03\x02\x01\x00", 7), 1, TSP_NO_TOKEN},
      {"token of another request, checked", foreignReply, 1, TSP_HASH_INCORRECT},
      {"token of another request, unchecked", foreignReply, 0, 0},
      {"not a reply", "hello", 1, TSP_NO_TOKEN},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsaOptions options;
    options.cannedReply = c.reply;
    TsaServer tsa(s.pki, s.dir / ("canned" + std::to_string(n++)), options);
    s.Serve(tsa);
    EXPECT_EQ(CodeOf([&] { s.client.TimeStamp(Bytes(hash), c.verify); }), c.code);
  }
}

}  // namespace tsp_client_test
