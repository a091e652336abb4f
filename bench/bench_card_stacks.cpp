// Signatures one after the other in one process on each card stack a desktop has: SoftHSM2
// through the test kit's card-module stand-in, a key in a TPM (tpm2-pkcs11 over swtpm behind
// tpm2-abrmd, jvo_testkit::TpmToken), OpenSC's virtual card over pcscd (jvo_testkit::OpenScCard)
// and p11-kit's proxy over SoftHSM2 (with the system's other modules, as root has them). Each
// side is one process as a signing application is (libjvopenwick: PnwInitializePkcs11 with the
// module the settings file names, a card store kept open, then COUNT detached CAdES-BES signatures
// of 1 KiB through PnwSignCadesDetached, each with its login, PIN prompt and logout), against the
// module itself doing the card work of a signature (C_Login, the key found, C_SignInit and C_Sign
// with CKM_SHA256_RSA_PKCS, C_Logout). The time per signature is taken in
// the process, from its first signature to its last, over COUNT. With a second library (a build of
// the code before a change) its processes are a third side, and the ratios to it are printed too.
// Every signature is verified, untimed: ours with `openssl cms -verify`, the peer's with `openssl
// dgst -verify`.
//
//   bench_card_stacks ROUNDS CORE COUNT [BEFORE_LIBRARY]
//   bench_card_stacks ours LIBRARY HOME CERT_PEM CONTENT COUNT OUT
//   bench_card_stacks peer MODULE PIN CONTENT COUNT OUT
//
// Per stack prints "case NAME OURS_MEDIAN OURS_SPREAD PEER_MEDIAN PEER_SPREAD RATIO_MEDIAN" and,
// with a second library, "before NAME BEFORE_MEDIAN BEFORE_SPREAD RATIO_MEDIAN" (seconds per
// signature; ratios are the medians of the rounds' ratios, ours over the other side).
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardBench.h"
#include "PairedRounds.h"
#include "jvo_testkit/OpenScCard.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TpmToken.h"

using bench::Must;

