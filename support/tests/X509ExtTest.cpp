#include "jvo/X509Ext.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "OwnedText.h"
#include "TraceFixture.h"
#include "X509Tools.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/Process.h"

namespace x509_ext_test {

using jvo_support_test::Asn1Structure;
using jvo_support_test::CertPtr;
using jvo_support_test::ExtPtr;
using jvo_support_test::ExtValue;
using jvo_support_test::GenDer;
using jvo_support_test::LoadCert;
using jvo_support_test::MakeCert;
using jvo_support_test::Openssl;
using jvo_support_test::Own;
using jvo_support_test::PrintCert;
using jvo_testkit::TempDir;
using jvo_testkit::ToHex;

namespace {

// An extension as OpenSSL builds it from configuration text (sections in config); null when
// OpenSSL refuses it.
X509_EXTENSION* BuildConfExt(const char* name, const char* value, const std::string& config) {
  CONF* conf = NCONF_new(nullptr);
  BIO* bio = BIO_new_mem_buf(config.data(), static_cast<int>(config.size()));
  long line = 0;
  if (!config.empty() && NCONF_load_bio(conf, bio, &line) <= 0) ADD_FAILURE() << config;
  BIO_free(bio);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf);
  X509_EXTENSION* ext = X509V3_EXT_nconf(conf, &ctx, name, value);
  NCONF_free(conf);
  return ext;
}

ExtPtr ConfExt(const char* name, const char* value, const std::string& config = "") {
  X509_EXTENSION* ext = BuildConfExt(name, value, config);
  EXPECT_NE(ext, nullptr) << name << " = " << value;
  return ExtPtr(ext);
}

// True when OpenSSL builds a qcStatements extension from the text.
bool QcFromConf(const char* value, const std::string& config) {
  ExtPtr ext(BuildConfExt("qcStatements", value, config));
  ERR_clear_error();
  return ext != nullptr;
}

// An extension whose value is the given DER.
ExtPtr RawExt(const char* oid, const std::string& der, bool critical = false) {
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 0);
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(der.data()),
                        static_cast<int>(der.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, object, critical, data);
  ASN1_OBJECT_free(object);
  ASN1_OCTET_STRING_free(data);
  return ExtPtr(ext);
}

// What X509V3_EXT_print writes for an extension, indented by four.
std::string PrintExt(X509_EXTENSION* ext) {
  BIO* bio = BIO_new(BIO_s_mem());
  int ok = X509V3_EXT_print(bio, ext, 0, 4);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text = ok ? std::string(data, static_cast<size_t>(n)) : "<not printed>";
  BIO_free(bio);
  return text;
}

std::vector<std::string> Texts(char** texts) {
  std::vector<std::string> out;
  if (!texts) return {"<null>"};
  for (char** p = texts; *p; ++p) out.push_back(Own(*p));
  std::free(texts);
  return out;
}

class X509Ext : public jvo_support_test::X509Traced {
 protected:
  TempDir m_dir;
};

// ---- subjectAltName, crlDistributionPoints, extendedKeyUsage ----

TEST_F(X509Ext, SubjectAltNameAddersAppendAndEncodeWhatTheAsn1Says) {
  ExtPtr one(JVO_X509Ext_SubjectAltName_AddEmail(nullptr, "a@example.cz"));
  ASSERT_TRUE(one);
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(one.get())), "0 SEQUENCE\n1 cont [ 1 ]\n");
  ExtPtr two(JVO_X509Ext_SubjectAltName_AddEmail(one.get(), "a@example.cz"));
  ExtPtr three(JVO_X509Ext_SubjectAltName_AddOtherName(two.get(), "1.3.6.1.4.1.32473.4.6",
                                                       "U\xC5\x99-1"));
  ASSERT_TRUE(three);
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(three.get())),
            "0 SEQUENCE\n1 cont [ 1 ]\n1 cont [ 1 ]\n1 cont [ 0 ]\n2 OBJECT :1.3.6.1.4.1.32473.4.6\n"
            "2 cont [ 0 ]\n3 UTF8STRING :U\xC5\x99-1\n");
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(three.get())), NID_subject_alt_name);
  // The given extensions are left as they were.
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(one.get(), GEN_EMAIL, nullptr)).size(), 1u);

  // A critical subjectAltName gives a non-critical one.
  ExtPtr critical = ConfExt("subjectAltName", "critical,DNS:x.example.cz");
  ExtPtr added(JVO_X509Ext_SubjectAltName_AddEmail(critical.get(), "b@example.cz"));
  ASSERT_TRUE(added);
  EXPECT_EQ(X509_EXTENSION_get_critical(added.get()), 0);
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(added.get(), GEN_DNS, nullptr)),
            std::vector<std::string>{"x.example.cz"});

  // Another extension type and missing arguments are refused.
  ExtPtr eku = ConfExt("extendedKeyUsage", "emailProtection");
  EXPECT_EQ(JVO_X509Ext_SubjectAltName_AddEmail(eku.get(), "c@example.cz"), nullptr);
  EXPECT_TRUE(Traces("parametry funkce -'x509ext' neobsahuje subjectAltName"));
  EXPECT_EQ(JVO_X509Ext_SubjectAltName_AddOtherName(nullptr, "1.2.3", nullptr), nullptr);
  EXPECT_EQ(JVO_X509Ext_SubjectAltName_AddOtherName(nullptr, "not an oid", "v"), nullptr);
}

