// The memory certificate store: PEM texts and PKCS#12 files made by `openssl`, judged by
// `openssl pkcs12` and `openssl pkeyutl`.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/net/X509MemoryStore.h"

namespace memory_store_test {

namespace {

using http_test::Servers;
using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509MemoryStore;
using jvo_testkit::ReadFile;

// Turns the outcome of a call into a number the tests can compare: the error number of a
// CryptException, or 0 when the call returns normally. An exception of another type is not caught
// here and fails the running test.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CryptException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// The tests compare certificates by their DER bytes. The size is passed along because DER may
// contain zero bytes, at which a plain C string would end.
std::string Der(const X509Certificate& cert) {
  const JVOCrypt2Lib::CryptArray<unsigned char> der = cert.Export();
  return std::string(reinterpret_cast<const char*>(der.GetData()), der.GetSize());
}

// DER of each certificate of a PEM text, in order (split where `openssl` ends a block).
std::vector<std::string> DersOfPem(const std::string& pem) {
  std::vector<std::string> out;
  // The newline is part of the marker, so stop lands on the first character after the block. The
  // text has to close each block with exactly this line, since stop is computed from where it is
  // found.
  const std::string end = "-----END CERTIFICATE-----\n";
  size_t start = pem.find("-----BEGIN CERTIFICATE-----");
  // Searching for the next BEGIN skips whatever openssl prints between the blocks, such as bag
  // attributes.
  while (start != std::string::npos) {
    const size_t stop = pem.find(end, start) + end.size();
    // Every block goes through the same file, so its DER has to be taken before the next pass
    // overwrites it.
    const std::string path = Servers::Get().Dir() + "/one.pem";
    jvo_testkit::WriteFile(path, pem.substr(start, stop - start));
    out.push_back(http_test::CertificateDer(path));
    start = pem.find("-----BEGIN CERTIFICATE-----", stop);
  }
  return out;
}

// Keeps the order of the store, so comparing two such vectors checks count, order and content at
// once.
std::vector<std::string> DersOf(const X509MemoryStore& store) {
  std::vector<std::string> out;
  const JVOCrypt2Lib::CryptVector<X509Certificate> certs = store.GetCertificates();
  for (unsigned long i = 0; i < certs.GetSize(); ++i) out.push_back(Der(certs.GetAt(i)));
  return out;
}

// The same PKCS#12 file in two forms: the path goes to the openssl command line, the bytes go to
// the import.
struct Pkcs12File {
  std::string path, bytes;
};

// The PKI is shared by the tests, so the signer is issued by whichever test asks first and reused
// afterwards. This keeps the tests independent of their order. The file's password is "heslo" in
// both variants.
Pkcs12File MakePkcs12(bool legacy) {
  jvo_testkit::TestPki& pki = Servers::Get().Pki();
  if (!pki.Has("signer")) pki.EndEntity("signer", "/CN=Store Signer");
  Pkcs12File f;
  f.path = pki.Pkcs12("signer", "heslo", legacy);
  f.bytes = ReadFile(f.path);
  return f;
}

// The length comes from the string object, so zero bytes inside the file survive. An empty string
// arrives as size 0 with a pointer that is not null, which Pkcs12Failures uses.
void Import(X509MemoryStore& store, const std::string& bytes, const wchar_t* password) {
  store.ImportPKCS12(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(bytes.size()), password);
}

// Checks both directions: the store must list the certificates openssl finds in the same file, and
// openssl must accept a signature made with the key the store imported.
TEST(MemoryStore, Pkcs12DefaultAndLegacy) {
  jvo_testkit::TestPki& pki = Servers::Get().Pki();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "default");
    const Pkcs12File p12 = MakePkcs12(legacy);
    X509MemoryStore store;
    Import(store, p12.bytes, L"heslo");
    // The key's certificate first, then the CA certificates in the file's order.
    std::vector<std::string> args = {"openssl", "pkcs12", "-in", p12.path, "-passin", "pass:heslo", "-nokeys", "-cacerts"};
    // The old PKCS#12 ciphers live in OpenSSL's legacy provider, which the command loads only with
    // this option.
    if (legacy) args.push_back("-legacy");
    // The -cacerts option leaves out the certificate that belongs to the key, so it is put in
    // front by hand before the CA certificates are appended.
    std::vector<std::string> expected = {http_test::CertificateDer(pki.Get("signer").certPem)};
    for (const std::string& der : DersOfPem(jvo_testkit::RunOk(args).out)) expected.push_back(der);
    // One signer and two CA certificates. Without this check a short openssl output would only
    // show up as a confusing mismatch below.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(DersOf(store), expected);

