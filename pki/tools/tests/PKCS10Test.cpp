/*
 * Builds PKCS#10 certificate requests and judges them by what the openssl program reads back from
 * them. A test adds records to a PKCS10, Build signs them with the fixture's RSA key and writes
 * req.der, and Verified, Asn1Text and FindExtension then read that file. Build therefore has to
 * come first, and after a refused Build the file still holds the last good request. Bad arguments
 * are answered by the adding call itself, while a record that cannot be encoded surfaces later as
 * kBuildFailed from CreatePKCS10. A failed call must leave the caller's output vector as it was.
 */
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/PKCS10.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PkiTestSupport.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo_testkit/Process.h"

using JVOPkiLib::PKCS10;
using pkitest::Openssl;
using pkitest::Str;
using namespace JVOPkiLib::PkiCodes;

namespace {

using Key = JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free>;

// ASSERT_NE needs a function returning void, so a file that does not open is reported without
// stopping the test and an empty Key comes back. A file that opens but holds no PEM key of the
// wanted sort gives an empty Key without a report; a caller that depends on it checks the pointer.
Key ReadKey(const std::string& path, bool publicOnly = false) {
  FILE* f = std::fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return nullptr;
  EVP_PKEY* key = publicOnly ? PEM_read_PUBKEY(f, nullptr, nullptr, nullptr)
                             : PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return Key(key);
}

// One line of `openssl asn1parse`.
struct Asn1 {
  // Position of the element's tag in the DER. The content begins at offset + header, and length
  // counts the content octets alone.
  long offset = 0;
  int depth = 0, header = 0;
  long length = 0;
  std::string kind;   // "BMPSTRING", "OBJECT", "cont [ 7 ]", ...
  std::string value;  // after the ":" of the line
};

// A line like "10:d=3  hl=2 l=   3 prim: OBJECT   :commonName" gives offset 10, depth 3, header 2,
// length 3, kind "OBJECT" and value "commonName".
std::vector<Asn1> Parse(const std::string& text) {
  std::vector<Asn1> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Asn1 a;
    // All four numbers must be read, otherwise the line describes no element and is skipped.
    if (std::sscanf(line.c_str(), " %ld:d=%d hl=%d l=%ld", &a.offset, &a.depth, &a.header, &a.length) != 4)
      continue;
    // The first "l=" found is the one inside "hl=", which is already past the colon after the
    // offset. The next ": " then ends "prim: " or "cons: ", and the kind starts two characters
    // later.
    const size_t kind = line.find(": ", line.find("l=")) + 2;
    // An element printed without a value has no further colon, and its kind then runs to the end
    // of the line.
    const size_t colon = line.find(':', kind);
    a.kind = line.substr(kind, colon == std::string::npos ? std::string::npos : colon - kind);
    // The program pads the kind with blanks to a fixed column; without trimming, comparisons such
    // as kind == "OBJECT" would fail.
    a.kind.erase(a.kind.find_last_not_of(' ') + 1);
    if (colon != std::string::npos) a.value = line.substr(colon + 1);
    out.push_back(a);
  }
  return out;
}

class PKCS10Test : public ::testing::Test {
 protected:
  // The key file is shared by the whole process, but each test reads its own key object from it
  // and has its own folder for requests.
  void SetUp() override { key = ReadKey(pkitest::SharedKey()); }

