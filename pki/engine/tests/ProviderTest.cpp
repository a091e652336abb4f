// The card provider, the card's certificates by index and their one-line descriptions, the
// certificate values and the XML description. Expected texts come from openssl, date, xmllint.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "jvo/Locations.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/engine/JVOPkiKey.h"
#include "jvo/pki/engine/Pkcs11CSP.h"
#include "jvo_testkit/TestPki.h"

using namespace JVOPkiLib::PkiCodes;

namespace provider_test {

using JVOPkiLib::JVOPkiTools;
using JVOPkiLib::ObelinApp;
using JVOPkiLib::Pkcs11CSP;
using jvo_testkit::CommandOptions;
using jvo_testkit::PinAnswer;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using namespace enginetest;

namespace {

// Runs the card provider against a test token and compares its answers with what openssl, date,
// xmllint and base64 report for the same certificates. The helpers at the top run those tools and
// cut out the bare value. The fixture fixes the time zone and locale and creates the token; a test
// that needs the card then imports its objects, starts the provider and selects the present card
// before it asks for certificates. The tests cover version texts from the card manager's property
// list, listing and filtering by issuer, and the numbered certificate values with their XML form.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// `openssl x509 -noout OPTION` of a PEM file, without the "name=" in front.
std::string X509Field(const std::string& pem, const std::string& option,
                      const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"openssl", "x509", "-in", pem, "-noout", option};
  args.insert(args.end(), more.begin(), more.end());
  std::string out = Trimmed(RunOk(args).out);
  // The cut is at the first equals sign, so a subject such as "subject=CN=Plain" keeps its own:
  // the result is "CN=Plain". Output without an equals sign is returned whole.
  const size_t eq = out.find('=');
  return eq == std::string::npos ? out : out.substr(eq + 1);
}

// The value of commonName in `-nameopt multiline,utf8` output, or "".
std::string CommonName(const std::string& pem, const std::string& which) {
  // The multiline form puts one attribute on a line, and -esc_msb leaves UTF-8 bytes unescaped, so
  // the text can be compared directly with what the library returns.
  const std::string text = RunOk({"openssl", "x509", "-in", pem, "-noout", which, "-nameopt", "multiline,utf8,-esc_msb"}).out;
  const size_t at = text.find("commonName");
  if (at == std::string::npos) return "";
  const size_t eq = text.find("= ", at);
  // The value runs from behind "= " to the end of the line. With the sign at 30 and the line end
  // at 38, it is the 6 characters from 32.
  return text.substr(eq + 2, text.find('\n', eq) - eq - 2);
}

// `date` run with the environment's TZ and LC_ALL.
std::string Date(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"date"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Trimmed(RunOk(argv).out);
}

// openssl prints the time with its zone, GMT, so the seconds do not depend on the TZ set by the
// fixture.
long NotAfterSeconds(const std::string& pem) { return std::stol(Date({"-d", X509Field(pem, "-enddate"), "+%s"})); }
long NotBeforeSeconds(const std::string& pem) { return std::stol(Date({"-d", X509Field(pem, "-startdate"), "+%s"})); }

// Gives each test its own environment settings, card environment and token. The members are
// destroyed in reverse order, so env outlives pki.
class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("TZ", "Europe/Prague");
    env.Set("LC_ALL", "C");
    // The C library keeps its zone data until tzset reads TZ again. The date commands read the
    // same variable, so expected and actual local times agree.
    tzset();
    slotId = pki.Card().CreateToken(kLabel, kSoPin, kUserPin);
  }
  void TearDown() override { tzset(); }

  // Writes the card manager's property list with the given lines inside its dict, replacing an
  // earlier one. The folder is created first because it may not exist yet; its name is the path up
  // to the last slash.
  void WritePlist(const std::string& body) {
    const std::string path = jvo::locations::CardManagerInfo();
    RunOk({"mkdir", "-p", path.substr(0, path.rfind('/'))});
    jvo_testkit::WriteFile(path, "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n");
  }
  // Loads the card library and the engine; 0 means success. The version test does without it, as
  // those values need no card.
  void Start(Pkcs11CSP& csp) { ASSERT_EQ(csp.InitializePkcs11AndEngine(Wide(pki.LibraryFolder())), 0); }

  // Set before the token is created, so the tools started for it already see the zone and locale.
  jvo_testkit::ScopedEnv env;
  jvo_testkit::PkiEnvironment pki;
  unsigned long slotId = 0;
};

