// Detached CMS and CAdES signatures over content read from a stream, content handed over without
// a copy, and verification against a digest made elsewhere; judged by `openssl cms` and by the
// process's peak memory.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "CmsTestSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/VerifierCms.h"
#include "jvo_testkit/Process.h"

namespace signed_cms_stream_test {

using namespace JVOCrypt2Lib;
using cmstest::Array;
using cmstest::CmsPki;
using cmstest::String;
using jvo_testkit::ReadFile;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;

namespace {

constexpr long kMiB = 1024 * 1024;
// What the memory a detached signature needs may come to, whatever the content's size.
constexpr long kFlatBound = 32 * kMiB;

// The process's resident memory now and its peak since the last ResetPeak, in bytes.
long StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::stol(line.substr(std::strlen(field))) * 1024;
  return -1;
}
long Resident() { return StatusBytes("VmRSS:"); }
long Peak() { return StatusBytes("VmHWM:"); }
// proc(5) clear_refs: 5 sets the peak back to the resident memory now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

VerifierCades SignaturesOnly() {
  VerifierCades verifier;
  verifier.SetVerifyOption(0);
  return verifier;
}

SignerCades CadesSigner(int attributes) {
  SignerCades signer(CmsPki::Get().Signer("alice"));
  signer.SetSignedAttributes(attributes);
  signer.SetIncludeOption(SignerCms::cptIncludeSigner);
  return signer;
}

// A stream buffer whose reads fail after a number of bytes, as a disk or a connection may.
class BrokenAfter : public std::streambuf {
 public:
  explicit BrokenAfter(size_t bytes) : m_left(bytes) {}

 protected:
  int_type underflow() override {
    if (m_left == 0) throw std::ios_base::failure("read error");
    const size_t n = std::min(m_left, sizeof m_piece);
    std::fill(m_piece, m_piece + n, 'x');
    m_left -= n;
    setg(m_piece, m_piece, m_piece + n);
    return traits_type::to_int_type(m_piece[0]);
  }

 private:
  size_t m_left;
  char m_piece[4096];
};

class SignedCmsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(JVOCrypt2_Initialize(0), 1); }
  static void TearDownTestSuite() { JVOCrypt2_Uninitialize(); }

  // `openssl cms -verify -binary -content FILE`; empty when it verifies.
  std::string OpensslVerifyFile(const std::string& der, const std::string& contentFile) {
    WriteFile(dir / "signature.der", der);
    const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
        {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir / "signature.der", "-content",
         contentFile, "-CAfile", CmsPki::Get().RootPem(), "-out", "/dev/null"});
    return r.exitCode == 0 && r.err.find("Verification successful") != std::string::npos ? "" : r.out + r.err;
  }

  TempDir dir;
};

