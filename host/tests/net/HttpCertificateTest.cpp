// Certificates, keys and digests of the host's HTTP client, judged by the openssl program.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/http/HttpCertificate.h"
#include "jvo/host/http/HttpHash.h"
#include "jvo/host/http/HttpKey.h"

namespace {

using host_net_test::Bytes;
using host_net_test::Fixture;
using host_net_test::HttpCode;
using JVOHttp::HttpCertificate;
using JVOHttp::HttpHash;
using JVOHttp::HttpKeyEC;
using JVOHttp::HttpKeyRSA;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using JVOHttp::HTTP_ALGORITHM_NOT_SUPPORTED;
using JVOHttp::HTTP_ASN1_DECODING_FAILED;
using JVOHttp::HTTP_BAD_PARAMETER;
using JVOHttp::HTTP_BASE64_DECODING_FAILED;
using JVOHttp::HTTP_CERTIFICATE_BAD_SIGNATURE;
using JVOHttp::HTTP_CERTIFICATE_NOT_TIME_VALID;
using JVOHttp::HTTP_HASH_FAILED;
using JVOHttp::HTTP_PASSWORD_BAD_CHARACTERS;
using JVOHttp::HTTP_PKCS12_DECODING_FAILED;
using JVOHttp::HTTP_PRIVATE_KEY_UNREADABLE;
using JVOHttp::HTTP_WRONG_PASSWORD;

// The value after "label=" in the openssl output, up to the line's end.
std::string Field(const std::string& out, const std::string& label) {
  const size_t at = out.find(label + "=");
  // An absent label gives the empty text, so the caller's comparison reports the difference.
  if (at == std::string::npos) return "";
  const size_t start = at + label.size() + 1;
  // If no line end follows, the count becomes very large and substr stops at the end of the text.
  return out.substr(start, out.find('\n', start) - start);
}

// The indented line after an extension's heading, without its indentation; empty without it.
std::string ExtensionLine(const std::string& out, const std::string& heading) {
  const size_t at = out.find(heading);
  if (at == std::string::npos) return "";
  // The search starts at the end of the heading's line, so a remark after the heading, such as
  // "critical", is skipped too.
  const size_t start = out.find_first_not_of(" \n", out.find('\n', at));
  return out.substr(start, out.find('\n', start) - start);
}

// As lower-case hex without colons.
std::string ExtensionHex(const std::string& out, const std::string& heading) {
  std::string hex;
  // Any character that is a hex digit is kept, even inside a word, so the line must hold just the
  // identifier.
  for (char c : ExtensionLine(out, heading)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  }
  return hex;
}

long long Epoch(const std::string& opensslDate) {
  // Lets the date program read openssl's printed date, which avoids a second date parser in the
  // tests; -u keeps the local time zone out of it.
  return std::stoll(RunOk({"date", "-u", "-d", opensslDate, "+%s"}).out);
}

std::string Narrow(const jvostd::JVOStringW& w) { return JVOFerrowHost::TUtil::WideChar2String(w.c_str(), false); }

// Returns the folder, not the certificate: callers add "/cert.pem" or "/key.pem". The static makes
// the pair on the first call, and later calls in the same process reuse it. Since -x509 signs the
// certificate with its own key, it verifies without an issuer.
const std::string& EcCertificate() {
  static const std::string dir = [] {
    const std::string d = Fixture::Get().dir / "ec";
    RunOk({"mkdir", "-p", d});
    RunOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           d + "/key.pem", "-out", d + "/cert.pem", "-subj", "/O=EC Org/CN=ec", "-days", "30"});
    return d;
  }();
  return dir;
}

