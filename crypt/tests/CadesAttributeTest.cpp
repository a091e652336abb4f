#include <gtest/gtest.h>

#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SigningCertificateAttribute.h"
#include "jvo/crypt/TimeStampAttribute.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"

using namespace JVOCrypt2Lib;
using JVOTsp2Lib::TSP_NO_TOKEN;
using crypt_test::Narrow;
using crypt_test::Openssl;
using jvo_testkit::PkiCert;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

std::string Str(const CryptArray<unsigned char>& a) {
  return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

CryptArray<unsigned char> Bytes(const std::string& s) {
  return CryptArray<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

X509Certificate FromDer(const std::string& path) {
  const std::string der = ReadFile(path);
  return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// The TspException code that f raises, 0 for none.
template <class F>
int TspCodeOf(F&& f) {
  try {
    f();
  } catch (const JVOTsp2Lib::TspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

class CadesAttributeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { JVOCrypt2_Initialize(0); }
  static void TearDownTestSuite() { JVOCrypt2_Uninitialize(); }

  // `openssl asn1parse` of DER bytes.
  std::string Parse(const std::string& der, const std::string& name) {
    WriteFile(dir / name, der);
    return Openssl({"asn1parse", "-inform", "DER", "-in", dir / name});
  }
  // Hex of `openssl dgst -<digest>` over the certificate's DER.
  std::string CertDigest(const PkiCert& cert, const std::string& digest) {
    const std::string out = Openssl({"dgst", "-" + digest, "-r", cert.certDer});
    return Upper(out.substr(0, out.find(' ')));
  }

  // The common name of the certificate's issuer, as openssl prints it.
  std::string IssuerCn(const PkiCert& cert) {
    const std::string out = Openssl({"x509", "-in", cert.certPem, "-noout", "-issuer", "-nameopt", "RFC2253"});
    const size_t at = out.find("CN=") + 3;
    return out.substr(at, out.find_first_of(",\n", at) - at);
  }

  TempDir dir;
  jvo_testkit::TestPki pki{dir / "pki", jvo_testkit::TestPki::Options{true}};
};

// A self-signed certificate signed with sha1WithRSAEncryption, made by openssl.
PkiCert Sha1Certificate(jvo_testkit::TestPki& pki, const TempDir& dir) {
  PkiCert cert;
  const jvo_testkit::KeyFiles key = pki.Key("shared");
  cert.certPem = dir / "sha1.pem";
  cert.certDer = dir / "sha1.der";
  Openssl({"req", "-x509", "-sha1", "-key", key.pem, "-subj", "/CN=SHA1 Signer", "-days", "30",
           "-set_serial", "0x1234ABCD", "-out", cert.certPem});
  Openssl({"x509", "-in", cert.certPem, "-outform", "DER", "-out", cert.certDer});
  cert.serial = "1234ABCD";
  return cert;
}

}  // namespace

// Each attribute names the certificate as openssl reads it: the attribute type, the digest of
// the whole certificate with the chosen hash, the issuer and the serial number.
TEST_F(CadesAttributeTest, SigningCertificateNamesTheCertificate) {
  const PkiCert sha1 = Sha1Certificate(pki, dir);
  const PkiCert& leaf = pki.EndEntity("leaf", "/CN=Attribute Leaf");
  struct Row {
    const PkiCert* cert;
    CryptHash::cptHashAlgorithm hash;
    const char* oid;
    const char* digest;  // of the certificate
    bool algorithmShown;
  };
  const Row rows[] = {
      {&sha1, CryptHash::cptHashNone, "id-smime-aa-signingCertificate", "sha1", false},
      {&leaf, CryptHash::cptHashNone, "id-smime-aa-signingCertificateV2", "sha256", false},
      {&leaf, CryptHash::cptHashSHA1, "id-smime-aa-signingCertificate", "sha1", false},
      {&leaf, CryptHash::cptHashSHA384, "id-smime-aa-signingCertificateV2", "sha384", true},
      {&leaf, CryptHash::cptHashSHA512, "id-smime-aa-signingCertificateV2", "sha512", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.oid) + " " + r.digest);
    const SigningCertificateAttribute attribute(FromDer(r.cert->certDer), nullptr, r.hash);
    EXPECT_TRUE(attribute.IsSigned());
    const bool v1 = std::string(r.digest) == "sha1";
    EXPECT_EQ(Narrow(attribute.GetOID()), v1 ? SigningCertificateAttribute::kOidV1
                                             : SigningCertificateAttribute::kOidV2);
    const std::string text = Parse(Str(attribute.Encode()), "attr.der");
    EXPECT_NE(text.find(":" + std::string(r.oid) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HEX DUMP]:" + CertDigest(*r.cert, r.digest)), std::string::npos) << text;
    EXPECT_NE(text.find("INTEGER           :" + r.cert->serial), std::string::npos) << text;
    EXPECT_NE(text.find(":" + IssuerCn(*r.cert) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cont [ 4 ]"), std::string::npos) << "issuer as directoryName\n" << text;
    EXPECT_EQ(text.find(std::string(":") + r.digest + "\n") != std::string::npos, r.algorithmShown) << text;
    // The value is the attribute's one SEQUENCE.
    const std::string value = Str(attribute.GetValue());
    EXPECT_EQ(value[0], '\x30');
    EXPECT_NE(Str(attribute.Encode()).find(value), std::string::npos);
  }
}

// Version 2 values come out byte for byte as OpenSSL's own builder makes them.
TEST_F(CadesAttributeTest, SigningCertificateV2MatchesOpenssl) {
  const PkiCert& leaf = pki.EndEntity("leaf");
  const X509Certificate cert = FromDer(leaf.certDer);
  for (auto hash : {CryptHash::cptHashSHA224, CryptHash::cptHashSHA256, CryptHash::cptHashSHA512}) {
    JVOClassLib::Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> expected(
        OSSL_ESS_signing_cert_v2_new_init(CryptHash::GetHashEVP(hash), cert.GetX509(), nullptr, 1));
    ASSERT_TRUE(expected);
    unsigned char* der = nullptr;
    const int length = i2d_ESS_SIGNING_CERT_V2(expected.get(), &der);
    const std::string want(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    JVOClassLib::Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free> made(
        SigningCertificateAttribute::CreateSigningCertificateV2(cert, nullptr, hash));
    SigningCertificateAttribute attribute(made.get());
    EXPECT_EQ(Str(attribute.GetValue()), want) << hash;
  }
}

TEST_F(CadesAttributeTest, SigningCertificateFailures) {
  const X509Certificate empty;
  EXPECT_CRYPT_DETAIL(SigningCertificateAttribute::CreateSigningCertificate(empty, nullptr), CRYPT_INVALID_PARAMETER,
                      L"SigningCertificateAttribute - cert.GetX509() == NULL");
  EXPECT_CRYPT_DETAIL(SigningCertificateAttribute::CreateSigningCertificateV2(empty, nullptr, CryptHash::cptHashSHA256),
                      CRYPT_INVALID_PARAMETER, L"SigningCertificateAttribute - cert.GetX509() == NULL");
  const X509Certificate cert = FromDer(pki.EndEntity("leaf").certDer);
  EXPECT_CRYPT_CODE(SigningCertificateAttribute::CreateSigningCertificateV2(cert, nullptr, CryptHash::cptHashNone),
                    CRYPT_ALGORITHM_NOT_SUPPORTED);

  SigningCertificateAttribute attribute;
  EXPECT_CRYPT_DETAIL(attribute.Decode(static_cast<const X509_ATTRIBUTE*>(nullptr)), CRYPT_INVALID_PARAMETER,
                      L"SigningCertificateAttribute - pAttr is null");
  EXPECT_CRYPT_DETAIL(attribute.Decode(CryptArray<unsigned char>()), CRYPT_INVALID_PARAMETER,
                      L"SigningCertificateAttribute - attr is empty");
  EXPECT_CRYPT_CODE(attribute.Decode(Bytes("\x30\x03\x02\x01")), CRYPT_ASN1_DECODING_ERROR);
  // Another attribute type: a signingTime attribute made by openssl's DER.
  JVOClassLib::Owned<ASN1_TIME, ASN1_TIME_free> now(ASN1_TIME_set(nullptr, 0));
  JVOClassLib::Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free> signingTime(
      X509_ATTRIBUTE_create(NID_pkcs9_signingTime, V_ASN1_UTCTIME, ASN1_STRING_dup(now.get())));
  EXPECT_CRYPT_CODE(attribute.Decode(signingTime.get()), CRYPT_ASN1_DECODING_ERROR);
  EXPECT_EQ(Narrow(attribute.GetOID()), "1.2.840.113549.1.9.5") << "the copy stays held";
  attribute.Reset();
  EXPECT_TRUE(attribute.Encode().IsEmpty());
}

// Decoding takes either version from its DER, copies are deep and independent.
TEST_F(CadesAttributeTest, SigningCertificateDecodesAndCopies) {
  const X509Certificate cert = FromDer(pki.EndEntity("leaf").certDer);
  for (auto hash : {CryptHash::cptHashSHA1, CryptHash::cptHashSHA384}) {
    const CryptArray<unsigned char> der = SigningCertificateAttribute(cert, nullptr, hash).Encode();
    SigningCertificateAttribute decoded;
    decoded.Decode(der);
    EXPECT_EQ(decoded.Encode(), der);
    SigningCertificateAttribute* original = new SigningCertificateAttribute(decoded);
    SigningCertificateAttribute assigned;
    assigned = *original;
    delete original;
    EXPECT_EQ(assigned.Encode(), der);
    EXPECT_NE(assigned.GetAttribute(), decoded.GetAttribute());
  }
}

// Time-stamp attributes around a token of the local authority: the token comes back unchanged
// and decoded.
TEST_F(CadesAttributeTest, TimeStampAttributeCarriesTheToken) {
  jvo_testkit::TsaServer tsa(pki, dir / "tsa");
  tsa.Start();
  const std::string digest = jvo_testkit::ToHex(jvo_testkit::RandomBytes(32));
  Openssl({"ts", "-query", "-digest", digest, "-sha256", "-cert", "-out", dir / "q.tsq"});
  WriteFile(dir / "r.tsr", tsa.Post(ReadFile(dir / "q.tsq")));
  Openssl({"ts", "-reply", "-in", dir / "r.tsr", "-token_out", "-out", dir / "t.der"});
  const std::string token = ReadFile(dir / "t.der");
  const std::string serial = Openssl({"ts", "-reply", "-in", dir / "t.der", "-token_in", "-text"});

  const TimeStampAttribute fromToken = TimeStampAttribute::CreateFromToken(Bytes(token));
  EXPECT_FALSE(fromToken.IsSigned());
  EXPECT_EQ(Narrow(fromToken.GetOID()), TimeStampAttribute::kOid);
  EXPECT_EQ(Str(fromToken.GetValue()), token);
  const auto& imprint = fromToken.GetTimeStamp().GetMessageImprint();
  EXPECT_EQ(jvo_testkit::ToHex(std::string(reinterpret_cast<const char*>(imprint.hashedMessage.GetData()),
                                           imprint.hashedMessage.GetSize())),
            digest);
  EXPECT_NE(serial.find("Serial number: 0x" + std::string(fromToken.GetTimeStamp().GetSerialNumberStringHex().c_str())),
            std::string::npos)
      << serial;
  EXPECT_NE(Parse(Str(fromToken.Encode()), "a.der").find(":id-smime-aa-timeStampToken\n"), std::string::npos);

  // From the decoded time stamp, from the attribute's DER, and copies.
  const TimeStampAttribute fromStamp = TimeStampAttribute::CreateFromTimeStamp(fromToken.GetTimeStamp());
  EXPECT_EQ(Str(fromStamp.GetValue()), token);
  EXPECT_EQ(fromStamp.Encode(), fromToken.Encode());
  TimeStampAttribute* decoded = new TimeStampAttribute(fromToken.Encode());
  TimeStampAttribute copy(*decoded);
  TimeStampAttribute assigned;
  assigned = *decoded;
  delete decoded;
  for (const TimeStampAttribute* a : {&copy, &assigned}) {
    EXPECT_EQ(Str(a->GetValue()), token);
    EXPECT_EQ(a->GetTimeStamp().GetSerialNumberStringHex(), fromToken.GetTimeStamp().GetSerialNumberStringHex());
  }
  assigned.Reset();
  EXPECT_TRUE(assigned.GetValue().IsEmpty());
  EXPECT_TRUE(assigned.GetTimeStamp().GetToken().IsEmpty());
}

TEST_F(CadesAttributeTest, TimeStampAttributeFailures) {
  EXPECT_EQ(TspCodeOf([] { TimeStampAttribute::CreateFromTimeStamp(JVOTsp2Lib::TspTimeStamp()); }), TSP_NO_TOKEN);
  EXPECT_CRYPT_DETAIL(TimeStampAttribute::CreateFromToken(nullptr, 0), CRYPT_INVALID_PARAMETER, L"token is empty");
  // A SEQUENCE that is no token.
  EXPECT_NE(TspCodeOf([] { TimeStampAttribute::CreateFromToken(Bytes(std::string("\x30\x03\x02\x01\x01", 5))); }),
            0);

  TimeStampAttribute attribute;
  EXPECT_CRYPT_DETAIL(attribute.Decode(static_cast<const X509_ATTRIBUTE*>(nullptr)), CRYPT_INVALID_PARAMETER,
                      L"TimeStampAttribude - pAttr is null");
  EXPECT_CRYPT_DETAIL(attribute.Decode(CryptArray<unsigned char>()), CRYPT_INVALID_PARAMETER,
                      L"TimeStampAttribude - attr is empty");
  EXPECT_CRYPT_CODE(attribute.Decode(Bytes("garbage")), CRYPT_ASN1_DECODING_ERROR);
  const X509Certificate cert = FromDer(pki.EndEntity("leaf").certDer);
  const SigningCertificateAttribute other(cert, nullptr, CryptHash::cptHashSHA256);
  EXPECT_CRYPT_CODE(attribute.Decode(other.GetAttribute()), CRYPT_ASN1_DECODING_ERROR);
}