namespace {

const char kPin[] = "1234";

// One process of ours: the library set up and the card store open, then COUNT signatures, each
// written to OUT.i.b64; prints "time SECONDS_PER_SIGNATURE".
int Ours(const char* file, const std::string& folder, const char* certFile, const char* contentFile, int count,
         const std::string& out) {
  const bench::PnwCardStore card(file, folder);
  const std::string pem = jvo_testkit::ReadFile(certFile);
  const std::string content = bench::Base64(jvo_testkit::ReadFile(contentFile));
  std::vector<std::string> signatures(static_cast<size_t>(count));
  const double start = bench::Now();
  for (int i = 0; i < count; ++i)
    if (!card.Sign(pem, content, &signatures[static_cast<size_t>(i)])) return 1;
  const double seconds = (bench::Now() - start) / count;
  for (int i = 0; i < count; ++i)
    jvo_testkit::WriteFile(out + "." + std::to_string(i) + ".b64", signatures[static_cast<size_t>(i)]);
  std::printf("time %.6f\n", seconds);
  return 0;
}

// One process of the peer: the module started, a session open and the key found, then COUNT times
// the card work of a signature, each signature written to OUT.i.sig; prints "time ...".
int Peer(const char* modulePath, const char* pin, const char* contentFile, int count, const std::string& out) {
  void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
  Must(module != nullptr, "dlopen module");
  CK_FUNCTION_LIST* p11 = nullptr;
  Must(bench::Bound<CK_C_GetFunctionList>(module, "C_GetFunctionList")(&p11) == CKR_OK, "C_GetFunctionList");
  Must(p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize");
  CK_SLOT_ID slots[64];
  CK_ULONG slotCount = 64;
  Must(p11->C_GetSlotList(CK_TRUE, slots, &slotCount) == CKR_OK && slotCount > 0, "C_GetSlotList");
  const auto login = [&](CK_SESSION_HANDLE session) {
    return p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                        std::strlen(pin)) == CKR_OK;
  };
  // The private key, as a login shows it (SoftHSM2 numbers private objects anew at each login).
  const auto findKey = [&](CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG n = 0;
    if (p11->C_FindObjectsInit(session, search, 1) != CKR_OK) return found;
    if (p11->C_FindObjects(session, &found, 1, &n) != CKR_OK || n != 1) found = 0;
    p11->C_FindObjectsFinal(session);
    return found;
  };
  // The first token whose login takes the PIN and that holds a private key.
  CK_SESSION_HANDLE session = 0;
  bool ready = false;
  for (CK_ULONG s = 0; s < slotCount && !ready; ++s) {
    if (p11->C_OpenSession(slots[s], CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) continue;
    if (login(session)) {
      ready = findKey(session) != 0;
      p11->C_Logout(session);
    }
    if (!ready) p11->C_CloseSession(session);
  }
  Must(ready, "the key");
  const std::string content = jvo_testkit::ReadFile(contentFile);
  std::vector<std::string> signatures;
  const double start = bench::Now();
  for (int i = 0; i < count; ++i) {
    Must(login(session), "C_Login");
    const CK_OBJECT_HANDLE key = findKey(session);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    Must(p11->C_SignInit(session, &mechanism, key) == CKR_OK, "C_SignInit");
    unsigned char signature[512];
    CK_ULONG length = sizeof signature;
    Must(p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(content.data())), content.size(),
                     signature, &length) == CKR_OK,
         "C_Sign");
    Must(p11->C_Logout(session) == CKR_OK, "C_Logout");
    signatures.emplace_back(reinterpret_cast<char*>(signature), length);
  }
  const double seconds = (bench::Now() - start) / count;
  for (int i = 0; i < count; ++i) jvo_testkit::WriteFile(out + "." + std::to_string(i) + ".sig", signatures[i]);
  p11->C_CloseSession(session);
  p11->C_Finalize(nullptr);
  std::printf("time %.6f\n", seconds);
  return 0;
}

// The time per signature a side's process printed.
double Run(const std::vector<std::string>& argv) {
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv);
  if (r.exitCode != 0) std::fprintf(stderr, "%s\n%s\n", r.out.c_str(), r.err.c_str());
  Must(r.exitCode == 0, "a side's process signs");
  const size_t at = r.out.rfind("time ");
  Must(at != std::string::npos, "a side's time");
  return std::atof(r.out.c_str() + at + 5);
}

