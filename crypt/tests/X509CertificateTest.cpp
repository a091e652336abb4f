/*
 * Compares what X509Certificate reads, imports, verifies and compares with what the openssl
 * program says about the same files. FromOpenssl fills an Expected from openssl's printed output,
 * FromDer loads the same DER into the class, and the getter test sets the two side by side. The
 * other tests cover damaged and missing input, the log line written on failure, PKCS#12 keys,
 * validity times, issuer signatures and the compare options. Start has to run first in each test,
 * because it prepares OpenSSL and registers the qcStatements extension method that reading those
 * certificates relies on.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "X509TestPki.h"
#include "jvo/X509Ext.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo_testkit/RecordingLog.h"

namespace x509_certificate_test {

using namespace JVOCrypt2Lib;
using crypt_test::Narrow;
using crypt_test::Openssl;
using crypt_test::Wide;
using crypt_test::X509Pki;
using jvo_testkit::PkiCert;
using jvo_testkit::ReadFile;
using jvo_testkit::RecordingLog;

namespace {

void Start() {
  crypt_test::StartOpenSSL();
  // A static local, so the registration runs once per process although each test calls Start. The
  // result is kept and checked on later calls too.
  static const int registered = JVO_X509Ext_AddAll();  // the qcStatements method
  ASSERT_EQ(registered, 0);
}

// Passes the size explicitly because DER may contain zero bytes. An undecodable file makes the
// constructor throw, which the damaged qcStatements case depends on.
X509Certificate FromDer(const std::string& path) {
  const std::string der = ReadFile(path);
  return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                         static_cast<long>(der.size()));
}

std::vector<std::string> Strings(const CryptVector<StlString>& v) {
  std::vector<std::string> out;
  for (unsigned long i = 0; i < v.GetSize(); ++i) out.push_back(Narrow(v.GetAt(i)));
  return out;
}

// Splitting "A, B" by ", " finds the delimiter at 1, takes "A", goes on at 3 and takes "B" as the
// rest. Empty text gives no parts, so an extension without values adds nothing to the expected
// lists. The delimiter must not be empty: the position would then stop advancing and the loop
// would not end.
std::vector<std::string> Split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return parts;
    at = next + by.size();
  }
}

// Every value the certificate class reads, as openssl shows it.
struct Expected {
  // The serial number is kept as text because it can be longer than any built-in integer.
  std::string serialHex, serialDec;
  time_t notBefore = 0, notAfter = 0;
  std::wstring subject, issuer;
  std::string ski, aki;
  unsigned long keyUsage = 0;
  std::vector<std::string> eku;  // in the certificate's order
  std::vector<std::string> qc;
  // Stays empty when the certificate has no such extension; the getter test derives the expected
  // IsJvoTwins() from that.
  std::string twin;
  // The encoded number, one less than the printed one: a version 3 certificate has 2 here.
  long version = 0;
  std::string signature;
  bool ca = false, selfSigned = false;
};

// Expects the PEM copy of the certificate to exist already as der + ".pem", since the self-signed
// check reads it. When the certificate has qcStatements, it also leaves their value beside it as
// der + ".qc.der".
Expected FromOpenssl(const std::string& der) {
  Expected e;
  const std::vector<std::string> in = {"x509", "-inform", "DER", "-in", der, "-noout"};
  auto x509 = [&](std::vector<std::string> more) {
    std::vector<std::string> args = in;
    args.insert(args.end(), more.begin(), more.end());
    return Openssl(args);
  };
  // RFC2253 alone would print the name parts in reverse; -dn_rev switches that off, so they stay
  // in the certificate's order. The escapes that remain are undone by Unescape2253 before
  // comparing.
  const std::string basics =
      x509({"-serial", "-dates", "-subject", "-issuer", "-nameopt", "RFC2253,-dn_rev,use_quote"});
  e.serialHex = crypt_test::LineValue(basics, "serial");
  // Python converts the number because its integers have no size limit. Its output ends with a
  // line feed, which is removed next.
  e.serialDec = jvo_testkit::RunOk({"python3", "-c", "print(int('" + e.serialHex + "', 16))"}).out;
  e.serialDec.pop_back();
  e.notBefore = crypt_test::DateSeconds(crypt_test::LineValue(basics, "notBefore"));
  e.notAfter = crypt_test::DateSeconds(crypt_test::LineValue(basics, "notAfter"));
  e.subject = crypt_test::WideOf(crypt_test::Unescape2253(crypt_test::LineValue(basics, "subject")));
  e.issuer = crypt_test::WideOf(crypt_test::Unescape2253(crypt_test::LineValue(basics, "issuer")));

  const std::string ext = x509({"-ext",
                                "subjectKeyIdentifier,authorityKeyIdentifier,keyUsage,"
                                "extendedKeyUsage,basicConstraints"});
  e.ski = crypt_test::ColonHexToLower(crypt_test::Section(ext, "X509v3 Subject Key Identifier"));
  std::string aki = crypt_test::Section(ext, "X509v3 Authority Key Identifier");
  // The identifier may be printed with a "keyid:" label in front; its six characters must go
  // before the hex is converted.
  if (aki.compare(0, 6, "keyid:") == 0) aki = aki.substr(6);
  e.aki = crypt_test::ColonHexToLower(aki);
  // Values follow the bit string's bytes: the first byte is the low one, and Decipher Only, the
  // ninth bit, falls in the second byte and so becomes 0x8000. "Digital Signature, Non
  // Repudiation" gives 0x80 | 0x40 = 0xC0. A name not listed makes at() throw, so it cannot be
  // dropped unnoticed.
  const std::map<std::string, unsigned long> bits = {
      {"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20},
      {"Data Encipherment", 0x10}, {"Key Agreement", 0x08},   {"Certificate Sign", 0x04},
      {"CRL Sign", 0x02},          {"Encipher Only", 0x01},   {"Decipher Only", 0x8000}};
  for (const std::string& usage : Split(crypt_test::Section(ext, "X509v3 Key Usage"), ", "))
    e.keyUsage |= bits.at(usage);
  for (const std::string& purpose :
       Split(crypt_test::Section(ext, "X509v3 Extended Key Usage"), ", "))
    e.eku.push_back(crypt_test::DottedOid(purpose));

  const std::string text = x509({"-text"});
  std::istringstream lines(text);
  std::string line;
  // The signature algorithm is printed twice, inside the signed part and again before the
  // signature; the first is kept. Once it is set, later lines cannot change the version either.
  // From "Version: 3 (0x2)" stol reads 3 and stops at the space.
  while (std::getline(lines, line)) {
    const size_t at = line.find("Version: ");
    if (at != std::string::npos && e.signature.empty()) e.version = std::stol(line.substr(at + 9)) - 1;
    const size_t sig = line.find("Signature Algorithm: ");
    if (sig != std::string::npos && e.signature.empty()) e.signature = line.substr(sig + 21);
  }
  // Unknown to the openssl program: its value bytes, tag and length shown as two dots.
  const std::string twin = crypt_test::Section(text, "1.3.6.1.4.1.32473.4.3:");
  if (!twin.empty()) e.twin = twin.substr(2);

  // qcStatements: the extension value from the certificate's dump, then its statement OIDs.
  const std::string dump = Openssl({"asn1parse", "-inform", "DER", "-in", der});
  const size_t qc = dump.find(":qcStatements");
  if (qc != std::string::npos) {
    // The 11 is the length of "[HEX DUMP]:", so the value starts right after the marker and runs
    // to the line's end. Searching from the extension's name skips the dumps of earlier
    // extensions.
    const size_t hex = dump.find("[HEX DUMP]:", qc) + 11;
    const std::string value = dump.substr(hex, dump.find('\n', hex) - hex);
    const std::string valuePath = der + ".qc.der";
    std::string bytes;
    for (size_t i = 0; i + 1 < value.size(); i += 2)
      bytes += static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16));
    // asn1parse shows an extension's value as one opaque string, so the bytes go to a file of
    // their own and are parsed a second time.
    jvo_testkit::WriteFile(valuePath, bytes);
    std::istringstream qcLines(Openssl({"asn1parse", "-inform", "DER", "-in", valuePath}));
    while (std::getline(qcLines, line)) {
      // Depth 0 is the outer sequence, depth 1 a statement and depth 2 its parts. Identifiers
      // inside a statement's information lie deeper and must not be taken for statements.
      if (line.find("d=2") != std::string::npos && line.find("OBJECT") != std::string::npos)
        e.qc.push_back(crypt_test::DottedOid(line.substr(line.rfind(':') + 1)));
    }
  }

  e.ca = x509({"-purpose"}).find("CRL signing CA : Yes") != std::string::npos;
  // The certificate is offered as its own only trusted root, which succeeds only if it is
  // self-signed. A failure is an ordinary answer here, so the exit code is read instead of being
  // required to be zero.
  const jvo_testkit::CommandResult self = jvo_testkit::RunCommand(
      {"openssl", "verify", "-CAfile", der + ".pem", der + ".pem"},
      {});
  e.selfSigned = self.exitCode == 0;
  return e;
}

}  // namespace

// One table: every getter of each certificate against what openssl prints for it.
TEST(X509Certificate, GettersEqualWhatOpensslPrints) {
  Start();
  X509Pki& pki = X509Pki::Get();
  const std::vector<std::string> certs = {pki.Alice().certDer, pki.Bob().certDer,
                                          pki.Carol().certDer, pki.Pki().Root().certDer,
                                          pki.Pki().Intermediate().certDer};
  for (const std::string& der : certs) {
    SCOPED_TRACE(der);
    // Has to come before FromOpenssl, which verifies this PEM copy.
    Openssl({"x509", "-inform", "DER", "-in", der, "-out", der + ".pem"});
    const Expected e = FromOpenssl(der);
    const X509Certificate cert = FromDer(der);

    EXPECT_EQ(Narrow(cert.GetSerialNumberStringHex()), e.serialHex);
    EXPECT_EQ(Narrow(cert.GetSerialNumberStringDec()), e.serialDec);
    EXPECT_EQ(cert.GetNotBefore(), e.notBefore);
    EXPECT_EQ(cert.GetNotAfter(), e.notAfter);
    EXPECT_EQ(Wide(cert.GetSubjectStringX500()), e.subject);
    EXPECT_EQ(Wide(cert.GetIssuerStringX500()), e.issuer);
    EXPECT_EQ(Narrow(cert.GetSubjectKeyIdStringHex()), e.ski);
    EXPECT_EQ(Narrow(cert.GetAuthorityKeyIdStringHex()), e.aki);
    EXPECT_EQ(cert.GetKeyUsage(), e.keyUsage);
    // The getter lists the purposes last to first, so the expected list is reversed. The
    // qcStatements below are in the certificate's order.
    EXPECT_EQ(Strings(cert.GetExtendedKeyUsages()),
              std::vector<std::string>(e.eku.rbegin(), e.eku.rend()));
    EXPECT_EQ(Strings(cert.GetQCStatements()), e.qc);
    EXPECT_EQ(Narrow(cert.GetJvoTwinId()), e.twin);
    EXPECT_EQ(cert.GetVersion(), e.version);
    EXPECT_EQ(Narrow(cert.GetSignatureAlgorithmName()), e.signature);
    // "sha256WithRSAEncryption" gives "sha256". For a name without "With", rfind returns npos and
    // substr keeps the whole name.
    const size_t with = e.signature.rfind("With");
    EXPECT_EQ(Narrow(cert.GetHashAlgorithmName()), e.signature.substr(0, with));
    EXPECT_EQ(cert.IsCA(), e.ca);
    EXPECT_EQ(cert.IsSelfSigned(), e.selfSigned);
    EXPECT_EQ(cert.IsJvoTwins(), !e.twin.empty());
    // Having qcStatements is not enough to be qualified: this one statement must be among them.
    bool compliance = false;
    for (const auto& oid : e.qc) compliance = compliance || oid == "0.4.0.1862.1.1";
    EXPECT_EQ(cert.IsQualified(), compliance);
    EXPECT_EQ(cert.IsJvo(), e.issuer.find(L"JVO") != std::wstring::npos);
    // The DER goes back out unchanged.
    const CryptArray<unsigned char> out = cert.Export();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize()),
              ReadFile(der));
  }
}

// ETSI's QcType names one type or several; every valid value is read the same whether OpenSSL
// knows the statement's identifier (another part of the program created it) or not, and a
// qcStatements value that does not decode fails the import instead of passing as unqualified.
TEST(X509Certificate, QcStatementsDecodeWhateverOpensslKnows) {
  Start();
  X509Pki& pki = X509Pki::Get();
  // The statements argument continues the configuration text and must define the [qc_second]
  // section that [qcs] refers to.
  auto issue = [&](const std::string& name, const std::string& statements) {
    jvo_testkit::CertSpec spec;
    spec.key = "shared-ee";
    spec.extensions = {"qcStatements = ASN1:SEQUENCE:qcs"};
    spec.extraConfig = "[qcs]\ncompliance = SEQUENCE:qc_compliance\nsecond = SEQUENCE:qc_second\n"
                       "[qc_compliance]\nid = OID:0.4.0.1862.1.1\n" + statements;
    return pki.Pki().Issue(name, spec).certDer;
  };
  const std::string one = issue("qctype-one", "[qc_second]\nid = OID:0.4.0.1862.1.6\ntypes = SEQUENCE:t\n"
                                              "[t]\nt1 = OID:0.4.0.1862.1.6.1\n");
  const std::string two = issue("qctype-two", "[qc_second]\nid = OID:0.4.0.1862.1.6\ntypes = SEQUENCE:t\n"
                                              "[t]\nt1 = OID:0.4.0.1862.1.6.1\nt2 = OID:0.4.0.1862.1.6.3\n");
  // The identifier is a known one, but an INTEGER stands where its information has to be a
  // SEQUENCE, so the value is well-formed DER that still does not fit the statement.
  const std::string damaged = issue("qc-damaged", "[qc_second]\nid = OID:id-qcs-pkixQCSyntax-v1\n"
                                                  "info = INTEGER:1\n");
  const std::vector<std::string> expected = {"0.4.0.1862.1.1", "0.4.0.1862.1.6"};
  // Returns a bool and makes no expectations of its own, so that the child process below can turn
  // the same result into its exit code.
  auto readsAlike = [&] {
    bool ok = true;
    for (const std::string* der : {&one, &two}) {
      const X509Certificate cert = FromDer(*der);
      ok = ok && Strings(cert.GetQCStatements()) == expected && cert.IsQualified();
    }
    try {
      // Reaching the next line means the damaged certificate was accepted, which counts as a
      // failure.
      FromDer(damaged);
      ok = false;
    } catch (const CryptException& e) {
      ok = ok && e.GetErrorNumber() == CRYPT_ASN1_DECODING_ERROR;
    }
    return ok;
  };
  // Runs first, while this process has not created the identifier; the second run in the child has
  // it. There, _exit ends the process without exit handlers or static destructors.
  EXPECT_TRUE(readsAlike());
  // In a child, so that the object stays there (and the test PKI's folder stays ours).
  EXPECT_EXIT(_exit(OBJ_create("0.4.0.1862.1.6", nullptr, nullptr) != NID_undef && readsAlike() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(X509Certificate, NamesAreTakenApart) {
  Start();
  const X509Certificate alice = FromDer(X509Pki::Get().Alice().certDer);
  const X509Name& s = alice.GetSubjectName();
  EXPECT_EQ(Wide(s.GetCountryName()), L"CZ");
  EXPECT_EQ(Wide(s.GetStateOrProvinceName()), L"Jihomoravsk\u00fd kraj");
  EXPECT_EQ(Wide(s.GetLocalityName()), L"Brno");
  EXPECT_EQ(Wide(s.GetOrganizationName()), L"Zku\u0161ebn\u00ed s.r.o.");
  EXPECT_EQ(Wide(s.GetOrganizationalUnitName()), L"Podpora");  // the later of two
  EXPECT_EQ(Wide(s.GetCommonName()), L"P\u0159\u00edli\u0161 \u017dlu\u0165ou\u010dk\u00fd K\u016f\u0148");
  EXPECT_EQ(Wide(s.GetSerialNumber()), L"12345678");
  EXPECT_EQ(Wide(s.GetEmailAddress()), L"alice@example.cz");
  EXPECT_EQ(Wide(alice.GetIssuerName().GetCommonName()), L"JVO Test Issuing CA");

  // A serialNumber without the authority's prefix is not kept; BMP values read as text.
  const X509Certificate bob = FromDer(X509Pki::Get().Bob().certDer);
  EXPECT_TRUE(bob.GetSubjectName().GetSerialNumber().empty());
  EXPECT_EQ(Wide(bob.GetSubjectName().GetCommonName()), L"\u017dofie Nov\u00e1kov\u00e1");
  EXPECT_EQ(Wide(bob.GetSubjectName().GetOrganizationName()), L"B\u00edl\u00fd, Tesa\u0159");
  // The subject DER is the certificate's own.
  const std::string subjectDer = Openssl(
      {"x509", "-inform", "DER", "-in", X509Pki::Get().Bob().certDer, "-noout", "-subject",
       "-nameopt", "RFC2253"});
  EXPECT_FALSE(subjectDer.empty());
  // d2i_X509_NAME moves the pointer it is given past what it read, so it gets a local copy.
  const unsigned char* p = bob.GetSubject().GetData();
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(bob.GetSubject().GetSize()));
  // The parsed name belongs to the test and is freed below; the one from X509_get_subject_name
  // still belongs to the certificate and must not be.
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(X509_NAME_cmp(name, X509_get_subject_name(bob.GetX509())), 0);
  X509_NAME_free(name);
}

TEST(X509Certificate, ImportsAndFailures) {
  Start();
  const PkiCert& alice = X509Pki::Get().Alice();
  const std::string pem = ReadFile(alice.certPem);
  const std::string der = ReadFile(alice.certDer);
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());

  // A round trip through PEM, then through the raw X509 object, must give equal certificates.
  X509Certificate fromPem(pem.c_str());
  X509Certificate again(fromPem.ExportPEM().c_str());
  EXPECT_TRUE(again.Equals(fromPem));
  EXPECT_TRUE(again == fromPem);
  EXPECT_FALSE(again != fromPem);
  X509Certificate fromX509(fromPem.GetX509());
  EXPECT_TRUE(fromX509 == fromPem);

  X509Certificate cert(bytes, static_cast<long>(der.size()));
  // Bad arguments are refused before the held certificate is touched. Data that fails to decode,
  // tried next, leaves the object empty instead.
  EXPECT_CRYPT_DETAIL(cert.Import(bytes, 0), CRYPT_INVALID_PARAMETER, L"nSize<=0");
  EXPECT_NE(cert.GetX509(), nullptr);  // unchanged
  EXPECT_CRYPT_DETAIL(cert.Import(nullptr, 10), CRYPT_INVALID_PARAMETER, L"pCert=NULL");
  // Well-formed DER, a SEQUENCE holding the INTEGER 5, but not a certificate, so the failure comes
  // from the certificate decoder and not from a broken length.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  EXPECT_CRYPT_CODE(cert.Import(junk, sizeof(junk)), CRYPT_ASN1_DECODING_ERROR);
  EXPECT_EQ(cert.GetX509(), nullptr);
  // Getters on an empty certificate do not throw: they give empty text, and "undefined" for the
  // signature algorithm.
  EXPECT_TRUE(cert.GetSerialNumberStringHex().empty());
  EXPECT_TRUE(cert.GetSubjectStringX500().empty());
  EXPECT_EQ(Narrow(cert.GetSignatureAlgorithmName()), "undefined");
  EXPECT_EQ(cert.Export().GetSize(), 0u);
  EXPECT_TRUE(cert.ExportPEM().empty());
  EXPECT_FALSE(cert == cert);  // an empty certificate equals nothing
  EXPECT_TRUE(cert != cert);

  EXPECT_CRYPT_DETAIL(cert.ImportPEM(nullptr), CRYPT_INVALID_PARAMETER, L"pszCert=NULL");
  EXPECT_CRYPT_DETAIL(cert.ImportPEM(""), CRYPT_INVALID_PARAMETER, L"nCertSize=0");
  // The Base64 text is the same five junk bytes as above. Through the PEM import the error is the
  // Base64 one, where the DER import reported an ASN.1 error.
  EXPECT_CRYPT_CODE(cert.ImportPEM("-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n"),
                    CRYPT_BASE64_DECODING_ERROR);
  EXPECT_CRYPT_CODE(cert.ImportPEM("no armour"), CRYPT_BASE64_DECODING_ERROR);
  // The cast is needed to choose the X509 constructor, since a bare nullptr would fit the const
  // char* one as well.
  EXPECT_CRYPT_DETAIL(X509Certificate(static_cast<const X509*>(nullptr)), CRYPT_INVALID_PARAMETER, L"pCert=NULL");
}

TEST(X509Certificate, ErrorLineComesBeforeTheException) {
  Start();
  // Drops records of earlier tests, because the count below must be exactly one.
  RecordingLog::Clear();
  CryptLogger::Initialize(RecordingLog::Table());
  {
    X509Certificate cert;
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_CRYPT_CODE(cert.Import(junk, sizeof(junk)), CRYPT_ASN1_DECODING_ERROR);
  }
  const auto records = RecordingLog::Records();
  // An ASSERT, since the lines below index the first record.
  ASSERT_EQ(records.size(), 1u) << RecordingLog::Dump();
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].logger, L"JVOCrypt2.X509Certificate");
  EXPECT_EQ(records[0].text, L"Import: d2i_X509() failed.");
  // Takes the recording table out again, so that later tests do not write to it.
  JVO_LogHelper::InitInterface(nullptr);
  JVO_LogHelper::InitRootName(nullptr);
}

TEST(X509Certificate, Pkcs12WithKeyModernAndLegacy) {
  Start();
  X509Pki& pki = X509Pki::Get();
  const PkiCert& alice = pki.Alice();
  // The same certificate and key are packed both ways, and both files must behave alike.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "modern");
    const std::string p12 = ReadFile(pki.Pki().Pkcs12("alice", "pa55", legacy));
    const auto* data = reinterpret_cast<const unsigned char*>(p12.data());
    const long size = static_cast<long>(p12.size());

    X509Certificate cert;
    EXPECT_CRYPT_CODE(cert.ImportPKCS12(data, size, L"wrong"), CRYPT_WRONG_PASSWORD);
    EXPECT_EQ(cert.GetX509(), nullptr);
    // A password with a character outside the allowed set gets its own error, distinct from a
    // wrong password.
    EXPECT_CRYPT_CODE(cert.ImportPKCS12(data, size, L"p\u00e1ss"), CRYPT_PASSWORD_INVALID_CHARACTERS);
    // The import succeeds on the object that has just failed twice, so a failure does not spoil it
    // for later use.
    cert.ImportPKCS12(data, size, L"pa55");
    // The file's own certificate, not one of its chain.
    EXPECT_TRUE(cert == FromDer(alice.certDer));
    EXPECT_TRUE(cert.HasPrivateKey());
    EXPECT_EQ(Wide(cert.GetSubjectStringX500()), Wide(FromDer(alice.certDer).GetSubjectStringX500()));

    // A copy shares the key, which outlives the original.
    std::unique_ptr<X509Certificate> original(new X509Certificate(cert));
    X509Certificate copy = *original;
    // Destroyed before the key is used, so signing through the copy shows that it holds its own
    // share.
    original.reset();
    ASSERT_TRUE(copy.HasPrivateKey());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t sigLen = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr,
                                 copy.GetPrivateKey()->GetKeyEVP()),
              1);
    // With a null signature buffer EVP_DigestSign only reports the size needed; no signature is
    // made.
    EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &sigLen, reinterpret_cast<const unsigned char*>("x"), 1),
              1);
    EVP_MD_CTX_free(ctx);

    // Setting the key the certificate holds already keeps it.
    copy.SetPrivateKey(copy.GetPrivateKey());
    ASSERT_TRUE(copy.HasPrivateKey());
    // Compares pointers: both certificates refer to one EVP_PKEY, not to equal duplicates.
    EXPECT_EQ(copy.GetPrivateKey()->GetKeyEVP(), cert.GetPrivateKey()->GetKeyEVP());
  }
  X509Certificate cert;
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  // Data that is no PKCS#12 file must not be reported as a wrong password.
  EXPECT_CRYPT_CODE(cert.ImportPKCS12(junk, sizeof(junk), L"x"), CRYPT_PKCS12_DECODING_ERROR);
  EXPECT_CRYPT_DETAIL(cert.ImportPKCS12(nullptr, 1, L"x"), CRYPT_INVALID_PARAMETER, L"pData=NULL");
  EXPECT_CRYPT_DETAIL(cert.ImportPKCS12(junk, 0, L"x"), CRYPT_INVALID_PARAMETER, L"nSize<=0");

  // A key of another certificate is not this certificate's key.
  X509Certificate bob = FromDer(pki.Bob().certDer);
  bob.SetPrivateKey(cert.GetPrivateKey());
  EXPECT_FALSE(bob.HasPrivateKey());
}

TEST(X509Certificate, VerifyTimesAndIssuerSignature) {
  Start();
  X509Pki& pki = X509Pki::Get();
  jvo_testkit::CertSpec expired;
  // The offsets count from now: this validity began two days ago and has just ended, while the
  // other certificate's begins in a day.
  expired.notBefore = jvo_testkit::AsnTime(-2 * jvo_testkit::kDay);
  expired.notAfter = jvo_testkit::AsnTime(-1);
  expired.key = "shared-ee";
  jvo_testkit::CertSpec future;
  future.notBefore = jvo_testkit::AsnTime(jvo_testkit::kDay);
  future.key = "shared-ee";
  const X509Certificate old = FromDer(pki.Pki().Issue("expired", expired).certDer);
  const X509Certificate early = FromDer(pki.Pki().Issue("future", future).certDer);
  X509Certificate alice = FromDer(pki.Alice().certDer);
  X509Certificate intermediate = FromDer(pki.Pki().Intermediate().certDer);
  X509Certificate root = FromDer(pki.Pki().Root().certDer);
  X509Certificate empty;

  EXPECT_CRYPT_CODE(old.Verify(X509Certificate::cptVerifyTime, nullptr, nullptr), CRYPT_CERTIFICATE_NOT_TIME_VALID);
  EXPECT_CRYPT_CODE(early.Verify(X509Certificate::cptVerifyTime, nullptr, nullptr), CRYPT_CERTIFICATE_NOT_TIME_VALID);
  // The time check comes first.
  EXPECT_CRYPT_CODE(old.Verify(X509Certificate::cptVerifyIssuer, &intermediate, nullptr),
                    CRYPT_CERTIFICATE_NOT_TIME_VALID);
  // Verify returns nothing and reports failure by throwing, so a plain call is the check: an
  // exception would fail the test.
  alice.Verify(X509Certificate::cptVerifyTime, nullptr, nullptr);
  empty.Verify(X509Certificate::cptVerifyIssuer, nullptr, nullptr);  // only warns

  alice.Verify(X509Certificate::cptVerifyIssuer, &intermediate, nullptr);
  EXPECT_CRYPT_DETAIL(alice.Verify(X509Certificate::cptVerifyIssuer, nullptr, nullptr), CRYPT_INVALID_PARAMETER,
                      L"pIssuer=NULL");
  // The intermediate signed this certificate, not the root, so the root is a usable issuer with
  // the wrong key.
  EXPECT_CRYPT_CODE(alice.Verify(X509Certificate::cptVerifyIssuer, &root, nullptr),
                    CRYPT_CERTIFICATE_SIGNATURE_INVALID);
  // An issuer object without a certificate is a decoding error, kept apart from a signature that
  // does not match.
  EXPECT_CRYPT_CODE(alice.Verify(X509Certificate::cptVerifyIssuer, &empty, nullptr), CRYPT_ASN1_DECODING_ERROR);
  EXPECT_CRYPT_DETAIL(alice.Verify(X509Certificate::cptVerifyChain, nullptr, nullptr), CRYPT_INVALID_PARAMETER,
                      L"pChainPolicy=NULL");
  EXPECT_LT(old.GetTimeToExpiration(), 0);
  // The result is in seconds and signed, negative once expired. The bound is 300 days, 25920000
  // seconds.
  EXPECT_GT(alice.GetTimeToExpiration(), 300 * 86400.0);
}

TEST(X509Certificate, CompareOptions) {
  Start();
  X509Pki& pki = X509Pki::Get();
  const X509Certificate qualified = FromDer(pki.Kind("qualified").certDer);
  const X509Certificate qualifiedTwin = FromDer(pki.Kind("qualified-twin").certDer);
  const X509Certificate twin = FromDer(pki.Kind("twin").certDer);
  const X509Certificate plain = FromDer(pki.Kind("plain").certDer);
  const X509Certificate standard = FromDer(pki.Standard().certDer);
  const X509Certificate alice = FromDer(pki.Alice().certDer);  // a qualified twin too
  const X509Certificate empty;
  // The table below relies on these kinds, so the test stops here if an issued certificate is not
  // what its name says.
  ASSERT_TRUE(qualified.IsQualified() && !qualified.IsJvoTwins());
  ASSERT_TRUE(qualifiedTwin.IsQualified() && qualifiedTwin.IsJvoTwins());
  ASSERT_TRUE(twin.IsJvoTwins() && !twin.IsQualified());
  ASSERT_TRUE(standard.IsJvoStandard() && standard.IsJvo());

  const auto kind = X509Certificate::cptCompareCertificateType;
  // The comparison is not symmetric: the left certificate sets what the right one must have. A
  // qualified one accepts a qualified twin, but the twin does not accept a certificate without the
  // twin property. A plain one accepts a standard one but refuses twins, qualified and empty ones.
  const struct {
    const X509Certificate& a;
    const X509Certificate& b;
    bool same;
  } kinds[] = {
      {qualified, qualifiedTwin, true},  {qualifiedTwin, qualified, false},
      {qualifiedTwin, alice, true},      {qualified, qualified, true},
      {twin, twin, true},                {twin, qualifiedTwin, false},
      {standard, standard, true},        {standard, plain, false},
      {plain, plain, true},              {plain, standard, true},
      {plain, twin, false},              {plain, qualified, false},
      {plain, empty, false},
  };
  for (const auto& c : kinds) EXPECT_EQ(c.a.Compare(kind, c.b), c.same);

  const auto twinId = X509Certificate::cptCompareTwinId;
  EXPECT_TRUE(twin.Compare(twinId, twin));
  EXPECT_FALSE(twin.Compare(twinId, qualifiedTwin));
  // A certificate without a twin identifier does not match even itself.
  EXPECT_FALSE(plain.Compare(twinId, plain));

  EXPECT_TRUE(plain.Compare(X509Certificate::cptCompareIssuer, twin));
  EXPECT_FALSE(plain.Compare(X509Certificate::cptCompareIssuer, standard));
  EXPECT_FALSE(plain.Compare(X509Certificate::cptCompareSubject, twin));
  // Loaded anew from the file, so the names are compared by content and not by object.
  EXPECT_TRUE(plain.Compare(X509Certificate::cptCompareSubject, FromDer(pki.Kind("plain").certDer)));
  EXPECT_TRUE(plain.Compare(X509Certificate::cptCompareIssuerAndSerial, plain));
  // These two share the issuer, as shown above, so the serial number makes the difference.
  EXPECT_FALSE(plain.Compare(X509Certificate::cptCompareIssuerAndSerial, twin));
  // An option value outside the handled ones gives false, even for a certificate against itself.
  EXPECT_FALSE(plain.Compare(static_cast<X509Certificate::cptCompareOption>(5), plain));
}

}  // namespace x509_certificate_test