TEST(HttpCertificate, FieldsAsOpensslPrintsThem) {
  Fixture& f = Fixture::Get();
  jvo_testkit::CertSpec expired;
  // The validity ran from ten days ago to one day ago, so it has ended whatever day the test runs.
  expired.notBefore = jvo_testkit::AsnTime(-10 * jvo_testkit::kDay);
  expired.notAfter = jvo_testkit::AsnTime(-jvo_testkit::kDay);
  // The escaped comma and the name part joined with "+" check that the host escapes and joins as
  // openssl does, which a plain subject wouldn't show.
  expired.subject = "/C=CZ/O=Org\\, Inc./CN=Old+serialNumber=5";
  f.pki.Issue("expired", expired);
  jvo_testkit::CertSpec signer;  // with a key of its own, so that its signature is not its own key's
  signer.subject = "/C=CZ/O=\xC5\xBDlut\xC3\xBD k\xC5\xAF\xC5\x88/CN=Signer";
  signer.key = "signer";
  signer.keyUsage = "critical,digitalSignature,nonRepudiation";
  signer.extendedKeyUsage = "clientAuth,emailProtection";
  f.pki.Issue("signer", signer);
  f.pki.TimeStamping("tsa");
  // Maps the identifiers the host returns to openssl's wording. The lookup below uses at(), which
  // throws for an unlisted one, so a new usage in a test certificate needs an entry here.
  const std::map<std::string, std::string> ekuNames = {{"1.3.6.1.5.5.7.3.2", "TLS Web Client Authentication"},
                                                        {"1.3.6.1.5.5.7.3.4", "E-mail Protection"},
                                                        {"1.3.6.1.5.5.7.3.8", "Time Stamping"}};
  struct Case {
    std::string pem;
    int verifyCode;  // of Verify(ocspVerifySignature)
  };
  // Verify gets no issuer here, so the signature is checked against the certificate's own key.
  // That is why the signer, issued with a different key than its own, fails with a bad signature.
  const Case cases[] = {{f.pki.Root().certPem, 0},
                        {f.pki.Get("signer").certPem, HTTP_CERTIFICATE_BAD_SIGNATURE},
                        {f.pki.Get("tsa").certPem, 0},  // its issuer's key is its own: the signature verifies
                        {f.pki.Get("expired").certPem, HTTP_CERTIFICATE_NOT_TIME_VALID},
                        {EcCertificate() + "/cert.pem", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pem);
    const HttpCertificate cert(ReadFile(c.pem).c_str());
    // The name options ask for short names, commas between parts, UTF-8 and RFC 2253 escaping, the
    // form the host's strings are expected to have. An extension the certificate lacks is expected
    // to give an empty text on both sides.
    const std::string out =
        RunOk({"openssl", "x509", "-in", c.pem, "-noout", "-serial", "-subject", "-issuer", "-dates", "-nameopt",
               "sep_comma_plus,sname,utf8,esc_2253", "-ext", "subjectKeyIdentifier,authorityKeyIdentifier,extendedKeyUsage"})
            .out;
    const std::string text = RunOk({"openssl", "x509", "-in", c.pem, "-noout", "-text"}).out;
    EXPECT_EQ(cert.GetSerialNumberStringHex().c_str(), Field(out, "serial"));
    EXPECT_EQ(Narrow(cert.GetSubjectStringX500()), Field(out, "subject"));
    EXPECT_EQ(Narrow(cert.GetIssuerStringX500()), Field(out, "issuer"));
    EXPECT_EQ(cert.GetNotBefore(), Epoch(Field(out, "notBefore")));
    EXPECT_EQ(cert.GetNotAfter(), Epoch(Field(out, "notAfter")));
    EXPECT_EQ(cert.GetSubjectKeyIdStringHex().c_str(), ExtensionHex(out, "Subject Key Identifier"));
    EXPECT_EQ(cert.GetAuthorityKeyIdStringHex().c_str(), ExtensionHex(out, "Authority Key Identifier"));
    // The version is stored from zero: a version 3 certificate holds 2, while openssl prints 3.
    EXPECT_NE(text.find("Version: " + std::to_string(cert.GetVersion() + 1)), std::string::npos);
    EXPECT_NE(text.find(std::string("Signature Algorithm: ") + cert.GetSignatureAlgorithmName().c_str()),
              std::string::npos);

    std::string usages;
    for (unsigned long i = 0; i < cert.GetExtendedKeyUsages().GetSize(); ++i) {
      usages += (i ? ", " : "") + ekuNames.at(cert.GetExtendedKeyUsages()[i].c_str());
    }
    EXPECT_EQ(usages, ExtensionLine(out, "Extended Key Usage"));

    const std::string der = RunOk({"openssl", "x509", "-in", c.pem, "-outform", "DER"}).out;
    // The export must be the same DER bytes, not just an equivalent certificate, as a digest or
    // signature over it depends on each byte.
    EXPECT_EQ(Bytes(cert.Export()), der);
    // The expectation rests on equal subject and issuer names alone; whether the signature fits is
    // left to Verify.
    EXPECT_EQ(cert.IsSelfSigned(), cert.GetSubjectStringX500() == cert.GetIssuerStringX500());
    EXPECT_EQ(HttpCode([&] { cert.Verify(HttpCertificate::ocspVerifySignature); }), c.verifyCode);
  }

  const HttpCertificate ec(ReadFile(EcCertificate() + "/cert.pem").c_str());
  // For ECDSA the name of the whole signature algorithm comes back, while the RSA-signed root
  // gives just its digest. Code that looks a digest up by this name has to allow for both.
  EXPECT_STREQ(ec.GetHashAlgorithmName().c_str(), "ecdsa-with-SHA256");
  const HttpCertificate root(ReadFile(f.pki.Root().certPem).c_str());
  EXPECT_STREQ(root.GetHashAlgorithmName().c_str(), "sha256");
  EXPECT_TRUE(root.IsCA());
  // The cast chooses the constructor for an X509 pointer; a bare nullptr could also mean a text.
  EXPECT_EQ(HttpCode([] { HttpCertificate(static_cast<const X509*>(nullptr)); }), HTTP_BAD_PARAMETER);
  EXPECT_EQ(HttpCode([] { HttpCertificate(""); }), HTTP_BAD_PARAMETER);
  // "AAAA" is well-formed base64 for three zero bytes, yet a PEM text whose content is no
  // certificate is reported with the base64 code. Raw bytes that don't parse give the ASN.1 code
  // below.
  EXPECT_EQ(HttpCode([] { HttpCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"); }),
            HTTP_BASE64_DECODING_FAILED);
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(HttpCode([&] { HttpCertificate(junk, sizeof junk); }), HTTP_ASN1_DECODING_FAILED);
  // OpenSSL keeps a queue of errors for each thread. The failures above must leave nothing in it,
  // or a later check would read their reasons as its own.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(HttpCertificate, Pkcs12AndKeys) {
  Fixture& f = Fixture::Get();
  const jvo_testkit::PkiCert& holder = f.pki.EndEntity("holder");
  const std::string modern = ReadFile(f.pki.Pkcs12("holder", "secret"));
  const std::string legacy = ReadFile(f.pki.Pkcs12("holder", "secret", true));
  // Each call starts from a fresh certificate, so a failed import can't be hidden by what an
  // earlier one left. A failure leaves the helper as an exception, which HttpCode turns into its
  // number.
  auto import = [](const std::string& p12, const wchar_t* password) {
    HttpCertificate cert;
    cert.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()), static_cast<long>(p12.size()), password);
    return cert;
  };
  for (const std::string* p12 : {&modern, &legacy}) {
    const HttpCertificate cert = import(*p12, L"secret");
    EXPECT_TRUE(cert.HasPrivateKey());
    // The parsed fields are filled as by the other imports.
    EXPECT_EQ(std::string(cert.GetSerialNumberStringHex().c_str()), holder.serial);
    EXPECT_EQ(cert.GetPrivateKey()->GetKeyType(), 3);
    EXPECT_EQ(HttpCode([&] { import(*p12, L"wrong"); }), HTTP_WRONG_PASSWORD);
    // A password with a letter outside ASCII gets a code of its own, distinct from a wrong
    // password, so a user can be told which of the two it was.
    EXPECT_EQ(HttpCode([&] { import(*p12, L"s\u00e9cret"); }), HTTP_PASSWORD_BAD_CHARACTERS);
    HttpKeyRSA key;
    key.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12->data()), static_cast<long>(p12->size()), L"secret");
    EXPECT_EQ(key.GetLength(), 256);
    // This object already holds a key from the good import, and a wrong password must still be
    // reported.
    EXPECT_EQ(HttpCode([&] {
                key.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12->data()), static_cast<long>(p12->size()),
                                 L"wrong");
              }),
              HTTP_WRONG_PASSWORD);
  }
  EXPECT_EQ(HttpCode([&] { import("not a pkcs12", L"secret"); }), HTTP_PKCS12_DECODING_FAILED);

  // Copies share the key and duplicate the rest.
  HttpCertificate original = import(modern, L"secret");
  HttpCertificate copy(original);
  EXPECT_TRUE(copy == original);
  // Equal pointers show that the copy refers to the same key object and has no duplicate of it.
  EXPECT_EQ(copy.GetPrivateKey()->GetKeyEVP(), original.GetPrivateKey()->GetKeyEVP());
  // Resetting one owner must not free the shared key, which the copy still holds; afterwards the
  // two certificates differ.
  original.Reset();
  EXPECT_TRUE(copy.HasPrivateKey());
  EXPECT_TRUE(copy != original);

  const std::string rsaPem = ReadFile(holder.keyPem);
  const std::string ecPem = ReadFile(EcCertificate() + "/key.pem");
  const std::string encrypted =
      RunOk({"openssl", "pkey", "-in", holder.keyPem, "-aes256", "-passout", "pass:pw"}).out;
  struct KeyCase {
    const std::string* pem;
    const wchar_t* password;
    bool ec;
    int code;
    int type;
  };
  // A key of the other kind is refused, not loaded under the wrong class. In the failing rows the
  // type stays 0, so no half-imported key remains.
  const KeyCase keys[] = {
      {&rsaPem, nullptr, false, 0, 3},
      {&ecPem, nullptr, true, 0, 6},
      {&rsaPem, nullptr, true, HTTP_PRIVATE_KEY_UNREADABLE, 0},
      {&ecPem, nullptr, false, HTTP_PRIVATE_KEY_UNREADABLE, 0},
      {&encrypted, L"pw", false, 0, 3},
      {&encrypted, L"bad", false, HTTP_WRONG_PASSWORD, 0},
      {&encrypted, L"p\u00f6", false, HTTP_PASSWORD_BAD_CHARACTERS, 0},
  };
  for (const KeyCase& k : keys) {
    // Both objects are new in each round, so a type of 0 after a failure can't come from an
    // earlier row.
    HttpKeyRSA rsa;
    HttpKeyEC ec;
    // The cast gives both branches the common base type, so one call below serves either kind of
    // key.
    JVOHttp::HttpKey& key = k.ec ? static_cast<JVOHttp::HttpKey&>(ec) : rsa;
    // The first 30 characters are enough to tell an encrypted PEM from a plain one, and the
    // failure message doesn't print the whole key.
    EXPECT_EQ(HttpCode([&] { key.ImportPEM(k.pem->c_str(), k.password); }), k.code) << k.pem->substr(0, 30);
    EXPECT_EQ(key.GetKeyType(), k.type);
    EXPECT_EQ(ERR_peek_error(), 0u);  // a failure leaves no reasons for a later check to read
  }
  HttpKeyRSA rsa;
  EXPECT_EQ(HttpCode([&] { rsa.ImportPEM(nullptr, nullptr); }), HTTP_BAD_PARAMETER);
}

