// The Pnw handle interface in process: handles, texts, Base64 and hashes, certificates and
// time-stamp tokens against openssl's reading of them, certificate stores and their searches.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PnwLibrary.h"
#include "PnwSigner.h"
#include "jvo/api/Pnw.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo_testkit/TsaServer.h"

namespace pnw_test {

using apitest::Code;
using jvo_testkit::CertSpec;
using jvo_testkit::PkiCert;
using jvo_testkit::RunOk;

namespace {

// Results taken out of library buffers (and the buffers released).
std::wstring Take(wchar_t* text) {
  // A null result becomes the text "<null>", so a test can expect a missing value with the same
  // string comparison as a present one. The copy has to be made before the buffer is released on
  // the next line.
  std::wstring out = text ? text : L"<null>";
  PnwFreeBuffer(text);
  return out;
}
std::string Take(char* text) {
  std::string out = text ? text : "<null>";
  PnwFreeBuffer(text);
  return out;
}
std::string Take(unsigned char* bytes, unsigned long length) {
  // The length is passed on explicitly because DER and decoded bytes may hold zeros, which would
  // end a plain C string early.
  std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), length) : "<null>";
  PnwFreeBuffer(bytes);
  return out;
}

// Upper-case hex without leading zeros, for comparing serial numbers and nonces.
std::string Hex(std::string text) {
  // For example "0x0a1f" loses its prefix, becomes "0A1F" and ends as "A1F". A text of zeros only,
  // or an empty one, gives "0", so differently padded values still compare equal.
  if (text.compare(0, 2, "0x") == 0) text = text.substr(2);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// Decimal of a hex number of any length.
std::string Decimal(const std::string& hex) {
  // Each hex digit multiplies the whole number by 16 and adds itself. For "1F" the digits go from
  // {0} to {1}, then 1 * 16 + 15 = 31 leaves 1 and carries 3, giving {1, 3}, which reads backwards
  // as "31". No integer type limits the length.
  std::vector<int> digits = {0};  // little-endian decimal digits
  for (char c : hex) {
    int carry = std::stoi(std::string(1, c), nullptr, 16);
    for (int& d : digits) {
      const int v = d * 16 + carry;
      d = v % 10;
      carry = v / 10;
    }
    // The carry left over can have two digits: a top digit of 9 followed by hex F gives 159, which
    // leaves 9 and carries 15. Hence a loop and not a single push.
    for (; carry; carry /= 10) digits.push_back(carry % 10);
  }
  std::string out;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += static_cast<char>('0' + *it);
  const size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

// "Dec 17 15:45:50 2026 GMT" as seconds since 1970.
time_t OpensslTime(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%b %d %H:%M:%S %Y");
  // timegm takes the fields as UTC. mktime would shift them by the local time zone, and the
  // trailing "GMT" is not parsed at all.
  return timegm(&tm);
}

// "key=value" lines of openssl's output, the last value of each key.
std::map<std::string, std::string> Fields(const std::string& text, char separator) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  // Only the first separator splits a line, so "Time stamp: Dec 17 15:45:50 2026 GMT" keeps the
  // colons of its time in the value. Lines without a separator are skipped, and the indentation
  // openssl puts before keys is dropped.
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(' ');
    const size_t eq = line.find(separator);
    if (start == std::string::npos || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // For a value that is empty or all spaces the search gives npos, and the erase then leaves an
    // empty string.
    value.erase(0, value.find_first_not_of(' '));
    fields[line.substr(start, eq - start)] = value;
  }
  return fields;
}

// ---------------------------------------------------------------- handles

// Two classes with one tag, told apart by their size (as the CAdES and PAdES handles are).
struct Small : PenwickLib::HandleObject<Small> {
  static constexpr char kTag[5] = "PNW4";
  int value = 1;
};
struct Large : PenwickLib::HandleObject<Large> {
  static constexpr char kTag[5] = "PNW4";
  long values[8] = {};
};
// Before C++17 a static constexpr member that is used by address, as an array usually is, needs
// this definition outside the class, or linking fails.
constexpr char Small::kTag[5];
constexpr char Large::kTag[5];

// Walks one handle through its life: published, looked up, refused as another class, destroyed,
// and refused once it is gone. The order matters, as the later checks rely on the object having
// been freed by the earlier ones.
TEST(PnwHandles, OnlyLiveHandlesOfTheirOwnClass) {
  struct SMALL__;
  SMALL__* small = nullptr;
  // The unique_ptr hands the object over, and from here on it is reached only through the handle
  // until Destroy releases it.
  PenwickLib::Publish(std::unique_ptr<Small>(new Small()), &small);
  EXPECT_NE(Small::FromHandle(small), nullptr);
  EXPECT_EQ(Large::FromHandle(small), nullptr);  // same tag, other size
  EXPECT_EQ(Small::FromHandle(nullptr), nullptr);
  Small notPublished;
  EXPECT_EQ(Small::FromHandle(&notPublished), nullptr);  // right header, never handed out
  // Called through a pointer the compiler cannot follow: inlined, gcc would warn of Large's
  // destructor on the smaller object along the path that the size check never lets through.
  long (*volatile destroyLarge)(const void*) = &PenwickLib::Destroy<Large>;
  // The refused call must leave the object alive, which the successful Destroy on the next line
  // confirms.
  EXPECT_EQ(destroyLarge(small), PNW_E_HANDLE);
  EXPECT_EQ(PenwickLib::Destroy<Small>(small), 0);
  EXPECT_EQ(Small::FromHandle(small), nullptr);  // freed: not read (ASan would see it)
  // A second Destroy has to answer with an error code instead of freeing the same memory twice.
  EXPECT_EQ(PenwickLib::Destroy<Small>(small), PNW_E_HANDLE);
}

// ---------------------------------------------------------------- library

TEST(PnwLibrary, HomeFolderTextsBase64AndHashes) {
  // The home path is cut to its first 1023 characters, and the call still reports success. The
  // empty path further down succeeds as well but leaves the stored path unchanged.
  const std::wstring longHome(2000, L'h');
  EXPECT_EQ(PnwInitializeLibrary(longHome.c_str()), 0);
  EXPECT_EQ(PenwickLib::HomePath(), longHome.substr(0, 1023));
  EXPECT_EQ(PnwInitializeLibrary(L""), 0);
  EXPECT_EQ(PenwickLib::HomePath(), longHome.substr(0, 1023));

  // Each row gives a code and a language with the return value and text expected. Languages beyond
  // 2 are handled by code family: 7 still yields the English PKCS#11 text, while 3 is refused for
  // a JVOPDF code. Failing rows expect a null text.
  struct Message {
    unsigned long code;
    int language;
    long rc;
    std::wstring text;
  } messages[] = {
      {0x8781006F, 2, 0, L"JVOCrypt2:Base64 decoding error."},
      {0x8781FFFF, 0, 0, L"JVOCrypt2:Unspecified error"},
      {0x87830078, 2, 0, L"JVOTsp2:No TSA certificate present."},
      {PNW_E_PKCS11_BASE | JVOPKCS11Lib::PKCS11_CALLBACKS_NOT_SET, 2, 0, L"JVOPkcs11:Callback functions are not set."},
      {PNW_E_PKCS11_BASE | JVOPKCS11Lib::PKCS11_SYSTEM_CALL_FAILED, 7, 0, L"JVOPkcs11:System call has failed."},
      {JVOPDF_E_BUFFER, 1, 0, L"Velmark:Buffer nemá dostatočnú veľkosť"},
      {JVOPDF_E_ENUMERATION, 2, 0, L"Velmark:Error while enumerating signatures"},
      {JVOPDF_E_INVALIDARG, 3, JVOPDF_E_INVALIDARG, L"<null>"},
      {0x8004033B, 2, JVOPDF_E_UNKNOWN_CODE, L"<null>"},  // in the range, without a text
      {PNW_E_HANDLE, 0, PNW_E_NOT_FOUND, L"<null>"},
      {0, 2, PNW_E_NOT_FOUND, L"<null>"},
  };
  for (const Message& m : messages) {
    SCOPED_TRACE(m.code);
    // The pointer starts as a non-null dummy, so the failing rows pass only if the call itself
    // sets it to null. Left untouched, it would make Take read from address 1.
    wchar_t* text = reinterpret_cast<wchar_t*>(1);
    EXPECT_EQ(PnwGetErrorMessage(m.code, m.language, &text), m.rc);
    EXPECT_EQ(Take(text), m.text);
  }
  wchar_t* czech = nullptr;
  // For language 0 only the prefix and the difference from the English text are checked, so the
  // wording of the translation can change without breaking the test.
  ASSERT_EQ(PnwGetErrorMessage(PNW_E_PKCS11_BASE | JVOPKCS11Lib::PKCS11_CALLBACKS_NOT_SET, 0, &czech), 0);
  const std::wstring czechText = Take(czech);
  EXPECT_EQ(czechText.compare(0, 10, L"JVOPkcs11:"), 0);
  EXPECT_NE(czechText, L"JVOPkcs11:Callback functions are not set.");
  // Code 0 with a valid pointer gives PNW_E_NOT_FOUND in the table above, so this result shows
  // that the output pointer is checked before the code is looked up.
  EXPECT_EQ(PnwGetErrorMessage(0, 2, nullptr), PNW_E_PARAMETER);

  // Both outputs start with dummy values, so the checks after the first failed decode prove that
  // the call resets them to null and 0.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
  unsigned long length = 9;
  EXPECT_EQ(PnwBase64Decode("", &bytes, &length), Code(0x8781006F));
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(PnwBase64Decode("QQ", &bytes, &length), Code(0x8781006F));  // a group cut short
  EXPECT_EQ(PnwBase64Decode(nullptr, &bytes, &length), PNW_E_PARAMETER);
  char* text = nullptr;
  // A valid pointer with length 0 has an error code of its own, apart from the parameter error for
  // a null pointer.
  EXPECT_EQ(PnwBase64Encode(reinterpret_cast<const unsigned char*>("x"), 0, &text), Code(0x87810066));
  EXPECT_EQ(PnwBase64Encode(nullptr, 1, &text), PNW_E_PARAMETER);
  // "AAEC" decodes to 00 01 02 and "/w==" to the single byte FF. The expected string needs its
  // explicit length of 4 because it begins with a zero byte.
  ASSERT_EQ(PnwBase64Decode("AAEC/w==", &bytes, &length), 0);
  EXPECT_EQ(Take(bytes, length), std::string("\x00\x01\x02\xff", 4));
  // 0 and 6 lie just outside the algorithm numbers 1 to 5. An empty text gets a different code
  // here than from PnwBase64Decode. The truncated text below gives the decoding error even with
  // algorithm 0, so decoding problems are reported ahead of a bad algorithm.
  for (int algorithm : {0, 6}) EXPECT_EQ(PnwComputeHash("", algorithm, &text), Code(0x87810074)) << algorithm;
  // A text cut short is refused as such, with any algorithm.
  for (int algorithm : {0, 3}) EXPECT_EQ(PnwComputeHash("QUJD" "QQ", algorithm, &text), Code(0x8781006F)) << algorithm;
  struct Digest {
    int algorithm;
    const char* openssl;
  } digests[] = {{1, "sha1"}, {2, "sha224"}, {4, "sha384"}, {5, "sha512"}};
  for (const Digest& d : digests) {
    // The input is the Base64 form of the UTF-8 text given to printf below, and the digest is
    // taken over the decoded bytes. The result is Base64 too; -w0 keeps openssl's side on one
    // line, since the 88 characters of a SHA-512 digest would otherwise be wrapped.
    ASSERT_EQ(PnwComputeHash("UMWZw61sacWhIMW+bHXFpW91xI1rw70=", d.algorithm, &text), 0);
    EXPECT_EQ(Take(text), jvo_testkit::RunShell(std::string("printf 'Příliš žluťoučký' | openssl dgst -") +
                                                d.openssl + " -binary | base64 -w0")
                              .out)
        << d.openssl;
  }
}

// ---------------------------------------------------------------- certificates

struct CertFiles {
  const char* name;
  CertSpec spec;
};

// A certificate is issued once per name in the shared PKI. When the name exists already the spec
// is ignored, so two different specs need two different names, across all tests that use the kit.
const PkiCert& Issued(const char* name, const CertSpec& spec) {
  jvo_testkit::TestPki& pki = apitest::SharedKit().pki;
  return pki.Has(name) ? pki.Get(name) : pki.Issue(name, spec);
}

// The value only points to the section "qcs", so any spec using this extension must also carry
// kQcConfig as its extra configuration, or openssl cannot resolve it.
const char kQcStatements[] = "qcStatements = ASN1:SEQUENCE:qcs";
const char kQcConfig[] =
    "[qcs]\ncompliance = SEQUENCE:qc_compliance\n[qc_compliance]\nid = OID:0.4.0.1862.1.1\n";

// Loads five differing certificates and compares what the library returns with what the openssl
// command prints for the same file. The handles are kept after the loop for the checks on names,
// validity and equality, and are freed at the end.
TEST(PnwCertificates, FieldsAsOpensslReadsThem) {
  CertSpec full;
  full.subject =
      "/C=CZ/ST=Jihomoravský kraj/L=Brno/O=Zkušební s.r.o./OU=Vývoj/CN=Příliš Žluťoučký Kůň"
      "/emailAddress=kun@example.cz/serialNumber=JVO - 123";
  full.keyUsage = "critical,digitalSignature,nonRepudiation";
  full.extensions = {"1.3.6.1.4.1.32473.4.3 = ASN1:VISIBLESTRING:TWIN-1", kQcStatements};
  full.extraConfig = kQcConfig;
  // Nine bytes do not fit a 64-bit integer, so the decimal form needs arithmetic of any length.
  // The top bit is set as well, which makes DER put a zero byte in front to keep the number
  // positive.
  full.serial = "80A1B2C3D4E5F60718";
  CertSpec decipher;
  decipher.subject = "/O=Decipher/CN=Decipher Only/serialNumber=ABC-9";
  decipher.keyUsage = "decipherOnly";
  CertSpec plain;
  plain.subject = "/CN=Plain";
  CertSpec expired;
  expired.subject = "/CN=Expired";
  expired.notBefore = jvo_testkit::AsnTime(-10 * jvo_testkit::kDay);
  expired.notAfter = jvo_testkit::AsnTime(-jvo_testkit::kDay);
  CertSpec future;
  future.subject = "/CN=Future";
  future.notBefore = jvo_testkit::AsnTime(jvo_testkit::kDay);
  future.notAfter = jvo_testkit::AsnTime(10 * jvo_testkit::kDay);
  // The order matters: the code after the loop addresses the handles by position, 0 full, 1
  // decipher, 2 plain, 3 expired and 4 future.
  const std::vector<std::pair<const char*, CertSpec>> specs = {
      {"fields-full", full}, {"fields-decipher", decipher}, {"fields-plain", plain},
      {"fields-expired", expired}, {"fields-future", future}};

  // The first byte of the key usage bit string is the low byte of the value, with its first bit as
  // 0x80. Decipher Only is the ninth bit and so falls in the second byte, as 0x8000. Digital
  // signature with non-repudiation gives 0x80 | 0x40 = 0xC0.
  const std::map<std::string, unsigned long> usageBits = {
      {"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20},
      {"Data Encipherment", 0x10}, {"Key Agreement", 0x08},   {"Certificate Sign", 0x04},
      {"CRL Sign", 0x02},          {"Encipher Only", 0x01},   {"Decipher Only", 0x8000}};
  // The index is the type number passed to the name functions, so the unused slot 0 must stay. The
  // loop below runs from 0 to 9 to include a number on either side of the range, for which success
  // with a null text is expected.
  const char* const nameKeys[] = {"", "C", "ST", "L", "O", "OU", "CN", "emailAddress", "serialNumber"};

  std::vector<CERT__*> handles;
  for (const auto& s : specs) {
    SCOPED_TRACE(s.first);
    const PkiCert& pc = Issued(s.first, s.second);
    const std::string pem = jvo_testkit::ReadFile(pc.certPem);
    CERT__* cert = nullptr;
    ASSERT_EQ(PnwLoadCertificatePem(pem.c_str(), &cert), 0);
    handles.push_back(cert);

    // sep_multiline puts each name part on a line of its own for Fields, sname gives the short
    // keys used in nameKeys, and -esc_msb leaves accented UTF-8 letters unescaped.
    const std::string nameopt = "sep_multiline,sname,utf8,-esc_msb";
    const std::map<std::string, std::string> top = Fields(
        RunOk({"openssl", "x509", "-in", pc.certPem, "-noout", "-serial", "-dates"}).out, '=');
    const std::map<std::string, std::string> subject = Fields(
        RunOk({"openssl", "x509", "-in", pc.certPem, "-noout", "-subject", "-nameopt", nameopt}).out, '=');
    const std::map<std::string, std::string> issuer = Fields(
        RunOk({"openssl", "x509", "-in", pc.certPem, "-noout", "-issuer", "-nameopt", nameopt}).out, '=');
    const std::string usageText = RunOk({"openssl", "x509", "-in", pc.certPem, "-noout", "-ext", "keyUsage"}).out;
    unsigned long usage = 0;
    for (const auto& bit : usageBits)
      if (usageText.find(bit.first) != std::string::npos) usage |= bit.second;

    long version = -1;
    time_t notBefore = 0, notAfter = 0;
    unsigned long keyUsage = 1;
    char* text = nullptr;
    ASSERT_EQ(PnwGetCertificateVersion(cert, &version), 0);
    // X.509 stores the version counted from zero, so 2 stands for a version 3 certificate.
    EXPECT_EQ(version, 2);
    ASSERT_EQ(PnwGetCertificateNotBefore(cert, &notBefore), 0);
    EXPECT_EQ(notBefore, OpensslTime(top.at("notBefore")));
    ASSERT_EQ(PnwGetCertificateNotAfter(cert, &notAfter), 0);
    EXPECT_EQ(notAfter, OpensslTime(top.at("notAfter")));
    ASSERT_EQ(PnwGetCertificateSerialNumHex(cert, &text), 0);
    EXPECT_EQ(Hex(Take(text)), Hex(top.at("serial")));
    ASSERT_EQ(PnwGetCertificateSerialNumDec(cert, &text), 0);
    EXPECT_EQ(Take(text), Decimal(Hex(top.at("serial"))));
    ASSERT_EQ(PnwGetCertificateKeyUsage(cert, &keyUsage), 0);
    EXPECT_EQ(keyUsage, usage);
    ASSERT_EQ(PnwGetCertificateSignatureAlgName(cert, &text), 0);
    EXPECT_EQ(Take(text), "sha256WithRSAEncryption");
    ASSERT_EQ(PnwGetCertificateHashAlgName(cert, &text), 0);
    EXPECT_EQ(Take(text), "sha256");

    for (unsigned type = 0; type <= 9; ++type) {
      SCOPED_TRACE(type);
      wchar_t* value = nullptr;
      const std::string key = type >= 1 && type <= 8 ? nameKeys[type] : "";
      // A serial number counts only as the authority's identifier, after its prefix.
      std::wstring expected = subject.count(key) ? apitest::W(subject.at(key)) : L"<null>";
      // "JVO - 123" is expected as "123", while "ABC-9" lacks the prefix and is expected as null,
      // although the subject does hold a serialNumber.
      if (type == 8 && expected != L"<null>") expected = expected.compare(0, 6, L"JVO - ") == 0 ? expected.substr(6) : L"<null>";
      ASSERT_EQ(PnwGetCertificateSubjectName(cert, type, &value), 0);
      EXPECT_EQ(Take(value), expected);
      ASSERT_EQ(PnwGetCertificateIssuerName(cert, type, &value), 0);
      // For the issuer only types 1 to 7 give a value; type 8, the prefixed identifier, applies to
      // subjects alone.
      EXPECT_EQ(Take(value), type <= 7 && issuer.count(key) ? apitest::W(issuer.at(key)) : L"<null>");
    }
    wchar_t* line = nullptr;
    // The RFC2253 preset prints names in reverse, and -dn_rev turns that off to match the
    // library's order. substr(8) cuts the leading "subject=", and the added newline matches the
    // end of openssl's output.
    ASSERT_EQ(PnwGetCertificateSubjectStrX500(cert, &line), 0);
    EXPECT_EQ(apitest::Utf8(Take(line)) + "\n",
              RunOk({"openssl", "x509", "-in", pc.certPem, "-noout", "-subject", "-nameopt",
                     "RFC2253,-esc_msb,-dn_rev"}).out.substr(8));
  }

  // Names as DER (OpenSSL compares them), kinds, validity and comparisons.
  unsigned char* der = nullptr;
  unsigned long length = 0;
  // The issuer name of a certificate must be byte for byte the subject name of the intermediate
  // that signed it. The plain certificate's subject is checked to differ, so equality here is not
  // just a constant answer.
  ASSERT_EQ(PnwGetCertificateIssuer(handles[0], &der, &length), 0);
  const std::string issuerDer = Take(der, length);
  ASSERT_EQ(PnwGetCertificateSubject(handles[2], &der, &length), 0);
  EXPECT_NE(Take(der, length), issuerDer);
  const std::string intermediateDer = jvo_testkit::ReadFile(apitest::SharedKit().pki.Intermediate().certDer);
  CERT__* intermediate = nullptr;
  ASSERT_EQ(PnwLoadCertificateDer(reinterpret_cast<const unsigned char*>(intermediateDer.data()),
                                  intermediateDer.size(), &intermediate),
            0);
  ASSERT_EQ(PnwGetCertificateSubject(intermediate, &der, &length), 0);
  EXPECT_EQ(Take(der, length), issuerDer);

  int flag = -1;
  ASSERT_EQ(PnwIsQualifiedCertificate(handles[0], &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(PnwIsJvoTwinsCertificate(handles[0], &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(PnwIsQualifiedCertificate(handles[2], &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(PnwVerifyCertificateTimeValidity(handles[2]), 0);
  // An expired certificate and one not yet valid give the same code, so a caller cannot tell the
  // two apart by it.
  EXPECT_EQ(PnwVerifyCertificateTimeValidity(handles[3]), Code(0x87810076));
  EXPECT_EQ(PnwVerifyCertificateTimeValidity(handles[4]), Code(0x87810076));
  double seconds = 0;
  ASSERT_EQ(PnwGetCertificateTimeToExpiration(handles[3], &seconds), 0);
  // The time left goes below zero after expiry instead of stopping at it; this certificate ran out
  // a day before it was made.
  EXPECT_LT(seconds, 0);

  // A second handle to the plain certificate, loaded from DER this time, shows that the
  // comparisons go by content and not by handle.
  CERT__* again = nullptr;
  const std::string plainDer = jvo_testkit::ReadFile(Issued("fields-plain", plain).certDer);
  ASSERT_EQ(PnwLoadCertificateDer(reinterpret_cast<const unsigned char*>(plainDer.data()), plainDer.size(), &again), 0);
  // Certificates 2 and 3 share an issuer but differ in subject and serial number, so they separate
  // the four comparisons. The intermediate was itself issued by another authority, which gives the
  // unequal issuer case.
  struct Comparison {
    long (*fn)(CERT__*, CERT__*, int*);
    CERT__* a;
    CERT__* b;
    int equal;
  } comparisons[] = {
      {PnwCompareCertificate, handles[2], again, 1},     {PnwCompareCertificate, handles[2], handles[3], 0},
      {PnwCompareCertificateSubject, handles[2], again, 1}, {PnwCompareCertificateSubject, handles[2], handles[3], 0},
      {PnwCompareCertificateIssuer, handles[2], handles[3], 1}, {PnwCompareCertificateIssuer, handles[2], intermediate, 0},
      {PnwCompareCertificateIssuerAndSerial, handles[2], again, 1},
      {PnwCompareCertificateIssuerAndSerial, handles[2], handles[3], 0},
  };
  for (const Comparison& c : comparisons) {
    int equal = -1;
    EXPECT_EQ(c.fn(c.a, c.b, &equal), 0);
    EXPECT_EQ(equal, c.equal);
  }
  int equal = -1;
  EXPECT_EQ(PnwCompareCertificate(handles[2], nullptr, &equal), PNW_E_HANDLE);
  EXPECT_EQ(PnwCompareCertificate(handles[2], again, nullptr), PNW_E_PARAMETER);
  CERT__* none = nullptr;
  // "AAAA" is valid Base64 for three zero bytes but no certificate. The call reports it with the
  // same code as a decoding error and leaves the handle null.
  EXPECT_EQ(PnwLoadCertificatePem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", &none),
            Code(0x8781006F));
  EXPECT_EQ(none, nullptr);

  for (CERT__* h : handles) EXPECT_EQ(PnwFreeCertificate(h), 0);
  EXPECT_EQ(PnwFreeCertificate(again), 0);
  EXPECT_EQ(PnwFreeCertificate(intermediate), 0);
}

// ---------------------------------------------------------------- time-stamp tokens

TEST(PnwTimeStamps, FieldsAsOpensslReadsThem) {
  apitest::Kit& kit = apitest::SharedKit();
  jvo_testkit::TempDir dir;
  jvo_testkit::TsaServer tsa(kit.pki, dir / "tsa");
  tsa.Start();
  jvo_testkit::WriteFile(dir / "data", "stamped data");
  // openssl adds a nonce unless told not to, and the TSA encloses its certificate only when -cert
  // asks for it. The two flags say what the token should therefore contain.
  struct Case {
    const char* what;
    std::vector<std::string> queryOptions;
    bool nonce, certificate;
  } cases[] = {{"nonce and certificate", {"-cert"}, true, true},
               {"no nonce", {"-cert", "-no_nonce"}, false, true},
               {"no certificate", {}, true, false}};
  const std::string tsaDer = jvo_testkit::ReadFile(tsa.Signer().certDer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> query = {"openssl", "ts", "-query", "-data", dir / "data", "-sha256", "-out", dir / "q"};
    query.insert(query.end(), c.queryOptions.begin(), c.queryOptions.end());
    RunOk(query);
    jvo_testkit::WriteFile(dir / "reply", tsa.Post(jvo_testkit::ReadFile(dir / "q")));
    // The reply wraps the token together with a status. PnwLoadTimeStampDer is given the bare
    // token, so -token_out has to extract it first.
    RunOk({"openssl", "ts", "-reply", "-in", dir / "reply", "-token_out", "-out", dir / "token"});
    const std::map<std::string, std::string> text =
        Fields(RunOk({"openssl", "ts", "-reply", "-in", dir / "reply", "-text"}).out, ':');
    const std::string token = jvo_testkit::ReadFile(dir / "token");

    TIMESTAMP__* stamp = nullptr;
    ASSERT_EQ(PnwLoadTimeStampDer(reinterpret_cast<const unsigned char*>(token.data()), token.size(), &stamp), 0);
    long version = 0;
    time_t when = 0;
    char* value = nullptr;
    ASSERT_EQ(PnwGetTimeStampVersion(stamp, &version), 0);
    EXPECT_EQ(std::to_string(version), text.at("Version"));
    ASSERT_EQ(PnwGetTimeStampPolicyOid(stamp, &value), 0);
    EXPECT_EQ(Take(value), text.at("Policy OID"));
    ASSERT_EQ(PnwGetTimeStampSerialNumHex(stamp, &value), 0);
    EXPECT_EQ(Hex(Take(value)), Hex(text.at("Serial number")));
    ASSERT_EQ(PnwGetTimeStampTime(stamp, &when), 0);
    EXPECT_EQ(when, OpensslTime(text.at("Time stamp")));
    ASSERT_EQ(PnwGetTimeStampGeneralizedTime(stamp, &value), 0);
    char expected[32];
    // Builds the expected text from the time already checked against openssl, for example
    // 20261217154550Z for Dec 17 15:45:50 2026. gmtime keeps it in UTC, as the Z demands.
    std::strftime(expected, sizeof(expected), "%Y%m%d%H%M%SZ", std::gmtime(&when));
    EXPECT_EQ(Take(value), expected);
    ASSERT_EQ(PnwGetTimeStampNonceHex(stamp, &value), 0);
    // The null marker must bypass Hex, which would turn it into "<NULL>" and fail the comparison.
    EXPECT_EQ(c.nonce ? Hex(Take(value)) : Take(value), c.nonce ? Hex(text.at("Nonce")) : "<null>");
    // openssl prints "unspecified" when there is no nonce, so this confirms that the query option
    // really took effect.
    EXPECT_EQ(text.at("Nonce") == "unspecified", !c.nonce);

    unsigned char* der = nullptr;
    unsigned long length = 0;
    CERT__* cert = nullptr;
    if (c.certificate) {
      ASSERT_EQ(PnwGetTimeStampCertificateDer(stamp, &der, &length), 0);
      EXPECT_EQ(Take(der, length), tsaDer);
      ASSERT_EQ(PnwGetTimeStampCertificatePem(stamp, &value), 0);
      EXPECT_EQ(Take(value), jvo_testkit::ReadFile(tsa.Signer().certPem));
      ASSERT_EQ(PnwGetTimeStampCertificate(stamp, &cert), 0);
      int same = 0;
      CERT__* expectedCert = nullptr;
      ASSERT_EQ(PnwLoadCertificateDer(reinterpret_cast<const unsigned char*>(tsaDer.data()), tsaDer.size(),
                                      &expectedCert),
                0);
      EXPECT_EQ(PnwCompareCertificate(cert, expectedCert, &same), 0);
      EXPECT_EQ(same, 1);
      PnwFreeCertificate(cert);
      PnwFreeCertificate(expectedCert);
    } else {
      // This is the code whose text, "No TSA certificate present", is checked in the library test.
      // The token itself still loads, and only the certificate calls fail.
      EXPECT_EQ(PnwGetTimeStampCertificatePem(stamp, &value), Code(0x87830078));
      EXPECT_EQ(PnwGetTimeStampCertificate(stamp, &cert), Code(0x87830078));
      EXPECT_EQ(cert, nullptr);
    }
    EXPECT_EQ(PnwFreeTimeStamp(stamp), 0);
    EXPECT_EQ(PnwFreeTimeStamp(stamp), PNW_E_HANDLE);
  }
  TIMESTAMP__* none = nullptr;
  // A certificate is well-formed DER but no time-stamp token, so it must be refused by its
  // structure, with the handle left null.
  EXPECT_EQ(PnwLoadTimeStampDer(reinterpret_cast<const unsigned char*>(tsaDer.data()), tsaDer.size(), &none),
            Code(0x87830077));
  EXPECT_EQ(none, nullptr);
}

// ---------------------------------------------------------------- stores

TEST(PnwStores, OpenListAndFind) {
  jvo_testkit::TestPki& pki = apitest::SharedKit().pki;
  // A PKCS#12 with its CA certificates: only the end entity counts.
  const PkiCert& owner = pki.EndEntity("store-owner", "/CN=Store Owner");
  // The store is opened from Base64 text, and -w0 keeps that on a single line.
  const std::string p12 = jvo_testkit::RunOk({"base64", "-w0", pki.Pkcs12("store-owner", "tajne")}).out;
  CERTSTORE__* store = nullptr;
  unsigned long count = 9;
  ASSERT_EQ(PnwOpenMemCertStore(p12.c_str(), L"tajne", &store), 0);
  ASSERT_EQ(PnwGetCountCertificates(store, &count), 0);
  EXPECT_EQ(count, 1u);
  unsigned char* der = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(PnwGetCertificateDer(store, 0, &der, &length), 0);
  EXPECT_EQ(Take(der, length), jvo_testkit::ReadFile(owner.certDer));
  CERT__* cert = nullptr;
  // With one certificate the only valid index is 0, so 1 is the first one past the end.
  EXPECT_EQ(PnwGetCertificate(store, 1, &cert), Code(0x87810067));
  EXPECT_EQ(cert, nullptr);
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  CERTSTORE__* refused = nullptr;
  // A wrong password, text that is not Base64 and an empty PEM each have their own code, so a
  // caller can ask for the password again only when that is the cause.
  EXPECT_EQ(PnwOpenMemCertStore(p12.c_str(), L"spatne", &refused), Code(0x87810084));
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(PnwOpenMemCertStore("@@@", L"tajne", &refused), Code(0x8781006F));
  EXPECT_EQ(PnwOpenMemCertStorePem("", &refused), Code(0x87810066));

  // Roots and CAs only: nothing to offer, but chains are built over them.
  ASSERT_EQ(PnwOpenMemCertStorePem(jvo_testkit::ReadFile(pki.ChainPem("store-owner")).c_str(), &store), 0);
  ASSERT_EQ(PnwGetCountCertificates(store, &count), 0);
  EXPECT_EQ(count, 0u);
  // One store serves as both root and CA store of the shared signer. Both references must be set
  // before BuildCertChain, which is handed nothing but the owner's certificate.
  ASSERT_EQ(PnwSetCertStoreRoot(store), 0);
  ASSERT_EQ(PnwSetCertStoreCa(store), 0);
  const std::string ownerDer = jvo_testkit::ReadFile(owner.certDer);
  JVOCrypt2Lib::CryptVector<JVOCrypt2Lib::X509Certificate> chain;
  PenwickLib::PnwSigner().BuildCertChain(
      JVOCrypt2Lib::CryptArray<unsigned char>(reinterpret_cast<const unsigned char*>(ownerDer.data()), ownerDer.size()),
      chain);
  // The chain is owner, intermediate and root, so index 2 must be the self-signed one. The size is
  // asserted first because GetAt(2) relies on it.
  ASSERT_EQ(chain.GetSize(), 3u);
  EXPECT_TRUE(chain.GetAt(2).IsSelfSigned());
  // Closing a store the signer refers to drops the reference.
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  EXPECT_EQ(PenwickLib::PnwSigner().GetCertStoreRoot(), nullptr);
  EXPECT_EQ(PenwickLib::PnwSigner().GetCertStoreCa(), nullptr);

  // Renewals and twins: same subject and issuer expiring at different times, twin pairs.
  auto make = [&](const char* name, const char* subject, long long expiresInDays, const char* twin, bool qualified) {
    CertSpec spec;
    spec.subject = subject;
    spec.notAfter = jvo_testkit::AsnTime(expiresInDays * jvo_testkit::kDay);
    // The twin identifier is the value of this extension. Two certificates are twins when it
    // matches and exactly one of them is qualified.
    if (twin) spec.extensions.push_back(std::string("1.3.6.1.4.1.32473.4.3 = ASN1:VISIBLESTRING:") + twin);
    if (qualified) {
      spec.extensions.push_back(kQcStatements);
      spec.extraConfig = kQcConfig;
    }
    return jvo_testkit::ReadFile(Issued(name, spec).certPem);
  };
  const std::string early = make("find-early", "/CN=Renewed", 100, nullptr, false);
  const std::string late = make("find-late", "/CN=Renewed", 300, nullptr, false);
  const std::string given = make("find-given", "/CN=Renewed", 200, nullptr, false);
  const std::string newest = make("find-newest", "/CN=Renewed", 400, nullptr, false);
  const std::string other = make("find-other", "/CN=Someone Else", 300, nullptr, false);
  const std::string twinQ = make("find-twin-q", "/CN=Twin", 300, "TW-9", true);
  const std::string twinQ2 = make("find-twin-q2", "/CN=Twin Two", 300, "TW-9", true);
  const std::string twinN = make("find-twin-n", "/CN=Twin Plain", 300, "TW-9", false);
  const std::string twinOther = make("find-twin-other", "/CN=Twin Other", 300, "TW-8", false);
  // The order fixes the indexes expected below. With the CA left out they are other 0, early 1,
  // late 2, twinQ2 3, twinOther 4 and twinN 5. The certificates given, newest and twinQ are kept
  // out of the store on purpose and serve only as search input.
  const std::string pem = jvo_testkit::ReadFile(pki.Intermediate().certPem) + other + early + late + twinQ2 +
                          twinOther + twinN;
  ASSERT_EQ(PnwOpenMemCertStorePem(pem.c_str(), &store), 0);
  ASSERT_EQ(PnwGetCountCertificates(store, &count), 0);
  ASSERT_EQ(count, 6u);  // the CA is left out
  // Type 1 seeks the same certificate, 2 a later expiring one of the same name, 3 the last
  // expiring and 4 the twin. For the 200-day certificate type 2 passes over early (100 days) and
  // finds late (300) at 2. For twinQ type 4 passes over twinQ2 at 3, which is qualified too, and
  // twinOther with its TW-8, and finds twinN at 5.
  struct Find {
    const char* what;
    const std::string& given;
    int type;
    unsigned long start;
    long rc;
    unsigned long index;
  } finds[] = {
      {"same, second", early, 1, 0, 0, 1},
      {"same, after it", early, 1, 2, PNW_E_NOT_FOUND, 0},
      {"same, not there", given, 1, 0, PNW_E_NOT_FOUND, 0},
      {"renewal of the 200-day one", given, 2, 0, 0, 2},
      {"renewal of the newest", newest, 2, 0, PNW_E_NOT_FOUND, 0},
      {"last expiring", newest, 3, 0, 0, 2},
      {"last expiring from 3", newest, 3, 3, PNW_E_NOT_FOUND, 0},
      {"twin of the other qualification", twinQ, 4, 0, 0, 5},
      {"twin of a plain one", twinN, 4, 0, 0, 3},
      {"unknown type", early, 5, 0, PNW_E_NOT_FOUND, 0},
  };
  for (const Find& f : finds) {
    SCOPED_TRACE(f.what);
    // The dummy 77 shows that a failed search leaves the caller's index untouched, so the return
    // code has to be checked before the index is used.
    unsigned long index = 77;
    EXPECT_EQ(PnwFindCertificatePem(store, f.given.c_str(), f.type, f.start, &index), f.rc);
    EXPECT_EQ(index, f.rc == 0 ? f.index : 77u);
  }
  const std::string earlyDer = jvo_testkit::ReadFile(pki.Get("find-early").certDer);
  unsigned long index = 0;
  EXPECT_EQ(PnwFindCertificateDer(store, reinterpret_cast<const unsigned char*>(earlyDer.data()), earlyDer.size(), 1,
                                  0, &index),
            0);
  EXPECT_EQ(index, 1u);
  char* text = nullptr;
  ASSERT_EQ(PnwGetCertificatePem(store, 2, &text), 0);
  EXPECT_EQ(Take(text), late);
  EXPECT_EQ(PnwFindCertificatePem(store, nullptr, 1, 0, &index), PNW_E_PARAMETER);
  // Every argument is unusable here, and the answer is the handle error, so the store is checked
  // before the others.
  EXPECT_EQ(PnwFindCertificatePem(nullptr, nullptr, 1, 0, nullptr), PNW_E_HANDLE);
  // The store is made the signer's root again, so the close below also has a reference to drop
  // before the second close is refused.
  EXPECT_EQ(PnwSetCertStoreRoot(store), 0);
  EXPECT_EQ(PnwSetCertStoreCa(nullptr), PNW_E_HANDLE);
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  EXPECT_EQ(PnwCloseCertStore(store), PNW_E_HANDLE);
}

}  // namespace

}  // namespace pnw_test
