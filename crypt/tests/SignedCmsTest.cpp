// Signing, co-signing, decoding and the size estimate of CMS SignedData, judged by `openssl cms`.
#include "jvo/crypt/SignedCms.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <string>
#include <vector>

#include "CmsTestSupport.h"
#include "jvo_testkit/CertificateStore.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/VerifierCms.h"

namespace signed_cms_test {

using JVOCrypt2Lib::CRYPT_ADD_SIGNER_ERROR;
using JVOCrypt2Lib::CRYPT_ALGORITHM_NOT_SUPPORTED;
using JVOCrypt2Lib::CRYPT_ASN1_DECODING_ERROR;
using JVOCrypt2Lib::CRYPT_CERTIFICATE_NOT_TIME_VALID;
using JVOCrypt2Lib::CRYPT_CHAIN_VERIFICATION_ERROR;
using JVOCrypt2Lib::CRYPT_HASH_VALUE_INCORRECT;
using JVOCrypt2Lib::CRYPT_INTERNAL_ERROR;
using JVOCrypt2Lib::CRYPT_INVALID_MESSAGE_FORMAT;
using JVOCrypt2Lib::CRYPT_INVALID_PARAMETER;
using JVOCrypt2Lib::CRYPT_NO_CONTENT;
using JVOCrypt2Lib::CRYPT_NO_MESSAGE;
using JVOCrypt2Lib::CRYPT_SIGNER_CERTIFICATE_NOT_SET;
using JVOCrypt2Lib::CRYPT_SIGNER_KEY_UNUSABLE;
using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::CryptHash;
using JVOCrypt2Lib::SignedCms;
using JVOCrypt2Lib::SignerCms;
using JVOCrypt2Lib::VerifierCms;
using JVOCrypt2Lib::X509Certificate;
using cmstest::Array;
using cmstest::CmsPki;
using cmstest::Signer;
using cmstest::String;

namespace {

// In alphabetical order, because the names read from openssl's print go through Sorted before they
// are compared.
const std::vector<std::string> kStandardAttributes = {"contentType", "messageDigest",
                                                      "signingTime"};

// Takes a copy, so the caller's list keeps its order. Signed attributes are a DER SET ordered by
// encoded bytes, so their printed order carries no meaning for these tests.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A verifier that checks signatures only.
VerifierCms SignaturesOnly() {
  VerifierCms verifier;
  // With 0 the certificate checks are left out, so the tests can verify without giving a trust
  // store.
  verifier.SetVerifyOption(0);
  return verifier;
}

// Each case is judged twice: by openssl on the encoded bytes, and through the parsed view that
// Sign leaves in the same object.
TEST(SignedCmsSign, AttributesCertificatesAndDetachedAsOpensslReadsThem) {
  // The content ends in a zero byte, so it comes through whole only where its length is carried
  // along rather than found as for a C string.
  const std::string content = "Signed content\r\nwith a CR LF and a \0 byte" + std::string(1, '\0');
  struct Case {
    int attributes;
    SignerCms::cptIncludeOption include;
    int detached;
  } cases[] = {
      {0, SignerCms::cptIncludeNone, 0},   {1, SignerCms::cptIncludeNone, 1},
      {1, SignerCms::cptIncludeSigner, 0}, {0, SignerCms::cptIncludeSigner, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("attributes " + std::to_string(c.attributes) + " include " +
                 std::to_string(c.include) + " detached " + std::to_string(c.detached));
    SignedCms cms(Array(content));
    cms.Sign(Signer("alice", c.attributes, c.include), c.detached);
    const std::string der = String(cms.Encode());
    // Without certificates in the SignedData openssl is given the signer's.
    std::vector<std::string> extra;
    if (c.include == SignerCms::cptIncludeNone) extra.push_back(CmsPki::Get().Cert("alice").certPem);
    // An enveloping message carries its content, so openssl is handed the content only in the
    // detached cases.
    EXPECT_EQ(cmstest::OpensslVerify(der, c.detached ? content : "", extra), "");

    const std::string print = cmstest::OpensslPrint(der);
    const auto attributes = cmstest::SignedAttributeNames(print);
    // There is one list for each signer, even for a signer without signed attributes, whose list
    // is then empty. ASSERT, because the first list is read next.
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(Sorted(attributes[0]),
              c.attributes ? kStandardAttributes : std::vector<std::string>{});
    EXPECT_EQ(cmstest::CertificateCount(print), c.include == SignerCms::cptIncludeSigner ? 1 : 0);
    EXPECT_EQ(cmstest::SignerDigests(print), std::vector<std::string>{"sha256"});

    // The parsed view.
    EXPECT_EQ(cms.IsDetached(), c.detached);
    // Holds for the detached cases too: the object keeps the content it was built with, although
    // the encoded message leaves it out.
    EXPECT_EQ(String(cms.GetContent()), content);
    // CMS gives version 1 to SignedData and SignerInfo when the content type is data and the
    // signer is named by issuer and serial number. Naming it by subject key identifier makes both
    // 3, as a test below shows.
    EXPECT_EQ(cms.GetVersion(), 1);
    EXPECT_STREQ(cms.GetContentType().c_str(), "1.2.840.113549.1.7.1");
    ASSERT_NE(cms.GetSignerInfos(), nullptr);
    ASSERT_EQ(cms.GetSignerInfos()->GetSize(), 1u);
    const SignedCms::SignerInfo& info = cms.GetSignerInfos()->GetAt(0);
    EXPECT_EQ(info.GetVersion(), 1);
    EXPECT_STREQ(info.GetHashAlgorithmName().c_str(), "sha256");
    EXPECT_EQ(info.HasSignedAttributes(), c.attributes);
    // A signer's content type is read from its signed attributes, so without them it is the empty
    // string, while the SignedData above still has its own.
    EXPECT_STREQ(info.GetContentType().c_str(), c.attributes ? "1.2.840.113549.1.7.1" : "");
    if (c.attributes) {
      // Up to two minutes either way are allowed between the signing and this check, so a slow run
      // does not fail.
      EXPECT_LE(std::abs(std::difftime(info.GetSigningTime(), std::time(nullptr))), 120.0);
    } else {
      // 0 stands for a signer without a signing time.
      EXPECT_EQ(info.GetSigningTime(), 0);
    }
    // With cptIncludeNone the message holds no certificate to match the signer with, so the
    // comparison counts only in the other cases.
    EXPECT_TRUE(info.GetSignerCertificate() == CmsPki::Get().Public("alice") ||
                c.include == SignerCms::cptIncludeNone);
    // Verified as held, without a round trip through DER.
    VerifierCms verifier = SignaturesOnly();
    // Lets Verify find alice's key in the cptIncludeNone cases. Where the message already holds
    // her certificate, the addition makes no difference to the result.
    verifier.GetSignerCertificates().Add(CmsPki::Get().Public("alice"));
    cms.Verify(verifier);
  }
}

// With cptHashNone the hash follows the signer's certificate, here sha256; a hash that is set wins
// over it. Both the encoded message and the parsed view must name the hash used.
TEST(SignedCmsSign, HashOfTheCertificateOrTheSetting) {
  struct Case {
    CryptHash::cptHashAlgorithm hash;
    const char* name;
  } cases[] = {{CryptHash::cptHashNone, "sha256"},
               {CryptHash::cptHashSHA1, "sha1"},
               {CryptHash::cptHashSHA384, "sha384"},
               {CryptHash::cptHashSHA512, "sha512"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignerCms signer = Signer("alice", 1, SignerCms::cptIncludeSigner);
    signer.SetHashAlgorithm(c.hash);
    SignedCms cms(Array("hash me"));
    cms.Sign(signer, 0);
    const std::string der = String(cms.Encode());
    EXPECT_EQ(cmstest::OpensslVerify(der), "");
    EXPECT_EQ(cmstest::SignerDigests(cmstest::OpensslPrint(der)), std::vector<std::string>{c.name});
    // Read straight after Sign, without a Decode: signing refreshes the parsed view as well.
    EXPECT_STREQ(cms.GetSignerInfos()->GetAt(0).GetHashAlgorithmName().c_str(), c.name);
  }
}

// Pins the defaults of a SignerCms that was given nothing but a certificate: no signed attributes
// and no certificates in the message.
TEST(SignedCmsSign, DefaultSignerSignsWithoutAttributesAndCertificates) {
  SignedCms cms(Array("plain"));
  cms.Sign(SignerCms(CmsPki::Get().Signer("alice")), 0);
  const std::string print = cmstest::OpensslPrint(String(cms.Encode()));
  EXPECT_EQ(cmstest::CertificateCount(print), 0);
  // The double braces make one empty list, which means one signer with no attributes. An empty
  // outer list would mean no signer at all.
  EXPECT_EQ(cmstest::SignedAttributeNames(print), std::vector<std::vector<std::string>>{{}});
  // An attribute set that is present but empty would also give an empty list above; only this text
  // shows that the field itself is left out. The line break and spaces follow openssl's print
  // exactly.
  EXPECT_NE(print.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << print;
}

// Certificates added to the signer go into the message next to whatever the include option adds,
// and the result is expected to hold no doubles.
TEST(SignedCmsSign, FurtherCertificatesFollowTheIncludeOption) {
  SignerCms signer = Signer("alice", 1, SignerCms::cptIncludeNone);
  signer.GetCertificates().Add(CmsPki::Get().Public("bob"));
  SignedCms cms(Array("content"));
  cms.Sign(signer, 0);
  // Only bob's certificate is there, since cptIncludeNone leaves out alice's, although she is the
  // signer.
  ASSERT_EQ(cms.GetCertificates().GetSize(), 1u);
  EXPECT_TRUE(cms.GetCertificates().GetAt(0) == CmsPki::Get().Public("bob"));

  // The signer's own certificate among the further ones goes in once, whether the include
  // option adds it or not.
  signer.GetCertificates().Add(CmsPki::Get().Public("alice"));
  // With cptIncludeNone alice's certificate comes from the further ones alone; with
  // cptIncludeSigner it comes from both sources. Either way the message holds 2: alice and bob.
  for (SignerCms::cptIncludeOption option : {SignerCms::cptIncludeNone, SignerCms::cptIncludeSigner}) {
    SCOPED_TRACE(option);
    signer.SetIncludeOption(option);
    cms.Sign(signer, 0);
    const std::string der = String(cms.Encode());
    // No extra certificate is handed to openssl here, so this also shows that alice's is in the
    // message.
    EXPECT_EQ(cmstest::OpensslVerify(der), "");
    EXPECT_EQ(cmstest::CertificateCount(cmstest::OpensslPrint(der)), 2);
  }
  // A signing that fails leaves the SignedData held before.
  signer.SetIncludeOption(SignerCms::cptIncludeChain);
  // Fails because the path option needs a trust store and this signer has none.
  EXPECT_CRYPT_CODE(cms.Sign(signer, 0), CRYPT_INVALID_PARAMETER);
  // Still the 2 certificates of the last pass of the loop, so the failed Sign did not clear or
  // half replace what was held.
  EXPECT_EQ(cms.GetCertificates().GetSize(), 2u);
  EXPECT_FALSE(cms.Encode().IsEmpty());
}

TEST(SignedCmsSign, SignerProblemsRaiseTheirCodes) {
  // Has content, so each failure on it comes from the signer and not from CRYPT_NO_CONTENT.
  SignedCms cms(Array("content"));
  EXPECT_CRYPT_CODE(cms.Sign(SignerCms(), 0), CRYPT_SIGNER_CERTIFICATE_NOT_SET);
  // Public gives the certificate without its private key.
  EXPECT_CRYPT_CODE(cms.Sign(SignerCms(CmsPki::Get().Public("alice")), 0), CRYPT_SIGNER_KEY_UNUSABLE);
  // Time validity is checked before signing.
  EXPECT_CRYPT_CODE(cms.Sign(SignerCms(CmsPki::Get().Signer("expired")), 0), CRYPT_CERTIFICATE_NOT_TIME_VALID);
  // Options 1 and 2 have no issuer and no chain policy here.
  SignerCms signer(CmsPki::Get().Signer("alice"));
  signer.SetVerifyOption(X509Certificate::cptVerifyIssuer);
  EXPECT_CRYPT_CODE(cms.Sign(signer, 0), CRYPT_INVALID_PARAMETER);
  // Set back because the same signer is used again below. That failure raises
  // CRYPT_INVALID_PARAMETER as well, so a leftover option could be mistaken for the missing trust
  // store; the detail text checked there tells them apart.
  signer.SetVerifyOption(X509Certificate::cptVerifyTime);
  // A key that belongs to another certificate.
  X509Certificate mixed = CmsPki::Get().Public("alice");
  X509Certificate bob = CmsPki::Get().Signer("bob");
  // The certificate now has a private key, so the check for a missing key passes and the mismatch
  // shows only when the signer is added.
  mixed.SetPrivateKey(bob.GetPrivateKey());
  EXPECT_CRYPT_CODE(cms.Sign(SignerCms(mixed), 0), CRYPT_ADD_SIGNER_ERROR);
  // The path options need a trust store.
  signer.SetIncludeOption(SignerCms::cptIncludeChain);
  EXPECT_CRYPT_DETAIL(cms.Sign(signer, 0), CRYPT_INVALID_PARAMETER, L"signer.GetTrustStore()==NULL");
  // An empty further certificate.
  SignerCms withEmpty(CmsPki::Get().Signer("alice"));
  // A default-constructed certificate holds no X509, which is refused before anything is signed.
  withEmpty.GetCertificates().Add(X509Certificate());
  EXPECT_CRYPT_DETAIL(cms.Sign(withEmpty, 0), CRYPT_INVALID_PARAMETER, L"signer.GetCertificates().GetX509()==NULL");
  // Nothing to sign.
  SignedCms empty;
  // The signer is in order here; only the content is missing.
  EXPECT_CRYPT_CODE(empty.Sign(SignerCms(CmsPki::Get().Signer("alice")), 0), CRYPT_NO_CONTENT);
  // None of the failed attempts above left a SignedData behind.
  EXPECT_EQ(cms.GetCms(), nullptr);
}

// The root as trust store and the intermediate as extra store.
struct Stores {
  // The intermediate is kept apart from the trust store, so a test can leave it out and see the
  // path fail.
  Stores() {
    trust.AddFile(CmsPki::Get().Pki().Root().certDer);
    extra.AddFile(CmsPki::Get().Pki().Intermediate().certDer);
  }
  jvo_testkit::CertificateStore trust, extra;
};

// dave's certificate is issued by the intermediate, so his path to the root has three
// certificates. The test checks which of them each path option puts into the message, alone and
// when co-signing.
TEST(SignedCmsSign, PathUnderTheTrustStore) {
  CmsPki& pki = CmsPki::Get();
  const X509Certificate dave = pki.Load(pki.Dave(), false);
  const X509Certificate intermediate = pki.Load(pki.Pki().Intermediate(), false);
  const X509Certificate root = pki.Load(pki.Pki().Root(), false);
  // Declared before the signers that are given pointers to its members, and so destroyed after
  // them.
  Stores stores;
  struct Case {
    SignerCms::cptIncludeOption include;
    // cptIncludeChain stops below the root, cptIncludeWholeChain takes the root as well.
    std::vector<const X509Certificate*> expected;
  } cases[] = {{SignerCms::cptIncludeChain, {&dave, &intermediate}},
               {SignerCms::cptIncludeWholeChain, {&dave, &intermediate, &root}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include);
    SignerCms signer = Signer("dave", 1, c.include);
    signer.SetTrustStore(&stores.trust);
    signer.SetExtraStore(&stores.extra);
    SignedCms cms(Array("a path"));
    cms.Sign(signer, 0);
    const std::string der = String(cms.Encode());
    // The root is all openssl is given.
    EXPECT_EQ(cmstest::OpensslVerify(der), "");
    // The count together with a Find for each expected certificate settles the whole set: nothing
    // missing, nothing extra and no double, whatever the order.
    ASSERT_EQ(cms.GetCertificates().GetSize(), c.expected.size());
    for (const X509Certificate* cert : c.expected) EXPECT_TRUE(cms.GetCertificates().Find(*cert));
    // The estimate has to count the certificates of the path too, not just those named in the
    // signer.
    EXPECT_GE(cms.EstimateSize(signer, 0), static_cast<long>(der.size()));

    // The co-signer's path joins the certificates without doubles.
    SignedCms single(Array("a path"));
    single.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0);
    SignedCms twice(Array("a path"));
    // The message is enveloping, so Decode supplies the content the co-signer needs.
    twice.Decode(single.Encode());
    twice.CoSign(signer);
    // The path plus alice's certificate: 2 + 1 = 3 for cptIncludeChain and 3 + 1 = 4 for
    // cptIncludeWholeChain.
    EXPECT_EQ(twice.GetCertificates().GetSize(), c.expected.size() + 1);
    EXPECT_EQ(cmstest::OpensslVerify(String(twice.Encode())), "");
  }
  // Without the intermediate the path cannot be built; the chain's code passes through.
  SignerCms signer = Signer("dave", 1, SignerCms::cptIncludeChain);
  // The extra store is deliberately not set, so nothing links dave to the root.
  signer.SetTrustStore(&stores.trust);
  SignedCms cms(Array("a path"));
  EXPECT_CRYPT_CODE(cms.Sign(signer, 0), CRYPT_CHAIN_VERIFICATION_ERROR);
  EXPECT_EQ(cms.GetCms(), nullptr);
}

TEST(SignedCmsSign, EcKeyWithAnExplicitHash) {
  jvo_testkit::TempDir dir;
  // The certificate is self-signed, so openssl can accept it only when it is itself trusted; that
  // is why ec.pem goes to OpensslVerify below. With -nodes the key file is unencrypted and the
  // pkcs12 step can read it without a password.
  crypt_test::Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-sha256", "-days", "2", "-subj", "/CN=CMS EC signer",
                       "-addext", "keyUsage=critical,digitalSignature", "-addext",
                       "extendedKeyUsage=emailProtection", "-keyout", dir / "ec.key", "-out",
                       dir / "ec.pem"});
  crypt_test::Openssl({"pkcs12", "-export", "-in", dir / "ec.pem", "-inkey", dir / "ec.key",
                       "-passout", "pass:pw", "-out", dir / "ec.p12"});
  const std::string p12 = jvo_testkit::ReadFile(dir / "ec.p12");
  X509Certificate cert;
  // PKCS#12 is binary and may hold zero bytes, hence the explicit length. The password is the wide
  // form of the one given to openssl above.
  cert.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                    static_cast<long>(p12.size()), L"pw");
  SignerCms signer(cert);
  signer.SetIncludeOption(SignerCms::cptIncludeSigner);
  SignedCms cms(Array("elliptic"));
  // ecdsa-with-SHA256 names no hash the hash table knows: the hash must be set.
  EXPECT_CRYPT_CODE(cms.Sign(signer, 0), CRYPT_ALGORITHM_NOT_SUPPORTED);
  // The same signer and SignedCms go on after the failure; only the missing hash stood in the way.
  signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
  for (int attributes : {0, 1}) {
    SCOPED_TRACE(attributes);
    signer.SetSignedAttributes(attributes);
    // Detached, so openssl gets the content separately in the check below. Each pass replaces the
    // signature of the one before.
    cms.Sign(signer, 1);
    const std::string der = String(cms.Encode());
    EXPECT_EQ(cmstest::OpensslVerify(der, "elliptic", {}, dir / "ec.pem"), "");
    EXPECT_NE(cmstest::OpensslPrint(der).find("ecdsa-with-SHA256"), std::string::npos);
    // Works without passing the content again because cms still holds what it was built with.
    cms.Verify(SignaturesOnly());
  }
}

// Provokes one failure in Sign and one in Decode and expects exactly one error line for each, in
// that order.
TEST(SignedCmsSign, ErrorLineBeforeEachFailure) {
  // Records of earlier tests would otherwise count towards the lines checked below.
  jvo_testkit::RecordingLog::Clear();
  JVOCrypt2Lib::CryptLogger::Initialize(jvo_testkit::RecordingLog::Table());
  {
    // Lives in a block of its own so that it is gone before the log interface is taken away.
    SignedCms cms;
    EXPECT_CRYPT_CODE(cms.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0), CRYPT_NO_CONTENT);
    EXPECT_CRYPT_CODE(cms.Decode(Array("junk")), CRYPT_ASN1_DECODING_ERROR);
  }
  // Takes the recording table out again, so that it does not stay installed once this test has
  // what it needs.
  JVO_LogHelper::InitInterface(nullptr);
  JVO_LogHelper::InitRootName(nullptr);
  std::vector<std::wstring> errors;
  for (const jvo_testkit::LogRecord& r : jvo_testkit::RecordingLog::Records()) {
    // Other loggers and levels may have written too; only error lines of SignedCms are counted, so
    // further log output elsewhere does not break the test.
    if (r.logger == L"JVOCrypt2.SignedCms" && r.level == 2) errors.push_back(r.text);
  }
  // ASSERT, because both entries are indexed below.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], L"Sign: Signed content not set - m_aContent is empty");
  // With OpenSSL's reasons after the operation's line.
  EXPECT_EQ(errors[1].rfind(L"Decode: d2i_CMS_ContentInfo() failed. openssl errors:", 0), 0u)
      << crypt_test::Narrow(JVOCrypt2Lib::StlString(
             JVOCrypt2Lib::Utils::WideChar2String(errors[1].c_str(), false).c_str()));
}