TEST_F(X509Ext, SubjectAltNameValuesAreListedByType) {
  std::string config =
      "[ on ]\nupn = UTF8:user@upn\n[ bool ]\nb = BOOLEAN:TRUE\n"
      "[ seq ]\nseq = SEQUENCE:inner\n[ inner ]\ni = INTEGER:5\n";
  ExtPtr ext = ConfExt("subjectAltName",
                       "IP:192.0.2.1, IP:2001:db8::1, email:a@example.cz, DNS:x.example.cz, "
                       "URI:http://example.cz/, otherName:1.3.6.1.4.1.32473.4.6;UTF8:U-1, "
                       "otherName:msUPN;UTF8:user@upn, otherName:1.2.3.4;BOOLEAN:TRUE, "
                       "otherName:1.2.3.5;SEQUENCE:inner",
                       config);
  ASSERT_TRUE(ext);
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(ext.get(), GEN_IPADD, nullptr)),
            (std::vector<std::string>{"192.0.2.1", "2001:DB8:0:0:0:0:0:1"}));
  // An address of another length gives an empty text.
  ExtPtr odd = RawExt("2.5.29.17", GenDer(m_dir, "asn1 = SEQUENCE:s\n[ s ]\n"
                                                 "ip = IMPLICIT:7,FORMAT:HEX,OCTETSTRING:0A000000FF\n"));
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(odd.get(), GEN_IPADD, nullptr)),
            std::vector<std::string>{""});
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(ext.get(), GEN_EMAIL, nullptr)),
            std::vector<std::string>{"a@example.cz"});
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(ext.get(), GEN_URI, nullptr)),
            std::vector<std::string>{"http://example.cz/"});
  // A BOOLEAN otherName gives no text; a SEQUENCE gives its DER.
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(ext.get(), GEN_OTHERNAME, nullptr)),
            (std::vector<std::string>{"U-1", "user@upn", std::string("\x30\x03\x02\x01\x05", 5)}));
  EXPECT_EQ(Texts(JVO_X509Ext_SubjectAltName_GetData(ext.get(), GEN_OTHERNAME,
                                                     "1.3.6.1.4.1.311.20.2.3")),
            std::vector<std::string>{"user@upn"});
  EXPECT_TRUE(Traces("pocet polozek typu othername: 1"));

  EXPECT_EQ(JVO_X509Ext_SubjectAltName_GetData(ext.get(), GEN_DIRNAME, nullptr), nullptr);
  EXPECT_TRUE(Traces("nepodporovany typ dirname"));
  ExtPtr dnsOnly = ConfExt("subjectAltName", "DNS:x.example.cz");
  EXPECT_TRUE(Texts(JVO_X509Ext_SubjectAltName_GetData(dnsOnly.get(), GEN_EMAIL, nullptr)).empty());
  ExtPtr broken = RawExt("2.5.29.17", "\x30\x05\x81", false);
  EXPECT_EQ(JVO_X509Ext_SubjectAltName_GetData(broken.get(), GEN_EMAIL, nullptr), nullptr);
}

TEST_F(X509Ext, SubjectAltNamesAreComparedNameByName) {
  struct Case {
    const char* first;
    const char* second;
    int options;
    std::vector<uint32_t> expected;
  };
  const uint32_t none = 0xFFC7;
  const Case cases[] = {
      {"email:a@x.cz, DNS:x.cz", "email:b@x.cz, DNS:x.cz", 0, {0u << 16 | 0u}},
      {"email:a@x.cz, DNS:x.cz", "email:b@x.cz, DNS:x.cz", 2, {}},
      {"DNS:x.cz", "DNS:x.cz, URI:http://u/", 0, {none << 16 | 1u}},
      {"DNS:x.cz", "DNS:x.cz, URI:http://u/", 3, {none << 16 | 1u}},
      {"DNS:x.cz, URI:http://u/", "DNS:x.cz", 0, {1u << 16 | none}},
      {"DNS:x.cz, URI:http://u/", "DNS:x.cz", 1, {}},
      // Equal names pair first, whatever their order; then names of one type.
      {"DNS:a.cz, DNS:b.cz, DNS:c.cz", "DNS:d.cz, DNS:b.cz", 0, {0u << 16 | 0u, 2u << 16 | none}},
      {"DNS:a.cz, email:e@x.cz", "email:e@x.cz, DNS:a.cz", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second + " options " + std::to_string(c.options));
    ExtPtr first = ConfExt("subjectAltName", c.first);
    ExtPtr second = ConfExt("subjectAltName", c.second);
    JVO_ErrorEntryArray* errors = reinterpret_cast<JVO_ErrorEntryArray*>(1);
    int n = JVO_X509Ext_SubjectAltName_Compare(first.get(), second.get(), c.options, &errors);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    std::vector<uint32_t> got;
    if (errors) got.assign(errors + 1, errors + 1 + errors[0]);
    EXPECT_EQ(got, c.expected);
    std::free(errors);
    EXPECT_EQ(JVO_X509Ext_SubjectAltName_Compare(first.get(), second.get(), c.options, nullptr),
              n);
  }
  ExtPtr san = ConfExt("subjectAltName", "DNS:x.cz");
  ExtPtr eku = ConfExt("extendedKeyUsage", "emailProtection");
  EXPECT_EQ(JVO_X509Ext_SubjectAltName_Compare(san.get(), eku.get(), 0, nullptr), -1);
  EXPECT_TRUE(Traces("parametry funkce -'ext2' neobsahuje subjectAltName"));
  EXPECT_EQ(JVO_X509Ext_SubjectAltName_Compare(nullptr, san.get(), 0, nullptr), -1);
}

