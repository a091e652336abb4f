/*
 * Tests how TCmfFile takes a certificate out of a signed container and which containers it
 * refuses. The fixture makes a certificate and its signature with the openssl tool, installs the
 * public key under a temporary root and joins the parts into containers, which the tests then
 * alter, shorten or wrap as Base64. Several tests prefill the output with a marker byte to see
 * whether a refusal left it alone. The expected sizes rest on a 256-byte signature.
 */
#include "jvo/pki/CmfFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PkiTestSupport.h"
#include "jvo/Locations.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo_testkit/Process.h"

using JVOPkiLib::TCmfFile;
using pkitest::Bytes;
using pkitest::Openssl;
using pkitest::Str;

namespace {

// Low byte first: 256 becomes 00 01 00 00.
std::string LittleEndian(uint32_t n) {
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
}

// The authority's key made at run time and installed where the locations module looks under a
// temporary JVO_ROOT; containers signed with `openssl dgst -sha1 -sign` and put together here.
class CmfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before InstallKey, which asks the locations module for the key's path and writes there.
    env.Set("JVO_ROOT", root.path().c_str());
    const std::string d = work.path();
    // One key plays the authority throughout: its public half is installed, and its private half
    // signs the certificate.
    Openssl(d, {"pkey", "-in", pkitest::SharedKey(), "-pubout", "-out", "authority.pub"});
    Openssl(d, {"req", "-x509", "-key", pkitest::SharedKey(), "-subj", "/CN=Issuing CA", "-days", "30",
                "-outform", "DER", "-out", "ca.der"});
    // The signature covers the exact DER bytes that later follow it in the container.
    Openssl(d, {"dgst", "-sha1", "-sign", pkitest::SharedKey(), "-out", "ca.sig", "ca.der"});
    cert = jvo_testkit::ReadFile(work / "ca.der");
    signature = jvo_testkit::ReadFile(work / "ca.sig");
    // 256 bytes is the size of a signature by a 2048-bit RSA key; the truncation test counts on
    // it.
    ASSERT_EQ(signature.size(), 256u);
    InstallKey(jvo_testkit::ReadFile(work / "authority.pub"));
  }
  // Overwrites a key already installed, which lets a test swap it after SetUp.
  void InstallKey(const std::string& pem) {
    const std::string file = jvo::locations::CmfKeyFile();
    jvo_testkit::RunOk({"mkdir", "-p", file.substr(0, file.rfind('/'))});
    jvo_testkit::WriteFile(file, pem);
  }
  // Layout: 6 bytes of magic, 4 bytes of signature length, the signature, then the certificate up
  // to the end with no length of its own. With a 256-byte signature the certificate starts at
  // offset 266.
  static std::string Container(const std::string& sig, const std::string& certificate,
                               const std::string& magic = "JVOCMF") {
    return magic + LittleEndian(static_cast<uint32_t>(sig.size())) + sig + certificate;
  }
  int Check(const std::string& container, std::vector<unsigned char>& out) {
    return TCmfFile(Bytes(container)).GetCertificate(out);
  }

  jvo_testkit::TempDir root, work;
  jvo_testkit::ScopedEnv env;
  std::string cert, signature;
};

TEST_F(CmfFileTest, OnlyTheAuthoritysSignatureOverTheCertificateVerifies) {
  const std::string valid = Container(signature, cert);
  // Starts with a byte in it, so the comparison below also shows that old content is replaced, not
  // added to.
  std::vector<unsigned char> out{1};
  ASSERT_EQ(Check(valid, out), TCmfFile::kValid);
  EXPECT_EQ(Str(out), cert);
  const auto* raw = reinterpret_cast<const unsigned char*>(valid.data());
  EXPECT_EQ(TCmfFile(raw, valid.size()).GetCertificate(out), TCmfFile::kValid);

  // One flipped certificate byte: refused, the output holds the changed bytes.
  std::string flipped = cert;
  // One changed bit keeps every length the same, so only the signature check can refuse this
  // container.
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_EQ(Check(Container(signature, flipped), out), TCmfFile::kBadSignature);
  EXPECT_EQ(Str(out), flipped);

  // Signed by another key.
  Openssl(work.path(), {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "other.key"});
  Openssl(work.path(), {"dgst", "-sha1", "-sign", "other.key", "-out", "other.sig", "ca.der"});
  EXPECT_EQ(Check(Container(jvo_testkit::ReadFile(work / "other.sig"), cert), out), TCmfFile::kBadSignature);
  // Signed with SHA-256 instead of SHA-1.
  Openssl(work.path(), {"dgst", "-sha256", "-sign", pkitest::SharedKey(), "-out", "sha256.sig", "ca.der"});
  EXPECT_EQ(Check(Container(jvo_testkit::ReadFile(work / "sha256.sig"), cert), out), TCmfFile::kBadSignature);
  // A 128-byte signature passes the length test and fails against the 2048-bit key.
  EXPECT_EQ(Check(Container(signature.substr(0, 128), cert), out), TCmfFile::kBadSignature);

  // From here the refusals come before the certificate is taken out; the marker must survive all
  // three.
  out = {7};
  EXPECT_EQ(Check(Container(signature, cert, "JVOCMG"), out), TCmfFile::kBadMagic);
  // The 100 signature bytes are really there: the length itself is refused, whereas 128 above was
  // accepted.
  EXPECT_EQ(Check("JVOCMF" + LittleEndian(100) + std::string(100, 's') + cert, out), TCmfFile::kBadLength);
  // Read as little-endian this is 65536, far beyond the container's end. The explicit count of 4
  // is needed because the literal holds NUL bytes.
  EXPECT_EQ(Check("JVOCMF" + std::string("\x00\x00\x01\x00", 4) + signature + cert, out), TCmfFile::kBadLength);
  EXPECT_EQ(out, std::vector<unsigned char>{7});
  // The length field is little-endian: 00 01 00 00 is 256.
  EXPECT_EQ(Check("JVOCMF" + std::string("\x00\x01\x00\x00", 4) + signature + cert, out), TCmfFile::kValid);
}

