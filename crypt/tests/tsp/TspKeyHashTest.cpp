#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>

#include <memory>
#include <string>

#include "TspTestSupport.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TspHash.h"
#include "jvo/tsp/TspKey.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace tsp_key_hash_test {

using namespace JVOTsp2Lib;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using tsp_test::Bytes;
using tsp_test::CodeOf;

namespace {

std::string Hex(const TspArray<unsigned char>& a) {
  return jvo_testkit::ToHex(std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize()));
}

// `openssl genpkey` of an algorithm, PEM.
std::string GenKey(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
  std::vector<std::string> argv = {"openssl", "genpkey"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-out", dir / name});
  RunOk(argv);
  return ReadFile(dir / name);
}

EVP_PKEY* ReadPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

}  // namespace

TEST(TspHash, TableOfNamesAndOids) {
  struct Row {
    const char* name;
    const char* oid;
    TspHash::tspHashAlgorithm algorithm;
  } rows[] = {{"sha1", "1.3.14.3.2.26", TspHash::tspHashSHA1},
              {"Sha224", "2.16.840.1.101.3.4.2.4", TspHash::tspHashSHA224},
              {"sha256", "2.16.840.1.101.3.4.2.1", TspHash::tspHashSHA256},
              {"SHA384", "2.16.840.1.101.3.4.2.2", TspHash::tspHashSHA384},
              {"SHA512", "2.16.840.1.101.3.4.2.3", TspHash::tspHashSHA512}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TspHash::GetHashAlgorithmByName(r.name), r.algorithm);
    EXPECT_EQ(TspHash::GetHashAlgorithmByOID(r.oid), r.algorithm);
    EXPECT_EQ(TspHash::GetHashAlgorithmName(r.algorithm), Utils::ToUpper(r.name).c_str());
    EXPECT_EQ(TspHash::GetHashEVPByName(r.name), TspHash::GetHashEVP(r.algorithm));
    EXPECT_NE(TspHash::GetHashEVP(r.algorithm), nullptr);
  }
  EXPECT_EQ(TspHash::GetHashAlgorithmName(TspHash::tspHashNone), "");
  EXPECT_EQ(TspHash::GetHashAlgorithmName(static_cast<TspHash::tspHashAlgorithm>(6)), "");
  EXPECT_EQ(TspHash::GetHashEVP(TspHash::tspHashNone), nullptr);

  std::wstring detail;
  EXPECT_EQ(CodeOf([] { TspHash::GetHashAlgorithmByName("SHA-256"); }), TSP_ALGORITHM_NOT_SUPPORTED);
  EXPECT_EQ(CodeOf([] { TspHash::GetHashAlgorithmByOID("1.2.840.113549.1.1.11"); }), TSP_ALGORITHM_NOT_SUPPORTED);
  EXPECT_EQ(CodeOf([] { TspHash::GetHashAlgorithmByOID(" 2.16.840.1.101.3.4.2.1"); }), TSP_ALGORITHM_NOT_SUPPORTED);
  EXPECT_EQ(CodeOf([] { TspHash::GetHashAlgorithmByName(nullptr); }, &detail), TSP_BAD_PARAMETER);
  EXPECT_EQ(detail, L"TspHash - pszName == NULL");
  EXPECT_EQ(CodeOf([] { TspHash::GetHashAlgorithmByOID(nullptr); }, &detail), TSP_BAD_PARAMETER);
  EXPECT_EQ(detail, L"TspHash - pszOID == NULL");
  EXPECT_EQ(CodeOf([] { TspHash h(TspHash::tspHashNone); }, &detail), TSP_HASH_GENERATION_ERROR);
  EXPECT_EQ(detail, L"TspHash - Error loading Message Digest");
}