TEST_F(X509Ext, SubjectAltNamePrinterNamesTheKnownOtherNames) {
  ASSERT_EQ(JVO_X509Ext_AddAll(), 0);
  // OpenSSL keeps finding its own subjectAltName method.
  EXPECT_NE(X509V3_EXT_get_nid(NID_subject_alt_name)->i2v, &i2v_generalnames);

  std::string longValue(250, 'x');
  std::string config = "[ x ]\n";
  ExtPtr ext = ConfExt("subjectAltName",
                       ("email:a@x.cz, otherName:msUPN;UTF8:user@upn, "
                        "otherName:1.3.6.1.4.1.32473.4.6;UTF8:U-1, "
                        "otherName:1.3.6.1.4.1.11801.2.1;IA5:IK1, "
                        "otherName:1.3.6.1.4.1.11801.2.3;BOOLEAN:TRUE, "
                        "otherName:1.3.6.1.4.1.11801.2.3;UTF8:" + longValue +
                        ", otherName:1.2.3.4;UTF8:other, DNS:x.cz")
                           .c_str(),
                       config);
  ASSERT_TRUE(ext);
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext.get()));
  ASSERT_NE(names, nullptr);
  STACK_OF(CONF_VALUE)* values = i2v_generalnames(nullptr, names, nullptr);
  GENERAL_NAMES_free(names);
  std::vector<std::pair<std::string, std::string>> got;
  for (int i = 0; i < sk_CONF_VALUE_num(values); ++i) {
    const CONF_VALUE* v = sk_CONF_VALUE_value(values, i);
    got.emplace_back(v->name ? v->name : "", v->value ? v->value : "");
  }
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"email", "a@x.cz"},
      {"othername", "Microsoft User Principal Name:user@upn"},
      {"othername", "JVO User ID:U-1"},
      {"othername", "MPSV IK:IK1"},
      {"othername", "MPSV IDS:<no data>"},
      {"othername", ":<too long>"},
      {"othername", ":<unsupported>"},
      {"DNS", "x.cz"},
  };
  EXPECT_EQ(got, expected);

  // No names: an empty list.
  GENERAL_NAMES* empty = GENERAL_NAMES_new();
  values = i2v_generalnames(nullptr, empty, nullptr);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(sk_CONF_VALUE_num(values), 0);
  sk_CONF_VALUE_free(values);
  GENERAL_NAMES_free(empty);
}

TEST_F(X509Ext, CrlDistributionPointGetsAUriOnce) {
  ExtPtr first(JVO_X509Ext_CRLDistributionPoints_AddURI(nullptr, "http://example.cz/a.crl"));
  ASSERT_TRUE(first);
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(first.get())),
            "0 SEQUENCE\n1 SEQUENCE\n2 cont [ 0 ]\n3 cont [ 0 ]\n4 cont [ 6 ]\n");
  // OpenSSL's configuration gives the same point.
  ExtPtr byOpenssl = ConfExt("crlDistributionPoints", "URI:http://example.cz/a.crl");
  EXPECT_EQ(ExtValue(first.get()), ExtValue(byOpenssl.get()));

  ExtPtr again(JVO_X509Ext_CRLDistributionPoints_AddURI(first.get(), "http://example.cz/a.crl"));
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(ExtValue(again.get()), ExtValue(first.get()));
  EXPECT_TRUE(Traces("rozsirena polozka certifikatu jiz URI obsahuje"));

  ExtPtr second(JVO_X509Ext_CRLDistributionPoints_AddURI(again.get(), "http://example.cz/b.crl"));
  ASSERT_TRUE(second);
  EXPECT_EQ(PrintExt(second.get()),
            "    Full Name:\n      URI:http://example.cz/a.crl\n"
            "    Full Name:\n      URI:http://example.cz/b.crl");

  // A point with the same URI and a CRL issuer is another point.
  ExtPtr withIssuer = ConfExt("crlDistributionPoints", "dp",
                              "[ dp ]\nfullname = URI:http://example.cz/a.crl\n"
                              "CRLissuer = dirName:issuer\n[ issuer ]\nCN = Issuer\n");
  ExtPtr appended(
      JVO_X509Ext_CRLDistributionPoints_AddURI(withIssuer.get(), "http://example.cz/a.crl"));
  ASSERT_TRUE(appended);
  CRL_DIST_POINTS* points = static_cast<CRL_DIST_POINTS*>(X509V3_EXT_d2i(appended.get()));
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(sk_DIST_POINT_num(points), 2);
  CRL_DIST_POINTS_free(points);

  ExtPtr san = ConfExt("subjectAltName", "DNS:x.cz");
  EXPECT_EQ(JVO_X509Ext_CRLDistributionPoints_AddURI(san.get(), "http://x/"), nullptr);
  EXPECT_TRUE(Traces("parametry funkce -'x509ext' neobsahuje crlDistributionPoints"));
  EXPECT_EQ(JVO_X509Ext_CRLDistributionPoints_AddURI(nullptr, nullptr), nullptr);
}