// The library sees only the digest, while openssl and a second SignedCms later check the signature
// against the full content.
TEST(SignedCmsSignDigest, DigestOfOpensslVerifiesAgainstTheContent) {
  const std::string content = cmstest::String(Array(jvo_testkit::RandomBytes(5000)));
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "content", content);
  for (int attributes : {0, 1}) {
    SCOPED_TRACE(attributes);
    const std::string digest =
        crypt_test::Openssl({"dgst", "-sha256", "-binary", dir / "content"});
    // SHA-256 gives 32 bytes; any other size would mean that openssl did not print the raw digest.
    ASSERT_EQ(digest.size(), 32u);
    SignedCms cms;
    // With signed attributes the digest becomes their messageDigest and the attributes are signed;
    // without them the signature is made over the digest itself. Both paths are taken.
    cms.SignDigest(Signer("alice", attributes, SignerCms::cptIncludeSigner), Array(digest));
    EXPECT_EQ(cms.IsDetached(), 1);
    // SignDigest never gets the content, so the object has none and the signature can only be
    // detached.
    EXPECT_TRUE(cms.GetContent().IsEmpty());
    const std::string der = String(cms.Encode());
    EXPECT_EQ(cmstest::OpensslVerify(der, content), "");
    // One more byte must make openssl refuse, which shows that the signature is bound to this
    // digest.
    EXPECT_NE(cmstest::OpensslVerify(der, content + "x"), "");
    const auto names = cmstest::SignedAttributeNames(cmstest::OpensslPrint(der));
    EXPECT_EQ(Sorted(names.at(0)), attributes ? kStandardAttributes : std::vector<std::string>{});

    // A fresh object, since cms has no content to verify against. Decode of a detached message
    // keeps the content given here.
    SignedCms check(Array(content));
    check.Decode(Array(der));
    check.Verify(SignaturesOnly());
  }
}

