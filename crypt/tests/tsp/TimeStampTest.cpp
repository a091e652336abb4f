#include <gtest/gtest.h>

#include <string>

#include "TspTestSupport.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TimeStampRequest.h"
#include "jvo/tsp/TimeStampResponse.h"
#include "jvo/tsp/TimeStampToken.h"

namespace time_stamp_test {

using namespace JVOTsp2Lib;
using namespace jvo_testkit;
using namespace tsp_test;

namespace {

// DER of a TLV with a short or long length.
std::string Tlv(unsigned char tag, const std::string& content) {
  std::string out(1, (char)tag);
  const size_t n = content.size();
  if (n < 0x80) {
    out += (char)n;
  } else if (n < 0x100) {
    out += "\x81";
    out += (char)n;
  } else {
    out += "\x82";
    out += (char)(n >> 8);
    out += (char)(n & 0xFF);
  }
  return out + content;
}

std::string Integer(int v) { return Tlv(0x02, std::string(1, (char)v)); }

// TimeStampResp { PKIStatusInfo { status, statusString?, failInfo? }, token? }.
std::string Response(int status, const std::string& text, const std::string& failInfoBits,
                     const std::string& token = "") {
  std::string info = Integer(status);
  if (!text.empty()) info += Tlv(0x30, Tlv(0x0C, text));
  if (!failInfoBits.empty()) info += Tlv(0x03, failInfoBits);
  return Tlv(0x30, Tlv(0x30, info) + token);
}

std::string Hash(TspHash::tspHashAlgorithm alg, const std::string& data) {
  TspHash h(alg);
  h.Update(Bytes(data));
  TspArray<unsigned char> out;
  h.Finish(out);
  return Str(out);
}

TimeStampRequest MakeRequest(const std::string& hash, TspHash::tspHashAlgorithm alg = TspHash::tspHashSHA256,
                             bool nonce = true, const std::string& policy = "") {
  TimeStampRequest r;
  r.SetHashAlgorithm(alg);
  r.SetMessageImprint(Bytes(hash));
  r.SetPolicyId(StlString(policy.c_str()));
  if (nonce) r.SetNonceWeak();
  return r;
}

// Posts the request to the authority and decodes the reply.
TimeStampResponse Exchange(TsaServer& tsa, const TimeStampRequest& request, std::string* rawReply = nullptr) {
  const std::string reply = tsa.Post(Str(request.Encode()));
  if (rawReply) *rawReply = reply;
  TimeStampResponse response;
  response.Decode(Bytes(reply));
  return response;
}

using TimeStampTest = tsp_test::LibraryTest;

}  // namespace

TEST_F(TimeStampTest, RequestsEncodeAsOpensslMakesThem) {
  TempDir dir;
  const std::string data = RandomBytes(50);
  struct Row {
    TspHash::tspHashAlgorithm alg;
    const char* flag;
    const char* policy;
    int certReq;
  } rows[] = {{TspHash::tspHashSHA1, "-sha1", "", 1},
              {TspHash::tspHashSHA224, "-sha224", "1.3.6.1.4.1.32473.99.2", 0},
              {TspHash::tspHashSHA256, "-sha256", "", 0},
              {TspHash::tspHashSHA384, "-sha384", "1.3.6.1.4.1.32473.99.1", 1},
              {TspHash::tspHashSHA512, "-sha512", "", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flag);
    const std::string hash = Hash(r.alg, data);
    TimeStampRequest request = MakeRequest(hash, r.alg, false, r.policy);
    request.SetCertReq(r.certReq);
    std::vector<std::string> argv = {"openssl", "ts", "-query", "-digest", ToHex(hash), r.flag, "-no_nonce",
                                     "-out", dir / "q.tsq"};
    if (*r.policy) argv.insert(argv.end(), {"-tspolicy", r.policy});
    if (r.certReq) argv.push_back("-cert");
    RunOk(argv);
    // OpenSSL writes NULL hash parameters; ours are absent (RFC 5754 2), all else is the same.
    const std::string ours = Str(request.Encode());
    WriteFile(dir / "ours.tsq", ours);
    const auto text = [](const std::string& file) {
      return RunOk({"openssl", "ts", "-query", "-in", file, "-text"}).out;
    };
    EXPECT_EQ(text(dir / "ours.tsq"), text(dir / "q.tsq"));
    std::string theirs = ReadFile(dir / "q.tsq");
    const size_t null = theirs.find(std::string("\x05\x00\x04", 3));
    ASSERT_NE(null, std::string::npos);
    theirs.erase(null, 2);
    theirs[1] = (char)(theirs[1] - 2);  // outer and imprint lengths (all below 128)
    theirs[6] = (char)(theirs[6] - 2);
    theirs[8] = (char)(theirs[8] - 2);
    EXPECT_EQ(ToHex(ours), ToHex(theirs));
  }

  // The nonce: always 8 significant bytes, so its INTEGER holds 8 or 9 content bytes.
  TimeStampRequest request = MakeRequest(Hash(TspHash::tspHashSHA256, data));
  for (int i = 0; i < 200; ++i) {
    request.SetNonceWeak();
    ASSERT_EQ(request.GetNonce().length, 8u);
    ASSERT_NE(request.GetNonce().value[0], 0);
    const std::string der = Str(request.Encode());
    const size_t at = der.size() - 3 - 2 - (request.GetNonce().value[0] & 0x80 ? 9 : 8);
    ASSERT_EQ((unsigned char)der[at], 0x02);
    ASSERT_EQ((unsigned char)der[at + 1], request.GetNonce().value[0] & 0x80 ? 9 : 8);
  }
  WriteFile(dir / "n.tsq", Str(request.Encode()));
  const std::string text = RunOk({"openssl", "ts", "-query", "-in", dir / "n.tsq", "-text"}).out;
  EXPECT_NE(text.find("Nonce: 0x" + std::string(request.GetNonce().ToStringHex().c_str())), std::string::npos)
      << text;
  EXPECT_NE(text.find("Certificate required: yes"), std::string::npos);

  EXPECT_EQ(CodeOf([] { TimeStampRequest().Encode(); }), TSP_BAD_PARAMETER);
  EXPECT_EQ(CodeOf([] { MakeRequest("", TspHash::tspHashSHA256).Encode(); }), TSP_BAD_PARAMETER);
  EXPECT_EQ(CodeOf([] { MakeRequest("x", TspHash::tspHashNone).Encode(); }), TSP_BAD_PARAMETER);
}

TEST_F(TimeStampTest, ReplyOfARealAuthorityDecodesAndVerifies) {
  TempDir dir;
  TestPki pki(dir / "pki", TestPki::Options{true});
  TsaOptions options;
  options.clockPrecisionDigits = 3;
  options.serial = "0A1B2C3D4E5F60718293A4B5C6D7E8F8";  // the token gets ...F9
  TsaServer tsa(pki, dir / "tsa", options);
  tsa.Start();

  TimeStampRequest request = MakeRequest(Hash(TspHash::tspHashSHA256, "data"), TspHash::tspHashSHA256, true,
                                         "1.3.6.1.4.1.32473.99.2");
  std::string raw;
  const TimeStampResponse response = Exchange(tsa, request, &raw);
  EXPECT_EQ(response.GetStatusInfo().GetStatus(), TimeStampStatusInfo::tspStatusGranted);
  EXPECT_EQ(Str(response.GetDescription().c_str()), "0:PKIS_granted, 0: PKIFI_badAlg, ");

  const TimeStampToken& token = response.GetToken();
  WriteFile(dir / "r.tsr", raw);
  const std::string text = RunOk({"openssl", "ts", "-reply", "-in", dir / "r.tsr", "-text"}).out;
  EXPECT_EQ(token.GetVersion(), 1);
  EXPECT_EQ(Str(token.GetSerialNumber().ToStringHex().c_str()), "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_NE(text.find("Serial number: 0x0A1B2C3D4E5F60718293A4B5C6D7E8F9"), std::string::npos) << text;
  EXPECT_EQ(Str(token.GetPolicyId().c_str()), "1.3.6.1.4.1.32473.99.2");
  EXPECT_EQ(ToHex(Str(token.GetMessageImprint().hashedMessage)), ToHex(Hash(TspHash::tspHashSHA256, "data")));
  EXPECT_EQ(token.GetMessageImprint().hashAlgorithm, TspHash::tspHashSHA256);
  EXPECT_NE(text.find("Nonce: 0x" + Str(request.GetNonce().ToStringHex().c_str())), std::string::npos) << text;
  EXPECT_EQ(token.GetNonce().length, 8u);

  // genTime keeps its fraction (RFC 3161 2.4.2: trailing zeros dropped, so a
  // whole second has none); the time_t is that of the whole second.
  const std::string genTime = token.GetGeneralizedTime().c_str();
  ASSERT_GE(genTime.size(), 15u) << genTime;
  ASSERT_LE(genTime.size(), 19u) << genTime;
  EXPECT_EQ(genTime.back(), 'Z') << genTime;
  if (genTime.size() > 15) {
    EXPECT_EQ(genTime[14], '.') << genTime;
    EXPECT_NE(genTime[genTime.size() - 2], '0') << genTime;
  }
  const std::string seconds = RunOk({"date", "-u", "-d",
                                     genTime.substr(0, 4) + "-" + genTime.substr(4, 2) + "-" + genTime.substr(6, 2) +
                                         " " + genTime.substr(8, 2) + ":" + genTime.substr(10, 2) + ":" +
                                         genTime.substr(12, 2),
                                     "+%s"}).out;
  EXPECT_EQ(std::to_string(token.GetTime()) + "\n", seconds);

  // The TSA certificate is the signer's; the token checks out against its request.
  ASSERT_NE(token.GetTsaCertificate(), nullptr);
  EXPECT_EQ(Narrow(token.GetTsaCertificate()->GetSubjectStringX500()), "C=CZ,O=JVO Test,CN=JVO Test TSA tsa");
  EXPECT_EQ(CodeOf([&] { token.Verify(request); }), 0);
  EXPECT_EQ(CodeOf([&] { token.VerifySignature(nullptr); }), 0);
  TspVector<TspCertificate> chain;
  chain.Add(TspCertificate(ReadFile(pki.Intermediate().certPem).c_str()));
  chain.Add(TspCertificate(ReadFile(pki.Root().certPem).c_str()));
  EXPECT_EQ(CodeOf([&] { token.VerifySignature(&chain); }), 0);
  const TspVector<TspCertificate> none;
  EXPECT_EQ(CodeOf([&] { token.VerifySignature(&none); }), 0);
  TempDir otherDir;
  TestPki other(otherDir.path(), TestPki::Options{true});
  TspVector<TspCertificate> foreign;
  foreign.Add(TspCertificate(ReadFile(other.Root().certPem).c_str()));
  EXPECT_EQ(CodeOf([&] { token.VerifySignature(&foreign); }), TSP_SIGNATURE_VERIFICATION_ERROR);
  TspVector<TspCertificate> holey;
  holey.Add(TspCertificate());
  EXPECT_EQ(CodeOf([&] { token.VerifySignature(&holey); }), TSP_INTERNAL_ERROR);

  // The encoding is the token as the authority sent it; without attribute certificates too.
  RunOk({"openssl", "ts", "-reply", "-in", dir / "r.tsr", "-token_out", "-out", dir / "t.der"});
  EXPECT_EQ(ToHex(Str(token.Encode(0))), ToHex(ReadFile(dir / "t.der")));
  EXPECT_EQ(ToHex(Str(token.Encode(1))), ToHex(ReadFile(dir / "t.der")));

  // The wrapper callers get: copies are deep.
  TspTimeStamp stamp;
  stamp.Decode(token.Encode(0));
  TspTimeStamp copy(stamp);
  stamp.Reset();
  EXPECT_EQ(Str(copy.GetSerialNumberStringHex().c_str()), "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
  EXPECT_EQ(Str(copy.GetPolicyId().c_str()), "1.3.6.1.4.1.32473.99.2");
  EXPECT_EQ(copy.GetTime(), token.GetTime());
  EXPECT_NE(copy.GetTsaCertificate(), nullptr);
  EXPECT_EQ(stamp.GetTsaCertificate(), nullptr);
  stamp = copy;
  EXPECT_EQ(stamp.GetNonceStringDec(), copy.GetNonceStringDec());
  EXPECT_EQ(CodeOf([&] { stamp.Decode(nullptr, 3); }), TSP_NO_TOKEN);
  EXPECT_EQ(CodeOf([&] { TspTimeStamp().Encode(0); }), TSP_NO_TOKEN);
}

TEST_F(TimeStampTest, StatusInfoOfResponses) {
  const std::string badAlg("\x07\x80", 2);           // bit 0
  const std::string onlyBit1("\x06\x40", 2);         // bit 1: unknown
  const std::string policy("\x00\x00\x01", 3);       // bit 15 (no unused bits)
  struct Case {
    const char* name;
    std::string der;
    int code;
    int status;
    int failure;
    const char* description;
  } cases[] = {
      {"waiting", Response(3, "", ""), 0, 3, 0, "3:PKIS_waiting, 0: PKIFI_badAlg, "},
      {"rejection without failInfo", Response(2, "", ""), 0, 2, 0, "2:PKIS_rejection, 0: PKIFI_badAlg, "},
      {"rejection for policy", Response(2, "no", policy), 0, 2, 15,
       "2:PKIS_rejection, 15: PKIFI_unacceptedPolicy, "},
      {"granted with failInfo", Response(0, "odd", std::string("\x00", 1) + badAlg.substr(1)), 0, 0, 0,
       "0:PKIS_granted, 0: PKIFI_badAlg, "},
      {"revocation notification", Response(5, "", badAlg), 0, 5, 0, "5:PKIS_revocationNotification, 0: PKIFI_badAlg, "},
      {"unknown failure bit", Response(2, "", onlyBit1), TSP_UNEXPECTED_RESPONSE, 0, 0, ""},
      {"unknown status", Response(6, "", ""), TSP_UNEXPECTED_RESPONSE, 0, 0, ""},
      {"not a response", "garbage", TSP_NO_TOKEN, 0, 0, ""},
      {"empty", "", TSP_RESPONSE_SIZE_MISMATCH, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeStampResponse response;
    EXPECT_EQ(CodeOf([&] { response.Decode(Bytes(c.der)); }), c.code);
    if (c.code) continue;
    EXPECT_EQ(response.GetStatusInfo().GetStatus(), c.status);
    EXPECT_EQ(response.GetStatusInfo().GetFailureInfo(), c.failure);
    EXPECT_EQ(Str(response.GetDescription().c_str()).rfind(c.description, 0), 0u)
        << response.GetDescription().c_str();
    EXPECT_TRUE(response.GetToken().IsEmpty());
    if (c.status < 2) {
      EXPECT_TRUE(response.GetStatusInfo().GetStatusText().empty());
    }
  }
  TimeStampResponse response;
  response.Decode(Bytes(Response(2, "no", policy)));
  EXPECT_NE(Str(response.GetStatusInfo().GetStatusText().c_str()).find("no"), std::string::npos);
  EXPECT_EQ(Str(TimeStampResponse::GetPKIFailureDescription(TimeStampStatusInfo::tspFailureSystemFailure).c_str()),
            "PKIFI_systemFailure");
  EXPECT_TRUE(TimeStampResponse::GetPKIStatusDescription(static_cast<TimeStampStatusInfo::tspStatusInfo>(6)).empty());
}

TEST_F(TimeStampTest, TokensThatDoNotMatchTheirRequest) {
  TempDir dir;
  TestPki pki(dir / "pki", TestPki::Options{true});
  const std::string hash = Hash(TspHash::tspHashSHA256, "data");
  struct Case {
    const char* name;
    TsaOptions options;
    bool nonce;
    const char* policy;
    int code;
  };
  std::vector<Case> cases(11);
  cases[0] = {"as asked", {}, true, "", 0};
  cases[1] = {"nonce changed", {}, true, "", TSP_NONCE_INCORRECT};
  cases[1].options.nonce = TsaNonce::Change;
  cases[2] = {"nonce dropped", {}, true, "", TSP_NONCE_INCORRECT};
  cases[2].options.nonce = TsaNonce::Drop;
  cases[3] = {"nonce added", {}, false, "", TSP_NONCE_INCORRECT};
  cases[3].options.nonce = TsaNonce::Change;
  cases[4] = {"no nonce either side", {}, false, "", 0};
  cases[5] = {"policy ignored", {}, true, "1.3.6.1.4.1.32473.99.2", TSP_POLICY_INCORRECT};
  cases[5].options.ignoreRequestedPolicy = true;
  cases[6] = {"any policy when none asked", {}, true, "", 0};
  cases[6].options.policy = "1.3.6.1.4.1.32473.99.7";
  cases[7] = {"late by 400 s", {}, true, "", TSP_TIME_DIFFERENCE_TOO_LARGE};
  cases[7].options.faketime = "+400";
  cases[8] = {"early by 400 s", {}, true, "", TSP_TIME_DIFFERENCE_TOO_LARGE};
  cases[8].options.faketime = "-400";
  cases[9] = {"late by 200 s", {}, true, "", 0};
  cases[9].options.faketime = "+200";
  cases[10] = {"no certificate", {}, true, "", TSP_NO_TSA_CERTIFICATE};
  cases[10].options.neverIncludeCert = true;

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TsaServer tsa(pki, dir / ("tsa" + std::to_string(i)), c.options);
    tsa.Start();
    const TimeStampRequest request = MakeRequest(hash, TspHash::tspHashSHA256, c.nonce, c.policy);
    const TimeStampResponse response = Exchange(tsa, request);
    EXPECT_EQ(CodeOf([&] { response.GetToken().Verify(request); }), c.code);
    if (i == 0) {
      // Another hash or another algorithm of the same length is another imprint.
      TimeStampRequest other = request;
      other.SetMessageImprint(Bytes(Hash(TspHash::tspHashSHA256, "other")));
      EXPECT_EQ(CodeOf([&] { response.GetToken().Verify(other); }), TSP_HASH_INCORRECT);
      other = request;
      other.SetHashAlgorithm(TspHash::tspHashSHA512);
      EXPECT_EQ(CodeOf([&] { response.GetToken().Verify(other); }), TSP_HASH_INCORRECT);
    }
  }
  EXPECT_EQ(CodeOf([&] { TimeStampToken().Verify(MakeRequest(hash)); }), TSP_NO_TOKEN);
  EXPECT_EQ(CodeOf([&] { TimeStampToken().VerifySignature(nullptr); }), TSP_NO_TOKEN);
  EXPECT_EQ(CodeOf([&] { TimeStampToken().Encode(1); }), TSP_NO_TOKEN);
}

TEST_F(TimeStampTest, TokenDecodingLimits) {
  TempDir dir;
  TestPki pki(dir / "pki", TestPki::Options{true});
  struct Case {
    const char* name;
    std::string serial;
    TspHash::tspHashAlgorithm alg;
    int code;
    std::string expected;  // the token's serial: the one after the serial file's
  } cases[] = {{"64-byte serial", std::string(126, 'F') + "FE", TspHash::tspHashSHA256, 0, std::string(128, 'F')},
               {"65-byte serial", "01" + std::string(128, '0'), TspHash::tspHashSHA256, TSP_OUT_OF_BOUNDS, ""},
               {"SHA-224 imprint", "01", TspHash::tspHashSHA224, 0, "02"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsaOptions options;
    options.serial = c.serial;
    TsaServer tsa(pki, dir / ("tsa" + std::to_string(n++)), options);
    tsa.Start();
    const TimeStampRequest request = MakeRequest(Hash(c.alg, "x"), c.alg);
    TimeStampResponse response;
    const std::string reply = tsa.Post(Str(request.Encode()));
    EXPECT_EQ(CodeOf([&] { response.Decode(Bytes(reply)); }), c.code);
    if (c.code) continue;
    EXPECT_EQ(response.GetToken().GetMessageImprint().hashAlgorithm, c.alg);
    EXPECT_EQ(Str(response.GetToken().GetSerialNumber().ToStringHex().c_str()), c.expected);
  }
  TimeStampToken token;
  EXPECT_EQ(CodeOf([&] { token.Decode(Bytes("not a token")); }), TSP_INVALID_ENCODED_TOKEN);
  EXPECT_EQ(CodeOf([&] { token.Decode(nullptr, 0); }), TSP_BAD_PARAMETER);
  EXPECT_TRUE(token.IsEmpty());
}

// A token is never taken on its own word: its signer must be a time-stamping certificate, named first
// by the signing-certificate attribute, and, with CA certificates set, chain to them. Certificates
// the attribute names after the signer need not be carried (RFC 5035 5.4, RFC 3161 2.4.2); one
// that is present with the issuer and serial number named must be the certificate named.
TEST_F(TimeStampTest, SignatureAcceptsOnlyTheNamedTimeStampingSigner) {
  TempDir dir;
  TestPki pki(dir / "pki", TestPki::Options{true});
  TsaServer tsa(pki, dir / "tsa");
  tsa.Start();
  const PkiCert& tsaCert = tsa.Signer();
  CertSpec plainSpec;
  plainSpec.subject = "/CN=Not a TSA";
  plainSpec.keyUsage = "critical,digitalSignature";
  const PkiCert& plain = pki.Issue("plain", plainSpec);
  CertSpec softSpec;  // timeStamping, but not critical
  softSpec.subject = "/CN=Soft TSA";
  softSpec.extendedKeyUsage = "timeStamping";
  const PkiCert& soft = pki.Issue("soft", softSpec);
  const PkiCert& second = pki.TimeStamping("tsa2");
  CertSpec smallSpec;  // a short certificate, which sorts before the signer in the SET OF
  smallSpec.subject = "/CN=s";
  smallSpec.key = "small";
  smallSpec.keyBits = 1024;
  const PkiCert& small = pki.Issue("small", smallSpec);
  // The issuing CA's twin: the same issuer and serial number, another certificate.
  CertSpec twinRootSpec;
  twinRootSpec.subject = pki.Root().subject;
  twinRootSpec.selfSigned = true;
  twinRootSpec.ca = true;
  pki.Issue("root-twin", twinRootSpec);
  CertSpec twinSpec;
  twinSpec.subject = pki.Intermediate().subject;
  twinSpec.issuer = "root-twin";
  twinSpec.ca = true;
  twinSpec.serial = pki.Intermediate().serial;
  const PkiCert& twin = pki.Issue("intermediate-twin", twinSpec);
  const PkiCert& ca = pki.Intermediate();
  const PkiCert& root = pki.Root();

  const TimeStampRequest request = MakeRequest(Hash(TspHash::tspHashSHA256, "data"));
  const std::string tstInfo = TstInfoOf(Str(Exchange(tsa, request).GetToken().Encode(0)));
  TspVector<TspCertificate> cas;
  cas.Add(TspCertificate(ReadFile(pki.Intermediate().certPem).c_str()));
  cas.Add(TspCertificate(ReadFile(pki.Root().certPem).c_str()));
  TspVector<TspCertificate> casWithTsa = cas;
  casWithTsa.Add(TspCertificate(ReadFile(tsaCert.certPem).c_str()));

  struct Case {
    const char* name;
    TokenSpec spec;
    int withoutCas, withCas;
    const char* tsaSubject;  // the token's TSA certificate; null: none
  };
  std::vector<Case> cases = {
      {"TSA, attribute names it, signer not first", {&tsaCert, &tsaCert, true, {&small}, {}}, 0, 0, "JVO Test TSA tsa"},
      {"no timeStamping usage", {&plain, &plain, true, {}, {}}, TSP_SIGNATURE_VERIFICATION_ERROR,
       TSP_SIGNATURE_VERIFICATION_ERROR, "Not a TSA"},
      {"timeStamping not critical", {&soft, &soft, true, {}, {}}, TSP_SIGNATURE_VERIFICATION_ERROR,
       TSP_SIGNATURE_VERIFICATION_ERROR, "Soft TSA"},
      {"attribute names another TSA", {&tsaCert, &second, true, {&second}, {}}, TSP_SIGNATURE_VERIFICATION_ERROR,
       TSP_SIGNATURE_VERIFICATION_ERROR, "JVO Test TSA tsa"},
      {"no signing-certificate attribute", {&tsaCert, nullptr, true, {}, {}}, TSP_SIGNATURE_VERIFICATION_ERROR,
       TSP_SIGNATURE_VERIFICATION_ERROR, "JVO Test TSA tsa"},
      {"signer not carried", {&tsaCert, &tsaCert, false, {&second}, {}}, TSP_SIGNATURE_VERIFICATION_ERROR, 0, nullptr},
      {"attribute names the TSA, then its CAs, not carried", {&tsaCert, &tsaCert, true, {}, {&ca, &root}}, 0, 0,
       "JVO Test TSA tsa"},
      {"attribute names the TSA, then its CA, carried", {&tsaCert, &tsaCert, true, {&ca}, {&ca}}, 0, 0,
       "JVO Test TSA tsa"},
      {"attribute names the CA, then the TSA", {&tsaCert, &ca, true, {}, {&tsaCert}}, TSP_SIGNATURE_VERIFICATION_ERROR,
       TSP_SIGNATURE_VERIFICATION_ERROR, "JVO Test TSA tsa"},
      {"a carried certificate with the named CA's issuer and serial is another", {&tsaCert, &tsaCert, true, {&twin}, {&ca}},
       TSP_SIGNATURE_VERIFICATION_ERROR, TSP_SIGNATURE_VERIFICATION_ERROR, "JVO Test TSA tsa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeStampToken token;
    token.Decode(Bytes(SignToken(tstInfo, c.spec)));
    if (c.tsaSubject) {
      ASSERT_NE(token.GetTsaCertificate(), nullptr);
      EXPECT_NE(Narrow(token.GetTsaCertificate()->GetSubjectStringX500()).find(c.tsaSubject), std::string::npos);
    } else {
      EXPECT_EQ(token.GetTsaCertificate(), nullptr);
    }
    EXPECT_EQ(CodeOf([&] { token.VerifySignature(nullptr); }), c.withoutCas);
    // A signer the token does not carry is found among the configured certificates.
    EXPECT_EQ(CodeOf([&] { token.VerifySignature(c.spec.carrySigner ? &cas : &casWithTsa); }), c.withCas);
  }
}

}  // namespace time_stamp_test
