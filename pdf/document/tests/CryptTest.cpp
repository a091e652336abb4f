// Ciphers, digests and random bytes of the PDF core against the openssl programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo/OpenSSL.h"
#include "jvo/pdf/CryptCipher.h"
#include "jvo/pdf/CryptHash.h"
#include "jvo/pdf/CryptRandom.h"
#include "jvo/pdf/PDFException.h"
#include "jvo_testkit/Process.h"
#include "TestHelpers.h"

namespace crypt_test {

using namespace JVOPDFCoreLib;
using jvo_testkit::RandomBytes;
using jvo_pdf_test::ExpectPDFException;
using jvo_testkit::RunCommand;
using jvo_testkit::ToHex;

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

class CryptTest : public ::testing::Test {
 protected:
  // RC4 lives in OpenSSL's legacy provider.
  static void SetUpTestSuite() { JVO_OpenSSL_Crypto_Startup(); }
};

// What `openssl enc` makes of the input (no salt, raw key and IV).
std::string OpensslEnc(const std::vector<std::string>& cipherArgs, const std::string& input,
                       bool decrypt = false) {
  std::vector<std::string> argv = {"openssl", "enc", "-provider", "legacy", "-provider",
                                   "default"};
  argv.insert(argv.end(), cipherArgs.begin(), cipherArgs.end());
  if (decrypt) argv.push_back("-d");
  jvo_testkit::CommandOptions options;
  options.input = input;
  jvo_testkit::CommandResult r = RunCommand(argv, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST_F(CryptTest, AesModesAndKeySizesMatchOpensslEnc) {
  const char* const kModes[] = {"cbc", "ecb", "cfb", "ofb"};
  for (unsigned bits : {128u, 192u, 256u}) {
    for (int mode = AES::CBC; mode <= AES::OFB; ++mode) {
      for (size_t length : {0u, 1u, 16u, 33u}) {
        const std::string name = "-aes-" + std::to_string(bits) + "-" + kModes[mode];
        SCOPED_TRACE(name + " length " + std::to_string(length));
        const std::string key = RandomBytes(bits / 8), iv = RandomBytes(16);
        const std::string plain = RandomBytes(length);
        std::vector<std::string> args = {name, "-K", ToHex(key)};
        if (mode != AES::ECB) args.insert(args.end(), {"-iv", ToHex(iv)});
        const Bytes ivBytes = mode == AES::ECB ? Bytes() : B(iv);

        AES enc(bits, static_cast<AES::OperationMode>(mode), B(key), ivBytes);
        const Bytes cipherText = enc.Encrypt(B(plain));
        EXPECT_EQ(ToHex(S(cipherText)), ToHex(OpensslEnc(args, plain)));
        AES dec(bits, static_cast<AES::OperationMode>(mode), B(key), ivBytes);
        EXPECT_EQ(S(dec.Decrypt(cipherText)), plain);
      }
    }
  }
}

TEST_F(CryptTest, AesCbcPaddingAndDecryptionFailures) {
  const Bytes key = B(RandomBytes(16)), iv = B(RandomBytes(16));
  AES aes(128, AES::CBC, key, iv);
  EXPECT_EQ(aes.Encrypt(Bytes()).size(), 16u);  // one block of padding
  EXPECT_EQ(aes.Encrypt(Bytes(16, 'x')).size(), 32u);

  // Two blocks whose last one holds valid padding give 16 to 31 bytes.
  const std::string plain = RandomBytes(20);
  const Bytes twoBlocks = B(OpensslEnc({"-aes-128-cbc", "-K", ToHex(S(key)), "-iv", ToHex(S(iv))},
                                       plain));
  ASSERT_EQ(twoBlocks.size(), 32u);
  EXPECT_EQ(S(aes.Decrypt(twoBlocks)), plain);

  // The same two blocks made without padding end in a wrong padding byte.
  Bytes unpadded = B(OpensslEnc({"-aes-128-cbc", "-nopad", "-K", ToHex(S(key)), "-iv",
                                 ToHex(S(iv))},
                                std::string(31, 'a') + '\x00'));
  ExpectPDFException([&] { aes.Decrypt(unpadded); }, "Error finalizing cipher", ERR_CIPHER,
                "CryptCipher", "Perform");
  // A partial last block.
  ExpectPDFException([&] { aes.Decrypt(twoBlocks.data(), 20); }, "Error finalizing cipher",
                ERR_CIPHER, "CryptCipher", "Perform");
  // A key shorter than the cipher's would be read past its end.
  AES shortKey(128, AES::CBC, Bytes(10, 1), iv);
  ExpectPDFException([&] { shortKey.Encrypt(Bytes(4, 0)); }, "Error initializing cipher", ERR_CIPHER,
                "CryptCipher", "Perform");

  ExpectPDFException([&] { AES(80, AES::CBC, Bytes(10, 0), iv); }, "Unsupported key bit length",
                ERR_CIPHER, "AES", "GetCipherEVP");
  ExpectPDFException([&] { AES(128, static_cast<AES::OperationMode>(4), key, iv); },
                "Invalid value of OperationMode", ERR_BAD_ARGUMENT, "AES", "GetCipherEVP");
}

TEST_F(CryptTest, Rc4KeysOfAnyLength) {
  const std::string plain = RandomBytes(300);
  // 40 and 128 bits: openssl enc has a cipher for each.
  const std::string key5 = RandomBytes(5), key16 = RandomBytes(16);
  EXPECT_EQ(ToHex(S(RC4(B(key5)).Encrypt(B(plain)))),
            ToHex(OpensslEnc({"-rc4-40", "-K", ToHex(key5)}, plain)));
  EXPECT_EQ(ToHex(S(RC4(B(key16)).Encrypt(B(plain)))),
            ToHex(OpensslEnc({"-rc4", "-K", ToHex(key16)}, plain)));

  // 80 bits, the object key of a 40-bit file key (checked against qpdf by the
  // security handler's tests): symmetric, length kept.
  const Bytes key10 = B(RandomBytes(10));
  const Bytes cipherText = RC4(key10).Encrypt(B(plain));
  EXPECT_EQ(cipherText.size(), plain.size());
  EXPECT_EQ(S(RC4(key10).Decrypt(cipherText)), plain);
  EXPECT_TRUE(RC4(key10).Encrypt(Bytes()).empty());

  ExpectPDFException([] { RC4(Bytes()).Encrypt(Bytes(3, 0)); }, "Error setting key length",
                ERR_CIPHER, "CryptCipher", "Perform");
}

TEST_F(CryptTest, DigestsMatchOpensslDgst) {
  const struct {
    CryptHash::cptHashAlgorithm algorithm;
    const char* dgst;
  } kCases[] = {{CryptHash::cptHashMD5, "-md5"},       {CryptHash::cptHashSHA1, "-sha1"},
                {CryptHash::cptHashSHA224, "-sha224"}, {CryptHash::cptHashSHA256, "-sha256"},
                {CryptHash::cptHashSHA384, "-sha384"}, {CryptHash::cptHashSHA512, "-sha512"}};
  const std::string first = RandomBytes(1000), second = RandomBytes(77);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dgst);
    auto expected = [&](const std::string& data) {
      jvo_testkit::CommandOptions options;
      options.input = data;
      jvo_testkit::CommandResult r = RunCommand({"openssl", "dgst", c.dgst, "-r"}, options);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      return r.out.substr(0, r.out.find(' '));
    };
    CryptHash hash(c.algorithm);
    EXPECT_EQ(hash.GetHashAlgorithm(), c.algorithm);
    hash.Update(B(first.substr(0, 10)));
    hash.Update(reinterpret_cast<const unsigned char*>(first.data()) + 10, first.size() - 10);
    Bytes digest(3, 0xAA);
    const int length = hash.Finish(digest);
    EXPECT_EQ(static_cast<size_t>(length), digest.size());
    EXPECT_EQ(ToHex(S(digest)), expected(first));

    // A second digest is right only after Reset.
    hash.Reset();
    hash.Update(B(second));
    hash.Finish(digest);
    EXPECT_EQ(ToHex(S(digest)), expected(second));
  }
}

TEST_F(CryptTest, DigestLookUps) {
  EXPECT_EQ(CryptHash::GetHashAlgorithmByName("sha256"), CryptHash::cptHashSHA256);
  EXPECT_EQ(CryptHash::GetHashAlgorithmByName("Md5"), CryptHash::cptHashMD5);
  EXPECT_EQ(CryptHash::GetHashAlgorithmByOID("2.16.840.1.101.3.4.2.1"), CryptHash::cptHashSHA256);
  EXPECT_EQ(CryptHash::GetHashAlgorithmByOID("1.2.840.113549.2.5"), CryptHash::cptHashMD5);
  EXPECT_EQ(CryptHash::GetHashAlgorithmByOID("2.16.840.1.101.3.4.2.4"),
            CryptHash::cptHashSHA224);
  EXPECT_EQ(CryptHash::GetHashAlgorithmName(CryptHash::cptHashSHA384), "SHA384");
  EXPECT_EQ(CryptHash::GetHashAlgorithmName(7), "");
  EXPECT_EQ(CryptHash::GetHashEVP(0), nullptr);
  EXPECT_EQ(CryptHash::GetHashEVP(7), nullptr);
  EXPECT_EQ(EVP_MD_get_size(CryptHash::GetHashEVPByName("sha512")), 64);

  ExpectPDFException([] { CryptHash::GetHashAlgorithmByName("SHA-256"); }, "Unknown algorithm name",
                ERR_UNSUPPORTED_ALGORITHM, "CryptHash", "GetHashAlgorithmByName");
  ExpectPDFException([] { CryptHash::GetHashAlgorithmByName(nullptr); }, "pszName == NULL",
                ERR_BAD_ARGUMENT, "CryptHash", "GetHashAlgorithmByName");
  // A signature OID is no digest OID.
  ExpectPDFException([] { CryptHash::GetHashAlgorithmByOID("1.2.840.113549.1.1.11"); }, "Unknown OID",
                ERR_UNSUPPORTED_ALGORITHM, "CryptHash", "GetHashAlgorithmByOID");
  ExpectPDFException([] { CryptHash::GetHashAlgorithmByOID(nullptr); }, "pszOID == NULL",
                ERR_BAD_ARGUMENT, "CryptHash", "GetHashAlgorithmByOID");
  ExpectPDFException([] { CryptHash(static_cast<CryptHash::cptHashAlgorithm>(9)); },
                "Error loading Message Digest", ERR_DIGEST, "CryptHash", "Constructor");
}

TEST_F(CryptTest, RandomBytesAreFresh) {
  CryptRandom random;
  const Bytes a = random.GetBytes(32), b = random.GetBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(random.GetBytes(0).empty());
}

}  // namespace

}  // namespace crypt_test
