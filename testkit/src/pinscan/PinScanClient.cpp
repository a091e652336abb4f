// A caller that looks for the PIN in its own memory (test equipment, never installed): opens the
// signing library or the PKI library with dlopen, signs with the card (the PIN comes from the
// PIN-dialog library as the caller's environment sets it up) and scans its own writable memory
// for the PINs it was given (masked, see MemoryScan.h); then it closes everything the interface
// offers, dlcloses the library and scans again. Last, as a control, it puts each PIN into its
// heap on purpose and scans once more. One line each:
//   CALL <function> <result in hex>
//   HIT <stage> <n> <form> <address> <mapping>   PIN n found once signed ("signed") or once the
//                                                library is closed ("closed")
//   CONTROL <n> <form> <count>                   PIN n found where the control put it
// Usage: jvo_pin_scan_client pnw LIBRARY HOME CERTIFICATE.pem SECRET...
//        jvo_pin_scan_client jvopdf LIBRARY HOME MODULE CERTIFICATE.der PDF OUTPUT SECRET...
//        jvo_pin_scan_client pki LIBRARY CERTIFICATE.pem SECRET...
// With "jvopdf" and "pki" the card is asked for the signer's key once per SECRET (a wrong PIN
// fails the attempt, the next one gives the next PIN); the last attempt signs. With "pnw" one
// signature is made, and a wrong PIN is retried through the dialogs.
#include <dlfcn.h>
#include <string.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo/pki/JVOpki.h"
#include "jvo_testkit/MemoryScan.h"

