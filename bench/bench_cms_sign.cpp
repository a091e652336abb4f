// Signs a file as a detached CMS signature (signed attributes, signer's certificate included)
// with a key held in memory, through the crypto library, and writes the DER.
//
//   bench_cms_sign CERT.pem KEY.pem CONTENT OUT.der
//
// The key file must not be encrypted. The content is read straight into the buffer the
// SignedCms holds, so the program keeps exactly one copy of it. Prints the seconds spent
// loading the content and signing it (Sign and Encode): "load 0.031 sign 0.092".
#include <chrono>
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/X509Certificate.h"

using namespace JVOCrypt2Lib;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CERT.pem KEY.pem CONTENT OUT.der\n", argv[0]);
    return 2;
  }
  if (JVOCrypt2_Initialize(0) != 1) return 1;
  try {
    const X509Certificate cert = bench::LoadSigner(argv[1], argv[2]);

    SignerCms signer(cert);
    signer.SetSignedAttributes(1);
    signer.SetIncludeOption(SignerCms::cptIncludeSigner);

    const auto start = std::chrono::steady_clock::now();
    bench::FileContent<SignedCms> cms;
    if (!cms.ReadContent(argv[3])) {
      std::fprintf(stderr, "cannot read %s\n", argv[3]);
      return 1;
    }
    const auto loaded = std::chrono::steady_clock::now();
    cms.Sign(signer, 1);
    const CryptArray<unsigned char> der = cms.Encode();
    const auto signedAt = std::chrono::steady_clock::now();
    std::printf("load %.3f sign %.3f\n", std::chrono::duration<double>(loaded - start).count(),
                std::chrono::duration<double>(signedAt - loaded).count());
    if (!bench::WriteBytes(argv[4], der.GetData(), der.GetSize())) return 1;
  } catch (const CryptException& e) {
    std::fprintf(stderr, "CryptException %d\n", e.GetErrorNumber());
    return 1;
  }
  JVOCrypt2_Uninitialize();
  return 0;
}
