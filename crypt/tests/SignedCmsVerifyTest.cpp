// Verification of CMS SignedData, the parsed SignerInfo view, and the two signing-time rules of
// the finalisation.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CmsTestSupport.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo_testkit/CertificateStore.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/VerifierCms.h"
#include "jvo/crypt/X509Attribute.h"

namespace signed_cms_verify_test {

using JVOCrypt2Lib::CRYPT_CERTIFICATE_NOT_TIME_VALID;
using JVOCrypt2Lib::CRYPT_CHAIN_VERIFICATION_ERROR;
using JVOCrypt2Lib::CRYPT_CONTENT_TYPE_MISMATCH;
using JVOCrypt2Lib::CRYPT_CONTENT_TYPE_NOT_FOUND;
using JVOCrypt2Lib::CRYPT_INVALID_PARAMETER;
using JVOCrypt2Lib::CRYPT_INVALID_SIGNATURE;
using JVOCrypt2Lib::CRYPT_NO_CONTENT;
using JVOCrypt2Lib::CRYPT_NO_MESSAGE;
using JVOCrypt2Lib::CRYPT_SIGNATURE_VERIFICATION_ERROR;
using JVOCrypt2Lib::CRYPT_SIGNER_CERTIFICATE_NOT_FOUND;
using JVOCrypt2Lib::CRYPT_SIGNING_TIME_NOT_FOUND;
using JVOCrypt2Lib::CRYPT_SIGNING_TIME_REPEATED;
using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::SignedCms;
using JVOCrypt2Lib::SignerCades;
using JVOCrypt2Lib::SignerCms;
using JVOCrypt2Lib::VerifierCades;
using JVOCrypt2Lib::VerifierCms;
using JVOCrypt2Lib::X509Certificate;
using cmstest::Array;
using cmstest::AttributesOf;
using cmstest::CadesLike;
using cmstest::Rule;
using cmstest::CmsPki;
using cmstest::Signer;
using cmstest::String;

namespace {

// Starts from the default verifier and changes only the option. The chain policy stays null and
// the candidate list empty, so a check that needs either one has nothing to work with until the
// test supplies it.
VerifierCms Verifier(int option) {
  VerifierCms verifier;
  verifier.SetVerifyOption(option);
  return verifier;
}

// The first SignerInfo of a held SignedData.
CMS_SignerInfo* FirstSigner(const SignedCms& cms) {
  // The pointer is borrowed from the message inside cms and must not be freed or outlive it. Edits
  // made through it change the held message itself, so the next Encode() writes them out.
  return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.GetCms()), 0);
}

// Works on its own copy, so the caller's message stays intact. Toggling one bit changes the byte
// for certain and keeps the length, so the surrounding DER lengths still fit. The position must be
// below der.size() and should fall inside a value, not on a tag or length.
std::string Flip(std::string der, size_t at) {
  der[at] = static_cast<char>(der[at] ^ 0x01);
  return der;
}

// Decodes der (over content when given) and verifies it.
void DecodeAndVerify(const std::string& der, const std::string& content, const VerifierCms& verifier) {
  // The content goes in before Decode(), which is how a detached message gets the data it was
  // signed over. Enveloping messages carry their own, and callers pass an empty string. An error
  // from either Decode() or Verify() reaches the caller, so an expected code does not tell which
  // of the two raised it.
  SignedCms cms(Array(content));
  cms.Decode(Array(der));
  cms.Verify(verifier);
}

