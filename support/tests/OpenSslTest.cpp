#include "jvo/OpenSSL.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "TraceFixture.h"
#include "jvo_testkit/Process.h"

namespace open_ssl_test {

using jvo_support_test::Take;
using jvo_testkit::RunCommand;

namespace {

using OpenSslTraced = jvo_support_test::Traced;

TEST(OpenSsl, VersionAndLibraryMode) {
  EXPECT_STREQ(JVO_OpenSSL_Version(nullptr, nullptr),
               "lib_jvo_openssl verze 05.17 (Jun 29 2016 14:04:06)");
  int major = 0, minor = 0;
  JVO_OpenSSL_Version(&major, &minor);
  EXPECT_EQ(major, 5);
  EXPECT_EQ(minor, 17);

  EXPECT_EQ(JVO_OpenSSL_SetLibraryMode(1), 0);
  EXPECT_EQ(JVO_OpenSSL_SetLibraryMode(1), 1);
  EXPECT_EQ(JVO_OpenSSL_SetLibraryMode(0), 1);
}

TEST_F(OpenSslTraced, CryptoStartupTracesVersionsAndLoadsTheLegacyProvider) {
  if (!OSSL_PROVIDER_available(nullptr, "legacy")) {
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_EQ(rc2, nullptr) << "RC2 without the legacy provider";
    EVP_CIPHER_free(rc2);
    ERR_clear_error();
  }
  JVO_OpenSSL_Crypto_Startup();
  JVO_OpenSSL_SSL_Startup();
  // RC2 and DES live only in the legacy provider; AES in the default one.
  for (const char* name : {"RC2-40-CBC", "DES-EDE3-CBC", "AES-256-CBC"}) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EXPECT_NE(cipher, nullptr) << name;
    EVP_CIPHER_free(cipher);
  }
  JVO_OpenSSL_Crypto_Cleanup();
  EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
  EXPECT_NE(rc2, nullptr) << "a clean-up leaves OpenSSL usable";
  EVP_CIPHER_free(rc2);

