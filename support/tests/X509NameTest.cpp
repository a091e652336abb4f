/*
 * Tests the JVO_X509Name_* functions, which normalise, convert, sort, hash, search and print X.500
 * names. Names are mostly built in memory from short entry tables, passed to the function under
 * test, and read back as text or DER to compare with literals. Where an independent answer is
 * available, the expected value comes from the iconv or openssl program or from OpenSSL's own
 * digest. Refusals are checked twice over in many places, by the null or -1 result and by the text
 * left in the trace. The print tests also need certificates written to a temporary directory,
 * because the openssl program reads names from files.
 */
#include "jvo/X509Name.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "OwnedText.h"
#include "TraceFixture.h"
#include "X509Tools.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/Process.h"

namespace x509_name_test {

using jvo_support_test::CertPtr;
using jvo_support_test::GenDer;
using jvo_support_test::LoadCert;
using jvo_support_test::MakeCert;
using jvo_support_test::NamePtr;
using jvo_support_test::Openssl;
using jvo_support_test::Own;
using jvo_testkit::RunCommand;
using jvo_testkit::TempDir;
using jvo_testkit::ToHex;

namespace {

// Czech letters in UTF-8.
const std::string kJiri = "Ji\xC5\x99\xC3\xAD \xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD";  // Jiří Žluťoučký
const std::string kVranka = "Zelen\xC3\xA1 vr\xC3\xA1nka";  // Zelená vránka

// Kept an aggregate so that the tables below can be written as brace lists; leaving out the last
// member gives the entry its own RDN.
struct Entry {
  const char* field;  // short name or dotted OID
  int type;           // V_ASN1_* string type
  // For types other than BMPString these bytes are stored unchanged and unchecked, which lets a
  // test put the byte E9 into an IA5String.
  std::string value;  // UTF-8; converted for BMPString
  bool joinPrevious = false;  // same RDN as the entry before
};

// A name with the entries in the given string types, each in an RDN of its own unless joined.
NamePtr MakeName(const std::vector<Entry>& entries) {
  X509_NAME* name = X509_NAME_new();
  for (const Entry& e : entries) {
    std::string bytes = e.value;
    if (e.type == V_ASN1_BMPSTRING) {
      ASN1_STRING* bmp = nullptr;
      // ASN1_mbstring_copy returns the type of the string it made, so success is a positive number
      // and failure is negative.
      EXPECT_GT(ASN1_mbstring_copy(&bmp, reinterpret_cast<const unsigned char*>(e.value.data()),
                                   static_cast<int>(e.value.size()), MBSTRING_UTF8,
                                   B_ASN1_BMPSTRING),
                0);
      // A BMPString holds two bytes per character, high byte first, so the bytes may include zeros
      // and have to be copied by length.
      bytes.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bmp)),
                   static_cast<size_t>(ASN1_STRING_length(bmp)));
      ASN1_STRING_free(bmp);
    }
    // A V_ASN1_* type, unlike an MBSTRING_* one, makes OpenSSL take the bytes as they are and set
    // exactly that string type. The explicit length lets a value contain a NUL. Location -1
    // appends; the last argument is 0 for a new RDN and -1 to join the RDN of the entry before.
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name, e.field, e.type,
                                         reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<int>(bytes.size()), -1,
                                         e.joinPrevious ? -1 : 0),
              1)
        << e.field;
  }
  // Ownership passes to the caller here; until then the name is a plain pointer.
  return NamePtr(name);
}

// Entries as "type:short name=value" (values in UTF-8) and whether each is in an RDN of its own.
std::vector<std::string> Entries(X509_NAME* name) {
  std::vector<std::string> out;
  // A null result from a function under test becomes a readable mismatch in the comparison instead
  // of a crash.
  if (!name) return {"<null>"};
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    unsigned char* utf8 = nullptr;
    // On failure the result is negative and utf8 stays null, which OPENSSL_free accepts.
    int n = ASN1_STRING_to_UTF8(&utf8, v);
    std::string text = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n))
                              : "<bad>";
    OPENSSL_free(utf8);
    out.push_back(std::string(ASN1_tag2str(ASN1_STRING_type(v))) + ":" +
                  OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))) + "=" + text);
    // The set number is the index of the RDN, counted from 0. It equals the entry index throughout
    // only when no two entries share an RDN: if entry 1 were joined to entry 0, its set would be 0
    // and the check would fail.
    EXPECT_EQ(X509_NAME_ENTRY_set(e), i) << "entry " << i << " shares an RDN";
  }
  return out;
}