TEST(SignedCmsVerify, ContentAndSignatureChecks) {
  const std::string content = "content to be checked";
  // With 0 the signature covers the content directly; with 1 it covers the signed attributes,
  // which hold the content's digest. The same changes to a message must be caught on both routes
  // and give the same codes.
  for (int attributes : {0, 1}) {
    SCOPED_TRACE(attributes);
    SignedCms cms(Array(content));
    const SignerCms signer = Signer("alice", attributes, SignerCms::cptIncludeSigner);
    // The last argument chooses the form: 1 leaves the content out (detached), 0 embeds it
    // (enveloping).
    cms.Sign(signer, 1);
    const std::string detached = String(cms.Encode());
    // Signing again on the same object replaces the message held so far. The detached bytes were
    // already copied into a string, so they are not affected.
    cms.Sign(signer, 0);
    const std::string enveloping = String(cms.Encode());

    DecodeAndVerify(detached, content, Verifier(0));
    DecodeAndVerify(enveloping, "", Verifier(0));
    // Other content: the digest does not match (with attributes) or the RSA signature fails.
    EXPECT_CRYPT_CODE(DecodeAndVerify(detached, content + ".", Verifier(0)), CRYPT_INVALID_SIGNATURE);
    // Embedded content is stored as plain bytes, so it can be found by searching the DER. Offset 3
    // is the first 't' of "content"; 0x74 becomes 0x75, and the message then reads "conuent" under
    // the old signature.
    const size_t at = enveloping.find(content);
    ASSERT_NE(at, std::string::npos);
    const std::string tampered = Flip(enveloping, at + 3);
    EXPECT_CRYPT_CODE(DecodeAndVerify(tampered, "", Verifier(0)), CRYPT_INVALID_SIGNATURE);
    // OpensslVerify() returns an empty string on success, so a non-empty result means that OpenSSL
    // rejects the tampered message too.
    EXPECT_NE(cmstest::OpensslVerify(tampered), "");
    // No content for a detached signature.
    EXPECT_CRYPT_CODE(DecodeAndVerify(detached, "", Verifier(0)), CRYPT_NO_CONTENT);
    // An altered signature value (the last bytes of the SignedData).
    EXPECT_CRYPT_CODE(DecodeAndVerify(Flip(enveloping, enveloping.size() - 5), "", Verifier(0)),
                      CRYPT_SIGNATURE_VERIFICATION_ERROR);
  }
  // Nothing was signed or decoded here, which is a different error from CRYPT_NO_CONTENT above,
  // where a message exists but its data was not given.
  SignedCms empty;
  EXPECT_CRYPT_CODE(empty.Verify(Verifier(0)), CRYPT_NO_MESSAGE);
}

TEST(SignedCmsVerify, CertificateCheckFollowsTheVerifyOption) {
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "data", "data");
  CmsPki& pki = CmsPki::Get();
  // Signed by openssl: our signer refuses an expired certificate.
  crypt_test::Openssl({"cms", "-sign", "-in", dir / "data", "-signer", pki.Expired().certPem,
                       "-inkey", pki.Pki().Get("expired").keyPem, "-binary", "-nodetach",
                       "-outform", "DER", "-out", dir / "expired.der"});
  // The message was made with -nodetach and so contains its data, which is why it is verified
  // below with empty content.
  const std::string expired = jvo_testkit::ReadFile(dir / "expired.der");
  SignedCms valid(Array("data"));
  valid.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0);
  const std::string good = String(valid.Encode());

  DecodeAndVerify(expired, "", Verifier(0));
  // 7 has the bits of 1 and 2 set, yet the expired certificate passes as it does with 0. The
  // option is therefore compared as a whole value and not read as a bit mask.
  DecodeAndVerify(expired, "", Verifier(7));
  // The dates are judged before the issuer is needed: the expired certificate gives the time
  // error, while the valid one below gets past the dates and stops at the missing issuer.
  EXPECT_CRYPT_CODE(DecodeAndVerify(expired, "", Verifier(1)), CRYPT_CERTIFICATE_NOT_TIME_VALID);
  // Option 1 has no issuer to check against, option 2 no chain policy here.
  EXPECT_CRYPT_CODE(DecodeAndVerify(good, "", Verifier(1)), CRYPT_INVALID_PARAMETER);
  EXPECT_CRYPT_DETAIL(DecodeAndVerify(good, "", Verifier(2)), CRYPT_INVALID_PARAMETER, L"pChainPolicy=NULL");
  // The default verifier asks for the chain.
  EXPECT_CRYPT_CODE(DecodeAndVerify(good, "", VerifierCms()), CRYPT_INVALID_PARAMETER);
}

