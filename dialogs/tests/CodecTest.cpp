// The certificate list against Python's plistlib, the protocol's Base64 against coreutils, and the
// applications' texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogsTestKit.h"
#include "jvo/dialogs/AppStrings.h"
#include "jvo/dialogs/Certificate.h"
#include "jvo/dialogs/PropertyList.h"
#include "jvo_testkit/Process.h"

using JVODialogs::Certificate;
using JVODialogs::Generation;
using dialogs_test::B64;
using dialogs_test::WithInput;
namespace tk = jvo_testkit;

namespace {

// The data goes in as pointer and length, so zero bytes inside it count, while the three texts go
// in as C strings and end at their first zero byte. The two default texts are the ones the first
// record of the plistlib comparison expects back.
Certificate Make(const std::string& der, const std::string& subject, int days, bool force,
                 bool warn, const std::string& notAfter = "31.12.2027",
                 const std::string& deadline = "1.12.2027") {
  return Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                     static_cast<uint32_t>(der.size()), subject.c_str(), notAfter.c_str(),
                     deadline.c_str(), days, force, warn);
}

// plistlib's reading of an encoded list: the root's type and size, then per dictionary its keys
// and one line per entry with Python's type name and value (texts in hex).
std::string ReadWithPlistlib(const std::string& encoded) {
  // Keys are printed sorted, so the order of the entries inside a dictionary does not matter to
  // the comparison. Texts are printed in hex because a subject may hold line breaks or quotes that
  // would upset a comparison by lines: the text "1" comes out as "31".
  const char* program =
      "import sys, base64, plistlib\n"
      "items = plistlib.loads(base64.b64decode(sys.stdin.read()))\n"
      "print(type(items).__name__, len(items))\n"
      "for d in items:\n"
      "    print(type(d).__name__, ' '.join(sorted(d)))\n"
      "    for k in sorted(d):\n"
      "        v = d[k]\n"
      "        print(k, type(v).__name__, v.encode('utf-8').hex() if isinstance(v, str) else v)\n";
  // A failing Python run is reported with its error text and the output is still returned.
  // ASSERT_EQ could not stand here, since it returns without a value and this function has to
  // return a string.
  tk::CommandResult r = tk::RunCommand({tk::Python3(), "-c", program}, WithInput(encoded));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Builds the text ReadWithPlistlib prints for one dictionary, so the lines have to stay in the
// sorted order of the keys. The data entry is a plist string that holds Base64, hence the hex of
// the Base64 text rather than of the bytes. An empty text still leaves its line with a blank at
// the end, as in "notAfterStr str ", because Python's print puts a blank before the empty value.
std::string Expected(const std::string& der, const std::string& subject, int days, bool force,
                     bool warn, const std::string& notAfter, const std::string& deadline) {
  // Python writes its truth values with a capital letter.
  auto b = [](bool v) { return std::string(v ? "True" : "False"); };
  return "dict data forceRenew notAfterStr renewDeadlineStr subjectStr validDaysRemaining "
         "warnRenew\n"
         "data str " + tk::ToHex(B64(der)) + "\n" +
         "forceRenew bool " + b(force) + "\n" +
         "notAfterStr str " + tk::ToHex(notAfter) + "\n" +
         "renewDeadlineStr str " + tk::ToHex(deadline) + "\n" +
         "subjectStr str " + tk::ToHex(subject) + "\n" +
         "validDaysRemaining int " + std::to_string(days) + "\n" +
         "warnRenew bool " + b(warn) + "\n";
}

}  // namespace