    const JVOCrypt2Lib::CryptVector<X509Certificate> certs = store.GetCertificates();
    // Has to stop the test on failure, because GetPrivateKey() is dereferenced below.
    ASSERT_TRUE(certs.GetAt(0).HasPrivateKey());
    EXPECT_FALSE(certs.GetAt(1).HasPrivateKey());
    // A signature with the key verifies with openssl pkeyutl.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // EVP_PKEY_sign works on a finished digest, not on the message. The 4 counts the letters of
    // "data" without the terminating zero.
    SHA256(reinterpret_cast<const unsigned char*>("data"), 4, digest);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(certs.GetAt(0).GetPrivateKey()->GetKeyEVP(), nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    // For an RSA key the digest's identity becomes part of the padded signature, so it has to
    // agree with digest:sha256 in the pkeyutl call below.
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()), 1);
    size_t length = 0;
    // With a null output buffer the call only reports the largest possible signature size. The
    // second call writes the signature and sets length to the real size, to which the string is
    // then cut.
    ASSERT_EQ(EVP_PKEY_sign(ctx, nullptr, &length, digest, sizeof(digest)), 1);
    std::string signature(length, '\0');
    ASSERT_EQ(EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(&signature[0]), &length, digest, sizeof(digest)), 1);
    EVP_PKEY_CTX_free(ctx);
    signature.resize(length);
    const std::string dir = Servers::Get().Dir();
    jvo_testkit::WriteFile(dir + "/digest.bin", std::string(reinterpret_cast<char*>(digest), sizeof(digest)));
    jvo_testkit::WriteFile(dir + "/signature.bin", signature);
    // With -certin the public key is read from the signer's certificate, so exit code 0 also
    // proves that the imported key belongs to that certificate.
    const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
        {"openssl", "pkeyutl", "-verify", "-certin", "-inkey", pki.Get("signer").certPem, "-pkeyopt", "digest:sha256",
         "-in", dir + "/digest.bin", "-sigfile", dir + "/signature.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
}

