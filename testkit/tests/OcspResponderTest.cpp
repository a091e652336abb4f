#include <gtest/gtest.h>

#include "jvo_testkit/OcspResponder.h"
#include "jvo_testkit/TestPki.h"

using namespace jvo_testkit;

TEST(OcspResponder, AnswersForGoodAndRevokedCertificates) {
  TempDir dir;
  TestPki pki(dir / "pki");
  const PkiCert& ca = pki.Intermediate();
  const PkiCert& signer = pki.OcspSigning();
  const PkiCert& good = pki.EndEntity("good");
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

TEST(OcspResponder, AnswersOfflineAtAnotherTime) {
  TempDir dir;
  TestPki pki(dir / "pki");
  const PkiCert& ca = pki.Intermediate();
  const PkiCert& signer = pki.OcspSigning();
  const PkiCert& good = pki.EndEntity("good");
  OcspResponderSpec spec = OcspSpec(pki, signer.name);
  spec.days = 0;
  spec.byKey = true;
  MakeOcspResponse(spec, ca.certPem, {good.certPem}, dir / "old.der", "@1700000000");
  const std::string text = OcspResponseText(dir / "old.der");
  EXPECT_NE(text.find("Produced At: Nov 14 22:13:20 2023 GMT"), std::string::npos) << text;
  EXPECT_EQ(text.find("Next Update"), std::string::npos);
  EXPECT_NE(text.find("Responder Id: "), std::string::npos);
  EXPECT_EQ(text.find("Responder Id: C = CZ"), std::string::npos);  // by key, not by name
}