  // Builds and writes the request; its result.
  int Build(const PKCS10& request, const char* digest = "2.16.840.1.101.3.4.2.1") {
    // The marker shows whether CreatePKCS10 wrote to its output: after a refusal der must still be
    // this one octet, which is no possible request.
    der = {0xEE};
    const int result = request.CreatePKCS10(key.get(), digest, der);
    if (result == 0) jvo_testkit::WriteFile(dir / "req.der", Str(der));
    return result;
  }
  std::string Asn1Text(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"asn1parse", "-inform", "DER", "-in", "req.der"};
    args.insert(args.end(), more.begin(), more.end());
    return Openssl(dir.path(), args);
  }
  // `openssl req -verify -text`: the text; fails the test unless the signature verifies.
  std::string Verified() {
    // Run directly, not through Openssl(), because the verification message goes to stderr and
    // Openssl() returns stdout alone. In the name options, -esc_msb leaves UTF-8 letters such as
    // "á" unescaped and -dn_rev prints the attributes in encoded order, which RFC2253 would
    // reverse.
    jvo_testkit::CommandOptions options;
    options.workDir = dir.path();
    jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
        {"openssl", "req", "-inform", "DER", "-in", "req.der", "-verify", "-noout", "-text",
         "-nameopt", "RFC2253,-esc_msb,-dn_rev"},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("self-signature verify OK"), std::string::npos) << r.err;
    return r.out;
  }
  // The extension value (the OCTET STRING after the extension's OID and critical flag).
  struct Extension {
    // Both stay false for an absent extension, so a false critical alone does not prove that the
    // extension is there.
    bool found = false, critical = false;
    // Offset of the OCTET STRING's own tag, the form -strparse expects when it parses the content
    // inside.
    long valueOffset = 0;
    // The content as upper-case hex digits, with the tag and length of the inner value included.
    std::string hex;
  };
  Extension FindExtension(const std::string& name) {
    const std::vector<Asn1> items = Parse(Asn1Text());
    Extension e;
    // Stops one short of the end because the element after the OID is read too. The name is the
    // long one asn1parse prints, and the first match wins.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
      if (items[i].kind != "OBJECT" || items[i].value != name) continue;
      e.found = true;
      size_t v = i + 1;
      // DER leaves out a critical flag that is false, so the BOOLEAN is present just for critical
      // extensions and the value moves one element on.
      if (items[v].kind == "BOOLEAN") {
        e.critical = items[v].value == "255";
        ++v;
      }
      e.valueOffset = items[v].offset;
      // Without a colon in the value, find gives npos, and npos + 1 wraps to 0, so the whole value
      // is taken.
      e.hex = items[v].value.substr(items[v].value.find(':') + 1);
      break;
    }
    return e;
  }

  jvo_testkit::TempDir dir;
  Key key;
  std::vector<unsigned char> der;
};

