/*
 * Checks PKCS#7 verification, encryption, decryption and message inspection against the openssl
 * command line, so that results do not rest on the library's own reading of its output. Suite
 * setup builds a small PKI and a set of signed messages in a temporary directory shared by the
 * tests. Direct calls go through one helper that loads a stored message, verifies it and returns
 * the result code, while the record-based calls work on file and memory parameters. Tests then
 * compare codes, trace text, the OpenSSL error queue and output bytes. The named verification
 * setting outlives a call, so it is put back after each test.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CryptoObjects.h"
#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo/Pkcs7.h"
#include "jvo_testkit/PolicyPaths.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace pkcs7_verify_test {

using jvo_support_test::BioBytes;
using jvo_support_test::Der;
using jvo_support_test::FreeCerts;
using jvo_support_test::LoadX509;
using jvo_support_test::LoadCerts;
using jvo_support_test::MemBio;
using jvo_support_test::RunOpenssl;
using jvo_support_test::TakeErrors;
using jvo_support_test::TakeMemory;
using jvo_testkit::CertSpec;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;
using jvo_testkit::WriteFile;

namespace {

// The explicit length of 18 keeps the embedded NUL and the byte after it: 6 + 2 + 7 + 1 + 1 + 1.
// CRLF, a bare LF, NUL and a non-ASCII byte together show up newline conversion or C-string
// handling anywhere on the way.
const std::string kData = std::string("signed\r\ncontent\n\0\x80", 18);
const std::string kOtherData = "other content";

// A record over a file.
JVO_Param File(const std::string& path, int encoding) {
  // The record borrows the path's buffer, so the string must outlive it. Callers therefore keep
  // paths in named variables; a temporary would leave the pointer dangling after the statement.
  return JVO_Param{const_cast<char*>(path.c_str()), 0, JVO_PARAM_FILENAME | encoding};
}

// SignedData made by `openssl smime -sign`: one signer, two signers, a signer of another
// hierarchy; attached and detached.
class Pkcs7Verify : public jvo_support_test::X509Traced {
 protected:
  // Runs once for the suite, and order matters: the directory exists before the PKI placed in it,
  // certificates before the messages they sign, and data.bin before the first Sign, which reads
  // it.
  static void SetUpTestSuite() {
    s_dir = new TempDir("jvo-pkcs7verify");
    TestPki& pki = *(s_pki = new TestPki(s_dir->path() + "/pki"));
    pki.EndEntity("one", "/C=CZ/O=JVO Test/CN=Signer One");
    CertSpec two;
    two.subject = "/C=CZ/O=JVO Test/CN=Signer Two";
    two.keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";
    two.extendedKeyUsage = "emailProtection";
    // Hexadecimal, 255 in decimal. The top bit is set, so its DER integer needs a leading zero
    // byte (02 02 00 ff), which the information test relies on.
    two.serial = "FF";
    pki.Issue("two", two);
    CertSpec otherRoot;
    otherRoot.selfSigned = true;
    otherRoot.ca = true;
    otherRoot.subject = "/C=CZ/O=Elsewhere/CN=Other Root";
    pki.Issue("otherroot", otherRoot);
    // Keeps the key usages of "two", so what sets this signer apart is its hierarchy: it chains to
    // "otherroot", issued just above, and not to the root the tests trust.
    CertSpec stranger = two;
    stranger.subject = "/C=CZ/O=Elsewhere/CN=Stranger";
    stranger.issuer = "otherroot";
    stranger.serial = "";
    pki.Issue("stranger", stranger);

    WriteFile(Path("data.bin"), kData);
    Sign("one.der", {"one"}, false);
    Sign("two.der", {"one", "two"}, false);
    Sign("one-detached.der", {"one"}, true);
    Sign("stranger.der", {"stranger"}, false);
    Sign("stranger-detached.der", {"stranger"}, true);
  }
  static void TearDownTestSuite() {
    // Released in reverse order of creation, because the PKI was built under the directory's path.
    delete s_pki;
    delete s_dir;
  }
  static std::string Path(const std::string& name) { return s_dir->path() + "/" + name; }
  static std::string Pem(const std::string& name) { return s_pki->Get(name).certPem; }
  // Returns void because ASSERT_EQ needs that. The intermediate certificate travels inside the
  // message, so a verifier given just the root can still build the path for "one" and "two".
  // Without -binary openssl would convert line ends and the content would no longer equal kData.
  static void Sign(const std::string& out, const std::vector<std::string>& signers,
                   bool detached) {
    std::vector<std::string> args = {"smime", "-sign", "-binary", "-outform", "DER", "-in",
                                     Path("data.bin"), "-out", Path(out), "-certfile",
                                     Pem("intermediate")};
    if (!detached) args.push_back("-nodetach");
    // openssl pairs a key with the signer named before it, so the two options are added together
    // for each signer.
    for (const auto& s : signers)
      args.insert(args.end(), {"-signer", Pem(s), "-inkey", s_pki->Get(s).keyPem});
    auto r = RunOpenssl(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static PKCS7* Load(const std::string& name) {
    // Kept in a named variable because the decoder reads from its buffer. d2i_PKCS7 advances the
    // pointer it is given, hence the separate p, and returns null if the bytes do not decode. The
    // caller frees the result.
    std::string der = ReadFile(Path(name));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_PKCS7(nullptr, &p, (long)der.size());
  }

  void TearDown() override {
    // The selected setting stays in force across calls, so a test that chose another one would
    // otherwise change the results of those after it.
    JVO_PKCS7_Verify_SetParams("pkcs7");
    X509Traced::TearDown();
  }

  // JVO_PKCS7_Verify of a stored signature.
  int Verify(const std::string& name, const std::vector<std::string>& trusted,
             const std::string* detached = nullptr, int flags = 0,
             STACK_OF(X509)* signers = nullptr, std::string* content = nullptr) {
    // Returns the library's code unchanged. Certificates added to signers outlive this call, and
    // the caller frees them; the message, trusted list and BIOs are released here.
    PKCS7* p7 = Load(name);
    // An empty list is passed as null, not as an empty stack; this is how tests reach the "no
    // trusted list" case.
    STACK_OF(X509)* roots = trusted.empty() ? nullptr : LoadCerts(trusted);
    BIO* in = detached ? MemBio(*detached) : nullptr;
    BIO* out = content ? BIO_new(BIO_s_mem()) : nullptr;
    int rc = JVO_PKCS7_Verify(out, signers, p7, in, roots, nullptr, flags);
    // The memory BIO owns its buffer, so the bytes must be copied out before it is freed. BIO_free
    // accepts null, which covers calls without content or detached data.
    if (content) *content = BioBytes(out);
    BIO_free(out);
    BIO_free(in);
    if (roots) FreeCerts(roots);
    PKCS7_free(p7);
    return rc;
  }

  // Where the signer info of "two" (serial 255) is in two.der, as `openssl cms` prints it.
  static int IndexOfTwo() {
    auto r = RunOpenssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", Path("two.der")});
    // The search starts at signerInfos because the certificates printed earlier have serial
    // numbers too. If the first serial after that point is also the first 255, "two" is at index
    // 0; otherwise, with two signers, it is at 1.
    size_t infos = r.out.find("signerInfos:");
    size_t two = r.out.find("serialNumber: 255", infos);
    size_t other = r.out.find("serialNumber: ", infos);
    EXPECT_NE(two, std::string::npos) << r.out;
    return two == other ? 0 : 1;
  }

  // Static because gtest creates a new fixture object for each test, while the PKI and signed
  // files are made once.
  static TempDir* s_dir;
  static TestPki* s_pki;
};
TempDir* Pkcs7Verify::s_dir = nullptr;
TestPki* Pkcs7Verify::s_pki = nullptr;

TEST_F(Pkcs7Verify, GoodSignatureGivesContentAndSignersInSignerOrder) {
  STACK_OF(X509)* signers = sk_X509_new_null();
  std::string content;
  EXPECT_EQ(Verify("two.der", {Pem("root")}, nullptr, 0, signers, &content), 0) << Dump();
  EXPECT_EQ(content, kData);
  // In the order of the signer infos (a DER set: "two" has the shorter one).
  ASSERT_EQ(sk_X509_num(signers), 2);
  // DER sorts the elements of a set by their encoding, so the order given to openssl ("one", then
  // "two") is not the stored one. This confirms index 0 for "two" before the certificates are
  // compared by position.
  EXPECT_EQ(IndexOfTwo(), 0);
  EXPECT_EQ(Der(i2d_X509, static_cast<const X509*>(sk_X509_value(signers, 0))),
            ReadFile(s_pki->Get("two").certDer));
  EXPECT_EQ(Der(i2d_X509, static_cast<const X509*>(sk_X509_value(signers, 1))),
            ReadFile(s_pki->Get("one").certDer));
  FreeCerts(signers);
  EXPECT_EQ(Verify("one-detached.der", {Pem("root")}, &kData), 0) << Dump();
}

TEST_F(Pkcs7Verify, NamedSettingsAreSelectedOrFallBack) {
  EXPECT_EQ(JVO_PKCS7_Verify_SetParams("smime_sign"), 0);
  EXPECT_EQ(Verify("one.der", {Pem("root")}), 0);
  EXPECT_TRUE(Traces("  name = smime_sign")) << Dump();
  // An unknown name returns -1 and also drops the earlier choice: the next verification runs under
  // "pkcs7", not "smime_sign".
  EXPECT_EQ(JVO_PKCS7_Verify_SetParams("none"), -1);
  EXPECT_EQ(Verify("one.der", {Pem("root")}), 0);
  EXPECT_TRUE(Traces("  name = pkcs7")) << Dump();
}

TEST_F(Pkcs7Verify, ResultTellsABadSignatureFromABadSigner) {
  // The second case is wrong in both ways and expects -3, so a signer that does not chain takes
  // precedence over changed content. -2 therefore tells that the signer was accepted but the
  // signature does not match.
  const struct {
    const char* name;
    const char* signature;
    const std::string* detached;
    int expected;
  } cases[] = {
      {"changed content, signer chains", "one-detached.der", &kOtherData, -2},
      {"changed content, signer does not chain", "stranger-detached.der", &kOtherData, -3},
      {"good content, signer does not chain", "stranger.der", nullptr, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verify(c.signature, {Pem("root"), Pem("intermediate")}, c.detached), c.expected)
        << Dump();
    // The error queue belongs to the thread, so entries from one case would still be there in the
    // next.
    ERR_clear_error();
  }
  // Without certificate checks only the signature counts.
  EXPECT_EQ(Verify("stranger.der", {}, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY), 0);
  // With PKCS7_NOVERIFY the missing trusted list is accepted, where flags of 0 give -5, and
  // changed content is still reported as -2.
  EXPECT_EQ(Verify("one-detached.der", {}, &kOtherData, PKCS7_NOVERIFY | PKCS7_BINARY), -2);
}

// The signer's path keeps its CAs' policy constraints: under a CA that requires an explicit policy,
// a signer that asserts the CA's policy verifies and one that asserts none is a bad signer, as
// `openssl verify -policy_check -policy anyPolicy` judges them.
TEST_F(Pkcs7Verify, SignersPathKeepsItsCasPolicyConstraints) {
  CertSpec leaf;
  leaf.keyUsage = "critical,digitalSignature,nonRepudiation";
  leaf.extendedKeyUsage = "emailProtection";
  leaf.key = "pol";
  const std::vector<jvo_testkit::PolicyPath> paths = jvo_testkit::MakePolicyPaths(*s_pki, "root", "pol", leaf);
  // Index 1 is the path whose policy requirement is met and index 2 the one asserting none; at()
  // throws if the list is shorter than expected.
  for (size_t i : {1, 2}) {  // explicit policy required: met, none asserted
    const jvo_testkit::PolicyPath& path = paths.at(i);
    SCOPED_TRACE(path.name);
    const std::string file = path.leaf + ".der";
    auto r = RunOpenssl({"smime", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", Path("data.bin"),
                         "-out", Path(file), "-certfile", jvo_testkit::PolicyPathCas(*s_pki, path), "-signer",
                         Pem(path.leaf), "-inkey", s_pki->Get(path.leaf).keyPem});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The expected code comes from openssl's own verdict on the same path, and that verdict is
    // checked first. A disagreement thus shows whether the test PKI or the library is off: index 1
    // must give 0, index 2 must give -3.
    const bool sound = jvo_testkit::OpensslPolicyVerdict(*s_pki, "root", path, {"-purpose", "smimesign"}) == "OK";
    EXPECT_EQ(sound, i == 1);
    EXPECT_EQ(Verify(file, {Pem("root")}), sound ? 0 : -3) << Dump();
    ERR_clear_error();
  }
}

TEST_F(Pkcs7Verify, TrustedListIsRequiredAndMustNotRepeat) {
  EXPECT_EQ(Verify("one.der", {}), -5);
  EXPECT_TRUE(Traces("parametr funkce 'cacerts'")) << Dump();
  EXPECT_EQ(TakeErrors(), "");  // no verification was attempted
  // Clears the trace so that the absence check below looks at the second call alone. A repeated
  // certificate is refused with -1 before the verification step writes its flags.
  ResetTrace();
  EXPECT_EQ(Verify("one.der", {Pem("root"), Pem("root")}), -1);
  EXPECT_TRUE(Traces("dvakrat")) << Dump();
  EXPECT_FALSE(Traces("PKCS7_verify: flags")) << Dump();
}

TEST_F(Pkcs7Verify, RecordFormsOpenAndCloseEveryRecord) {
  // Named strings, since the records below keep pointers into them.
  std::string sig = Path("one.der"), root = Pem("root"), signersOut = m_traceDir / "signers.pem";
  JVO_Param p7 = File(sig, JVO_PARAM_DER);
  JVO_Param trusted = File(root, JVO_PARAM_PEM);
  JVO_Param signers = File(signersOut, JVO_PARAM_PEM);
  // Starts as null with length 0; the call supplies the buffer, which TakeMemory then collects.
  JVO_Param content{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DER};
  EXPECT_EQ(JVO_PKCS7_Verify_JvoPar2(&content, &signers, &p7, nullptr, &trusted, nullptr, 0), 0)
      << Dump();
  EXPECT_EQ(TakeMemory(content), kData);
  // The compat name format prints "CN=Signer One" without spaces around the equals sign, which the
  // search depends on.
  auto r = RunOpenssl({"x509", "-in", signersOut, "-noout", "-subject", "-nameopt", "compat"});
  EXPECT_NE(r.out.find("CN=Signer One"), std::string::npos) << r.out << r.err;

  // A detached signature with its content from a file.
  std::string detachedSig = Path("one-detached.der"), data = Path("data.bin");
  JVO_Param detachedP7 = File(detachedSig, JVO_PARAM_DER);
  JVO_Param detached = File(data, JVO_PARAM_DER);
  EXPECT_EQ(JVO_PKCS7_Verify_JvoPar(nullptr, nullptr, &detachedP7, &detached, &trusted, nullptr,
                                    0),
            0);

  // A PKCS#7 input that does not decode, and a missing trusted list.
  JVO_Param notDer = File(root, JVO_PARAM_DER);
  // A PEM file declared as DER. This form reports the undecodable message as -4, whereas
  // JVO_PKCS7_Verify_JvoPar gives -1 for the same input.
  EXPECT_EQ(JVO_PKCS7_Verify_JvoPar2(nullptr, nullptr, &notDer, nullptr, &trusted, nullptr, 0),
            -4);
  EXPECT_EQ(JVO_PKCS7_Verify_JvoPar(nullptr, nullptr, &notDer, nullptr, &trusted, nullptr, 0), -1);
  EXPECT_EQ(JVO_PKCS7_Verify_JvoPar2(nullptr, nullptr, &p7, nullptr, nullptr, nullptr, 0), -5);
  // A failed verification still closes the content output.
  std::string stranger = Path("stranger.der"), contentFile = m_traceDir / "content.bin";
  JVO_Param strangerP7 = File(stranger, JVO_PARAM_DER);
  JVO_Param contentOut = File(contentFile, JVO_PARAM_DER);
  EXPECT_EQ(JVO_PKCS7_Verify_JvoPar2(&contentOut, nullptr, &strangerP7, nullptr, &trusted,
                                     nullptr, 0),
            -3);
  EXPECT_TRUE(jvo_testkit::FileExists(contentFile));
}

TEST_F(Pkcs7Verify, EnvelopeOpensWithOpensslAndTheOtherWayRound) {
  std::string data = m_traceDir / "plain.bin", recipients = m_traceDir / "recipients.pem";
  WriteFile(data, kData);
  // Two PEM certificates one after the other in a single file make two recipients.
  WriteFile(recipients, ReadFile(Pem("one")) + ReadFile(Pem("two")));
  JVO_Param in = File(data, JVO_PARAM_DER);
  JVO_Param to = File(recipients, JVO_PARAM_PEM);
  for (int encoding : {JVO_PARAM_DER, JVO_PARAM_PEM}) {
    SCOPED_TRACE(encoding);
    std::string envelope = m_traceDir / "envelope", opened = m_traceDir / "opened.bin";
    JVO_Param out = File(envelope, encoding);
    ASSERT_EQ(JVO_PKCS7_Encrypt_JvoPar(&out, &in, &to, 0, nullptr), 0) << Dump();
    // Either recipient opens it.
    for (const char* who : {"one", "two"}) {
      auto r = RunOpenssl({"smime", "-decrypt", "-binary", "-inform",
                        encoding == JVO_PARAM_DER ? "DER" : "PEM", "-in", envelope, "-recip",
                        Pem(who), "-inkey", s_pki->Get(who).keyPem, "-out", opened});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(ReadFile(opened), kData);
    }
    auto printed = RunOpenssl({"pkcs7", "-inform", encoding == JVO_PARAM_DER ? "DER" : "PEM", "-in",
                            envelope, "-print"});
    // The call named no cipher, so this pins the one used by default.
    EXPECT_NE(printed.out.find("des-ede3-cbc"), std::string::npos) << printed.out;
  }
  EXPECT_TRUE(Traces("sifrovaci certifikat: SN=255 '/C=CZ/O=JVO Test/CN=Signer Two'")) << Dump();

  // An envelope made by OpenSSL.
  std::string theirs = m_traceDir / "theirs.der";
  auto r = RunOpenssl({"smime", "-encrypt", "-binary", "-des3", "-outform", "DER", "-in", data,
                    "-out", theirs, Pem("two")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string keyPem = s_pki->Get("two").keyPem, certPem = Pem("two");
  JVO_Param envelope = File(theirs, JVO_PARAM_DER);
  JVO_Param cert = File(certPem, JVO_PARAM_PEM);
  JVO_Param key = File(keyPem, JVO_PARAM_PEM);
  JVO_Param plain{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DER};
  ASSERT_EQ(JVO_PKCS7_Decrypt_JvoPar(&plain, &envelope, &cert, &key, nullptr, nullptr, 0), 0)
      << Dump();
  EXPECT_EQ(TakeMemory(plain), kData);
  // Not a recipient.
  std::string otherKey = s_pki->Get("stranger").keyPem;
  JVO_Param wrongKey = File(otherKey, JVO_PARAM_PEM);
  // The certificate still matches a recipient, but the private key belongs to another one, so the
  // content key cannot be recovered.
  EXPECT_EQ(JVO_PKCS7_Decrypt_JvoPar(&plain, &envelope, &cert, &wrongKey, nullptr, nullptr, 0),
            -1);
  TakeMemory(plain);
}

TEST_F(Pkcs7Verify, EnvelopeRefusesWhatItCannotDo) {
  std::string data = m_traceDir / "plain.bin", recipient = Pem("one"),
              envelope = m_traceDir / "envelope";
  WriteFile(data, kData);
  JVO_Param in = File(data, JVO_PARAM_DER);
  JVO_Param to = File(recipient, JVO_PARAM_PEM);
  JVO_Param pkcs12 = File(envelope, JVO_PARAM_PKCS12);
  EXPECT_EQ(JVO_PKCS7_Encrypt_JvoPar(&pkcs12, &in, &to, 0, nullptr), -1);
  EXPECT_TRUE(Traces("typ parametru funkce 'out'")) << Dump();
  // Seeding from an entropy daemon is gone from OpenSSL 3.
  ResetTrace();
  JVO_Param der = File(envelope, JVO_PARAM_DER);
  // A non-null last argument asks for seeding from that socket. The call must fail rather than
  // ignore it, and the error text must name the path.
  EXPECT_EQ(JVO_PKCS7_Encrypt_JvoPar(&der, &in, &to, 0, "/var/run/egd-pool"), -1);
  EXPECT_TRUE(Traces("RAND_egd")) << Dump();
  std::string errors = TakeErrors();
  EXPECT_NE(errors.find("entropy daemon"), std::string::npos) << errors;
  EXPECT_NE(errors.find("/var/run/egd-pool"), std::string::npos) << errors;
}

TEST_F(Pkcs7Verify, InformationNamesTheChosenSignerOrRecipient) {
  std::string sig = Path("two.der");
  JVO_Param p7 = File(sig, JVO_PARAM_DER);
  // Text and decimal results include their closing NUL, so "255" is 4 bytes and the issuer name
  // 40. Serial 255 is one byte in binary, "FF" in text, and four bytes in DER. An empty issuer
  // here means the text comparison is skipped.
  struct Out {
    int issuerEncoding, serialEncoding;
    std::string issuer, serial;
  } outs[] = {
      {JVO_PARAM_TEXT, JVO_PARAM_BINARY, std::string("/C=CZ/O=JVO Test/CN=JVO Test Issuing CA\0", 40),
       "\xff"},
      {JVO_PARAM_TEXT, JVO_PARAM_DECIMAL, "", std::string("255\0", 4)},
      {JVO_PARAM_TEXT, JVO_PARAM_TEXT, "", std::string("FF\0", 3)},
      {JVO_PARAM_DER, JVO_PARAM_DER, "", std::string("\x02\x02\x00\xff", 4)},
  };
  for (const Out& o : outs) {
    SCOPED_TRACE(std::to_string(o.issuerEncoding) + "/" + std::to_string(o.serialEncoding));
    JVO_Param issuer{nullptr, 0, JVO_PARAM_MEMORY | o.issuerEncoding};
    JVO_Param serial{nullptr, 0, JVO_PARAM_MEMORY | o.serialEncoding};
    JVO_Param subject{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_TEXT};
    // The index works both ways: it selects the signer on entry and holds the number of signers on
    // return. It is therefore set afresh in each round, going in as 0 or 1 and coming out as 2.
    int index = IndexOfTwo(), type = 0;
    ASSERT_EQ(JVO_PKCS7_GetInfo_JvoPar(&p7, &issuer, &serial, &subject, &index, &type), 0)
        << Dump();
    EXPECT_EQ(index, 2);
    EXPECT_EQ(type, NID_pkcs7_signed);
    std::string issuerBytes = TakeMemory(issuer);
    if (!o.issuer.empty()) {
      EXPECT_EQ(issuerBytes, o.issuer);
    }
    if (o.issuerEncoding == JVO_PARAM_DER) {
      X509* two = LoadX509(Pem("two"));
      // X509_get_issuer_name returns a pointer into the certificate, so the certificate is freed
      // after the comparison.
      EXPECT_EQ(issuerBytes, Der(i2d_X509_NAME, static_cast<const X509_NAME*>(
                                                     X509_get_issuer_name(two))));
      X509_free(two);
    }
    EXPECT_EQ(TakeMemory(serial), o.serial);
    EXPECT_EQ(TakeMemory(subject), std::string("/C=CZ/O=JVO Test/CN=Signer Two\0", 31));
  }
  EXPECT_TRUE(Traces("PKCS7Type=pkcs7-signedData")) << Dump();
  EXPECT_TRUE(Traces("SIGNER_INFO_count=2")) << Dump();

  // A negative index only counts.
  int index = -1;
  // The return value is -1 although the count was written, so a caller who wants the count must
  // read the index despite the failure.
  EXPECT_EQ(JVO_PKCS7_GetInfo_JvoPar(&p7, nullptr, nullptr, nullptr, &index, nullptr), -1);
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(Traces("ziskani vydavatele a serioveho cisla certifikatu")) << Dump();
  // One past the end: with two signers the valid indexes are 0 and 1.
  index = 2;
  EXPECT_EQ(JVO_PKCS7_GetInfo_JvoPar(&p7, nullptr, nullptr, nullptr, &index, nullptr), -1);
  int type = 0;
  // Without an index the call still succeeds and reports the message type.
  EXPECT_EQ(JVO_PKCS7_GetInfo_JvoPar(&p7, nullptr, nullptr, nullptr, nullptr, &type), 0);
  EXPECT_EQ(type, NID_pkcs7_signed);
  // The issuer has no plain binary form, unlike the serial number, so this encoding is refused by
  // parameter name.
  JVO_Param wrong{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_BINARY};
  index = 0;
  EXPECT_EQ(JVO_PKCS7_GetInfo_JvoPar(&p7, &wrong, nullptr, nullptr, &index, nullptr), -1);
  EXPECT_TRUE(Traces("typ parametru funkce 'issuer'")) << Dump();
  TakeMemory(wrong);

  // An envelope: recipients, no certificates to take a subject from.
  std::string envelope = m_traceDir / "envelope.der", data = Path("data.bin");
  auto r = RunOpenssl({"smime", "-encrypt", "-binary", "-outform", "DER", "-in", data, "-out",
                    envelope, Pem("one"), Pem("two")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  JVO_Param env = File(envelope, JVO_PARAM_DER);
  std::vector<std::string> serials;
  for (int i : {0, 1}) {
    JVO_Param serial{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DECIMAL};
    JVO_Param subject{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_TEXT};
    index = i;
    // The same call on an envelope: the index now selects a recipient and returns the recipient
    // count. A requested subject does not make it fail; it comes back with no bytes, not even a
    // closing NUL.
    ASSERT_EQ(JVO_PKCS7_GetInfo_JvoPar(&env, nullptr, &serial, &subject, &index, &type), 0)
        << Dump();
    EXPECT_EQ(type, NID_pkcs7_enveloped);
    EXPECT_EQ(index, 2);
    serials.push_back(TakeMemory(serial));
    EXPECT_EQ(TakeMemory(subject), "");
  }
  // The test does not fix the order of recipients; it is enough that "two" appears at one of the
  // two positions.
  EXPECT_TRUE(serials[0] == std::string("255\0", 4) || serials[1] == std::string("255\0", 4));
  EXPECT_TRUE(Traces("RECIP_INFO_count=2")) << Dump();
}

}  // namespace

}  // namespace pkcs7_verify_test
