/*
 * Checks how an otherName entry is added to a subjectAltName extension and how one is searched for
 * among existing names. The inputs are built from OpenSSL configuration strings; the resulting DER
 * goes through a temporary file to the openssl command, whose listing is reduced to a short vector
 * for comparison. The setting that keeps an existing entry of the same type outlives a single
 * call, so the fixture turns it on before each test and puts the earlier value back afterwards.
 */
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "jvo/X509Ext.h"
#include "jvo_testkit/Process.h"

namespace other_name_test {

using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

// The caller owns the result and frees it with X509_EXTENSION_free. A value that OpenSSL cannot
// parse gives null.
X509_EXTENSION* San(const char* value) {
  return X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, value);
}

std::string ValueDer(X509_EXTENSION* ext) {
  // The data pointer is borrowed from the extension, and the length is passed explicitly because
  // DER may contain zero bytes.
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<size_t>(ASN1_STRING_length(data)));
}

// openssl asn1parse's reading of the GeneralNames: the lines naming OIDs and strings.
std::vector<std::string> Parsed(const std::string& der) {
  TempDir dir;
  WriteFile(dir / "v.der", der);
  const std::string out =
      RunOk({"openssl", "asn1parse", "-inform", "DER", "-in", dir / "v.der"}).out;
  std::vector<std::string> items;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t colon = line.rfind(':');
    if (line.find("OBJECT") != std::string::npos || line.find("UTF8STRING") != std::string::npos)
      items.push_back(line.substr(colon + 1));
    else if (line.find("cont [ 1 ]") != std::string::npos || line.find("cont [ 2 ]") != std::string::npos)
      items.push_back(line.find("[ 1 ]") != std::string::npos ? "email" : "dns");
    // When the last line has no newline, end is the output's size, so start moves past it and the
    // loop ends.
    start = end + 1;
  }
  return items;
}

class OtherNameTest : public ::testing::Test {
 protected:
  void SetUp() override { previous = JVO_X509Ext_SubjectAltName_SetKeepExistingOtherName(1); }
  void TearDown() override { JVO_X509Ext_SubjectAltName_SetKeepExistingOtherName(previous); }
  int previous = 0;
};

TEST_F(OtherNameTest, AnExistingTypeKeepsTheExtensionAndOthersAreAppended) {
  struct Case {
    const char* given;  // null: no extension
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"otherName:1.2.3.4;UTF8:old", {"1.2.3.4", "old"}},
      {"email:a@example.org, DNS:example.org", {"email", "dns", "1.2.3.4", "new"}},
      {"otherName:1.2.3.5;UTF8:x", {"1.2.3.5", "x", "1.2.3.4", "new"}},
      {nullptr, {"1.2.3.4", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given ? c.given : "(none)");
    X509_EXTENSION* given = c.given ? San(c.given) : nullptr;
    X509_EXTENSION* result = JVO_X509Ext_SubjectAltName_AddOtherName(given, "1.2.3.4", "new");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Parsed(ValueDer(result)), c.expected);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(result)), NID_subject_alt_name);
    EXPECT_EQ(X509_EXTENSION_get_critical(result), 0);
    // Two expected items together with an input mean that nothing was appended, as in the "old"
    // case, so the bytes must be unchanged as well.
    if (given && c.expected.size() == 2) {
      EXPECT_EQ(ValueDer(result), ValueDer(given));
    }
    // Input and result are freed separately, so the function has to return an object of its own
    // even when it changes nothing.
    X509_EXTENSION_free(result);
    X509_EXTENSION_free(given);
  }

  // Not a subjectAltName: no result.
  X509_EXTENSION* other = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "digitalSignature");
  EXPECT_EQ(JVO_X509Ext_SubjectAltName_AddOtherName(other, "1.2.3.4", "new"), nullptr);
  X509_EXTENSION_free(other);

  // With the setting off the name is appended even when its type is there.
  JVO_X509Ext_SubjectAltName_SetKeepExistingOtherName(0);
  X509_EXTENSION* given = San("otherName:1.2.3.4;UTF8:old");
  X509_EXTENSION* appended = JVO_X509Ext_SubjectAltName_AddOtherName(given, "1.2.3.4", "new");
  EXPECT_EQ(Parsed(ValueDer(appended)), (std::vector<std::string>{"1.2.3.4", "old", "1.2.3.4", "new"}));
  X509_EXTENSION_free(appended);
  X509_EXTENSION_free(given);
}

TEST_F(OtherNameTest, SearchModes) {
  X509_EXTENSION* ext = San("email:a@example.org, otherName:1.2.3.4;UTF8:v");
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
  ASSERT_NE(names, nullptr);
  // Decoding yields a separate structure, so the extension can be freed at once. The caller owns
  // the one-entry list.
  auto wanted = [](const char* oid, const char* value) {
    X509_EXTENSION* single = San((std::string("otherName:") + oid + ";UTF8:" + value).c_str());
    GENERAL_NAMES* one = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(single));
    X509_EXTENSION_free(single);
    return one;
  };
  struct Case {
    const char* oid;
    const char* value;
    int mode;
    int expected;
  };
  // The rows fix the modes: 1 matches on the OID alone, 2 on the value alone, 3 needs both, and 0
  // finds nothing even for an identical entry.
  const std::vector<Case> cases = {
      {"1.2.3.4", "other", 1, 1}, {"1.2.3.4", "other", 2, 0}, {"1.2.3.4", "other", 3, 0},
      {"1.2.3.9", "v", 2, 1},     {"1.2.3.9", "v", 3, 0},     {"1.2.3.4", "v", 3, 1},
      {"1.2.3.4", "v", 0, 0},
  };
  for (const Case& c : cases) {
    GENERAL_NAMES* one = wanted(c.oid, c.value);
    // This pointer belongs to the list, which therefore has to live until the search is done.
    OTHERNAME* other = sk_GENERAL_NAME_value(one, 0)->d.otherName;
    EXPECT_EQ(SearchSubjectAltName_OtherName(names, other, c.mode), c.expected)
        << c.oid << " " << c.value << " mode " << c.mode;
    GENERAL_NAMES_free(one);
  }
  // Null arguments give -1, distinct from the 0 for no match.
  EXPECT_EQ(SearchSubjectAltName_OtherName(nullptr, nullptr, 1), -1);
  GENERAL_NAMES_free(names);
  X509_EXTENSION_free(ext);
}

}  // namespace

}  // namespace other_name_test
