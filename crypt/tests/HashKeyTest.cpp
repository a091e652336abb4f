#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "CryptTestSupport.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace hash_key_test {

using namespace JVOCrypt2Lib;
using crypt_test::Openssl;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::ToHex;
using jvo_testkit::WriteFile;

namespace {

std::string Hex(const CryptArray<unsigned char>& a) {
  return ToHex(std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize()));
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey ReadPublic(const std::string& pemPath) {
  const std::string pem = ReadFile(pemPath);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return Pkey(k);
}

Pkey ReadPrivate(const std::string& pemPath) {
  const std::string pem = ReadFile(pemPath);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return Pkey(k);
}

}  // namespace

// Every algorithm of the table against `openssl dgst`, fed in two pieces, then reused after Reset.
TEST(CryptHash, DigestsEqualOpensslDgstForEveryAlgorithm) {
  crypt_test::StartOpenSSL();
  TempDir dir;
  const std::string data = jvo_testkit::RandomBytes(3000);
  WriteFile(dir / "data", data);
  const struct {
    int number;
    const char* option;
    unsigned size;
  } cases[] = {{1, "-sha1", 20}, {2, "-sha224", 28}, {3, "-sha256", 32}, {4, "-sha384", 48},
               {5, "-sha512", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::string expected = Openssl({"dgst", c.option, "-r", dir / "data"});
    expected = expected.substr(0, expected.find(' '));

    CryptHash hash(static_cast<CryptHash::cptHashAlgorithm>(c.number));
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    hash.Update(p, 1000);
    hash.Update(CryptArray<unsigned char>(p + 1000, data.size() - 1000));
    CryptArray<unsigned char> out(reinterpret_cast<const unsigned char*>("old contents"), 12);
    hash.Finish(out);
    EXPECT_EQ(out.GetSize(), c.size);
    EXPECT_EQ(Hex(out), expected);

    hash.Reset();
    hash.Update(p, data.size());
    hash.Finish(out);
    EXPECT_EQ(Hex(out), expected);
  }
}

TEST(CryptHash, TableLookupsAndUnknownAlgorithms) {
  crypt_test::StartOpenSSL();
  EXPECT_CRYPT_DETAIL(CryptHash h(CryptHash::cptHashNone), CRYPT_HASH_GENERATION_ERROR,
                      L"CryptHash - Error loading Message Digest");
  EXPECT_CRYPT_CODE(CryptHash h(static_cast<CryptHash::cptHashAlgorithm>(6)), CRYPT_HASH_GENERATION_ERROR);
  EXPECT_EQ(CryptHash::GetHashEVP(CryptHash::cptHashNone), nullptr);

  EXPECT_EQ(CryptHash::GetHashAlgorithmByName("sha256"), CryptHash::cptHashSHA256);
  EXPECT_EQ(CryptHash::GetHashAlgorithmByName("Sha1"), CryptHash::cptHashSHA1);
  EXPECT_CRYPT_CODE(CryptHash::GetHashAlgorithmByName("SHA-256"), CRYPT_ALGORITHM_NOT_SUPPORTED);
  EXPECT_CRYPT_DETAIL(CryptHash::GetHashAlgorithmByName(nullptr), CRYPT_INVALID_PARAMETER,
                      L"CryptHash - pszName == NULL");
  EXPECT_EQ(EVP_MD_get_type(CryptHash::GetHashEVPByName("sha384")), NID_sha384);

  EXPECT_EQ(CryptHash::GetHashAlgorithmByOID("2.16.840.1.101.3.4.2.4"), CryptHash::cptHashSHA224);
  EXPECT_EQ(CryptHash::GetHashAlgorithmByOID("1.3.14.3.2.26"), CryptHash::cptHashSHA1);
  EXPECT_CRYPT_CODE(CryptHash::GetHashAlgorithmByOID("1.2.840.113549.1.1.11"), CRYPT_ALGORITHM_NOT_SUPPORTED);
  EXPECT_CRYPT_CODE(CryptHash::GetHashAlgorithmByOID(nullptr), CRYPT_INVALID_PARAMETER);

  EXPECT_STREQ(CryptHash::GetHashAlgorithmName(CryptHash::cptHashSHA512).c_str(), "SHA512");
  EXPECT_TRUE(CryptHash::GetHashAlgorithmName(CryptHash::cptHashNone).empty());
  EXPECT_TRUE(CryptHash::GetHashAlgorithmName(static_cast<CryptHash::cptHashAlgorithm>(6)).empty());
}

class CryptKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    crypt_test::StartOpenSSL();
    s_dir = new TempDir("jvo-cryptkey");
    s_pki = new jvo_testkit::TestPki(s_dir->path());
    s_pki->EndEntity("alice", "/C=CZ/O=JVO Test/CN=Alice");
    const std::string d = s_dir->path();
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             d + "/ec.pem"});
    Openssl({"pkey", "-in", d + "/ec.pem", "-pubout", "-out", d + "/ec.pub.pem"});
    Openssl({"genpkey", "-algorithm", "ED25519", "-out", d + "/ed.pem"});
    jvo_testkit::CommandOptions o;
    o.env["PASS"] = "secret";
    Openssl({"pkey", "-in", s_pki->Get("alice").keyPem, "-aes256", "-passout", "env:PASS", "-out",
             d + "/enc.pem"},
            o);
  }
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_dir;
  }
  static std::string Path(const std::string& f) { return s_dir->path() + "/" + f; }
  static std::string Pem(const std::string& f) { return ReadFile(Path(f)); }
  static std::string AliceKeyPem() { return ReadFile(s_pki->Get("alice").keyPem); }

  static TempDir* s_dir;
  static jvo_testkit::TestPki* s_pki;
};
TempDir* CryptKeyTest::s_dir = nullptr;
jvo_testkit::TestPki* CryptKeyTest::s_pki = nullptr;

