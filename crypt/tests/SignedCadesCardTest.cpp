// CAdES-T made with the key on the card (through the token store) and a time stamp of the local authority, judged by `openssl cms` and `openssl ts`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CardSignTest.h"
#include "CmsTestSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/tsp/TspClient.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/TsaServer.h"
#include "jvo_testkit/TspHttpClient.h"

using namespace JVOCrypt2Lib;
using cmstest::Array;
using cmstest::String;

namespace {

// The card fixture of the CMS tests, with the local time-stamp authority.
class CadesCardTest : public cmstest::CardSignTest {
 protected:
  void SetUp() override {
    CardSignTest::SetUp();
    tsa.Start();
    client.SetHttpClient(&http);
    const std::string url = tsa.Url();
    client.SetTsaAddress(JVOTsp2Lib::StlStringW(std::wstring(url.begin(), url.end()).c_str()));
  }

  jvo_testkit::TsaServer tsa{pki, dir / "tsa"};
  jvo_testkit::TspHttpClient http;
  JVOTsp2Lib::TspClient client;
};

}  // namespace

TEST_F(CadesCardTest, CadesTSignedOnTheCardPassesOpenssl) {
  const std::string content = "signed on the card, stamped by the authority";
  SignerCades cardSigner(CardCertificate());
  cardSigner.SetIncludeOption(SignerCms::cptIncludeSigner);
  cardSigner.SetTspClient(&client);
  card.StartTrace();
  SignedCades cades(Array(content));
  cades.Sign(cardSigner, SignedCades::cptCadesT, 1);
  const std::string der = String(cades.Encode());
  jvo_testkit::WriteFile(dir / "cades.der", der);

  // openssl accepts the signature; it shows signingCertificateV2 and one time-stamp token.
  EXPECT_EQ(Verify(der, content), "");
  const std::string print = cmstest::OpensslPrint(der);
  EXPECT_EQ(cmstest::SignedAttributeNames(print).at(0).size(), 4u);
  EXPECT_NE(print.find("object: id-smime-aa-signingCertificateV2"), std::string::npos) << print;
  size_t stamps = 0;
  for (size_t at = print.find("object: id-smime-aa-timeStampToken"); at != std::string::npos;
       at = print.find("object: id-smime-aa-timeStampToken", at + 1))
    ++stamps;
  EXPECT_EQ(stamps, 1u) << print;

  // The token's imprint is the SHA-256 of the signature value.
  const std::vector<jvo_testkit::CmsSignerParts> parts = jvo_testkit::CmsSigners(dir / "cades.der");
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_EQ(parts[0].timeStamps.size(), 1u);
  jvo_testkit::WriteFile(dir / "signature", parts[0].signature);
  jvo_testkit::WriteFile(dir / "token.der", parts[0].timeStamps[0]);
  const std::string digest = jvo_testkit::RunOk({"openssl", "dgst", "-sha256", "-r", dir / "signature"}).out;
  const jvo_testkit::CommandResult ts =
      jvo_testkit::RunCommand({"openssl", "ts", "-verify", "-digest", digest.substr(0, digest.find(' ')),
                               "-token_in", "-in", dir / "token.der", "-CAfile", tsa.CaFile()});
  EXPECT_EQ(ts.exitCode, 0) << ts.out << ts.err;
  EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out << ts.err;

  // The library agrees, and the signature was made on the card.
  SignedCades decoded(Array(content));
  decoded.Decode(Array(der));
  VerifierCades verifier;
  verifier.SetVerifyOption(0);
  decoded.Verify(verifier, SignedCades::cptCadesT);
  const std::vector<std::string> trace = card.Trace();
  EXPECT_NE(std::find_if(trace.begin(), trace.end(), cmstest::IsCardSignature), trace.end());
}
