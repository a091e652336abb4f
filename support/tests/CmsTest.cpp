/*
 * Tests CMS SignedData handling against messages made by the openssl command line: removing
 * attribute certificates from a copy, keeping encodings through decoding and duplication, and
 * verifying a signature from a hash computed beforehand. The suite set-up issues certificates and
 * signs one small content in several ways; the tests then load those files by name and free what
 * they decode. Small DER helpers split a message, swap its certificate set and wrap it up again
 * with new lengths. Verification reads its hash through a BIO filter that limits each read, so a
 * message with two signers can consume the hash twice.
 */
#include "jvo/Cms.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CryptoObjects.h"
#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo_testkit/PolicyPaths.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace cms_test {

using jvo_support_test::Der;
using jvo_support_test::LoadX509;
using jvo_support_test::MemBio;
using jvo_support_test::RunOpenssl;
using jvo_support_test::TakeErrors;
using jvo_testkit::CertSpec;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;
using jvo_testkit::WriteFile;

namespace {

// ---- a little DER, to put attribute certificates into a SignedData ----

struct Tlv {
  size_t header = 0, length = 0;  // sizes of the tag and length, and of the content
  size_t Size() const { return header + length; }
};

// Expects a one-byte tag and a definite length at pos. Running off the string while reading the
// header throws std::out_of_range from at(); the content length itself is not compared with the
// string.
Tlv ReadTlv(const std::string& der, size_t pos) {
  Tlv t;
  size_t p = pos + 1;
  unsigned char first = static_cast<unsigned char>(der.at(p++));
  // Below 0x80 the byte is the length itself: A1 06 gives header 2 and length 6.
  if (first < 0x80) {
    t.length = first;
  } else {
    // In the long form the low seven bits count the length bytes that follow, highest first: 82 01
    // 0A gives n = 2, length 0x010A = 266 and header 4.
    for (int n = first & 0x7F; n > 0; --n)
      t.length = (t.length << 8) | static_cast<unsigned char>(der.at(p++));
  }
  t.header = p - pos;
  return t;
}

// The inverse of ReadTlv: puts a tag and a freshly computed length before content, so a changed
// value gets a correct header at each level it is wrapped in.
std::string Wrap(unsigned char tag, const std::string& content) {
  std::string header(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 128) {
    header += static_cast<char>(n);
  } else {
    std::string bytes;
    // Inserting at the front puts the highest byte first, and stopping at zero leaves no leading
    // zero byte, as DER wants the shortest form. For 300 bytes this yields 01 2C, so the header
    // after the tag is 82 01 2C.
    for (; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    header += static_cast<char>(0x80 | bytes.size());
    header += bytes;
  }
  return header + content;
}

// The elements inside a constructed value at pos.
std::vector<std::string> Children(const std::string& der, size_t pos) {
  Tlv outer = ReadTlv(der, pos);
  std::vector<std::string> children;
  // Stops at the end of the outer value, so bytes after it are ignored and an empty value gives no
  // children.
  for (size_t p = pos + outer.header; p < pos + outer.Size();) {
    Tlv t = ReadTlv(der, p);
    // Each child keeps its own tag and length, so children can be joined again or passed back to
    // Children at position 0.
    children.push_back(der.substr(p, t.Size()));
    p += t.Size();
  }
  return children;
}

// The certificate set of a ContentInfo { OID, [0] { SignedData } }: its elements, or
// replaced by others.
std::vector<std::string> CertificateSet(const std::string& contentInfo) {
  // Child 1 of the ContentInfo, after the OID, is the [0] wrapper; its single child is the
  // SignedData sequence.
  std::string signedData = Children(Children(contentInfo, 0)[1], 0)[0];
  // Among the direct fields of SignedData only the certificate set has tag A0. The embedded
  // content also uses [0], but one level deeper, inside its own sequence, so it is not mistaken
  // for the set.
  for (const std::string& field : Children(signedData, 0))
    if (static_cast<unsigned char>(field[0]) == 0xA0) return Children(field, 0);
  return {};
}

// Rebuilds the message from the inside out, because a new set changes the length of each value
// around it. The other fields are copied byte for byte, which keeps the signer's signature intact.
// The elements go in as given, without DER sorting, and a message that has no set gets none.
std::string WithCertificateSet(const std::string& contentInfo,
                               const std::vector<std::string>& elements) {
  std::vector<std::string> top = Children(contentInfo, 0);
  std::string signedData = Children(top[1], 0)[0];
  std::string fields;
  for (const std::string& field : Children(signedData, 0)) {
    if (static_cast<unsigned char>(field[0]) == 0xA0) {
      std::string set;
      for (const auto& e : elements) set += e;
      fields += Wrap(0xA0, set);
    } else {
      fields += field;
    }
  }
  return Wrap(0x30, top[0] + Wrap(0xA0, Wrap(0x30, fields)));
}

// Attribute certificates (RFC 5652 [1] and [2] IMPLICIT) and another format ([3]).
const std::string kV1AttrCert("\xA1\x06\x02\x01\x01\x02\x01\x02", 8);
const std::string kV2AttrCert("\xA2\x06\x02\x01\x07\x02\x01\x08", 8);
const std::string kOtherV2AttrCert("\xA2\x03\x02\x01\x09", 5);
const std::string kOtherFormat("\xA3\x08\x06\x03\x2A\x03\x04\x02\x01\x05", 10);

// A filter that hands out at most 32 bytes per read, so that a source holding a SHA-256
// hash twice delivers it once per read.
int ChunkRead(BIO* bio, char* out, int length) {
  int n = BIO_read(BIO_next(bio), out, std::min(length, 32));
  // The reader looks at the retry flags of this filter, not of the source behind it, so the
  // source's state is copied up after each read.
  BIO_clear_retry_flags(bio);
  BIO_copy_next_retry(bio);
  return n;
}
long ChunkCtrl(BIO* bio, int cmd, long num, void* ptr) { return BIO_ctrl(BIO_next(bio), cmd, num, ptr); }

// Returns the filter with a memory BIO behind it. The caller owns both and must release them with
// BIO_free_all, as BIO_free would leave the second one.
BIO* ChunkedSource(const std::string& bytes) {
  // The static local builds the method table once per process; further calls reuse it, so no new
  // BIO type index is taken each time.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "chunks of 32");
    BIO_meth_set_read(m, ChunkRead);
    BIO_meth_set_ctrl(m, ChunkCtrl);
    BIO_meth_set_create(m, [](BIO* b) {
      // BIO_read refuses a BIO that is not marked as initialised, and this filter has nothing else
      // to set up.
      BIO_set_init(b, 1);
      return 1;
    });
    return m;
  }();
  return BIO_push(BIO_new(method), MemBio(bytes));
}

// d2i moves the pointer it is given, hence the local p. The result is null if the bytes do not
// parse, and otherwise belongs to the caller.
CMS_ContentInfo* DecodeCms(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_CMS_ContentInfo(nullptr, &p, (long)der.size());
}

// SignedData made by `openssl cms -sign`, with SHA-256 and the intermediate included.
class Cms : public jvo_support_test::X509Traced {
 protected:
  // Runs once before the first test. The order matters: an issuer must exist before the
  // certificate it signs, and the certificates and data.bin before Sign uses them.
  static void SetUpTestSuite() {
    s_dir = new TempDir("jvo-cms");
    TestPki& pki = *(s_pki = new TestPki(s_dir->path() + "/pki"));
    pki.EndEntity("one", "/C=CZ/O=JVO Test/CN=Signer One");
    pki.EndEntity("two", "/C=CZ/O=JVO Test/CN=Signer Two");
    CertSpec otherRoot;
    otherRoot.selfSigned = true;
    otherRoot.ca = true;
    otherRoot.subject = "/C=CZ/O=Elsewhere/CN=Other Root";
    pki.Issue("otherroot", otherRoot);
    // This signer has a proper chain, but to a root that the tests never put in their store, so
    // its signature can fail on trust alone.
    CertSpec stranger;
    stranger.subject = "/C=CZ/O=Elsewhere/CN=Stranger";
    stranger.issuer = "otherroot";
    stranger.keyUsage = "critical,digitalSignature,nonRepudiation";
    pki.Issue("stranger", stranger);

    WriteFile(Path("data.bin"), kData);
    // Without -nodetach the signature is detached: one.der, two.der, noattr.der and stranger.der
    // hold no content, only attached.der does.
    Sign("one.der", {"one"}, {});
    Sign("attached.der", {"one"}, {"-nodetach"});
    Sign("two.der", {"one", "two"}, {});
    // Without signed attributes there is no messageDigest attribute for a supplied hash to be
    // compared with.
    Sign("noattr.der", {"one"}, {"-noattr"});
    Sign("stranger.der", {"stranger"}, {});
  }
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_dir;
  }
  static std::string Path(const std::string& name) { return s_dir->path() + "/" + name; }
  // A failed ASSERT here leaves only Sign, not the set-up that called it, so later files are still
  // attempted.
  static void Sign(const std::string& out, const std::vector<std::string>& signers,
                   const std::vector<std::string>& extra) {
    // The -binary option keeps the content bytes as they are, without text conversion, so a plain
    // digest of data.bin matches the signed one.
    std::vector<std::string> args = {"cms", "-sign", "-binary", "-md", "sha256", "-outform",
                                     "DER", "-in", Path("data.bin"), "-out", Path(out),
                                     "-certfile", s_pki->Intermediate().certPem};
    args.insert(args.end(), extra.begin(), extra.end());
    // Each -inkey belongs to the -signer before it, so the two must be added as a pair.
    for (const auto& s : signers)
      args.insert(args.end(),
                  {"-signer", s_pki->Get(s).certPem, "-inkey", s_pki->Get(s).keyPem});
    auto r = RunOpenssl(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static CMS_ContentInfo* Load(const std::string& name) { return DecodeCms(ReadFile(Path(name))); }


  static const std::string kData;
  static TempDir* s_dir;
  static TestPki* s_pki;
};
const std::string Cms::kData = "content signed by openssl cms\r\n";
TempDir* Cms::s_dir = nullptr;
TestPki* Cms::s_pki = nullptr;

// Puts chosen elements into the set of a valid message, removes the attribute certificates, and
// checks the survivors, the untouched input, the traced count and the signature.
TEST_F(Cms, AttributeCertificatesAreRemovedFromACopy) {
  const std::string original = ReadFile(Path("attached.der"));
  std::vector<std::string> certs = CertificateSet(original);
  ASSERT_EQ(certs.size(), 2u);  // signer and intermediate
  // The set is what goes into the message, kept is what must survive, in input order, and removed
  // is the number expected in the trace.
  const struct {
    const char* name;
    std::vector<std::string> set, kept;
    int removed;
  } cases[] = {
      {"two v2 attribute certificates before a certificate",
       {kV2AttrCert, kOtherV2AttrCert, certs[0], certs[1]}, {certs[0], certs[1]}, 2},
      {"a v1 one among other formats",
       {certs[1], kV1AttrCert, kOtherFormat, certs[0]}, {certs[1], kOtherFormat, certs[0]}, 1},
      {"none", {certs[0], certs[1]}, {certs[0], certs[1]}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what earlier cases traced, so that a count found below comes from this one.
    ResetTrace();
    std::string input = WithCertificateSet(original, c.set);
    CMS_ContentInfo* cms = DecodeCms(input);
    ASSERT_NE(cms, nullptr) << TakeErrors();
    // The encoding is taken before the call and compared afterwards, to show that the removal
    // works on the copy only.
    std::string before = Der(i2d_CMS_ContentInfo, static_cast<const CMS_ContentInfo*>(cms));
    CMS_ContentInfo* copy = JVO_CMS_SignedData_RemoveAttributeCertificates(cms);
    ASSERT_NE(copy, nullptr) << Dump();
    EXPECT_EQ(Der(i2d_CMS_ContentInfo, static_cast<const CMS_ContentInfo*>(cms)), before);
    std::string result = Der(i2d_CMS_ContentInfo, static_cast<const CMS_ContentInfo*>(copy));
    // A DER set: the kept elements, sorted by their encodings.
    std::vector<std::string> kept = c.kept;
    // Strings compare as unsigned bytes, which is the DER order here. In the second case the
    // certificates start with 30 and kOtherFormat with A3, so it moves from the middle to the end.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(CertificateSet(result), kept);
    EXPECT_TRUE(Traces("pocet odstranenych atributovych certifikatu: " +
                       std::to_string(c.removed)))
        << Dump();
    // The signature did not cover the set: the copy still verifies.
    std::string file = m_traceDir / "copy.der";
    WriteFile(file, result);
    auto r = RunOpenssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", file, "-CAfile",
                      s_pki->Root().certPem, "-out", m_traceDir / "out.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    CMS_ContentInfo_free(copy);
    CMS_ContentInfo_free(cms);
  }

  // Only SignedData.
  std::string in = m_traceDir / "data.bin", out = m_traceDir / "data.der";
  WriteFile(in, kData);
  ASSERT_EQ(RunOpenssl({"cms", "-data_create", "-in", in, "-outform", "DER", "-out", out}).exitCode,
            0);
  CMS_ContentInfo* data = DecodeCms(ReadFile(out));
  // Another content type gives null plus a trace message, and the input still belongs to the test,
  // which frees it below.
  EXPECT_EQ(JVO_CMS_SignedData_RemoveAttributeCertificates(data), nullptr);
  EXPECT_TRUE(Traces("parametr neobsahuje CMS typu 'pkcs7-signedData'")) << Dump();
  CMS_ContentInfo_free(data);
  EXPECT_EQ(JVO_CMS_SignedData_RemoveAttributeCertificates(nullptr), nullptr);
}

// Decoding and encoding again must give identical bytes, for each kind of set element alone and
// for a whole duplicated message.
TEST_F(Cms, CertificateChoicesAndCopiesKeepTheirBytes) {
  const std::string cert = ReadFile(s_pki->Get("one").certDer);
  for (const std::string& der : {cert, kV1AttrCert, kV2AttrCert, kOtherFormat}) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_CertificateChoices* choice = d2i_CMS_CertificateChoices(nullptr, &p, (long)der.size());
    ASSERT_NE(choice, nullptr) << TakeErrors();
    EXPECT_EQ(Der(i2d_CMS_CertificateChoices, static_cast<const CMS_CertificateChoices*>(choice)),
              der);
    CMS_CertificateChoices_free(choice);
  }
  // A DER NULL has a tag that none of the alternatives uses, so decoding must fail; the errors it
  // queues are cleared so they do not show up later.
  const std::string null("\x05\x00", 2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(null.data());
  EXPECT_EQ(d2i_CMS_CertificateChoices(nullptr, &p, 2), nullptr);
  ERR_clear_error();

  CMS_ContentInfo* cms = Load("two.der");
  CMS_ContentInfo* copy = CMS_ContentInfo_dup(cms);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, cms);
  EXPECT_EQ(Der(i2d_CMS_ContentInfo, static_cast<const CMS_ContentInfo*>(copy)),
            ReadFile(Path("two.der")));
  // Freed before the copy is used, so that a copy sharing memory with the original would show up.
  CMS_ContentInfo_free(cms);
  // The copy stands on its own.
  EXPECT_EQ(sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(copy)), 2);
  CMS_ContentInfo_free(copy);
  EXPECT_EQ(CMS_ContentInfo_dup(nullptr), nullptr);
}

// Each row names a signature file, the hash supplied for it and the expected result. The hash
// stands in for the content, which the detached files lack.
TEST_F(Cms, VerificationByHashComparesTheMessageDigest) {
  const std::string data = Path("data.bin");
  auto digest = [&](const char* name) {
    std::string out = m_traceDir / "digest.bin";
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(RunOpenssl({"dgst", std::string("-") + name, "-binary", "-out", out, data}).exitCode, 0);
    return ReadFile(out);
  };
  const std::string sha256 = digest("sha256"), sha1 = digest("sha1");
  // As long as a SHA-256 hash but different, so this case fails on the comparison and not on the
  // length; the sha1 case covers the length.
  const std::string otherHash(sha256.size(), '\x42');
  X509_STORE* store = X509_STORE_new();
  X509* root = LoadX509(s_pki->Root().certPem);
  // The store takes its own reference to the certificate, so the test can release root at once.
  X509_STORE_add_cert(store, root);
  X509_free(root);

  const struct {
    const char* name;
    const char* signature;
    bool withStore;
    const std::string* hash;
    int repeat;  // how many times the source holds the hash
    unsigned flags;
    int expected;
    const char* message;  // in the error queue or, for argument errors, in the trace
  } cases[] = {
      {"good", "one.der", true, &sha256, 1, 0, 1, nullptr},
      {"two signers, hash given twice", "two.der", true, &sha256, 2, 0, 1, nullptr},
      {"two signers, hash given once", "two.der", true, &sha256, 1, 0, 0, "content verify error"},
      {"no store, signer not checked", "one.der", false, &sha256, 1, CMS_NO_SIGNER_CERT_VERIFY,
       1, nullptr},
      {"no store", "one.der", false, &sha256, 1, 0, 0, "parametr funkce"},
      {"other hash", "one.der", true, &otherHash, 1, 0, 0, "verification failure"},
      {"hash of another length", "one.der", true, &sha1, 1, 0, 0,
       "messagedigest attribute wrong length"},
      {"no signed attributes", "noattr.der", true, &sha256, 1, 0, 0, "no signed attributes"},
      {"signer outside the trust", "stranger.der", true, &sha256, 1, 0, 0,
       "certificate verify error"},
      {"embedded content, no hash check", "attached.der", true, nullptr, 0,
       CMS_NO_CONTENT_VERIFY, 1, nullptr},
      {"no content, no hash", "one.der", true, nullptr, 0, CMS_NO_CONTENT_VERIFY, 0,
       "parametr funkce"},
      {"no hash, content check asked", "attached.der", true, nullptr, 0, 0, 0,
       "parametr funkce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTrace();
    CMS_ContentInfo* cms = Load(c.signature);
    ASSERT_NE(cms, nullptr);
    std::string source;
    // A repeat of 2 gives 64 bytes, which the filter delivers as two reads of 32, one for each
    // signer. With a single copy the second signer finds no hash and verification fails.
    for (int i = 0; c.hash && i < c.repeat; ++i) source += *c.hash;
    BIO* hash = c.hash ? ChunkedSource(source) : nullptr;
    // The values streamed after the check are evaluated only if it fails, so after a pass the
    // error queue is still there for the message check.
    EXPECT_EQ(JVO_CMS_VerifyByHash(cms, nullptr, c.withStore ? store : nullptr, hash, c.flags),
              c.expected)
        << TakeErrors() << Dump();
    if (c.message) {
      std::string errors = TakeErrors();
      // Argument errors are traced while OpenSSL failures land in its error queue, so the text may
      // be in either place.
      EXPECT_TRUE(errors.find(c.message) != std::string::npos || Traces(c.message))
          << errors << Dump();
    }
    // Frees the filter and its source together and does nothing for the rows without a hash.
    BIO_free_all(hash);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
  }
  X509_STORE_free(store);
}

// The signer's path keeps its CAs' policy constraints: under a CA that requires an explicit policy,
// a signer that asserts the CA's policy verifies and one that asserts none does not, as `openssl
// verify -policy_check -policy anyPolicy` judges them.
TEST_F(Cms, VerificationByHashKeepsThePolicyConstraintsOfTheSignersPath) {
  jvo_testkit::CertSpec leaf;
  leaf.keyUsage = "critical,digitalSignature,nonRepudiation";
  leaf.extendedKeyUsage = "emailProtection";
  leaf.key = "pol";
  // One call issues several certificate paths under the same root, all with this leaf profile; the
  // loop below picks two of them by index.
  const std::vector<jvo_testkit::PolicyPath> paths = jvo_testkit::MakePolicyPaths(*s_pki, "root", "pol", leaf);
  const std::string data = Path("data.bin"), hashFile = m_traceDir / "digest.bin";
  ASSERT_EQ(RunOpenssl({"dgst", "-sha256", "-binary", "-out", hashFile, data}).exitCode, 0);
  const std::string sha256 = ReadFile(hashFile);
  X509_STORE* store = X509_STORE_new();
  X509* root = LoadX509(s_pki->Root().certPem);
  X509_STORE_add_cert(store, root);
  X509_free(root);
  for (size_t i : {1, 2}) {  // explicit policy required: met, none asserted
    const jvo_testkit::PolicyPath& path = paths.at(i);
    SCOPED_TRACE(path.name);
    const std::string file = path.leaf + ".der";
    // The CAs of the path travel in the message through -certfile, since the store holds nothing
    // but the root.
    auto r = RunOpenssl({"cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-in", data, "-out",
                         Path(file), "-certfile", jvo_testkit::PolicyPathCas(*s_pki, path), "-signer",
                         s_pki->Get(path.leaf).certPem, "-inkey", s_pki->Get(path.leaf).keyPem});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const bool sound = jvo_testkit::OpensslPolicyVerdict(*s_pki, "root", path, {"-purpose", "smimesign"}) == "OK";
    // Pins the tool's own verdict: path 1 must pass and path 2 must fail. Otherwise both sides
    // could agree while the policy is never put to the test.
    EXPECT_EQ(sound, i == 1);
    CMS_ContentInfo* cms = Load(file);
    // A new source for each path, because verification uses up the bytes.
    BIO* hash = ChunkedSource(sha256);
    EXPECT_EQ(JVO_CMS_VerifyByHash(cms, nullptr, store, hash, 0), sound ? 1 : 0) << TakeErrors() << Dump();
    BIO_free_all(hash);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
  }
  X509_STORE_free(store);
}

}  // namespace

}  // namespace cms_test
