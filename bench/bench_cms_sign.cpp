// Signs a file as a detached CMS signature (signed attributes, signer's certificate included)
// with a key held in memory, through the crypto library, and writes the DER.
//
//   bench_cms_sign CERT.pem KEY.pem CONTENT OUT.der
//
// The key file must not be encrypted. The content is read straight into the buffer the
// SignedCms holds, so the program keeps exactly one copy of it. Prints the seconds spent
// loading the content and signing it (Sign and Encode): "load 0.031 sign 0.092".
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/X509Certificate.h"

using namespace JVOCrypt2Lib;

namespace {

// Large pages for a large buffer: a few hundred page faults instead of one per 4 KiB.
void AdviseHugePages(unsigned char* data, unsigned long size) {
  const uintptr_t huge = 2 * 1024 * 1024;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A SignedCms whose content buffer is filled in place.
class FileCms : public SignedCms {
 public:
  bool ReadContent(const char* path) {
    const int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return false;
    m_aContent.RemoveAll();
    m_aContent.SetSize(static_cast<unsigned long>(info.st_size));
    AdviseHugePages(m_aContent.GetData(), m_aContent.GetSize());
    unsigned long done = 0;
    while (done < m_aContent.GetSize()) {
      const ssize_t got = read(fd, m_aContent.GetData() + done, m_aContent.GetSize() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<unsigned long>(got);
    }
    close(fd);
    return done == m_aContent.GetSize();
  }
};

std::string ReadText(const char* path) {
  std::string text;
  FILE* f = std::fopen(path, "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CERT.pem KEY.pem CONTENT OUT.der\n", argv[0]);
    return 2;
  }
  if (JVOCrypt2_Initialize(0) != 1) return 1;
  try {
    X509Certificate cert;
    cert.ImportPEM(ReadText(argv[1]).c_str());
    CryptKeyRSA key;
    key.ImportPEM(ReadText(argv[2]).c_str(), nullptr);
    cert.SetPrivateKey(&key);

    SignerCms signer(cert);
    signer.SetSignedAttributes(1);
    signer.SetIncludeOption(SignerCms::cptIncludeSigner);

    const auto start = std::chrono::steady_clock::now();
    FileCms cms;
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
    FILE* out = std::fopen(argv[4], "wb");
    if (!out || std::fwrite(der.GetData(), 1, der.GetSize(), out) != der.GetSize()) return 1;
    std::fclose(out);
  } catch (const CryptException& e) {
    std::fprintf(stderr, "CryptException %d\n", e.GetErrorNumber());
    return 1;
  }
  JVOCrypt2_Uninitialize();
  return 0;
}