TEST(SignedCmsVerify, ChainOfTheSignerUnderThePolicy) {
  CmsPki& pki = CmsPki::Get();
  SignedCms cms(Array("data"));
  cms.Sign(Signer("dave", 1, SignerCms::cptIncludeSigner), 0);
  // The two stores have different roles: the root in trust is what a chain may end in, while the
  // intermediate in extra only helps to build the path.
  jvo_testkit::CertificateStore trust, extra;
  trust.AddFile(pki.Pki().Root().certDer);
  extra.AddFile(pki.Pki().Intermediate().certDer);
  JVOCrypt2Lib::X509ChainPolicy policy;
  // Revocation is switched off so that the result depends on the certificates alone and no
  // revocation data has to be provided.
  policy.SetRevocationOption(JVOCrypt2Lib::X509ChainPolicy::cptRevocationNone);
  policy.SetTrustStore(&trust);
  policy.SetExtraStore(&extra);
  // No option is set, because the default already asks for the chain; only the policy has to be
  // added.
  VerifierCms verifier;
  verifier.SetChainPolicy(&policy);
  DecodeAndVerify(String(cms.Encode()), "", verifier);
  // A trust store without the root: the chain's failure passes through.
  jvo_testkit::CertificateStore other;
  other.AddFile(pki.Cert("bob").certDer);
  // The verifier is not given the policy again, yet the new store takes effect: it keeps a pointer
  // to the policy and not a copy. The policy and its stores must therefore live as long as the
  // verifier is used.
  policy.SetTrustStore(&other);
  EXPECT_CRYPT_CODE(DecodeAndVerify(String(cms.Encode()), "", verifier), CRYPT_CHAIN_VERIFICATION_ERROR);
}

// The signer's chain is judged at OpenSSL's security level 1, as `openssl verify -auth_level 1`
// judges it: certificates signed with MD5 or SHA-1 and keys under 80 bits of strength are a chain
// error; RSA-1024 keys, and a SHA-1 digest over the signed data, are not.
TEST(SignedCmsVerify, ChainAlgorithmFloor) {
  CmsPki& pki = CmsPki::Get();
  const struct {
    const char* signer;
    JVOCrypt2Lib::CryptHash::cptHashAlgorithm digest;  // over the signed data
    // 0 means that verification must succeed; any other value is the error code expected from it.
    int code;
  } cases[] = {
      {"dave", JVOCrypt2Lib::CryptHash::cptHashSHA256, 0},
      {"floor-rsa1024", JVOCrypt2Lib::CryptHash::cptHashSHA256, 0},
      {"floor-rsa1024", JVOCrypt2Lib::CryptHash::cptHashSHA1, 0},
      {"floor-sha1", JVOCrypt2Lib::CryptHash::cptHashSHA256, CRYPT_CHAIN_VERIFICATION_ERROR},
      {"floor-md5", JVOCrypt2Lib::CryptHash::cptHashSHA256, CRYPT_CHAIN_VERIFICATION_ERROR},
      {"floor-rsa512", JVOCrypt2Lib::CryptHash::cptHashSHA256, CRYPT_CHAIN_VERIFICATION_ERROR},
      {"floor-weak-ca", JVOCrypt2Lib::CryptHash::cptHashSHA256, CRYPT_CHAIN_VERIFICATION_ERROR},
  };
  jvo_testkit::CertificateStore trust, extra;
  trust.AddFile(pki.Pki().Root().certDer);
  extra.AddFile(pki.Pki().Intermediate().certDer);
  // The returned certificate is not used. The call is here for what it sets up, and it comes
  // before floor-sha1-ca is looked up by name on the next line.
  cmstest::FloorSigner("floor-weak-ca");
  extra.AddFile(pki.Cert("floor-sha1-ca").certDer);
  JVOCrypt2Lib::X509ChainPolicy policy;
  policy.SetRevocationOption(JVOCrypt2Lib::X509ChainPolicy::cptRevocationNone);
  policy.SetTrustStore(&trust);
  policy.SetExtraStore(&extra);
  VerifierCms verifier;
  verifier.SetVerifyOption(X509Certificate::cptVerifyChain);
  verifier.SetChainPolicy(&policy);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signer) + (c.digest == JVOCrypt2Lib::CryptHash::cptHashSHA1 ? ", SHA-1" : ""));
    // The comparison goes through std::string so that the text is compared and not the pointers.
    // Only dave comes from the ordinary test PKI; the other rows are served by FloorSigner().
    const jvo_testkit::PkiCert& cert = c.signer == std::string("dave") ? pki.Dave() : cmstest::FloorSigner(c.signer);
    // Checks the table itself against OpenSSL: an empty result must go with code 0 and a message
    // with an error code. The second call only supplies the failure text and runs only when the
    // check fails.
    EXPECT_EQ(cmstest::OpensslVerifyAtLevel1(cert).empty(), c.code == 0) << cmstest::OpensslVerifyAtLevel1(cert);
    SignerCms signer = Signer(c.signer, 1, SignerCms::cptIncludeSigner);
    // This digest is independent of the one used to sign the certificate. That is why
    // floor-rsa1024 passes with SHA-1 over the data, while floor-sha1 fails even with SHA-256 over
    // it.
    signer.SetHashAlgorithm(c.digest);
    SignedCms cms(Array("data"));
    cms.Sign(signer, 0);
    const std::string der = String(cms.Encode());
    if (c.code == 0) {
      DecodeAndVerify(der, "", verifier);
    } else {
      EXPECT_CRYPT_CODE(DecodeAndVerify(der, "", verifier), c.code);
    }
  }
}