TEST_F(X509Ext, ExtendedKeyUsageIsTestedByNameOidOrNid) {
  ExtPtr eku = ConfExt("extendedKeyUsage", "clientAuth, 1.3.6.1.5.5.7.3.4");
  struct Case {
    const char* oid;
    int nid;
    int expected;
  } cases[] = {
      {"emailProtection", 0, 1}, {"E-mail Protection", 0, 1}, {"1.3.6.1.5.5.7.3.4", 0, 1},
      {nullptr, NID_email_protect, 1}, {nullptr, NID_client_auth, 1},
      {"serverAuth", NID_email_protect, 0}, {nullptr, NID_code_sign, 0},
      {"1.2.3.4.5.6.7", 0, -1}, {"no such purpose", 0, -1}, {nullptr, NID_undef, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid ? c.oid : std::to_string(c.nid));
    EXPECT_EQ(JVO_X509Ext_ExtendedKeyUsage_IsSet(eku.get(), c.oid, c.nid), c.expected);
  }
  EXPECT_TRUE(Traces("parametr funkce obsahuje neznamy OID"));
  EXPECT_EQ(ERR_peek_error(), 0u);
  ExtPtr broken = RawExt("2.5.29.37", "\x04\x01", false);
  EXPECT_EQ(JVO_X509Ext_ExtendedKeyUsage_IsSet(broken.get(), "emailProtection", 0), -1);
  EXPECT_EQ(JVO_X509Ext_ExtendedKeyUsage_IsSet(nullptr, "emailProtection", 0), -1);
}

// ---- qcStatements ----

// A qcStatements value: QcCompliance; pkixQCSyntax-v1 with a semantics identifier and an
// e-mail registration authority; an ETSI QcType naming two types; a QcPDS with one location.
const char kQcConfig[] =
    "asn1 = SEQUENCE:qcs\n"
    "[ qcs ]\ns1 = SEQUENCE:compliance\ns2 = SEQUENCE:semantics\ns3 = SEQUENCE:qctype\n"
    "s4 = SEQUENCE:pds\n"
    "[ compliance ]\nid = OID:0.4.0.1862.1.1\n"
    "[ semantics ]\nid = OID:id-qcs-pkixQCSyntax-v1\ninfo = SEQUENCE:seminfo\n"
    "[ seminfo ]\nsid = OID:0.4.0.194121.1.1\nras = SEQUENCE:ras\n"
    "[ ras ]\nra = IMPLICIT:1,IA5STRING:ra@example.cz\n"
    "[ qctype ]\nid = OID:0.4.0.1862.1.6\ntypes = SEQUENCE:types\n"
    "[ types ]\nt1 = OID:0.4.0.1862.1.6.1\nt2 = OID:0.4.0.1862.1.6.2\n"
    "[ pds ]\nid = OID:0.4.0.1862.1.5\nlocs = SEQUENCE:locs\n"
    "[ locs ]\nl1 = SEQUENCE:loc1\n"
    "[ loc1 ]\nurl = IA5STRING:https://example.cz/pds\nlang = PRINTABLESTRING:cs\n";

// The printer's lines for kQcConfig at indent n.
std::string QcLines(int n) {
  std::string i(static_cast<size_t>(n), ' ');
  return i + "0.4.0.1862.1.1\n" + i + "id-qcs-pkixQCSyntax-v1\n" + i +
         "  Identifier: 0.4.0.194121.1.1\n" + i + "  RegistrationAuthorities:\n" + i +
         "    email: ra@example.cz\n" + i + "0.4.0.1862.1.6\n" + i + "0.4.0.1862.1.5";
}

TEST_F(X509Ext, QcStatementsDecodePrintAndEncodeAgain) {
  std::string der = GenDer(m_dir, kQcConfig);
  ExtPtr ext = RawExt("1.3.6.1.5.5.7.1.3", der);
  ASSERT_EQ(JVO_X509Ext_QcStatements_Add(), 0);
  EXPECT_EQ(PrintExt(ext.get()), QcLines(4));

  QC_STATEMENTS* statements = static_cast<QC_STATEMENTS*>(X509V3_EXT_d2i(ext.get()));
  ASSERT_NE(statements, nullptr);
  ASSERT_EQ(sk_QC_STATEMENT_num(statements), 4);
  const QC_STATEMENT* semantics = sk_QC_STATEMENT_value(statements, 1);
  ASSERT_NE(semantics->statementInfo.semanticsInformation, nullptr);
  EXPECT_EQ(sk_GENERAL_NAME_num(
                semantics->statementInfo.semanticsInformation->nameRegistrationAuthorities),
            1);
  // Statements that OpenSSL cannot name stay undecoded, a QcType of two types included.
  const QC_STATEMENT* type = sk_QC_STATEMENT_value(statements, 2);
  ASSERT_NE(type->statementInfo.other, nullptr);
  EXPECT_EQ(type->statementInfo.other->type, V_ASN1_SEQUENCE);
  EXPECT_EQ(sk_QC_STATEMENT_value(statements, 0)->statementInfo.other, nullptr);
  unsigned char* again = nullptr;
  int length = i2d_QC_STATEMENTS(statements, &again);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), static_cast<size_t>(length)), der);
  OPENSSL_free(again);
  QC_STATEMENTS_free(statements);

  // A pkixQCSyntax-v1 statement whose information is no SemanticsInformation.
  ExtPtr bad = RawExt("1.3.6.1.5.5.7.1.3",
                      GenDer(m_dir, "asn1 = SEQUENCE:qcs\n[ qcs ]\ns = SEQUENCE:st\n"
                                    "[ st ]\nid = OID:id-qcs-pkixQCSyntax-v1\ninfo = INTEGER:1\n"));
  EXPECT_EQ(X509V3_EXT_d2i(bad.get()), nullptr);
}