// Two readers judge the same encoded list: plistlib first, then the project's own decoder. A
// mistake that the encoder and the decoder share would cancel out in the round trip, but not in
// plistlib's reading.
TEST(DialogsCertificateList, OurListReadByPlistlibHasExactlyTheSevenTypedEntries) {
  const std::string der1 = "\x30\x03\x02\x01\x05";  // the list does not judge the bytes
  const std::string der2 = tk::RandomBytes(1000);
  // The subject gathers what XML treats specially: both quotes, angle brackets, an ampersand, the
  // end mark of a CDATA section and line breaks. An XML reader turns a raw CR LF into LF, so in an
  // XML list the carriage return survives only as a character reference.
  const std::string subject = "Jan Novák <a&b> \"q\" 'x' ]]> \r\n\třádek";
  // The days cover a negative number and 2147483647, the largest signed 32-bit value. The second
  // record has two empty texts, which must come back as empty entries and not go missing.
  std::vector<Certificate> list = {Make(der1, subject, -3, true, false),
                                   Make(der2, "Petra", 2147483647, false, true, "", "")};
  std::string encoded;
  ASSERT_EQ(Certificate::encodeCertificateArrayToPropertyList(list, encoded), 0);
  // The permitted characters contain no line break, so the encoded list has to be one unbroken
  // piece of Base64.
  EXPECT_EQ(encoded.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);

  EXPECT_EQ(ReadWithPlistlib(encoded),
            "list 2\n" + Expected(der1, subject, -3, true, false, "31.12.2027", "1.12.2027") +
                Expected(der2, "Petra", 2147483647, false, true, "", ""));

  // Our reader takes back what we wrote.
  std::vector<Certificate> back;
  ASSERT_EQ(Certificate::decodeCertificateArrayFromPropertyList(encoded, back), 0);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].data(), der1);
  EXPECT_EQ(back[0].subjectStr(), subject);
  EXPECT_EQ(back[0].validDaysRemaning(), -3);
  EXPECT_TRUE(back[0].forceRenew());
  EXPECT_FALSE(back[0].warnRenew());
  EXPECT_EQ(back[1].data(), der2);
  EXPECT_EQ(back[1].validDaysRemaning(), 2147483647);
  EXPECT_TRUE(back[1].warnRenew());
}

TEST(DialogsCertificateList, PlistlibListDecodes) {
  const std::string der = tk::RandomBytes(700);
  // The second entry is empty in its data and in all its texts. Decoding accepts it, since the
  // entries are present with the right types; emptiness is refused for the array as a whole, as
  // RefusedLists shows.
  std::string encoded = dialogs_test::PlistlibCertificateList(
      {{der, "Jan Novák & <syn>", "1.2.2026", "1.1.2026", -3, true, false},
       {"", "", "", "", 0, false, true}});
  std::vector<Certificate> list;
  ASSERT_EQ(Certificate::decodeCertificateArrayFromPropertyList(encoded, list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].data(), der);
  EXPECT_EQ(list[0].subjectStr(), "Jan Novák & <syn>");
  EXPECT_EQ(list[0].notAfterStr(), "1.2.2026");
  EXPECT_EQ(list[0].renewDeadlineStr(), "1.1.2026");
  EXPECT_EQ(list[0].validDaysRemaning(), -3);
  EXPECT_TRUE(list[0].forceRenew());
  EXPECT_FALSE(list[0].warnRenew());
  EXPECT_EQ(list[1].data(), "");
  EXPECT_TRUE(list[1].warnRenew());
}

TEST(DialogsCertificateList, RefusedLists) {
  const std::string emptyArray = B64(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array/>\n</plist>\n");
  const std::string dictRoot = B64("<plist version=\"1.0\"><dict/></plist>");
  std::string deep = "<plist>";
  // A reader that calls itself for each nested array would use up the stack at this depth, so the
  // document has to end in the ordinary refusal.
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"no property list", B64("not a property list")},
      {"empty array", emptyArray},
      {"empty array from plistlib", dialogs_test::PlistlibCertificateList({})},
      {"dictionary root", dictRoot},
      {"unterminated", B64("<plist><array><dict><key>data</key><string>AA")},
      {"nested too deep", B64(deep)},
  };
  for (const Case& c : cases) {
    // Both generations refuse the same texts and differ in the code alone: 7 for the newer, 5 for
    // the older. The list is created anew for each call, so the check for emptiness concerns that
    // call.
    for (Generation g : {Generation::Newer, Generation::Older}) {
      std::vector<Certificate> list;
      EXPECT_EQ(Certificate::decodeCertificateArrayFromPropertyList(c.text, list, g),
                g == Generation::Newer ? 7 : 5)
          << c.name;
      EXPECT_TRUE(list.empty()) << c.name;
    }
  }
  // An element that is no dictionary, or an entry of another type, is an exception the
  // application catches.
  for (const char* doc :
       {"<plist><array><string>x</string></array></plist>",
        "<plist><array><dict><key>forceRenew</key><string>yes</string></dict></array></plist>",
        "<plist><array><dict><key>validDaysRemaining</key><integer>4294967296</integer></dict>"
        "</array></plist>"}) {
    // The integer in the last document is 2 to the power of 32. Cut down to 32 bits it would
    // become 0 and look like a valid number of days, so it has to raise the exception instead.
    std::vector<Certificate> list;
    EXPECT_THROW(Certificate::decodeCertificateArrayFromPropertyList(B64(doc), list),
                 JVODialogs::PlistError)
        << doc;
  }
}

