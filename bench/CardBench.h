// Shared pieces of the card benchmarks that drive libjvopenwick as a signing application does:
// the library opened by its file, set up over the card of the settings file with a card store kept
// open, and the signature of 1 KiB through PnwSignCadesDetached.
#pragma once

#include <dlfcn.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "PairedRounds.h"
#include "jvo/api/Pnw.h"

namespace bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

template <typename F>
F Bound(void* library, const char* name) {
  void* f = dlsym(library, name);
  Must(f != nullptr, name);
  return reinterpret_cast<F>(f);
}

// libjvopenwick from its file, with HOME as its folder: PnwInitializeLibrary, PnwInitializePkcs11
// and a card store opened; stopped in the reverse order when it goes.
class PnwCardStore {
 public:
  PnwCardStore(const std::string& file, const std::string& home) {
    m_library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    Must(m_library != nullptr, "dlopen libjvopenwick.so");
    const std::wstring folder(home.begin(), home.end());
    Must(Bound<decltype(&PnwInitializeLibrary)>(m_library, "PnwInitializeLibrary")(folder.c_str()) == 0,
         "PnwInitializeLibrary");
    Must(Bound<decltype(&PnwInitializePkcs11)>(m_library, "PnwInitializePkcs11")() == 0, "PnwInitializePkcs11");
    Must(Bound<decltype(&PnwOpenPkcs11CertStore)>(m_library, "PnwOpenPkcs11CertStore")(&m_store) == 0,
         "PnwOpenPkcs11CertStore");
    m_sign = Bound<decltype(&PnwSignCadesDetached)>(m_library, "PnwSignCadesDetached");
    m_release = Bound<decltype(&PnwFreeBuffer)>(m_library, "PnwFreeBuffer");
  }
  ~PnwCardStore() {
    Bound<decltype(&PnwCloseCertStore)>(m_library, "PnwCloseCertStore")(m_store);
    Bound<decltype(&PnwFinalizePkcs11)>(m_library, "PnwFinalizePkcs11")();
    Bound<decltype(&PnwFinalizeLibrary)>(m_library, "PnwFinalizeLibrary")();
  }
  PnwCardStore(const PnwCardStore&) = delete;
  PnwCardStore& operator=(const PnwCardStore&) = delete;

  // The detached CAdES-BES signature (Base64) of content (Base64) with the certificate's card key;
  // false, with the code on standard error, when none is made.
  bool Sign(const std::string& pem, const std::string& content, std::string* signature) const {
    char* out = nullptr;
    const long rc = m_sign(1, m_store, pem.c_str(), content.c_str(), &out);
    if (rc != 0) {
      std::fprintf(stderr, "PnwSignCadesDetached: 0x%lx\n", static_cast<unsigned long>(rc));
      return false;
    }
    *signature = out;
    m_release(out);
    return true;
  }

 private:
  void* m_library = nullptr;
  CERTSTORE__* m_store = nullptr;
  decltype(&PnwSignCadesDetached) m_sign = nullptr;
  decltype(&PnwFreeBuffer) m_release = nullptr;
};

}  // namespace bench