TEST_F(Provider, ProviderInfoFromTheCardManagerVersion) {
  Pkcs11CSP csp;
  // The settings file is expected here before InitializePkcs11AndEngine has been called.
  EXPECT_TRUE(jvo_testkit::FileExists(pki.Home() + "/.config/Gemalto/PKCS11/Gemalto.PKCS11.ini"));
  EXPECT_EQ(csp.GetProvName(), "ObelinOSX");
  EXPECT_EQ(csp.GetProvNameW(), L"ObelinOSX");
  EXPECT_EQ(csp.GetProvType(), 1u);

  std::string text = "untouched";
  // Without the property list there is no version to report, and the output text must stay as it
  // was.
  EXPECT_EQ(csp.GetProviderInfo(Pkcs11CSP::PROVIDER_VERSION, text), PKI_E_BAD_PROVIDER);  // no card manager
  EXPECT_EQ(text, "untouched");
  // The provider type does not come from the property list, so it is available even now.
  EXPECT_EQ(csp.GetProviderInfo(Pkcs11CSP::PROVIDER_TYPE, text), 0);
  EXPECT_EQ(text, "1");

  // The hexadecimal form is the major number times 256 plus the minor one: 5.2.1 gives 0x502, and
  // the third part is ignored. The major number is cut to one byte, so 300 becomes 44, or 2c. A
  // missing minor number counts as 0, and text without digits gives 0.0.
  const struct {
    const char* version;
    const char* hex;
    const char* dotted;
  } versions[] = {{"5.2.1", "502", "5.2"}, {"10.0", "a00", "10.0"}, {"300.1", "2c01", "44.1"},
                  {"7", "700", "7.0"},     {"beta", "0", "0.0"}};
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    WritePlist("  <key>CFBundleName</key>\n  <string>Obelin</string>\n"
               "  <key>CFBundleShortVersionString</key>\n  <string>" + std::string(v.version) + "</string>\n");
    ASSERT_EQ(csp.GetProviderInfo(Pkcs11CSP::PROVIDER_VERSION, text), 0);
    EXPECT_EQ(text, v.hex);
    ASSERT_EQ(csp.GetProviderInfo(Pkcs11CSP::PROVIDER_VERSION_TEXT, text), 0);
    EXPECT_EQ(text, v.dotted);
    ASSERT_EQ(csp.GetProviderInfo(Pkcs11CSP::PROVIDER_NAME_VERSION, text), 0);
    // The name part is the CFBundleName value, joined to the dotted version by a space.
    EXPECT_EQ(text, std::string("Obelin ") + v.dotted);
  }
  // A number outside the known kinds is refused even though the property list is now readable.
  EXPECT_EQ(csp.GetProviderInfo(static_cast<Pkcs11CSP::sgGetProviderInfo>(5), text), PKI_E_UNKNOWN_METHOD);

  // A "</string>" before the value after the key: not found.
  WritePlist("  <key>CFBundleName</key></string>\n  <string>Obelin</string>\n"
             "  <key>CFBundleShortVersionString</key>\n  <string>5.2</string>\n");
  text = "untouched";
  EXPECT_EQ(csp.GetProviderInfo(Pkcs11CSP::PROVIDER_VERSION, text), PKI_E_BAD_PROVIDER);
  EXPECT_EQ(text, "untouched");
  // Another element after the key: the next string, wherever it belongs.
  std::string value = "x";
  EXPECT_EQ(ObelinApp::GetValueFromPlist("<key>A</key><integer>1</integer><key>B</key><string>b</string>", "A", value), 1);
  EXPECT_EQ(value, "b");
  // A string without its closing tag is not accepted, and keys are matched with case. Both
  // failures leave value at "b" from the successful call.
  EXPECT_EQ(ObelinApp::GetValueFromPlist("<key>A</key><string>a", "A", value), 0);
  EXPECT_EQ(ObelinApp::GetValueFromPlist("<key>a</key><string>a</string>", "A", value), 0);
  EXPECT_EQ(value, "b");
}