// The digest's length is checked against the signer's hash algorithm before signing.
TEST(SignedCmsSignDigest, HashThatDoesNotFitTheAlgorithm) {
  SignedCms cms;
  SignerCms signer = Signer("alice", 1, SignerCms::cptIncludeSigner);
  // alice's certificate leads to SHA-256, which needs 32 bytes, so 20 are refused.
  EXPECT_CRYPT_CODE(cms.SignDigest(signer, Array(std::string(20, 'h'))), CRYPT_HASH_VALUE_INCORRECT);
  EXPECT_CRYPT_DETAIL(cms.SignDigest(signer, CryptArray<unsigned char>()), CRYPT_INVALID_PARAMETER,
                      L"SignedCms - hash is empty.");
  signer.SetHashAlgorithm(CryptHash::cptHashSHA1);
  // The same 20 bytes fit SHA-1. They are no real digest of anything, and signing accepts them:
  // only the length can be checked without the content.
  cms.SignDigest(signer, Array(std::string(20, 'h')));
  EXPECT_EQ(cmstest::SignerDigests(cmstest::OpensslPrint(String(cms.Encode()))),
            std::vector<std::string>{"sha1"});
}

// Decode of a detached message leaves the object's content alone, while an enveloping message
// brings its own.
TEST(SignedCmsDecode, DetachedKeepsTheContentEnvelopingGivesIt) {
  const std::string content = "the content";
  SignedCms signer(Array(content));
  signer.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 1);
  const CryptArray<unsigned char> detached = signer.Encode();
  // Signing again replaces the detached result, so one object yields both forms of the same
  // content; the first was encoded before this call.
  signer.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 0);
  const CryptArray<unsigned char> enveloping = signer.Encode();

  SignedCms over(Array(content));
  over.Decode(detached);
  EXPECT_EQ(over.IsDetached(), 1);
  EXPECT_EQ(String(over.GetContent()), content);
  ASSERT_EQ(over.GetCertificates().GetSize(), 1u);
  EXPECT_TRUE(over.GetCertificates().GetAt(0) == CmsPki::Get().Public("alice"));
  EXPECT_TRUE(over.GetSignerInfos()->GetAt(0).GetSignerCertificate() == CmsPki::Get().Public("alice"));

  SignedCms fresh;
  fresh.Decode(enveloping);
  EXPECT_EQ(fresh.IsDetached(), 0);
  EXPECT_EQ(String(fresh.GetContent()), content);
  // What was decoded is encoded again byte for byte, so the existing signature is kept as it was.
  EXPECT_EQ(fresh.Encode(), enveloping);
  // A second Decode replaces everything parsed.
  fresh.Decode(detached);
  EXPECT_EQ(fresh.IsDetached(), 1);
  // 1 and not 2: the signer of the message decoded before is gone.
  EXPECT_EQ(fresh.GetSignerInfos()->GetSize(), 1u);
}

