/*
 * Signs data as PKCS#7 with a throwaway test PKI and has the result verified by two independent
 * OpenSSL tools, `smime` and `cms`. The fixture creates the PKI once for the suite and loads the
 * signer's certificate and key anew for each test; its Sign and Estimate helpers take the same
 * arguments, so a predicted size can be set against the real one. Further tests cover the
 * record-based call, the order of attributes, error reporting, and signatures whose raw value was
 * computed elsewhere. Stacks, BIOs and PKCS7 objects made by a test are released by that test.
 */
#include "jvo/Pkcs7.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CryptoObjects.h"
#include "TraceFixture.h"
#include "jvo/OpenSSL.h"
#include "jvo_pkcs7_int.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace pkcs7_sign_test {

using jvo_support_test::BioBytes;
using jvo_support_test::Der;
using jvo_support_test::FreeCerts;
using jvo_support_test::LoadX509;
using jvo_support_test::LoadCerts;
using jvo_support_test::LoadKey;
using jvo_support_test::MemBio;
using jvo_support_test::RunOpenssl;
using jvo_support_test::TakeErrors;
using jvo_testkit::CertSpec;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::TestPki;
using jvo_testkit::WriteFile;

namespace {

// An attribute whose value is an OCTET STRING of n bytes under a private OID.
X509_ATTRIBUTE* OctetAttribute(const char* oid, size_t n) {
  // The value is not freed here because X509_ATTRIBUTE_create takes it over; freeing the attribute
  // frees it too.
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  std::string bytes(n, '\x5A');
  ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(bytes.data()), (int)n);
  // OBJ_create refuses an OID that is already registered, so the lookup comes first. The size loop
  // further down asks for the same OID hundreds of times and registers it only on the first call.
  X509_ATTRIBUTE* a =
      X509_ATTRIBUTE_create(OBJ_txt2nid(oid) != NID_undef ? OBJ_txt2nid(oid)
                                                          : OBJ_create(oid, nullptr, nullptr),
                            V_ASN1_OCTET_STRING, value);
  return a;
}

// The stack has no comparison function, so it keeps the order of the list, which the
// attribute-order test relies on. It holds the given pointers themselves, so FreeAttributes on the
// stack releases the attributes as well.
STACK_OF(X509_ATTRIBUTE)* Attributes(std::vector<X509_ATTRIBUTE*> list) {
  STACK_OF(X509_ATTRIBUTE)* sk = sk_X509_ATTRIBUTE_new_null();
  for (X509_ATTRIBUTE* a : list) sk_X509_ATTRIBUTE_push(sk, a);
  return sk;
}

void FreeAttributes(STACK_OF(X509_ATTRIBUTE)* sk) {
  sk_X509_ATTRIBUTE_pop_free(sk, X509_ATTRIBUTE_free);
}

// The DER of an object identifier, to find it in an encoding.
std::string OidDer(const char* oid) {
  // The 1 makes OpenSSL accept only the dotted numeric form, and no registration is needed for
  // that. The returned bytes include tag and length, which makes a chance match inside other data
  // less likely.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  std::string der = Der(i2d_ASN1_OBJECT, static_cast<const ASN1_OBJECT*>(object));
  ASN1_OBJECT_free(object);
  return der;
}

// Changes only the lowest bit of the last byte, e.g. 0x5A becomes 0x5B, so the length stays the
// same. The argument is a copy, so the caller's string is untouched; it must not be empty.
std::string Flipped(std::string bytes) {
  bytes.back() ^= 0x01;
  return bytes;
}