TEST_F(CmfFileTest, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  const std::string valid = Container(signature, cert);
  // Stops one byte short of the full container, which would verify.
  for (size_t n = 0; n < valid.size(); ++n) {
    std::vector<unsigned char> out{7};
    // An exact-size heap copy: AddressSanitizer sees any read beyond it.
    const int result = TCmfFile(Bytes(valid.substr(0, n))).GetCertificate(out);
    // Below 6 bytes the magic is incomplete (1). From 6 to 266 the length, the signature or the
    // whole certificate is missing (2). From 267 on there is at least one certificate byte, so the
    // signature is checked and fails (3).
    const int expected = n < 6 ? 1 : (n <= 10 + 256 ? 2 : 3);
    ASSERT_EQ(result, expected) << n << " bytes";
    // Results 1 and 2 must leave the output alone; a failed signature may fill it, as the flipped
    // certificate showed.
    if (result < 3) {
      ASSERT_EQ(out, std::vector<unsigned char>{7});
    }
  }
  std::vector<unsigned char> out{7};
  // A null pointer is refused even when the length claims 20 bytes.
  EXPECT_EQ(TCmfFile(nullptr, 20).GetCertificate(out), TCmfFile::kBadMagic);
}

TEST_F(CmfFileTest, WithoutAUsableKeyEveryContainerIsRefused) {
  const std::string valid = Container(signature, cert);
  std::vector<unsigned char> out;
  Openssl(work.path(), {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "ec.key"});
  Openssl(work.path(), {"pkey", "-in", "ec.key", "-pubout", "-out", "ec.pub"});
  // An empty file, a text that is no key, and a well-formed public key of the wrong kind (EC, not
  // RSA) must give the same answer, as must the missing file afterwards.
  for (const std::string& key : {std::string(), std::string("not a key"), jvo_testkit::ReadFile(work / "ec.pub")}) {
    InstallKey(key);
    EXPECT_EQ(Check(valid, out), TCmfFile::kNoKey) << key;
  }
  jvo_testkit::RunOk({"rm", jvo::locations::CmfKeyFile()});
  EXPECT_EQ(Check(valid, out), TCmfFile::kNoKey);
}

TEST_F(CmfFileTest, TextFormDecodesToTheSameContainer) {
  const std::string container = Container(signature, cert);
  std::string base64 = pkitest::RunText({"base64", "-w", "64"}, container);
  std::string text = "-----BEGIN CMF-----\r\n";
  // base64 ends its lines with LF; each becomes CR LF, to match the marker lines.
  for (char c : base64) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  text += "-----END CMF-----\r\n";

  // As the enrolment cleans it: markers and line ends removed, then decoded.
  JVOPkiLib::TUtil::RemoveSubstr(text, "-----BEGIN CMF-----");
  JVOPkiLib::TUtil::RemoveSubstr(text, "-----END CMF-----");
  JVOPkiLib::TUtil::RemoveSubstr(text, "\n");
  JVOPkiLib::TUtil::RemoveSubstr(text, "\r");
  std::vector<unsigned char> decoded;
  ASSERT_EQ(JVOPkiLib::JVOPkiTools::Base64Decode(text, decoded), 0);
  EXPECT_EQ(Str(decoded), container);
  std::vector<unsigned char> out;
  EXPECT_EQ(TCmfFile(decoded).GetCertificate(out), TCmfFile::kValid);
}

}  // namespace