// Separates three kinds of refusal: well-formed CMS of the wrong kind, bytes that are not DER, and
// no bytes at all.
TEST(SignedCmsDecode, WhatIsNotASignedDataOfData) {
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "data", "data");
  CmsPki& pki = CmsPki::Get();
  const std::string cert = pki.Cert("alice").certPem;
  const std::string key = pki.Pki().Get("alice").keyPem;
  // A valid CMS message, but its type is plain data and not SignedData, so parsing succeeds and
  // the check of the type fails.
  crypt_test::Openssl({"cms", "-data_create", "-in", dir / "data", "-outform", "DER", "-out",
                       dir / "plain.der"});
  crypt_test::Openssl({"cms", "-sign", "-in", dir / "data", "-signer", cert, "-inkey", key,
                       "-econtent_type", "1.2.3.4", "-nodetach", "-outform", "DER", "-out",
                       dir / "other.der"});
  SignedCms cms;
  EXPECT_CRYPT_CODE(cms.Decode(Array(jvo_testkit::ReadFile(dir / "plain.der"))), CRYPT_INVALID_MESSAGE_FORMAT);
  EXPECT_CRYPT_CODE(cms.Decode(Array(jvo_testkit::ReadFile(dir / "other.der"))), CRYPT_INVALID_MESSAGE_FORMAT);
  EXPECT_CRYPT_CODE(cms.Decode(Array("not DER at all")), CRYPT_ASN1_DECODING_ERROR);
  EXPECT_CRYPT_DETAIL(cms.Decode(CryptArray<unsigned char>()), CRYPT_INVALID_PARAMETER,
                      L"SignedCms - Crypto message is empty.");
  // With nothing signed or decoded, Encode answers with an empty array and does not raise.
  EXPECT_TRUE(SignedCms().Encode().IsEmpty());
}