// The UTF-8 text in ISO-8859-2, as iconv writes it.
std::string Latin2(const std::string& text) {
  jvo_testkit::CommandOptions options;
  options.input = text;
  jvo_testkit::CommandResult r = RunCommand({"iconv", "-f", "UTF-8", "-t", "ISO-8859-2"}, options);
  // iconv fails on a character that ISO-8859-2 lacks, so callers must pass only text that fits.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The reference digest for the tests, taken straight from OpenSSL over bytes the test has put
// together itself, so that it does not depend on the functions being tested.
std::string Sha1Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr);
  return ToHex(std::string(reinterpret_cast<char*>(md), n));
}

std::string Der(X509_NAME* name) {
  unsigned char* der = nullptr;
  // With a null der pointer OpenSSL allocates the buffer itself, and the caller must free it with
  // OPENSSL_free.
  int n = i2d_X509_NAME(name, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

class X509Name : public jvo_support_test::X509Traced {};

// ---- normalising and conversion ----

TEST_F(X509Name, NormalizingCollapsesRunsInEveryStringType) {
  const unsigned long blanks[] = {' ', '\t'};
  // Runs at either end vanish and inner runs shrink to one replacement: the four blanks before
  // "a.s." become one space. CN is joined to the OU entry that gets dropped, and must still come
  // out in an RDN of its own.
  NamePtr name = MakeName({
      {"C", V_ASN1_PRINTABLESTRING, "CZ"},
      {"O", V_ASN1_UTF8STRING, "  " + kVranka + " \t  a.s.  "},
      {"OU", V_ASN1_IA5STRING, "\t"},  // only blanks: dropped
      {"CN", V_ASN1_BMPSTRING, " " + kJiri + "  ", true},
      {"L", V_ASN1_IA5STRING, "Praha  \t1"},
  });
  // Taken before the call so that the last check can prove the source name is left untouched.
  std::string before = Der(name.get());
  NamePtr normalized(JVO_X509Name_Normalizing(name.get(), blanks, 2, ' '));
  EXPECT_EQ(Entries(normalized.get()),
            (std::vector<std::string>{"PRINTABLESTRING:C=CZ", "UTF8STRING:O=" + kVranka + " a.s.",
                                      "BMPSTRING:CN=" + kJiri, "IA5STRING:L=Praha 1"}));
  EXPECT_EQ(Der(name.get()), before);

  // The replacement may be longer than the runs it replaces.
  const unsigned long space[] = {' '};
  NamePtr utf8 = MakeName({{"CN", V_ASN1_UTF8STRING, "a b c"}});
  // U+2013 takes three bytes in UTF-8, so the five bytes of "a b c" grow to nine, and an output
  // buffer of the input's size would be too small.
  NamePtr dashed(JVO_X509Name_Normalizing(utf8.get(), space, 1, 0x2013));
  // The literals are split after \x93 because the letters b and c are hexadecimal digits and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(Entries(dashed.get()),
            std::vector<std::string>{"UTF8STRING:CN=a\xE2\x80\x93" "b\xE2\x80\x93" "c"});
  NamePtr bmp = MakeName({{"CN", V_ASN1_BMPSTRING, "a b"}});
  NamePtr bmpDashed(JVO_X509Name_Normalizing(bmp.get(), space, 1, 0x2013));
  EXPECT_EQ(Entries(bmpDashed.get()), std::vector<std::string>{"BMPSTRING:CN=a\xE2\x80\x93" "b"});
}

TEST_F(X509Name, NormalizingRefusesWhatTheStringTypeCannotHold) {
  const unsigned long space[] = {' '};
  // Each case pairs a string type with a replacement character and the trace expected for it. The
  // trace gives the character in decimal, so 0x2013 appears as 8211. PrintableString is reported
  // under the IA5String limit, and the T61String case fails on its type although a space would
  // fit.
  struct Case {
    int type;
    unsigned long onechar;
    const char* trace;
  } cases[] = {
      {V_ASN1_PRINTABLESTRING, 0x2013, "znak onechar=8211 je mimo rozsah IA5String"},
      {V_ASN1_IA5STRING, 0x100, "znak onechar=256 je mimo rozsah IA5String"},
      {V_ASN1_BMPSTRING, 0x1F600, "znak onechar=128512 je mimo rozsah BMPString"},
      {V_ASN1_T61STRING, ' ', "nepodporovany typ polozky DN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    ResetTrace();
    // The double space gives the function a run to replace, so the replacement character really
    // matters.
    NamePtr name = MakeName({{"CN", c.type, "a  b"}});
    EXPECT_EQ(JVO_X509Name_Normalizing(name.get(), space, 1, c.onechar), nullptr);
    EXPECT_TRUE(Traces(c.trace));
  }
  NamePtr name = MakeName({{"CN", V_ASN1_UTF8STRING, "x"}});
  // An empty list of blanks and a null list are both refused. The trace check after them needs the
  // message from only one of the two calls.
  EXPECT_EQ(JVO_X509Name_Normalizing(name.get(), space, 0, ' '), nullptr);
  EXPECT_EQ(JVO_X509Name_Normalizing(name.get(), nullptr, 1, ' '), nullptr);
  EXPECT_TRUE(Traces("parametry funkce"));
}

TEST_F(X509Name, ConversionGivesUtf8StringsOfTheSameText) {
  // CN shares an RDN with emailAddress here, while Entries requires the converted name to have
  // each entry in an RDN of its own.
  NamePtr name = MakeName({
      {"C", V_ASN1_PRINTABLESTRING, "CZ"},
      {"emailAddress", V_ASN1_IA5STRING, "a@b.cz"},
      {"CN", V_ASN1_BMPSTRING, kJiri, true},
      {"O", V_ASN1_UTF8STRING, kVranka},
  });
  NamePtr utf8(JVO_X509Name_ConversionToUTF8(name.get()));
  EXPECT_EQ(Entries(utf8.get()),
            (std::vector<std::string>{"UTF8STRING:C=CZ", "UTF8STRING:emailAddress=a@b.cz",
                                      "UTF8STRING:CN=" + kJiri, "UTF8STRING:O=" + kVranka}));
  // One-byte strings are read as Latin-1.
  NamePtr latin = MakeName({{"L", V_ASN1_IA5STRING, "Br\xE9"}});
  NamePtr converted(JVO_X509Name_ConversionToUTF8(latin.get()));
  ASSERT_TRUE(converted);
  // Reads the stored bytes directly, without the conversion that Entries does, so the check covers
  // the encoding itself: the single byte E9 must have become C3 A9.
  const ASN1_STRING* v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(converted.get(), 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                        static_cast<size_t>(ASN1_STRING_length(v))),
            "Br\xC3\xA9");

  NamePtr teletex = MakeName({{"CN", V_ASN1_T61STRING, "x"}});
  EXPECT_EQ(JVO_X509Name_ConversionToUTF8(teletex.get()), nullptr);
  EXPECT_TRUE(Traces("nepodporovany typ polozky DN"));
}

TEST_F(X509Name, DiacriticsComeBackToTheCompanyName) {
  NamePtr name = MakeName({
      {"C", V_ASN1_PRINTABLESTRING, "CZ"},
      {"O", V_ASN1_PRINTABLESTRING, "Zelena vranka a.s."},
      {"OU", V_ASN1_PRINTABLESTRING, "Zelena vranka"},  // only organizationName is mended
      {"serialNumber", V_ASN1_PRINTABLESTRING, "123"},
  });
  // Only the words "Zelena vranka" are replaced and the rest of the value, " a.s.", is kept. OU
  // has the same words and keeps its plain letters, yet its type still changes to UTF8String,
  // while C and serialNumber stay PrintableString.
  NamePtr mended(JVO_X509Name_AddDiacritics(name.get()));
  EXPECT_EQ(Entries(mended.get()),
            (std::vector<std::string>{"PRINTABLESTRING:C=CZ", "UTF8STRING:O=" + kVranka + " a.s.",
                                      "UTF8STRING:OU=Zelena vranka",
                                      "PRINTABLESTRING:serialNumber=123"}));
  EXPECT_TRUE(Traces("nahrada hodnoty polozky organizationName: 'Zelena vranka' -> '" + kVranka +
                     "'"));
  // The trace also holds the whole resulting name on one line.
  EXPECT_TRUE(Traces("C=CZ,O=" + kVranka + " a.s.,OU=Zelena vranka,serialNumber=123"));
}

// ---- sorting and digests ----

TEST_F(X509Name, SortFollowsTheAttributeOrderThenTheValues) {
  // The OU values arrive as B, AB, A and must leave as A, AB, B, so the string type has no say in
  // the order. "A" is also joined to the C entry, and sorting must separate them.
  NamePtr name = MakeName({
      {"OU", V_ASN1_UTF8STRING, "B"},
      {"O", V_ASN1_UTF8STRING, "Org"},
      {"CN", V_ASN1_UTF8STRING, "Name"},
      {"OU", V_ASN1_PRINTABLESTRING, "AB"},
      {"C", V_ASN1_PRINTABLESTRING, "CZ"},
      {"OU", V_ASN1_UTF8STRING, "A", true},
      {"2.5.4.97", V_ASN1_UTF8STRING, "NTRCZ-1"},
  });
  NamePtr sorted(JVO_X509Name_Sort(name.get(), nullptr));
  EXPECT_EQ(Entries(sorted.get()),
            (std::vector<std::string>{"PRINTABLESTRING:C=CZ", "UTF8STRING:CN=Name",
                                      "UTF8STRING:O=Org", "UTF8STRING:organizationIdentifier=NTRCZ-1",
                                      "UTF8STRING:OU=A", "PRINTABLESTRING:OU=AB",
                                      "UTF8STRING:OU=B"}));

  // Exclusions: a whole type, or values that agree with a prefix over the shorter length.
  const JVO_X509NameExclusion exclusions[] = {
      {"2.5.4.97", nullptr}, {"2.5.4.11", "ABC"}, {nullptr, nullptr}};
  // Against "ABC", the value "A" is compared over one character and "AB" over two, so both agree
  // and are left out; "B" differs at the first character and stays.
  NamePtr less(JVO_X509Name_Sort(name.get(), exclusions));
  EXPECT_EQ(Entries(less.get()),
            (std::vector<std::string>{"PRINTABLESTRING:C=CZ", "UTF8STRING:CN=Name",
                                      "UTF8STRING:O=Org", "UTF8STRING:OU=B"}));
}

TEST_F(X509Name, SortRefusesAttributesOutsideItsOrderUnlessExcluded) {
  NamePtr name = MakeName({{"CN", V_ASN1_UTF8STRING, "Name"},
                           {"description", V_ASN1_UTF8STRING, "Something"}});
  EXPECT_EQ(JVO_X509Name_Sort(name.get(), nullptr), nullptr);
  EXPECT_TRUE(Traces("interni chyba - nepodporovana polozka description"));
  // "Some" does agree with the start of "Something", but an exclusion by value does not make an
  // unsupported attribute acceptable. Only excluding the whole type does.
  const JVO_X509NameExclusion byPrefix[] = {{"2.5.4.13", "Some"}, {nullptr, nullptr}};
  EXPECT_EQ(JVO_X509Name_Sort(name.get(), byPrefix), nullptr);

  const JVO_X509NameExclusion whole[] = {{"2.5.4.13", nullptr}, {nullptr, nullptr}};
  unsigned char md[20];
  // The result is the number of bytes hashed, not the digest length: "Name" is all that remains,
  // hence 4.
  EXPECT_EQ(JVO_X509Name_SHA1_SortDNInUTF8(name.get(), md, sizeof md, whole), 4);
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(md), 20)), Sha1Hex("Name"));
}