// The streaming calls make the very bytes the calls over content in memory make (RSA PKCS#1
// v1.5 is deterministic; the signing time is fixed or left out), through a stream and a BIO,
// for signing and co-signing, CMS and CAdES.
TEST_F(SignedCmsStreamTest, StreamedSignaturesAreTheInMemoryOnes) {
  std::string content = jvo_testkit::RandomBytes(3 * 65536 + 1234);  // not a whole number of blocks
  WriteFile(dir / "content", content);
  ASN1_TIME* when = ASN1_TIME_set(nullptr, 1700000000);
  auto streamed = [&](cmstest::CadesLike& cms, const SignerCms& signer, bool viaBio) {
    if (viaBio) {
      BIO* file = BIO_new_file((dir / "content").c_str(), "rb");
      cms.SignDetached(signer, file);
      BIO_free(file);
    } else {
      std::ifstream in(dir / "content", std::ios::binary);
      cms.SignDetached(signer, in);
    }
  };
  for (int attributes : {0, 1}) {
    for (bool viaBio : {false, true}) {
      SCOPED_TRACE(std::to_string(attributes) + (viaBio ? " BIO" : " stream"));
      const SignerCms signer = cmstest::Signer("alice", attributes, SignerCms::cptIncludeSigner);
      cmstest::CadesLike inMemory(Array(content));
      inMemory.signingTime = when;
      inMemory.Sign(signer, 1);
      cmstest::CadesLike fromStream;
      fromStream.signingTime = when;
      streamed(fromStream, signer, viaBio);
      const std::string der = String(fromStream.Encode());
      EXPECT_EQ(der, String(inMemory.Encode()));
      EXPECT_TRUE(fromStream.GetContent().IsEmpty());
      EXPECT_EQ(OpensslVerifyFile(der, dir / "content"), "");

      // A second signer over the stream, as over the content in memory.
      const SignerCms bob = cmstest::Signer("bob", attributes, SignerCms::cptIncludeSigner);
      inMemory.CoSign(bob);
      std::ifstream in(dir / "content", std::ios::binary);
      fromStream.CoSignDetached(bob, in);
      EXPECT_EQ(String(fromStream.Encode()), String(inMemory.Encode()));
      EXPECT_EQ(OpensslVerifyFile(String(fromStream.Encode()), dir / "content"), "");
    }
  }
  ASN1_TIME_free(when);

  // CAdES-BES without signingTime (a PAdES signer): the same again.
  cmstest::Rule rule(SignedCms::cptSigningTimeWhenAsked);
  SignedCades inMemory(Array(content));
  inMemory.Sign(CadesSigner(0), SignedCades::cptCadesBES, 1);
  SignedCades fromStream;
  std::ifstream in(dir / "content", std::ios::binary);
  fromStream.SignDetached(CadesSigner(0), SignedCades::cptCadesBES, in);
  EXPECT_EQ(String(fromStream.Encode()), String(inMemory.Encode()));
  EXPECT_EQ(OpensslVerifyFile(String(fromStream.Encode()), dir / "content"), "");
}

// Signing and verifying 100 MiB and 1 GiB read from a file: openssl accepts the signatures, and
// neither signing nor verifying grows the process by more than a flat bound.
TEST_F(SignedCmsStreamTest, LargeContentSignsAndVerifiesInFlatMemory) {
  const std::string path = dir / "large";
  for (long size : {100 * kMiB, 1024 * kMiB}) {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse: zeros that cost no disk
    for (bool cades : {false, true}) {
      SCOPED_TRACE(std::to_string(size / kMiB) + " MiB" + (cades ? " CAdES-BES" : " CMS"));
      std::string der;
      {
        ResetPeak();
        const long before = Resident();
        std::ifstream in(path, std::ios::binary);
        if (cades) {
          SignedCades signature;
          signature.SignDetached(CadesSigner(1), SignedCades::cptCadesBES, in);
          der = String(signature.Encode());
        } else {
          SignedCms signature;
          signature.SignDetached(cmstest::Signer("alice", 1, SignerCms::cptIncludeSigner), in);
          der = String(signature.Encode());
        }
        EXPECT_LT(Peak() - before, kFlatBound) << "signing";
      }
      EXPECT_EQ(OpensslVerifyFile(der, path), "");
      {
        ResetPeak();
        const long before = Resident();
        std::ifstream in(path, std::ios::binary);
        if (cades) {
          SignedCades check;
          check.Decode(Array(der));
          check.VerifyDetached(SignaturesOnly(), SignedCades::cptCadesBES, in);
        } else {
          SignedCms check;
          check.Decode(Array(der));
          check.VerifyDetached(SignaturesOnly(), in);
        }
        EXPECT_LT(Peak() - before, kFlatBound) << "verifying";
      }
    }
  }
}

// Content the caller holds goes into the signed data without a second copy.
TEST_F(SignedCmsStreamTest, ContentHandedOverIsNotCopied) {
  ResetPeak();
  const long before = Resident();
  CryptArray<unsigned char> content(100 * kMiB);
  std::memset(content.GetData(), 'c', content.GetSize());
  const unsigned char* storage = content.GetData();
  SignedCms cms(std::move(content));
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_EQ(cms.GetContent().GetData(), storage);
  cms.Sign(cmstest::Signer("alice", 1, SignerCms::cptIncludeSigner), 1);
  cms.Verify(SignaturesOnly());
  EXPECT_LT(Peak() - before, 100 * kMiB + kFlatBound);

  CryptArray<unsigned char> small(Array("small"));
  const unsigned char* smallStorage = small.GetData();
  SignedCades cades(std::move(small));
  EXPECT_EQ(cades.GetContent().GetData(), smallStorage);
  CryptArray<unsigned char> replacement(Array("replacement"));
  const unsigned char* replacementStorage = replacement.GetData();
  cades.SetContent(std::move(replacement));
  EXPECT_EQ(cades.GetContent().GetData(), replacementStorage);
}

