/*
 * Checks how X509Name picks texts out of an OpenSSL name and how X509Attribute encodes itself and
 * returns its value. Names are built in memory by MakeName, while the expected attribute bytes
 * come from the openssl tool. The OpenSSL source objects are freed as soon as the wrappers are
 * built, so the later checks also show that a wrapper does not depend on its source.
 */
#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

#include "CryptTestSupport.h"
#include "jvo/crypt/X509Attribute.h"
#include "jvo/crypt/X509Name.h"

namespace x509_name_test {

using namespace JVOCrypt2Lib;
using crypt_test::Narrow;
using crypt_test::Openssl;
using crypt_test::Wide;

namespace {

// A name from "type=value" pairs, each its own RDN, values in UTF-8.
X509_NAME* MakeName(std::initializer_list<std::pair<const char*, const char*>> entries) {
  // The caller owns the returned name and frees it.
  X509_NAME* name = X509_NAME_new();
  for (const auto& e : entries) {
    // The first -1 takes the length from the terminating zero, the second appends at the end, and
    // the final 0 starts a new RDN instead of joining the previous one.
    X509_NAME_add_entry_by_txt(name, e.first, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(e.second), -1, -1, 0);
  }
  return name;
}

// The smallest attribute class: it only holds what it is given.
class HeldAttribute : public X509Attribute {
 public:
  // Holds a clone, so the caller still frees its own attribute. A null pointer is allowed and
  // gives an attribute without content.
  explicit HeldAttribute(X509_ATTRIBUTE* attribute) { m_pAttribute = CloneAttribute(attribute); }
  ~HeldAttribute() override { Reset(); }
  void Decode(const CryptArray<unsigned char>&) override {}
  bool IsSigned() const override { return true; }
};

}  // namespace

TEST(X509Name, SerialNumberPrefixLaterValuesAndCopies) {
  // Only text after the exact prefix "JVO - " is kept: "JVO - 12345678" loses six characters and
  // leaves 12345678. "JVO -12345678" lacks the second space and gives an empty text, as does the
  // prefix with nothing after it.
  const struct {
    const char* serial;
    const wchar_t* kept;
  } serials[] = {{"JVO - 12345678", L"12345678"}, {"12345678", L""}, {"CZ12345678", L""},
                 {"JVO -12345678", L""}, {"JVO - ", L""}};
  for (const auto& c : serials) {
    X509_NAME* raw = MakeName({{"CN", "x"}, {"serialNumber", c.serial}});
    EXPECT_EQ(Wide(X509Name(raw).GetSerialNumber()), c.kept) << c.serial;
    X509_NAME_free(raw);
  }

  // Two OU entries show which one is reported. The bytes C3 BD are the UTF-8 form of U+00FD, which
  // the wide text must contain as one character.
  X509_NAME* raw = MakeName({{"C", "SK"}, {"O", "Org"}, {"OU", "First"}, {"OU", "Druh\xC3\xBD"},
                             {"CN", "Name"}, {"emailAddress", "a@b.sk"}});
  // Allocated on the heap so that it can be destroyed before its copies are examined.
  X509Name* name = new X509Name(raw);
  X509_NAME_free(raw);
  // With a repeated attribute the later value replaces the earlier one.
  EXPECT_EQ(Wide(name->GetOrganizationalUnitName()), L"Druh\u00fd");
  X509Name copy(*name);
  X509Name assigned;
  assigned = *name;
  // Reset clears both the held name and the texts. The copies are read only after this and the
  // delete, so anything they shared with the original would show up.
  name->Reset();
  EXPECT_EQ(name->GetX509Name(), nullptr);
  EXPECT_TRUE(name->GetCountryName().empty());
  delete name;
  for (const X509Name* n : {&copy, &assigned}) {
    ASSERT_NE(n->GetX509Name(), nullptr);
    // All six entries remain in the held name, including the first OU that the text getter no
    // longer reports.
    EXPECT_EQ(X509_NAME_entry_count(n->GetX509Name()), 6);
    EXPECT_EQ(Wide(n->GetCountryName()), L"SK");
    EXPECT_EQ(Wide(n->GetCommonName()), L"Name");
    EXPECT_EQ(Wide(n->GetEmailAddress()), L"a@b.sk");
  }
  // Assigning an object to itself must not free the name before copying it.
  assigned = assigned;
  EXPECT_EQ(Wide(assigned.GetOrganizationName()), L"Org");

  // Attributes outside the eight leave the texts empty but the name held.
  raw = MakeName({{"pseudonym", "Ghost"}, {"title", "Dr."}});
  const X509Name other(raw);
  X509_NAME_free(raw);
  EXPECT_NE(other.GetX509Name(), nullptr);
  EXPECT_TRUE(other.GetCommonName().empty() && other.GetOrganizationName().empty() &&
              other.GetSerialNumber().empty() && other.GetEmailAddress().empty());

  EXPECT_CRYPT_DETAIL(X509Name(static_cast<const X509_NAME*>(nullptr)), CRYPT_INVALID_PARAMETER, L"pName=NULL");
  X509Name empty;
  EXPECT_CRYPT_DETAIL(empty.ParseX509Name(nullptr), CRYPT_INVALID_PARAMETER, L"pName=NULL");
}

TEST(X509Attribute, OidEncodingAndSequenceValue) {
  crypt_test::StartOpenSSL();
  jvo_testkit::TempDir dir;
  // The expected DER from `openssl asn1parse -genconf`: an attribute of type
  // signingCertificateV2 whose value is SEQUENCE { INTEGER 5 }.
  jvo_testkit::WriteFile(dir / "attr.cnf",
                         "asn1 = SEQUENCE:attr\n[attr]\ntype = OID:1.2.840.113549.1.9.16.2.47\n"
                         "values = SET:values\n[values]\nv = SEQUENCE:value\n[value]\nn = INTEGER:5\n");
  // The tool builds the attribute independently, so the wrapper is not measured against its own
  // encoding.
  Openssl({"asn1parse", "-genconf", dir / "attr.cnf", "-noout", "-out", dir / "attr.der"});
  const std::string der = jvo_testkit::ReadFile(dir / "attr.der");

  // d2i_X509_ATTRIBUTE moves the pointer past what it reads, so it gets a separate variable and
  // der stays usable for the comparison.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_ATTRIBUTE* parsed = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(parsed, nullptr);
  HeldAttribute attribute(parsed);
  X509_ATTRIBUTE_free(parsed);
  EXPECT_EQ(Narrow(attribute.GetOID()), "1.2.840.113549.1.9.16.2.47");
  const CryptArray<unsigned char> encoded = attribute.Encode();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded.GetData()), encoded.GetSize()), der);
  const CryptArray<unsigned char> value = attribute.GetValue();
  // GetValue leaves out the OID and the SET around the value: 30 03 opens a SEQUENCE of three
  // bytes, and 02 01 05 is the INTEGER 5.
  const std::string expectedValue("\x30\x03\x02\x01\x05", 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.GetData()), value.GetSize()),
            expectedValue);

  // A value that is no SEQUENCE.
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>("abc"), 3);
  // The new attribute takes over octets, so only the attribute is freed afterwards.
  X509_ATTRIBUTE* other =
      X509_ATTRIBUTE_create(NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, octets);
  HeldAttribute digest(other);
  X509_ATTRIBUTE_free(other);
  EXPECT_EQ(Narrow(digest.GetOID()), "1.2.840.113549.1.9.4");
  // The OID can be read whatever the value's type, but GetValue refuses an OCTET STRING with a
  // decoding error.
  EXPECT_CRYPT_CODE(digest.GetValue(), CRYPT_ASN1_DECODING_ERROR);

  // With no attribute held, the getters answer with empty results instead of throwing.
  HeldAttribute empty(nullptr);
  EXPECT_TRUE(empty.GetOID().empty());
  EXPECT_EQ(empty.Encode().GetSize(), 0u);
  EXPECT_EQ(empty.GetValue().GetSize(), 0u);
  attribute.Reset();
  EXPECT_EQ(attribute.GetAttribute(), nullptr);
}

}  // namespace x509_name_test
