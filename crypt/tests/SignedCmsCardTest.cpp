// CMS signatures made with the key on the card, through the token store, judged by
// `openssl cms`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CardSignTest.h"
#include "CmsTestSupport.h"
#include "TokenTestSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/VerifierCms.h"
#include "jvo/crypt/X509Pkcs11Store.h"

using JVOCrypt2Lib::CRYPT_INVALID_SIGNATURE;
using JVOCrypt2Lib::SignedCms;
using JVOCrypt2Lib::SignerCades;
using JVOCrypt2Lib::SignerCms;
using JVOCrypt2Lib::VerifierCms;
using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509Pkcs11Store;
using cmstest::Array;
using cmstest::AttributesOf;
using cmstest::CardSignTest;
using cmstest::String;
using tokentest::Wide;

namespace {

// The test compares whole vectors without sorting, so a name added to any of these lists has to
// stand where AttributesOf returns it; the names here are in alphabetical order.
const std::vector<std::string> kCms = {"contentType", "messageDigest", "signingTime"};
// Expected under cptSigningTimeWhenAsked when the signer asks for no attributes: the signature
// still has signed attributes, but no signingTime.
const std::vector<std::string> kCades = {"contentType", "id-smime-aa-signingCertificateV2",
                                         "messageDigest"};
// The same signer under cptSigningTimeWithSignedAttributes: signingTime comes along with the other
// signed attributes although nobody asked for it.
const std::vector<std::string> kCadesTimed = {"contentType", "id-smime-aa-signingCertificateV2",
                                              "messageDigest", "signingTime"};

// Crosses the two signing time rules with a plain CMS and a CAdES-like signature. The plain cases
// give the same three names under either rule; only the CAdES cases differ, by signingTime.
TEST_F(CardSignTest, SignedOnTheCardWithTheAttributesOfEachLibrary) {
  const std::string content = "signed on the card";
  SignerCades cardSigner(CardCertificate());
  cardSigner.SetIncludeOption(SignerCms::cptIncludeSigner);
  struct Case {
    SignedCms::cptSigningTimeRule rule;
    bool cades;
    int attributes;
    std::vector<std::string> expected;
  } cases[] = {
      {SignedCms::cptSigningTimeWithSignedAttributes, false, 1, kCms},
      {SignedCms::cptSigningTimeWithSignedAttributes, true, 0, kCadesTimed},
      {SignedCms::cptSigningTimeWhenAsked, false, 1, kCms},
      {SignedCms::cptSigningTimeWhenAsked, true, 0, kCades},
  };
  // Started before the first Sign, so that the count at the end covers all the cases.
  card.StartTrace();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rule) + " " + std::to_string(c.cades));
    // Built anew in each pass before Sign and destroyed at the end of the pass, so the cases do
    // not share one rule object.
    cmstest::Rule rule(c.rule);
    // One signer serves all the cases, so the setting has to be written in each pass, or the value
    // of the case before would stay.
    cardSigner.SetSignedAttributes(c.attributes);
    std::unique_ptr<SignedCms> cms(c.cades ? new cmstest::CadesLike(Array(content))
                                           : new SignedCms(Array(content)));
    cms->Sign(cardSigner, 0);
    const std::string der = String(cms->Encode());
    EXPECT_EQ(Verify(der), "");
    EXPECT_EQ(AttributesOf(der), c.expected);
  }
  // Every signature was made on the card; the PIN was asked for once, when the store loaded
  // the key.
  const std::vector<std::string> trace = card.Trace();
  // Two rules times two kinds of signature make 4. A signature made anywhere but on the card would
  // leave the count short.
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(), cmstest::IsCardSignature), 4);
  EXPECT_EQ(dialog.Calls().size(), 1u);
}