TEST_F(X509Name, SortedDigestsIgnoreOrderAndStringTypes) {
  // The two names hold the same values in a different order, and CN and O in different string
  // types.
  NamePtr a = MakeName({{"C", V_ASN1_PRINTABLESTRING, "CZ"},
                        {"O", V_ASN1_PRINTABLESTRING, "Org"},
                        {"CN", V_ASN1_BMPSTRING, kJiri}});
  NamePtr b = MakeName({{"CN", V_ASN1_UTF8STRING, kJiri},
                        {"O", V_ASN1_UTF8STRING, "Org"},
                        {"C", V_ASN1_PRINTABLESTRING, "CZ"}});
  // The hashed text is the sorted values in UTF-8, C then CN then O, with nothing between them: 2
  // + 20 + 3 = 25 bytes.
  const std::string values = "CZ" + kJiri + "Org";
  unsigned char mdA[20], mdB[20];
  // ASSERT is needed because the digest buffers are uninitialised; after a failed call the
  // comparisons below would read them unset.
  ASSERT_EQ(JVO_X509Name_SHA1_SortDNInUTF8(a.get(), mdA, 20, nullptr),
            static_cast<int>(values.size()));
  ASSERT_EQ(JVO_X509Name_SHA1_SortDNInUTF8(b.get(), mdB, 20, nullptr),
            static_cast<int>(values.size()));
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(mdA), 20)), Sha1Hex(values));
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(mdB), 20)), Sha1Hex(values));

  // The identification is appended after the last value, adding its 4 bytes to the count.
  ASSERT_EQ(JVO_X509Name_SHA1_SortDNInUTF8AndIdentification(a.get(), "ID-7", mdA, 20),
            static_cast<int>(values.size() + 4));
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(mdA), 20)), Sha1Hex(values + "ID-7"));

  // The DER digest sees the differences.
  std::string derA = Der(a.get()), derB = Der(b.get());
  // This function hashes the encoded name as it stands, so entry order and string types count, and
  // the result is the length of the DER.
  ASSERT_EQ(JVO_X509Name_SHA1(a.get(), mdA, 20), static_cast<int>(derA.size()));
  ASSERT_EQ(JVO_X509Name_SHA1(b.get(), mdB, 20), static_cast<int>(derB.size()));
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(mdA), 20)), Sha1Hex(derA));
  EXPECT_NE(ToHex(std::string(reinterpret_cast<char*>(mdA), 20)),
            ToHex(std::string(reinterpret_cast<char*>(mdB), 20)));

  // Nothing left to hash still gives a digest.
  NamePtr empty(X509_NAME_new());
  // A result of 0 is a success here; failure is -1.
  ASSERT_EQ(JVO_X509Name_SHA1_SortDNInUTF8(empty.get(), mdA, 20, nullptr), 0);
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(mdA), 20)), Sha1Hex(""));

  // SHA-1 needs 20 bytes, so a buffer of 19 is refused. A null identification is refused as well.
  EXPECT_EQ(JVO_X509Name_SHA1(a.get(), mdA, 19), -1);
  EXPECT_EQ(JVO_X509Name_SHA1_SortDNInUTF8AndIdentification(a.get(), nullptr, mdA, 20), -1);
  EXPECT_TRUE(Traces("parametry funkce"));
}

