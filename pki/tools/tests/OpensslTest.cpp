/*
 * Compares what TOpenssl reads from certificates with what the openssl command prints for the same
 * files. The fixture makes the certificates once in a temporary folder, and the tests load them
 * from there by name. PrintedBy runs the command and splits its output, from which the expected
 * records are built, so these need no hand-written copy. Further tests fix what the command cannot
 * show: results for null, absent or undecodable input, who frees a returned object, and what stays
 * in OpenSSL's error queue, which the tests share and therefore clear before they look at it.
 */
#include "jvo/pki/Openssl.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "PkiTestSupport.h"
#include "jvo/OpenSSL.h"
#include "jvo/X509Ext.h"
#include "jvo_testkit/Process.h"

using JVOPkiLib::struct_RA_CERT_POLICY;
using JVOPkiLib::struct_RA_SAN;
using JVOPkiLib::struct_RDN;
using JVOPkiLib::TOpenssl;
using pkitest::Openssl;

namespace {

// A CA certificate carrying every alternative-name choice that `openssl` writes, policies, the
// twin-ID extension, a BMPString, a pseudonym and a generation qualifier in its subject, and a
// serial with a leading zero byte; a leaf it issued; two unrelated certificates; one expired,
// one not yet valid and one with an EC key.
const char* const kRichConfig = R"([req]
distinguished_name = dn
string_mask = pkix
utf8 = yes
x509_extensions = ext
[dn]
[ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
subjectAltName = critical, @alt
certificatePolicies = 1.2.3.4.5, anyPolicy, @pol
1.3.6.1.4.1.32473.4.3 = ASN1:VISIBLESTRING:TWIN-0042
[alt]
email.1 = jan@example.cz
DNS.1 = www.example.cz
URI.1 = https://example.cz/a
IP.1 = 10.0.0.1
IP.2 = 2001:db8::1
RID.1 = 1.2.3.4.5.6
otherName.1 = 1.3.6.1.4.1.311.20.2.3;UTF8:jan@corp.example
otherName.2 = 1.2.3.9;INTEGER:7
dirName.1 = dirsect
[dirsect]
CN = Directory Name
[pol]
policyIdentifier = 1.3.6.1.4.1.32473.1.1
CPS.1 = http://example.cz/cps
[leaf]
keyUsage = digitalSignature, keyEncipherment
subjectAltName = email:leaf@example.cz
authorityKeyIdentifier = keyid
)";

// The certificates are made once for the suite, as each takes a run of openssl. The tests only
// read the files, so their order does not matter.
class TOpensslTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Library start-up and the registration of the extra extensions come before any certificate is
    // loaded or read.
    JVO_OpenSSL_Crypto_Startup();
    JVO_X509Ext_AddAll();
    dir = new jvo_testkit::TempDir("jvo-openssl-test");
    const std::string d = dir->path();
    const std::string key = pkitest::SharedKey();
    jvo_testkit::WriteFile(*dir / "rich.cnf", kRichConfig);
    // With string_mask = pkix the "á" does not fit a PrintableString, so the common name is stored
    // as a BMPString. Serial 255 is FF, whose high bit is set, so its DER needs a zero byte in
    // front to stay positive.
    Openssl(d, {"req", "-x509", "-config", "rich.cnf", "-key", key, "-utf8", "-subj",
                "/CN=Jan Novák/pseudonym=Pepa/generationQualifier=III/O=Firma s.r.o./C=CZ",
                "-set_serial", "255", "-days", "30", "-out", "rich.pem"});
    // One request serves for leaf, expired and future: they share subject, key and issuer, so the
    // validity tests differ by their dates and not by the names.
    Openssl(d, {"req", "-new", "-key", key, "-subj", "/CN=Leaf/O=Org", "-out", "leaf.csr"});
    Openssl(d, {"x509", "-req", "-in", "leaf.csr", "-CA", "rich.pem", "-CAkey", key, "-set_serial",
                "0x0080", "-days", "10", "-extfile", "rich.cnf", "-extensions", "leaf", "-out",
                "leaf.pem"});
    // Same key as the CA, another name. The signature on the leaf would verify with these keys as
    // well, so a test that refuses them as issuers shows that the name is compared too.
    for (const char* other : {"one", "two"})
      Openssl(d, {"req", "-x509", "-key", key, "-subj", std::string("/CN=Other ") + other, "-days",
                  "5", "-out", std::string("other-") + other + ".pem"});
    // Issued ten days ago for one day, so it ended about nine days ago. The next one starts ten
    // days from now.
    Openssl(d, {"x509", "-req", "-in", "leaf.csr", "-CA", "rich.pem", "-CAkey", key, "-days", "1",
                "-out", "expired.pem"},
            jvo_testkit::FakeTimeEnv("-10d"));
    Openssl(d, {"x509", "-req", "-in", "leaf.csr", "-CA", "rich.pem", "-CAkey", key, "-days", "5",
                "-out", "future.pem"},
            jvo_testkit::FakeTimeEnv("+10d"));
    Openssl(d, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "ec.key", "-subj", "/CN=EC", "-days", "5", "-out", "ec.pem"});
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string Pem(const std::string& name) { return jvo_testkit::ReadFile(*dir / (name + ".pem")); }
  // The caller owns the certificate returned; the tests hand it to a Cert, which frees it.
  static X509* Load(const std::string& name) { return TOpenssl::LoadX509FromPEM(Pem(name).c_str()); }

  static jvo_testkit::TempDir* dir;
};
// A pointer, so that the folder is made in SetUpTestSuite and removed with its files in
// TearDownTestSuite, not at program start and exit.
jvo_testkit::TempDir* TOpensslTest::dir = nullptr;