  std::string dump = Dump();
  std::string runtime = RunCommand({"openssl", "version"}).out;  // "OpenSSL 3.0.x date (Library: ...)"
  runtime = runtime.substr(0, runtime.find(" ("));
  EXPECT_NE(dump.find("<JVO_OpenSSL_Crypto_Startup @ jvo_init_crypto:"), std::string::npos);
  EXPECT_NE(dump.find("<JVO_OpenSSL_SSL_Startup @ jvo_init_ssl:"), std::string::npos);
  EXPECT_NE(dump.find("Compilation: OpenSSL 3."), std::string::npos) << dump;
  EXPECT_NE(dump.find("Runtime: " + runtime + "\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("ERROR"), std::string::npos) << dump;
}

TEST_F(OpenSslTraced, ThreadLocksHaveNothingToInstallButKeepTheirResults) {
  EXPECT_EQ(JVO_OpenSSL_Thread_Cleanup(), 0);  // without a start-up
  EXPECT_EQ(JVO_OpenSSL_Thread_Startup(), 0);
  EXPECT_EQ(JVO_OpenSSL_Thread_Startup(), 0);  // replaces the table
  // The callback locks and unlocks lock 0; numbers outside the table are ignored.
  pthreads_locking_callback(1, 0, __FILE__, __LINE__);
  pthreads_locking_callback(0, 0, __FILE__, __LINE__);
  pthreads_locking_callback(1, 100000, __FILE__, __LINE__);
  pthreads_locking_callback(1, -1, __FILE__, __LINE__);
  // OpenSSL works from several threads at once.
  std::thread threads[4];
  for (auto& t : threads)
    t = std::thread([] {
      for (int i = 0; i < 50; ++i) {
        unsigned char md[32];
        unsigned int len = 0;
        EXPECT_EQ(EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr), 1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(JVO_OpenSSL_Thread_Cleanup(), 0);
  EXPECT_EQ(JVO_OpenSSL_Thread_Cleanup(), 0);
  EXPECT_TRUE(Traces("<JVO_OpenSSL_Thread_Startup @ jvo_init_threads:"));
}

TEST_F(OpenSslTraced, ObjectIdentifiersAreRegisteredOnceAndNamed) {
  ASSERT_EQ(JVO_Obj_AddAll(), 0);
  EXPECT_EQ(JVO_Obj_AddAll(), 0);
  EXPECT_TRUE(Traces("OID byla jiz pridana"));

  struct Case {
    const char* input;
    int longName;
    const char* name;
  } cases[] = {
      {"2.5.4.97", 0, "organizationIdentifier"},
      {"2.5.4.97", 1, "organizationIdentifier"},
      {"1.3.6.1.4.1.32473.4.3", 0, "JVO Twin ID"},  // no short name: the long one
      {"1.3.6.1.4.1.32473.4.1", 1, "JVO Smart Card"},
      {"1.3.6.1.4.1.32473.4.7", 0, "JVO Certificates Interconnection"},
      {"1.3.6.1.4.1.32473.4.2", 0, "JVO Crypto Service Provider"},
      {"1.3.6.1.4.1.32473.4.4", 0, "JVO RA ID"},
      {"1.3.6.1.4.1.32473.4.5", 0, "JVO Mobile Signature"},
      {"1.3.6.1.4.1.32473.4.6", 0, "JVO User ID"},
      {"1.3.6.1.4.1.32473.5", 0, "JVO Statements"},
      {"1.3.36.8.3.13", 0, "Common PKI CertHash"},
      {"1.3.6.1.4.1.11801.2.3", 0, "MPSV IDS"},
      {"1.3.6.1.4.1.11801.2.1", 0, "MPSV IK"},
      {"1.2.840.113549.1.9.16.2.47", 0, "id-smime-aa-signingCertificateV2"},
      {"2.5.4.3", 0, "CN"},
      {"2.5.4.3", 1, "commonName"},
      {"JVO Twin ID", 0, "JVO Twin ID"},
  };
  for (const Case& c : cases) EXPECT_STREQ(JVO_Obj_Oid2Name(c.input, c.longName), c.name) << c.input;

  const char* unknown = "1.2.3.4.5.6.7.8";
  EXPECT_EQ(JVO_Obj_Oid2Name(unknown, 0), unknown);
  const char* garbage = "no such name";
  EXPECT_EQ(JVO_Obj_Oid2Name(garbage, 1), garbage);
  EXPECT_EQ(JVO_Obj_Oid2Name(nullptr, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u) << "a failed look-up leaves no error behind";

  // The registration reaches OpenSSL's own object printing, as the extension decoders use it.
  ASN1_OBJECT* obj = OBJ_txt2obj("1.3.6.1.4.1.32473.4.6", 1);
  char text[80];
  OBJ_obj2txt(text, sizeof text, obj, 0);
  EXPECT_STREQ(text, "JVO User ID");
  ASN1_OBJECT_free(obj);
}

TEST(OpenSsl, ErrorTextDescribesTheQueueAndLeavesIt) {
  ERR_clear_error();
  char* none = JVO_OpenSSL_ErrorText("  ");
  EXPECT_STREQ(none, "no OpenSSL error");
  free(none);

  ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "first %d", 1);
  ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
  unsigned long first = ERR_peek_error(), last = ERR_peek_last_error();
  std::string text = Take(JVO_OpenSSL_ErrorText("  "));
  EXPECT_NE(text.find("bad decrypt"), std::string::npos) << text;
  EXPECT_NE(text.find(":first 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("no start line"), std::string::npos) << text;

  // Still there, in order, with their data.
  const char* data = nullptr;
  int flags = 0;
  unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  EXPECT_EQ(e, first);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
  EXPECT_EQ(ERR_GET_REASON(e), EVP_R_BAD_DECRYPT);
  EXPECT_STREQ(data, "first 1");
  EXPECT_EQ(ERR_get_error(), last);
  EXPECT_EQ(ERR_get_error(), 0u);
}

}  // namespace

}  // namespace open_ssl_test