TEST_F(X509Name, FindEntryMatchesTypeAndValuePrefix) {
  NamePtr name = MakeName({{"serialNumber", V_ASN1_PRINTABLESTRING, "1"},
                           {"CN", V_ASN1_UTF8STRING, "Name"},
                           {"serialNumber", V_ASN1_PRINTABLESTRING, "123"}});
  // The start index is inclusive and a negative one counts as 0. The prefix must fit wholly in the
  // value: "12" skips the entry "1" at index 0 and finds "123" at index 2, unlike the exclusions
  // of the sort, which compare over the shorter length. The attribute must be given as a dotted
  // OID, since the short name finds nothing.
  struct Case {
    const char* oid;
    const char* prefix;
    int from;
    int expected;
  } cases[] = {
      {"2.5.4.5", "12", 0, 2}, {"2.5.4.5", nullptr, 0, 0}, {"2.5.4.5", nullptr, 1, 2},
      {"2.5.4.5", nullptr, -5, 0}, {"2.5.4.5", "2", 0, -1}, {"2.5.4.5", nullptr, 3, -1},
      {"2.5.4.3", "Na", 0, 1}, {"serialNumber", nullptr, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oid) + " " + (c.prefix ? c.prefix : "-") + " " +
                 std::to_string(c.from));
    EXPECT_EQ(JVO_X509Name_FindEntry(name.get(), c.oid, c.prefix, c.from), c.expected);
  }
  EXPECT_TRUE(Traces("oid='2.5.4.5' prefix='12' indexfrom=0"));
  EXPECT_TRUE(Traces("index=2"));
}