// Owns one certificate and frees it when the test leaves the scope, also after a failed ASSERT. A
// null one is fine, as FreeX509 takes null. Do not copy it: both copies would free the same X509.
struct Cert {
  X509* x;
  explicit Cert(X509* cert) : x(cert) {}
  ~Cert() { TOpenssl::FreeX509(x); }
};

// What `openssl x509` prints for a certificate: "key=value" lines, and the lines under a
// heading such as "X509v3 Subject Alternative Name".
struct Printed {
  std::vector<std::string> lines;
  // The "=" belongs to the match, so a key that is only the start of a longer one does not hit. An
  // absent key gives an empty text.
  std::string Value(const std::string& key) const {
    for (const std::string& l : lines)
      if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return "";
  }
  // A line that starts with "X509v3" in the first column opens or ends a section; the content
  // below it is indented and is returned without the blanks. The last section runs to the end of
  // the output, so callers pick their lines by position or prefix.
  std::vector<std::string> Under(const std::string& heading) const {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines) {
      if (l.rfind("X509v3", 0) == 0) in = l.rfind(heading, 0) == 0;
      else if (in) out.push_back(l.substr(l.find_first_not_of(' ')));
    }
    return out;
  }
};

// The name options matter for the comparison: RFC2253 joins the attributes with commas, -esc_msb
// leaves UTF-8 letters unescaped, and -dn_rev keeps the order of the certificate, where RFC2253
// alone would reverse it.
Printed PrintedBy(const std::string& dir, const std::string& pem) {
  std::istringstream text(Openssl(dir, {"x509", "-in", pem, "-noout", "-serial", "-dates", "-ext",
                                        "subjectAltName,certificatePolicies", "-nameopt",
                                        "RFC2253,-esc_msb,-dn_rev", "-subject", "-issuer"}));
  Printed p;
  for (std::string line; std::getline(text, line);) p.lines.push_back(line);
  return p;
}

long GmtSeconds(const std::string& text) {  // "Dec 17 14:19:34 2026 GMT"
  // Zeroed first, because strptime sets just the fields it reads. timegm then takes them as UTC,
  // where mktime would shift the result by the local time zone.
  struct tm parts = {};
  EXPECT_NE(strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &parts), nullptr) << text;
  return static_cast<long>(timegm(&parts));
}

