/*
 * Checks how TspCertificate and TspName read, export, compare and verify certificates that each
 * test issues from a PKI of its own in a temporary directory. Expected values come mostly from a
 * second source, such as the openssl program, libcrypto or the PKI's files, so a misreading by the
 * library can't confirm itself. Issued files are read as DER and handed to a constructor, and the
 * getters are then compared one by one. Calls that may fail run inside CodeOf, whose result is
 * matched with a TSP_ code, or with 0 for success. The test that records log lines detaches the
 * recorder at its end.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

#include "TspTestSupport.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspName.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo_testkit/TestPki.h"

namespace tsp_certificate_test {

using namespace JVOTsp2Lib;
using namespace jvo_testkit;
using tsp_test::CodeOf;

namespace {

// Copies up to the first NUL, which suits names, hex, OIDs and PEM but would cut binary data
// short.
std::string Str(const StlString& s) { return s.c_str(); }
std::wstring WStr(const StlStringW& s) { return s.c_str(); }

// The DER string dies on return, so the tests rely on the constructor keeping no pointer into it.
TspCertificate Load(const PkiCert& cert) {
  const std::string der = ReadFile(cert.certDer);
  return TspCertificate(reinterpret_cast<const unsigned char*>(der.data()), (long)der.size());
}

// OpenSSL's own view of a certificate, from the `openssl x509` program.
std::string X509Out(const PkiCert& cert, std::vector<std::string> args) {
  // With -noout the program leaves out the PEM block, and the output holds just the fields that
  // args asks for.
  std::vector<std::string> argv = {"openssl", "x509", "-in", cert.certPem, "-noout"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Newlines at the end are cut because a caller looks for the last line with rfind('\n'); with
  // one left in place it would get an empty string.
  std::string out = RunOk(argv).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

using TspCertificateTest = tsp_test::LibraryTest;

}  // namespace

// One certificate with a rich subject and many extensions is issued and each group of getters is
// held against what openssl, python3 or date make of the same certificate. The last part exports
// it again and compares bytes.
TEST_F(TspCertificateTest, ImportParsesWhatOpensslSees) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  CertSpec spec;
  spec.subject = "/C=CZ/ST=Praha/L=Praha 1/O=Zkušební s.r.o./OU=TSA/CN=Časové razítko/serialNumber=JVO - 12345678/emailAddress=tsa@example.cz";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  spec.extendedKeyUsage = "serverAuth,clientAuth";
  // A caIssuers entry stands before two OCSP entries, so GetOcspUrl() has to pass over another
  // access method and then choose between two candidates.
  spec.extensions = {"certificatePolicies = 1.3.6.1.4.1.32473.1.1, 1.3.6.1.4.1.32473.1.2",
                     "authorityInfoAccess = caIssuers;URI:http://127.0.0.1/ca.crt, OCSP;URI:http://127.0.0.1:9/first, OCSP;URI:http://127.0.0.1:9/ocsp",
                     "subjectKeyIdentifier = hash", "authorityKeyIdentifier = keyid"};
  const PkiCert& pc = pki.Issue("tsa", spec);

  TspCertificate cert = Load(pc);
  // X.509 counts versions from zero in the encoding, so 2 means a v3 certificate, the version that
  // carries extensions.
  EXPECT_EQ(cert.GetVersion(), 2);
  EXPECT_EQ(Str(cert.GetSerialNumberStringHex()), pc.serial);
  // Python converts the hex serial because its integers have no size limit, while a serial may be
  // wider than 64 bits. print() ends with a newline, hence the one added on the left.
  EXPECT_EQ(Str(cert.GetSerialNumberStringDec()) + "\n",
            RunOk({"python3", "-c", "print(int('" + pc.serial + "', 16))"}).out);
  EXPECT_EQ(Str(cert.GetSignatureAlgorithmName()), "sha256WithRSAEncryption");
  EXPECT_EQ(Str(cert.GetHashAlgorithmName()), "sha256");
  // The comparison is exact, and this spelling differs from OpenSSL's own rsaEncryption.
  EXPECT_EQ(Str(cert.GetKeyAlgorithmName()), "RSAEncryption");
  // The string doesn't follow the order of the spec: emailAddress comes before serialNumber here,
  // though the spec lists them the other way round. The serial number keeps its "JVO - " prefix in
  // this form.
  EXPECT_EQ(WStr(cert.GetSubjectStringX500()),
            L"C=CZ,ST=Praha,L=Praha 1,O=Zkušební s.r.o.,OU=TSA,CN=Časové razítko,"
            L"emailAddress=tsa@example.cz,serialNumber=JVO - 12345678");
  EXPECT_EQ(WStr(cert.GetIssuerStringX500()), L"C=CZ,O=JVO Test,CN=JVO Test Issuing CA");
  const TspName& subject = cert.GetSubjectName();
  EXPECT_EQ(WStr(subject.GetCountryName()), L"CZ");
  EXPECT_EQ(WStr(subject.GetStateOrProvinceName()), L"Praha");
  EXPECT_EQ(WStr(subject.GetLocalityName()), L"Praha 1");
  EXPECT_EQ(WStr(subject.GetOrganizationName()), L"Zkušební s.r.o.");
  EXPECT_EQ(WStr(subject.GetOrganizationalUnitName()), L"TSA");
  EXPECT_EQ(WStr(subject.GetCommonName()), L"Časové razítko");
  // Unlike the X.500 string, this getter drops the prefix: "JVO - 12345678" becomes "12345678".
  EXPECT_EQ(WStr(subject.GetSerialNumber()), L"12345678");
  EXPECT_EQ(WStr(subject.GetEmailAddress()), L"tsa@example.cz");

  // Key identifiers as `openssl x509 -ext` prints them (upper case with colons).
  std::string ski = X509Out(pc, {"-ext", "subjectKeyIdentifier"});
  // The program prints a heading line and then the value, so the text after the last newline is
  // the identifier.
  ski = ski.substr(ski.rfind('\n') + 1);
  std::string expected;
  // Keeps hex digits alone and lowers them, so " A1:0B" becomes "a10b", the form the library
  // returns. The casts matter because the ctype functions are undefined for negative char values.
  for (char c : ski) if (std::isxdigit((unsigned char)c)) expected += (char)std::tolower((unsigned char)c);
  EXPECT_EQ(Str(cert.GetSubjectKeyIdStringHex()), expected);
  // With the keyid setting the authority identifier repeats the issuer's subject key identifier,
  // so the two certificates must agree.
  const TspCertificate issuer = Load(pki.Intermediate());
  EXPECT_EQ(Str(cert.GetAuthorityKeyIdStringHex()), Str(issuer.GetSubjectKeyIdStringHex()));
  // The "hash" setting derives the identifier with SHA-1, which gives 20 bytes.
  EXPECT_EQ(cert.GetSubjectKeyId().GetSize(), 20u);

  // The first key usage bit is the highest of the byte: digitalSignature 0x80 plus nonRepudiation
  // 0x40 makes 0xC0.
  EXPECT_EQ(cert.GetKeyUsage(), 0xC0u);
  // The spec names serverAuth first, so this list does not keep the order of the spec, while the
  // policies below do. A wrong size ends the test here, before GetAt() is asked for an element
  // that may not exist.
  ASSERT_EQ(cert.GetExtendedKeyUsages().GetSize(), 2u);
  EXPECT_EQ(Str(cert.GetExtendedKeyUsages().GetAt(0)), "1.3.6.1.5.5.7.3.2");  // clientAuth first
  EXPECT_EQ(Str(cert.GetExtendedKeyUsages().GetAt(1)), "1.3.6.1.5.5.7.3.1");
  ASSERT_EQ(cert.GetCertificatePolicies().GetSize(), 2u);
  EXPECT_EQ(Str(cert.GetCertificatePolicies().GetAt(0)), "1.3.6.1.4.1.32473.1.1");
  EXPECT_EQ(Str(cert.GetCertificatePolicies().GetAt(1)), "1.3.6.1.4.1.32473.1.2");
  EXPECT_EQ(Str(cert.GetOcspUrl()), "http://127.0.0.1:9/ocsp");  // the last one

  // Validity: the same moments `openssl x509 -dates` prints.
  std::string end = X509Out(pc, {"-enddate"});
  // The output has the form "notAfter=<date>"; date turns the part after '=' into seconds since
  // 1970, read as UTC, and adds a newline.
  std::string expectedEnd =
      RunOk({"date", "-u", "-d", end.substr(end.find('=') + 1), "+%s"}).out;
  EXPECT_EQ(std::to_string(cert.GetNotAfter()) + "\n", expectedEnd);
  // The value shrinks as the clock runs, so it gets a lower bound of 360 days, that is 31,104,000
  // seconds, instead of an exact match.
  EXPECT_GT(cert.GetTimeToExpiration(), 360 * 24 * 3600.0);
  EXPECT_LE(cert.GetNotBefore(), time(nullptr));

  // Round trips: DER as read, PEM back to an equal certificate.
  const TspArray<unsigned char> der = cert.Export();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(der.GetData()), der.GetSize()), ReadFile(pc.certDer));
  TspCertificate fromPem(cert.ExportPEM().c_str());
  EXPECT_TRUE(fromPem == cert);
  // Equal as text too, which includes line lengths and the final newline.
  EXPECT_EQ(Str(fromPem.ExportPEM()), ReadFile(pc.certPem));
  EXPECT_FALSE(cert.IsCA());
  EXPECT_FALSE(cert.IsSelfSigned());
  EXPECT_TRUE(Load(pki.Root()).IsCA());
  EXPECT_TRUE(Load(pki.Root()).IsSelfSigned());
}

// Each row issues a certificate with a small subject and reads it through a copied TspName. It
// settles which serialNumber values count, which of several units wins and what an absent
// attribute returns.
TEST_F(TspCertificateTest, NamesSerialPrefixAndDigest) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  // Only the exact prefix "JVO - " yields a serial number: "C87654321" and "JVO -87654321", which
  // lacks the second space, both give an empty string. Of two OU values the last is returned. The
  // final row has neither attribute, and both getters return empty strings instead of failing.
  struct Row {
    const char* subject;
    const wchar_t* serial;
    const wchar_t* unit;
  } rows[] = {{"/CN=a/serialNumber=JVO - 87654321", L"87654321", L""},
              {"/CN=b/serialNumber=C87654321", L"", L""},
              {"/CN=c/serialNumber=JVO -87654321", L"", L""},
              {"/CN=d/OU=first/OU=second", L"", L"second"},
              {"/title=Dr./pseudonym=x", L"", L""}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.subject);
    CertSpec spec;
    spec.subject = r.subject;
    const TspCertificate cert = Load(pki.Issue("n" + std::to_string(n++), spec));
    TspName name(cert.GetSubjectName());  // a copy
    EXPECT_EQ(WStr(name.GetSerialNumber()), r.serial);
    EXPECT_EQ(WStr(name.GetOrganizationalUnitName()), r.unit);
    ASSERT_NE(name.GetX509Name(), nullptr);

    // The SHA-1 of the DER name, as OpenSSL digests it.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // The expected digest is taken from the certificate's name and the tested one from the copy,
    // so the copy must encode to the same DER.
    ASSERT_EQ(X509_NAME_digest(cert.GetSubjectName().GetX509Name(), EVP_sha1(), md, &mdLen), 1);
    EXPECT_EQ(Str(name.GetSHA1HashHex()), ToHex(std::string(reinterpret_cast<char*>(md), mdLen)));
    EXPECT_EQ(name.GetSHA1Hash().GetSize(), 20u);
  }
  // A name that was never filled has an empty hash, not the hash of empty input, and a null
  // X509_NAME is refused both by the constructor and by ParseX509Name().
  TspName empty;
  EXPECT_TRUE(empty.GetStringX500().empty());
  EXPECT_TRUE(empty.GetSHA1Hash().IsEmpty());
  EXPECT_EQ(CodeOf([] { TspName bad(nullptr); }), TSP_BAD_PARAMETER);
  EXPECT_EQ(CodeOf([&] { empty.ParseX509Name(nullptr); }), TSP_BAD_PARAMETER);
}

// Every row starts from a good certificate, makes one import fail and checks three things: the
// code thrown, whether the old certificate is still there and how the last log record begins.
TEST_F(TspCertificateTest, ImportFailuresAreLoggedAndCoded) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  RecordingLog::Clear();
  JVOTsp2_InitializeLogging(RecordingLog::Table());
  TspCertificate cert = Load(pki.TimeStamping());
  const std::string junk = "this is no certificate";
  // Points into junk, which therefore has to outlive the table of cases below.
  const auto* bytes = reinterpret_cast<const unsigned char*>(junk.data());

  // Junk DER is the one row after which the object is empty. Bad arguments, undecodable PEM and
  // undecodable PKCS#12 leave the earlier certificate in place.
  struct Case {
    const char* name;
    std::function<void()> call;
    int code;
    const wchar_t* logged;  // start of the ERROR line
    bool keeps;             // the certificate stays as it was
  } cases[] = {
      {"null DER", [&] { cert.Import(nullptr, 5); }, TSP_BAD_PARAMETER, L"Import: pCert is NULL", true},
      {"size 0", [&] { cert.Import(bytes, 0); }, TSP_BAD_PARAMETER, L"Import: Invalid nSize", true},
      {"null PEM", [&] { cert.ImportPEM(nullptr); }, TSP_BAD_PARAMETER, L"ImportPEM: pszCert is NULL", true},
      {"empty PEM", [&] { cert.ImportPEM(""); }, TSP_BAD_PARAMETER, L"ImportPEM: Invalid pszCert", true},
      {"junk PEM", [&] { cert.ImportPEM(junk.c_str()); }, TSP_BASE64_DECODING_ERROR,
       L"ImportPEM: JVO_X509Cer_PEM2DER() failed.", true},
      {"null X509", [&] { cert.ImportX509(nullptr); }, TSP_BAD_PARAMETER, L"ImportX509: pCert is NULL", true},
      {"null PKCS#12", [&] { cert.ImportPKCS12(nullptr, 4, L""); }, TSP_BAD_PARAMETER, L"ImportPKCS12: pData is NULL",
       true},
      {"junk PKCS#12", [&] { cert.ImportPKCS12(bytes, (long)junk.size(), L""); }, TSP_PKCS12_DECODING_ERROR,
       L"ImportPKCS12: d2i_PKCS12() failed.", true},
      {"junk DER", [&] { cert.Import(bytes, (long)junk.size()); }, TSP_ASN1_DECODING_ERROR,
       L"Import: d2i_X509() failed.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each row so that no row depends on what an earlier failure left behind. The
    // log is cleared after the load, so the records looked at come from the failing call.
    cert = Load(pki.Get("tsa"));
    RecordingLog::Clear();
    EXPECT_EQ(CodeOf(c.call), c.code);
    EXPECT_EQ(cert.GetX509() != nullptr, c.keeps);
    const auto records = RecordingLog::Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, 2);
    EXPECT_EQ(records.back().logger, L"JVOTsp2.TspCertificate");
    // rfind with position 0 can match at the start alone, so this is a "begins with" test that
    // allows further text after the expected message.
    EXPECT_EQ(records.back().text.rfind(c.logged, 0), 0u) << RecordingLog::Dump();
  }
  // The cast picks the X509 constructor; a bare nullptr would fit the PEM one as well.
  EXPECT_EQ(CodeOf([] { TspCertificate c(static_cast<const X509*>(nullptr)); }), TSP_BAD_PARAMETER);
  // Detaches the recorder so that tests run later don't log into it.
  JVOTsp2_InitializeLogging(nullptr);
  JVO_LogHelper::InitRootName(nullptr);
}

// Time and signature are separate options: the time check works with a null issuer, while the
// signature check needs the issuer's certificate.
TEST_F(TspCertificateTest, VerifyTimesAndIssuerSignature) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  CertSpec expired;
  // A window that opened ten days ago and closed just before now; the other certificate's window
  // opens a day from now. Both sides of the validity period end in the same code.
  expired.notBefore = AsnTime(-10 * kDay);
  expired.notAfter = AsnTime(-1);
  CertSpec future;
  future.notBefore = AsnTime(kDay);
  const TspCertificate good = Load(pki.TimeStamping());
  const TspCertificate intermediate = Load(pki.Intermediate());
  const TspCertificate root = Load(pki.Root());

  EXPECT_EQ(CodeOf([&] { good.Verify(TspCertificate::tspVerifyTime, nullptr); }), 0);
  EXPECT_EQ(CodeOf([&] { good.Verify(TspCertificate::tspVerifySignature, &intermediate); }), 0);
  CertSpec stranger;  // a CA with a key of its own
  stranger.selfSigned = true;
  stranger.ca = true;
  stranger.key = "stranger";
  const TspCertificate other = Load(pki.Issue("stranger", stranger));
  // Three unsuitable issuers give three codes: one with another key an invalid signature, a null
  // pointer a bad parameter, and an object without a certificate a decoding error.
  EXPECT_EQ(CodeOf([&] { good.Verify(TspCertificate::tspVerifySignature, &other); }),
            TSP_CERTIFICATE_SIGNATURE_INVALID);
  EXPECT_EQ(CodeOf([&] { good.Verify(TspCertificate::tspVerifySignature, nullptr); }), TSP_BAD_PARAMETER);
  const TspCertificate empty;
  EXPECT_EQ(CodeOf([&] { good.Verify(TspCertificate::tspVerifySignature, &empty); }), TSP_ASN1_DECODING_ERROR);
  EXPECT_EQ(CodeOf([&] { root.Verify(TspCertificate::tspVerifySignature, &root); }), 0);
  EXPECT_EQ(CodeOf([&] { Load(pki.Issue("old", expired)).Verify(TspCertificate::tspVerifyTime, nullptr); }),
            TSP_CERTIFICATE_NOT_TIME_VALID);
  EXPECT_EQ(CodeOf([&] { Load(pki.Issue("new", future)).Verify(TspCertificate::tspVerifyTime, nullptr); }),
            TSP_CERTIFICATE_NOT_TIME_VALID);
  EXPECT_EQ(CodeOf([] { TspCertificate().Verify(TspCertificate::tspVerifySignature, nullptr); }), 0);
}

// Follows a certificate and its private key from a PKCS#12 file through copies, replacement and
// removal of the key, then tries each comparison option.
TEST_F(TspCertificateTest, Pkcs12KeysCopiesAndComparisons) {
  TempDir dir;
  TestPki pki(dir.path(), TestPki::Options{true});
  const PkiCert& tsa = pki.TimeStamping();
  const std::string p12 = ReadFile(pki.Pkcs12("tsa", "heslo"));
  const auto* data = reinterpret_cast<const unsigned char*>(p12.data());

  TspCertificate cert;
  cert.ImportPKCS12(data, (long)p12.size(), L"heslo");
  EXPECT_TRUE(cert.HasPrivateKey());
  EXPECT_EQ(WStr(cert.GetSubjectStringX500()), L"C=CZ,O=JVO Test,CN=JVO Test TSA tsa");
  EXPECT_EQ(Str(cert.GetSerialNumberStringHex()), tsa.serial);
  // A password that is merely wrong and one with a character outside ASCII have codes of their
  // own. Both calls use temporaries, so cert keeps its key for the steps below.
  EXPECT_EQ(CodeOf([&] { TspCertificate().ImportPKCS12(data, (long)p12.size(), L"spatne"); }), TSP_WRONG_PASSWORD);
  EXPECT_EQ(CodeOf([&] { TspCertificate().ImportPKCS12(data, (long)p12.size(), L"hesl\u00f6"); }),
            TSP_PASSWORD_INVALID_CHARACTERS);

  // Copies share the certificate and the key, which outlive the original.
  std::unique_ptr<TspCertificate> original(new TspCertificate(cert));
  TspCertificate copy;
  copy = *original;
  EXPECT_TRUE(copy == *original);
  original.reset();
  EXPECT_TRUE(copy == cert);
  EXPECT_TRUE(copy.HasPrivateKey());
  EXPECT_EQ(Str(copy.GetOcspUrl()), Str(cert.GetOcspUrl()));
  // Self-assignment must not release the certificate or the key before taking them over.
  copy = copy;
  EXPECT_TRUE(copy.HasPrivateKey());

  // A key of another certificate does not match; removing it leaves none.
  CertSpec alice;  // with a key of its own
  alice.key = "alice";
  const TspCertificate other = Load(pki.Issue("alice", alice));
  TspCertificate withForeignKey = other;
  // Setting the foreign key raises nothing; the mismatch shows in HasPrivateKey().
  withForeignKey.SetPrivateKey(cert.GetPrivateKey());
  EXPECT_FALSE(withForeignKey.HasPrivateKey());
  copy.SetPrivateKey(nullptr);
  EXPECT_FALSE(copy.HasPrivateKey());

  // The two certificates share an issuer but differ in subject and serial number, so just the
  // issuer option may find them equal.
  const TspCertificate sameIssuer = Load(pki.Issue("bob"));
  EXPECT_TRUE(other.Compare(TspCertificate::tspCompareIssuer, sameIssuer));
  EXPECT_FALSE(other.Compare(TspCertificate::tspCompareSubject, sameIssuer));
  EXPECT_FALSE(other.Compare(TspCertificate::tspCompareIssuerAndSerial, sameIssuer));
  // A second load of the same file is a separate object, so the match rests on contents and not on
  // identity.
  EXPECT_TRUE(other.Compare(TspCertificate::tspCompareIssuerAndSerial, Load(pki.Get("alice"))));
  // A value outside the options gives false even when a certificate is compared with itself.
  EXPECT_FALSE(other.Compare(static_cast<TspCertificate::tspCompareOption>(3), other));
  EXPECT_FALSE(other.Compare(TspCertificate::tspCompareSubject, TspCertificate()));
  // Two empty certificates count as different, so equality can't be used to test for emptiness.
  EXPECT_TRUE(TspCertificate() != TspCertificate());
}

}  // namespace tsp_certificate_test