TEST(SignedCmsVerify, CandidateCertificatesLastMatchWins) {
  CmsPki& pki = CmsPki::Get();
  const X509Certificate carol = pki.Load(pki.Carol(), false);
  // The twin is a different certificate that still matches carol's signer identifier. Choosing it
  // therefore ends in a failed signature and not in a missing certificate, and this shows below
  // which candidate was taken.
  const X509Certificate twin = pki.Load(pki.Twin(), false);
  ASSERT_FALSE(carol == twin);
  SignedCms signer(Array("data"));
  // No include option is set on this signer, so the message carries no certificate and the
  // verifier depends on its candidate list.
  SignerCms withoutCertificates(pki.Load(pki.Carol(), true));
  withoutCertificates.SetSignedAttributes(1);
  signer.Sign(withoutCertificates, 0);
  const std::string der = String(signer.Encode());

  EXPECT_CRYPT_CODE(DecodeAndVerify(der, "", Verifier(0)), CRYPT_SIGNER_CERTIFICATE_NOT_FOUND);
  VerifierCms verifier = Verifier(0);
  // Both candidates match. With carol added last the signature verifies; with the twin last, as
  // tried next, the wrong key is used and the check fails.
  verifier.GetSignerCertificates().Add(twin);
  verifier.GetSignerCertificates().Add(carol);
  DecodeAndVerify(der, "", verifier);
  verifier.GetSignerCertificates().RemoveAll();
  verifier.GetSignerCertificates().Add(carol);
  verifier.GetSignerCertificates().Add(twin);
  EXPECT_CRYPT_CODE(DecodeAndVerify(der, "", verifier), CRYPT_SIGNATURE_VERIFICATION_ERROR);
  // The list now holds carol, the twin and an empty certificate. The empty entry is reported as a
  // parameter error, although matching candidates stand before it.
  verifier.GetSignerCertificates().Add(X509Certificate());
  EXPECT_CRYPT_DETAIL(DecodeAndVerify(der, "", verifier), CRYPT_INVALID_PARAMETER,
                      L"verifier.GetSignerCertificates().GetX509()==NULL");
  verifier.GetSignerCertificates().RemoveAll();
  // A candidate that does not match the signer identifier counts the same as having no candidate.
  verifier.GetSignerCertificates().Add(pki.Public("alice"));
  EXPECT_CRYPT_CODE(DecodeAndVerify(der, "", verifier), CRYPT_SIGNER_CERTIFICATE_NOT_FOUND);
}

