#include "jvo/Param.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CryptoObjects.h"
#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace param_test {

using jvo_support_test::Take;
using jvo_testkit::PkiCert;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;
using jvo_testkit::WriteFile;

namespace {

using jvo_support_test::TakeMemory;

std::string Der(X509* cert) { return jvo_support_test::Der(i2d_X509, static_cast<const X509*>(cert)); }
std::string PublicDer(EVP_PKEY* key) {
  return jvo_support_test::Der(i2d_PUBKEY, static_cast<const EVP_PKEY*>(key));
}

// A PKI of one key: root, intermediate and one end entity.
class Records : public jvo_support_test::Traced {
 protected:
  void SetUp() override {
    Traced::SetUp();
    JVO_OpenSSL_Crypto_Startup();
  }
  static void SetUpTestSuite() {
    s_dir = new TempDir("jvo-param");
    s_pki = new TestPki(s_dir->path() + "/pki", TestPki::Options{true});
    s_pki->EndEntity("leaf");
  }
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_dir;
  }
  const PkiCert& Leaf() { return s_pki->Get("leaf"); }
  std::string LeafDer() { return ReadFile(Leaf().certDer); }

  static TempDir* s_dir;
  static TestPki* s_pki;
  TempDir m_tmp;
};
TempDir* Records::s_dir = nullptr;
TestPki* Records::s_pki = nullptr;

TEST_F(Records, PemCertificateToDerInMemoryEqualsOpensslOutput) {
  std::string expected =
      RunOk({"openssl", "x509", "-in", Leaf().certPem, "-outform", "DER"}).out;
  JVO_Param in{const_cast<char*>(Leaf().certPem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DER};
  X509* cert = JVO_Param_X509Open(&in, JVO_PARAM_IN);
  ASSERT_NE(cert, nullptr);
  ASSERT_EQ(JVO_Param_X509Close(&out, JVO_PARAM_OUT, cert), 0);
  EXPECT_EQ(TakeMemory(out), expected);
}

TEST_F(Records, CertificateIsReadFromEveryInputMedium) {
  std::string pemText = ReadFile(Leaf().certPem);
  std::string derBytes = LeafDer();
  std::string p12 = s_pki->Pkcs12("leaf", "", false, false);

  struct Source {
    const char* label;
    int flags;
  } sources[] = {
      {"file name PEM", JVO_PARAM_FILENAME | JVO_PARAM_PEM},
      {"file name DER", JVO_PARAM_FILENAME | JVO_PARAM_DER},
      {"file name PKCS#12", JVO_PARAM_FILENAME | JVO_PARAM_PKCS12},
      {"open file PEM", JVO_PARAM_FILE | JVO_PARAM_PEM},
      {"memory PEM", JVO_PARAM_MEMORY | JVO_PARAM_PEM},
      {"memory DER", JVO_PARAM_MEMORY | JVO_PARAM_DER},
      {"BIO DER", JVO_PARAM_BIO | JVO_PARAM_DER},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.label);
    int encoding = s.flags & JVO_PARAM_ENCODING;
    const std::string& path = encoding == JVO_PARAM_PEM   ? Leaf().certPem
                              : encoding == JVO_PARAM_DER ? Leaf().certDer
                                                          : p12;
    const std::string& bytes = encoding == JVO_PARAM_PEM ? pemText : derBytes;
    JVO_Param in{nullptr, 0, s.flags};
    BIO* bio = nullptr;
    switch (s.flags & JVO_PARAM_MEDIUM) {
      case JVO_PARAM_FILENAME:
        in.data = const_cast<char*>(path.c_str());
        break;
      case JVO_PARAM_FILE:
        in.data = fopen(path.c_str(), "rb");
        break;
      case JVO_PARAM_MEMORY:
        in.data = const_cast<char*>(bytes.data());
        in.length = (int)bytes.size();
        break;
      case JVO_PARAM_BIO:
        bio = BIO_new_mem_buf(bytes.data(), (int)bytes.size());
        in.data = bio;
        break;
    }
    X509* cert = JVO_Param_X509Open(&in, JVO_PARAM_IN);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(Der(cert), derBytes);
    EXPECT_EQ(JVO_Param_X509Close(&in, JVO_PARAM_IN, cert), 0);
    BIO_free(bio);  // the record's BIO stays the caller's
  }
}