TEST_F(PKCS10Test, SignedRequestWithEveryField) {
  PKCS10 request;
  // The last argument is the ASN.1 string tag: 30 is BMPString, 19 PrintableString, 12 UTF8String
  // and 22 IA5String.
  ASSERT_EQ(request.AddSubjectAttribute("CN", "Jan Novák", 30), 0);
  ASSERT_EQ(request.AddSubjectAttribute("C", "CZ", 19), 0);
  // The first argument is the GeneralName choice number (1 e-mail, 2 DNS, 7 IP address) and the
  // last asks for a critical extension.
  ASSERT_EQ(request.AddSubjectAlternativeName(1, "jan@example.cz", 0), 0);
  ASSERT_EQ(request.AddSubjectAlternativeName(2, "www.example.cz", 0), 0);
  ASSERT_EQ(request.AddSubjectAlternativeName(7, "10.0.0.1", 0), 0);
  ASSERT_EQ(request.AddSubjectAlternativeName(7, "2001:db8::1", 0), 0);
  ASSERT_EQ(request.SetKeyUsage(0x80, 1), 0);
  ASSERT_EQ(request.SetKeyUsage(0x40, 1), 0);
  ASSERT_EQ(request.AddExtendedKeyUsage("clientAuth", 0), 0);
  // The getter numbers usages by bit position, not by the mask that was set: 0x80 is bit 0 and
  // 0x40 is bit 1, together 0x3.
  EXPECT_EQ(request.GetKeyUsage(), 0x3);
  ASSERT_EQ(Build(request), 0);

  const std::string text = Verified();
  // The two headings that end in a blank and a line feed also prove that those extensions are not
  // marked critical.
  for (const char* expected :
       {"Subject: CN=Jan Novák,C=CZ", "Requested Extensions:", "X509v3 Subject Alternative Name: \n",
        "email:jan@example.cz, DNS:www.example.cz, IP Address:10.0.0.1, IP Address:2001:DB8:0:0:0:0:0:1",
        "X509v3 Key Usage: critical", "Digital Signature, Non Repudiation",
        "X509v3 Extended Key Usage: \n", "TLS Web Client Authentication",
        "Signature Algorithm: sha256WithRSAEncryption", "Public-Key: (2048 bit)"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

  // The common name as UCS-2, as iconv writes it.
  const std::string ucs2 = pkitest::RunText({"iconv", "-f", "UTF-8", "-t", "UCS-2BE"}, "Jan Novák");
  // Guards the loop below, which would pass without comparing anything if the name had been
  // encoded as another string type.
  bool bmp = false;
  for (const Asn1& a : Parse(Asn1Text())) {
    if (a.kind != "BMPSTRING") continue;
    bmp = true;
    // Cuts the content octets out of the DER itself: nine characters make 18 octets, with "á" as
    // 00 E1.
    EXPECT_EQ(Str(der).substr(static_cast<size_t>(a.offset + a.header), static_cast<size_t>(a.length)), ucs2);
  }
  EXPECT_TRUE(bmp);

  // Critical flags, and addresses of 4 and 16 octets.
  const Extension usage = FindExtension("X509v3 Key Usage");
  EXPECT_TRUE(usage.critical);
  // BIT STRING of two content octets: 06 unused bits, then C0, which is 0x80 | 0x40.
  EXPECT_EQ(usage.hex, "030206C0");
  const Extension san = FindExtension("X509v3 Subject Alternative Name");
  ASSERT_TRUE(san.found);
  EXPECT_FALSE(san.critical);
  std::vector<long> addresses;
  for (const Asn1& a : Parse(Asn1Text({"-strparse", std::to_string(san.valueOffset)})))
    if (a.kind == "cont [ 7 ]") addresses.push_back(a.length);
  EXPECT_EQ(addresses, (std::vector<long>{4, 16}));
  EXPECT_FALSE(FindExtension("X509v3 Extended Key Usage").critical);

  // The builder only reads its records: a second request is as good (RSA PKCS#1 v1.5 is
  // deterministic, so it is the same).
  const std::vector<unsigned char> first = der;
  ASSERT_EQ(Build(request), 0);
  EXPECT_EQ(der, first);

  // A digest text that names no digest signs nothing and leaves the output alone.
  std::vector<unsigned char> kept{1, 2, 3};
  EXPECT_EQ(request.CreatePKCS10(key.get(), "1.2.3", kept), PKCS10::kNoDigest);
  EXPECT_EQ(request.CreatePKCS10(key.get(), nullptr, kept), PKCS10::kNoDigest);
  EXPECT_EQ(kept, (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(PKCS10Test, EmptyListsAndCriticalFlags) {
  PKCS10 request;
  ASSERT_EQ(Build(request, "sha256"), 0);
  Verified();
  EXPECT_EQ(Openssl(dir.path(), {"req", "-inform", "DER", "-in", "req.der", "-noout", "-subject"}), "subject=\n");
  Extension usage = FindExtension("X509v3 Key Usage");
  // Key usage is written even when none was set, whereas empty lists of alternative names and
  // extended usages produce no extension.
  ASSERT_TRUE(usage.found);
  EXPECT_FALSE(usage.critical);
  EXPECT_EQ(usage.hex, "030100");  // an empty BIT STRING
  EXPECT_FALSE(FindExtension("X509v3 Subject Alternative Name").found);
  EXPECT_FALSE(FindExtension("X509v3 Extended Key Usage").found);

  // A flag set while there is no usage has no effect on later ones.
  request.SetKeyUsageCritical(1);
  request.SetKeyUsage(0x20, 0);
  ASSERT_EQ(Build(request), 0);
  EXPECT_FALSE(FindExtension("X509v3 Key Usage").critical);
  // One usage asking is enough.
  request.SetKeyUsageCritical(1);
  // The low byte of the mask is the first octet of the BIT STRING and the high byte the second, so
  // 0x8000 is bit 8.
  request.SetKeyUsage(0x8000, 0);
  ASSERT_EQ(Build(request), 0);
  usage = FindExtension("X509v3 Key Usage");
  EXPECT_TRUE(usage.critical);
  // Three content octets: 07 unused bits, then 20 and 80.
  EXPECT_EQ(usage.hex, "0303072080");  // keyEncipherment and decipherOnly
  // Bit 2 and bit 8: 0x004 + 0x100.
  EXPECT_EQ(request.GetKeyUsage(), 0x104);
  request.ClearKeyUsage();
  EXPECT_EQ(request.GetKeyUsage(), 0);

  // Two attributes of one name both stay, in order; removal is by the exact name.
  request.AddSubjectAttribute("O", "First", 12);
  request.AddSubjectAttribute("2.5.4.3", "By OID", 12);
  request.AddSubjectAttribute("O", "Second", 12);
  request.AddSubjectAttribute("commonName", "Jan", 30);
  ASSERT_EQ(Build(request), 0);
  EXPECT_NE(Verified().find("Subject: O=First,CN=By OID,O=Second,CN=Jan"), std::string::npos);
  for (const Asn1& a : Parse(Asn1Text())) {
    if (a.kind != "BMPSTRING") continue;
    // The explicit length 6 keeps the zero octets; taken as a C string, the literal would end at
    // the first one and be empty.
    EXPECT_EQ(Str(der).substr(static_cast<size_t>(a.offset + a.header), static_cast<size_t>(a.length)),
              std::string("\0J\0a\0n", 6));
  }
  // One call removes both "O" attributes, and removing a name that matches nothing still answers
  // 0.
  EXPECT_EQ(request.RemoveSubjectAttribute("O"), 0);
  EXPECT_EQ(request.RemoveSubjectAttribute("CN"), 0);  // "commonName" and "2.5.4.3" stay
  EXPECT_EQ(request.RemoveSubjectAttribute(nullptr), PKCS10::kNullArgument);
  ASSERT_EQ(Build(request), 0);
  EXPECT_NE(Verified().find("Subject: CN=By OID,CN=Jan\n"), std::string::npos);

  // otherName, URI and registeredID; the extensions critical as asked.
  request.Clear();
  request.AddSubjectAlternativeName_OtherName("1.3.6.1.4.1.311.20.2.3", "jan@corp.example", 12, 1);
  request.AddSubjectAlternativeName(6, "https://example.cz/a", 0);
  request.AddSubjectAlternativeName(8, "1.2.3.4.5", 0);
  request.AddExtendedKeyUsage("1.3.6.1.5.5.7.3.4", 1);
  // An unknown purpose is dropped and the request still builds, unlike an unknown subject
  // attribute, which makes the build fail. The critical flag asked for by the purpose before it
  // stays in force.
  request.AddExtendedKeyUsage("noSuchPurpose", 0);  // adds nothing
  ASSERT_EQ(Build(request), 0);
  EXPECT_NE(Verified().find("othername: UPN::jan@corp.example, URI:https://example.cz/a, Registered ID:1.2.3.4.5"),
            std::string::npos);
  EXPECT_TRUE(FindExtension("X509v3 Subject Alternative Name").critical);
  const Extension eku = FindExtension("X509v3 Extended Key Usage");
  EXPECT_TRUE(eku.critical);
  EXPECT_EQ(eku.hex, "300A06082B06010505070304");  // emailProtection alone
}

TEST_F(PKCS10Test, RecordsThatCannotBeBuiltAreRefused) {
  EXPECT_EQ(PKCS10().AddSubjectAttribute(nullptr, "x", 12), PKCS10::kNullArgument);
  EXPECT_EQ(PKCS10().AddSubjectAttribute("CN", nullptr, 12), PKCS10::kNullArgument);
  // Alternative name types run from 0 to 8; a number on either side is refused at once.
  EXPECT_EQ(PKCS10().AddSubjectAlternativeName(9, "x", 0), PKI_E_BAD_ARGUMENT);
  EXPECT_EQ(PKCS10().AddSubjectAlternativeName(-1, "x", 0), PKI_E_BAD_ARGUMENT);
  // The null text is reported before the bad type number.
  EXPECT_EQ(PKCS10().AddSubjectAlternativeName(9, nullptr, 0), PKCS10::kNullArgument);
  EXPECT_EQ(PKCS10().AddSubjectAlternativeName_OtherName(nullptr, "x", 12, 0), PKCS10::kNullArgument);
  EXPECT_EQ(PKCS10().AddSubjectAlternativeName_OtherName("1.2.3", nullptr, 12, 0), PKCS10::kNullArgument);
  EXPECT_EQ(PKCS10().AddExtendedKeyUsage(nullptr, 0), PKCS10::kNullArgument);
  // The accepted masks are the low eight bits and 0x8000, so 0x100 names no usage.
  EXPECT_EQ(PKCS10().SetKeyUsage(0x100, 0), PKCS10::kNoKeyUsage);
  EXPECT_EQ(PKCS10().SetKeyUsage(0, 0), 2);

  // These records are judged at the build, so the results of the adding calls are not looked at.
  // The lambdas capture nothing and therefore convert to the plain function pointer.
  struct {
    const char* what;
    void (*add)(PKCS10&);
  } cases[] = {
      {"otherName without a type OID", [](PKCS10& r) { r.AddSubjectAlternativeName(0, "x", 0); }},
      {"otherName not UTF8String", [](PKCS10& r) { r.AddSubjectAlternativeName_OtherName("1.2.3", "x", 22, 0); }},
      {"otherName type by name", [](PKCS10& r) { r.AddSubjectAlternativeName_OtherName("msUPN", "x", 12, 0); }},
      {"otherName invalid UTF-8", [](PKCS10& r) { r.AddSubjectAlternativeName_OtherName("1.2.3", "\xC3", 12, 0); }},
      {"x400Address", [](PKCS10& r) { r.AddSubjectAlternativeName(3, "x", 0); }},
      {"directoryName", [](PKCS10& r) { r.AddSubjectAlternativeName(4, "CN=x", 0); }},
      {"ediPartyName", [](PKCS10& r) { r.AddSubjectAlternativeName(5, "x", 0); }},
      {"address of three parts", [](PKCS10& r) { r.AddSubjectAlternativeName(7, "10.0.0", 0); }},
      {"address with a tail", [](PKCS10& r) { r.AddSubjectAlternativeName(7, "10.0.0.1x", 0); }},
      {"address as a name", [](PKCS10& r) { r.AddSubjectAlternativeName(7, "localhost", 0); }},
      {"registeredID not dotted", [](PKCS10& r) { r.AddSubjectAlternativeName(8, "commonName", 0); }},
      {"e-mail outside IA5", [](PKCS10& r) { r.AddSubjectAlternativeName(1, "jan@nov\xC3\xA1k.cz", 0); }},
      {"BMPString outside the BMP", [](PKCS10& r) { r.AddSubjectAttribute("CN", "smile \xF0\x9F\x98\x80", 30); }},
      {"PrintableString with @", [](PKCS10& r) { r.AddSubjectAttribute("CN", "a@b", 19); }},
      {"IA5String with a Czech letter", [](PKCS10& r) { r.AddSubjectAttribute("CN", "\xC5\xA1", 22); }},
      {"UTF8String invalid", [](PKCS10& r) { r.AddSubjectAttribute("CN", "\xFF", 12); }},
      {"no string type", [](PKCS10& r) { r.AddSubjectAttribute("CN", "x", 2); }},
      {"unknown attribute", [](PKCS10& r) { r.AddSubjectAttribute("noSuchAttribute", "x", 12); }},
      {"empty attribute name", [](PKCS10& r) { r.AddSubjectAttribute("", "x", 12); }},
  };
  for (const auto& c : cases) {
    // A new request for each case leaves the bad record as the one possible cause, since a request
    // with no records at all builds.
    PKCS10 request;
    c.add(request);
    EXPECT_EQ(Build(request), PKCS10::kBuildFailed) << c.what;
    EXPECT_EQ(der, std::vector<unsigned char>{0xEE}) << c.what;
  }
  // Empties OpenSSL's error queue of whatever the refused builds left, as does the call after the
  // null key, so that the last check of the queue speaks for the signing failure alone.
  ERR_clear_error();

  // No key; a key without its private part cannot sign (the error queue is emptied).
  PKCS10 request;
  request.AddSubjectAttribute("CN", "x", 12);
  // A missing key counts as a failed build; a key that is present but cannot sign gets kSignFailed
  // below.
  EXPECT_EQ(request.CreatePKCS10(nullptr, "sha256", der), PKCS10::kBuildFailed);
  ERR_clear_error();
  Openssl(dir.path(), {"pkey", "-in", pkitest::SharedKey(), "-pubout", "-out", "public.pem"});
  Key publicOnly = ReadKey(dir / "public.pem", true);
  ASSERT_NE(publicOnly, nullptr);
  der = {0xEE};
  EXPECT_EQ(request.CreatePKCS10(publicOnly.get(), "sha256", der), PKCS10::kSignFailed);
  EXPECT_EQ(der, std::vector<unsigned char>{0xEE});
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
