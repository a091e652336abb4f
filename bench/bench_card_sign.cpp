// CMS signatures on the card through the crypto library against the token's own signing, for
// bench/card_sign.py:
//   bench_card_sign COUNT OUT_DIR
// sets up a SoftHSM2 token of the test kit's card (reached through its card-module stand-in, the
// PIN given by the PIN-dialog stand-in) with an RSA 2048 key and its certificate, starts the
// crypto library with its PKCS#11 layer, loads the key through the token store, then makes COUNT
// pairs, one after the other: a detached CMS signature (SHA-256, signed attributes, the signer's
// certificate included) of 1 KiB through SignedCms::Sign and Encode, and an EVP_DigestSign
// (SHA-256) of the same bytes with the same engine key. Prints one line per pair, "LIBRARY_S
// TOKEN_S", then the last signature and its content (OUT_DIR/cms.der, OUT_DIR/content) and the
// root certificate (OUT_DIR/root.pem) for openssl cms -verify.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PairedRounds.h"
#include "jvo/Locations.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"

using bench::Must;
using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::SignedCms;
using JVOCrypt2Lib::SignerCms;
using JVOCrypt2Lib::X509Certificate;

namespace {

JVOCrypt2Lib::StlStringW Wide(const std::string& s) {
  return JVOCrypt2Lib::StlStringW(JVOCrypt2Lib::Utils::MultiByte2WideChar(s, "UTF-8").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COUNT OUT_DIR\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const std::string out = argv[2];
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog dialog;
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir / "pki");
  card.CreateToken("Bench", "87654321", "1234");
  jvo_testkit::CertSpec spec;
  spec.subject = "/CN=Card Bench Signer";
  spec.issuer = "root";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  const jvo_testkit::PkiCert signer = pki.Issue("card", spec);
  card.Import("Bench", "1234", "privkey", signer.keyDer, "02cd", "card");
  card.Import("Bench", "1234", "cert", signer.certDer, "02cd", "card");
  dialog.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});

  Must(JVOCrypt2_Initialize(1) == 1, "JVOCrypt2_Initialize");
  const std::string engine = jvo::locations::Pkcs11EngineIn(JVO_BENCH_LIBRARY_FOLDER);
  Must(JVOCrypt2_InitializePkcs11(Wide(jvo_testkit::TestCard::StandInModule()).c_str(), Wide(engine).c_str()) == 1,
       "JVOCrypt2_InitializePkcs11");
  {
    JVOCrypt2Lib::X509Pkcs11Store store;
    Must(store.Open() == 1, "X509Pkcs11Store::Open");
    const std::string der = jvo_testkit::ReadFile(signer.certDer);
    X509Certificate cert(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
    Must(store.FindCertificate(cert, 1) != 0 && cert.GetPrivateKey(), "FindCertificate");
    EVP_PKEY* key = cert.GetPrivateKey()->GetKeyEVP();

    SignerCms cms(cert);
    cms.SetSignedAttributes(1);
    cms.SetIncludeOption(SignerCms::cptIncludeSigner);
    const std::string content = jvo_testkit::RandomBytes(1024);
    const CryptArray<unsigned char> bytes(reinterpret_cast<const unsigned char*>(content.data()),
                                          static_cast<unsigned long>(content.size()));
    CryptArray<unsigned char> last;
    std::vector<unsigned char> signature(EVP_PKEY_get_size(key));
    auto library = [&] {
      return bench::Seconds([&] {
        SignedCms signed_(bytes);
        signed_.Sign(cms, 1);
        last = signed_.Encode();
      });
    };
    auto token = [&] {
      return bench::Seconds([&] {
        JVOClassLib::Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
        size_t length = signature.size();
        Must(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                 EVP_DigestSign(ctx.get(), signature.data(), &length,
                                reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1,
             "EVP_DigestSign");
      });
    };
    // The two sides take turns at going first.
    for (int i = 0; i < count; ++i) {
      double ours = 0, theirs = 0;
      if (i % 2 == 0) {
        ours = library();
        theirs = token();
      } else {
        theirs = token();
        ours = library();
      }
      std::printf("%.6f %.6f\n", ours, theirs);
    }
    jvo_testkit::WriteFile(out + "/cms.der", std::string(reinterpret_cast<const char*>(last.GetData()), last.GetSize()));
    jvo_testkit::WriteFile(out + "/content", content);
    jvo_testkit::WriteFile(out + "/root.pem", jvo_testkit::ReadFile(pki.Root().certPem));
    store.LogoutAll();
  }
  Must(JVOCrypt2_UninitializePkcs11() == 1, "JVOCrypt2_UninitializePkcs11");
  Must(JVOCrypt2_Uninitialize() == 1, "JVOCrypt2_Uninitialize");
  return 0;
}