TEST(DialogsCertificateList, TextsThatNoPropertyListCanCarryAreRefused) {
  // The first subject ends in a lead byte whose continuation is missing, the second holds a
  // control character that XML 1.0 forbids, and the third spells U+D800 in UTF-8, a surrogate that
  // stands for no character.
  for (const std::string& subject : {std::string("bad \xC3"), std::string("ctl \x01"),
                                     std::string("surrogate \xED\xA0\x80")}) {
    // The preset value shows that a refused call leaves the caller's output as it was, for both
    // generations.
    std::string encoded = "untouched";
    std::vector<Certificate> list = {Make("x", subject, 1, false, false)};
    EXPECT_EQ(Certificate::encodeCertificateArrayToPropertyList(list, encoded), 7);
    EXPECT_EQ(Certificate::encodeCertificateArrayToPropertyList(list, encoded, Generation::Older),
              5);
    EXPECT_EQ(encoded, "untouched");
  }
  // A record's texts must be given.
  EXPECT_THROW(Certificate(nullptr, 0, "s", "n", nullptr, 0, false, false), std::invalid_argument);
}

TEST(DialogsBase64, AgainstCoreutils) {
  // The sizes cover all three remainders of a division by 3, and with them each form of padding.
  // 57 bytes make 76 characters, the width at which coreutils breaks lines by default; with 1000
  // bytes a line break in our text would show.
  for (size_t n : {0, 1, 2, 3, 4, 5, 57, 1000}) {
    const std::string bytes = tk::RandomBytes(n);
    const std::string text = Certificate::dataToBase64String(bytes);
    EXPECT_EQ(text, B64(bytes)) << n;
    EXPECT_EQ(Certificate::b64StringToData(text), bytes) << n;
  }
  struct Case {
    const char* text;
    const char* sameAs;  // what coreutils decodes to the same bytes
  } cases[] = {
      {"SGVs bG8s\nIHdv\r\ncmxk", "SGVsbG8sIHdvcmxk"},  // blanks and line breaks are skipped
      {"SGVsbG8=IHdvcmxk", "SGVsbG8="},                 // the first "=" ends decoding
      {"'L3RtcC9h'", "L3RtcC9h"},                       // the quotes of a file reply
      {"SGVsbA", "SGVsbA=="},                           // a last group without padding
      {"SGVsbG8", "SGVsbG8="},
  };
  // The expected bytes come from a well-formed spelling of the same data, because base64 -d itself
  // refuses input with blanks or quotes in it.
  for (const Case& c : cases)
    EXPECT_EQ(Certificate::b64StringToData(c.text), dialogs_test::UnB64(c.sameAs)) << c.text;
  EXPECT_EQ(Certificate::b64StringToData(""), "");
  // A lone character still writes the byte its six bits begin.
  EXPECT_EQ(Certificate::b64StringToData("SGVsbG8sQ"), "Hello,@");
}

TEST(DialogsAppStrings, LanguagesKeysAndFormats) {
  JVODialogs::AppStrings newer, older(Generation::Older);
  newer.setLanguage(1);
  EXPECT_EQ(newer.getString("yes"), "Ano");
  EXPECT_EQ(newer.getString("no"), "Nie");
  // A language number outside 0 to 2 yields the English texts.
  newer.setLanguage(7);
  EXPECT_EQ(newer.getString("yes"), "Yes");
  // The two blanks at the end belong to the stored text.
  EXPECT_EQ(newer.getString("scrivo"), "Scrivo  ");
  // An unknown key yields an empty text, not an exception.
  EXPECT_EQ(newer.getString("unknown"), "");
  // The version line has one place in every language.
  for (uint64_t l : {0, 1, 2}) {
    newer.setLanguage(l);
    EXPECT_NE(JVODialogs::FormatText(newer.getString("scrivoVersion"), {"9.8"}).find("9.8"),
              std::string::npos);
  }
  // Only the newer application has the PKCS#12 window's texts.
  EXPECT_EQ(newer.getString("browse"), "Browse ...");
  EXPECT_FALSE(older.hasString("browse"));
  EXPECT_TRUE(older.hasString("removeCard"));

  older.setLanguage(0);
  // The arguments fill the places of the sentence from left to right, so the date, the verb, the
  // number and the noun have to come in this order.
  EXPECT_EQ(JVODialogs::FormatText(older.getString("yourCertExpires"),
                                   {"1.2.2026", "zbývají", "3", "dny"}),
            "Platnost vašeho certifikátu vyprší 1.2.2026 (zbývají 3 dny).");
  // Outside text never steers the formatting.
  EXPECT_EQ(JVODialogs::FormatText("%@ and %s %d%%", {"%d%@", "7"}), "%d%@ and %s 7%");
}
