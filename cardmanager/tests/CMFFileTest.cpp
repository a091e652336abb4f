// The card manager's reading of signed CA-certificate containers: containers put together here
// from a certificate and a signature made by `openssl dgst -sha1 -sign`, the container key
// installed where the locations module looks under a temporary JVO_ROOT.
#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>

#include "jvo/Locations.h"
#include "jvo/cardmanager/CMFFile.h"
#include "jvo_testkit/Process.h"

namespace cmf_file_test {

using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

namespace {

// Each cast keeps the low 8 bits of the shifted value, so the lowest byte comes first: 256 becomes
// 00 01 00 00.
std::string LittleEndian(uint32_t n) {
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
}

// The layout is 6 bytes of magic, 4 bytes of length, the signature, then the certificate. The
// length is an argument of its own and is not compared with signature.size(), so a case can
// announce 256 bytes with nothing behind them.
std::string Container(const std::string& signature, const std::string& certificate,
                      uint32_t length, const std::string& magic = "JVOCMF") {
  return magic + LittleEndian(length) + signature + certificate;
}

// The keys and signatures are made once for the suite and shared through work. The container key
// is installed again under each test's own root, so one test can delete it without affecting the
// next.
class CMFFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = new TempDir("cm-cmf");
    const std::string d = work->path();
    RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
           d + "/authority.key"});
    RunOk({"openssl", "pkey", "-in", d + "/authority.key", "-pubout", "-out", d + "/authority.pub"});
    RunOk({"openssl", "req", "-x509", "-key", d + "/authority.key", "-subj", "/CN=Issuing CA",
           "-days", "30", "-outform", "DER", "-out", d + "/ca.der"});
    RunOk({"openssl", "dgst", "-sha1", "-sign", d + "/authority.key", "-out", d + "/ca.sig",
           d + "/ca.der"});
    // /dev/null reads as no bytes, so this is a valid signature over an empty message, needed for
    // the container that ends right after its signature.
    RunOk({"openssl", "dgst", "-sha1", "-sign", d + "/authority.key", "-out", d + "/nothing.sig",
           "/dev/null"});
  }
  static void TearDownTestSuite() {
    delete work;
    work = nullptr;
  }
  void SetUp() override {
    // Set before CmfKeyFile() is called, because the path it returns lies under JVO_ROOT.
    env.Set("JVO_ROOT", root.path().c_str());
    const std::string file = jvo::locations::CmfKeyFile();
    RunOk({"mkdir", "-p", file.substr(0, file.rfind('/'))});
    RunOk({"cp", *work / "authority.pub", file});
    cert = ReadFile(*work / "ca.der");
    signature = ReadFile(*work / "ca.sig");
  }

  static TempDir* work;
  TempDir root;
  jvo_testkit::ScopedEnv env;
  std::string cert, signature;
};
TempDir* CMFFileTest::work = nullptr;

// The size is passed explicitly because the length field and the DER hold zero bytes, at which a
// conversion from a C string would stop.
QByteArray Q(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

TEST_F(CMFFileTest, ResultsOfTheChecks) {
  // A 2048-bit RSA key signs with 256 bytes. The lengths in the cases and the offset 266 below
  // rest on this.
  ASSERT_EQ(signature.size(), 256u);
  std::string flipped = cert;
  flipped[flipped.size() / 2] ^= 0x01;
  // A signature over the whole container rather than over the certificate alone.
  const std::string whole = Container(std::string(256, '\0'), cert, 256);
  jvo_testkit::WriteFile(*work / "whole.bin", whole);
  RunOk({"openssl", "dgst", "-sha1", "-sign", *work / "authority.key", "-out", *work / "whole.sig",
         *work / "whole.bin"});
  struct Case {
    const char* name;
    std::string file;
    int result;
  };
  // As the cases show, 0 is a good signature, 1 a wrong magic, 2 a container whose length field is
  // absent, not accepted or not covered by the data, and 3 a signature that does not match. A
  // length of 64 gets as far as the signature check while 100 does not.
  const Case cases[] = {
      {"signed", Container(signature, cert, 256), 0},
      {"changed byte", Container(signature, flipped, 256), 3},
      {"signed whole file", Container(ReadFile(*work / "whole.sig"), cert, 256), 3},
      {"64-byte signature", Container(signature.substr(0, 64), cert, 64), 3},
      {"n = 100", Container(signature.substr(0, 100), cert, 100), 2},
      {"10 bytes, n = 256", Container("", "", 256), 2},
      // The signature there, no certificate after it: checked over the digest of no bytes.
      {"10 + n bytes", Container(signature, "", 256), 3},
      {"10 + n bytes signed over no bytes", Container(ReadFile(*work / "nothing.sig"), "", 256), 0},
      {"magic alone", "JVOCMF", 2},
      {"JVOCM and another byte", Container(signature, cert, 256, "JVOCMX"), 1},
      {"empty", "", 1},
  };
  for (const Case& c : cases) {
    CMFFile file(Q(c.file));
    EXPECT_EQ(file.Verify(), c.result) << c.name;
    if (c.result == 0) {
      // The certificate starts at 6 + 4 + 256 = 266. A file of exactly 266 bytes gives
      // substr(266), which is the empty string and not an out-of-range error.
      EXPECT_EQ(file.GetCertificate(), Q(c.file.substr(c.file.size() > 266 ? 266 : c.file.size()))) << c.name;
    }
  }
}

TEST_F(CMFFileTest, WithoutTheContainerKeyTheReaderThrows) {
  RunOk({"rm", jvo::locations::CmfKeyFile()});
  CMFFile file(Q(Container(signature, cert, 256)));
  try {
    file.Verify();
    ADD_FAILURE() << "no exception";
  } catch (const OpenSSLException& e) {
    EXPECT_EQ(e.GetFunction(), "PEM_read_bio_RSA_PUBKEY");
    EXPECT_EQ(e.GetErrorMessage(),
              "Operation in the OpenSSL library failed.\nMessage: Error while reading RSA public "
              "key from PEM.");
  }
  // Built directly, without a reader, to fix how the function, the parameter and the text are
  // joined in the message.
  const ArgumentException argument("Hash must not be empty.", "RSASignature::Verify()", "hash");
  EXPECT_EQ(argument.GetErrorMessage(),
            "Function was invoked with an invalid argument.\n\nFunction name: "
            "RSASignature::Verify()\nParameter name: hash\n\nHash must not be empty.");
}

}  // namespace

}  // namespace cmf_file_test
