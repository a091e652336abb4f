#include "jvo/ErrorEntry.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>

#include "TraceFixture.h"

namespace error_entry_test {

using jvo_support_test::Take;

namespace {

using ErrorEntries = jvo_support_test::Traced;

TEST_F(ErrorEntries, ArrayGrowsByFourEntries) {
  JVO_ErrorEntryArray* errors = nullptr;
  for (unsigned i = 1; i <= 5; ++i) EXPECT_EQ(JVO_OpenSSL_SetError(&errors, i, 7), i);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors[0], 5u);
  EXPECT_EQ(errors[1], (1u << 16) | 7u);
  EXPECT_EQ(errors[5], (5u << 16) | 7u);
  std::string dump = Dump();
  EXPECT_NE(dump.find("alokace pameti pro 4 prvku"), std::string::npos);
  EXPECT_NE(dump.find("realokace pameti z 4 na 8 prvku"), std::string::npos);
  EXPECT_EQ(dump.find("realokace pameti z 8"), std::string::npos) << "grown once";
  EXPECT_NE(dump.find("5: index=5 reason=7"), std::string::npos);
  free(errors);

  EXPECT_EQ(JVO_OpenSSL_SetError(nullptr, 1, 1), 0u);
  // The reason keeps only its low 16 bits.
  JVO_ErrorEntryArray* one = nullptr;
  JVO_OpenSSL_SetError(&one, 2, 0x10003);
  EXPECT_EQ(one[1], (2u << 16) | 3u);
  free(one);
}

TEST_F(ErrorEntries, PrintedWithNamesOfTheCheckedNameOrExtensions) {
  JVO_ErrorEntryArray* errors = nullptr;
  JVO_OpenSSL_SetError(&errors, 0xFF02, 7);
  JVO_OpenSSL_SetError(&errors, 0xFF6B, 1);
  EXPECT_EQ(Take(JVO_X509Name_PrintErrors(nullptr, errors, nullptr, nullptr)),
            "CN: value\nauthorityInfoAccess: type");
  EXPECT_EQ(Take(JVO_X509Ext_PrintErrors(nullptr, errors, "[%s|%s]", "; ")),
            "[CN|value]; [authorityInfoAccess|type]");
  EXPECT_EQ(JVO_X509Name_PrintErrors(nullptr, errors, "%s only", nullptr), nullptr);
  EXPECT_TRUE(Traces("parametry funkce - entryformat"));
  // Formats that would read more than the two texts are refused too.
  EXPECT_EQ(JVO_X509Name_PrintErrors(nullptr, errors, "%s %s %s", nullptr), nullptr);
  EXPECT_EQ(JVO_X509Name_PrintErrors(nullptr, errors, "%s %d %s", nullptr), nullptr);
  EXPECT_EQ(JVO_X509Name_PrintErrors(nullptr, errors, "%s %*s", nullptr), nullptr);
  EXPECT_EQ(Take(JVO_X509Name_PrintErrors(nullptr, errors, "%-4s%% %.3s", "|")),
            "CN  % val|authorityInfoAccess% typ");
  free(errors);

  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)"a", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"b", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "2.5.4.97", MBSTRING_UTF8, (const unsigned char*)"c", -1, -1,
                             0);
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints,
                                                   "critical,CA:TRUE"));

  struct Case {
    unsigned index, reason;
    const char* withName;
    const char* withExtensions;
  } cases[] = {
      {0, 1, "CN: type", "basicConstraints: type"},
      {1, 2, "O: length", "UNDEF: length"},  // beyond the one extension
      {2, 3, "organizationIdentifier: syntax", "UNDEF: syntax"},
      {3, 4, "UNDEF: unexpected", "UNDEF: unexpected"},
      {0xFF12, 5, "organizationIdentifier: count", "organizationIdentifier: count"},
      {0xFFC7, 6, "ANY: critical", "ANY: critical"},
      {0xFF6E, 8, "subjectAltName: unknown", "subjectAltName: unknown"},
      {0xFF13, 0xFFFF, "UNDEF: unknown", "UNDEF: unknown"},
  };
  for (const Case& c : cases) {
    JVO_ErrorEntryArray* one = nullptr;
    JVO_OpenSSL_SetError(&one, c.index, c.reason);
    EXPECT_EQ(Take(JVO_X509Name_PrintErrors(name, one, nullptr, nullptr)), c.withName);
    EXPECT_EQ(Take(JVO_X509Ext_PrintErrors(exts, one, nullptr, nullptr)), c.withExtensions);
    free(one);
  }

  EXPECT_EQ(Take(JVO_X509Name_PrintErrors(name, nullptr, nullptr, nullptr)), "no error");
  JVO_ErrorEntryArray empty[1] = {0};
  EXPECT_EQ(Take(JVO_X509Ext_PrintErrors(exts, empty, "bad", nullptr)), "no error");
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_NAME_free(name);
}

}  // namespace

}  // namespace error_entry_test