TEST(SignedCmsVerify, FirstOfTwoMatchingCertificatesInTheSignedData) {
  CmsPki& pki = CmsPki::Get();
  const X509Certificate carol = pki.Load(pki.Carol(), false);
  const X509Certificate twin = pki.Load(pki.Twin(), false);
  // The certificates are added in both orders to show that the order of adding does not decide
  // which one is used.
  for (bool twinFirst : {true, false}) {
    SCOPED_TRACE(twinFirst);
    SignerCms signer(pki.Load(pki.Carol(), true));
    signer.SetSignedAttributes(1);
    signer.GetCertificates().Add(twinFirst ? twin : carol);
    signer.GetCertificates().Add(twinFirst ? carol : twin);
    SignedCms cms(Array("data"));
    cms.Sign(signer, 0);
    SignedCms decoded;
    decoded.Decode(cms.Encode());
    // The certificate set is a DER SET: its order is the encodings' order.
    const X509Certificate& first = decoded.GetCertificates().GetAt(0);
    EXPECT_TRUE(decoded.GetSignerInfos()->GetAt(0).GetSignerCertificate() == first);
    // The expected result follows the order found after decoding, not twinFirst. Both passes hold
    // the same two certificates and so should sort alike. Among certificates inside the message
    // the first match is taken, whereas in the verifier's candidate list it is the last.
    if (first == carol)
      decoded.Verify(Verifier(0));
    else
      EXPECT_CRYPT_CODE(decoded.Verify(Verifier(0)), CRYPT_SIGNATURE_VERIFICATION_ERROR);
  }
}

TEST(SignedCmsVerify, SecondOfTwoSignersBroken) {
  SignedCms cms(Array("data"));
  cms.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0);
  cms.CoSign(Signer("bob", 0, SignerCms::cptIncludeSigner));
  const std::string der = String(cms.Encode());
  SignedCms decoded;
  // Neither signer has unsigned attributes, so the message ends with the signature value of the
  // SignerInfo encoded last. A flip three bytes from the end breaks that signer and leaves the
  // other one intact.
  decoded.Decode(Array(Flip(der, der.size() - 3)));
  ASSERT_EQ(decoded.GetSignerInfos()->GetSize(), 2u);
  SignedCms::SignerInfo first = decoded.GetSignerInfos()->GetAt(0);
  SignedCms::SignerInfo second = decoded.GetSignerInfos()->GetAt(1);
  first.Verify(Verifier(0));
  EXPECT_CRYPT_CODE(second.Verify(Verifier(0)), CRYPT_SIGNATURE_VERIFICATION_ERROR);
  // One bad signer fails the whole message, even though the first one verifies by itself.
  EXPECT_CRYPT_CODE(decoded.Verify(Verifier(0)), CRYPT_SIGNATURE_VERIFICATION_ERROR);
  EXPECT_TRUE(first == decoded.GetSignerInfos()->GetAt(0));
  EXPECT_FALSE(first == second);
}