TEST_F(X509Ext, QcStatementsGetStatementsAppended) {
  ExtPtr one(JVO_X509Ext_QcStatements_AddStatement(nullptr, "0.4.0.1862.1.1"));
  ASSERT_TRUE(one);
  EXPECT_EQ(X509_EXTENSION_get_critical(one.get()), 0);
  EXPECT_EQ(ToHex(ExtValue(one.get())), "300a3008060604008e460101");
  ExtPtr two(JVO_X509Ext_QcStatements_AddStatement(one.get(), "0.4.0.1862.1.1"));
  ExtPtr three(JVO_X509Ext_QcStatements_AddStatement(two.get(), "id-qcs-pkixQCSyntax-v1"));
  ASSERT_TRUE(three);
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(three.get())),
            "0 SEQUENCE\n1 SEQUENCE\n2 OBJECT :0.4.0.1862.1.1\n1 SEQUENCE\n"
            "2 OBJECT :0.4.0.1862.1.1\n1 SEQUENCE\n2 OBJECT :id-qcs-pkixQCSyntax-v1\n");

  // Appending keeps the statements already there, their information included.
  ExtPtr full = RawExt("1.3.6.1.5.5.7.1.3", GenDer(m_dir, kQcConfig));
  ExtPtr more(JVO_X509Ext_QcStatements_AddStatement(full.get(), "0.4.0.1862.1.4"));
  ASSERT_TRUE(more);
  std::string before = ExtValue(full.get());
  ASSERT_EQ(ToHex(before.substr(0, 2)), "307a");
  EXPECT_EQ(ToHex(ExtValue(more.get())),
            "308184" + ToHex(before.substr(2)) + "3008060604008e460104");

  ExtPtr san = ConfExt("subjectAltName", "DNS:x.cz");
  EXPECT_EQ(JVO_X509Ext_QcStatements_AddStatement(san.get(), "0.4.0.1862.1.1"), nullptr);
  EXPECT_TRUE(Traces("parametry funkce - 'x509ext' neobsahuje qcStatements"));
  EXPECT_EQ(JVO_X509Ext_QcStatements_AddStatement(nullptr, "no such statement"), nullptr);
}

TEST_F(X509Ext, QcStatementsAreBuiltFromConfigurationText) {
  ASSERT_EQ(JVO_X509Ext_QcStatements_Add(), 0);
  ExtPtr ext = ConfExt("qcStatements",
                       "0.4.0.1862.1.1, id-qcs-pkixQCSyntax-v1, 0.4.0.1862.1.6:0.4.0.1862.1.6.1, "
                       "0.4.0.1862.1.5:@pds",
                       "[ pds ]\nen = https://example.cz/pds\n");
  ASSERT_TRUE(ext);
  // Statements OpenSSL has no name for get no information: their values are ignored.
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(ext.get())),
            "0 SEQUENCE\n1 SEQUENCE\n2 OBJECT :0.4.0.1862.1.1\n1 SEQUENCE\n"
            "2 OBJECT :id-qcs-pkixQCSyntax-v1\n1 SEQUENCE\n2 OBJECT :0.4.0.1862.1.6\n"
            "1 SEQUENCE\n2 OBJECT :0.4.0.1862.1.5\n");
  EXPECT_TRUE(Traces("Id=0.4.0.1862.1.6 Info=(nil)"));

  EXPECT_FALSE(QcFromConf("0.4.0.1862.1.1, not-an-id", ""));
  EXPECT_TRUE(Traces("OBJ_txt2obj"));
}