TEST(SignedCmsDecode, OpensslSignatureWithVersionAndSubjectKeyIdentifier) {
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "data", "data");
  CmsPki& pki = CmsPki::Get();
  // With -keyid openssl names the signer by subject key identifier rather than by issuer and
  // serial number. With -binary it leaves the line ends of the content alone.
  crypt_test::Openssl({"cms", "-sign", "-in", dir / "data", "-signer", pki.Cert("alice").certPem,
                       "-inkey", pki.Pki().Get("alice").keyPem, "-keyid", "-binary", "-nodetach",
                       "-outform", "DER", "-out", dir / "keyid.der"});
  const std::string der = jvo_testkit::ReadFile(dir / "keyid.der");
  const std::string print = cmstest::OpensslPrint(der);
  SignedCms cms;
  cms.Decode(Array(der));
  // The versions openssl prints.
  EXPECT_NE(print.find("    version: " + std::to_string(cms.GetVersion()) + "\n"), std::string::npos);
  ASSERT_EQ(cms.GetSignerInfos()->GetSize(), 1u);
  const SignedCms::SignerInfo& info = cms.GetSignerInfos()->GetAt(0);
  // CMS requires version 3 for a signer named by subject key identifier, and that in turn raises
  // the SignedData to 3.
  EXPECT_EQ(info.GetVersion(), 3);
  EXPECT_EQ(cms.GetVersion(), 3);
  EXPECT_NE(print.find("d.subjectKeyIdentifier"), std::string::npos);
  // The signer's certificate has to be found by its key identifier here, as the message gives no
  // issuer and serial number.
  EXPECT_TRUE(info.GetSignerCertificate() == pki.Public("alice"));
  // openssl adds SMIMECapabilities as well.
  EXPECT_EQ(info.GetSignedAttrCount("1.2.840.113549.1.9.15"), 1);
  // The NID overload. messageDigest is expected once among the signed attributes and not at all
  // among the unsigned ones.
  EXPECT_EQ(info.GetSignedAttrCount(NID_pkcs9_messageDigest), 1);
  EXPECT_EQ(info.GetUnsignedAttrCount(NID_pkcs9_messageDigest), 0);
  // The text overload takes a dotted OID; a name is not looked up, even one OpenSSL knows, and
  // raises instead of counting as 0.
  EXPECT_CRYPT_DETAIL(info.GetSignedAttrCount("messageDigest"), CRYPT_INTERNAL_ERROR,
                      L"SignedCms::SignerInfo - pAsn1Obj = NULL");
  cms.Verify(SignaturesOnly());
}

