// Signs a file as a detached CAdES-T signature (signingCertificateV2, signer's certificate
// included, SHA-256) with a key held in memory and a time stamp of the authority at TSA_URL,
// through the crypto library, and writes the DER.
//
//   bench_cades_sign CERT.pem KEY.pem CONTENT OUT.der TSA_URL
//
// Also writes OUT.der.signature (the signature value) and OUT.der.token (the time-stamp token)
// for checks with openssl. Prints the seconds spent loading the content, signing it and adding
// the time stamp (with the round trip to the authority): "load 0.031 sign 0.092 stamp 0.015".
#include <chrono>
#include <cstdio>
#include <string>

#include "BenchSupport.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/tsp/TspClient.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/TspHttpClient.h"

using namespace JVOCrypt2Lib;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s CERT.pem KEY.pem CONTENT OUT.der TSA_URL\n", argv[0]);
    return 2;
  }
  if (JVOCrypt2_Initialize(0) != 1) return 1;
  try {
    const X509Certificate cert = bench::LoadSigner(argv[1], argv[2]);

    jvo_testkit::TspHttpClient http;
    JVOTsp2Lib::TspClient client;
    client.SetHttpClient(&http);
    const std::string url(argv[5]);
    client.SetTsaAddress(JVOTsp2Lib::StlStringW(std::wstring(url.begin(), url.end()).c_str()));

    SignerCades signer(cert);
    signer.SetIncludeOption(SignerCms::cptIncludeSigner);
    signer.SetTspClient(&client);

    const auto start = std::chrono::steady_clock::now();
    bench::FileContent<SignedCades> cades;
    if (!cades.ReadContent(argv[3])) {
      std::fprintf(stderr, "cannot read %s\n", argv[3]);
      return 1;
    }
    const auto loaded = std::chrono::steady_clock::now();
    cades.Sign(signer, SignedCades::cptCadesBES, 1);
    const auto signedAt = std::chrono::steady_clock::now();
    cades.Upgrade(SignedCades::cptCadesT, &client);
    const CryptArray<unsigned char> der = cades.Encode();
    const auto stamped = std::chrono::steady_clock::now();
    std::printf("load %.3f sign %.3f stamp %.3f\n", std::chrono::duration<double>(loaded - start).count(),
                std::chrono::duration<double>(signedAt - loaded).count(),
                std::chrono::duration<double>(stamped - signedAt).count());

    const std::string out(argv[4]);
    const SignedCades::SignerInfo& info = cades.GetCadesSignerInfos()->GetAt(0);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(info.GetSigner());
    const CryptArray<unsigned char> token = info.GetSignatureTimeStamps().GetAt(0).GetValue();
    if (!bench::WriteBytes(out, der.GetData(), der.GetSize()) ||
        !bench::WriteBytes(out + ".signature", ASN1_STRING_get0_data(signature),
                           static_cast<unsigned long>(ASN1_STRING_length(signature))) ||
        !bench::WriteBytes(out + ".token", token.GetData(), token.GetSize()))
      return 1;
  } catch (const CryptException& e) {
    std::fprintf(stderr, "CryptException %d\n", e.GetErrorNumber());
    return 1;
  } catch (const JVOTsp2Lib::TspException& e) {
    std::fprintf(stderr, "TspException %d\n", e.GetErrorNumber());
    return 1;
  }
  JVOCrypt2_Uninitialize();
  return 0;
}
