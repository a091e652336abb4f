// Signs a file as a detached CMS or CAdES-BES signature (SHA-256, signed attributes, the
// signer's certificate included) with a key held in memory, through the crypto library's public
// interface, and writes the DER: what a caller does, as one process.
//
//   bench_cms_sign cms|cades stream|memory CERT.pem KEY.pem CONTENT OUT.der
//
// stream: SignDetached over a std::ifstream of the file (the content is read in blocks).
// memory: the documented path for content in memory: the file read into a CryptArray, handed to
// the signed data with std::move, Sign. The key file must not be encrypted.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCades.h"

using namespace JVOCrypt2Lib;

namespace {

// The file's bytes in a CryptArray, or false.
bool ReadFile(const char* path, CryptArray<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  in.seekg(0);
  out.SetSize(static_cast<unsigned long>(size));
  in.read(reinterpret_cast<char*>(out.GetData()), size);
  return in.gcount() == size;
}

template <class Signed, class Signer, class... Type>
CryptArray<unsigned char> SignFile(bool stream, const char* path, const Signer& signer, Type... type) {
  if (stream) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the content");
    Signed signature;
    signature.SignDetached(signer, type..., in);
    return signature.Encode();
  }
  CryptArray<unsigned char> content;
  if (!ReadFile(path, content)) throw std::runtime_error("cannot read the content");
  Signed signature(std::move(content));
  signature.Sign(signer, type..., 1);
  return signature.Encode();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 || (std::strcmp(argv[1], "cms") != 0 && std::strcmp(argv[1], "cades") != 0) ||
      (std::strcmp(argv[2], "stream") != 0 && std::strcmp(argv[2], "memory") != 0)) {
    std::fprintf(stderr, "usage: %s cms|cades stream|memory CERT.pem KEY.pem CONTENT OUT.der\n", argv[0]);
    return 2;
  }
  const bool cades = std::strcmp(argv[1], "cades") == 0;
  const bool stream = std::strcmp(argv[2], "stream") == 0;
  if (JVOCrypt2_Initialize(0) != 1) return 1;
  int status = 0;
  try {
    SignerCades signer(bench::LoadSigner(argv[3], argv[4]));
    signer.SetSignedAttributes(1);
    signer.SetIncludeOption(SignerCms::cptIncludeSigner);
    const CryptArray<unsigned char> der =
        cades ? SignFile<SignedCades>(stream, argv[5], signer, SignedCades::cptCadesBES)
              : SignFile<SignedCms>(stream, argv[5], static_cast<const SignerCms&>(signer));
    if (!bench::WriteBytes(argv[6], der.GetData(), der.GetSize())) status = 1;
  } catch (const CryptException& e) {
    std::fprintf(stderr, "CryptException %d\n", e.GetErrorNumber());
    status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  JVOCrypt2_Uninitialize();
  return status;
}