// ---- items and printing ----

TEST_F(X509Name, ItemsComeInTheRequestedCodePage) {
  NamePtr name = MakeName({{"C", V_ASN1_PRINTABLESTRING, "CZ"},
                           {"CN", V_ASN1_BMPSTRING, kJiri},
                           {"O", V_ASN1_UTF8STRING, kVranka + " \xE2\x82\xAC"}});  // euro sign
  // One replacement character stands for one character and not for one byte: the two-byte letters
  // and the three-byte euro sign each become a single question mark in ASCII.
  struct Case {
    const char* codePage;
    std::vector<std::string> values;
  } cases[] = {
      {"UTF-8", {"CZ", kJiri, kVranka + " \xE2\x82\xAC"}},
      {"ASCII", {"CZ", "Ji?? ?lu?ou?k?", "Zelen? vr?nka ?"}},
      {"ISO-8859-2", {"CZ", "", ""}},
  };
  // ISO-8859-2 as iconv writes it (the euro sign is not in it).
  cases[2].values[1] = Latin2(kJiri);
  // The euro sign's replacement is added by hand, because Latin2 would fail on the sign itself.
  cases[2].values[2] = Latin2(kVranka) + " ?";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    JVO_X509NameItem** items = JVO_X509Name_GetItems(name.get(), c.codePage, '?');
    ASSERT_NE(items, nullptr);
    std::vector<std::string> oids, values;
    // The array ends with a null pointer.
    for (JVO_X509NameItem** p = items; *p; ++p) {
      oids.push_back((*p)->oid);
      values.push_back((*p)->value);
    }
    // The strings have been copied by now, so the items can be freed before the comparisons.
    JVO_X509Name_FreeItems(items);
    EXPECT_EQ(oids, (std::vector<std::string>{"2.5.4.6", "2.5.4.3", "2.5.4.10"}));
    EXPECT_EQ(values, c.values);
  }
  EXPECT_TRUE(Traces("pocet polozek DN: 3"));
  // An unknown code page gives null rather than an empty list, and the failing iconv_open shows in
  // the trace.
  EXPECT_EQ(JVO_X509Name_GetItems(name.get(), "NO-SUCH-CODEPAGE", '?'), nullptr);
  EXPECT_TRUE(Traces("iconv_open, errno=\""));
  JVO_X509Name_FreeItems(nullptr);
}