TEST(SignedCmsVerify, ContentTypeAttributeMustNameTheContent) {
  SignedCms cms(Array("data"));
  cms.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0);
  CMS_SignerInfo* si = FirstSigner(cms);
  // The delete call hands the removed attribute over to the caller, so it has to be freed here.
  X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, CMS_signed_get_attr_by_NID(si, NID_pkcs9_contentType, -1)));
  ASN1_OBJECT* other = OBJ_txt2obj("1.2.3.4", 1);
  // The add1 call stores a copy of the object, so the test still owns its own and frees it on the
  // next line.
  ASSERT_EQ(CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, other, -1), 1);
  ASN1_OBJECT_free(other);
  // The signature covers the signed attributes and no longer fits after the exchange. Signing
  // again leaves the wrong content type as the only thing for Verify() to object to.
  ASSERT_EQ(SignedCms::SignSigner(si, 0), 1);
  SignedCms decoded;
  decoded.Decode(cms.Encode());
  EXPECT_STREQ(decoded.GetSignerInfos()->GetAt(0).GetContentType().c_str(), "1.2.3.4");
  EXPECT_CRYPT_CODE(decoded.Verify(Verifier(0)), CRYPT_CONTENT_TYPE_MISMATCH);
  SignedCms::SignerInfo info = decoded.GetSignerInfos()->GetAt(0);
  EXPECT_CRYPT_DETAIL(info.VerifyContentType(JVOCrypt2Lib::StlString()), CRYPT_INVALID_PARAMETER,
                      L"SignedCms - oid is empty");
}

TEST(SignedCmsSignerInfo, SigningTimeAttributesAsParsed) {
  SignedCms cms(Array("data"));
  cms.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0);
  CMS_SignerInfo* si = FirstSigner(cms);
  // A second signingTime: parsing refuses it.
  ASN1_TIME* at = ASN1_TIME_set(nullptr, 1700000000);
  // The time is copied into the attribute: the same object is used again further down and freed by
  // the test at the end. The edits in this test are not signed again, which does not matter
  // because the results are only decoded, never verified.
  ASSERT_EQ(SignedCms::AddSigningTime(si, at), 1);
  SignedCms twice;
  EXPECT_CRYPT_CODE(twice.Decode(cms.Encode()), CRYPT_SIGNING_TIME_REPEATED);
  // One signingTime whose value is no time: no signing time.
  X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1)));
  // Two deletions are needed because two signingTime attributes are present by now. Each search
  // starts from the beginning with -1, as the positions shift after a removal.
  X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1)));
  // The attribute has the right identifier but holds a one-byte OCTET STRING. Decoding accepts it,
  // and GetSigningTime() then returns 0 to say that there is no time.
  ASSERT_EQ(CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, V_ASN1_OCTET_STRING, "x", 1), 1);
  SignedCms odd;
  odd.Decode(cms.Encode());
  EXPECT_EQ(odd.GetSignerInfos()->GetAt(0).GetSigningTime(), 0);
  // A given time is kept as it is.
  X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1)));
  ASSERT_EQ(SignedCms::AddSigningTime(si, at), 1);
  SignedCms given;
  given.Decode(cms.Encode());
  EXPECT_EQ(given.GetSignerInfos()->GetAt(0).GetSigningTime(), 1700000000);
  ASN1_TIME_free(at);
  // Missing ones.
  SignedCms plain(Array("data"));
  plain.Sign(Signer("alice", 0, SignerCms::cptIncludeSigner), 0);
  // The signer list can be read straight after Sign(), without encoding and decoding first. With
  // no signed attributes, the two attribute getters raise an error instead of returning an empty
  // result.
  const SignedCms::SignerInfo& info = plain.GetSignerInfos()->GetAt(0);
  EXPECT_CRYPT_CODE(info.GetSigningTimeAttr(), CRYPT_SIGNING_TIME_NOT_FOUND);
  EXPECT_CRYPT_CODE(info.GetContentTypeAttr(), CRYPT_CONTENT_TYPE_NOT_FOUND);
}

// An unsigned attribute of the test's own.
class TestAttribute : public JVOCrypt2Lib::X509Attribute {
 public:
  explicit TestAttribute(const char* text) {
    ASN1_UTF8STRING* value = ASN1_UTF8STRING_new();
    ASN1_STRING_set(value, text, -1);
    // On success the new attribute takes over the value, so the value is not freed separately. The
    // attribute itself is left to Reset() in the destructor.
    m_pAttribute = X509_ATTRIBUTE_create(OBJ_txt2nid("1.2.840.113549.1.9.2"), V_ASN1_UTF8STRING, value);
  }
  ~TestAttribute() override { Reset(); }
  void Decode(const CryptArray<unsigned char>&) override {}
  bool IsSigned() const override { return false; }
};