TEST(TspHash, DigestsMatchOpensslDgst) {
  TempDir dir;
  const std::string data = jvo_testkit::RandomBytes(3000);
  jvo_testkit::WriteFile(dir / "data", data);
  for (const char* name : {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512"}) {
    SCOPED_TRACE(name);
    std::string expected = RunOk({"openssl", "dgst", "-" + Utils::ToUpper(name), "-r", dir / "data"}).out;
    expected = expected.substr(0, expected.find(' '));

    TspHash hash(TspHash::GetHashAlgorithmByName(name));
    TspArray<unsigned char> out = Bytes("old contents");
    hash.Update(Bytes(data.substr(0, 1000)));
    hash.Update(reinterpret_cast<const unsigned char*>(data.data()) + 1000, data.size() - 1000);
    hash.Finish(out);
    EXPECT_EQ(Hex(out), expected);

    // After Reset the same input gives the same digest again.
    hash.Reset();
    hash.Update(Bytes(data));
    hash.Finish(out);
    EXPECT_EQ(Hex(out), expected);
  }
}

TEST(TspKey, KindsTypesAndSharing) {
  TempDir dir;
  const std::string rsa = GenKey(dir, "rsa.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"});
  const std::string ec = GenKey(dir, "ec.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});

  TspKeyRSA r;
  EXPECT_EQ(r.GetKeyType(), 0);
  EXPECT_EQ(r.GetLength(), 0);
  r.ImportPEM(rsa.c_str(), nullptr);
  EXPECT_EQ(r.GetKeyType(), 3);
  EXPECT_EQ(r.GetLength(), 128);
  EXPECT_NE(r.GetRSA(), nullptr);

  TspKeyEC e;
  e.ImportPEM(ec.c_str(), nullptr);
  EXPECT_EQ(e.GetKeyType(), 6);
  EXPECT_NE(e.GetKeyEC(), nullptr);

  // A key of the other kind is refused and leaves the object empty.
  EXPECT_EQ(CodeOf([&] { r.ImportPEM(ec.c_str(), nullptr); }), TSP_PRIVATE_KEY_UNREADABLE);
  EXPECT_EQ(r.GetKeyType(), 0);
  EXPECT_EQ(r.GetKeyEVP(), nullptr);

  // Copies and assignment share the key; assignment from the other kind empties.
  r.ImportPEM(rsa.c_str(), nullptr);
  TspKeyRSA copy(r);
  EXPECT_EQ(copy.GetKeyEVP(), r.GetKeyEVP());
  TspKeyRSA& self = copy;
  copy = self;
  EXPECT_EQ(copy.GetKeyType(), 3);
  TspKeyRSA fromEc(e.GetKeyEVP());
  EXPECT_EQ(fromEc.GetKeyType(), 0);
  copy.FreeKey();
  EXPECT_EQ(copy.GetKeyType(), 0);
  EXPECT_EQ(r.GetKeyType(), 3);

  // CreateKey picks the kind; DSA is none of them.
  std::unique_ptr<TspKey> created(TspKey::CreateKey(e.GetKeyEVP()));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetKeyType(), 6);
  EXPECT_NE(dynamic_cast<TspKeyEC*>(created.get()), nullptr);
  created.reset(TspKey::CreateKey(r.GetKeyEVP()));
  EXPECT_NE(dynamic_cast<TspKeyRSA*>(created.get()), nullptr);
  EXPECT_EQ(TspKey::CreateKey(nullptr), nullptr);
  RunOk({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
         "-out", dir / "dsa.param"});
  const std::string dsa = GenKey(dir, "dsa.pem", {"-paramfile", dir / "dsa.param"});
  EVP_PKEY* dsaKey = ReadPem(dsa);
  ASSERT_NE(dsaKey, nullptr);
  EXPECT_EQ(TspKey::CreateKey(dsaKey), nullptr);
  EVP_PKEY_free(dsaKey);

  std::wstring detail;
  EXPECT_EQ(CodeOf([&] { r.ImportPEM(nullptr, nullptr); }, &detail), TSP_BAD_PARAMETER);
  EXPECT_EQ(detail, L"TspKey - pszKey=NULL");
  EXPECT_EQ(CodeOf([&] { r.ImportPEM("", nullptr); }, &detail), TSP_BAD_PARAMETER);
  EXPECT_EQ(detail, L"TspKey - nKeyLength=0");
  EXPECT_EQ(CodeOf([&] { r.ImportPEM("not a key", nullptr); }), TSP_PRIVATE_KEY_UNREADABLE);
}