// A program that gives OpenSSL the ETSI statement identifiers (without names) gets their
// statement information decoded, printed and built, every valid value still decoding; runs in a
// child so that the registration stays there.
TEST_F(X509Ext, EtsiStatementFormsFollowTheirIdentifiersOnceOpensslKnowsThem) {
  std::string der = GenDer(m_dir, kQcConfig);
  auto check = [&]() {
    bool ok = OBJ_create("0.4.0.1862.1.5", nullptr, nullptr) != NID_undef &&
              OBJ_create("0.4.0.1862.1.6", nullptr, nullptr) != NID_undef &&
              JVO_X509Ext_QcStatements_Add() == 0;
    // ETSI's QcType is a SEQUENCE OF OBJECT IDENTIFIER: two types decode and print too, and
    // the value encodes again as it came.
    ExtPtr two = RawExt("1.3.6.1.5.5.7.1.3", der);
    QC_STATEMENTS* decoded = static_cast<QC_STATEMENTS*>(X509V3_EXT_d2i(two.get()));
    ok = ok && decoded && sk_QC_STATEMENT_num(decoded) == 4 &&
         sk_ASN1_OBJECT_num(sk_QC_STATEMENT_value(decoded, 2)->statementInfo.qcType) == 2;
    unsigned char* again = nullptr;
    const int length = decoded ? i2d_QC_STATEMENTS(decoded, &again) : 0;
    ok = ok && length > 0 && std::string(reinterpret_cast<char*>(again), static_cast<size_t>(length)) == der;
    OPENSSL_free(again);
    QC_STATEMENTS_free(decoded);
    ok = ok && PrintExt(two.get()).find("\n      QcType: 0.4.0.1862.1.6.1, 0.4.0.1862.1.6.2\n") !=
                   std::string::npos;
    ExtPtr ext = ConfExt("qcStatements", "0.4.0.1862.1.6:0.4.0.1862.1.6.1, 0.4.0.1862.1.5:@pds",
                         "[ pds ]\nen = https://example.cz/en\ncs = https://example.cz/cs\n");
    std::string printed = ext ? PrintExt(ext.get()) : "";
    const std::string expected =
        "    0.4.0.1862.1.6\n      QcType: 0.4.0.1862.1.6.1\n    0.4.0.1862.1.5\n"
        "      QcEuPDS:\n        en: https://example.cz/en\n        cs: https://example.cz/cs";
    if (printed != expected) fprintf(stderr, "printed:\n%s\n", printed.c_str());
    ok = ok && printed == expected;
    ok = ok && !QcFromConf("0.4.0.1862.1.5:@pds", "[ pds ]\neng = https://example.cz/en\n");
    ok = ok && Traces("obsahuje jazyk nepovolene delky");
    ok = ok && !QcFromConf("0.4.0.1862.1.5:pds", "[ pds ]\nen = https://example.cz/en\n");
    ok = ok && !QcFromConf("0.4.0.1862.1.5:@missing", "[ pds ]\nen = https://example.cz/en\n");
    ok = ok && Traces("chybna sekce missing");
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// ---- the authority's private extensions and CertHash ----

std::string OidOf(X509_EXTENSION* ext) {
  char text[128];
  OBJ_obj2txt(text, sizeof text, X509_EXTENSION_get_object(ext), 1);
  return text;
}

TEST_F(X509Ext, TwinIdIsAVisibleStringThatReadsBack) {
  ExtPtr ext(JVO_X509Ext_JVOTwinId_Create("TWIN-0042"));
  ASSERT_TRUE(ext);
  EXPECT_EQ(OidOf(ext.get()), "1.3.6.1.4.1.32473.4.3");
  EXPECT_EQ(X509_EXTENSION_get_critical(ext.get()), 0);
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(ext.get())), "0 VISIBLESTRING :TWIN-0042\n");
  EXPECT_EQ(Own(JVO_X509Ext_JVOTwinId_GetData(ext.get())), "TWIN-0042");

  ExtPtr utf8 = RawExt("1.3.6.1.4.1.32473.4.3", std::string("\x0c\x02id", 4));
  EXPECT_EQ(Own(JVO_X509Ext_JVOTwinId_GetData(utf8.get())), "<null>");
  ExtPtr trailing = RawExt("1.3.6.1.4.1.32473.4.3", std::string("\x1a\x02id\x00", 5));
  EXPECT_EQ(Own(JVO_X509Ext_JVOTwinId_GetData(trailing.get())), "<null>");
  EXPECT_EQ(JVO_X509Ext_JVOTwinId_GetData(nullptr), nullptr);
  EXPECT_EQ(JVO_X509Ext_JVOTwinId_Create(nullptr), nullptr);
}

TEST_F(X509Ext, CertificatesInterconnectionEncodesTheProductNameOnlyWhenGiven) {
  ASSERT_EQ(JVO_X509Ext_AddAll(), 0);
  ExtPtr without(JVO_X509Ext_JvoCertInterconnection_Create("ID-1", 2, nullptr));
  ASSERT_TRUE(without);
  EXPECT_EQ(OidOf(without.get()), "1.3.6.1.4.1.32473.4.7");
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(without.get())),
            "0 SEQUENCE\n1 UTF8STRING :ID-1\n1 INTEGER :02\n");
  EXPECT_EQ(PrintExt(without.get()), "    ID: ID-1\n    CertCount: 2");

  ExtPtr with(JVO_X509Ext_JvoCertInterconnection_Create("ID-\xC4\x8C", -7, "JVO Card"));
  ASSERT_TRUE(with);
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(with.get())),
            "0 SEQUENCE\n1 UTF8STRING :ID-\xC4\x8C\n1 INTEGER :-07\n1 UTF8STRING :JVO Card\n");
  EXPECT_EQ(PrintExt(with.get()), "    ID: ID-..\n    CertCount: -7\n    ProductName: JVO Card");
  EXPECT_EQ(JVO_X509Ext_JvoCertInterconnection_Create(nullptr, 1, nullptr), nullptr);
}