TEST(SignedCmsSignerInfo, UnsignedAttributeKeepsTheSignature) {
  SignedCms cms(Array("data"));
  cms.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0);
  // This is a copy of the list entry, yet the attribute added through it appears in cms.Encode()
  // below. Copies of a SignerInfo therefore refer to the same underlying signer in the message.
  SignedCms::SignerInfo info = cms.GetSignerInfos()->GetAt(0);
  // The attribute is a temporary that is gone after this statement, so the message has to hold its
  // own copy of it.
  info.AddUnsignedAttribute(TestAttribute("unsigned name"));
  EXPECT_EQ(info.GetUnsignedAttrCount("1.2.840.113549.1.9.2"), 1);
  const std::string der = String(cms.Encode());
  // Unsigned attributes lie outside the signed bytes, so the old signature still verifies without
  // signing again.
  EXPECT_EQ(cmstest::OpensslVerify(der), "");
  EXPECT_NE(cmstest::OpensslPrint(der).find("unsigned name"), std::string::npos);
}

TEST(SignedCmsSigningTime, RuleDecidesForSignersWithoutTheAttributeOption) {
  const std::vector<std::string> cades = {"contentType", "id-smime-aa-signingCertificateV2",
                                          "messageDigest"};
  std::vector<std::string> cadesTimed = cades;
  cadesTimed.push_back("signingTime");
  std::sort(cadesTimed.begin(), cadesTimed.end());
  const std::vector<std::string> cms = {"contentType", "messageDigest", "signingTime"};
  // One row gives the rule, the kind of message, the signer's attribute option and the attribute
  // names expected. For example, a CadesLike message has signed attributes even with option 0: the
  // first rule then adds signingTime to them, while cptSigningTimeWhenAsked adds it only with
  // option 1.
  struct Case {
    SignedCms::cptSigningTimeRule rule;
    bool cadesLike;
    int attributes;
    std::vector<std::string> expected;
  } cases[] = {
      {SignedCms::cptSigningTimeWithSignedAttributes, true, 0, cadesTimed},
      {SignedCms::cptSigningTimeWhenAsked, true, 0, cades},
      {SignedCms::cptSigningTimeWhenAsked, true, 1, cadesTimed},
      {SignedCms::cptSigningTimeWhenAsked, false, 1, cms},
      {SignedCms::cptSigningTimeWhenAsked, false, 0, {}},
  };
  const std::string content = "rule";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rule) + " " + std::to_string(c.cadesLike) + " " +
                 std::to_string(c.attributes));
    Rule rule(c.rule);
    // The same signer type is used for both kinds of message. The message class decides whether
    // signingCertificateV2 appears, as the rows with a plain SignedCms expect none.
    SignerCades signer(CmsPki::Get().Signer("alice"));
    signer.SetSignedAttributes(c.attributes);
    signer.SetIncludeOption(SignerCms::cptIncludeSigner);
    EXPECT_EQ(signer.GetTspClient(), nullptr);
    std::unique_ptr<SignedCms> made(c.cadesLike ? new CadesLike(Array(content))
                                                : new SignedCms(Array(content)));
    made->Sign(signer, 0);
    const std::string der = String(made->Encode());
    EXPECT_EQ(cmstest::OpensslVerify(der), "");
    EXPECT_EQ(AttributesOf(der), c.expected);

    // Co-signing and signing a digest follow the same rule.
    SignedCms plain;
    plain.Decode(Array(der));
    std::unique_ptr<SignedCms> cosigned(c.cadesLike ? new CadesLike() : new SignedCms());
    cosigned->Decode(Array(der));
    SignerCades bob(CmsPki::Get().Signer("bob"));
    bob.SetSignedAttributes(c.attributes);
    cosigned->CoSign(bob);
    const std::string twice = String(cosigned->Encode());
    // Bob's signer has no include option, so his certificate is not in the message and OpenSSL is
    // given it separately.
    EXPECT_EQ(cmstest::OpensslVerify(twice, "", {CmsPki::Get().Cert("bob").certPem}), "");
    // Both signers must show the same names, so it does not matter which of them is encoded first.
    EXPECT_EQ(AttributesOf(twice, 0), c.expected);
    EXPECT_EQ(AttributesOf(twice, 1), c.expected);

    std::unique_ptr<SignedCms> digest(c.cadesLike ? new CadesLike() : new SignedCms());
    const std::string hash = crypt_test::Openssl(
        {"dgst", "-sha256", "-binary"}, jvo_testkit::CommandOptions{content, "", {}, 120});
    // Only the raw SHA-256 value is passed in, never the content. The result is a detached
    // message, and OpenSSL needs the content beside it to verify.
    digest->SignDigest(signer, Array(hash));
    const std::string detached = String(digest->Encode());
    EXPECT_EQ(cmstest::OpensslVerify(detached, content), "");
    EXPECT_EQ(AttributesOf(detached), c.expected);
  }
}