TEST(MemoryStore, Pkcs12Failures) {
  const Pkcs12File p12 = MakePkcs12(false);
  // Starts with one certificate, so that a store left alone and a store emptied by a failed import
  // look different.
  X509MemoryStore store(ReadFile(Servers::Get().Pki().Root().certPem).c_str());
  const std::vector<std::string> before = DersOf(store);
  // Not PKCS#12: the store is left as it was.
  EXPECT_EQ(CodeOf([&] { Import(store, "not a PKCS#12 file", L"heslo"); }), JVOCrypt2Lib::CRYPT_PKCS12_DECODING_ERROR);
  EXPECT_EQ(DersOf(store), before);
  // The size is positive here, so the null pointer alone causes the refusal. The next call is the
  // reverse: a valid pointer with size 0.
  EXPECT_EQ(CodeOf([&] { store.ImportPKCS12(nullptr, 10, L"heslo"); }), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(CodeOf([&] { Import(store, "", L"heslo"); }), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(DersOf(store), before);
  // PKCS#12 with a wrong password or one outside ASCII: the store is emptied.
  EXPECT_EQ(CodeOf([&] { Import(store, p12.bytes, L"wrong"); }), JVOCrypt2Lib::CRYPT_WRONG_PASSWORD);
  EXPECT_TRUE(DersOf(store).empty());
  // A second filled store is needed, because the first is empty by now and could not show being
  // emptied again.
  X509MemoryStore other(ReadFile(Servers::Get().Pki().Root().certPem).c_str());
  EXPECT_EQ(CodeOf([&] { Import(other, p12.bytes, L"hesl\u00f3"); }), JVOCrypt2Lib::CRYPT_PASSWORD_INVALID_CHARACTERS);
  EXPECT_TRUE(DersOf(other).empty());
  // The constructor imports too.
  const X509MemoryStore constructed(reinterpret_cast<const unsigned char*>(p12.bytes.data()),
                                    static_cast<long>(p12.bytes.size()), L"heslo");
  EXPECT_EQ(DersOf(constructed).size(), 3u);
}

TEST(MemoryStore, PemTexts) {
  jvo_testkit::TestPki& pki = Servers::Get().Pki();
  const std::string root = ReadFile(pki.Root().certPem);
  const std::string sub = ReadFile(pki.Intermediate().certPem);
  if (!pki.Has("signer")) pki.EndEntity("signer", "/CN=Store Signer");
  const std::string leaf = ReadFile(pki.Get("signer").certPem);
  const std::string key = ReadFile(pki.Get("signer").keyPem);
  // A key block between certificates, and text around them, are passed over.
  X509MemoryStore store(("leading text\n" + root + sub + key + "comment\n" + leaf).c_str());
  const std::vector<std::string> expected = DersOfPem(root + sub + leaf);
  EXPECT_EQ(DersOf(store), expected);
  EXPECT_FALSE(store.GetCertificates().GetAt(2).HasPrivateKey());

  // An import replaces the old contents, so text without any certificate empties the store and
  // raises no error. A null or empty text is refused instead.
  store.ImportPEM("no certificate here");
  EXPECT_TRUE(DersOf(store).empty());
  EXPECT_EQ(CodeOf([&] { store.ImportPEM(nullptr); }), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(CodeOf([&] { store.ImportPEM(""); }), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
}

TEST(MemoryStore, FindRemoveAndTrustStore) {
  const Pkcs12File p12 = MakePkcs12(false);
  X509MemoryStore store;
  Import(store, p12.bytes, L"heslo");
  const X509Certificate signer(ReadFile(Servers::Get().Pki().Get("signer").certPem).c_str());
  // This object is both the pattern to search for and the place where the result is written. It
  // starts without a key, since it was read from a certificate PEM.
  X509Certificate found(signer);
  // The return value is 1 for a match and 0 for none. The second argument decides about the key:
  // with 0 the match comes back without it, with 1 the stored key comes along.
  EXPECT_EQ(store.FindCertificate(found, 0), 1);
  EXPECT_FALSE(found.HasPrivateKey());
  EXPECT_EQ(store.FindCertificate(found, 1), 1);
  EXPECT_TRUE(found.HasPrivateKey());
  // Comes from the same PKI but is not in the PKCS#12 file, so the search must miss it.
  X509Certificate absent(ReadFile(jvo_testkit::TlsServerCertificate(Servers::Get().Pki()).certPem).c_str());
  EXPECT_EQ(store.FindCertificate(absent, 1), 0);

  // The trust-store object holds every certificate, and building it keeps them in the store.
  X509_STORE* x509Store = store.GetX509Store();
  ASSERT_NE(x509Store, nullptr);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(x509Store)), 3);
  EXPECT_EQ(DersOf(store).size(), 3u);

  // A certificate stored twice is removed once.
  store.AddCertificate(signer);
  store.RemoveCertificate(signer);
  std::vector<std::string> ders = DersOf(store);
  ASSERT_EQ(ders.size(), 3u);
  EXPECT_EQ(ders.back(), Der(signer));
  EXPECT_EQ(store.FindCertificate(found, 1), 1);
  EXPECT_FALSE(found.HasPrivateKey());  // the copy without key is the one left

  // The list to remove comes from the store itself and covers all of it, so nothing may remain.
  store.RemoveCertificateRange(store.GetCertificates());
  EXPECT_TRUE(DersOf(store).empty());
  EXPECT_EQ(CodeOf([&] { store.AddCertificates(nullptr); }), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
  EXPECT_EQ(CodeOf([&] { store.AddCertificate(nullptr, nullptr); }), JVOCrypt2Lib::CRYPT_INVALID_PARAMETER);
  // Puts a certificate back through the X509 overload with no key, so that FreeStore has something
  // to drop and the last check means something.
  store.AddCertificate(signer.GetX509(), nullptr);
  store.FreeStore();
  EXPECT_TRUE(DersOf(store).empty());
}

}  // namespace

}  // namespace memory_store_test