// The card signs first, then a second object decodes that message and co-signs it with a key from
// a PKCS#12 file. The first signer's printed block must come out unchanged.
TEST_F(CardSignTest, CoSignedWithAPkcs12KeyBothVerifyAndTheFirstStays) {
  const std::string content = "card first, file second";
  SignerCms cardSigner(CardCertificate());
  cardSigner.SetSignedAttributes(1);
  cardSigner.SetIncludeOption(SignerCms::cptIncludeSigner);
  SignedCms first(Array(content));
  first.Sign(cardSigner, 0);
  // Kept as the reference: it is both the input of the co-signing and the state the first signer
  // is compared with afterwards.
  const std::string once = String(first.Encode());

  jvo_testkit::CertSpec spec;
  spec.subject = "/C=CZ/O=JVO Test/CN=File Signer";
  spec.issuer = "root";
  // The usages matter to the outcome: openssl cms checks by default that the signer's certificate
  // may sign S/MIME mail.
  spec.keyUsage = "critical,digitalSignature";
  spec.extendedKeyUsage = "emailProtection";
  spec.key = "file";
  pki.Issue("file", spec);
  const std::string p12 = jvo_testkit::ReadFile(pki.Pkcs12("file", "secret"));
  X509Certificate fileCert;
  fileCert.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                        static_cast<long>(p12.size()), L"secret");
  SignerCms fileSigner(fileCert);
  fileSigner.SetSignedAttributes(1);
  fileSigner.SetIncludeOption(SignerCms::cptIncludeSigner);

  // Needs no content of its own, because the first signature was made with detached 0 and Decode
  // takes the content from the message.
  SignedCms cms;
  cms.Decode(Array(once));
  cms.CoSign(fileSigner);
  const std::string twice = String(cms.Encode());
  EXPECT_EQ(Verify(twice), "");
  const auto before = cmstest::SignerBlocks(cmstest::OpensslPrint(once));
  const auto after = cmstest::SignerBlocks(cmstest::OpensslPrint(twice));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 2u);
  // signerInfos is a DER SET, ordered by its encoded bytes, so the card's block may be printed
  // first or second.
  EXPECT_TRUE(after[0] == before[0] || after[1] == before[0]);
  // Each signer includes only its own certificate, one from the card and one from the file.
  EXPECT_EQ(cmstest::CertificateCount(cmstest::OpensslPrint(twice)), 2);

  VerifierCms verifier;
  // With 0 the signatures are checked but not the certificates, so the verifier needs no trust
  // store.
  verifier.SetVerifyOption(0);
  cms.Verify(verifier);
}

// Signs a digest made by openssl instead of the content, then checks the result against the right
// content and against content with one byte changed, both with the library and with openssl.
TEST_F(CardSignTest, DetachedDigestEstimateAndTamperedContent) {
  const std::string content(100000, 'd');
  jvo_testkit::WriteFile(dir / "content", content);
  // With -binary openssl writes the 32 raw bytes of the digest rather than hex text, which is the
  // form SignDigest takes.
  const std::string digest = jvo_testkit::RunOk({"openssl", "dgst", "-sha256", "-binary",
                                                 dir / "content"})
                                 .out;
  SignerCms cardSigner(CardCertificate());
  cardSigner.SetSignedAttributes(1);
  cardSigner.SetIncludeOption(SignerCms::cptIncludeSigner);

  // SignDigest works from the digest alone; the content is here for cms.Verify below, which has to
  // digest it because the signature is detached.
  SignedCms cms(Array(content));
  // Asked for as detached, as SignDigest makes it. An enveloping estimate would count the 100000
  // content bytes too and exceed the real size whatever else it missed.
  const long estimate = cms.EstimateSize(cardSigner, 1);
  cms.SignDigest(cardSigner, Array(digest));
  const std::string der = String(cms.Encode());
  EXPECT_GE(estimate, static_cast<long>(der.size()));
  EXPECT_EQ(Verify(der, content), "");

  VerifierCms verifier;
  verifier.SetVerifyOption(0);
  cms.Verify(verifier);
  std::string tampered = content;
  // The length stays the same and only one 'd' becomes 'x', so nothing but the digest can give the
  // change away.
  tampered[500] = 'x';
  // The content goes in before Decode, which keeps it when the message is detached.
  SignedCms other(Array(tampered));
  other.Decode(Array(der));
  EXPECT_CRYPT_CODE(other.Verify(verifier), CRYPT_INVALID_SIGNATURE);
  EXPECT_NE(Verify(der, tampered), "");
}

}  // namespace
