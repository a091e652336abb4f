// Shared pieces of the benchmark programs: the signer read from PEM files and whole-file reads
// and writes, all through the public interface.
#pragma once

#include <cstdio>
#include <string>

#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/X509Certificate.h"

namespace bench {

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
