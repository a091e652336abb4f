/*
 * Checks the certificate, key and hash classes of JVOOcsp2Lib against what the openssl command
 * line says about the same data. The certificate tests share one PKI, issued once for the suite,
 * and load its DER files into fresh objects whose getters are compared with openssl's printed
 * text. The key tests generate their PEM and PKCS#12 input in temporary directories of their own
 * and check key kinds, passwords and sharing between holders. The hash tests compare digests with
 * openssl dgst and check the lookup by name and OID. Failing calls are judged by error code and
 * detail text, and often also by what is left in the object afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "OcspTestSupport.h"
#include "jvo/ocsp/OcspCertificate.h"
#include "jvo/ocsp/OcspHash.h"
#include "jvo/ocsp/OcspKey.h"
#include "jvo/ocsp/Utils.h"
#include "jvo_testkit/TestPki.h"

namespace ocsp_certificate_test {

using namespace JVOOcsp2Lib;
using namespace ocsp_test;
using jvo_testkit::CertSpec;
using jvo_testkit::PkiCert;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;

namespace {

// Each call builds a new object, so a test may change its certificate without affecting the
// others. The buffer is gone after the return, so the certificate has to work without it.
OcspCertificate Load(const PkiCert& cert) {
  const std::string der = ReadFile(cert.certDer);
  return OcspCertificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// The static members hold one PKI for the whole suite. Whatever SetUpTestSuite issues can be
// looked up by name in each test, in whatever order they run.
class OcspCertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    s_pki = new TestPki(s_dir->path());
    // The tests look up root, intermediate and ocsp with Get, so these have to exist before the
    // first test starts.
    s_pki->Root();
    s_pki->OcspSigning();
    CertSpec person;
    // The comma inside the O value and the letters outside ASCII are there to exercise escaping
    // and UTF-8 in the name getters.
    person.subject = "/C=CZ/O=Kůň, a.s./CN=Žluťoučký kůň";
    person.keyUsage = "critical,digitalSignature";
    s_pki->Issue("person", person);
    CertSpec expired;
    // Valid from 30 days ago until one day ago, so the certificate is out of date whenever the
    // test runs.
    expired.notBefore = jvo_testkit::AsnTime(-30 * jvo_testkit::kDay);
    expired.notAfter = jvo_testkit::AsnTime(-1 * jvo_testkit::kDay);
    // Refers to the person entry by name, so person has to be issued first.
    expired.key = "person";
    s_pki->Issue("expired", expired);
  }
  static void TearDownTestSuite() {
    // The PKI was built on the directory's path, so it is deleted before the directory.
    delete s_pki;
    delete s_dir;
  }
  static TempDir* s_dir;
  static TestPki* s_pki;
};
TempDir* OcspCertificateTest::s_dir = nullptr;
TestPki* OcspCertificateTest::s_pki = nullptr;

TEST_F(OcspCertificateTest, DecodesTheFieldsOpensslShows) {
  for (const char* name : {"person", "ocsp", "intermediate", "root"}) {
    SCOPED_TRACE(name);
    const PkiCert& pki = s_pki->Get(name);
    const OcspCertificate cert = Load(pki);
    // The name options make openssl print names in the form the getters use: commas without a
    // space, UTF-8 letters kept as they are, and special characters escaped with a backslash. With
    // other options the subject and issuer comparisons would fail on formatting alone.
    const std::string text = Openssl({"x509", "-in", pki.certPem, "-noout", "-serial", "-startdate",
                                      "-enddate", "-subject", "-issuer", "-nameopt",
                                      "sep_comma_plus,utf8,dump_unknown,esc_2253", "-ext",
                                      "subjectKeyIdentifier,authorityKeyIdentifier"});
    // X.509 stores the version counted from zero, so 2 means a version 3 certificate.
    EXPECT_EQ(cert.GetVersion(), 2);
    EXPECT_EQ(cert.GetSerialNumberStringHex().c_str(), After(text, "serial="));
    EXPECT_EQ(cert.GetNotBefore(), OpensslTime(After(text, "notBefore=")));
    EXPECT_EQ(cert.GetNotAfter(), OpensslTime(After(text, "notAfter=")));
    EXPECT_EQ(Narrow(cert.GetSubjectStringX500()), After(text, "subject="));
    EXPECT_EQ(Narrow(cert.GetIssuerStringX500()), After(text, "issuer="));
    // openssl prints key identifiers as hex pairs joined by colons. PlainHex brings them into the
    // plain form the getter returns.
    EXPECT_EQ(cert.GetSubjectKeyIdStringHex().c_str(),
              PlainHex(After(text, "Subject Key Identifier:")));
    EXPECT_EQ(cert.GetAuthorityKeyIdStringHex().c_str(),
              PlainHex(After(text, "Authority Key Identifier:")));
    EXPECT_EQ(cert.GetSignatureAlgorithmName(), StlString("sha256WithRSAEncryption"));
    // The hash name is the part of the signature algorithm name before "With":
    // sha256WithRSAEncryption gives sha256. A name without that word comes back whole, as the
    // ECDSA case in KeyUsagesAndKinds shows.
    EXPECT_EQ(cert.GetHashAlgorithmName(), StlString("sha256"));
    // The export has to give back the very bytes that were loaded, because a changed encoding
    // would no longer fit the signature.
    EXPECT_EQ(String(cert.Export()), ReadFile(pki.certDer));
    EXPECT_EQ(cert.GetSubject().GetSize() > 0, true);
  }
  // The letters outside ASCII come out as themselves, the comma in a value escaped.
  EXPECT_EQ(Narrow(Load(s_pki->Get("person")).GetSubjectStringX500()),
            "C=CZ,O=Kůň\\, a.s.,CN=Žluťoučký kůň");
  // In its text output openssl prints a small serial number as decimal followed by hex in
  // parentheses, and FirstWord keeps the decimal part. A serial too large for that form is printed
  // only in hex, so this check relies on a small one.
  const std::string serial = FirstWord(
      After(Openssl({"x509", "-in", s_pki->Get("person").certPem, "-noout", "-text"}), "Serial Number:"));
  EXPECT_EQ(Load(s_pki->Get("person")).GetSerialNumberStringDec().c_str(), serial);
}

TEST_F(OcspCertificateTest, KeyUsagesAndKinds) {
  const OcspCertificate ocsp = Load(s_pki->Get("ocsp"));
  ASSERT_EQ(ocsp.GetExtendedKeyUsages().GetSize(), 1u);
  // This OID stands for OCSP signing.
  EXPECT_EQ(ocsp.GetExtendedKeyUsages().GetAt(0), StlString("1.3.6.1.5.5.7.3.9"));
  EXPECT_FALSE(ocsp.IsCA());
  EXPECT_FALSE(ocsp.IsSelfSigned());
  // Being a CA and being self-signed are separate answers: the intermediate is a CA, yet it is
  // signed by another certificate.
  EXPECT_TRUE(Load(s_pki->Get("intermediate")).IsCA());
  EXPECT_FALSE(Load(s_pki->Get("intermediate")).IsSelfSigned());
  EXPECT_TRUE(Load(s_pki->Get("root")).IsSelfSigned());
  EXPECT_TRUE(Load(s_pki->Get("person")).GetExtendedKeyUsages().IsEmpty());

  // A certificate without key identifiers or usages; ECDSA signature name.
  TempDir dir;
  // A minimal configuration with an empty name section. It keeps the system's own openssl
  // configuration from adding extensions the test does not expect.
  jvo_testkit::WriteFile(dir / "r.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
  Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", dir / "k.pem"});
  // openssl req adds both key identifiers to a self-signed certificate by itself, so they have to
  // be switched off with "none".
  Openssl({"req", "-x509", "-new", "-key", dir / "k.pem", "-subj", "/CN=bare", "-config", dir / "r.cnf",
           "-addext", "subjectKeyIdentifier=none", "-addext", "authorityKeyIdentifier=none", "-days",
           "1", "-out", dir / "bare.pem"});
  const OcspCertificate bare(ReadFile(dir / "bare.pem").c_str());
  EXPECT_TRUE(bare.GetSubjectKeyId().IsEmpty());
  EXPECT_TRUE(bare.GetAuthorityKeyId().IsEmpty());
  EXPECT_EQ(bare.GetSubjectKeyIdStringHex(), StlString(""));
  EXPECT_TRUE(bare.GetExtendedKeyUsages().IsEmpty());
  EXPECT_EQ(bare.GetSignatureAlgorithmName(), StlString("ecdsa-with-SHA256"));
  EXPECT_EQ(bare.GetHashAlgorithmName(), StlString("ecdsa-with-SHA256"));  // no "With"
}

TEST_F(OcspCertificateTest, ExtendedKeyUsagesKeepTheOrderOfTheExtension) {
  TempDir dir;
  jvo_testkit::WriteFile(dir / "r.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
  Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", dir / "k.pem"});
  Openssl({"req", "-x509", "-new", "-key", dir / "k.pem", "-subj", "/CN=usages", "-config", dir / "r.cnf",
           "-addext", "extendedKeyUsage=clientAuth,serverAuth,OCSPSigning", "-days", "1", "-out",
           dir / "c.pem"});
  const std::string text = Openssl({"x509", "-in", dir / "c.pem", "-noout", "-ext", "extendedKeyUsage"});
  // First makes sure openssl wrote the usages in the requested order. Otherwise a failure below
  // could not be blamed on the library.
  ASSERT_NE(text.find("TLS Web Client Authentication, TLS Web Server Authentication, OCSP Signing"),
            std::string::npos)
      << text;
  const OcspCertificate cert(ReadFile(dir / "c.pem").c_str());
  const OcspVector<StlString>& usages = cert.GetExtendedKeyUsages();
  ASSERT_EQ(usages.GetSize(), 3u);
  // The expected OIDs end in 2, 1 and 9 for client, server and OCSP signing. They are deliberately
  // out of numeric order, so a getter that sorted them would fail.
  EXPECT_EQ(usages.GetAt(0), StlString("1.3.6.1.5.5.7.3.2"));
  EXPECT_EQ(usages.GetAt(1), StlString("1.3.6.1.5.5.7.3.1"));
  EXPECT_EQ(usages.GetAt(2), StlString("1.3.6.1.5.5.7.3.9"));
}

TEST_F(OcspCertificateTest, ImportsAndExports) {
  // The first of two PEM certificates.
  const std::string two = ReadFile(s_pki->Get("person").certPem) + ReadFile(s_pki->Get("root").certPem);
  // Import stops after the first certificate, so the root that follows in the text is ignored.
  OcspCertificate cert(two.c_str());
  EXPECT_TRUE(cert == Load(s_pki->Get("person")));
  EXPECT_FALSE(cert == Load(s_pki->Get("root")));

  // PEM out, PEM in.
  const OcspCertificate again(cert.ExportPEM().c_str());
  EXPECT_TRUE(again.Equals(cert));
  // A certificate made from an X509 keeps it when the X509's holder is gone.
  auto* holder = new OcspCertificate(cert.ExportPEM().c_str());
  OcspCertificate fromX509(holder->GetX509());
  delete holder;
  EXPECT_TRUE(fromX509 == again);
  EXPECT_EQ(String(fromX509.Export()), ReadFile(s_pki->Get("person").certDer));

  // Copies outlive their original.
  auto* original = new OcspCertificate(cert);
  OcspCertificate copy(*original);
  // Assigning an object to itself must not release its contents before copying them. The checks
  // after the delete would show the loss.
  copy = copy;
  delete original;
  EXPECT_EQ(copy.GetSerialNumberStringHex(), cert.GetSerialNumberStringHex());
  EXPECT_EQ(String(copy.Export()), ReadFile(s_pki->Get("person").certDer));

  // An empty certificate.
  OcspCertificate empty;
  // Getters on an empty certificate return empty values, or "undefined" for the algorithm names,
  // and do not throw.
  EXPECT_TRUE(empty.Export().IsEmpty());
  EXPECT_TRUE(empty.ExportPEM().empty());
  EXPECT_EQ(empty.GetSignatureAlgorithmName(), StlString("undefined"));
  EXPECT_EQ(empty.GetHashAlgorithmName(), StlString("undefined"));
  EXPECT_TRUE(empty.GetSubjectStringX500().empty());
  // A certificate without contents is equal to nothing, not even to itself.
  EXPECT_TRUE(empty != empty);
  EXPECT_NO_THROW(empty.Verify(OcspCertificate::ocspVerifySignature));
  // Reset takes a loaded certificate back to the empty state: no X509 and no decoded fields.
  cert.Reset();
  EXPECT_EQ(cert.GetX509(), nullptr);
  EXPECT_TRUE(cert.GetSerialNumberStringDec().empty());
}

TEST_F(OcspCertificateTest, ImportErrors) {
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  OcspCertificate cert(ReadFile(s_pki->Get("person").certPem).c_str());
  // Each call is run twice, once for its code and once for its detail, so only calls that leave
  // cert unchanged belong in this table. The DER import that clears the certificate is therefore
  // tested after the loop. The cast in the X509 constructor case picks the overload, since a bare
  // nullptr would fit several pointer types.
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
    const wchar_t* detail;
  } cases[] = {
      {"null DER", [&] { cert.Import(nullptr, 3); }, OCSP_E_BAD_PARAMETER, L"pCert=NULL"},
      {"size 0", [&] { cert.Import(junk, 0); }, OCSP_E_BAD_PARAMETER, L"nSize<=0"},
      {"null PEM", [&] { cert.ImportPEM(nullptr); }, OCSP_E_BAD_PARAMETER, L"pszCertPem=NULL"},
      {"empty PEM", [&] { cert.ImportPEM(""); }, OCSP_E_BAD_PARAMETER, L"nCertPemSize=0"},
      {"PEM without a certificate", [&] { cert.ImportPEM("hello"); }, OCSP_E_BASE64_DECODING, L""},
      {"null X509", [&] { cert.ImportX509(nullptr); }, OCSP_E_BAD_PARAMETER, L"pCert=NULL"},
      {"null X509 constructor", [&] { OcspCertificate c(static_cast<const X509*>(nullptr)); }, OCSP_E_BAD_PARAMETER,
       L"pCert=NULL"},
      {"null PKCS#12", [&] { cert.ImportPKCS12(nullptr, 3, L""); }, OCSP_E_BAD_PARAMETER, L"pData=NULL"},
      {"PKCS#12 size 0", [&] { cert.ImportPKCS12(junk, 0, L""); }, OCSP_E_BAD_PARAMETER, L"nSize<=0"},
      {"not PKCS#12", [&] { cert.ImportPKCS12(junk, sizeof(junk), L""); }, OCSP_E_PKCS12_DECODING, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
    EXPECT_EQ(DetailOf(c.call), c.detail) << c.what;
  }
  // Parameter and input checks leave the certificate as it was.
  EXPECT_TRUE(cert == Load(s_pki->Get("person")));
  // Bytes that are no certificate: OCSP_E_ASN1_DECODING, and the certificate is gone.
  EXPECT_EQ(CodeOf([&] { cert.Import(junk, sizeof(junk)); }), OCSP_E_ASN1_DECODING);
  EXPECT_EQ(cert.GetX509(), nullptr);
}

// The two checks are independent. The person certificate passes the time check and fails the
// signature check, because Verify uses the certificate's own key and does not look for an issuer.
TEST_F(OcspCertificateTest, VerifiesItsTimeAndItsOwnSignature) {
  const OcspCertificate expired = Load(s_pki->Get("expired"));
  EXPECT_EQ(CodeOf([&] { expired.Verify(OcspCertificate::ocspVerifyTime); }), OCSP_E_CERT_NOT_TIME_VALID);
  // Issued by another CA: its own key does not verify its signature.
  const OcspCertificate person = Load(s_pki->Get("person"));
  EXPECT_NO_THROW(person.Verify(OcspCertificate::ocspVerifyTime));
  EXPECT_EQ(CodeOf([&] { person.Verify(OcspCertificate::ocspVerifySignature); }), OCSP_E_CERT_SIGNATURE);
  EXPECT_NO_THROW(Load(s_pki->Get("root")).Verify(OcspCertificate::ocspVerifySignature));
}

TEST_F(OcspCertificateTest, Pkcs12KeepsCertificateAndKeyUndecoded) {
  ASSERT_EQ(JVOOcsp2_Initialize(0), 1);  // legacy encryption needs the legacy provider
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "AES");
    const std::string p12 = ReadFile(s_pki->Pkcs12("person", "heslo", legacy));
    const auto* data = reinterpret_cast<const unsigned char*>(p12.data());
    OcspCertificate cert;
    cert.ImportPKCS12(data, static_cast<long>(p12.size()), L"heslo");
    EXPECT_EQ(String(cert.Export()), ReadFile(s_pki->Get("person").certDer));
    EXPECT_TRUE(cert.HasPrivateKey());
    // ImportPKCS12 stores the certificate and the key but does not fill the decoded fields. Export
    // and HasPrivateKey work, while the serial number and the subject stay empty until a
    // certificate is imported in the ordinary way.
    EXPECT_TRUE(cert.GetSerialNumberStringDec().empty());
    EXPECT_TRUE(cert.GetSubject().IsEmpty());
    // The key tests below show the numbers in use: 3 for an RSA key, 6 for an EC key and 0 for no
    // key.
    EXPECT_EQ(cert.GetPrivateKey()->GetKeyType(), 3);

    // A copy shares the key; the copy works after the original is gone.
    auto* original = new OcspCertificate(cert);
    OcspCertificate copy(*original);
    delete original;
    EXPECT_TRUE(copy.HasPrivateKey());

    // A password that does not open the file and one with letters outside ASCII give different
    // codes, so a caller can tell a typing mistake from an unusable password.
    EXPECT_EQ(CodeOf([&] { cert.ImportPKCS12(data, static_cast<long>(p12.size()), L"wrong"); }), OCSP_E_WRONG_PASSWORD);
    EXPECT_EQ(CodeOf([&] { cert.ImportPKCS12(data, static_cast<long>(p12.size()), L"hesl\u00f3"); }),
              OCSP_E_PASSWORD_CHARACTERS);
  }
  // A key of another certificate does not belong to this one.
  OcspCertificate root = Load(s_pki->Get("root"));
  OcspKeyRSA key;
  key.ImportPEM(ReadFile(s_pki->Get("person").keyPem).c_str(), nullptr);
  // GetPrivateKey returns whatever key was set, while HasPrivateKey also requires that the key
  // matches the certificate. With person's key on the root, the first is not null and the second
  // is false.
  root.SetPrivateKey(&key);
  EXPECT_NE(root.GetPrivateKey(), nullptr);
  EXPECT_FALSE(root.HasPrivateKey());
  // Setting null takes the key away again. The local key object still belongs to the test.
  root.SetPrivateKey(nullptr);
  EXPECT_EQ(root.GetPrivateKey(), nullptr);
}

TEST(OcspKey, KindsImportsAndSharing) {
  TempDir dir;
  Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", dir / "ec.pem"});
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir / "rsa.pem"});
  // Wraps the same RSA key in an encrypted PKCS#8 block, which the password cases below try to
  // open.
  Openssl({"pkcs8", "-topk8", "-in", dir / "rsa.pem", "-passout", "pass:tajne", "-out", dir / "rsa8.pem"});
  const std::string ec = ReadFile(dir / "ec.pem");
  const std::string rsa = ReadFile(dir / "rsa.pem");
  const std::string encrypted = ReadFile(dir / "rsa8.pem");

  OcspKeyRSA r;
  EXPECT_EQ(r.GetKeyType(), 0);
  // Each key class accepts only its own kind. An EC key given to the RSA class counts as
  // unreadable and leaves the object empty.
  EXPECT_EQ(CodeOf([&] { r.ImportPEM(ec.c_str(), nullptr); }), OCSP_E_PRIVATE_KEY_UNREADABLE);
  EXPECT_EQ(r.GetKeyEVP(), nullptr);
  OcspKeyEC e;
  e.ImportPEM(ec.c_str(), nullptr);
  EXPECT_EQ(e.GetKeyType(), 6);
  EXPECT_NE(e.GetKeyEC(), nullptr);

  r.ImportPEM(rsa.c_str(), nullptr);
  EXPECT_EQ(r.GetKeyType(), 3);
  // The length is in bytes: 2048 bits / 8 = 256.
  EXPECT_EQ(r.GetLength(), 256);
  EXPECT_NE(r.GetRSA(), nullptr);

  // An encrypted key without a password is reported as unreadable, not as a wrong password. Code 0
  // stands for an import that did not throw.
  struct Case {
    const char* what;
    const wchar_t* password;
    int code;
  } cases[] = {
      {"right password", L"tajne", 0},
      {"wrong password", L"jine", OCSP_E_WRONG_PASSWORD},
      {"password outside ASCII", L"tajn\u00e9", OCSP_E_PASSWORD_CHARACTERS},
      {"no password", nullptr, OCSP_E_PRIVATE_KEY_UNREADABLE},
  };
  for (const Case& c : cases) {
    OcspKeyRSA k;
    EXPECT_EQ(CodeOf([&] { k.ImportPEM(encrypted.c_str(), c.password); }), c.code) << c.what;
    // A key must be present exactly when the import succeeded, so a failed import leaves nothing
    // half loaded.
    EXPECT_EQ(k.GetKeyEVP() != nullptr, c.code == 0) << c.what;
  }
  EXPECT_EQ(DetailOf([&] { r.ImportPEM(nullptr, nullptr); }), L"OcspKey - pszKey=NULL");
  EXPECT_EQ(DetailOf([&] { r.ImportPEM("", nullptr); }), L"OcspKey - nKeyLength=0");
  EXPECT_EQ(CodeOf([&] { r.ImportPEM("no key here", nullptr); }), OCSP_E_PRIVATE_KEY_UNREADABLE);

  // Keys are shared by reference: every holder keeps working alone.
  std::unique_ptr<OcspKey> made(OcspKey::CreateKey(e.GetKeyEVP()));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetKeyType(), 6);
  // The key passes from e to copy and on to assigned. Then copy is deleted and e is freed, and the
  // remaining holders must still report an EC key.
  auto* copy = new OcspKeyEC(e);
  OcspKeyEC assigned;
  assigned = *copy;
  delete copy;
  e.FreeKey();
  EXPECT_EQ(assigned.GetKeyType(), 6);
  EXPECT_EQ(made->GetKeyType(), 6);
  EXPECT_EQ(OcspKey::CreateKey(nullptr), nullptr);
  // Unlike ImportPEM, the constructor does not throw on the wrong kind. It leaves the object
  // empty, so a caller has to check GetKeyEVP().
  OcspKeyRSA wrongKind(assigned.GetKeyEVP());  // an EC key is no RSA key
  EXPECT_EQ(wrongKind.GetKeyEVP(), nullptr);
}

TEST(OcspKey, Pkcs12) {
  TempDir dir;
  TestPki pki(dir / "pki");
  const std::string p12 = ReadFile(pki.Pkcs12(pki.EndEntity("signer").name, "heslo"));
  const auto* data = reinterpret_cast<const unsigned char*>(p12.data());
  const long size = static_cast<long>(p12.size());
  OcspKeyRSA key;
  key.ImportPKCS12(data, size, L"heslo");
  EXPECT_EQ(key.GetKeyType(), 3);
  OcspKeyEC ec;
  // The file opens with this password, but it holds an RSA key, so the EC class refuses it with
  // the same code as for a PEM of the wrong kind.
  EXPECT_EQ(CodeOf([&] { ec.ImportPKCS12(data, size, L"heslo"); }), OCSP_E_PRIVATE_KEY_UNREADABLE);
  EXPECT_EQ(CodeOf([&] { key.ImportPKCS12(data, size, L"spatne"); }), OCSP_E_WRONG_PASSWORD);
  // The key imported at the start is gone: a failed PKCS#12 import does not keep the previous one.
  EXPECT_EQ(key.GetKeyEVP(), nullptr);
  EXPECT_EQ(DetailOf([&] { key.ImportPKCS12(nullptr, size, L""); }), L"OcspKey - pData=NULL");
  EXPECT_EQ(DetailOf([&] { key.ImportPKCS12(data, 0, L""); }), L"OcspKey - nSize<=0");
  // Only the first 10 bytes are passed, so the structure is cut off and decoding fails before the
  // password matters.
  EXPECT_EQ(CodeOf([&] { key.ImportPKCS12(data, 10, L""); }), OCSP_E_PKCS12_DECODING);
}

TEST(OcspHash, DigestsMatchOpenssl) {
  TempDir dir;
  const std::string data = "The quick brown fox";
  jvo_testkit::WriteFile(dir / "data", data);
  struct Case {
    OcspHash::ocspHashAlgorithm algorithm;
    const char* option;
    size_t size;
  } cases[] = {
      {OcspHash::ocspHashSHA1, "-sha1", 20},     {OcspHash::ocspHashSHA224, "-sha224", 28},
      {OcspHash::ocspHashSHA256, "-sha256", 32}, {OcspHash::ocspHashSHA384, "-sha384", 48},
      {OcspHash::ocspHashSHA512, "-sha512", 64},
  };
  for (const Case& c : cases) {
    OcspHash hash(c.algorithm);
    // The data goes in as two pieces, "The " by pointer and length and the rest as an array. Both
    // overloads have to feed the same running digest.
    hash.Update(reinterpret_cast<const unsigned char*>(data.data()), 4);
    hash.Update(Bytes(data.substr(4)));
    // Finish has to replace these 12 bytes. If it appended to them or kept the old size, the size
    // check would fail.
    OcspArray<unsigned char> out = Bytes("old contents");
    hash.Finish(out);
    EXPECT_EQ(out.GetSize(), c.size);
    // With -r openssl prints the digest first and the file name after it, so the first word is the
    // hex text.
    const std::string expected =
        FirstWord(Openssl({"dgst", c.option, "-r", dir / "data"}));
    EXPECT_EQ(Utils::Bin2HexStr(out.GetData(), out.GetSize(), 1, nullptr), expected) << c.option;
    // Again after Reset.
    hash.Reset();
    hash.Update(Bytes(data));
    hash.Finish(out);
    EXPECT_EQ(Utils::Bin2HexStr(out.GetData(), out.GetSize(), 1, nullptr), expected);
  }
}

TEST(OcspHash, AlgorithmTables) {
  // Upper and lower case do not matter in names, but the spelling does: "Sha1" is found and
  // "SHA-256" with its hyphen is not.
  EXPECT_EQ(OcspHash::GetHashAlgorithmByName("sha256"), OcspHash::ocspHashSHA256);
  EXPECT_EQ(OcspHash::GetHashAlgorithmByName("Sha1"), OcspHash::ocspHashSHA1);
  EXPECT_EQ(CodeOf([] { OcspHash::GetHashAlgorithmByName("SHA-256"); }), OCSP_E_ALGORITHM_NOT_SUPPORTED);
  EXPECT_EQ(DetailOf([] { OcspHash::GetHashAlgorithmByName(nullptr); }), L"OcspHash - pszName == NULL");
  EXPECT_EQ(OcspHash::GetHashAlgorithmByOID("2.16.840.1.101.3.4.2.4"), OcspHash::ocspHashSHA224);
  EXPECT_EQ(OcspHash::GetHashAlgorithmByOID("1.3.14.3.2.26"), OcspHash::ocspHashSHA1);
  // This OID names a signature algorithm, SHA-256 with RSA, and the table takes digest OIDs only.
  EXPECT_EQ(CodeOf([] { OcspHash::GetHashAlgorithmByOID("1.2.840.113549.1.1.11"); }), OCSP_E_ALGORITHM_NOT_SUPPORTED);
  EXPECT_EQ(DetailOf([] { OcspHash::GetHashAlgorithmByOID(nullptr); }), L"OcspHash - pszOID == NULL");
  EXPECT_EQ(OcspHash::GetHashAlgorithmName(OcspHash::ocspHashSHA512), StlString("SHA512"));
  // For ocspHashNone the lookups return an empty name and a null digest without throwing. Only
  // building a hash object with it fails, as checked below.
  EXPECT_TRUE(OcspHash::GetHashAlgorithmName(OcspHash::ocspHashNone).empty());
  EXPECT_EQ(OcspHash::GetHashEVP(OcspHash::ocspHashNone), nullptr);
  EXPECT_EQ(OcspHash::GetHashEVPByName("SHA384"), EVP_get_digestbyname("SHA384"));
  EXPECT_EQ(CodeOf([] { OcspHash h(OcspHash::ocspHashNone); }), OCSP_E_HASH);
  // The cast forces in a number for which no digest can be loaded, to reach the constructor's own
  // error text.
  EXPECT_EQ(DetailOf([] { OcspHash h(static_cast<OcspHash::ocspHashAlgorithm>(6)); }),
            L"OcspHash - Error loading Message Digest");
}

}  // namespace

}  // namespace ocsp_certificate_test