struct Stack {
  std::string name;
  std::string module;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "ours") == 0)
    return Ours(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), argv[7]);
  if (argc == 7 && std::strcmp(argv[1], "peer") == 0)
    return Peer(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6]);
  Must(argc == 4 || argc == 5, "usage: bench_card_stacks ROUNDS CORE COUNT [BEFORE_LIBRARY]");
  const int rounds = std::max(5, std::atoi(argv[1]));
  const std::string core = argv[2];
  const std::string count = std::to_string(std::max(1, std::atoi(argv[3])));
  const std::string before = argc == 5 ? argv[4] : "";
  for (const std::string& missing : {jvo_testkit::OpenScCard::Missing(), jvo_testkit::TpmToken::Missing()}) {
    if (missing.empty()) continue;
    std::fprintf(stderr, "the card stacks need: %s\n", missing.c_str());
    return 2;
  }
  jvo_testkit::TempDir dir("jvo-bench-stacks");
  jvo_testkit::TestPki pki(dir.path());
  const jvo_testkit::PkiCert& holder = pki.EndEntity("holder", "/C=CZ/O=JVO Bench/CN=Bench Holder");
  const std::string chain = pki.ChainPem("holder", true);
  jvo_testkit::PkiEnvironment env;
  env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kPin)});
  env.Card().CreateToken("Bench", "87654321", kPin);
  env.Card().Import("Bench", kPin, "privkey", holder.keyDer, "02cd", "holder");
  env.Card().Import("Bench", kPin, "cert", holder.certDer, "02cd", "holder");
  const std::string library = JVO_BENCH_PENWICK_LIBRARY;
  jvo_testkit::RunOk({"openssl", "x509", "-in", holder.certPem, "-pubkey", "-noout", "-out", dir / "holder.pub"});
  const std::string content = dir / "content.txt";
  jvo_testkit::WriteFile(content, std::string(1024, 'c'));
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  Must(selfLength > 0, "readlink");
  self[selfLength] = 0;
  // The user's runtime folder, as a desktop session has it.
  const std::string runtime = dir / "run";
  Must(mkdir(runtime.c_str(), 0700) == 0, "the runtime folder");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  auto measure = [&](const Stack& stack) {
    env.UseModule(stack.module);
    const std::vector<std::string> pinned = {"taskset", "-c", core, self};
    auto side = [&](const std::string& which, const std::string& file) {
      std::vector<std::string> argv = pinned;
      if (which == "peer") {
        for (const std::string& a : {which, stack.module, std::string(kPin), content, count, dir / which})
          argv.push_back(a);
      } else {
        for (const std::string& a : {std::string("ours"), file, env.LibraryFolder(), holder.certPem, content, count,
                                     dir / which})
          argv.push_back(a);
      }
      const double seconds = Run(argv);
      for (int i = 0; i < std::atoi(count.c_str()); ++i) {
        const std::string stem = dir / (which + "." + std::to_string(i));
        if (which == "peer") {
          jvo_testkit::RunOk({"openssl", "dgst", "-sha256", "-verify", dir / "holder.pub", "-signature", stem + ".sig",
                              content});
        } else {
          jvo_testkit::RunOk({"openssl", "base64", "-d", "-A", "-in", stem + ".b64", "-out", stem + ".der"});
          jvo_testkit::RunOk({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", stem + ".der", "-content",
                              content, "-CAfile", chain, "-purpose", "any", "-out", "/dev/null"});
        }
      }
      return seconds;
    };
    // The sides in turns, starting with another side every round.
    std::vector<std::string> sides = {"ours", "peer"};
    if (!before.empty()) sides.push_back("before");
    std::vector<std::vector<double>> times(sides.size());
    std::vector<double> ratios, beforeRatios;
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> t(sides.size());
      for (size_t k = 0; k < sides.size(); ++k) {
        const size_t s = (k + static_cast<size_t>(r)) % sides.size();
        t[s] = side(sides[s], sides[s] == "before" ? before : library);
        times[s].push_back(t[s]);
      }
      ratios.push_back(t[0] / t[1]);
      if (!before.empty()) beforeRatios.push_back(t[0] / t[2]);
    }
    std::printf("case %s %.5f %.5f %.5f %.5f %.3f\n", stack.name.c_str(), bench::Median(times[0]),
                bench::Spread(times[0]), bench::Median(times[1]), bench::Spread(times[1]), bench::Median(ratios));
    if (!before.empty())
      std::printf("before %s %.5f %.5f %.3f\n", stack.name.c_str(), bench::Median(times[2]), bench::Spread(times[2]),
                  bench::Median(beforeRatios));
    std::fflush(stdout);
  };

  measure({"softhsm2-stand-in", jvo_testkit::TestCard::StandInModule()});
  measure({"p11-kit-proxy", JVO_BENCH_P11KIT_PROXY});
  {
    jvo_testkit::TpmToken tpm("Bench TPM", kPin, "87654321");
    tpm.Import(holder, "0123", "holder");
    measure({"tpm", jvo_testkit::TpmToken::Module()});
  }
  {
    jvo_testkit::OpenScCard card(holder, kPin);
    measure({"opensc", jvo_testkit::OpenScCard::Module()});
  }
  return 0;
}