// A named input that is no regular file is refused at once and the trace names it and why; a
// certificate file beyond 16 MiB is none.
TEST_F(Records, NamedInputsAreRegularFilesOfTheirSize) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(m_tmp.path(), "in.pem"))
    names.push_back({special.path, "a " + special.reason + ", not a regular file"});
  const std::string huge = m_tmp / "huge.pem";
  WriteFile(huge, "");
  ASSERT_EQ(truncate(huge.c_str(), (16 << 20) + 1), 0);
  names.push_back({huge, "larger than 16777216 bytes (16777217)"});
  for (const auto& name : names) {
    SCOPED_TRACE(name.first);
    jvo_testkit::WithinSeconds(5, name.first, [&] {
      JVO_Param in{const_cast<char*>(name.first.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
      EXPECT_EQ(JVO_Param_X509Open(&in, JVO_PARAM_IN), nullptr);
      EXPECT_TRUE(Traces("JVO_Param_X509Open: soubor '" + name.first + "' nelze cist: " + name.second)) << Dump();
      EXPECT_EQ(JVO_Param_X509StackOpen(&in, JVO_PARAM_IN), nullptr);
      EXPECT_EQ(JVO_Param_EvpOpen(&in, JVO_PARAM_IN, nullptr, nullptr), nullptr);
    });
  }
  // Any other record of a file takes what a length of the records holds.
  JVO_Param body{const_cast<char*>(huge.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_BINARY};
  BIO* bio = JVO_Param_BioOpen(&body, JVO_PARAM_IN);
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(JVO_Param_BioClose(&body, JVO_PARAM_IN, bio), 0);
  ERR_clear_error();
}

TEST_F(Records, CertificateIsWrittenToEveryOutputMedium) {
  std::string pem = RunOk({"openssl", "x509", "-in", Leaf().certPem}).out;
  X509* leaf = nullptr;
  {
    JVO_Param in{const_cast<char*>(Leaf().certDer.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_DER};
    leaf = JVO_Param_X509Open(&in, JVO_PARAM_IN);
    ASSERT_NE(leaf, nullptr);
  }

  // File name: created and written.
  std::string path = m_tmp / "out.pem";
  JVO_Param file{const_cast<char*>(path.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  ASSERT_EQ(JVO_Param_X509Close(&file, JVO_PARAM_OUT, X509_dup(leaf)), 0);
  EXPECT_EQ(ReadFile(path), pem);

  // Open file: written, and closed with the record's BIO.
  std::string path2 = m_tmp / "out.der";
  FILE* f = fopen(path2.c_str(), "wb");
  JVO_Param opened{f, 0, JVO_PARAM_FILE | JVO_PARAM_DER};
  ASSERT_EQ(JVO_Param_X509Close(&opened, JVO_PARAM_OUT, X509_dup(leaf)), 0);
  EXPECT_EQ(ReadFile(path2), LeafDer());

  // A file that cannot take the bytes fails, named or open: the full device, where the C
  // library's buffer goes out (and fails) only when the file is closed.
  JVO_Param full{const_cast<char*>("/dev/full"), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  EXPECT_EQ(JVO_Param_X509Close(&full, JVO_PARAM_OUT, X509_dup(leaf)), -1);
  JVO_Param fullOpened{fopen("/dev/full", "wb"), 0, JVO_PARAM_FILE | JVO_PARAM_DER};
  ASSERT_NE(fullOpened.data, nullptr);
  EXPECT_EQ(JVO_Param_X509Close(&fullOpened, JVO_PARAM_OUT, X509_dup(leaf)), -1);
  EXPECT_TRUE(Traces("JVO_Param_X509Close: zapis do souboru selhal"));
  ERR_clear_error();  // the system's error stays in OpenSSL's queue for the caller

  // Memory: exactly the text, without a terminating zero.
  JVO_Param mem{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_PEM};
  ASSERT_EQ(JVO_Param_X509Close(&mem, JVO_PARAM_OUT, X509_dup(leaf)), 0);
  EXPECT_EQ(mem.length, (int)pem.size());
  EXPECT_EQ(TakeMemory(mem), pem);

  // The caller's BIO: written and left open.
  BIO* bio = BIO_new(BIO_s_mem());
  JVO_Param b{bio, 0, JVO_PARAM_BIO | JVO_PARAM_PEM};
  ASSERT_EQ(JVO_Param_X509Close(&b, JVO_PARAM_OUT, X509_dup(leaf)), 0);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  EXPECT_EQ(std::string(data, n), pem);
  BIO_free(bio);

  // Object: the record receives the certificate itself.
  JVO_Param obj{nullptr, 0, JVO_PARAM_X509};
  X509* copy = X509_dup(leaf);
  ASSERT_EQ(JVO_Param_X509Close(&obj, JVO_PARAM_OUT, copy), 0);
  EXPECT_EQ(obj.data, copy);
  X509_free(copy);

  // An object medium of another kind is refused; the certificate is released.
  JVO_Param wrong{nullptr, 0, JVO_PARAM_EVP};
  EXPECT_EQ(JVO_Param_X509Close(&wrong, JVO_PARAM_OUT, X509_dup(leaf)), -1);
  EXPECT_TRUE(Traces("JVO_Param_X509Close: nepodporovany typ vstupu/vystupu"));

  // A memory record that still holds a buffer is refused rather than overwritten.
  char held[] = "x";
  JVO_Param busy{held, 1, JVO_PARAM_MEMORY | JVO_PARAM_PEM};
  EXPECT_EQ(JVO_Param_X509Close(&busy, JVO_PARAM_OUT, X509_dup(leaf)), -1);
  EXPECT_EQ(busy.data, held);

  // DER into a PKCS#12 output is not supported.
  JVO_Param p12{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_PKCS12};
  EXPECT_EQ(JVO_Param_X509Close(&p12, JVO_PARAM_OUT, X509_dup(leaf)), -1);
  EXPECT_EQ(p12.data, nullptr);
  X509_free(leaf);
}

TEST_F(Records, ObjectMediaAndDirections) {
  X509* cert = X509_new();
  JVO_Param obj{cert, 0, JVO_PARAM_X509};
  EXPECT_EQ(JVO_Param_X509Open(&obj, JVO_PARAM_IN), cert);
  EXPECT_EQ(JVO_Param_X509Close(&obj, JVO_PARAM_IN, cert), 0);
  EXPECT_EQ(X509_up_ref(cert), 1) << "still alive";
  X509_free(cert);
  X509_free(cert);

  // An output open gives a new empty object; direction 3 gives nothing and says nothing.
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_PEM};
  PKCS7* p7 = JVO_Param_Pkcs7Open(&out, JVO_PARAM_OUT);
  ASSERT_NE(p7, nullptr);
  PKCS7_free(p7);
  std::string before = Dump();
  EXPECT_EQ(JVO_Param_Pkcs7Open(&out, JVO_PARAM_NONE), nullptr);
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(JVO_Param_BioOpen(&out, 7), nullptr);
  EXPECT_TRUE(Traces("JVO_Param_BioOpen: nepodporovana hodnota parametru: flag=7"));
  EXPECT_EQ(JVO_Param_X509Open(nullptr, JVO_PARAM_IN), nullptr);
  EXPECT_TRUE(Traces("JVO_Param_X509Open: parametry funkce"));
  JVO_Param cer{nullptr, 0, JVO_PARAM_X509};
  EXPECT_EQ(JVO_Param_BioOpen(&cer, JVO_PARAM_IN), nullptr);  // no BIO for object media

  // Tracing of the record functions follows the library mode.
  JVO_Param none{nullptr, 0, JVO_PARAM_MEMORY};
  JVO_Param_X509Open(&none, JVO_PARAM_NONE);
  EXPECT_FALSE(Traces("<JVO_Param_X509Open @ jvo_param:"));
  JVO_OpenSSL_SetLibraryMode(1);
  JVO_Param_X509Open(&none, JVO_PARAM_NONE);
  JVO_OpenSSL_SetLibraryMode(0);
  EXPECT_TRUE(Traces("<JVO_Param_X509Open @ jvo_param:"));
}

TEST_F(Records, ClosingAnOpenFileRecordClosesTheCallersFile) {
  FILE* f = fopen(Leaf().certPem.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int fd = fileno(f);
  JVO_Param in{f, 0, JVO_PARAM_FILE | JVO_PARAM_PEM};
  X509* cert = JVO_Param_X509Open(&in, JVO_PARAM_IN);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(JVO_Param_X509Close(&in, JVO_PARAM_IN, cert), 0);
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(Records, CertificateListsKeepFileOrder) {
  std::string chain = s_pki->ChainPem("leaf", true);  // leaf, intermediate, root
  std::vector<std::string> expected = {LeafDer(), ReadFile(s_pki->Intermediate().certDer),
                                       ReadFile(s_pki->Root().certDer)};
  std::string ders = m_tmp / "chain.der";
  WriteFile(ders, expected[0] + expected[1] + expected[2]);

  for (auto [path, flags] : {std::pair{chain, JVO_PARAM_FILENAME | JVO_PARAM_PEM},
                             std::pair{ders, JVO_PARAM_FILENAME | JVO_PARAM_DER}}) {
    JVO_Param in{const_cast<char*>(path.c_str()), 0, flags};
    STACK_OF(X509)* certs = JVO_Param_X509StackOpen(&in, JVO_PARAM_IN);
    ASSERT_NE(certs, nullptr);
    ASSERT_EQ(sk_X509_num(certs), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Der(sk_X509_value(certs, i)), expected[i]);
    EXPECT_EQ(ERR_peek_error(), 0u) << "the end of the data is no error";

    if (flags & JVO_PARAM_PEM) {
      JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_PEM};
      ASSERT_EQ(JVO_Param_X509StackClose(&out, JVO_PARAM_OUT, certs), 0);
      EXPECT_EQ(TakeMemory(out), ReadFile(chain));
    } else {
      EXPECT_EQ(JVO_Param_X509StackClose(&in, JVO_PARAM_IN, certs), 0);
    }
  }

  std::string empty = m_tmp / "empty.pem";
  WriteFile(empty, "");
  JVO_Param in{const_cast<char*>(empty.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  STACK_OF(X509)* none = JVO_Param_X509StackOpen(&in, JVO_PARAM_IN);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(sk_X509_num(none), 0);
  // An empty list writes nothing and succeeds.
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DER};
  EXPECT_EQ(JVO_Param_X509StackClose(&out, JVO_PARAM_OUT, none), 0);
  EXPECT_EQ(out.length, 0);
  JVO_Param_MemFree(&out);

  JVO_Param text{const_cast<char*>(empty.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_TEXT};
  EXPECT_EQ(JVO_Param_X509StackOpen(&text, JVO_PARAM_IN), nullptr);
}

TEST_F(Records, Pkcs7RoundTripMatchesOpenssl) {
  std::string chain = s_pki->ChainPem("leaf", true);
  std::string p7der = m_tmp / "p7.der";
  RunOk({"openssl", "crl2pkcs7", "-nocrl", "-certfile", chain, "-outform", "DER", "-out", p7der});
  std::string expectedPem = RunOk({"openssl", "pkcs7", "-inform", "DER", "-in", p7der}).out;

  JVO_Param in{const_cast<char*>(p7der.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_DER};
  PKCS7* p7 = JVO_Param_Pkcs7Open(&in, JVO_PARAM_IN);
  ASSERT_NE(p7, nullptr);
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_PEM};
  ASSERT_EQ(JVO_Param_Pkcs7Close(&out, JVO_PARAM_OUT, p7), 0);
  EXPECT_EQ(TakeMemory(out), expectedPem);

  JVO_Param p12{const_cast<char*>(p7der.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PKCS12};
  EXPECT_EQ(JVO_Param_Pkcs7Open(&p12, JVO_PARAM_IN), nullptr);
}

TEST_F(Records, MemoryRecordsGrowAndFree) {
  std::string pem = ReadFile(Leaf().certPem);
  JVO_Param in{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_PEM};
  size_t half = pem.size() / 2;
  ASSERT_EQ(JVO_Param_MemAddData(&in, pem.data(), half), 0);
  ASSERT_EQ(JVO_Param_MemAddData(&in, pem.data() + half, pem.size() - half), 0);
  EXPECT_EQ(in.length, (int)pem.size());
  X509* cert = JVO_Param_X509Open(&in, JVO_PARAM_IN);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(Der(cert), LeafDer());
  JVO_Param_X509Close(&in, JVO_PARAM_IN, cert);
  EXPECT_EQ(JVO_Param_MemFree(&in), 0);

  JVO_Param mem{nullptr, 0, JVO_PARAM_MEMORY};
  EXPECT_EQ(JVO_Param_MemAddData(&mem, pem.data(), 0), -1);
  EXPECT_EQ(JVO_Param_MemAddData(&mem, nullptr, 4), -1);
  EXPECT_TRUE(Traces("JVO_Param_MemAddData: parametry funkce"));
  JVO_Param file{const_cast<char*>("x"), 0, JVO_PARAM_FILENAME};
  EXPECT_EQ(JVO_Param_MemAddData(&file, "ab", 2), -1);
  EXPECT_EQ(JVO_Param_MemFree(&file), -1);
  EXPECT_TRUE(Traces("JVO_Param_MemFree: typ vstupu/vystupu neni pamet"));
}

// Password callbacks (OpenSSL's pem_password_cb form); the user data is the password text.
int GoodPassword(char* buf, int size, int, void* u) {
  const char* pw = static_cast<const char*>(u);
  int n = (int)strlen(pw);
  if (n > size) return -1;
  memcpy(buf, pw, n);
  return n;
}

class Keys : public Records {
 protected:
  void SetUp() override {
    Records::SetUp();
    m_publicDer = ReadFile(s_pki->Key("shared").publicDer);
  }
  // The key of the record, compared by its public half with `openssl pkey -pubout`.
  bool Loads(JVO_Param in, pem_password_cb* cb, void* u) {
    EVP_PKEY* key = JVO_Param_EvpOpen(&in, JVO_PARAM_IN, cb, u);
    if (!key) return false;
    bool same = PublicDer(key) == m_publicDer;
    JVO_Param_EvpClose(&in, JVO_PARAM_IN, cb, u, key);
    return same;
  }
  std::string m_publicDer;
};

TEST_F(Keys, LoadFromPemDerAndPkcs12WithTheirPasswords) {
  const jvo_testkit::KeyFiles keyFiles = s_pki->Key("shared");
  std::string encrypted = m_tmp / "enc.pem";
  jvo_testkit::CommandOptions env;
  env.env["PW"] = "s3cret";
  RunOk({"openssl", "pkey", "-in", keyFiles.pem, "-aes256", "-passout", "env:PW", "-out", encrypted},
        env);
  std::string modern = s_pki->Pkcs12("leaf", "s3cret");
  std::string legacy = s_pki->Pkcs12("leaf", "s3cret", true);
  char pw[] = "s3cret";
  char wrong[] = "wrong";

  struct Case {
    const char* label;
    std::string path;
    int flags;
    pem_password_cb* cb;
    char* u;
    bool loads;
    const char* traced;  // text of the failure in the trace
  } cases[] = {
      {"PEM clear", keyFiles.pem, JVO_PARAM_PEM, nullptr, nullptr, true, nullptr},
      {"DER clear", keyFiles.der, JVO_PARAM_DER, nullptr, nullptr, true, nullptr},
      {"PEM password text", encrypted, JVO_PARAM_PEM, nullptr, pw, true, nullptr},
      {"PEM callback", encrypted, JVO_PARAM_PEM, GoodPassword, pw, true, nullptr},
      {"PEM wrong password", encrypted, JVO_PARAM_PEM, nullptr, wrong, false, "bad decrypt"},
      {"PEM no password", encrypted, JVO_PARAM_PEM, nullptr, nullptr, false, "ERROR"},
      {"PKCS#12 password text", modern, JVO_PARAM_PKCS12, nullptr, pw, true, nullptr},
      {"PKCS#12 callback", modern, JVO_PARAM_PKCS12, GoodPassword, pw, true, nullptr},
      {"PKCS#12 legacy", legacy, JVO_PARAM_PKCS12, nullptr, pw, true, nullptr},
      {"PKCS#12 legacy callback", legacy, JVO_PARAM_PKCS12, GoodPassword, pw, true, nullptr},
      {"PKCS#12 wrong password", modern, JVO_PARAM_PKCS12, nullptr, wrong, false,
       "mac verify failure"},
      {"PKCS#12 no password", legacy, JVO_PARAM_PKCS12, nullptr, nullptr, false, "ERROR"},
      {"certificate is no key", Leaf().certPem, JVO_PARAM_PEM, nullptr, nullptr, false, "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetTrace();
    JVO_Param in{const_cast<char*>(c.path.c_str()), 0, JVO_PARAM_FILENAME | c.flags};
    EXPECT_EQ(Loads(in, c.cb, c.u), c.loads);
    if (c.traced) {
      EXPECT_TRUE(Traces(c.traced)) << Dump();
    }
    EXPECT_EQ(Dump().find("s3cret"), std::string::npos) << "no password in the trace";
    ERR_clear_error();
  }
}

TEST_F(Keys, Pkcs12PasswordCallbackResultsOutsideTheBufferFail) {
  std::string p12 = s_pki->Pkcs12("leaf", "s3cret");
  JVO_Param in{const_cast<char*>(p12.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PKCS12};
  static int result;
  pem_password_cb* cb = [](char* buf, int size, int rwflag, void*) {
    EXPECT_EQ(size, 256);
    EXPECT_EQ(rwflag, 0);
    memset(buf, 'x', size);
    return result;
  };
  for (int r : {-1, 256, 300, INT_MAX, INT_MIN}) {
    result = r;
    EXPECT_EQ(JVO_Param_EvpOpen(&in, JVO_PARAM_IN, cb, nullptr), nullptr) << r;
  }
  EXPECT_TRUE(Traces("delka hesla mimo rozsah: 256"));
  result = 255;  // fits: 255 bytes and the zero; just the wrong password
  EXPECT_EQ(JVO_Param_EvpOpen(&in, JVO_PARAM_IN, cb, nullptr), nullptr);
  ERR_clear_error();
}

TEST_F(Keys, WrittenKeysAreReadByOpenssl) {
  std::string keyPem = s_pki->Key("shared").pem;
  JVO_Param src{const_cast<char*>(keyPem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  EVP_PKEY* key = JVO_Param_EvpOpen(&src, JVO_PARAM_IN, nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  jvo_testkit::CommandOptions env;
  env.env["PW"] = "pass phrase";
  char pw[] = "pass phrase";

  struct Case {
    const char* label;
    int encoding;
    pem_password_cb* cb;
    char* u;
    std::vector<std::string> readArgs;
  } cases[] = {
      {"PEM clear", JVO_PARAM_PEM, nullptr, nullptr, {}},
      {"PEM password text", JVO_PARAM_PEM, nullptr, pw, {"-passin", "env:PW"}},
      {"PEM callback", JVO_PARAM_PEM, GoodPassword, pw, {"-passin", "env:PW"}},
      {"DER", JVO_PARAM_DER, nullptr, nullptr, {"-inform", "DER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = m_tmp / "key.out";
    JVO_Param out{const_cast<char*>(path.c_str()), 0, JVO_PARAM_FILENAME | c.encoding};
    EVP_PKEY_up_ref(key);
    ASSERT_EQ(JVO_Param_EvpClose(&out, JVO_PARAM_OUT, c.cb, c.u, key), 0);
    std::string text = ReadFile(path);
    EXPECT_EQ(text.find("ENCRYPTED") != std::string::npos, c.u != nullptr);
    std::vector<std::string> args = {"openssl", "pkey", "-in", path, "-pubout", "-outform", "DER"};
    args.insert(args.end(), c.readArgs.begin(), c.readArgs.end());
    EXPECT_EQ(RunOk(args, env).out, m_publicDer);
  }
  JVO_Param p12{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_PKCS12};
  EXPECT_EQ(JVO_Param_EvpClose(&p12, JVO_PARAM_OUT, nullptr, nullptr, key), -1);
}

}  // namespace

}  // namespace param_test