// The flags of the crypto library's X.500 texts: values with special characters in quotes.
constexpr unsigned long kQuoted = XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_ESC_QUOTE;

// What `openssl x509 -subject` prints with RFC 2253's options in the certificate's own order,
// the characters outside ASCII as themselves; with use_quote as with kQuoted.
std::string OpensslSubject(const std::string& pem, bool quoted) {
  std::string out = Openssl({"x509", "-in", pem, "-noout", "-subject", "-nameopt",
                             std::string("RFC2253,-dn_rev,-esc_msb") + (quoted ? ",use_quote" : "")});
  EXPECT_EQ(out.rfind("subject=", 0), 0u) << out;
  // Cuts the 8 characters of "subject=" and the final newline: "subject=O=x" with its newline has
  // 12 characters, and 12 - 9 leaves the 3 of "O=x".
  return out.substr(8, out.size() - 9);
}

// A certificate with this subject (self-signed, P-256), for the openssl program.
std::string CertWithSubject(const TempDir& dir, X509_NAME* name) {
  // Generated once and shared by the certificates of the whole run; it is never freed.
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  // Gives each certificate its own serial number and file name, so files in one directory do not
  // overwrite each other.
  static int counter = 0;
  CertPtr cert(X509_new());
  // X.509 numbers versions from 0, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++counter);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  // OpenSSL copies the name here and for the issuer, so the caller keeps its own.
  X509_set_subject_name(cert.get(), name);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  // Signing comes last because the signature covers the fields set above.
  EXPECT_GT(X509_sign(cert.get(), key, EVP_sha256()), 0);
  const std::string path = dir / ("named" + std::to_string(counter) + ".pem");
  BIO* bio = BIO_new_file(path.c_str(), "w");
  EXPECT_EQ(PEM_write_bio_X509(bio, cert.get()), 1);
  // Closing the file writes out what is still buffered, which must happen before the openssl
  // program opens it.
  BIO_free(bio);
  return path;
}

