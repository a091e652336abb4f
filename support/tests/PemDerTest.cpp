/*
 * Tests conversions between PEM, DER and OpenSSL objects, taking the `openssl` command line as the
 * reference: a test makes input in a temporary directory, runs the library call and compares the
 * bytes with what the tool gives for the same input. Reading a BIO to its end and hashing are
 * checked first, then certificates, PKCS#7 and CMS. Buffers that come back through output pointers
 * belong to the test, so raw ones go to free() and objects to their OpenSSL free function. Trace
 * texts serve as further evidence of which path a call took.
 */
#include "jvo/PemDer.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <string>

#include "TraceFixture.h"
#include "jvo/Cms.h"
#include "jvo/Pkcs7.h"
#include "jvo/X509Cer.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace pem_der_test {

using jvo_support_test::Take;
using jvo_testkit::RandomBytes;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;
using jvo_testkit::WriteFile;

namespace {

// GoogleTest builds a new fixture object for each test, so m_tmp is a separate directory per test
// and fixed names such as "data" cannot collide.
class Encoding : public jvo_support_test::Traced {
 protected:
  TempDir m_tmp;
};

// The explicit length keeps zero bytes inside DER; building the string from the pointer alone
// would stop at the first one.
std::string Bytes(const unsigned char* p, int n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST_F(Encoding, WholeBioIsRead) {
  std::string data = RandomBytes(8192);
  BIO* bio = BIO_new_mem_buf(data.data(), (int)data.size());
  void* bytes = nullptr;
  EXPECT_EQ(JVOint_Bio2Mem(bio, &bytes), 8192);
  EXPECT_EQ(std::string(static_cast<char*>(bytes), 8192), data);
  free(bytes);
  BIO_free(bio);

  bio = BIO_new_mem_buf(data.data(), (int)data.size());
  EXPECT_EQ(JVOint_Bio2Mem(bio, nullptr), 8192) << "without an output only counted";
  BIO_free(bio);

  bio = BIO_new_mem_buf("", 0);
  // The pointer starts out non-null, so the check below proves that empty input resets the output
  // instead of leaving it as it was.
  bytes = &data;
  EXPECT_EQ(JVOint_Bio2Mem(bio, &bytes), 0);
  EXPECT_EQ(bytes, nullptr);
  BIO_free(bio);

  // A writable memory BIO answers -1 at its end: still the end, not a failure.
  bio = BIO_new(BIO_s_mem());
  BIO_write(bio, data.data(), 4096);
  EXPECT_EQ(JVOint_Bio2Mem(bio, &bytes), 4096);
  EXPECT_EQ(std::string(static_cast<char*>(bytes), 4096), data.substr(0, 4096));
  free(bytes);
  BIO_free(bio);

  std::string path = m_tmp / "data";
  // 8192 + 1808 = 10000 bytes, which is no multiple of 4096, so a file whose size is not a round
  // block count is covered too.
  WriteFile(path, data + data.substr(0, 1808));
  bio = BIO_new_file(path.c_str(), "rb");
  EXPECT_EQ(JVOint_Bio2Mem(bio, &bytes), 10000);
  EXPECT_EQ(std::string(static_cast<char*>(bytes), 10000), ReadFile(path));
  free(bytes);
  BIO_free(bio);

  EXPECT_EQ(JVOint_Bio2Mem(nullptr, &bytes), -1);
}

TEST_F(Encoding, HashesMatchOpensslDgst) {
  std::string path = m_tmp / "data";
  std::string data = RandomBytes(1000);
  WriteFile(path, data);
  struct Case {
    int nid;
    const char* option;
  } cases[] = {{NID_sha1, "-sha1"}, {NID_sha256, "-sha256"}, {NID_sha512, "-sha512"}};
  for (const Case& c : cases) {
    void* digest = nullptr;
    int n = JVOint_Hash(data.data(), data.size(), c.nid, &digest);
    // A failure returns -1, which would turn into a huge size_t length here; mapping it to 0 gives
    // an ordinary mismatch instead of an exception.
    EXPECT_EQ(std::string(static_cast<char*>(digest), n > 0 ? n : 0),
              RunOk({"openssl", "dgst", c.option, "-binary", path}).out)
        << c.option;
    free(digest);
  }
  // One null pointer goes through the failing calls, and the last check shows that none of them
  // stored anything in it. SHA-384 is known to OpenSSL but refused here, and zero-length data
  // count as an error, unlike an empty BIO above.
  void* digest = nullptr;
  EXPECT_EQ(JVOint_Hash(data.data(), data.size(), NID_sha384, &digest), -1);
  EXPECT_TRUE(Traces("nepodporovany hash algoritmus 'SHA384'"));
  EXPECT_EQ(JVOint_Hash(data.data(), 0, NID_sha1, &digest), -1);
  EXPECT_EQ(JVOint_Hash(data.data(), 1, NID_sha1, nullptr), -1);
  EXPECT_EQ(digest, nullptr);
}

TEST_F(Encoding, CertificateConversionsMatchOpenssl) {
  TestPki pki(m_tmp / "pki", TestPki::Options{true});
  const auto& leaf = pki.EndEntity("leaf");
  // Both references pass through the tool, so the PEM holds just the encoded block in OpenSSL's
  // own line layout and can be compared byte for byte.
  std::string pem = RunOk({"openssl", "x509", "-in", leaf.certPem}).out;
  std::string der = RunOk({"openssl", "x509", "-in", leaf.certPem, "-outform", "DER"}).out;

  unsigned char* outDer = nullptr;
  int outLength = 0;
  X509* cert = nullptr;
  // One call delivers the DER, its length and the decoded certificate; cert is used by the two
  // encoders below and must live until then.
  ASSERT_EQ(JVO_X509Cer_PEM2DER(pem.c_str(), &outDer, &outLength, &cert), 0);
  EXPECT_EQ(Bytes(outDer, outLength), der);
  // The terminator sits at index outLength, so it is not counted in the length and does not become
  // part of the DER.
  EXPECT_EQ(outDer[outLength], 0) << "a zero byte behind the encoding";
  free(outDer);
  EXPECT_TRUE(Traces("delka DER: " + std::to_string(der.size())));

  char* outPem = nullptr;
  ASSERT_EQ(JVO_X509Cer_Int2PEM(cert, &outPem), 0);
  EXPECT_EQ(Take(outPem), pem);
  EXPECT_TRUE(Traces("delka PEM: " + std::to_string(pem.size())));

  int length = 0;
  unsigned char* simple = JVO_Simple_i2d_X509(cert, &length);
  EXPECT_EQ(Bytes(simple, length), der);
  EXPECT_EQ(simple[length], 0);
  free(simple);
  X509_free(cert);

  X509* decoded = nullptr;
  ASSERT_EQ(JVO_X509Cer_DER2PEM(reinterpret_cast<const unsigned char*>(der.data()),
                                (int)der.size(), &outPem, &decoded),
            0);
  EXPECT_EQ(Take(outPem), pem);
  ASSERT_NE(decoded, nullptr);
  X509_free(decoded);
  // Both outputs are optional: the call still succeeds when the caller wants neither the text nor
  // the object.
  ASSERT_EQ(JVO_X509Cer_DER2PEM(reinterpret_cast<const unsigned char*>(der.data()),
                                (int)der.size(), nullptr, nullptr),
            0);

  // Bad input and missing arguments.
  EXPECT_EQ(JVO_X509Cer_DER2PEM(reinterpret_cast<const unsigned char*>(der.data()), 10, &outPem,
                                nullptr),
            -1);
  EXPECT_EQ(JVO_X509Cer_DER2PEM(nullptr, 10, &outPem, nullptr), -1);
  EXPECT_EQ(JVO_X509Cer_PEM2DER("no PEM here", &outDer, &outLength, nullptr), -1);
  // The successful conversions above have already traced "delka PEM", so the negative check below
  // needs an empty trace to mean anything.
  ResetTrace();
  EXPECT_EQ(JVO_X509Cer_PEM2DER(pem.c_str(), &outDer, nullptr, nullptr), -1);
  EXPECT_TRUE(Traces("parametry funkce"));
  EXPECT_FALSE(Traces("delka PEM")) << "the text is not touched";
  EXPECT_EQ(JVO_X509Cer_Int2PEM(nullptr, &outPem), -1);
  EXPECT_EQ(JVO_Simple_d2i_X509(reinterpret_cast<const unsigned char*>("xx"), 2), nullptr);
  // Failed decodes leave entries in OpenSSL's per-thread error queue; they must not leak into
  // later tests.
  ERR_clear_error();
}

TEST_F(Encoding, Pkcs7AndCmsConversionsMatchOpenssl) {
  TestPki pki(m_tmp / "pki", TestPki::Options{true});
  const auto& leaf = pki.EndEntity("leaf");

  std::string p7pem = m_tmp / "p7.pem";
  // This makes a PKCS#7 bundle that only carries the certificate, without any signer, which is
  // enough to test the conversion.
  RunOk({"openssl", "crl2pkcs7", "-nocrl", "-certfile", leaf.certPem, "-out", p7pem});
  std::string p7der = RunOk({"openssl", "pkcs7", "-in", p7pem, "-outform", "DER"}).out;
  unsigned char* der = nullptr;
  int length = 0;
  PKCS7* p7 = nullptr;
  ASSERT_EQ(JVO_PKCS7_PEM2DER(ReadFile(p7pem).c_str(), &der, &length, &p7), 0);
  EXPECT_EQ(Bytes(der, length), p7der);
  free(der);
  ASSERT_NE(p7, nullptr);
  PKCS7_free(p7);

  std::string data = m_tmp / "data.txt";
  WriteFile(data, "signed content\n");
  std::string cmsPem = m_tmp / "cms.pem";
  RunOk({"openssl", "cms", "-sign", "-in", data, "-signer", leaf.certPem, "-inkey", leaf.keyPem,
         "-outform", "PEM", "-out", cmsPem});
  std::string cmsDer =
      RunOk({"openssl", "cms", "-cmsout", "-in", cmsPem, "-inform", "PEM", "-outform", "DER"}).out;
  std::string cmsDer2Pem = m_tmp / "cms.der";
  WriteFile(cmsDer2Pem, cmsDer);
  // The expected PEM is produced from the DER file, so it depends only on those bytes and both
  // ways of producing PEM below can be held to the same text.
  std::string expectedPem = RunOk({"openssl", "cms", "-cmsout", "-in", cmsDer2Pem, "-inform",
                                   "DER", "-outform", "PEM"})
                                .out;

  CMS_ContentInfo* cms = nullptr;
  ASSERT_EQ(JVO_CMS_PEM2DER(ReadFile(cmsPem).c_str(), &der, &length, &cms), 0);
  EXPECT_EQ(Bytes(der, length), cmsDer);
  EXPECT_EQ(der[length], 0);
  free(der);
  char* pem = nullptr;
  ASSERT_EQ(JVO_CMS_Int2PEM(cms, &pem), 0);
  EXPECT_EQ(Take(pem), expectedPem);
  CMS_ContentInfo_free(cms);
  ASSERT_EQ(JVO_CMS_DER2PEM(reinterpret_cast<const unsigned char*>(cmsDer.data()),
                            (int)cmsDer.size(), &pem, nullptr),
            0);
  EXPECT_EQ(Take(pem), expectedPem);
  EXPECT_TRUE(Traces("<JVO_CMS_DER2PEM @ jvo_cms:"));
  EXPECT_TRUE(Traces("<JVO_PKCS7_PEM2DER @ jvo_pkcs7:"));
  EXPECT_TRUE(Traces("<JVOint_Pem2Der @ internal:"));
}

}  // namespace

}  // namespace pem_der_test