TEST(HttpHash, DigestsAndTables) {
  const std::string data = jvo_testkit::RandomBytes(100000);
  Fixture& f = Fixture::Get();
  jvo_testkit::WriteFile(f.dir / "digest.bin", data);
  const char* names[] = {"sha1", "sha224", "sha256", "sha384", "sha512"};
  // The algorithm numbers 1 to 5 run in step with the names, shifted by one: 3 is names[2],
  // "sha256". A new entry has to keep that order.
  for (int a = 1; a <= 5; ++a) {
    HttpHash hash(static_cast<HttpHash::httpHashAlgorithm>(a));
    // Feeding 1000 bytes and then the other 99000 must give the digest of the whole, as openssl
    // reads it from the file in one go.
    hash.Update(reinterpret_cast<const unsigned char*>(data.data()), 1000);
    hash.Update(reinterpret_cast<const unsigned char*>(data.data()) + 1000, data.size() - 1000);
    jvostd::JVOArray<unsigned char> digest;
    digest.Add(0xAA);  // replaced, not appended to
    const unsigned length = hash.Finish(digest);
    // With -r the hex digest comes first and the file name after a space, so cutting at the first
    // space leaves the digest.
    const std::string out = RunOk({"openssl", "dgst", std::string("-") + names[a - 1], "-r", f.dir / "digest.bin"}).out;
    EXPECT_EQ(jvo_testkit::ToHex(Bytes(digest)), out.substr(0, out.find(' '))) << names[a - 1];
    EXPECT_EQ(length, digest.GetSize());
    EXPECT_EQ(HttpHash::GetHashAlgorithmByName(names[a - 1]), a);
  }
  struct Oid {
    const char* oid;
    int algorithm;  // 0: refused with 109
  };
  // The table doesn't hold only plain digest identifiers: SHA-224 is found by its RSA signature
  // identifier, while its own digest identifier, ending in 2.4, is refused.
  for (const Oid& o : {Oid{"1.3.14.3.2.26", 1}, Oid{"1.2.840.113549.1.1.14", 2}, Oid{"2.16.840.1.101.3.4.2.4", 0},
                       Oid{"2.16.840.1.101.3.4.2.1", 3}, Oid{"2.16.840.1.101.3.4.2.3", 5}}) {
    // Stays 0 when the lookup throws, which matches the 0 of a refused row.
    int got = 0;
    EXPECT_EQ(HttpCode([&] { got = HttpHash::GetHashAlgorithmByOID(o.oid); }),
              o.algorithm ? 0 : HTTP_ALGORITHM_NOT_SUPPORTED)
        << o.oid;
    EXPECT_EQ(got, o.algorithm) << o.oid;
  }
  // Names have to match as spelled: "sha256" was found above, but the hyphenated upper-case form
  // isn't.
  EXPECT_EQ(HttpCode([] { HttpHash::GetHashAlgorithmByName("SHA-256"); }), HTTP_ALGORITHM_NOT_SUPPORTED);
  EXPECT_EQ(HttpCode([] { HttpHash::GetHashAlgorithmByOID(nullptr); }), HTTP_BAD_PARAMETER);
  EXPECT_EQ(HttpCode([] { HttpHash hash(HttpHash::httpHashNone); }), HTTP_HASH_FAILED);
  // Asking for the name of no algorithm gives an empty text, while building a hash with it, just
  // above, throws.
  EXPECT_TRUE(HttpHash::GetHashAlgorithmName(HttpHash::httpHashNone).empty());
  EXPECT_STREQ(HttpHash::GetHashAlgorithmName(HttpHash::httpHashSHA384).c_str(), "SHA384");
}

}  // namespace