TEST_F(CryptKeyTest, PemImportsByKindWithKeyTypes) {
  CryptKeyRSA rsa;
  EXPECT_EQ(rsa.GetKeyType(), 0);
  EXPECT_EQ(rsa.GetLength(), 0);
  rsa.ImportPEM(AliceKeyPem().c_str(), nullptr);
  EXPECT_EQ(rsa.GetKeyType(), 3);
  EXPECT_EQ(rsa.GetLength(), 256);
  EXPECT_NE(rsa.GetRSA(), nullptr);

  CryptKeyEC ec;
  ec.ImportPEM(Pem("ec.pem").c_str(), nullptr);
  EXPECT_EQ(ec.GetKeyType(), 6);
  EXPECT_NE(ec.GetKeyEC(), nullptr);

  // A key of the other kind is refused and leaves the object empty.
  EXPECT_CRYPT_CODE(rsa.ImportPEM(Pem("ec.pem").c_str(), nullptr), CRYPT_PRIVATE_KEY_UNREADABLE);
  EXPECT_EQ(rsa.GetKeyType(), 0);
  EXPECT_EQ(rsa.GetKeyEVP(), nullptr);

  // Public keys only.
  Pkey rsaPublic = ReadPublic(s_pki->Key("alice").publicPem);
  Pkey ecPublic = ReadPublic(Path("ec.pub.pem"));
  EXPECT_EQ(CryptKeyRSA(rsaPublic.get()).GetKeyType(), 1);
  EXPECT_EQ(CryptKeyEC(ecPublic.get()).GetKeyType(), 4);
  // The constructor of one kind takes no key of the other.
  EXPECT_EQ(CryptKeyEC(rsaPublic.get()).GetKeyEVP(), nullptr);

  EXPECT_CRYPT_DETAIL(rsa.ImportPEM(nullptr, nullptr), CRYPT_INVALID_PARAMETER, L"CryptKey - pszKey=NULL");
  EXPECT_CRYPT_DETAIL(rsa.ImportPEM("", nullptr), CRYPT_INVALID_PARAMETER, L"CryptKey - nKeyLength=0");
  EXPECT_CRYPT_CODE(rsa.ImportPEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                                  nullptr),
                    CRYPT_PRIVATE_KEY_UNREADABLE);
}

TEST_F(CryptKeyTest, EncryptedPemPasswords) {
  const std::string pem = Pem("enc.pem");
  CryptKeyRSA key;
  key.ImportPEM(pem.c_str(), L"secret");
  EXPECT_EQ(key.GetKeyType(), 3);
  EXPECT_CRYPT_CODE(key.ImportPEM(pem.c_str(), L"wrong"), CRYPT_WRONG_PASSWORD);
  EXPECT_EQ(key.GetKeyEVP(), nullptr);
  // No password never prompts: the key cannot be read.
  EXPECT_CRYPT_CODE(key.ImportPEM(pem.c_str(), nullptr), CRYPT_PRIVATE_KEY_UNREADABLE);
  EXPECT_CRYPT_CODE(key.ImportPEM(pem.c_str(), L"sekr\u00e9t"), CRYPT_PASSWORD_INVALID_CHARACTERS);
}