// The record as `openssl x509 -ext subjectAltName` writes the name.
std::string AsOpensslPrints(const struct_RA_SAN& san) {
  // A registered ID is compared by its oid field. An otherName other than the UPN has no text in
  // openssl's output, so its value is not compared here; RichCertificateDetails does that. The "?"
  // makes an unexpected type fail the comparison.
  switch (san.type) {
    case GEN_EMAIL: return "email:" + san.value;
    case GEN_DNS: return "DNS:" + san.value;
    case GEN_URI: return "URI:" + san.value;
    case GEN_IPADD: return "IP Address:" + san.value;
    case GEN_RID: return "Registered ID:" + san.oid;
    case GEN_OTHERNAME:
      if (san.oid == "1.3.6.1.4.1.311.20.2.3") return "othername: UPN::" + san.value;
      return "othername: " + san.oid + "::<unsupported>";
    default: return "?";
  }
}

TEST_F(TOpensslTest, RecordsAgreeWithOpenssl) {
  for (const std::string name : {"rich", "leaf"}) {
    SCOPED_TRACE(name);
    const Printed printed = PrintedBy(dir->path(), name + ".pem");
    Cert cert(Load(name));
    ASSERT_NE(cert.x, nullptr);

    // Serial number (the DER of both has a leading zero byte) and validity.
    const std::string hex = TOpenssl::GetCertSerialNumber(cert.x, 1);
    EXPECT_EQ(hex, printed.Value("serial"));
    // The same serial in decimal: FF gives 255 for rich and 80 gives 128 for leaf.
    EXPECT_EQ(TOpenssl::GetCertSerialNumber(cert.x, 0), std::to_string(std::stoul(hex, nullptr, 16)));
    long notBefore = 0, notAfter = 0;
    ASSERT_EQ(TOpenssl::GetValidity(cert.x, notBefore, notAfter), 1);
    EXPECT_EQ(notBefore, GmtSeconds(printed.Value("notBefore")));
    EXPECT_EQ(notAfter, GmtSeconds(printed.Value("notAfter")));

    // Names, printed whole and attribute by attribute.
    EXPECT_EQ(TOpenssl::X509NamePrint(cert.x, 1, 0), printed.Value("subject"));
    EXPECT_EQ(TOpenssl::X509NamePrint(Pem(name).c_str(), 0, 0), printed.Value("issuer"));
    std::vector<struct_RDN> rdns;
    ASSERT_EQ(TOpenssl::GetRDN(cert.x, 1, rdns), 1);
    std::string joined;
    // Joining short names and values gives the printed subject only because no value here holds a
    // character that RFC 2253 escapes, such as a comma.
    for (const struct_RDN& rdn : rdns)
      joined += (joined.empty() ? "" : ",") + std::string(OBJ_nid2sn(rdn.nid)) + "=" + rdn.value;
    EXPECT_EQ(joined, printed.Value("subject"));

    // Alternative names: all that openssl prints, but for the IPv6 address and the directory
    // name, which make no record.
    std::vector<std::string> expected;
    // openssl prints the names on one line, separated by commas, so the first line under the
    // heading holds them all.
    std::istringstream names(printed.Under("X509v3 Subject Alternative Name").at(0));
    for (std::string n; std::getline(names, n, ',');) {
      n = n.substr(n.find_first_not_of(' '));
      if (n.rfind("DirName:", 0) == 0 || (n.rfind("IP Address:", 0) == 0 && n.find(':', 11) != std::string::npos))
        continue;
      expected.push_back(n);
    }
    // Rich has nine names, less the two skipped. The fixed count keeps the comparison below from
    // passing with two empty lists.
    EXPECT_EQ(expected.size(), name == "rich" ? 7u : 1u);
    std::vector<struct_RA_SAN> sans;
    ASSERT_EQ(TOpenssl::ProcessSubjectAltName(cert.x, sans), 0);
    std::vector<std::string> got;
    for (const struct_RA_SAN& san : sans) got.push_back(AsOpensslPrints(san));
    EXPECT_EQ(got, expected);
    const bool critical = printed.Under("X509v3 Subject Alternative Name").empty() ? false : name == "rich";
    for (const struct_RA_SAN& san : sans) EXPECT_EQ(san.critical, critical ? 1 : 0);

    std::vector<std::string> policies;
    // Lines such as the CPS address stand under the same heading; those with "Policy: " (8
    // characters) name a policy.
    for (const std::string& l : printed.Under("X509v3 Certificate Policies"))
      if (l.rfind("Policy: ", 0) == 0) policies.push_back(l.substr(8));
    EXPECT_EQ(policies.size(), name == "rich" ? 3u : 0u);
    std::vector<struct_RA_CERT_POLICY> records;
    TOpenssl::ProcessCertificatePolicies(cert.x, records);
    std::vector<std::string> got2;
    for (const auto& r : records) got2.push_back(r.policy);
    EXPECT_EQ(got2, policies);
  }
}

