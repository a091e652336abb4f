#include "jvo/Ess.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <string>
#include <vector>

#include "CryptoObjects.h"
#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace ess_test {

using jvo_support_test::BioBytes;
using jvo_support_test::Der;
using jvo_support_test::FreeCerts;
using jvo_support_test::LoadX509;
using jvo_support_test::LoadCerts;
using jvo_support_test::RunOpenssl;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;

namespace {

class SigningCertificateV2 : public jvo_support_test::X509Traced {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir("jvo-ess");
    s_pki = new TestPki(s_dir->path() + "/pki", TestPki::Options{true});
    s_pki->EndEntity("signer", "/C=CZ/O=JVO Test/CN=Signer");
  }
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_dir;
  }
  void SetUp() override {
    X509Traced::SetUp();
    m_signer = LoadX509(s_pki->Get("signer").certPem);
    m_others = LoadCerts({s_pki->Intermediate().certPem, s_pki->Root().certPem});
  }
  void TearDown() override {
    X509_free(m_signer);
    FreeCerts(m_others);
    X509Traced::TearDown();
  }
  // `openssl dgst` of a certificate's DER file.
  std::string CertDigest(const std::string& name, const char* md) {
    std::string out = m_traceDir / "hash.bin";
    auto r = RunOpenssl({"dgst", std::string("-") + md, "-binary", "-out", out,
                      s_pki->Get(name).certDer});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(out);
  }

  static TempDir* s_dir;
  static TestPki* s_pki;
  X509* m_signer = nullptr;
  STACK_OF(X509)* m_others = nullptr;
};
TempDir* SigningCertificateV2::s_dir = nullptr;
TestPki* SigningCertificateV2::s_pki = nullptr;

std::string Bytes(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     ASN1_STRING_length(s));
}

TEST_F(SigningCertificateV2, IdentifiersHashTheCertificatesInOrder) {
  const struct {
    const char* name;
    const EVP_MD* md;
    const char* dgst;  // `openssl dgst` option
    int algorithm;     // NID_undef: left out
  } cases[] = {
      {"SHA-1 by default", nullptr, "sha1", NID_sha1},
      {"SHA-256", EVP_sha256(), "sha256", NID_undef},
      {"SHA-384", EVP_sha384(), "sha384", NID_sha384},
      {"SHA-512", EVP_sha512(), "sha512", NID_sha512},
  };
  const char* const names[] = {"signer", "intermediate", "root"};
  for (const auto& c : cases) {
    for (int withIssuerSerial : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (withIssuerSerial ? " with" : " without") +
                   " issuer and serial");
      ESS_SIGNING_CERT_V2* value =
          JVO_Attr_SigningCertificateV2_Create(m_signer, m_others, c.md, withIssuerSerial);
      ASSERT_NE(value, nullptr) << Dump();
      std::string der = Der(i2d_ESS_SIGNING_CERT_V2, static_cast<const ESS_SIGNING_CERT_V2*>(value));
      ESS_SIGNING_CERT_V2_free(value);

      // Read back through the readable type.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      JVO_ESS_SIGNING_CERT_V2* decoded = d2i_JVO_ESS_SIGNING_CERT_V2(nullptr, &p, (long)der.size());
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(Der(i2d_JVO_ESS_SIGNING_CERT_V2,
                    static_cast<const JVO_ESS_SIGNING_CERT_V2*>(decoded)),
                der);
      EXPECT_EQ(decoded->policies, nullptr);
      ASSERT_EQ(sk_JVO_ESS_CERT_ID_V2_num(decoded->certs), 3);
      JVO_ESS_SIGNING_CERT_V2* built = JVO_ESS_SIGNING_CERT_V2_new();
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const JVO_ESS_CERT_ID_V2* id = sk_JVO_ESS_CERT_ID_V2_value(decoded->certs, i);
        if (c.algorithm == NID_undef) {
          EXPECT_EQ(id->hashAlgorithm, nullptr);
        } else {
          ASSERT_NE(id->hashAlgorithm, nullptr);
          const ASN1_OBJECT* oid = nullptr;
          int parameterType = 0;
          X509_ALGOR_get0(&oid, &parameterType, nullptr, id->hashAlgorithm);
          EXPECT_EQ(OBJ_obj2nid(oid), c.algorithm);
          EXPECT_EQ(parameterType, V_ASN1_UNDEF);
        }
        EXPECT_EQ(Bytes(id->certHash), CertDigest(names[i], c.dgst));
        X509* cert = i == 0 ? m_signer : sk_X509_value(m_others, i - 1);
        if (withIssuerSerial) {
          ASSERT_NE(id->issuerSerial, nullptr);
          ASSERT_EQ(sk_GENERAL_NAME_num(id->issuerSerial->issuer), 1);
          int type = 0;
          auto* name = static_cast<X509_NAME*>(
              GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(id->issuerSerial->issuer, 0), &type));
          EXPECT_EQ(type, GEN_DIRNAME);
          EXPECT_EQ(X509_NAME_cmp(name, X509_get_issuer_name(cert)), 0);
          EXPECT_EQ(ASN1_INTEGER_cmp(id->issuerSerial->serialNumber, X509_get0_serialNumber(cert)),
                    0);
        } else {
          EXPECT_EQ(id->issuerSerial, nullptr);
        }
        // The identifier built on its own is the same.
        sk_JVO_ESS_CERT_ID_V2_push(built->certs,
                                   JVO_ESS_CERT_ID_V2_new_init(cert, withIssuerSerial, c.md));
      }
      EXPECT_EQ(Der(i2d_JVO_ESS_SIGNING_CERT_V2, static_cast<const JVO_ESS_SIGNING_CERT_V2*>(built)),
                der);
      JVO_ESS_SIGNING_CERT_V2_free(built);
      JVO_ESS_SIGNING_CERT_V2_free(decoded);
    }
  }
}

