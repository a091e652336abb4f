#include <gtest/gtest.h>

#include "jvo_testkit/OcspResponder.h"
#include "jvo_testkit/TestPki.h"

using namespace jvo_testkit;

namespace {

// An issuing CA with its OCSP signer and one good certificate.
class OcspResponderTest : public ::testing::Test {
 protected:
  OcspResponderTest()
      : pki(dir / "pki"), ca(pki.Intermediate()), signer(pki.OcspSigning()), good(pki.EndEntity("good")) {}
  TempDir dir;
  TestPki pki;
  const PkiCert& ca;
  const PkiCert& signer;
  const PkiCert& good;
};

}  // namespace

TEST_F(OcspResponderTest, AnswersForGoodAndRevokedCertificates) {
  const PkiCert& revoked = pki.EndEntity("revoked");
  pki.Revoke("revoked", "keyCompromise");

  OcspResponder responder(dir.path());
  ASSERT_TRUE(responder.Start(OcspSpec(pki, signer.name)))
      << responder.Log();
  // Two requests in a row: the responder keeps serving.
  for (int i = 0; i < 2; ++i) {
    const std::string der = FetchOcspResponse(responder.Url(), ca.certPem, {good.certPem, revoked.certPem},
                                              dir / ("r" + std::to_string(i) + ".der"));
    EXPECT_FALSE(der.empty());
    const std::string text = OcspResponseText(dir / ("r" + std::to_string(i) + ".der"));
    EXPECT_NE(text.find("Serial Number: " + good.serial + "\n    Cert Status: good"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Serial Number: " + revoked.serial + "\n    Cert Status: revoked"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Revocation Reason: keyCompromise"), std::string::npos);
  }
  EXPECT_TRUE(responder.Running());
  responder.Stop();
  EXPECT_FALSE(responder.Running());
}

TEST_F(OcspResponderTest, AnswersOfflineAtAnotherTime) {
  OcspResponderSpec spec = OcspSpec(pki, signer.name);
  spec.days = 0;
  spec.byKey = true;
  MakeOcspResponse(spec, ca.certPem, {good.certPem}, dir / "old.der", "@1700000000");
  const std::string text = OcspResponseText(dir / "old.der");
  // faketime's clock starts at the given second and runs on: a loaded machine
  // may take a few seconds to get to the signature.
  EXPECT_NE(text.find("Produced At: Nov 14 22:13:2"), std::string::npos) << text;
  EXPECT_NE(text.find(" 2023 GMT"), std::string::npos) << text;
  EXPECT_EQ(text.find("Next Update"), std::string::npos);
  EXPECT_NE(text.find("Responder Id: "), std::string::npos);
  EXPECT_EQ(text.find("Responder Id: C = CZ"), std::string::npos);  // by key, not by name
}