namespace {

void* g_library = nullptr;
std::vector<jvo_testkit::MaskedSecret> g_secrets;

template <class F>
F Bind(const char* name) {
  void* f = dlsym(g_library, name);
  if (!f) {
    std::fprintf(stderr, "missing %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(f);
}

long Report(const char* name, long rc) {
  std::printf("CALL %s %lx\n", name, static_cast<unsigned long>(rc));
  return rc;
}

#define CALL(name, ...) Report(#name, Bind<decltype(&name)>(#name)(__VA_ARGS__))

void Scan(const char* stage) {
  for (size_t n = 0; n < g_secrets.size(); ++n)
    for (const jvo_testkit::MemoryHit& hit : jvo_testkit::ScanOwnMemory(g_secrets[n]))
      std::printf("HIT %s %zu %s %#lx %s\n", stage, n, hit.form.c_str(), static_cast<unsigned long>(hit.address),
                  hit.mapping.c_str());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const size_t n = mbstowcs(&wide[0], text.c_str(), wide.size());
  wide.resize(n == static_cast<size_t>(-1) ? 0 : n);
  return wide;
}

void Pnw(const std::string& home, const std::string& certificatePem) {
  const std::string pem = ReadAll(certificatePem);
  CALL(PnwInitializeLibrary, Wide(home).c_str());
  CALL(PnwInitializePkcs11);
  CERTSTORE__* store = nullptr;
  CALL(PnwOpenPkcs11CertStore, &store);
  char* signature = nullptr;
  // "Smlouva" in Base64.
  CALL(PnwSignCadesDetached, 1, store, pem.c_str(), "U21sb3V2YQ==", &signature);
  Bind<decltype(&PnwFreeBuffer)>("PnwFreeBuffer")(signature);
  Scan("signed");
  CALL(PnwCloseCertStore, store);
  CALL(PnwFinalizePkcs11);
  CALL(PnwFinalizeLibrary);
}

void Jvopdf(const std::string& home, const std::string& module, const std::string& certificateDer,
            const std::string& pdf, const std::string& output) {
  const std::string der = ReadAll(certificateDer);
  const std::wstring input = Wide(pdf);
  CALL(JVOPDF_InitLibrary, nullptr, nullptr, nullptr, 0);
  CALL(JVOPDF_InitPkcs11, Wide(module).c_str(), Wide(home + "/engine_pkcs11.so").c_str());
  CALL(JVOPDF_InitThread);
  CALL(JVOPDF_OpenFile, input.c_str());
  for (size_t i = 0; i < g_secrets.size(); ++i)
    CALL(JVOPDF_SetSignerCertificatePkcs11Store, JVOPDF_encodingDER,
         reinterpret_cast<const unsigned char*>(der.data()), static_cast<unsigned>(der.size()));
  JVOPDF_SignatureOptions options{};
  options.signatureProfile = JVOPDF_spPadesBES;
  options.certificatesIncludeOption = 1;
  CALL(JVOPDF_SetSignatureOptions, options);
  CALL(JVOPDF_SignToFile, Wide(output).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  Scan("signed");
  CALL(JVOPDF_CloseThread);
  CALL(JVOPDF_ClosePkcs11);
  CALL(JVOPDF_CloseLibrary);
}

void Pki(const std::string& certificatePem) {
  const std::string pem = ReadAll(certificatePem);
  CALL(JVOpki_Initialize);
  CALL(JVOpki_Reset);
  char provider[256];
  int providerSize = static_cast<int>(sizeof provider);
  CALL(JVOpki_GetPresentCardCSP, provider, &providerSize);
  std::vector<char> signature(65536);
  for (size_t i = 0; i < g_secrets.size(); ++i) {
    int size = static_cast<int>(signature.size());
    CALL(JVOpki_Sign, pem.c_str(), "Smlouva", signature.data(), &size);
  }
  Scan("signed");
  CALL(JVOpki_UnInitialize);
}

// Each PIN as bytes, UTF-16 and UTF-32 text in the heap, found by the same scan.
void Control() {
  std::vector<std::string> bytes;
  std::vector<std::u16string> utf16;
  std::vector<std::u32string> utf32;
  for (const jvo_testkit::MaskedSecret& s : g_secrets) {
    bytes.emplace_back();
    utf16.emplace_back();
    utf32.emplace_back();
    for (unsigned char m : s.masked) {
      const unsigned char c = static_cast<unsigned char>(m ^ s.mask);
      bytes.back() += static_cast<char>(c);
      utf16.back() += static_cast<char16_t>(c);
      utf32.back() += static_cast<char32_t>(c);
    }
  }
  for (size_t n = 0; n < g_secrets.size(); ++n) {
    size_t counts[3] = {0, 0, 0};
    for (const jvo_testkit::MemoryHit& hit : jvo_testkit::ScanOwnMemory(g_secrets[n]))
      ++counts[hit.form == "ascii" ? 0 : hit.form == "utf16" ? 1 : 2];
    std::printf("CONTROL %zu ascii %zu\nCONTROL %zu utf16 %zu\nCONTROL %zu utf32 %zu\n", n, counts[0], n,
                counts[1], n, counts[2]);
  }
  for (auto& b : bytes) explicit_bzero(&b[0], b.size());
  for (auto& u : utf16) explicit_bzero(&u[0], u.size() * sizeof(char16_t));
  for (auto& u : utf32) explicit_bzero(&u[0], u.size() * sizeof(char32_t));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::string mode = argv[1];
  const int firstSecret = mode == "pnw" ? 5 : mode == "jvopdf" ? 8 : mode == "pki" ? 4 : argc;
  if (argc <= firstSecret) return 2;
  for (int i = firstSecret; i < argc; ++i) {
    g_secrets.push_back(jvo_testkit::MaskedSecret::Parse(argv[i]));
    if (g_secrets.back().masked.empty()) return 2;
  }

  g_library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (!g_library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  if (mode == "pnw")
    Pnw(argv[3], argv[4]);
  else if (mode == "jvopdf")
    Jvopdf(argv[3], argv[4], argv[5], argv[6], argv[7]);
  else
    Pki(argv[3]);
  std::printf("VALUE dlclose %d\n", dlclose(g_library));
  g_library = nullptr;

  Scan("closed");
  Control();
  std::fflush(stdout);
  return 0;
}