TEST_F(SigningCertificateV2, ValueStandsAloneOrPrintsUnderItsRfcName) {
  ESS_SIGNING_CERT_V2* value = JVO_Attr_SigningCertificateV2_Create(m_signer, nullptr,
                                                                    EVP_sha256(), 1);
  ASSERT_NE(value, nullptr);
  std::string der = Der(i2d_ESS_SIGNING_CERT_V2, static_cast<const ESS_SIGNING_CERT_V2*>(value));
  ESS_SIGNING_CERT_V2_free(value);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  JVO_ESS_SIGNING_CERT_V2* decoded = d2i_JVO_ESS_SIGNING_CERT_V2(nullptr, &p, (long)der.size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(sk_JVO_ESS_CERT_ID_V2_num(decoded->certs), 1);

  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(JVO_ESS_SIGNING_CERT_V2_print_ctx(bio, decoded, 0, nullptr), 1);
  std::string text = BioBytes(bio);
  BIO_free(bio);
  for (const char* name : {"ESS_SIGNING_CERT_V2:", "certs:", "certHash:", "issuerSerial:",
                           "serialNumber:"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  JVO_ESS_SIGNING_CERT_V2_free(decoded);

  // RFC 5035: SHA-256 is the default, so `openssl asn1parse` finds no algorithm identifier.
  std::string file = m_traceDir / "value.der";
  jvo_testkit::WriteFile(file, der);
  auto r = RunOpenssl({"asn1parse", "-inform", "DER", "-in", file});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("sha256"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OCTET STRING"), std::string::npos) << r.out;

  EXPECT_EQ(JVO_Attr_SigningCertificateV2_Create(nullptr, nullptr, EVP_sha256(), 1), nullptr);
  EXPECT_EQ(JVO_ESS_CERT_ID_V2_new_init(nullptr, 1, EVP_sha256()), nullptr);
  EXPECT_TRUE(Traces("parametry funkce")) << Dump();
}

}  // namespace

}  // namespace ess_test