TEST(TspKey, PasswordsOfPemAndPkcs12) {
  TempDir dir;
  jvo_testkit::TestPki pki(dir / "pki", jvo_testkit::TestPki::Options{true});
  const jvo_testkit::PkiCert& tsa = pki.TimeStamping();
  RunOk({"openssl", "pkey", "-in", tsa.keyPem, "-aes256", "-passout", "pass:geheim", "-out",
         dir / "enc.pem"});
  const std::string encrypted = ReadFile(dir / "enc.pem");

  TspKeyRSA key;
  key.ImportPEM(encrypted.c_str(), L"geheim");
  EXPECT_EQ(key.GetKeyType(), 3);
  EXPECT_EQ(CodeOf([&] { key.ImportPEM(encrypted.c_str(), L"falsch"); }), TSP_WRONG_PASSWORD);
  EXPECT_EQ(key.GetKeyType(), 0);
  EXPECT_EQ(CodeOf([&] { key.ImportPEM(encrypted.c_str(), L"gehe\u00efm"); }), TSP_PASSWORD_INVALID_CHARACTERS);
  // No password never turns into a prompt.
  EXPECT_NE(CodeOf([&] { key.ImportPEM(encrypted.c_str(), nullptr); }), 0);

  // RC2 and 3DES files need the legacy provider, which the library's start-up loads.
  ASSERT_EQ(JVOTsp2_Initialize(0), 1);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "aes");
    const std::string p12 = ReadFile(pki.Pkcs12("tsa", "heslo", legacy));
    const auto* data = reinterpret_cast<const unsigned char*>(p12.data());
    std::unique_ptr<TspKey> k(new TspKeyRSA);
    EXPECT_EQ(CodeOf([&] { k->ImportPKCS12(data, (long)p12.size(), L"heslo"); }), 0);
    EXPECT_EQ(k->GetKeyType(), 3);
    EXPECT_EQ(CodeOf([&] { k->ImportPKCS12(data, (long)p12.size(), L"spatne"); }), TSP_WRONG_PASSWORD);
    EXPECT_EQ(k->GetKeyType(), 0);
    EXPECT_EQ(CodeOf([&] { k->ImportPKCS12(data, (long)p12.size(), L"\u0161patn\u011b"); }),
              TSP_PASSWORD_INVALID_CHARACTERS);
    EXPECT_EQ(CodeOf([&] { k->ImportPKCS12(data, 0, L"heslo"); }), TSP_BAD_PARAMETER);
    EXPECT_EQ(CodeOf([&] { k->ImportPKCS12(data, 10, L"heslo"); }), TSP_PKCS12_DECODING_ERROR);
  }
  EXPECT_EQ(JVOTsp2_Uninitialize(), 1);
}

// About one wrong pass phrase in 256 passes the CBC padding check; the key then
// fails to parse rather than to decrypt. It is still a wrong password.
TEST(TspKey, WrongPasswordThatPassesThePaddingCheck) {
  TempDir dir;
  jvo_testkit::TestPki pki(dir / "pki", jvo_testkit::TestPki::Options{true});
  RunOk({"openssl", "rsa", "-in", pki.TimeStamping().keyPem, "-aes128", "-traditional",
         "-passout", "pass:geheim", "-out", dir / "enc.pem"});
  const std::string encrypted = ReadFile(dir / "enc.pem");

  // Find such a pass phrase with OpenSSL itself.
  std::string sneaky;
  for (int i = 0; i < 20000 && sneaky.empty(); ++i) {
    const std::string candidate = "wrong" + std::to_string(i);
    BIO* bio = BIO_new_mem_buf(encrypted.data(), (int)encrypted.size());
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, (void*)candidate.c_str());
    BIO_free(bio);
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    ASSERT_EQ(k, nullptr);
    if (ERR_GET_REASON(e) != EVP_R_BAD_DECRYPT && ERR_GET_REASON(e) != PROV_R_BAD_DECRYPT)
      sneaky = candidate;
  }
  ASSERT_FALSE(sneaky.empty());

  TspKeyRSA key;
  const std::wstring wide(sneaky.begin(), sneaky.end());
  EXPECT_EQ(CodeOf([&] { key.ImportPEM(encrypted.c_str(), wide.c_str()); }), TSP_WRONG_PASSWORD);
  // An unencrypted key that cannot be read is still unreadable, not a wrong password.
  EXPECT_EQ(CodeOf([&] { key.ImportPEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", L"x"); }),
            TSP_PRIVATE_KEY_UNREADABLE);
}

}  // namespace tsp_key_hash_test