// A signer with its chain: root, intermediate, "signer" and "stranger" (another key).
class Pkcs7Sign : public jvo_support_test::X509Traced {
 protected:
  static void SetUpTestSuite() {
    // The PKI lives inside s_dir, so the directory is made first and removed last. Both
    // certificates are issued here, before any test asks for them by name.
    s_dir = new TempDir("jvo-pkcs7sign");
    s_pki = new TestPki(s_dir->path() + "/pki");
    s_pki->EndEntity("signer", "/C=CZ/O=JVO Test/CN=Signer One");
    s_pki->EndEntity("stranger", "/C=CZ/O=JVO Test/CN=Stranger");
    s_chain = s_pki->ChainPem("signer");
  }
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_dir;
  }
  void SetUp() override {
    // The base class is set up before the objects are loaded and torn down after they are freed,
    // so its trace and directory are there for the whole life of m_signer and m_key.
    X509Traced::SetUp();
    m_signer = LoadX509(s_pki->Get("signer").certPem);
    m_key = LoadKey(s_pki->Get("signer").keyPem);
  }
  void TearDown() override {
    X509_free(m_signer);
    EVP_PKEY_free(m_key);
    X509Traced::TearDown();
  }
  static std::string Pem(const std::string& name) { return s_pki->Get(name).certPem; }

  // Signs the data; the DER of the result ("" on failure).
  std::string Sign(const std::string& data, int flags, STACK_OF(X509)* certs = nullptr,
                   STACK_OF(X509_ATTRIBUTE)* signedAttrs = nullptr,
                   STACK_OF(X509_ATTRIBUTE)* unsignedAttrs = nullptr) {
    BIO* in = MemBio(data);
    PKCS7* p7 = JVO_PKCS7_Sign(m_signer, m_key, certs, in, flags, EVP_sha256(), signedAttrs,
                               unsignedAttrs);
    BIO_free(in);
    // A null result becomes an empty string, which callers test with empty(); PKCS7_free accepts
    // null, so no branch is needed for the failure.
    std::string der = p7 ? Der(i2d_PKCS7, p7) : "";
    PKCS7_free(p7);
    return der;
  }
  // Parameters and defaults mirror Sign, so a test can pass both the same arguments. Each helper
  // wraps the data in a BIO of its own, because signing attached data consumes the BIO and a
  // shared one would be empty for the second call.
  int Estimate(const std::string& data, int flags, STACK_OF(X509)* certs = nullptr,
               STACK_OF(X509_ATTRIBUTE)* signedAttrs = nullptr,
               STACK_OF(X509_ATTRIBUTE)* unsignedAttrs = nullptr) {
    BIO* in = MemBio(data);
    int n = JVO_PKCS7_GetSignSize(m_signer, m_key, certs, in, flags, EVP_sha256(), signedAttrs,
                                  unsignedAttrs);
    BIO_free(in);
    return n;
  }
  // `openssl smime -verify` and `openssl cms -verify` of a DER signature; the content they
  // give out. detachedData: the content of a detached signature.
  void ExpectOpensslVerifies(const std::string& der, const std::string& data, bool detached) {
    std::string sig = m_traceDir / "sig.der", content = m_traceDir / "data.bin";
    // The files stay in m_traceDir after the helper returns; the attribute test later prints the
    // same sig.der. A second call overwrites them.
    WriteFile(sig, der);
    WriteFile(content, data);
    for (const char* tool : {"smime", "cms"}) {
      SCOPED_TRACE(tool);
      std::string out = m_traceDir / (std::string(tool) + ".out");
      std::vector<std::string> args = {tool, "-verify", "-binary", "-inform", "DER", "-in", sig,
                                       "-CAfile", s_chain, "-out", out};
      // A detached signature carries no content, so the verifier needs the original data to
      // recompute the digest.
      if (detached) args.insert(args.end(), {"-content", content});
      auto r = RunOpenssl(args);
      // ASSERT_* only leaves this helper, not the calling test, and it requires a function that
      // returns void.
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(ReadFile(out), data);
    }
  }

  static TempDir* s_dir;
  static TestPki* s_pki;
  static std::string s_chain;  // intermediate and root: the trust of the verifiers
  X509* m_signer = nullptr;
  EVP_PKEY* m_key = nullptr;
};
TempDir* Pkcs7Sign::s_dir = nullptr;
TestPki* Pkcs7Sign::s_pki = nullptr;
std::string Pkcs7Sign::s_chain;

// Bytes that a text-mode copy would change: bare LF, CR LF, a lone CR at the end.
const std::string kBinaryData = std::string("line one\nline two\r\n\0\x01\xff", 23) + "end\r";

