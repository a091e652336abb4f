/*
 * Compares a certificate parser with the openssl command line on certificates generated for the
 * suite. The set-up writes a CA, a version-1 RSA leaf and an EC leaf into one temporary directory,
 * each as PEM and DER. The field test loads them through the parser and holds the results against
 * openssl's printed text, with the date command turning calendar times into seconds. The name test
 * makes further certificates with a key from that directory, so it depends on the set-up too. The
 * remaining tests cover refused input, error texts and time conversion.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jvo/cardmanager/Factories.h"
#include "jvo/cardmanager/PKIParser.h"
#include "jvo_testkit/Process.h"

namespace pki_parser_test {

using JVOPKIParser::Certificate;
using JVOPKIParser::PKIParserException;
using JVOPKIParser::StlString;
using JVOPKIParser::Util;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

// Gives the CA a value for each optional field the parser reports, so that the leaves can stand
// for the absent case. The name holds a UTF-8 letter to exercise the conversion to wide
// characters; the escape \xA1 ends before the "k" because that is not a hex digit.
const char kCaConfig[] =
    "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ext\n"
    "[dn]\nC = CZ\nO = Firma\nCN = Jan Nov\xC3\xA1k\n"
    "[ext]\n"
    // another private OID before the ministry's: only the latter is the MPSV id
    "subjectAltName = otherName:1.3.6.1.4.1.99999.7;UTF8:other-value, "
    "otherName:1.3.6.1.4.1.11801.2.1;UTF8:12345, email:jan@example.org\n"
    "1.3.6.1.4.1.32473.4.3 = ASN1:VISIBLESTRING:TWIN-42\n"
    "1.3.6.1.5.5.7.1.3 = DER:300A3008060604008E460101\n"  // qcStatements { id-etsi-qcs-QcCompliance }
    "extendedKeyUsage = 1.3.6.1.5.5.7.3.1,1.3.6.1.5.5.7.3.2\n"
    "keyUsage = critical, digitalSignature, nonRepudiation, keyAgreement, keyCertSign, "
    "decipherOnly\n"
    "subjectKeyIdentifier = hash\nbasicConstraints = critical, CA:TRUE\n";

// The keyid setting copies the issuer's subject key identifier, so the CA must carry one. With no
// basicConstraints or qcStatements here, the EC leaf is expected to be neither a CA nor qualified.
const char kLeafExtensions[] =
    "keyUsage = digitalSignature, nonRepudiation\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// The value after "key=" in openssl's output.
std::string Field(const std::string& out, const std::string& key) {
  // Takes the first "key=" anywhere in the text, not just at a line start. If no newline follows,
  // end is npos and the count becomes huge, which substr cuts to the end of the text.
  const size_t at = out.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// The hex of an extension printed by "openssl x509 -ext", lower case without colons.
std::string ExtensionHex(const std::string& pem, const std::string& name) {
  // The first line is a heading whose letters could pass for hex digits, so collecting starts
  // after it. Output of a single line, or none, gives an empty string.
  std::string out = RunOk({"openssl", "x509", "-in", pem, "-noout", "-ext", name}).out;
  const size_t line = out.find('\n');
  if (line == std::string::npos) return "";
  std::string hex;
  for (char c : out.substr(line + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  return hex;
}

// The -u option makes a time without a zone count as UTC, so the result does not depend on the
// machine's time zone.
time_t DateSeconds(const std::string& when) {
  return std::stoll(Trim(RunOk({"date", "-u", "-d", when, "+%s"}).out));
}

class PKIParserTest : public ::testing::Test {
 protected:
  // Runs once before the suite's tests. The CA has to come first because its key signs both
  // leaves, and -nodes leaves the keys unencrypted so that later commands need no passphrase.
  static void SetUpTestSuite() {
    dir = new TempDir("jvo-parser");
    const TempDir& d = *dir;
    WriteFile(d / "ca.cnf", kCaConfig);
    WriteFile(d / "leaf.ext", kLeafExtensions);
    RunOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d / "ca.key",
           "-out", d / "ca.pem", "-config", d / "ca.cnf", "-utf8", "-days", "30", "-set_serial",
           "0x0102030405060708090A0B0C0D0E0F10"});
    // A version-1 certificate (no extensions) issued by the CA, so not self-signed.
    RunOk({"openssl", "req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", d / "v1.key",
           "-subj", "/CN=v1 leaf/O=Org", "-out", d / "v1.csr"});
    RunOk({"openssl", "x509", "-req", "-in", d / "v1.csr", "-CA", d / "ca.pem", "-CAkey",
           d / "ca.key", "-set_serial", "0x00FF", "-days", "5", "-out", d / "v1.pem"});
    // An EC leaf with an authority key identifier.
    RunOk({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
           "-nodes", "-keyout", d / "ec.key", "-subj", "/CN=ec leaf", "-out", d / "ec.csr"});
    RunOk({"openssl", "x509", "-req", "-in", d / "ec.csr", "-CA", d / "ca.pem", "-CAkey",
           d / "ca.key", "-set_serial", "7", "-days", "5", "-extfile", d / "leaf.ext", "-out",
           d / "ec.pem"});
    for (const char* name : {"ca", "v1", "ec"})
      RunOk({"openssl", "x509", "-in", d / (std::string(name) + ".pem"), "-outform", "DER",
             "-out", d / (std::string(name) + ".der")});
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string Path(const std::string& name) { return *dir / name; }
  // Valid only between the suite's set-up and tear-down; Path dereferences it without a check.
  static TempDir* dir;
};
TempDir* PKIParserTest::dir = nullptr;

struct Expected {
  const char* name;
  // Zero-based as in the encoding: 2 is a version 3 certificate, 0 a version 1.
  long version;
  // The first byte of the bit string is the low byte and the second the high one. For the CA, 0x80
  // + 0x40 + 0x08 + 0x04 gives 0xCC, and decipherOnly adds 0x8000, making 0x80CC.
  long keyUsage;
  std::vector<std::string> ekus;  // in the parser's order: the extension's reversed
  int algorithm;
  int bits;
  std::string mpsv;
  std::string twin;
  bool qualified;
  bool ca;
};

TEST_F(PKIParserTest, FieldsAgreeWithOpenSSL) {
  const std::vector<Expected> cases = {
      // keyUsage 0x80 digitalSignature | 0x40 nonRepudiation | 0x08 keyAgreement | 0x04
      // keyCertSign, second byte 0x80 decipherOnly
      {"ca", 2, 0x80CC, {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.1"}, Certificate::RSA, 2048,
       "12345", "TWIN-42", true, true},
      {"v1", 0, 0, {}, Certificate::RSA, 1024, "", "", false, false},
      {"ec", 2, 0xC0, {}, Certificate::EC, 256, "", "", false, false},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.name);
    const std::string pem = Path(std::string(e.name) + ".pem");
    const std::string der = ReadFile(Path(std::string(e.name) + ".der"));
    Certificate cert{Bytes(der)};
    // The name options fix the separators, the short attribute names and the encoding, which the
    // parser's X.500 strings must match character for character. ISO dates are asked for because
    // the date command reads them.
    const std::string out = RunOk({"openssl", "x509", "-in", pem, "-noout", "-serial", "-subject",
                                   "-issuer", "-nameopt", "utf8,sep_comma_plus,sname",
                                   "-startdate", "-enddate", "-dateopt", "iso_8601"})
                                .out;
    const std::string serial = Field(out, "serial");
    EXPECT_EQ(cert.GetSerialNumberStringHex(), serial);
    // The decimal form is expected to cover only the low 32 bits, which are the last eight hex
    // digits. The CA's serial ends in 0D0E0F10, so it gives 219025168, while the v1 leaf's FF
    // gives 255.
    const std::string low = serial.size() > 8 ? serial.substr(serial.size() - 8) : serial;
    EXPECT_EQ(cert.GetSerialNumberStringDec(), std::to_string(std::strtoul(low.c_str(), nullptr, 16)));
    EXPECT_EQ(cert.GetSubjectStringX500(), Util::MultiByte2WideChar(Field(out, "subject"), "UTF-8"));
    EXPECT_EQ(cert.GetIssuerStringX500(), Util::MultiByte2WideChar(Field(out, "issuer"), "UTF-8"));
    EXPECT_EQ(cert.GetNotBeforeTime_t(), DateSeconds(Field(out, "notBefore")));
    EXPECT_EQ(cert.GetNotAfterTime_t(), DateSeconds(Field(out, "notAfter")));
    EXPECT_EQ(cert.GetSubjectKeyIdStringHex(), ExtensionHex(pem, "subjectKeyIdentifier"));
    EXPECT_EQ(cert.GetAuthorityKeyIdStringHex(), ExtensionHex(pem, "authorityKeyIdentifier"));
    EXPECT_EQ(cert.GetVersion(), e.version);
    EXPECT_EQ(cert.GetKeyUsage(), e.keyUsage);
    EXPECT_EQ(cert.GetEnhancedKeyUsages(), e.ekus);
    EXPECT_EQ(cert.GetPublicKeyAlgorithm(), e.algorithm);
    EXPECT_EQ(cert.GetPublicKeyBits(), e.bits);
    EXPECT_EQ(cert.GetMPSVId(), e.mpsv);
    EXPECT_EQ(cert.GetTwinID(), e.twin);
    EXPECT_EQ(cert.IsQualified(), e.qualified);
    EXPECT_EQ(cert.IsCA() != 0, e.ca);
    EXPECT_EQ(cert.Export(), Bytes(der));

    EXPECT_FALSE(cert.GetSubject().empty());
    // Only the CA is self-signed; both leaves name the CA as issuer, so their two names must
    // differ.
    EXPECT_EQ(cert.GetIssuer() == cert.GetSubject(), std::string(e.name) == "ca");

    // PEM export goes back to the same DER through openssl.
    WriteFile(Path("export.pem"), cert.ExportPEM());
    RunOk({"openssl", "x509", "-in", Path("export.pem"), "-outform", "DER", "-out", Path("export.der")});
    EXPECT_EQ(ReadFile(Path("export.der")), der);

    // PEM import gives the same record; a copy too.
    Certificate fromPem{StlString(ReadFile(pem).c_str())};
    EXPECT_EQ(fromPem.GetSerialNumberStringHex(), serial);
    Certificate copy(cert);
    EXPECT_EQ(copy.Export(), Bytes(der));
  }
}

TEST_F(PKIParserTest, RefusedInputAndErrorTexts) {
  Certificate cert;
  // An empty byte vector is refused with std::out_of_range, whereas the empty PEM text below gives
  // a PKIParserException with code 108.
  EXPECT_THROW(cert.Import(std::vector<unsigned char>()), std::out_of_range);
  struct Case {
    std::string input;
    bool pem;
    int code;
  };
  const std::vector<Case> cases = {
      {"", true, 108},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", true, 107},
      {"not a certificate at all", true, 107},
      {std::string("\x30\x03\x02\x01\x01", 5), false, 107},
  };
  // One Certificate object takes all the inputs in turn, so a failed import must not stop the next
  // from reporting its own code.
  for (const Case& c : cases) {
    try {
      if (c.pem)
        cert.Import(StlString(c.input.c_str()));
      else
        cert.Import(Bytes(c.input));
      ADD_FAILURE() << "no exception for " << c.input;
    } catch (const PKIParserException& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.input;
    }
  }
  EXPECT_EQ(Certificate().ExportPEM(), "");

  PKIParserException withDetail(107, std::wstring(L"x"));
  EXPECT_EQ(withDetail.GetErrorDescription(), L"ASN.1 decoding error. Additional info: x");
  // Room for five characters and the terminator: the longer description is cut to "ASN.1" and the
  // call still succeeds. A null buffer or a zero size makes it fail.
  wchar_t buffer[6];
  ASSERT_TRUE(withDetail.GetErrorMessage(buffer, 6));
  EXPECT_STREQ(buffer, L"ASN.1");
  EXPECT_FALSE(withDetail.GetErrorMessage(nullptr, 6));
  EXPECT_FALSE(withDetail.GetErrorMessage(buffer, 0));
  // An unknown code falls back on errno for its text, so errno is cleared to get the fixed
  // wording.
  errno = 0;
  EXPECT_EQ(PKIParserException(4711).GetErrorDescription(), L"Unspecified error");
  const std::wstring noEntry = Util::MultiByte2WideChar(std::strerror(ENOENT), "UTF-8");
  // Set only after the expected text is ready, since the conversion above could itself change
  // errno.
  errno = ENOENT;
  const PKIParserException unknown(4711);
  EXPECT_EQ(unknown.GetErrorDescription(), noEntry);
}

TEST_F(PKIParserTest, GeneralizedTimeMatchesTheCalendar) {
  // 2000 is a leap year because it divides by 400, while 2100 divides only by 100, so 1 March
  // follows 28 February there. The 2038 date lies beyond a signed 32-bit count of seconds, and its
  // fraction is dropped.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"20000229120000Z", "2000-02-29 12:00:00"},
      {"21000301000000Z", "2100-03-01 00:00:00"},
      {"19700101000000Z", "1970-01-01 00:00:00"},
      {"20381231235959.123Z", "2038-12-31 23:59:59"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Util::GenTimeToTime_t(c.first), DateSeconds(std::string(c.second) + " UTC")) << c.first;
  EXPECT_TRUE(Util::isLeapYear(2000));
  EXPECT_FALSE(Util::isLeapYear(2100));
}

// The detail window's lines of a name: one per attribute, each as the certificate holds it, so
// that a value written to look like several attributes stays one line.
TEST_F(PKIParserTest, NamesShowOneLinePerAttribute) {
  struct Case {
    const char* subj;  // openssl's -subj
    QStringList lines;
  };
  // openssl splits -subj at slashes, so the first subject is one CN whose commas and quotes are
  // plain text, while the second has similar words as three attributes. In the third, the C++
  // literal passes two backslashes, which openssl reads as one.
  const std::vector<Case> cases = {
      {"/CN=Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1",
       {QString::fromUtf8("CN=Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1")}},
      {"/CN=Mallory, Evil/O=Ministry, Justice/L=Praha, 1",
       {"CN=Mallory, Evil", "O=Ministry, Justice", "L=Praha, 1"}},
      {"/CN=a\\\\b/O=Kůň, a.s./C=CZ",
       {"CN=a\\b", QString::fromUtf8("O=Kůň, a.s."), "C=CZ"}},
      {"/CN=Jan Novák/serialNumber=12345", {QString::fromUtf8("CN=Jan Novák"), "serialNumber=12345"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subj);
    // Each subject gets its own file, name1.pem onwards, self-signed with the v1 leaf's existing
    // key so that no new key is generated.
    const std::string pem = Path("name" + std::to_string(++n) + ".pem");
    RunOk({"openssl", "req", "-x509", "-key", Path("v1.key"), "-subj", c.subj, "-utf8", "-days",
           "1", "-out", pem});
    const Certificate cert{StlString(ReadFile(pem).c_str())};
    // The lines are recovered from the single X.500 string, so its quoting has to let parseRDNs
    // tell a comma inside a value from one between attributes.
    EXPECT_EQ(CertFactoryBase::parseRDNs(QString::fromStdWString(cert.GetSubjectStringX500())),
              c.lines);
  }
}

}  // namespace

}  // namespace pki_parser_test
