/*
 * Tests time-stamp requests and responses against the openssl command line and a local authority.
 * A request built by the JVO_TS_* functions is encoded to DER, read back by openssl and posted to
 * the authority; the reply is then decoded, printed and encoded again, and must match what openssl
 * prints and the bytes received. The directory, keys and server are created once and shared by the
 * tests, while working files go to the fixture's trace directory. Refused arguments are checked by
 * a null result together with the trace or OpenSSL's error queue.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ts.h>

#include <string>
#include <vector>

#include "CryptoObjects.h"
#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo/Ts.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"

namespace time_stamp_test {

using jvo_support_test::BioBytes;
using jvo_support_test::Der;
using jvo_support_test::MemBio;
using jvo_support_test::RunOpenssl;
using jvo_support_test::TakeErrors;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;
using jvo_testkit::TsaServer;
using jvo_testkit::WriteFile;

namespace {

// In dotted form, because a policy given by name is refused, as the table of failures shows.
const char* const kPolicy = "1.3.6.1.4.1.32473.99.2";

// A time-stamp authority over `openssl ts -reply`.
class TimeStamp : public jvo_support_test::X509Traced {
 protected:
  // Runs once before the first test. The order matters: the keys live in the directory, and the
  // server is built from both.
  static void SetUpTestSuite() {
    s_dir = new TempDir("jvo-ts");
    s_pki = new TestPki(s_dir->path() + "/pki");
    s_tsa = new TsaServer(*s_pki, s_dir->path() + "/tsa");
    s_tsa->Start();
  }
  // The reverse of the set-up, so the server goes before the keys and the directory it was built
  // on.
  static void TearDownTestSuite() {
    delete s_tsa;
    delete s_pki;
    delete s_dir;
  }
  // `openssl dgst -<name> -binary` of the bytes.
  std::string Digest(const std::string& name, const std::string& data) {
    std::string in = m_traceDir / "digest-in", out = m_traceDir / "digest-out";
    WriteFile(in, data);
    // With -binary the output is the raw digest, not hex text, so it can be used directly as the
    // hash of a request.
    auto r = RunOpenssl({"dgst", "-" + name, "-binary", "-out", out, in});
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(out);
  }
  // The request's DER and `openssl ts -query -text` of it.
  std::string QueryText(const std::string& query) {
    // The same name on each call, so the file holds only the latest query.
    std::string file = m_traceDir / "query.tsq";
    WriteFile(file, query);
    auto r = RunOpenssl({"ts", "-query", "-in", file, "-text"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  std::string ReplyText(const std::string& reply) {
    std::string file = m_traceDir / "reply.tsr";
    WriteFile(file, reply);
    auto r = RunOpenssl({"ts", "-reply", "-in", file, "-text"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  static JVO_TS_RESP* Decode(const std::string& der) {
    // The decoder moves this pointer past what it read, so it gets a local one. The caller frees
    // the response with JVO_TS_RESP_free; malformed DER gives null.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_JVO_TS_RESP(nullptr, &p, (long)der.size());
  }
  static std::string Printed(JVO_TS_RESP* response) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(JVO_TS_RESP_print_bio(bio, response), 1);
    // The text is copied out before the BIO that holds it is freed.
    std::string text = BioBytes(bio);
    BIO_free(bio);
    return text;
  }

  // Static because gtest creates a new fixture object for each test, while the server must outlive
  // them all.
  static TempDir* s_dir;
  static TestPki* s_pki;
  static TsaServer* s_tsa;
};
TempDir* TimeStamp::s_dir = nullptr;
TestPki* TimeStamp::s_pki = nullptr;
TsaServer* TimeStamp::s_tsa = nullptr;

TEST_F(TimeStamp, RequestFromHashIsGrantedByOpensslTs) {
  const std::string data = "document to stamp";
  std::string hash = Digest("sha256", data);
  // Null makes BN_hex2bn allocate the number. Its 20 hex digits do not fit into 64 bits, so
  // cutting the nonce to a machine integer would be noticed.
  BIGNUM* nonce = nullptr;
  BN_hex2bn(&nonce, "1234567890ABCDEF1122");
  TS_REQ* request =
      JVO_TS_CreateRequestFromHash(reinterpret_cast<const unsigned char*>(hash.data()),
                                   (unsigned)hash.size(), "SHA256", kPolicy, nonce, 1);
  // Freed before the request is encoded, so the request must hold its own copy of the nonce.
  BN_free(nonce);
  ASSERT_NE(request, nullptr) << Dump();
  std::string query = Der(i2d_TS_REQ, static_cast<const TS_REQ*>(request));
  TS_REQ_free(request);
  // The trace shows the nonce in decimal, while openssl prints the same number in hex below.
  EXPECT_TRUE(Traces("Nonce=85968058272638546415906")) << Dump();

  std::string text = QueryText(query);
  for (const std::string& line :
       {std::string("Version: 1"), std::string("Hash Algorithm: sha256"),
        std::string("Policy OID: ") + kPolicy, std::string("Nonce: 0x1234567890ABCDEF1122"),
        std::string("Certificate required: yes")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  std::string reply = s_tsa->Post(query);
  WriteFile(m_traceDir / "query.tsq", query);
  WriteFile(m_traceDir / "reply.tsr", reply);
  // The token answers this very request.
  auto verified = RunOpenssl({"ts", "-verify", "-queryfile", m_traceDir / "query.tsq", "-in",
                           m_traceDir / "reply.tsr", "-CAfile", s_tsa->CaFile(), "-untrusted",
                           s_tsa->Signer().certPem});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

  JVO_TS_RESP* response = Decode(reply);
  ASSERT_NE(response, nullptr) << TakeErrors();
  // A non-null start value, never dereferenced, proves that the call itself sets the pointer to
  // null when there is no failure.
  ASN1_BIT_STRING* failure = reinterpret_cast<ASN1_BIT_STRING*>(1);
  char* status = nullptr;
  EXPECT_EQ(JVO_TS_RESP_get_status(response, &failure, &status), 0);
  EXPECT_EQ(failure, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_NE(std::string(status).find("Status: Granted."), std::string::npos) << status;
  // The status text belongs to the caller and comes from OpenSSL's allocator, so plain free()
  // would be wrong.
  OPENSSL_free(status);
  // Printed as `openssl ts -reply -text` prints it.
  EXPECT_EQ(Printed(response), ReplyText(reply));
  // The codecs give back the same bytes.
  EXPECT_EQ(Der(i2d_JVO_TS_RESP, static_cast<const JVO_TS_RESP*>(response)), reply);
  // A memory BIO returns what was written to it, so one object serves for both writing and reading
  // back.
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(i2d_JVO_TS_RESP_bio(bio, response), 1);
  JVO_TS_RESP* again = d2i_JVO_TS_RESP_bio(bio, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Der(i2d_JVO_TS_RESP, static_cast<const JVO_TS_RESP*>(again)), reply);
  JVO_TS_RESP_free(again);
  BIO_free(bio);

  // A separate object that the caller frees; the token stays with the response and is released
  // with it.
  TS_TST_INFO* info = JVO_TS_CMS_to_TSTInfo(response->token);
  ASSERT_NE(info, nullptr);
  char policy[64];
  // The last argument asks for the numeric form even where OpenSSL knows a name, so the result can
  // be compared with kPolicy.
  OBJ_obj2txt(policy, sizeof policy, TS_TST_INFO_get_policy_id(info), 1);
  EXPECT_STREQ(policy, kPolicy);
  // Points into info, so it is compared before info is freed and is not freed itself.
  const ASN1_OCTET_STRING* imprint =
      TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(imprint)),
                        ASN1_STRING_length(imprint)),
            hash);
  TS_TST_INFO_free(info);
  JVO_TS_RESP_free(response);
}

TEST_F(TimeStamp, RequestFieldsFollowTheArguments) {
  std::string hash = Digest("sha256", "abc");
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(hash.data());
  // For a ready hash both spellings of the algorithm are accepted and must give the same bytes.
  TS_REQ* upper = JVO_TS_CreateRequestFromHash(bytes, (unsigned)hash.size(), "SHA256", nullptr,
                                               nullptr, 0);
  TS_REQ* lower = JVO_TS_CreateRequestFromHash(bytes, (unsigned)hash.size(), "sha256", nullptr,
                                               nullptr, 0);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  std::string query = Der(i2d_TS_REQ, static_cast<const TS_REQ*>(upper));
  EXPECT_EQ(Der(i2d_TS_REQ, static_cast<const TS_REQ*>(lower)), query);
  TS_REQ_free(upper);
  TS_REQ_free(lower);
  std::string text = QueryText(query);
  for (const char* line : {"Policy OID: unspecified", "Nonce: unspecified",
                           "Certificate required: no"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // RFC 3161: SEQUENCE { version 1, messageImprint { { sha256 OID, no NULL }, hash } }; a FALSE
  // certReq is left out.
  std::string expected = std::string("\x30\x34\x02\x01\x01\x30\x2f\x30\x0b\x06\x09", 11) +
                         "\x60\x86\x48\x01\x65\x03\x04\x02\x01" + std::string("\x04\x20", 2) + hash;
  // The lengths add up: the algorithm takes 2 + 11 bytes and the hash 2 + 32, together 47 (0x2f);
  // with its own 2-byte header and the 3 bytes of the version that makes 52 (0x34).
  EXPECT_EQ(query, expected);

  // From data: hashed with the algorithm of that short name.
  const std::string data = "data to hash";
  // The imprint must equal the digest openssl computes from the same bytes.
  TS_REQ* fromData = JVO_TS_CreateRequestFromData(data.data(), (int)data.size(), "SHA512",
                                                  nullptr, nullptr, 1);
  ASSERT_NE(fromData, nullptr) << Dump();
  const ASN1_OCTET_STRING* imprint =
      TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(fromData));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(imprint)),
                        ASN1_STRING_length(imprint)),
            Digest("sha512", data));
  EXPECT_NE(QueryText(Der(i2d_TS_REQ, static_cast<const TS_REQ*>(fromData)))
                .find("Hash Algorithm: sha512"),
            std::string::npos);
  TS_REQ_free(fromData);

  // The two functions differ in what they accept: "sha256" works for a ready hash but is refused
  // for data, where only certain short names are known.
  const struct {
    const char* name;
    const char* algorithm;
    const char* policy;
    bool fromData;
    // Null when only the null result is checked.
    const char* trace;
  } failures[] = {
      {"unknown algorithm", "NOPE", nullptr, false, "nepodporovany hash algoritmus 'NOPE'"},
      {"policy given by name", "SHA256", "sha256WithRSAEncryption", false, nullptr},
      {"digest the hashing step lacks", "SHA384", nullptr, true,
       "nepodporovany hash algoritmus 'SHA384'"},
      {"long name for data", "sha256", nullptr, true, "nepodporovany hash algoritmus 'sha256'"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // Cleared for each row, so a message from an earlier one cannot satisfy the check.
    ResetTrace();
    TS_REQ* r = f.fromData ? JVO_TS_CreateRequestFromData(data.data(), (int)data.size(),
                                                          f.algorithm, f.policy, nullptr, 0)
                           : JVO_TS_CreateRequestFromHash(bytes, (unsigned)hash.size(),
                                                          f.algorithm, f.policy, nullptr, 0);
    EXPECT_EQ(r, nullptr);
    if (f.trace) {
      EXPECT_TRUE(Traces(f.trace)) << Dump();
    }
    // A refused call may leave entries in OpenSSL's error queue, which would otherwise show up in
    // later checks.
    ERR_clear_error();
  }
  // An empty hash is refused, and so is null data with a non-zero length.
  EXPECT_EQ(JVO_TS_CreateRequestFromHash(bytes, 0, "SHA256", nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(JVO_TS_CreateRequestFromData(nullptr, 3, "SHA256", nullptr, nullptr, 0), nullptr);
  EXPECT_TRUE(Traces("parametry funkce")) << Dump();
}

TEST_F(TimeStamp, RejectionWithoutTokenDecodesAndPrints) {
  // The authority accepts no MD5 imprint.
  std::string hash = Digest("md5", "x");
  TS_REQ* request = JVO_TS_CreateRequestFromHash(
      reinterpret_cast<const unsigned char*>(hash.data()), (unsigned)hash.size(), "MD5", nullptr,
      nullptr, 0);
  ASSERT_NE(request, nullptr);
  std::string reply = s_tsa->Post(Der(i2d_TS_REQ, static_cast<const TS_REQ*>(request)));
  TS_REQ_free(request);

  JVO_TS_RESP* response = Decode(reply);
  ASSERT_NE(response, nullptr) << TakeErrors();
  // A rejection is still a well-formed response, only without a token, so code that reads the
  // token has to test for null first.
  EXPECT_EQ(response->token, nullptr);
  ASN1_BIT_STRING* failure = nullptr;
  char* status = nullptr;
  // 2 is the rejection status of RFC 3161, where 0 means granted.
  EXPECT_EQ(JVO_TS_RESP_get_status(response, &failure, &status), 2);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(failure, TS_INFO_BAD_ALG), 1);
  // The caller owns this bit string. The response is still printed and encoded afterwards, so it
  // must not share it.
  ASN1_BIT_STRING_free(failure);
  std::string openssl = ReplyText(reply);
  // Only openssl's status part is kept. The status text lacks the heading, so that is added for
  // the comparison.
  std::string statusPart = openssl.substr(0, openssl.find("\nTST info:"));
  EXPECT_EQ(std::string("Status info:\n") + status, statusPart);
  OPENSSL_free(status);
  // With no token the printed form ends in a fixed note instead of the TST fields.
  EXPECT_EQ(Printed(response), statusPart + "\nTST info:\n\tNot included.\n");
  EXPECT_EQ(Der(i2d_JVO_TS_RESP, static_cast<const JVO_TS_RESP*>(response)), reply);
  // Nothing asked, nothing given.
  EXPECT_EQ(JVO_TS_RESP_get_status(response, nullptr, nullptr), 2);
  JVO_TS_RESP_free(response);
}

TEST_F(TimeStamp, TstInfoNeedsASignedDataWithContent) {
  EXPECT_EQ(JVO_TS_CMS_to_TSTInfo(nullptr), nullptr);
  std::string in = m_traceDir / "data.bin", out = m_traceDir / "cms.der";
  WriteFile(in, "payload");
  const struct {
    const char* name;
    // Both commands write to the same output file, so each row must read it before the next one
    // runs. Signing without -nodetach leaves the content out, which gives the second case.
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"data content type", {"cms", "-data_create", "-in", in, "-outform", "DER", "-out", out},
       "content type not signed data"},
      {"detached SignedData",
       {"cms", "-sign", "-binary", "-in", in, "-outform", "DER", "-out", out, "-signer",
        s_tsa->Signer().certPem, "-inkey", s_tsa->Signer().keyPem},
       "no content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunOpenssl(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string der = ReadFile(out);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, (long)der.size());
    ASSERT_NE(cms, nullptr);
    // Both structures are valid CMS and decode well, so the refusal comes from the conversion
    // itself.
    EXPECT_EQ(JVO_TS_CMS_to_TSTInfo(cms), nullptr);
    std::string errors = TakeErrors();
    // A substring is enough, as the queue's text also holds other details such as the library.
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    CMS_ContentInfo_free(cms);
  }
}

}  // namespace

}  // namespace time_stamp_test