// A stream that fails before its end signs nothing and verifies nothing; other content does not
// verify.
TEST_F(SignedCmsStreamTest, BrokenOrOtherContentFails) {
  const SignerCms signer = cmstest::Signer("alice", 1, SignerCms::cptIncludeSigner);
  BrokenAfter broken(100000);
  std::istream brokenIn(&broken);
  SignedCms cms;
  EXPECT_CRYPT_CODE(cms.SignDetached(signer, brokenIn), CRYPT_SIGNING_ERROR);
  EXPECT_EQ(cms.GetCms(), nullptr);

  std::istringstream content("streamed content");
  cms.SignDetached(signer, content);
  BrokenAfter brokenAgain(10);
  std::istream brokenVerify(&brokenAgain);
  EXPECT_CRYPT_CODE(cms.VerifyDetached(SignaturesOnly(), brokenVerify), CRYPT_INTERNAL_ERROR);
  std::istringstream other("streamed contenT");
  EXPECT_CRYPT_CODE(cms.VerifyDetached(SignaturesOnly(), other), CRYPT_INVALID_SIGNATURE);
  std::istringstream same("streamed content");
  cms.VerifyDetached(SignaturesOnly(), same);
  // Without a stream the detached content is missing.
  EXPECT_CRYPT_CODE(cms.Verify(SignaturesOnly()), CRYPT_NO_CONTENT);
  EXPECT_CRYPT_CODE(cms.VerifyDetached(SignaturesOnly(), static_cast<BIO*>(nullptr)), CRYPT_INVALID_PARAMETER);

  SignedCms enveloping(Array("inside"));
  enveloping.Sign(signer, 0);
  std::istringstream again("inside");
  EXPECT_CRYPT_CODE(enveloping.VerifyDetached(SignaturesOnly(), again), CRYPT_INVALID_PARAMETER);
  EXPECT_CRYPT_CODE(enveloping.CoSignDetached(signer, again), CRYPT_INVALID_PARAMETER);
}

// Verification against a digest made elsewhere (by openssl): the messageDigest, or without
// signed attributes the signature itself, must match it.
TEST_F(SignedCmsStreamTest, VerifiesAgainstADigestMadeElsewhere) {
  const std::string content = "content digested elsewhere";
  WriteFile(dir / "content", content);
  const std::string digest = jvo_testkit::RunOk({"openssl", "dgst", "-sha256", "-binary", dir / "content"}).out;
  ASSERT_EQ(digest.size(), 32u);
  std::string other = digest;
  other[5] = static_cast<char>(other[5] ^ 0x20);
  for (int attributes : {1, 0}) {
    SCOPED_TRACE(attributes);
    SignedCms cms(Array(content));
    cms.Sign(cmstest::Signer("alice", attributes, SignerCms::cptIncludeSigner), 1);
    SignedCms check;
    check.Decode(cms.Encode());
    check.VerifyDigest(SignaturesOnly(), Array(digest));
    EXPECT_CRYPT_CODE(check.VerifyDigest(SignaturesOnly(), Array(other)), CRYPT_INVALID_SIGNATURE);
    EXPECT_CRYPT_CODE(check.VerifyDigest(SignaturesOnly(), Array(digest.substr(0, 20))), CRYPT_HASH_VALUE_INCORRECT);
  }
  SignedCades cades(Array(content));
  cades.Sign(CadesSigner(1), SignedCades::cptCadesBES, 1);
  SignedCades check;
  check.Decode(cades.Encode());
  check.VerifyDigest(SignaturesOnly(), SignedCades::cptCadesBES, Array(digest));
  EXPECT_CRYPT_CODE(check.VerifyDigest(SignaturesOnly(), SignedCades::cptCadesBES, Array(other)),
                    CRYPT_INVALID_SIGNATURE);
}

}  // namespace

}  // namespace signed_cms_stream_test