TEST(SignedCmsSigningTime, GivenSigningTimeIsNotAddedAgain) {
  CadesLike cms(Array("data"));
  // The time must be set before Sign(). The test keeps ownership and frees it right after signing,
  // while the value is still read below, so the message does not depend on this object.
  cms.signingTime = ASN1_TIME_set(nullptr, 1600000000);
  SignerCms signer = Signer("alice", 1, SignerCms::cptIncludeSigner);
  cms.Sign(signer, 0);
  ASN1_TIME_free(cms.signingTime);
  const SignedCms::SignerInfo& info = cms.GetSignerInfos()->GetAt(0);
  // The signer also asks for attributes, which by itself would bring in the current time. The
  // count of 1 and the value 1600000000 show that the given time takes its place.
  EXPECT_EQ(info.GetSignedAttrCount(NID_pkcs9_signingTime), 1);
  EXPECT_EQ(info.GetSigningTime(), 1600000000);
  EXPECT_EQ(cmstest::OpensslVerify(String(cms.Encode())), "");
}

TEST(VerifierSettings, DefaultsAndReset) {
  VerifierCades verifier;
  EXPECT_EQ(verifier.GetVerifyOption(), 2);
  EXPECT_TRUE(verifier.GetSignerCertificates().IsEmpty());
  EXPECT_EQ(verifier.GetChainPolicy(), nullptr);
  verifier.SetVerifyOption(0);
  verifier.GetSignerCertificates().Add(CmsPki::Get().Public("alice"));
  // Reset() restores the default option and also empties the candidate list, so both must be set
  // again before the verifier is reused.
  verifier.Reset();
  EXPECT_EQ(verifier.GetVerifyOption(), 2);
  EXPECT_TRUE(verifier.GetSignerCertificates().IsEmpty());

  SignerCades signer(CmsPki::Get().Signer("alice"));
  signer.SetIncludeOption(SignerCms::cptIncludeWholeChain);
  signer.SetSignedAttributes(1);
  signer.GetCertificates().Add(CmsPki::Get().Public("bob"));
  signer.Reset();
  // Reset() drops the certificate as well, so the signer cannot simply be used again with new
  // settings; it needs a certificate first.
  EXPECT_EQ(signer.GetCertificate().GetX509(), nullptr);
  EXPECT_EQ(signer.GetIncludeOption(), SignerCms::cptIncludeNone);
  EXPECT_EQ(signer.GetSignedAttributes(), 0);
  EXPECT_TRUE(signer.GetCertificates().IsEmpty());
  EXPECT_EQ(signer.GetHashAlgorithm(), JVOCrypt2Lib::CryptHash::cptHashNone);
  // A signer by default checks the validity dates of its own certificate, whereas a verifier by
  // default checks the chain.
  EXPECT_EQ(signer.GetVerifyOption(), X509Certificate::cptVerifyTime);
}

}  // namespace

}  // namespace signed_cms_verify_test