// Compares openssl's print of the first signer before and after bob co-signs, for enveloping and
// detached messages.
TEST(SignedCmsCoSign, SecondSignerLeavesTheFirstUntouched) {
  const std::string content = "signed twice";
  for (int detached : {0, 1}) {
    SCOPED_TRACE(detached);
    SignedCms first(Array(content));
    first.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), detached);
    const std::string once = String(first.Encode());

    // A detached message brings no content, so it must be in the object before CoSign. For an
    // enveloping one the object starts empty and Decode fills it.
    SignedCms cms(detached ? Array(content) : CryptArray<unsigned char>());
    cms.Decode(Array(once));
    cms.CoSign(Signer("bob", 1, SignerCms::cptIncludeSigner));
    const std::string twice = String(cms.Encode());

    EXPECT_EQ(cmstest::OpensslVerify(twice, detached ? content : ""), "");
    const std::string before = cmstest::OpensslPrint(once);
    const std::string after = cmstest::OpensslPrint(twice);
    const auto blocksBefore = cmstest::SignerBlocks(before);
    const auto blocksAfter = cmstest::SignerBlocks(after);
    ASSERT_EQ(blocksBefore.size(), 1u);
    ASSERT_EQ(blocksAfter.size(), 2u);
    // signerInfos is a DER SET: either may come first.
    const size_t kept = blocksAfter[0] == blocksBefore[0] ? 0 : 1;
    EXPECT_EQ(blocksAfter[kept], blocksBefore[0]);
    EXPECT_EQ(Sorted(cmstest::SignedAttributeNames(after)[1 - kept]), kStandardAttributes);
    EXPECT_EQ(cmstest::CertificateCount(after), 2);
    ASSERT_EQ(cms.GetSignerInfos()->GetSize(), 2u);
    // In the parsed view the co-signer is expected second, while its place in the encoded set
    // depends on the bytes.
    EXPECT_TRUE(cms.GetSignerInfos()->GetAt(1).GetSignerCertificate() == CmsPki::Get().Public("bob"));
    cms.Verify(SignaturesOnly());

    // A co-signer whose certificate is already there adds no second copy.
    cms.CoSign(Signer("alice", 0, SignerCms::cptIncludeSigner));
    const std::string thrice = String(cms.Encode());
    EXPECT_EQ(cmstest::CertificateCount(cmstest::OpensslPrint(thrice)), 2);
    EXPECT_EQ(cmstest::OpensslVerify(thrice, detached ? content : ""), "");
  }
}