TEST_F(TOpensslTest, RichCertificateDetails) {
  Cert rich(Load("rich"));
  std::vector<struct_RDN> rdns;
  TOpenssl::GetRDN(rich.x, 1, rdns);
  TOpenssl::GetRDN(rich.x, 1, rdns);  // appends again
  // Five attributes in the subject, read twice into the same vector.
  ASSERT_EQ(rdns.size(), 10u);
  EXPECT_EQ(rdns[0].nid, NID_commonName);
  EXPECT_EQ(rdns[0].value, "Jan Novák");
  EXPECT_EQ(rdns[0].type, V_ASN1_BMPSTRING);  // asn1parse: BMPSTRING
  EXPECT_NE(Openssl(dir->path(), {"asn1parse", "-in", "rich.pem"}).find("BMPSTRING"), std::string::npos);
  EXPECT_EQ(rdns[1].nid, 510);
  EXPECT_EQ(TOpenssl::Nid2OidTxt(rdns[1].nid, 0), "pseudonym");
  EXPECT_EQ(TOpenssl::Nid2OidTxt(rdns[1].nid, 1), "2.5.4.65");
  EXPECT_EQ(rdns[2].nid, 509);
  EXPECT_EQ(TOpenssl::Nid2OidTxt(509, 0), "generationQualifier");
  EXPECT_EQ(TOpenssl::Nid2OidTxt(NID_commonName, 0), "commonName");
  EXPECT_EQ(TOpenssl::Nid2OidTxt(0, 0), "");
  EXPECT_EQ(TOpenssl::Nid2OidTxt(999999, 1), "");
  EXPECT_EQ(TOpenssl::GetRNDvalue(rdns, NID_organizationName).value, "Firma s.r.o.");
  // An attribute that is not there comes back as a record with nid 0 (NID_undef), no text and type
  // -1, so callers can test the nid.
  const struct_RDN absent = TOpenssl::GetRNDvalue(rdns, NID_surname);
  EXPECT_EQ(absent.nid, 0);
  EXPECT_EQ(absent.value, "");
  EXPECT_EQ(absent.type, -1);
  EXPECT_EQ(TOpenssl::NameEntry2Nid(nullptr), 0);
  EXPECT_EQ(TOpenssl::NameEntryValue2Str(nullptr), "");

  // The otherName whose value is an INTEGER: its type, no text.
  std::vector<struct_RA_SAN> sans;
  TOpenssl::ProcessSubjectAltName(rich.x, sans);
  // Records are numbered without the refused names: email, DNS, URI, IPv4, registered ID, then the
  // two otherNames at 5 and 6.
  ASSERT_EQ(sans.size(), 7u);
  EXPECT_EQ(sans[5].oid, "1.3.6.1.4.1.311.20.2.3");
  EXPECT_EQ(sans[5].valueType, V_ASN1_UTF8STRING);
  EXPECT_EQ(sans[6].oid, "1.2.3.9");
  EXPECT_EQ(sans[6].valueType, V_ASN1_INTEGER);
  EXPECT_EQ(sans[6].value, "");
  EXPECT_EQ(sans[4].oid, "1.2.3.4.5.6");
  EXPECT_EQ(sans[4].value, "1.2.3.4.5.6");

  // The extension read name by name: nine names, the IPv6 address and directory name refused.
  X509_EXTENSION* ext = X509_get_ext(rich.x, X509_get_ext_by_NID(rich.x, NID_subject_alt_name, -1));
  // Index -1 asks for the number of names. Here the refused names count too, so the indexes differ
  // from the records above: the IPv6 address is 4, the UPN 6 and the directory name 8, while 9 is
  // past the end.
  EXPECT_EQ(TOpenssl::get_altname(ext, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 9);
  int critical = 0, type = 0, valueType = 0, valueLength = 0;
  char* text = nullptr;
  char* bytes = nullptr;
  ASSERT_EQ(TOpenssl::get_altname(ext, 6, &critical, &type, &text, &valueType, &valueLength, &bytes), 0);
  EXPECT_EQ(critical, 1);
  EXPECT_EQ(type, GEN_OTHERNAME);
  EXPECT_STREQ(text, "1.3.6.1.4.1.311.20.2.3");
  // The value is taken by its length, not as a terminated string.
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(valueLength)), "jan@corp.example");
  // Both buffers belong to the caller and come from malloc, hence free.
  free(text);
  free(bytes);
  // Set to null so that the check after the three refused calls shows that none of them stored a
  // text.
  text = nullptr;
  EXPECT_EQ(TOpenssl::get_altname(ext, 4, &critical, &type, &text, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(TOpenssl::get_altname(ext, 8, &critical, &type, &text, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(TOpenssl::get_altname(ext, 9, &critical, &type, &text, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(text, nullptr);

  // The twin-ID extension, as a text and as bytes.
  std::string twin = "untouched";
  EXPECT_EQ(TOpenssl::X509ParseJvoTwinId(rich.x, twin), 1);
  EXPECT_EQ(twin, "TWIN-0042");
  Cert leaf(Load("leaf"));
  // Without the extension the result is 0 and the caller's text stays as it was.
  EXPECT_EQ(TOpenssl::X509ParseJvoTwinId(leaf.x, twin = "untouched"), 0);
  EXPECT_EQ(twin, "untouched");
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.32473.4.3", 1);
  JVOCrypt2Lib::CryptArray<unsigned char> twinBytes;
  // X509_get_ext returns a pointer into the certificate, so it is not freed here; the oid is the
  // test's own.
  EXPECT_EQ(TOpenssl::ParseJvoTwinId(X509_get_ext(rich.x, X509_get_ext_by_OBJ(rich.x, oid, -1)), twinBytes), 1);
  ASN1_OBJECT_free(oid);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(twinBytes.GetData()), twinBytes.GetSize()), "TWIN-0042");
  EXPECT_EQ(TOpenssl::ParseJvoTwinId(nullptr, twinBytes), 0);

  int bits = 0;
  EXPECT_EQ(TOpenssl::X509GetKeyLenBits(rich.x, bits), 1);
  EXPECT_EQ(bits, 2048);
  Cert ec(Load("ec"));
  // An EC key gives 0 and leaves the number alone; -7 is a value no key length could have.
  EXPECT_EQ(TOpenssl::X509GetKeyLenBits(ec.x, bits = -7), 0);
  EXPECT_EQ(bits, -7);

  std::vector<struct_RA_SAN> none;
  EXPECT_EQ(TOpenssl::ProcessSubjectAltName(ec.x, none), -1);
  EXPECT_TRUE(none.empty());
  long kept = 42;
  // The cast picks the overload, since a bare nullptr would fit more than one pointer type.
  EXPECT_EQ(TOpenssl::GetValidity(static_cast<ASN1_TIME*>(nullptr), kept), 0);
  EXPECT_EQ(kept, 42);
}

TEST_F(TOpensslTest, LoadingAndIssuerTests) {
  const std::string leaf = Pem("leaf"), rich = Pem("rich");
  const std::string others = Pem("other-one") + Pem("other-two");

  // Must start as null: LoadX509Stack frees the stack it finds here before it stores the new one.
  STACK_OF(X509)* stack = nullptr;
  ASSERT_EQ(TOpenssl::LoadX509Stack((rich + leaf + "trailing text\n").c_str(), &stack), 1);
  EXPECT_EQ(sk_X509_num(stack), 2);
  // A text without certificates: an empty stack replaces the old one (freed, as ASan checks).
  ASSERT_EQ(TOpenssl::LoadX509Stack("no certificate here", &stack), 1);
  EXPECT_EQ(sk_X509_num(stack), 0);
  ASSERT_EQ(TOpenssl::LoadX509Stack(nullptr, &stack), 1);
  EXPECT_EQ(sk_X509_num(stack), 0);
  ASSERT_EQ(TOpenssl::LoadX509Stack(("preamble\n" + others).c_str(), &stack), 1);
  EXPECT_EQ(sk_X509_num(stack), 2);
  TOpenssl::FreeX509Stack(stack);
  TOpenssl::FreeX509Stack(nullptr);
  TOpenssl::FreeX509(nullptr);
  ERR_clear_error();

  X509_STORE* store = TOpenssl::LoadX509Store((others + rich).c_str());
  ASSERT_NE(store, nullptr);
  // The two others and rich, each as one object of the store.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 3);
  X509_STORE_free(store);
  EXPECT_EQ(TOpenssl::LoadX509FromPEM("nothing"), nullptr);
  EXPECT_EQ(TOpenssl::X509NamePrint("nothing", 1, 0), "");
  EXPECT_EQ(TOpenssl::X509NamePrint(static_cast<X509*>(nullptr), 1, 0), "");

  // The third of three candidates issued the leaf.
  EXPECT_EQ(TOpenssl::IsIssued(leaf.c_str(), (others + rich).c_str()), 1);
  EXPECT_EQ(TOpenssl::IsIssued(leaf.c_str(), others.c_str()), 0);
  // Being issued is not mutual: the leaf's name is not the issuer that rich carries.
  EXPECT_EQ(TOpenssl::IsIssued(rich.c_str(), leaf.c_str()), 0);
  EXPECT_EQ(TOpenssl::IsIssued("", rich.c_str()), 0);
  // The certificate found is the caller's to free, which Cert does.
  Cert issuer(TOpenssl::FindIssuer(leaf.c_str(), (others + rich).c_str()));
  ASSERT_NE(issuer.x, nullptr);
  EXPECT_EQ(TOpenssl::X509NamePrint(issuer.x, 1, 0), TOpenssl::X509NamePrint(rich.c_str(), 1, 0));
  EXPECT_EQ(TOpenssl::FindIssuer(static_cast<X509*>(nullptr), nullptr), nullptr);

  // Validity now, and optionally issued by one of the given authorities.
  Cert leafCert(Load("leaf")), expired(Load("expired")), future(Load("future"));
  EXPECT_EQ(TOpenssl::IsValid(leafCert.x), 1);
  EXPECT_EQ(TOpenssl::IsValid(expired.x), 0);
  EXPECT_EQ(TOpenssl::IsValid(future.x), 0);
  EXPECT_EQ(TOpenssl::IsValid(nullptr), 0);
  STACK_OF(X509)* cas = nullptr;
  ASSERT_EQ(TOpenssl::LoadX509Stack(others.c_str(), &cas), 1);
  STACK_OF(X509)* empty = sk_X509_new_null();
  // An empty or null list of authorities means no filter, so the dates alone decide.
  EXPECT_EQ(TOpenssl::CertValidAndCAFilter(leafCert.x, empty), 1);
  EXPECT_EQ(TOpenssl::CertValidAndCAFilter(leafCert.x, nullptr), 1);
  EXPECT_EQ(TOpenssl::CertValidAndCAFilter(leafCert.x, cas), 0);
  EXPECT_EQ(TOpenssl::CertValidAndCAFilter(expired.x, empty), 0);
  // The same variable again: the two certificates loaded before are freed by this call.
  ASSERT_EQ(TOpenssl::LoadX509Stack(rich.c_str(), &cas), 1);
  EXPECT_EQ(TOpenssl::CertValidAndCAFilter(leafCert.x, cas), 1);
  EXPECT_EQ(TOpenssl::CertValidAndCAFilter(expired.x, cas), 0);
  // Frees the stack alone, which is enough for an empty one. FreeX509Stack also frees the
  // certificates in it.
  sk_X509_free(empty);
  TOpenssl::FreeX509Stack(cas);
}

TEST(TOpenssl, ErrorQueueAsText) {
  ERR_clear_error();
  std::string out = "kept";
  // With no prefix and an empty queue the text is left alone; a prefix makes it write the heading
  // even with no errors, in place of the old text.
  TOpenssl::OpensslErrors("", out);
  EXPECT_EQ(out, "kept");
  TOpenssl::OpensslErrors("x", out);
  EXPECT_EQ(out, "x openssl errors:\n");

  EXPECT_EQ(TOpenssl::LoadX509FromPEM("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"), nullptr);
  ASSERT_NE(ERR_peek_error(), 0u);
  TOpenssl::OpensslErrors("", out);
  EXPECT_EQ(out.rfind(" openssl errors:\n", 0), 0u) << out;
  // The heading alone is 17 characters, so a longer text holds at least one error.
  EXPECT_GT(out.size(), 17u);
  EXPECT_NE(out.find(":PEM routines:"), std::string::npos) << out;
  EXPECT_EQ(ERR_peek_error(), 0u);  // emptied
}

// Extensions whose value OpenSSL cannot decode: the readers give nothing and leave no error in the
// queue, which a later reader of it (OpensslErrors) would take for its own.
TEST(TOpenssl, UnreadableExtensionsLeaveNoErrorBehind) {
  const unsigned char junk[] = {0x30, 0x05, 0x82, 0x09, 0x61};  // a SEQUENCE cut short
  for (const int nid : {NID_subject_alt_name, NID_certificate_policies}) {
    SCOPED_TRACE(nid);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASSERT_EQ(ASN1_OCTET_STRING_set(value, junk, sizeof(junk)), 1);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, value);
    // The extension keeps its own copy of the bytes, so the value can go at once.
    ASN1_OCTET_STRING_free(value);
    ASSERT_NE(ext, nullptr);
    ERR_clear_error();
    // First shows that OpenSSL itself does queue an error for these bytes; otherwise the empty
    // queue after our readers would prove nothing.
    ASSERT_EQ(X509V3_EXT_d2i(ext), nullptr);
    ASSERT_NE(ERR_peek_error(), 0u);  // what OpenSSL queues for it
    ERR_clear_error();

    std::vector<struct_RA_SAN> names;
    std::vector<struct_RA_CERT_POLICY> policies;
    if (nid == NID_subject_alt_name) {
      TOpenssl::ProcessSubjectAltName(ext, names);
      // Checked here as well as below, so that an error left by this reader is not put down to
      // get_altname.
      EXPECT_EQ(ERR_peek_error(), 0u);
      EXPECT_EQ(TOpenssl::get_altname(ext, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    } else {
      TOpenssl::ProcessCertificatePolicies(ext, policies);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(policies.empty());
    X509_EXTENSION_free(ext);
  }
}

}  // namespace