TEST_F(X509Name, PrintMatchesOpensslsRfc2253TextWithTheCharactersThemselves) {
  TempDir dir;
  // The escaped plus ends up as a character of the OU value, which reads R&D + "Q"; x\y in the
  // certificate. The plain plus before serialNumber puts that attribute into the same RDN as CN.
  const std::string subject =
      "/C=CZ/O=" + kVranka + ", a.s./OU=R&D \\+ \"Q\"; x\\\\y/CN=" + kJiri + "+serialNumber=123";
  struct Case {
    const char* name;
    const char* config;
  } cases[] = {{"utf8", "string_mask = utf8only"}, {"bmp", "string_mask = MASK:0x800"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pem = MakeCert(dir, c.name, subject, {}, c.config);
    CertPtr cert = LoadCert(pem);
    ASSERT_TRUE(cert);
    // The name belongs to the certificate, so cert must outlive its use.
    X509_NAME* name = X509_get_subject_name(cert.get());
    const ASN1_STRING* o = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 1));
    EXPECT_EQ(ASN1_STRING_type(o),
              std::string(c.name) == "bmp" ? V_ASN1_BMPSTRING : V_ASN1_UTF8STRING);

    std::string expected = OpensslSubject(pem, false);
    EXPECT_EQ(Own(JVO_X509Name_Print(name, "UTF-8", 0)), expected);
    // Pins the openssl output to a literal as well. serialNumber comes before CN because DER sorts
    // the members of an RDN by their encoding, and the shorter entry has the smaller length byte.
    EXPECT_EQ(expected, "C=CZ,O=" + kVranka + "\\, a.s.,OU=R&D \\+ \\\"Q\\\"\\; x\\\\y,serialNumber=123+CN=" +
                            kJiri);
    EXPECT_EQ(Own(JVO_X509Name_Print(name, "ISO-8859-2", 0)), Latin2(expected));
    std::string quoted = OpensslSubject(pem, true);
    EXPECT_EQ(Own(JVO_X509Name_Print(name, "UTF-8", kQuoted)), quoted);
    // Inside quotes the comma, plus and semicolon stand bare, but the quote and the backslash are
    // still escaped. CN has no special characters and gets no quotes.
    EXPECT_EQ(quoted, "C=CZ,O=\"" + kVranka + ", a.s.\",OU=\"R&D + \\\"Q\\\"; x\\\\y\",serialNumber=123+CN=" +
                          kJiri);
  }
  // With ASN1_STRFLGS_ESC_QUOTE a value with special characters comes in double quotes.
  NamePtr name = MakeName({{"O", V_ASN1_UTF8STRING, "A, B"}});
  EXPECT_EQ(Own(JVO_X509Name_Print(name.get(), "UTF-8", 0)), "O=A\\, B");
  EXPECT_EQ(Own(JVO_X509Name_Print(name.get(), "UTF-8",
                                   XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_ESC_QUOTE)),
            "O=\"A, B\"");
  // An unknown attribute type is dumped as DER in hexadecimal.
  NamePtr unknown = MakeName({{"1.2.3.4", V_ASN1_UTF8STRING, "x"}});
  // 0C is the tag of UTF8String, 01 the length and 78 the letter x.
  EXPECT_EQ(Own(JVO_X509Name_Print(unknown.get(), "UTF-8", 0)), "1.2.3.4=#0C0178");
  NamePtr czech = MakeName({{"CN", V_ASN1_UTF8STRING, kJiri}});
  // Printing has no replacement character, unlike fetching the items, so a letter missing from the
  // code page makes the whole call return null.
  EXPECT_EQ(JVO_X509Name_Print(czech.get(), "ASCII", 0), nullptr);
  EXPECT_EQ(JVO_X509Name_Print(nullptr, "UTF-8", 0), nullptr);
}

