// Shared pieces of the benchmark programs: a signed-data object whose content buffer is filled
// straight from a file (so that the program keeps exactly one copy of the content), the signer
// read from PEM files, and whole-file reads and writes.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/X509Certificate.h"

namespace bench {

// Large pages for a large buffer: a few hundred page faults instead of one per 4 KiB.
inline void AdviseHugePages(unsigned char* data, unsigned long size) {
  const uintptr_t huge = 2 * 1024 * 1024;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Cms is SignedCms or a class derived from it.
template <class Cms>
class FileContent : public Cms {
 public:
  bool ReadContent(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0) {
      close(fd);
      return false;
    }
    this->m_aContent.RemoveAll();
    this->m_aContent.SetSize(static_cast<unsigned long>(info.st_size));
    AdviseHugePages(this->m_aContent.GetData(), this->m_aContent.GetSize());
    unsigned long done = 0;
    while (done < this->m_aContent.GetSize()) {
      const ssize_t got = read(fd, this->m_aContent.GetData() + done, this->m_aContent.GetSize() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<unsigned long>(got);
    }
    close(fd);
    return done == this->m_aContent.GetSize();
  }
};

// The whole file, or empty.
inline std::string ReadText(const char* path) {
  std::string text;
  FILE* f = std::fopen(path, "rb");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// The certificate of a PEM file with the RSA key of another (unencrypted); CryptException on
// failure.
inline JVOCrypt2Lib::X509Certificate LoadSigner(const char* certPath, const char* keyPath) {
  JVOCrypt2Lib::X509Certificate cert;
  cert.ImportPEM(ReadText(certPath).c_str());
  JVOCrypt2Lib::CryptKeyRSA key;
  key.ImportPEM(ReadText(keyPath).c_str(), nullptr);
  cert.SetPrivateKey(&key);  // shares the OpenSSL key
  return cert;
}

inline bool WriteBytes(const std::string& path, const unsigned char* data, unsigned long size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

}  // namespace bench
