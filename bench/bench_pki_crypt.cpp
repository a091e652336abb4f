// The crypto library's own card signature, the yardstick of a JSON "CreateSign": the card's key
// is loaded once through the token store (the PIN from the PIN-dialog library), then each line
// "sign OUT" on standard input makes one CMS SignedData of the data file with it (content and the
// signer's certificate included, as the PKI library makes it), writes its DER to OUT (untimed by
// the caller's clock only in so far as the write is small) and answers "ok". "login OUT" does the
// card work of one signature as the product does it: log in (the PIN-dialog library asked),
// load the key, sign, log out. "quit" answers "peak KB" (this process's peak resident size) and
// ends.
//
//   bench_pki_crypt MODULE ENGINE CERT_PEM DATA_FILE
#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "BenchSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Pkcs11Store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_pki_crypt MODULE ENGINE CERT_PEM DATA_FILE\n");
    return 2;
  }
  using JVOCrypt2Lib::Utils;
  if (!JVOCrypt2_Initialize(0) ||
      !JVOCrypt2_InitializePkcs11(Utils::MultiByte2WideChar(argv[1], "UTF-8").c_str(),
                                  Utils::MultiByte2WideChar(argv[2], "UTF-8").c_str())) {
    std::fprintf(stderr, "bench_pki_crypt: the crypto library did not start\n");
    return 1;
  }
  const std::string data = bench::ReadText(argv[4]);
  JVOCrypt2Lib::X509Pkcs11Store store;
  JVOCrypt2Lib::X509Certificate cert;
  try {
    store.Open();
    cert.ImportPEM(bench::ReadText(argv[3]).c_str());
    if (!store.FindCertificate(cert, 1)) {
      std::fprintf(stderr, "bench_pki_crypt: the certificate is not on the card\n");
      return 1;
    }
  } catch (...) {
    std::fprintf(stderr, "bench_pki_crypt: the card key did not load\n");
    return 1;
  }
  const std::string pem = bench::ReadText(argv[3]);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    const bool login = line.compare(0, 6, "login ") == 0;
    if (!login && line.compare(0, 5, "sign ") != 0) {
      std::cout << "failed" << std::endl;
      continue;
    }
    const std::string out = line.substr(login ? 6 : 5);
    try {
      JVOCrypt2Lib::X509Certificate own;
      if (login) {
        store.LogoutAll();
        own.ImportPEM(pem.c_str());
        if (!store.FindCertificate(own, 1)) throw 1;
      }
      JVOCrypt2Lib::CryptArray<unsigned char> content;
      content.Append(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      JVOCrypt2Lib::SignerCms signer(login ? own : cert);
      signer.SetIncludeOption(JVOCrypt2Lib::SignerCms::cptIncludeSigner);
      JVOCrypt2Lib::SignedCms cms(std::move(content));
      cms.Sign(signer, 0);
      const JVOCrypt2Lib::CryptArray<unsigned char> der = cms.Encode();
      if (login) store.LogoutAll();
      if (der.IsEmpty() || !bench::WriteBytes(out, der.GetData(), der.GetSize())) throw 1;
      std::cout << "ok" << std::endl;
    } catch (...) {
      std::cout << "failed" << std::endl;
    }
  }
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  std::cout << "peak " << self.ru_maxrss << std::endl;
  store.LogoutAll();
  JVOCrypt2_UninitializePkcs11();
  JVOCrypt2_Uninitialize();
  return 0;
}
