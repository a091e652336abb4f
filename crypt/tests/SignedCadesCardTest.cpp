// CAdES-T made with the key on the card (through the token store and OpenSSL's PKCS#11 engine)
// and a time stamp of the local authority, judged by `openssl cms` and `openssl ts`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CmsTestSupport.h"
#include "TokenTestSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/tsp/TspClient.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/TsaServer.h"
#include "jvo_testkit/TspHttpClient.h"

using namespace JVOCrypt2Lib;
using cmstest::Array;
using cmstest::String;

namespace {

X509Certificate FromDer(const std::string& file) {
  const std::string der = jvo_testkit::ReadFile(file);
  return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// The card holds a signing certificate of the root with its key (CKA_ID 02cd).
class CadesCardTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    jvo_testkit::CertSpec spec;
    spec.subject = "/C=CZ/O=JVO Test/CN=CAdES Card Signer";
    spec.issuer = "root";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extendedKeyUsage = "emailProtection";
    signer = pki.Issue("card", spec);
    card.Import(tokentest::kLabel, tokentest::kUserPin, "privkey", signer.keyDer, "02cd", "card");
    card.Import(tokentest::kLabel, tokentest::kUserPin, "cert", signer.certDer, "02cd", "card");
    ASSERT_EQ(JVOCrypt2_Initialize(1), 1);
    ASSERT_EQ(JVOCrypt2_InitializePkcs11(tokentest::Wide(tokentest::ModulePath()).c_str(),
                                         tokentest::Wide(tokentest::EnginePath()).c_str()),
              1);
    tsa.Start();
    client.SetHttpClient(&http);
    const std::string url = tsa.Url();
    client.SetTsaAddress(JVOTsp2Lib::StlStringW(std::wstring(url.begin(), url.end()).c_str()));
  }
  void TearDown() override {
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }

  jvo_testkit::PkiCert signer;
  jvo_testkit::TsaServer tsa{pki, dir / "tsa"};
  jvo_testkit::TspHttpClient http;
  JVOTsp2Lib::TspClient client;
};

}  // namespace

TEST_F(CadesCardTest, CadesTSignedOnTheCardPassesOpenssl) {
  const std::string content = "signed on the card, stamped by the authority";
  X509Certificate cert = FromDer(signer.certDer);
  {
    X509Pkcs11Store store;
    ASSERT_EQ(store.Open(), 1);
    ASSERT_NE(store.FindCertificate(cert, 1), 0);
    ASSERT_NE(cert.GetPrivateKey(), nullptr);
  }
  SignerCades cardSigner(cert);
  cardSigner.SetIncludeOption(SignerCms::cptIncludeSigner);
  cardSigner.SetTspClient(&client);
  card.StartTrace();
  SignedCades cades(Array(content));
  cades.Sign(cardSigner, SignedCades::cptCadesT, 1);
  const std::string der = String(cades.Encode());
  jvo_testkit::WriteFile(dir / "cades.der", der);

  // openssl accepts the signature; it shows signingCertificateV2 and one time-stamp token.
  EXPECT_EQ(cmstest::OpensslVerify(der, content, {}, pki.Root().certPem), "");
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
  EXPECT_NE(std::find(trace.begin(), trace.end(), "C_Sign"), trace.end());
}
