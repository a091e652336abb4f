/*
 * Checks the static helpers of JVOPkiTools, using the base64 and openssl programs as the reference
 * for encodings and digests and fixed tables for the conversions. Outputs are filled with old
 * contents before a call, which shows whether a success replaces them and a failure leaves them
 * alone. The helpers do not share one result convention: Base64 and certificate loading answer 0
 * for success and a code otherwise, while hashing, comparison and container reading answer 1 for
 * success and 0 for failure.
 */
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/PkiTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PkiTestSupport.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/LexicalCast.h"
#include "jvo_testkit/Process.h"

using JVOCrypt2Lib::CryptHash;
using JVOPkiLib::JVOPkiTools;
using pkitest::Bytes;
using pkitest::RunText;
using pkitest::Str;
using namespace JVOPkiLib::PkiCodes;

namespace {

using Pkcs11Bytes = JVOPKCS11Lib::PKCS11Array<unsigned char>;
// The size is passed with the pointer because the test data is random and may hold zero octets.
Pkcs11Bytes P11(const std::string& s) {
  return Pkcs11Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(JVOPkiTools, Base64AgreesWithTheBase64Program) {
  // The sizes sit around a line break: 1 byte needs "==" padding, 57 bytes fill one line of
  // exactly 76 characters, 58 start a second line, and 300 make 400 characters on six lines.
  for (size_t size : {1u, 57u, 58u, 300u}) {
    SCOPED_TRACE(size);
    const std::string data = jvo_testkit::RandomBytes(size);
    std::string text = "old";
    ASSERT_EQ(JVOPkiTools::Base64Encode(Bytes(data), text, 1), 0);
    EXPECT_EQ(text + "\n", RunText({"base64", "-w", "76"}, data));  // the program adds a final LF
    ASSERT_EQ(JVOPkiTools::Base64Encode(Bytes(data), text, 0), 0);
    // With -w 0 the program writes no final LF, so the texts compare directly.
    EXPECT_EQ(text, RunText({"base64", "-w", "0"}, data));

    // Line breaks and blanks between the characters are skipped.
    std::string spaced = RunText({"base64", "-w", "5"}, data);
    // Puts a blank and a tab after the first character. Together with the LF after every fifth
    // character, this breaks up the groups of four that Base64 decodes.
    spaced.insert(1, " \t");
    std::vector<unsigned char> decoded{1, 2};
    ASSERT_EQ(JVOPkiTools::Base64Decode(spaced, decoded), 0);
    EXPECT_EQ(Str(decoded), data);
  }
  std::string text = "old";
  // Empty input is refused with the same code that the certificate loaders give for null or empty
  // input.
  EXPECT_EQ(JVOPkiTools::Base64Encode({}, text, 1), 0x87810066);
  EXPECT_EQ(text, "old");

  std::vector<unsigned char> bytes{7};
  EXPECT_EQ(JVOPkiTools::Base64Decode("QUJ", bytes), 0x8781006F);  // cut short without "="
  EXPECT_EQ(bytes, std::vector<unsigned char>{7});
  // Empty text is an error as well, but it empties the output, whereas the text cut short above
  // left it untouched.
  EXPECT_EQ(JVOPkiTools::Base64Decode("", bytes), PKI_E_BASE64_DECODING);
  EXPECT_TRUE(bytes.empty());
}

TEST(JVOPkiTools, String2PemsSplitsAtEndLines) {
  const std::string a = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";
  const std::string b = "-----BEGIN CMF-----\nREVG\n-----END CMF-----\n";
  // The text is cut after each line that contains "-----END", wherever in the line that is, and
  // what came before it since the last cut goes into the same piece. BEGIN lines play no part. A
  // last END line without LF gets one, so the piece equals the full block.
  struct {
    const char* what;
    std::string text;
    std::vector<std::string> pems;
  } cases[] = {
      {"two blocks", a + b, {a, b}},
      {"text before a block stays with it", "note\n" + a + "mid\n" + b, {"note\n" + a, "mid\n" + b}},
      {"a last END line without LF", a.substr(0, a.size() - 1), {a}},
      {"text after the last END line is lost", a + "tail\nmore", {a}},
      {"no END line", "-----BEGIN CERTIFICATE-----\nQUJD\n", {}},
      {"CR LF kept", "x\r\n-----END X-----\r\n", {"x\r\n-----END X-----\r\n"}},
      {"END anywhere in a line", "a -----END b\n", {"a -----END b\n"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pems{"old"};
    JVOPkiTools::String2Pems(c.text.c_str(), pems);
    EXPECT_EQ(pems, c.pems) << c.what;
  }
  std::vector<std::string> pems{"old"};
  // A null text counts as empty: the old entries are dropped and nothing is added.
  JVOPkiTools::String2Pems(nullptr, pems);
  EXPECT_TRUE(pems.empty());
}

TEST(JVOPkiTools, DigestsAgreeWithOpensslDgst) {
  jvo_testkit::TempDir dir;
  const std::string data = jvo_testkit::RandomBytes(1000);
  jvo_testkit::WriteFile(dir / "data", data);
  struct {
    CryptHash::cptHashAlgorithm algorithm;
    const char* oid;
    const char* name;
  } hashes[] = {
      {CryptHash::cptHashSHA1, "1.3.14.3.2.26", "sha1"},
      {CryptHash::cptHashSHA224, "2.16.840.1.101.3.4.2.4", "sha224"},
      {CryptHash::cptHashSHA256, "2.16.840.1.101.3.4.2.1", "sha256"},
      {CryptHash::cptHashSHA384, "2.16.840.1.101.3.4.2.2", "sha384"},
      {CryptHash::cptHashSHA512, "2.16.840.1.101.3.4.2.3", "sha512"},
  };
  for (const auto& h : hashes) {
    SCOPED_TRACE(h.name);
    // With -binary the program prints the raw digest octets, which compare directly with the
    // vector.
    const std::string expected = pkitest::Openssl(dir.path(), {"dgst", std::string("-") + h.name, "-binary", "data"});
    std::vector<unsigned char> digest{1};
    ASSERT_EQ(JVOPkiTools::ComputeHash(Bytes(data), h.algorithm, digest), 1);
    EXPECT_EQ(Str(digest), expected);
    digest = {1};
    // The other overload, which takes the algorithm as an OID and the data as a PKCS11Array, must
    // give the same digest.
    ASSERT_EQ(JVOPkiTools::ComputeHash(P11(data), h.oid, digest), 1);
    EXPECT_EQ(Str(digest), expected);
  }
  std::vector<unsigned char> digest{9};
  // This OID is sha256WithRSAEncryption, a signature algorithm. ComputeHash takes digest OIDs and
  // does not translate; Conv2HashAlgOID does that.
  EXPECT_EQ(JVOPkiTools::ComputeHash(P11(data), "1.2.840.113549.1.1.11", digest), 0);
  // Empty data is refused in both overloads, although SHA-256 defines a digest for an empty
  // message.
  EXPECT_EQ(JVOPkiTools::ComputeHash(P11(""), "2.16.840.1.101.3.4.2.1", digest), 0);
  EXPECT_EQ(JVOPkiTools::ComputeHash(Bytes(data), static_cast<CryptHash::cptHashAlgorithm>(6), digest), 0);
  EXPECT_EQ(JVOPkiTools::ComputeHash(std::vector<unsigned char>(), CryptHash::cptHashSHA256, digest), 0);
  // One check covers the four refused calls, none of which may have touched the output.
  EXPECT_EQ(digest, std::vector<unsigned char>{9});
}

TEST(JVOPkiTools, LoadingCertificatesAndKeySpecs) {
  jvo_testkit::TempDir dir;
  // Writes NAME.pem and NAME.der, the same self-signed certificate in both encodings; usage
  // carries further arguments for openssl req.
  auto make = [&](const std::string& name, const std::vector<std::string>& usage) {
    std::vector<std::string> args{"req", "-x509", "-key", pkitest::SharedKey(), "-subj", "/CN=" + name,
                                  "-days", "5", "-out", name + ".pem"};
    args.insert(args.end(), usage.begin(), usage.end());
    pkitest::Openssl(dir.path(), args);
    pkitest::Openssl(dir.path(), {"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
  };
  make("exchange", {"-addext", "keyUsage=digitalSignature,keyEncipherment"});
  make("signature", {"-addext", "keyUsage=critical,digitalSignature,nonRepudiation"});
  make("none", {});
  const std::string pem = jvo_testkit::ReadFile(dir / "exchange.pem");
  const std::string der = jvo_testkit::ReadFile(dir / "signature.der");

  JVOCrypt2Lib::X509Certificate cert;
  ASSERT_EQ(JVOPkiTools::LoadCertificatePEM(pem, cert), 0);
  // keyEncipherment makes this an exchange key even though digitalSignature is set too. The
  // certificates without it, including the one with no key usage extension, give the signature key
  // below.
  EXPECT_EQ(JVOPkiTools::DetectCSPKeySpec(cert), JVOPkiLib::KEYSPEC_EXCHANGE);
  JVOCrypt2Lib::X509Certificate copy;
  ASSERT_EQ(JVOPkiTools::LoadCertificate(cert.GetX509(), copy), 0);
  EXPECT_TRUE(copy.Equals(cert));
  // cert already holds the exchange certificate; the signature result on the next line shows that
  // loading replaced it.
  ASSERT_EQ(JVOPkiTools::LoadCertificateDer(reinterpret_cast<const unsigned char*>(der.data()), der.size(), cert), 0);
  EXPECT_EQ(JVOPkiTools::DetectCSPKeySpec(cert), JVOPkiLib::KEYSPEC_SIGNATURE);
  ASSERT_EQ(JVOPkiTools::LoadCertificatePEM(jvo_testkit::ReadFile(dir / "none.pem"), cert), 0);
  EXPECT_EQ(JVOPkiTools::DetectCSPKeySpec(cert), JVOPkiLib::KEYSPEC_SIGNATURE);

  // Well-formed DER, a SEQUENCE holding the INTEGER 1, so the refusal is about it not being a
  // certificate and not about broken encoding.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(JVOPkiTools::LoadCertificate(nullptr, cert), 0x87810066);
  EXPECT_EQ(JVOPkiTools::LoadCertificateDer(junk, sizeof(junk), cert), 0x8781006D);
  EXPECT_EQ(JVOPkiTools::LoadCertificateDer(junk, 0, cert), 0x87810066);
  EXPECT_EQ(JVOPkiTools::LoadCertificateDer(nullptr, 5, cert), 0x87810066);
  EXPECT_EQ(JVOPkiTools::LoadCertificatePEM("", cert), 0x87810066);
  // Text without a PEM block gets another code than empty text or DER that is no certificate.
  EXPECT_EQ(JVOPkiTools::LoadCertificatePEM("no certificate", cert), 0x8781006F);
}

TEST(JVOPkiTools, TablesAndComparisons) {
  const std::string id(20, '\x5A');
  std::string other = id;
  // The two values differ in their last byte alone, so a comparison that stopped early would call
  // them equal.
  other[19] = '\x5B';
  EXPECT_EQ(JVOPkiTools::CmpByteArray(P11(id), Bytes(id)), 1);
  EXPECT_EQ(JVOPkiTools::CmpByteArray(P11(id), Bytes(other)), 0);
  EXPECT_EQ(JVOPkiTools::CmpByteArray(P11(""), Bytes(id)), 0);
  // Two empty arrays are equal, while an empty one does not match the start of a longer one.
  EXPECT_EQ(JVOPkiTools::CmpByteArray(P11(""), std::vector<unsigned char>()), 1);
  JVOCrypt2Lib::CryptArray<unsigned char> crypt;
  crypt.Append(reinterpret_cast<const unsigned char*>(other.data()), other.size());
  EXPECT_EQ(JVOPkiTools::CmpByteArray(P11(other), crypt), 1);
  EXPECT_EQ(JVOPkiTools::CmpByteArray(P11(id), crypt), 0);

  // Signature OIDs map to the OID of their digest and digest OIDs to themselves; an unsupported
  // OID comes back unchanged, even with just a trailing blank added. The SHA-224 digest OID is
  // unsupported here although ComputeHash accepts it.
  struct {
    const char* oid;
    int supported;
    const char* hash;
  } oids[] = {
      {"1.3.14.3.2.29", 1, "1.3.14.3.2.26"},
      {"1.2.840.113549.1.1.5", 1, "1.3.14.3.2.26"},
      {"1.2.840.113549.1.1.11", 1, "2.16.840.1.101.3.4.2.1"},
      {"1.2.840.113549.1.1.12", 1, "2.16.840.1.101.3.4.2.2"},
      {"1.2.840.113549.1.1.13", 1, "2.16.840.1.101.3.4.2.3"},
      {"1.3.14.3.2.26", 1, "1.3.14.3.2.26"},
      {"2.16.840.1.101.3.4.2.1", 1, "2.16.840.1.101.3.4.2.1"},
      {"2.16.840.1.101.3.4.2.2", 1, "2.16.840.1.101.3.4.2.2"},
      {"2.16.840.1.101.3.4.2.3", 1, "2.16.840.1.101.3.4.2.3"},
      {"1.2.840.113549.1.1.14", 0, "1.2.840.113549.1.1.14"},
      {"2.16.840.1.101.3.4.2.4", 0, "2.16.840.1.101.3.4.2.4"},
      {"1.2.840.113549.1.1.11 ", 0, "1.2.840.113549.1.1.11 "},
      {"", 0, ""},
  };
  for (const auto& o : oids) {
    EXPECT_EQ(JVOPkiTools::IsAlgOIDSupported(o.oid), o.supported) << o.oid;
    EXPECT_EQ(JVOPkiTools::Conv2HashAlgOID(o.oid), o.hash) << o.oid;
  }

  // CryptoAPI string types to ASN.1 tags: printable 4 to 19, IA5 7 to 22, BMP 12 to 30, UTF-8 13
  // to 12. Other types fall back to UTF8String.
  const int rdn[][2] = {{4, 19}, {7, 22}, {12, 30}, {13, 12}, {5, 12}, {0, 12}};
  for (const auto& r : rdn) EXPECT_EQ(JVOPkiTools::CryptoapiCertRdn2Openssl(r[0]), r[1]) << r[0];
  // The way back falls to 13, UTF-8, for unknown tags. An unlisted type therefore does not survive
  // the round trip: 5 becomes 12 and then 13.
  const int back[][2] = {{19, 4}, {22, 7}, {30, 12}, {12, 13}, {20, 13}, {-1, 13}};
  for (const auto& r : back) EXPECT_EQ(JVOPkiTools::Openssl2CryptoapiCertRdn(r[0]), r[1]) << r[0];
  // CryptoAPI numbers the alternative name choices from 1 and OpenSSL from 0, so the nine choices
  // differ by one in both directions.
  for (int capi = 1; capi <= 9; ++capi) {
    EXPECT_EQ(JVOPkiTools::CryptoapiSANId2Openssl(capi), capi - 1);
    EXPECT_EQ(JVOPkiTools::OpensslGenSAN2Cryptoapi(capi - 1), capi);
  }
  // Bits 0 to 7 give 0x80 >> bit, so bit 2 is 0x20. Bit 8 opens the second octet and becomes
  // 0x8000, and numbers outside 0 to 8 give no mask.
  const int ku[][2] = {{0, 0x80}, {1, 0x40}, {2, 0x20}, {3, 0x10}, {4, 0x08}, {5, 0x04},
                       {6, 0x02}, {7, 0x01}, {8, 0x8000}, {9, 0}, {-1, 0}};
  for (const auto& k : ku) EXPECT_EQ(JVOPkiTools::JVOPkiKUBit2Openssl(k[0]), k[1]) << k[0];

  EXPECT_EQ(JVOPkiLib::lexical_cast<std::string>(-2048), "-2048");
  EXPECT_EQ(JVOPkiLib::lexical_cast<std::string>(4294967295UL), "4294967295");
  // The enumerator is written as its number, not its name.
  EXPECT_EQ(JVOPkiLib::lexical_cast<std::string>(JVOPkiLib::KEYSPEC_SIGNATURE), "2");
  // Reading stops at the first character that is not part of the number, and the rest of the text
  // is no error.
  EXPECT_EQ(JVOPkiLib::lexical_cast<int>(std::string("17 days")), 17);
}

TEST(JVOPkiTools, CertificateOutOfAContainerByItsLayout) {
  const std::string magic = "JVOCMF";
  const std::string cert = "0123456789";
  // The layout is six magic bytes, a four-byte little-endian length L, L signature bytes and then
  // the certificate up to the end. At least one certificate byte must remain: with L = 256 the
  // certificate starts at 10 + 256 = 266, so a container of 266 bytes is refused. For L =
  // 0xFFFFFFFF the same sum in 32 bits would wrap to 9 and seem to fit. The signature is skipped,
  // not verified.
  struct {
    const char* what;
    std::string container;
    int result;
    std::string certificate;
  } cases[] = {
      {"L = 3 and a wrong signature", magic + std::string("\x03\x00\x00\x00", 4) + "sig" + cert, 1, cert},
      {"L = 256, little-endian", magic + std::string("\x00\x01\x00\x00", 4) + std::string(256, 's') + cert, 1, cert},
      {"L = 256 and no certificate byte", magic + std::string("\x00\x01\x00\x00", 4) + std::string(256, 's'), 0, "old"},
      {"L beyond the container", magic + std::string("\xFF\xFF\xFF\xFF", 4) + cert, 0, "old"},
      {"no length field: 7 bytes", magic + "x", 0, "old"},
      {"no length field: 10 bytes", magic + "xxxx", 0, "old"},
      {"wrong magic", "JVOCMG" + std::string("\x03\x00\x00\x00", 4) + "sig" + cert, 0, "old"},
      {"magic only", magic, 0, "old"},
      {"empty", "", 0, "old"},
  };
  for (const auto& c : cases) {
    // A refused container must leave "old" in place, and a good one must replace it with the
    // certificate bytes.
    std::vector<unsigned char> certificate = Bytes("old");
    EXPECT_EQ(JVOPkiTools::GetCertFromCMF(Bytes(c.container), certificate), c.result) << c.what;
    EXPECT_EQ(Str(certificate), c.certificate) << c.what;
  }
}

}  // namespace