TEST_F(Pkcs7Sign, AttachedAndDetachedSignaturesVerifyWithOpenssl) {
  // The signer was issued by the intermediate, so its certificate travels inside the signature
  // beside the signer's own.
  STACK_OF(X509)* chain = LoadCerts({Pem("intermediate")});
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    // Flags 0 sign in binary mode: the content is embedded byte for byte.
    std::string der = Sign(kBinaryData, detached ? PKCS7_DETACHED | PKCS7_BINARY : 0, chain);
    ASSERT_FALSE(der.empty()) << TakeErrors();
    ExpectOpensslVerifies(der, kBinaryData, detached);
  }
  FreeCerts(chain);
}

TEST_F(Pkcs7Sign, RecordFormWritesPemDerOrTheObject) {
  std::string data = m_traceDir / "in.bin", pemOut = m_traceDir / "out.pem";
  WriteFile(data, kBinaryData);
  // The records below store raw pointers from c_str(), so these strings must be named variables
  // that outlive the records; a temporary path would leave a dangling pointer.
  std::string signerPem = Pem("signer"), keyPem = s_pki->Get("signer").keyPem,
              chainPem = Pem("intermediate");
  JVO_Param in{const_cast<char*>(data.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_DER};
  JVO_Param cert{const_cast<char*>(signerPem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param key{const_cast<char*>(keyPem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param chain{const_cast<char*>(chainPem.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};

  JVO_Param pem{const_cast<char*>(pemOut.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  ASSERT_EQ(JVO_PKCS7_Sign_JvoPar(&pem, &in, &cert, &key, nullptr, nullptr, &chain,
                                  PKCS7_DETACHED | PKCS7_BINARY, EVP_sha256(), nullptr, nullptr),
            0)
      << Dump();
  auto r = RunOpenssl({"smime", "-verify", "-binary", "-inform", "PEM", "-in", pemOut, "-content",
                    data, "-CAfile", s_chain, "-out", m_traceDir / "v.out"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Traces("podpisovy certifikat: SN=")) << Dump();
  EXPECT_TRUE(Traces("externi certifikat: SN=")) << Dump();

  // The same call serves three destinations, chosen by the flags of the output record: a file, a
  // memory buffer and a PKCS7 object. For memory, data and length start out empty and are filled
  // in by the call.
  JVO_Param mem{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DER};
  ASSERT_EQ(JVO_PKCS7_Sign_JvoPar(&mem, &in, &cert, &key, nullptr, nullptr, nullptr, 0,
                                  EVP_sha256(), nullptr, nullptr),
            0);
  // The bytes are copied before JVO_Param_MemFree releases the buffer that the record points to.
  std::string der(static_cast<char*>(mem.data), mem.length);
  JVO_Param_MemFree(&mem);
  ExpectOpensslVerifies(der, kBinaryData, false);

  JVO_Param object{nullptr, 0, JVO_PARAM_PKCS7};
  ASSERT_EQ(JVO_PKCS7_Sign_JvoPar(&object, &in, &cert, &key, nullptr, nullptr, nullptr, 0,
                                  EVP_sha256(), nullptr, nullptr),
            0);
  EXPECT_EQ(OBJ_obj2nid(static_cast<PKCS7*>(object.data)->type), NID_pkcs7_signed);
  // With JVO_PARAM_PKCS7 the record's data is the object itself, so it is released with PKCS7_free
  // and not as memory.
  PKCS7_free(static_cast<PKCS7*>(object.data));

  // A key record that does not open fails before anything is signed.
  std::string missing = m_traceDir / "missing.pem";
  JVO_Param badKey{const_cast<char*>(missing.c_str()), 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param unused{nullptr, 0, JVO_PARAM_MEMORY | JVO_PARAM_DER};
  EXPECT_EQ(JVO_PKCS7_Sign_JvoPar(&unused, &in, &cert, &badKey, nullptr, nullptr, nullptr, 0,
                                  EVP_sha256(), nullptr, nullptr),
            -1);
  // The output record must still be empty after a failure, so there is nothing for the caller to
  // free.
  EXPECT_EQ(unused.data, nullptr);
  EXPECT_TRUE(Traces("funkce JVO_Param_EvpOpen")) << Dump();
}

TEST_F(Pkcs7Sign, AttributesGoWhereTheCallerPutThem) {
  const char* kSignedOid = "1.3.6.1.4.1.32473.99.10";
  const char* kLongOid = "1.3.6.1.4.1.32473.99.11";
  const char* kShortOid = "1.3.6.1.4.1.32473.99.12";
  STACK_OF(X509_ATTRIBUTE)* signedAttrs = Attributes({OctetAttribute(kSignedOid, 5)});
  // Longer first: a DER SET OF would put the shorter one first.
  STACK_OF(X509_ATTRIBUTE)* unsignedAttrs =
      Attributes({OctetAttribute(kLongOid, 40), OctetAttribute(kShortOid, 3)});
  BIO* in = MemBio(kBinaryData);
  // No PKCS7_DETACHED here: the content is embedded, so the verification below can run without a
  // separate data file.
  PKCS7* p7 = JVO_PKCS7_Sign(m_signer, m_key, nullptr, in, PKCS7_BINARY, EVP_sha256(),
                             signedAttrs, unsignedAttrs);
  BIO_free(in);
  ASSERT_NE(p7, nullptr) << TakeErrors();
  FreeAttributes(signedAttrs);  // copies were taken
  FreeAttributes(unsignedAttrs);

  // Encoded through the order-keeping type: the stored order survives a decode and re-encode.
  std::string ordered = Der(i2d_JVO_PKCS7_SIGNED, static_cast<const JVO_PKCS7_SIGNED*>(p7));
  const std::string longOid = OidDer(kLongOid), shortOid = OidDer(kShortOid);
  // Only the short OID needs this check. A missing one gives npos, the largest value, and the
  // comparison below would pass for it; a missing long OID would make that comparison fail.
  ASSERT_NE(ordered.find(shortOid), std::string::npos);
  EXPECT_LT(ordered.find(longOid), ordered.find(shortOid));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(ordered.data());
  // Decoding moves p past what it has read, so a separate pointer is passed and the string stays
  // available for the comparisons. The decoded object, its duplicate and the BIO writer must each
  // give back the same bytes.
  JVO_PKCS7_SIGNED* again = d2i_JVO_PKCS7_SIGNED(nullptr, &p, (long)ordered.size());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Der(i2d_JVO_PKCS7_SIGNED, again), ordered);
  JVO_PKCS7_SIGNED* copy = JVO_PKCS7_SIGNED_dup(again);
  EXPECT_EQ(Der(i2d_JVO_PKCS7_SIGNED, copy), ordered);
  BIO* mem = BIO_new(BIO_s_mem());
  EXPECT_EQ(i2d_JVO_PKCS7_SIGNED_bio(mem, copy), 1);
  EXPECT_EQ(BioBytes(mem), ordered);
  BIO_free(mem);
  JVO_PKCS7_SIGNED_free(copy);
  JVO_PKCS7_SIGNED_free(again);
  // OpenSSL's own type sorts them.
  std::string sorted = Der(i2d_PKCS7, p7);
  // Sorting moves whole attributes, so the size is equal while the bytes differ. The long
  // attribute is a SEQUENCE of 56 bytes (12 for the OID, 44 for the value set), the short one of
  // 19 (12 + 7), so the length byte right after the common tag already puts the short one first.
  EXPECT_EQ(sorted.size(), ordered.size());
  EXPECT_NE(sorted, ordered);
  EXPECT_GT(sorted.find(longOid), sorted.find(shortOid));
  PKCS7_free(p7);

  // The unsigned attributes are outside the signature: the reordered form verifies as well.
  ExpectOpensslVerifies(ordered, kBinaryData, false);
  // This is the file that ExpectOpensslVerifies has just written, so the tool prints the
  // order-keeping form and not the sorted one.
  std::string sig = m_traceDir / "sig.der";
  auto printed = RunOpenssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", sig});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  const std::string& text = printed.out;
  // Signed (in DER order once signed): ours beside the standard ones.
  for (const char* name : {"contentType", "S/MIME Capabilities", kSignedOid, "signingTime",
                           "messageDigest"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  // Capabilities strongest first.
  EXPECT_LT(text.find("aes-256-cbc"), text.find("aes-192-cbc"));
  EXPECT_LT(text.find("aes-256-cbc"), text.find("aes-128-cbc"));
}

TEST_F(Pkcs7Sign, FailuresNameTheirCause) {
  X509* stranger = LoadX509(Pem("stranger"));
  const std::string data = "data";
  BIO* in = MemBio(data);
  // The key belongs to "signer", not to "stranger".
  EXPECT_EQ(JVO_PKCS7_Sign(stranger, m_key, nullptr, in, 0, EVP_sha256(), nullptr, nullptr),
            nullptr);
  // The error text is collected right after the failing call, since the next call can add to the
  // same queue or clear it.
  std::string errors = TakeErrors();
  EXPECT_NE(errors.find("private key does not match certificate"), std::string::npos) << errors;
  // The queue holds both the cause and the step that failed because of it, so a caller can see the
  // reason as well as the place.
  EXPECT_NE(errors.find("pkcs7 add signer error"), std::string::npos) << errors;
  // Skipping the check signs anyway.
  PKCS7* p7 = JVO_PKCS7_Sign(stranger, m_key, nullptr, in, JVO_PKCS7_NOKEYCHECK | PKCS7_BINARY,
                             EVP_sha256(), nullptr, nullptr);
  EXPECT_NE(p7, nullptr);
  PKCS7_free(p7);
  // No earlier signer can lend its digest.
  EXPECT_EQ(JVO_PKCS7_Sign(m_signer, m_key, nullptr, in, PKCS7_REUSE_DIGEST, EVP_sha256(),
                           nullptr, nullptr),
            nullptr);
  errors = TakeErrors();
  EXPECT_NE(errors.find("no matching digest type found"), std::string::npos) << errors;

  EXPECT_EQ(JVO_PKCS7_Sign(m_signer, m_key, nullptr, in, 0, nullptr, nullptr, nullptr), nullptr);
  // A missing argument is reported in the return type of each function: a null pointer when
  // signing, -1 when estimating.
  EXPECT_EQ(JVO_PKCS7_GetSignSize(m_signer, nullptr, nullptr, in, 0, EVP_sha256(), nullptr,
                                  nullptr),
            -1);
  EXPECT_TRUE(Traces("parametry funkce")) << Dump();
  BIO_free(in);
  X509_free(stranger);
}

// DER stores lengths up to 127 in a single byte. Above that comes one byte with the count of
// length bytes and then the bytes themselves: 128 is 81 80 (2 bytes), 256 is 82 01 00 (3), 65536
// is 83 01 00 00 (4). The table takes the last value before each step and the first one after it.
TEST(DerLengthSize, FollowsTheLengthBoundaries) {
  const struct {
    size_t n, size;
  } cases[] = {{0, 1},     {127, 1},   {128, 2},        {255, 2},        {256, 3},
               {65535, 3}, {65536, 4}, {16777215, 4}, {16777216, 5}};
  for (const auto& c : cases) EXPECT_EQ(jvo_der_length_size(c.n), c.size) << c.n;
}

TEST_F(Pkcs7Sign, EstimateIsNeverBelowTheSignatureAtTheLengthBoundaries) {
  // An empty stack and not null, because sk_X509_num gives -1 for null and the trace text below
  // would then report 0 certificates. With the empty stack it reports 1, the signer's own.
  STACK_OF(X509)* none = sk_X509_new_null();
  STACK_OF(X509)* two = LoadCerts({Pem("intermediate"), Pem("root")});
  for (STACK_OF(X509)* certs : {none, two}) {
    // The sizes sit on both sides of the points where a DER length field grows. They matter for
    // attached content; in the detached pass the same sizes show that the data do not change the
    // outcome.
    for (size_t size : {0, 127, 128, 255, 256, 65535, 65536}) {
      for (int flags : {0, PKCS7_DETACHED | PKCS7_BINARY}) {
        SCOPED_TRACE(std::to_string(1 + sk_X509_num(certs)) + " certificates, " +
                     std::to_string(size) + " bytes, flags " + std::to_string(flags));
        std::string data(size, 'x');
        int estimate = Estimate(data, flags, certs);
        std::string der = Sign(data, flags, certs);
        // Without this check a failed signature would count as 0 bytes and any non-negative
        // estimate would pass the lower bound.
        ASSERT_FALSE(der.empty());
        EXPECT_GE(estimate, (int)der.size());
        EXPECT_LE(estimate, (int)der.size() + 48);  // a handful of headers too many at most
      }
    }
  }
  FreeCerts(two);
  FreeCerts(none);
}

TEST_F(Pkcs7Sign, EstimateHoldsWhereEveryNestedLengthCrossesABoundary) {
  // An attribute of growing size pushes each enclosing length over 127, 255 and 65535 in turn.
  struct Config {
    const char* name;
    int flags;
    bool signedAttribute;
  } configs[] = {
      {"bare", PKCS7_NOATTR | PKCS7_NOSMIMECAP | PKCS7_NOCERTS | PKCS7_DETACHED, false},
      {"no attributes but one", PKCS7_NOATTR | PKCS7_NOCERTS | PKCS7_DETACHED, true},
      {"standard attributes", PKCS7_BINARY | PKCS7_DETACHED, true},
  };
  // Each nested header adds bytes, so outer lengths cross a boundary at a smaller n than inner
  // ones. With n = 125 the OCTET STRING takes 127 bytes and the SET around it still has a one-byte
  // length; with n = 126 it takes 128 and the SET needs two. Scanning each n up to 300 catches
  // these steps one by one, and the second range does the same below 65535 in steps of 3 to limit
  // the number of signatures.
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (size_t n = 65100; n <= 65560; n += 3) sizes.push_back(n);
  for (const Config& c : configs) {
    for (size_t n : sizes) {
      SCOPED_TRACE(std::string(c.name) + ", attribute of " + std::to_string(n) + " bytes");
      STACK_OF(X509_ATTRIBUTE)* attrs = Attributes({OctetAttribute("1.3.6.1.4.1.32473.99.13", n)});
      // The one list goes either to the signed or to the unsigned side and the other stays null.
      // It is freed once, through attrs, whichever side was used.
      STACK_OF(X509_ATTRIBUTE)* signedAttrs = c.signedAttribute ? attrs : nullptr;
      STACK_OF(X509_ATTRIBUTE)* unsignedAttrs = c.signedAttribute ? nullptr : attrs;
      int estimate = Estimate("", c.flags, nullptr, signedAttrs, unsignedAttrs);
      std::string der = Sign("", c.flags, nullptr, signedAttrs, unsignedAttrs);
      // Freed before the assertions, since a failing ASSERT leaves the test at once and would skip
      // it.
      FreeAttributes(attrs);
      ASSERT_FALSE(der.empty());
      ASSERT_GE(estimate, (int)der.size());
      ASSERT_LE(estimate, (int)der.size() + 16);
    }
  }
}

TEST_F(Pkcs7Sign, EstimateCountsWhatTheFlagsAndListsAdd) {
  std::string small(10, 'a'), large(5000, 'b');
  // Detached: the data are neither read nor counted.
  BIO* in = MemBio(large);
  // This value is the baseline for the comparisons below, which all vary one flag or list against
  // it.
  int detached = JVO_PKCS7_GetSignSize(m_signer, m_key, nullptr, in, PKCS7_DETACHED,
                                       EVP_sha256(), nullptr, nullptr);
  // BIO_pending gives the bytes still unread; all 5000 being there shows that the estimate took
  // nothing, so the caller can still sign from the same BIO.
  EXPECT_EQ(BIO_pending(in), (int)large.size());
  BIO_free(in);
  EXPECT_EQ(Estimate(small, PKCS7_DETACHED), detached);
  // Attached: the data are read to their end.
  in = MemBio(large);
  EXPECT_GT(JVO_PKCS7_GetSignSize(m_signer, m_key, nullptr, in, PKCS7_BINARY, EVP_sha256(),
                                  nullptr, nullptr),
            detached + 5000);
  // After an attached estimate the BIO is drained, so a caller has to rewind it or supply the data
  // again before signing.
  EXPECT_EQ(BIO_pending(in), 0);
  BIO_free(in);

  // An empty unsigned-attribute list adds two empty headers; a null list nothing.
  STACK_OF(X509_ATTRIBUTE)* empty = sk_X509_ATTRIBUTE_new_null();
  // An empty header is a tag and a zero length, 2 bytes, so two of them make 4. The exact sum also
  // shows that no enclosing length field had to grow.
  EXPECT_EQ(Estimate(small, PKCS7_DETACHED, nullptr, nullptr, empty), detached + 4);
  sk_X509_ATTRIBUTE_free(empty);

  // Without attributes, the attribute part disappears.
  int bare = Estimate(small, PKCS7_DETACHED | PKCS7_NOATTR | PKCS7_NOSMIMECAP);
  // With SHA-256 the standard signed attributes alone take about 105 bytes: content type 26,
  // signing time 30 and message digest 49. The capabilities come on top of that, so a drop of more
  // than 100 is certain when all of them go.
  EXPECT_LT(bare, detached - 100);
  EXPECT_GE(bare, (int)Sign(small, PKCS7_DETACHED | PKCS7_NOATTR | PKCS7_NOSMIMECAP).size());
  // Certificates are counted unless PKCS7_NOCERTS.
  int noCerts = Estimate(small, PKCS7_DETACHED | PKCS7_NOCERTS);
  // With a null output i2d_X509 only returns the encoded length. The comparison is strict because
  // the header around the certificate list disappears together with the certificate.
  EXPECT_LT(noCerts, detached - i2d_X509(m_signer, nullptr));
  EXPECT_TRUE(Traces("odhad velikosti podpisu:")) << Dump();
}

TEST_F(Pkcs7Sign, ExternalSignatureValueIsWrappedAndChecked) {
  std::string data = m_traceDir / "data.bin", sigFile = m_traceDir / "value.bin";
  WriteFile(data, kBinaryData);
  // PKCS#1 v1.5 over SHA-256 of the data, made by OpenSSL.
  auto r = RunOpenssl({"dgst", "-sha256", "-sign", s_pki->Get("signer").keyPem, "-out", sigFile,
                    data});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The raw value signs the data directly. That fits a PKCS#7 signer without signed attributes;
  // with them, the signature would have to cover the encoded attributes instead.
  std::string value = ReadFile(sigFile);
  r = RunOpenssl({"dgst", "-sha256", "-binary", "-out", m_traceDir / "digest.bin", data});
  ASSERT_EQ(r.exitCode, 0);
  std::string digest = ReadFile(m_traceDir / "digest.bin");

  STACK_OF(X509)* chain = LoadCerts({Pem("intermediate")});
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    // Both BIOs are created anew in each pass because reading uses them up.
    BIO* content = MemBio(kBinaryData);
    BIO* signature = MemBio(value);
    PKCS7* p7 = JVO_PKCS7_Create_EncryptedDigest(m_signer, chain, NID_sha256, content,
                                                 NID_rsaEncryption, signature,
                                                 detached ? PKCS7_DETACHED : 0);
    BIO_free(content);
    BIO_free(signature);
    ASSERT_NE(p7, nullptr) << TakeErrors();
    EXPECT_EQ(PKCS7_is_detached(p7) != 0, detached);
    // The signer's certificate comes first.
    ASSERT_EQ(sk_X509_num(p7->d.sign->cert), 2);
    EXPECT_EQ(X509_cmp(sk_X509_value(p7->d.sign->cert, 0), m_signer), 0);
    ExpectOpensslVerifies(Der(i2d_PKCS7, p7), kBinaryData, detached);
    PKCS7_free(p7);
  }
  FreeCerts(chain);

  const struct {
    const char* name;
    std::string digest, value;
    int expected;
  } cases[] = {
      {"valid", digest, value, 1},
      {"other digest", std::string(digest.size(), '\0'), value, 0},
      {"damaged value", digest, Flipped(value), 0},
  };
  // The result has three states: 1 for a match, 0 for a value that does not fit the digest, and -1
  // for unusable arguments as checked after the loop. A caller must not treat it as a boolean,
  // since -1 would count as true.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BIO* d = MemBio(c.digest);
    BIO* v = MemBio(c.value);
    EXPECT_EQ(JVO_PKCS7_Verify_EncyptedDigest(m_signer, NID_sha256, d, v), c.expected);
    BIO_free(d);
    BIO_free(v);
    // A mismatch can leave OpenSSL errors queued, so they are cleared before the next case.
    ERR_clear_error();
  }
  EXPECT_EQ(JVO_PKCS7_Verify_EncyptedDigest(m_signer, 0, nullptr, nullptr), -1);
  EXPECT_EQ(JVO_PKCS7_Create_EncryptedDigest(m_signer, nullptr, NID_sha256, nullptr, 0, nullptr, 0),
            nullptr);
  EXPECT_TRUE(Traces("parametr funkce")) << Dump();
}

}  // namespace

}  // namespace pkcs7_sign_test