// The order of failures matters: without a SignedData the code is CRYPT_NO_MESSAGE even when
// content is there; with a detached SignedData and no content it is CRYPT_NO_CONTENT.
TEST(SignedCmsCoSign, NeedsASignedDataAndItsContent) {
  SignedCms none(Array("content"));
  EXPECT_CRYPT_CODE(none.CoSign(Signer("bob", 1, SignerCms::cptIncludeSigner)), CRYPT_NO_MESSAGE);

  SignedCms signer(Array("content"));
  signer.Sign(Signer("alice", 1, SignerCms::cptIncludeSigner), 1);
  SignedCms withoutContent;
  withoutContent.Decode(signer.Encode());
  EXPECT_CRYPT_CODE(withoutContent.CoSign(Signer("bob", 1, SignerCms::cptIncludeSigner)), CRYPT_NO_CONTENT);
  // A failed co-signature leaves the SignedData as it was.
  SignedCms cms(Array("content"));
  cms.Decode(signer.Encode());
  // Public leaves out bob's key, so the co-signing fails while a valid SignedData is held.
  EXPECT_CRYPT_CODE(cms.CoSign(SignerCms(CmsPki::Get().Public("bob"))), CRYPT_SIGNER_KEY_UNUSABLE);
  // Compared byte for byte with the message that was decoded, so neither bob's certificate nor a
  // half-made signer may remain.
  EXPECT_EQ(cms.Encode(), signer.Encode());
  EXPECT_EQ(cms.GetSignerInfos()->GetSize(), 1u);
}