TEST_F(X509Ext, MobileSignatureHoldsOneApplicationName) {
  ASSERT_EQ(JVO_X509Ext_AddAll(), 0);
  ExtPtr ext(JVO_X509Ext_JVOMobileSignature_Create("MobileApp"));
  ASSERT_TRUE(ext);
  EXPECT_EQ(OidOf(ext.get()), "1.3.6.1.4.1.32473.4.5");
  EXPECT_EQ(Asn1Structure(m_dir, ExtValue(ext.get())),
            "0 SET\n1 SEQUENCE\n2 VISIBLESTRING :MobileApp\n");
  EXPECT_EQ(PrintExt(ext.get()), "    AppName: MobileApp");
  EXPECT_EQ(JVO_X509Ext_JVOMobileSignature_Create(nullptr), nullptr);
  EXPECT_TRUE(Traces("parametr funkce"));
}

TEST_F(X509Ext, CertHashIsTheDigestOfTheCertificatesEncoding) {
  ASSERT_EQ(JVO_X509Ext_AddAll(), 0);
  std::string pem = MakeCert(m_dir, "hashed", "/CN=Hashed", {});
  CertPtr cert = LoadCert(pem);
  ASSERT_TRUE(cert);
  struct Case {
    int nid;
    const char* name;
  } cases[] = {{NID_sha256, "sha256"}, {NID_sha1, "sha1"}, {NID_sha512, "sha512"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fingerprint = Openssl({"x509", "-in", pem, "-noout", "-fingerprint",
                                       std::string("-") + c.name});
    std::string hex = fingerprint.substr(fingerprint.find('=') + 1);
    hex.erase(std::remove_if(hex.begin(), hex.end(), [](char ch) { return ch == ':' || ch == '\n'; }),
              hex.end());
    ExtPtr ext(JVO_X509Ext_CommonPkiCertHash_Create(cert.get(), c.nid));
    ASSERT_TRUE(ext);
    EXPECT_EQ(OidOf(ext.get()), "1.3.36.8.3.13");
    EXPECT_EQ(Asn1Structure(m_dir, ExtValue(ext.get())),
              "0 SEQUENCE\n1 OBJECT :" + std::string(c.name) + "\n1 OCTET STRING [HEX DUMP] :" +
                  hex + "\n");
    // i2a_ASN1_STRING breaks the line after every 35 bytes.
    std::string shown = hex.size() > 70 ? hex.substr(0, 70) + "\\\n" + hex.substr(70) : hex;
    EXPECT_EQ(PrintExt(ext.get()), "    Algorithm: " + std::string(c.name) + "\n    Hash: " + shown);
  }
  EXPECT_EQ(JVO_X509Ext_CommonPkiCertHash_Create(cert.get(), NID_sha384), nullptr);
  EXPECT_TRUE(Traces("nepodporovany hash algoritmus"));
  EXPECT_EQ(JVO_X509Ext_CommonPkiCertHash_Create(nullptr, NID_sha256), nullptr);
}

// DER values written by hand from the extensions' ASN.1, generated by `openssl asn1parse`.
struct PrivateValues {
  std::string twinId, interconnection, statements, mobile, certHash, qc;
};

PrivateValues MakePrivateValues(const TempDir& dir) {
  PrivateValues v;
  v.twinId = GenDer(dir, "asn1 = VISIBLESTRING:TWIN-0042\n");
  v.interconnection = GenDer(dir,
                             "asn1 = SEQUENCE:ic\n[ ic ]\nid = UTF8:ID-1\ncount = INTEGER:2\n"
                             "product = UTF8:JVO Card\n");
  v.statements = GenDer(dir,
                        "asn1 = SEQUENCE:st\n[ st ]\ns1 = UTF8:Qualified\n"
                        "s2 = FORMAT:UTF8,UTF8:P\xC5\x99\xC3\xADloha\ns3 = IA5:plain\n");
  v.mobile = GenDer(dir,
                    "asn1 = SET:ms\n[ ms ]\ni1 = SEQUENCE:info\n[ info ]\n"
                    "app = VISIBLESTRING:MobileApp\n");
  v.certHash = GenDer(dir,
                      "asn1 = SEQUENCE:ch\n[ ch ]\nalg = OID:sha256\n"
                      "hash = FORMAT:HEX,OCTETSTRING:"
                      "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n");
  v.qc = GenDer(dir, kQcConfig);
  return v;
}

// The lines of X509_print_ex for the values above, in that order.
const std::string kPrivateLines = std::string() +
    "            JVO Twin ID: \n"
    "                TWIN-0042\n"
    "            JVO Certificates Interconnection: \n"
    "                ID: ID-1\n"
    "                CertCount: 2\n"
    "                ProductName: JVO Card\n"
    "            JVO Statements: \n"
    "                Qualified\n"
    "                P....loha\n"
    "                plain\n"
    "            JVO Mobile Signature: \n"
    "                AppName: MobileApp\n"
    "            Common PKI CertHash: \n"
    "                Algorithm: sha256\n"
    "                Hash: 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
    "            qcStatements: \n" + QcLines(16) + "\n";

TEST_F(X509Ext, PrivateExtensionsPrintThroughOpensslsCertificatePrinter) {
  PrivateValues v = MakePrivateValues(m_dir);
  std::string pem = MakeCert(m_dir, "private", "/C=CZ/CN=Private",
                             {"1.3.6.1.4.1.32473.4.3 = DER:" + ToHex(v.twinId),
                              "1.3.6.1.4.1.32473.4.7 = DER:" + ToHex(v.interconnection),
                              "1.3.6.1.4.1.32473.5 = DER:" + ToHex(v.statements),
                              "1.3.6.1.4.1.32473.4.5 = DER:" + ToHex(v.mobile),
                              "1.3.36.8.3.13 = DER:" + ToHex(v.certHash),
                              "qcStatements = DER:" + ToHex(v.qc)});
  CertPtr cert = LoadCert(pem);
  ASSERT_TRUE(cert);
  ASSERT_EQ(JVO_X509Ext_AddAll(), 0);
  std::string printed = PrintCert(cert.get());
  EXPECT_NE(printed.find(kPrivateLines), std::string::npos) << printed;
  // A second registration changes nothing.
  ASSERT_EQ(JVO_X509Ext_AddAll(), 0);
  EXPECT_EQ(PrintCert(cert.get()), printed);
}

TEST_F(X509Ext, ExtensionsMadeHereAreAcceptedInACertificateOpensslSigns) {
  std::string otherPem = MakeCert(m_dir, "other", "/CN=Other", {});
  CertPtr other = LoadCert(otherPem);
  ExtPtr san1(JVO_X509Ext_SubjectAltName_AddEmail(nullptr, "a@example.cz"));
  ExtPtr san(JVO_X509Ext_SubjectAltName_AddOtherName(san1.get(), "1.3.6.1.4.1.32473.4.6", "U-1"));
  ExtPtr crl(JVO_X509Ext_CRLDistributionPoints_AddURI(nullptr, "http://example.cz/a.crl"));
  ExtPtr qc1(JVO_X509Ext_QcStatements_AddStatement(nullptr, "0.4.0.1862.1.1"));
  ExtPtr qc(JVO_X509Ext_QcStatements_AddStatement(qc1.get(), "0.4.0.1862.1.4"));
  ExtPtr twin(JVO_X509Ext_JVOTwinId_Create("TWIN-7"));
  ExtPtr inter(JVO_X509Ext_JvoCertInterconnection_Create("IC", 3, nullptr));
  ExtPtr mobile(JVO_X509Ext_JVOMobileSignature_Create("App"));
  ExtPtr hash(JVO_X509Ext_CommonPkiCertHash_Create(other.get(), NID_sha256));
  for (X509_EXTENSION* e : {san.get(), crl.get(), qc.get(), twin.get(), inter.get(), mobile.get(),
                            hash.get()})
    ASSERT_NE(e, nullptr);
  std::string pem = MakeCert(m_dir, "made", "/CN=Made",
                             {"subjectAltName = DER:" + ToHex(ExtValue(san.get())),
                              "crlDistributionPoints = DER:" + ToHex(ExtValue(crl.get())),
                              "qcStatements = DER:" + ToHex(ExtValue(qc.get())),
                              "1.3.6.1.4.1.32473.4.3 = DER:" + ToHex(ExtValue(twin.get())),
                              "1.3.6.1.4.1.32473.4.7 = DER:" + ToHex(ExtValue(inter.get())),
                              "1.3.6.1.4.1.32473.4.5 = DER:" + ToHex(ExtValue(mobile.get())),
                              "1.3.36.8.3.13 = DER:" + ToHex(ExtValue(hash.get()))});
  // OpenSSL's own methods read the standard ones.
  std::string text = Openssl({"x509", "-in", pem, "-noout", "-ext",
                              "subjectAltName,crlDistributionPoints"});
  EXPECT_NE(text.find("email:a@example.cz, othername: 1.3.6.1.4.1.32473.4.6::U-1"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("URI:http://example.cz/a.crl"), std::string::npos) << text;

  CertPtr cert = LoadCert(pem);
  ASSERT_TRUE(cert);
  ASSERT_EQ(JVO_X509Ext_AddAll(), 0);
  std::string printed = PrintCert(cert.get());
  std::string fingerprint = Openssl({"x509", "-in", otherPem, "-noout", "-fingerprint", "-sha256"});
  std::string hex = fingerprint.substr(fingerprint.find('=') + 1);
  hex.erase(std::remove_if(hex.begin(), hex.end(), [](char ch) { return ch == ':' || ch == '\n'; }),
            hex.end());
  const std::string expected = std::string() +
      "            qcStatements: \n"
      "                0.4.0.1862.1.1\n"
      "                0.4.0.1862.1.4\n"
      "            JVO Twin ID: \n"
      "                TWIN-7\n"
      "            JVO Certificates Interconnection: \n"
      "                ID: IC\n"
      "                CertCount: 3\n"
      "            JVO Mobile Signature: \n"
      "                AppName: App\n"
      "            Common PKI CertHash: \n"
      "                Algorithm: sha256\n"
      "                Hash: " + hex + "\n";
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  X509_EXTENSION* twinInCert =
      X509_get_ext(cert.get(), X509_get_ext_by_OBJ(cert.get(), X509_EXTENSION_get_object(twin.get()), -1));
  EXPECT_EQ(Own(JVO_X509Ext_JVOTwinId_GetData(twinInCert)), "TWIN-7");
}

}  // namespace

}  // namespace x509_ext_test