TEST_F(CryptKeyTest, Pkcs12ImportsModernAndLegacyFiles) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "modern");
    const std::string p12 =
        ReadFile(s_pki->Pkcs12("alice", "pa55", legacy, /*chain=*/true));
    const auto* data = reinterpret_cast<const unsigned char*>(p12.data());
    const long size = static_cast<long>(p12.size());
    CryptKeyRSA key;
    key.ImportPKCS12(data, size, L"pa55");
    EXPECT_EQ(key.GetKeyType(), 3);
    // The key is the certificate's: it matches the public key of the PKI.
    Pkey pub = ReadPublic(s_pki->Key("alice").publicPem);
    EXPECT_EQ(EVP_PKEY_eq(key.GetKeyEVP(), pub.get()), 1);

    EXPECT_CRYPT_CODE(key.ImportPKCS12(data, size, L"wrong"), CRYPT_WRONG_PASSWORD);
    EXPECT_CRYPT_CODE(key.ImportPKCS12(data, size, L"p\u00e1ss"), CRYPT_PASSWORD_INVALID_CHARACTERS);
    EXPECT_CRYPT_CODE(CryptKeyEC().ImportPKCS12(data, size, L"pa55"), CRYPT_PRIVATE_KEY_UNREADABLE);
  }
  CryptKeyRSA key;
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x03};
  EXPECT_CRYPT_CODE(key.ImportPKCS12(junk, sizeof(junk), L"x"), CRYPT_PKCS12_DECODING_ERROR);
  EXPECT_CRYPT_DETAIL(key.ImportPKCS12(nullptr, 5, L"x"), CRYPT_INVALID_PARAMETER, L"CryptKey - pData=NULL");
  EXPECT_CRYPT_DETAIL(key.ImportPKCS12(junk, 0, L"x"), CRYPT_INVALID_PARAMETER, L"CryptKey - nSize<=0");
}

TEST_F(CryptKeyTest, CreateKeySharesTheOpenSSLKey) {
  Pkey rsa = ReadPrivate(s_pki->Get("alice").keyPem);
  Pkey ec = ReadPrivate(Path("ec.pem"));
  Pkey ed = ReadPrivate(Path("ed.pem"));
  ASSERT_TRUE(rsa && ec && ed);
  EXPECT_EQ(CryptKey::CreateKey(nullptr), nullptr);
  EXPECT_EQ(CryptKey::CreateKey(ed.get()), nullptr);

  std::unique_ptr<CryptKey> ecKey(CryptKey::CreateKey(ec.get()));
  ASSERT_NE(ecKey, nullptr);
  EXPECT_EQ(ecKey->GetKeyType(), 6);
  EXPECT_NE(dynamic_cast<CryptKeyEC*>(ecKey.get()), nullptr);

  EVP_PKEY* raw = rsa.release();  // the caller's own reference
  std::unique_ptr<CryptKey> first(CryptKey::CreateKey(raw));
  std::unique_ptr<CryptKey> second(CryptKey::CreateKey(raw));
  EVP_PKEY_free(raw);  // released after CreateKey, as callers do
  ASSERT_NE(first, nullptr);
  first.reset();
  // The second object still holds a working key: sign with it.
  ASSERT_EQ(second->GetKeyType(), 3);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t sigLen = 0;
  ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, second->GetKeyEVP()), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &sigLen, reinterpret_cast<const unsigned char*>("x"), 1),
            1);
  EXPECT_EQ(sigLen, 256u);
  EVP_MD_CTX_free(ctx);

  // Copies and assignment hold references of their own.
  CryptKeyRSA a(second->GetKeyEVP());
  CryptKeyRSA b(a);
  CryptKeyRSA c;
  c = b;
  c = c;
  second.reset();
  a.FreeKey();
  EXPECT_EQ(b.GetKeyType(), 3);
  EXPECT_EQ(c.GetKeyEVP(), b.GetKeyEVP());
}

}  // namespace hash_key_test