// The estimate may be too large but never too small, since a caller may reserve space by it before
// signing.
TEST(SignedCmsEstimateSize, UpperBoundOfWhatSignMakes) {
  const std::string content(3000, 'c');
  struct Case {
    int attributes;
    SignerCms::cptIncludeOption include;
    bool further;
  } cases[] = {{0, SignerCms::cptIncludeNone, false},
               {1, SignerCms::cptIncludeNone, true},
               {1, SignerCms::cptIncludeSigner, false},
               {1, SignerCms::cptIncludeSigner, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attributes) + " " + std::to_string(c.include) + " " +
                 std::to_string(c.further));
    SignerCms signer = Signer("alice", c.attributes, c.include);
    if (c.further) signer.GetCertificates().Add(CmsPki::Get().Public("bob"));
    SignedCms cms(Array(content));
    for (int detached : {0, 1}) {
      // Taken before Sign, when the object holds no signature for this option yet, or only the one
      // of the pass before.
      const long estimate = cms.EstimateSize(signer, detached);
      cms.Sign(signer, detached);
      EXPECT_GE(estimate, static_cast<long>(cms.Encode().GetSize())) << "detached " << detached;
    }
    // The enveloping form has to allow for at least the 3000 content bytes on top of the detached
    // one.
    EXPECT_GE(cms.EstimateSize(signer, 0), cms.EstimateSize(signer, 1) + 3000);
  }
  // A detached estimate needs no content, an enveloping one does.
  SignedCms empty;
  SignerCms signer = Signer("alice", 1, SignerCms::cptIncludeSigner);
  // The content's size does not enter a detached estimate, so an object without content can still
  // give one.
  EXPECT_GT(empty.EstimateSize(signer, 1), 0);
  EXPECT_CRYPT_CODE(empty.EstimateSize(signer, 0), CRYPT_NO_CONTENT);
  // A signer that could not sign gets no estimate either, and the codes are the ones Sign raises
  // for the same problems.
  EXPECT_CRYPT_CODE(empty.EstimateSize(SignerCms(CmsPki::Get().Public("alice")), 1), CRYPT_SIGNER_KEY_UNUSABLE);
  EXPECT_CRYPT_CODE(empty.EstimateSize(SignerCms(), 1), CRYPT_SIGNER_CERTIFICATE_NOT_SET);
}

}  // namespace

}  // namespace signed_cms_test