TEST_F(Provider, PresentCardAndCertificatesByIndex) {
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki::Options oneKey;
  oneKey.oneKey = true;
  jvo_testkit::TestPki ca(dir.path(), oneKey);
  jvo_testkit::CertSpec second;
  second.subject = "/CN=Second CA";
  second.issuer = "root";
  second.ca = true;
  // A second issuer beside the intermediate one, itself issued by the root, so that the issuer
  // filter has something to tell apart.
  ca.Issue("ca2", second);
  // Expired, not yet valid and valid ones from both CAs; one expiring at 23:30 UTC on the last
  // day of a month (the next day in Prague); one without a commonName.
  std::time_t now = std::time(nullptr);
  std::tm utc = *std::gmtime(&now);
  utc.tm_mon += 2;
  // Day 0 is normalised by timegm to the last day of the month before. Adding 2 to the month
  // therefore lands on the end of next month, also across a year's end: from November it goes to
  // month 12, day 0, which is 31 December.
  utc.tm_mday = 0;  // the last day of next month
  utc.tm_hour = 23;
  utc.tm_min = 30;
  utc.tm_sec = 0;
  const std::time_t monthEnd = timegm(&utc);
  struct Spec {
    const char* name;
    const char* subject;
    const char* issuer;
    long long from, to;  // seconds from now
    // The expected answer, written by hand so that it does not depend on the code under test.
    bool valid;
  } specs[] = {
      {"expired", "/CN=Expired", "intermediate", -20 * jvo_testkit::kDay, -10 * jvo_testkit::kDay, false},
      {"first", "/C=CZ/CN=Prvn\xC3\xAD", "intermediate", -jvo_testkit::kDay, 30 * jvo_testkit::kDay, true},
      {"future", "/CN=Future", "ca2", 10 * jvo_testkit::kDay, 40 * jvo_testkit::kDay, false},
      {"monthend", "/CN=Month End", "ca2", -jvo_testkit::kDay, monthEnd - now, true},
      {"nocn", "/C=CZ/O=No Common Name", "ca2", -jvo_testkit::kDay, 30 * jvo_testkit::kDay, true},
  };
  std::vector<std::string> names;
  for (const Spec& s : specs) {
    jvo_testkit::CertSpec spec;
    spec.subject = s.subject;
    spec.issuer = s.issuer;
    spec.notBefore = jvo_testkit::AsnTime(s.from);
    spec.notAfter = jvo_testkit::AsnTime(s.to);
    ca.Issue(s.name, spec);
    // The identifiers are "01" to "05", counted from the names stored so far. They must differ,
    // because the object map keeps one entry per identifier and the counts below expect five.
    pki.Card().Import(kLabel, kUserPin, "cert", ca.Get(s.name).certDer, "0" + std::to_string(names.size() + 1), s.name);
    names.push_back(s.name);
  }

  Pkcs11CSP csp;
  Start(csp);
  std::string name = "untouched";
  // Selecting the card reads its certificates, so this comes before the counts and the access by
  // index.
  ASSERT_EQ(csp.SetPresentCardCSP(name), 0);
  EXPECT_EQ(name, "ObelinOSX");
  // The count includes the expired and the future certificate. Validity matters later, in GetCert.
  ASSERT_EQ(csp.GetCountCertificates(), names.size());
  EXPECT_EQ(csp.GetCountObjectsFromPkcs11Store(), names.size());
  // The list's order is the token's: map positions to names.
  std::vector<std::string> order;
  for (unsigned long i = 0; i < csp.GetCountCertificates(); ++i) {
    std::string pem;
    ASSERT_EQ(csp.GetCertificate(i, pem), 0);
    for (const std::string& n : names)
      if (pem == ReadFile(ca.Get(n).certPem)) order.push_back(n);
  }
  // Every listed certificate must have matched exactly one issued file byte for byte; the expected
  // lists below are built from this order.
  ASSERT_EQ(order.size(), names.size());
  auto isValid = [&](const std::string& n) {
    for (const Spec& s : specs)
      if (n == s.name) return s.valid;
    return false;
  };
  // Builds the expected description: subject name, expiry day in local time, serial number and
  // issuer name, as in "Name [2030-01-31][0A](Issuer)".
  auto line = [&](const std::string& n) {
    const std::string pem = ca.Get(n).certPem;
    return CommonName(pem, "-subject") + " [" + Date({"-d", "@" + std::to_string(NotAfterSeconds(pem)), "+%Y-%m-%d"}) +
           "][" + X509Field(pem, "-serial") + "](" + CommonName(pem, "-issuer") + ")";
  };
  EXPECT_EQ(line("monthend").find("Month End ["), 0u);
  // 23:30 UTC is already past midnight in Prague, in winter at 00:30 and in summer at 01:30. The
  // UTC date one day later is therefore the local expiry date.
  EXPECT_NE(line("monthend").find(Date({"-u", "-d", "@" + std::to_string(monthEnd + 86400), "+%Y-%m-%d"})),
            std::string::npos);  // the next day in Prague
  // With no commonName the description starts with the space that would follow it.
  EXPECT_EQ(line("nocn")[0], ' ');

  const std::string intermediatePem = ReadFile(ca.Intermediate().certPem);
  const std::string ca2Pem = ReadFile(ca.Get("ca2").certPem);
  const struct {
    const char* label;
    const wchar_t* issuers;  // null: no condition
    std::string wanted;      // issuer name, "" any
  } filters[] = {
      {"none", nullptr, ""},
      {"text without certificates", L"no certificate here", ""},
      {"first CA", nullptr, "intermediate"},
      {"second CA", nullptr, "ca2"},
      {"both", nullptr, "both"},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.label);
    std::wstring issuers = f.issuers ? f.issuers : L"";
    if (f.wanted == "intermediate") issuers = Wide(intermediatePem);
    // The root comes first in this text and issued none of the listed certificates. The matches
    // can come only from the second certificate, so the whole text has to be read.
    if (f.wanted == "ca2") issuers = Wide(ReadFile(ca.Root().certPem) + ca2Pem);  // second of two
    if (f.wanted == "both") issuers = Wide(intermediatePem + ca2Pem);
    std::vector<std::string> expected;
    for (const std::string& n : order) {
      std::string issuer;
      for (const Spec& s : specs)
        if (n == s.name) issuer = s.issuer;
      // Expired and future certificates are left out under every filter. "both" accepts all the
      // valid ones, since each was issued by one of the two CAs.
      if (isValid(n) && (f.wanted.empty() || f.wanted == "both" || f.wanted == issuer)) expected.push_back(line(n));
    }
    std::vector<std::string> got;
    std::wstring out = L"untouched";
    unsigned long index = 0;
    // A null pointer is passed just for "none". Text that holds no certificate is passed as it is
    // and must give the same list as no condition at all.
    const wchar_t* set = f.issuers || !f.wanted.empty() ? issuers.c_str() : nullptr;
    // The index counts the certificates that pass the filter, not positions on the card. For the
    // second CA, index 0 and 1 are the two valid ones and index 2 ends the list.
    for (; JVOPkiTools::GetCert(csp, index, set, 0, out) == 0; ++index) got.push_back(Narrow(out));
    EXPECT_EQ(got, expected);
    std::wstring before = out;
    EXPECT_EQ(JVOPkiTools::GetCert(csp, index, set, 0, out), PKI_E_NO_MORE_ITEMS);
    // Running past the end must leave the last description in the output.
    EXPECT_EQ(out, before);
  }
  // The PEM form gives the list's text byte for byte.
  std::wstring pem;
  // A fourth argument of 1 asks for the PEM text instead of the one-line description.
  ASSERT_EQ(JVOPkiTools::GetCert(csp, 0, static_cast<const wchar_t*>(nullptr), 1, pem), 0);
  std::vector<std::string> valid;
  for (const std::string& n : order)
    if (isValid(n)) valid.push_back(n);
  EXPECT_EQ(Narrow(pem), ReadFile(ca.Get(valid[0]).certPem));

  std::vector<std::string> split;
  // Success is 1 here, unlike the 0 of GetCert. The parts come back in input order with their line
  // ends kept.
  ASSERT_EQ(JVOPkiTools::LoadX509Pems((ReadFile(ca.Root().certPem) + intermediatePem + ca2Pem).c_str(), split), 1);
  EXPECT_EQ(split, (std::vector<std::string>{ReadFile(ca.Root().certPem), intermediatePem, ca2Pem}));

  // No card in any reader: the list fails first; the name stays.
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  pki.Card().SetBehaviour(kLabel, removed);
  name = "untouched";
  EXPECT_EQ(csp.SetPresentCardCSP(name), 0x8781007FL);
  EXPECT_EQ(name, "untouched");
  // The failed selection also drops the list read earlier, so no certificates of the removed card
  // remain available.
  EXPECT_EQ(csp.GetCountCertificates(), 0u);
  EXPECT_EQ(csp.FinalizeLibrary(), 0);
}

}  // namespace

