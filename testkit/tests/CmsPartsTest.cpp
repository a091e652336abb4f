#include <gtest/gtest.h>

#include <stdexcept>

#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

using namespace jvo_testkit;

// The signature values cut out of a SignedData with two signers (no signed attributes) verify
// over the content with `openssl pkeyutl`, each against its own signer.
TEST(CmsPartsTest, SignatureValuesOfEachSigner) {
  TempDir dir;
  TestPki pki(dir / "pki");
  const PkiCert a = pki.EndEntity("a");
  const PkiCert b = pki.EndEntity("b");
  WriteFile(dir / "content", RandomBytes(300));
  RunOk({"openssl", "cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-in", dir / "content",
         "-signer", a.certPem, "-inkey", a.keyPem, "-signer", b.certPem, "-inkey", b.keyPem,
         "-outform", "DER", "-out", dir / "s.der", "-nodetach"});

  const std::vector<CmsSignerParts> signers = CmsSigners(dir / "s.der");
  ASSERT_EQ(signers.size(), 2u);
  const PkiCert* certs[] = {&a, &b};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(signers[i].signature.size(), 256u);
    EXPECT_TRUE(signers[i].timeStamps.empty());
    EXPECT_EQ(signers[i].unsignedAttributes, 0);
    WriteFile(dir / "sig", signers[i].signature);
    const CommandResult r = RunCommand({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", certs[i]->certPem,
                                        "-in", dir / "content", "-sigfile", dir / "sig", "-rawin", "-digest",
                                        "sha256"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  WriteFile(dir / "cert.der", ReadFile(a.certDer));
  EXPECT_THROW(CmsSigners(dir / "cert.der"), std::runtime_error);
}