// Pairs of different names that a text without escapes would show alike: each prints as the
// openssl program prints it, and the two texts differ, with and without quotes.
TEST_F(X509Name, DifferentNamesNeverPrintAlike) {
  TempDir dir;
  // Put between quotes without escaping, this one value would read as three separate attributes:
  // CN, O and L.
  const std::string spoof = "Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1";
  // A common name whose value is a SEQUENCE, no string, as `openssl asn1parse -genconf` encodes it.
  const std::string sequence = GenDer(dir,
                                    "asn1 = SEQUENCE:rdns\n[rdns]\nrdn = SET:rdn\n[rdn]\natv = SEQUENCE:atv\n"
                                    "[atv]\ntype = OID:commonName\nvalue = SEQUENCE:inner\n[inner]\nn = INTEGER:1\n");
  const unsigned char* der = reinterpret_cast<const unsigned char*>(sequence.data());
  // d2i_X509_NAME moves the pointer it is given, so it gets der and not the string's own data
  // pointer.
  NamePtr sequenceName(d2i_X509_NAME(nullptr, &der, static_cast<long>(sequence.size())));
  ASSERT_TRUE(sequenceName);
  struct Pair {
    const char* what;
    std::vector<Entry> first, second;
    // Needed because MakeName can only build string values. The pointer is borrowed: sequenceName
    // owns the name and has to outlive the table.
    X509_NAME* secondName = nullptr;  // in place of second
  } pairs[] = {
      {"one common name holding a whole forged name",
       {{"CN", V_ASN1_UTF8STRING, spoof}},
       {{"CN", V_ASN1_UTF8STRING, "Mallory, Evil"},
        {"O", V_ASN1_UTF8STRING, "Ministry, Justice"},
        {"L", V_ASN1_UTF8STRING, "Praha, 1"}}},
      {"a comma in a value",
       {{"CN", V_ASN1_UTF8STRING, "a,O=b"}},
       {{"CN", V_ASN1_UTF8STRING, "a"}, {"O", V_ASN1_UTF8STRING, "b"}}},
      {"a plus in a value",
       {{"CN", V_ASN1_UTF8STRING, "a+O=b"}},
       {{"CN", V_ASN1_UTF8STRING, "a"}, {"O", V_ASN1_UTF8STRING, "b", true}}},
      {"quotes around two RDNs",
       {{"CN", V_ASN1_UTF8STRING, "a,O=b"}},
       {{"CN", V_ASN1_UTF8STRING, "\"a"}, {"O", V_ASN1_UTF8STRING, "b\""}}},
      {"a backslash before a comma",
       {{"CN", V_ASN1_UTF8STRING, "a\\,O=b"}},
       {{"CN", V_ASN1_UTF8STRING, "a\\"}, {"O", V_ASN1_UTF8STRING, "b"}}},
      {"a number sign against a value that is no string",
       {{"CN", V_ASN1_UTF8STRING, "#3003020101"}},
       {},
       sequenceName.get()},
      {"a NUL in a value",
       {{"CN", V_ASN1_UTF8STRING, std::string("Mallory\0, Evil", 14)}},
       {{"CN", V_ASN1_UTF8STRING, "Mallory"}}},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    // Duplicating the borrowed name gives second a copy of its own to free; release() makes both
    // branches plain pointers.
    NamePtr first = MakeName(p.first), second(p.secondName ? X509_NAME_dup(p.secondName) : MakeName(p.second).release());
    const std::string firstPem = CertWithSubject(dir, first.get()), secondPem = CertWithSubject(dir, second.get());
    for (bool quoted : {false, true}) {
      SCOPED_TRACE(quoted ? "quoted" : "escaped");
      // The flags and the quoted argument of OpensslSubject must change together, or the two texts
      // would follow different rules.
      const unsigned long flags = quoted ? kQuoted : 0;
      const std::string a = Own(JVO_X509Name_Print(first.get(), "UTF-8", flags));
      const std::string b = Own(JVO_X509Name_Print(second.get(), "UTF-8", flags));
      // Being different is not enough on its own, so each text must also equal what openssl prints
      // for the same name.
      EXPECT_NE(a, b);
      EXPECT_EQ(a, OpensslSubject(firstPem, quoted));
      EXPECT_EQ(b, OpensslSubject(secondPem, quoted));
    }
  }
  // The forged name against the genuine one, as the crypto library's texts show them.
  NamePtr forged = MakeName(pairs[0].first), genuine = MakeName(pairs[0].second);
  // The escaped inner quotes keep the forged text a single CN value, where the genuine name closes
  // its quotes before each comma that separates attributes.
  EXPECT_EQ(Own(JVO_X509Name_Print(forged.get(), "UTF-8", kQuoted)),
            "CN=\"Mallory, Evil\\\",O=\\\"Ministry, Justice\\\",L=\\\"Praha, 1\"");
  EXPECT_EQ(Own(JVO_X509Name_Print(genuine.get(), "UTF-8", kQuoted)),
            "CN=\"Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1\"");
  EXPECT_EQ(Own(JVO_X509Name_Print(forged.get(), "UTF-8", 0)),
            "CN=Mallory\\, Evil\\\"\\,O=\\\"Ministry\\, Justice\\\"\\,L=\\\"Praha\\, 1");
  EXPECT_EQ(Own(JVO_X509Name_Print(genuine.get(), "UTF-8", 0)), "CN=Mallory\\, Evil,O=Ministry\\, Justice,L=Praha\\, 1");
}

}  // namespace

}  // namespace x509_name_test