namespace {

std::string XPath(const std::string& file, const std::string& expression) {
  // The line end that xmllint adds is trimmed, so results can be compared as plain text.
  return Trimmed(RunOk({"xmllint", "--xpath", expression, file}).out);
}

// "AB:CD:..." of `openssl x509 -ext NAME` in lower case without colons; "" without it.
std::string KeyId(const std::string& pem, const std::string& ext) {
  std::string text = RunOk({"openssl", "x509", "-in", pem, "-noout", "-ext", ext}).out;
  const size_t nl = text.find('\n');
  if (nl == std::string::npos) return "";
  std::string hex;
  // The heading line is skipped, because letters and digits in its words, such as those of
  // "X509v3", would pass as hexadecimal digits.
  for (char c : text.substr(nl + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  // "keyid:" in front of the identifier (some OpenSSL versions): its "d" is no digit of it.
  return hex;
}

TEST_F(Provider, CertificateValuesAndXml) {
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki::Options oneKey;
  oneKey.oneKey = true;
  jvo_testkit::TestPki ca(dir.path(), oneKey);
  jvo_testkit::CertSpec czech;
  // The Czech letters are given as UTF-8 bytes, so the subject does not depend on the encoding of
  // the source.
  czech.subject = "/C=CZ/O=\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88/CN=P\xC5\x99\xC3\xADli\xC5\xA1";
  czech.keyUsage = "digitalSignature,nonRepudiation";
  czech.extendedKeyUsage = "clientAuth,emailProtection";
  // Half a day away from whole days on both ends: the XML description and its Base64 form, read
  // at different moments, count the same days (365 and 0).
  czech.notBefore = jvo_testkit::AsnTime(-jvo_testkit::kDay / 2);
  czech.notAfter = jvo_testkit::AsnTime(365 * jvo_testkit::kDay + jvo_testkit::kDay / 2);
  czech.extensions = {
      "1.3.6.1.4.1.32473.4.3 = ASN1:VISIBLESTRING:TW-12345",
      // QCStatements: QcCompliance, QcSSCD, QcType (RFC 3739, ETSI EN 319 412-5)
      "1.3.6.1.5.5.7.1.3 = DER:301E3008060604008E4601013008060604008E4601043008060604008E460106",
      "certificatePolicies = 1.2.3.4, 2.5.29.32.0",
      "subjectAltName = email:a@b.cz, DNS:card.example, otherName:1.2.3.5;UTF8:jmeno"};
  ca.Issue("czech", czech);
  jvo_testkit::CertSpec keyEnc;
  keyEnc.subject = "/CN=Key Encipherment";
  keyEnc.keyUsage = "keyEncipherment";
  ca.Issue("keyenc", keyEnc);
  jvo_testkit::CertSpec expired;
  expired.subject = "/CN=Expired";
  // The certificate started 47 hours ago and ended 36 hours ago. Neither is a whole number of
  // days, so the rounding of both day counts shows.
  expired.notBefore = jvo_testkit::AsnTime(-47 * 3600);
  expired.notAfter = jvo_testkit::AsnTime(-36 * 3600);
  ca.Issue("expired", expired);
  jvo_testkit::CertSpec future;
  future.subject = "/CN=Future";
  future.notBefore = jvo_testkit::AsnTime(12 * 3600);
  future.notAfter = jvo_testkit::AsnTime(30 * jvo_testkit::kDay);
  ca.Issue("future", future);
  // Self-signed with SHA-384 and no key identifiers; an EC certificate.
  const std::string key = ca.Key("shared").pem;
  // Both identifiers are switched off explicitly, which makes their values empty for this
  // certificate.
  jvo_testkit::WriteFile(dir / "plain.ext", "basicConstraints=CA:FALSE\nsubjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n");
  RunOk({"openssl", "req", "-new", "-key", key, "-subj", "/CN=Plain", "-out", dir / "plain.csr"});
  RunOk({"openssl", "x509", "-req", "-in", dir / "plain.csr", "-signkey", key, "-sha384", "-days", "30",
         "-extfile", dir / "plain.ext", "-out", dir / "plain.pem"});
  RunOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         dir / "ec.key", "-subj", "/CN=EC", "-days", "30", "-out", dir / "ec.pem"});
  // On the card: keyenc with its public key under CKA_ID 01.
  pki.Card().Import(kLabel, kUserPin, "cert", ca.Get("keyenc").certDer, "01", "keyenc");
  pki.Card().Import(kLabel, kUserPin, "pubkey", ca.Key("shared").publicDer, "01", "keyenc key");
  jvo_testkit::CardBehaviour vendor;
  // This text is expected as value 33 and in the XML even for a certificate that is not on the
  // card: it describes the card, not the certificate.
  vendor.SetGuid("CARD0001CARD0002");
  pki.Card().SetBehaviour(kLabel, vendor);

  Pkcs11CSP csp;
  Start(csp);
  std::string name;
  ASSERT_EQ(csp.SetPresentCardCSP(name), 0);

  const std::string czechPem = ca.Get("czech").certPem;
  const std::string czechText = ReadFile(czechPem);
  const long notBefore = NotBeforeSeconds(czechPem), notAfter = NotAfterSeconds(czechPem);
  const std::string serialHex = X509Field(czechPem, "-serial");
  // A serial number can be longer than 64 bits, and Python's integers have no such limit.
  const std::string serialDec =
      Trimmed(RunOk({jvo_testkit::Python3(), "-c", "print(int('" + serialHex + "', 16))"}).out);
  const std::string text = RunOk({"openssl", "x509", "-in", czechPem, "-noout", "-text"}).out;
  // The 13 skipped characters are "Public-Key: (" and the next 4 are the key length, which
  // therefore must have four digits, such as 2048.
  const std::string bits = text.substr(text.find("Public-Key: (") + 13, 4);
  // Formats seconds since 1970, in UTC with -u and otherwise in the fixture's zone.
  auto date = [](long t, bool local, const char* format) {
    std::vector<std::string> args;
    if (!local) args.push_back("-u");
    args.insert(args.end(), {"-d", "@" + std::to_string(t), std::string("+") + format});
    return Date(args);
  };
  // Kinds 5 to 10 are the start and 11 to 16 the end of validity, odd numbers in UTC and even ones
  // in local time. Lists are joined with "|". Key usage is the sum of its bits: 128 for
  // digitalSignature and 64 for nonRepudiation give 192. Kind 30 is the whole days left, 365 from
  // 365.5, and kind 31 the whole days since the start, 0 from 0.5.
  const std::map<int, std::string> expected = {
      {1, serialDec},
      {2, serialHex},
      {3, bits},
      {4, "TW-12345"},
      {5, date(notBefore, false, "%Y%m%d%H%M%S")},
      {6, date(notBefore, true, "%Y%m%d%H%M%S")},
      {7, date(notBefore, false, "%c")},
      {8, date(notBefore, true, "%c")},
      {9, date(notBefore, false, "%F %H:%M:%S")},
      {10, date(notBefore, true, "%F %H:%M:%S")},
      {11, date(notAfter, false, "%Y%m%d%H%M%S")},
      {12, date(notAfter, true, "%Y%m%d%H%M%S")},
      {13, date(notAfter, false, "%c")},
      {14, date(notAfter, true, "%c")},
      {15, date(notAfter, false, "%F %H:%M:%S")},
      {16, date(notAfter, true, "%F %H:%M:%S")},
      {17, KeyId(czechPem, "subjectKeyIdentifier")},
      {18, KeyId(czechPem, "authorityKeyIdentifier")},
      {19, "1.2.840.113549.1.1.11"},  // sha256WithRSAEncryption (RFC 4055): TestPki signs with SHA-256
      {24, "0.4.0.1862.1.1|0.4.0.1862.1.4|0.4.0.1862.1.6"},
      {25, "1.2.3.4|X509v3 Any Policy"},
      {26, "192"},
      {29, "TRUE"},
      {30, "365"},
      {31, "0"},
      {32, X509Field(czechPem, "-subject", {"-nameopt", "utf8,sep_comma_plus"})},
      {33, "CARD0001CARD0002"},
  };
  // The expected value is filtered from tool output, so its length is checked first: 40 digits are
  // 20 bytes.
  ASSERT_EQ(expected.at(17).size(), 40u);
  // Kind 25 expects the policy under OpenSSL's name for it, and this confirms that the installed
  // openssl prints that name.
  ASSERT_NE(text.find("Policy: X509v3 Any Policy"), std::string::npos);
  for (const auto& e : expected) {
    // The starting "x" shows whether a value replaces the old text or is added to it.
    std::string out = "x";
    EXPECT_EQ(JVOPkiTools::GetCertVal(csp, czechText, e.first, out), 0) << e.first;
    EXPECT_EQ(out, e.second) << e.first;
  }
  // Not on the card: 20 to 23 refuse; out is emptied.
  for (int kind : {20, 21, 22, 23}) {
    std::string out = "x";
    EXPECT_EQ(JVOPkiTools::GetCertVal(csp, czechText, kind, out), PKI_E_NOT_IN_PROVIDER) << kind;
    EXPECT_EQ(out, "") << kind;
  }
  // On the card: provider, type, key spec (keyEncipherment: 1), container (its key's name).
  JVOPkiLib::JVOPkiKey container;
  container.SetSlotID(slotId);
  container.SetObjID("01");
  const std::string keyEncText = ReadFile(ca.Get("keyenc").certPem);
  // Kind 26 is 32, the single keyEncipherment bit.
  const std::map<int, std::string> onCard = {
      {20, "ObelinOSX"}, {21, "1"}, {22, "1"}, {23, container.GetSlotKeyID()}, {26, "32"}};
  for (const auto& e : onCard) {
    std::string out;
    EXPECT_EQ(JVOPkiTools::GetCertVal(csp, keyEncText, e.first, out), 0) << e.first;
    EXPECT_EQ(out, e.second) << e.first;
  }
  // Days across 36 and 47 hours, a start 12 hours ahead; validity; no key identifiers.
  const std::string expiredText = ReadFile(ca.Get("expired").certPem);
  const std::string futureText = ReadFile(ca.Get("future").certPem);
  const std::string plainText = ReadFile(dir / "plain.pem");
  // Day counts are cut towards zero: 36 hours past the end is -1.5 and gives -1, 47 hours since
  // the start gives 1, and a start 12 hours ahead gives 0. That 0 does not mean valid, as kind 29
  // shows for the same certificate.
  const struct {
    const std::string* pem;
    int kind;
    std::string value;
  } others[] = {{&expiredText, 30, "-1"},    {&expiredText, 31, "1"},    {&expiredText, 29, "FALSE"},
                {&futureText, 31, "0"},      {&futureText, 29, "FALSE"}, {&plainText, 17, ""},
                {&plainText, 18, ""},        {&plainText, 24, ""},       {&plainText, 26, "0"},
                {&plainText, 22, ""},        {&plainText, 19, "1.2.840.113549.1.1.12"}};  // sha384WithRSA
  for (const auto& o : others) {
    std::string out = "x";
    const long result = JVOPkiTools::GetCertVal(csp, *o.pem, o.kind, out);
    // Kind 22 needs the certificate on the card, so it is the one expected to fail here, with an
    // empty value.
    EXPECT_EQ(result, o.kind == 22 ? PKI_E_NOT_IN_PROVIDER : PKI_OK) << o.kind;
    EXPECT_EQ(out, o.value) << o.kind;
  }
  std::string out = "x";
  // The numbers just outside the range 1 to 33. The output is emptied although the call fails.
  for (int kind : {0, 34}) {
    EXPECT_EQ(JVOPkiTools::GetCertVal(csp, czechText, kind, out), PKI_E_NOT_SUPPORTED);
    EXPECT_EQ(out, "");
  }
  out = "x";
  // Empty certificate text is refused before the output is touched, so "x" stays, unlike with an
  // unknown kind.
  EXPECT_EQ(JVOPkiTools::GetCertVal(csp, std::string(), 1, out), PKI_E_BAD_ARGUMENT);
  EXPECT_EQ(out, "x");
  const std::string ecText = ReadFile(dir / "ec.pem");
  // The key length of an EC certificate is not available, and the XML description of one is
  // refused as well.
  EXPECT_EQ(JVOPkiTools::GetCertVal(csp, ecText, 3, out), PKI_E_INTERNAL);
  std::string xml = "untouched";
  EXPECT_EQ(JVOPkiTools::GetCertVal(csp, ecText, 27, xml), PKI_E_MESSAGE_HASH);
  // Set again because GetCertVal may empty its output on failure. CertificateToXML, called
  // directly, must leave it alone.
  xml = "untouched";
  EXPECT_EQ(JVOPkiTools::CertificateToXML(csp, JVOCrypt2Lib::X509Certificate(ecText.c_str()), xml), PKI_E_MESSAGE_HASH);
  EXPECT_EQ(xml, "untouched");

  // The XML description.
  std::string base64;
  ASSERT_EQ(JVOPkiTools::GetCertVal(csp, czechText, 27, xml), 0);
  ASSERT_EQ(JVOPkiTools::GetCertVal(csp, czechText, 28, base64), 0);
  jvo_testkit::WriteFile(dir / "czech.b64", base64);
  // Kind 28 is the Base64 form of kind 27, and decoding it with another tool must give the same
  // bytes.
  EXPECT_EQ(RunOk({"base64", "-d", dir / "czech.b64"}).out, xml);
  const std::string file = dir / "czech.xml";
  jvo_testkit::WriteFile(file, xml);
  EXPECT_EQ(RunOk({"xmllint", "--noout", file}).exitCode, 0);
  // Searching backwards from position 0 can match only at the very start, so this checks how the
  // document begins.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<jvopki>\n  <Certificate>\n    <Subject>\n", 0), 0u);
  EXPECT_EQ(XPath(file, "count(/jvopki/Certificate/Subject[1]/Name)"), "3");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/Subject[1]/Name[1]/@Type)"), "4");  // PrintableString
  // Type 13 goes with UTF-8 text, both here and for the otherName value below.
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/Subject[1]/Name[3]/@Type)"), "13");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/Subject[1]/Name[3]/@OID)"), "2.5.4.3");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/Subject[1]/Name[3])"), CommonName(czechPem, "-subject"));
  // The second Subject element holds the issuer's name.
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/Subject[2]/Name[last()])"), CommonName(czechPem, "-issuer"));
  EXPECT_EQ(XPath(file, "count(/jvopki/Certificate/ExtenedKeyUsage/OID)"), "2");
  // GeneralNameChoice follows the numbering of X.509: 0 for otherName, 1 for an e-mail address, 2
  // for a DNS name. In the cases checked, CapiAltNameID is one higher.
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/SubjectAltName/Name[@GeneralNameChoice='1']/@CapiAltNameID)"), "2");
  // The e-mail entry has no Type attribute; the otherName entry carries both a type and an OID.
  EXPECT_EQ(XPath(file, "count(/jvopki/Certificate/SubjectAltName/Name[@GeneralNameChoice='1']/@Type)"), "0");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/SubjectAltName/Name[@GeneralNameChoice='2'])"), "card.example");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/SubjectAltName/Name[@GeneralNameChoice='0']/@CapiAltNameID)"), "1");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/SubjectAltName/Name[@GeneralNameChoice='0']/@Type)"), "13");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/SubjectAltName/Name[@GeneralNameChoice='0']/@OID)"), "1.2.3.5");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/SubjectAltName/Name[@GeneralNameChoice='0'])"), "jmeno");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/SNHex)"), serialHex);
  // The day count is written under two element names, which must agree.
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/NotBefore/DaysSinceNotBefore)"),
            XPath(file, "string(/jvopki/Certificate/NotBefore/DaysFromNotBefore)"));
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/JVOCardNumber)"), "CARD0001CARD0002");
  // The Provider element is left out for a certificate that is not on the card.
  EXPECT_EQ(XPath(file, "count(/jvopki/Certificate/Provider)"), "0");
  EXPECT_EQ(XPath(file, "count(/jvopki/Certificate/QCStatements/QCStatement)"), "3");
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/CertPolicies/Policy[2]/@OID)"), "X509v3 Any Policy");
  size_t last = 0;
  // The elements must follow one another in this order. Each position has to lie behind the
  // previous one, which starts at 0.
  for (const char* element : {"<SNDec>", "<SNHex>", "<TimeValid>", "<NotBefore>", "<NotAfter>", "<KeyLength>",
                              "<TwinNum>", "<JVOCardNumber>", "<SubjectKeyID>", "<AuthorityKeyID>",
                              "<SignatureAlgOID>", "<QCStatements>", "<CertPolicies>", "<KeyUsage>"}) {
    const size_t at = xml.find(element);
    // Checked before the order, because npos is the largest value and a missing element would
    // otherwise pass as being further on.
    ASSERT_NE(at, std::string::npos) << element;
    EXPECT_GT(at, last) << element;
    last = at;
  }

  // A card certificate names its key container; a plain one has empty key identifiers.
  ASSERT_EQ(JVOPkiTools::GetCertVal(csp, keyEncText, 27, xml), 0);
  // The same file is overwritten, so the XPath queries from here on read the card certificate's
  // description.
  jvo_testkit::WriteFile(file, xml);
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/Provider/KeyContainerName)"), container.GetSlotKeyID());
  EXPECT_EQ(XPath(file, "string(/jvopki/Certificate/Provider/ProviderName)"), "ObelinOSX");
  ASSERT_EQ(JVOPkiTools::GetCertVal(csp, plainText, 27, xml), 0);
  // Missing key identifiers still give an empty element, while the sections for missing extensions
  // are left out altogether.
  EXPECT_NE(xml.find("<SubjectKeyID></SubjectKeyID>"), std::string::npos);
  EXPECT_EQ(xml.find("<ExtenedKeyUsage>"), std::string::npos);
  EXPECT_EQ(xml.find("<SubjectAltName>"), std::string::npos);
  EXPECT_EQ(xml.find("<QCStatements>"), std::string::npos);
  // The library is closed last, after the final call that uses the card.
  EXPECT_EQ(csp.FinalizeLibrary(), 0);
}

}  // namespace

}  // namespace provider_test
