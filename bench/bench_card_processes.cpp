// Signatures of many processes on one card: 1, 5 and 20 processes sign at once on OpenSC's
// virtual card (jvo_testkit::OpenScCard: pcscd, vsmartcard's reader and libcacard's CAC card), each
// through libjvopenwick as a signing application of a desktop session does (the user's runtime
// folder XDG_RUNTIME_DIR, PnwInitializePkcs11 with the module the settings file names, a card
// store kept open, PnwSignCadesDetached of 1 KiB, each signature with its login, PIN prompt and
// logout), against the same processes signing with OpenSC's module itself (C_Login, C_SignInit
// and C_Sign with CKM_SHA256_RSA_PKCS, C_Logout: the card work of a signature and no more, the key
// found beforehand). The processes start one after the other and meet the card until each is
// ready; then all begin together. The time per signature is the wall time from then until the last
// one ends, over the number of signatures made. Every signature of ours is verified with `openssl
// cms -verify` against the test PKI, the peer's with `openssl dgst -verify`, untimed.
//
//   bench_card_processes ROUNDS CORE
//   bench_card_processes ours LIBRARY_FOLDER CERT_PEM CONTENT COUNT OUT GO
//   bench_card_processes peer MODULE PIN CONTENT COUNT OUT GO
//
// The processes of both sides run on CORE (the card's pcscd and card process are left free, as a
// reader and card are outside the computer). Per process count prints "case NAME MINE_MEDIAN
// MINE_SPREAD PEER_MEDIAN PEER_SPREAD RATIO_MEDIAN" (seconds per signature; the ratio is the
// median of the rounds' ratios), then "flat RATIO": the median time per signature of ours with 20
// processes over that with one.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CardBench.h"
#include "PairedRounds.h"
#include "jvo_testkit/OpenScCard.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

using bench::Must;
using jvo_testkit::RunOk;

namespace {

const char kPin[] = "1234";
// Signatures per round for each process count: about twenty in all.
const struct {
  int processes;
  int each;
} kCounts[] = {{1, 20}, {5, 4}, {20, 1}};

// Until the go file is there: the processes start their signatures together.
void AwaitGo(const char* go) {
  struct stat st;
  while (stat(go, &st) != 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

// One process of ours: the library set up and the card store open, "ready" on standard output,
// then COUNT signatures once the go file is there, each written to OUT.i.b64.
int Ours(const std::string& folder, const char* certFile, const char* contentFile, int count, const std::string& out,
         const char* go) {
  const bench::PnwCardStore card(folder + "/libjvopenwick.so", folder);
  const std::string pem = jvo_testkit::ReadFile(certFile);
  const std::string content = bench::Base64(jvo_testkit::ReadFile(contentFile));
  std::printf("ready\n");
  std::fflush(stdout);
  AwaitGo(go);
  for (int i = 0; i < count; ++i) {
    std::string signature;
    if (!card.Sign(pem, content, &signature)) return 1;
    jvo_testkit::WriteFile(out + "." + std::to_string(i) + ".b64", signature);
  }
  return 0;
}

// One process of the peer: OpenSC's module started and a session open, "ready", then COUNT times
// the card work of a signature, each signature written to OUT.i.sig.
int Peer(const char* modulePath, const char* pin, const char* contentFile, int count, const std::string& out,
         const char* go) {
  void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
  Must(module != nullptr, "dlopen module");
  CK_FUNCTION_LIST* p11 = nullptr;
  Must(bench::Bound<CK_C_GetFunctionList>(module, "C_GetFunctionList")(&p11) == CKR_OK, "C_GetFunctionList");
  Must(p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize");
  CK_SLOT_ID slots[8];
  CK_ULONG slotCount = 8;
  Must(p11->C_GetSlotList(CK_TRUE, slots, &slotCount) == CKR_OK && slotCount > 0, "C_GetSlotList");
  CK_SESSION_HANDLE session = 0;
  Must(p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK, "C_OpenSession");
  const std::string content = jvo_testkit::ReadFile(contentFile);
  const auto login = [&] {
    Must(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)), std::strlen(pin)) ==
             CKR_OK,
         "C_Login");
  };
  // The key, found once: OpenSC's module shows it after a login and keeps its handle.
  login();
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  Must(p11->C_FindObjectsInit(session, search, 1) == CKR_OK, "C_FindObjectsInit");
  Must(p11->C_FindObjects(session, &key, 1, &found) == CKR_OK && found == 1, "C_FindObjects");
  p11->C_FindObjectsFinal(session);
  Must(p11->C_Logout(session) == CKR_OK, "C_Logout");
  std::printf("ready\n");
  std::fflush(stdout);
  AwaitGo(go);
  for (int i = 0; i < count; ++i) {
    login();
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    Must(p11->C_SignInit(session, &mechanism, key) == CKR_OK, "C_SignInit");
    unsigned char signature[512];
    CK_ULONG length = sizeof signature;
    Must(p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(content.data())), content.size(),
                     signature, &length) == CKR_OK,
         "C_Sign");
    Must(p11->C_Logout(session) == CKR_OK, "C_Logout");
    jvo_testkit::WriteFile(out + "." + std::to_string(i) + ".sig", std::string(reinterpret_cast<char*>(signature), length));
  }
  p11->C_CloseSession(session);
  p11->C_Finalize(nullptr);
  return 0;
}

extern "C" char** environ;

// One round of a side: the processes started and ready, then the wall time from the go until the
// last one ended, over the signatures made.
double Round(const std::vector<std::vector<std::string>>& commands, int signatures, const std::string& go) {
  unlink(go.c_str());
  std::vector<pid_t> pids;
  std::vector<int> outputs;
  for (const std::vector<std::string>& command : commands) {
    int pipe[2];
    Must(::pipe(pipe) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    Must(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, "a process starts");
    posix_spawn_file_actions_destroy(&actions);
    close(pipe[1]);
    pids.push_back(pid);
    outputs.push_back(pipe[0]);
    // Ready before the next starts: the processes meet the card one after the other until the go.
    std::string said;
    char c;
    while (said.find("ready\n") == std::string::npos && read(pipe[0], &c, 1) == 1) said += c;
    Must(said.find("ready\n") != std::string::npos, "a process gets ready");
  }
  const double start = bench::Now();
  jvo_testkit::WriteFile(go, "go");
  for (pid_t pid : pids) {
    int status = 0;
    Must(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "a process signs");
  }
  const double seconds = bench::Now() - start;
  for (int output : outputs) close(output);
  return seconds / signatures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "ours") == 0)
    return Ours(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6], argv[7]);
  if (argc == 8 && std::strcmp(argv[1], "peer") == 0)
    return Peer(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6], argv[7]);
  Must(argc == 3, "usage: bench_card_processes ROUNDS CORE");
  const int rounds = std::max(5, std::atoi(argv[1]));
  const std::string core = argv[2];
  const std::string missing = jvo_testkit::OpenScCard::Missing();
  if (!missing.empty()) {
    std::fprintf(stderr, "the card needs: %s\n", missing.c_str());
    return 2;
  }
  jvo_testkit::TempDir dir("jvo-bench-card");
  jvo_testkit::TestPki pki(dir.path());
  const jvo_testkit::PkiCert& holder = pki.EndEntity("holder", "/C=CZ/O=JVO Bench/CN=Bench Holder");
  const std::string chain = pki.ChainPem("holder", true);
  jvo_testkit::PkiEnvironment env;
  env.UseModule(jvo_testkit::OpenScCard::Module());
  env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kPin)});
  const std::string library = env.LibraryFolder() + "/libjvopenwick.so";
  Must(symlink(JVO_BENCH_PENWICK_LIBRARY, library.c_str()) == 0, "the library in its folder");
  jvo_testkit::OpenScCard card(holder, kPin);
  RunOk({"openssl", "x509", "-in", holder.certPem, "-pubkey", "-noout", "-out", dir / "holder.pub"});
  const std::string content = dir / "content.txt";
  jvo_testkit::WriteFile(content, std::string(1024, 'c'));
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  Must(selfLength > 0, "readlink");
  self[selfLength] = 0;
  const std::string go = dir / "go";
  // The user's runtime folder, as a desktop session has it.
  const std::string runtime = dir / "run";
  Must(mkdir(runtime.c_str(), 0700) == 0, "the runtime folder");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  std::vector<double> one;
  std::vector<double> twenty;
  for (const auto& count : kCounts) {
    std::vector<std::vector<std::string>> mine, peer;
    for (int p = 0; p < count.processes; ++p) {
      const std::string each = std::to_string(count.each), at = std::to_string(p);
      mine.push_back({"taskset", "-c", core, self, "ours", env.LibraryFolder(), holder.certPem, content, each,
                      dir / ("ours" + at), go});
      peer.push_back({"taskset", "-c", core, self, "peer", jvo_testkit::OpenScCard::Module(), kPin, content, each,
                      dir / ("peer" + at), go});
    }
    const int signatures = count.processes * count.each;
    auto verifyOurs = [&] {
      for (int p = 0; p < count.processes; ++p)
        for (int i = 0; i < count.each; ++i) {
          const std::string stem = dir / ("ours" + std::to_string(p) + "." + std::to_string(i));
          RunOk({"openssl", "base64", "-d", "-A", "-in", stem + ".b64", "-out", stem + ".der"});
          RunOk({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", stem + ".der", "-content", content,
                 "-CAfile", chain, "-purpose", "any", "-out", "/dev/null"});
        }
    };
    auto verifyPeer = [&] {
      for (int p = 0; p < count.processes; ++p)
        for (int i = 0; i < count.each; ++i)
          RunOk({"openssl", "dgst", "-sha256", "-verify", dir / "holder.pub", "-signature",
                 dir / ("peer" + std::to_string(p) + "." + std::to_string(i) + ".sig"), content});
    };
    // The rounds in turns, starting with the other side every round.
    std::vector<double> times, peerTimes, ratios;
    for (int r = 0; r < rounds; ++r) {
      double x = 0, y = 0;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (r % 2 == 0)) {
          x = Round(mine, signatures, go);
          verifyOurs();
        } else {
          y = Round(peer, signatures, go);
          verifyPeer();
        }
      }
      times.push_back(x);
      peerTimes.push_back(y);
      ratios.push_back(x / y);
    }
    std::printf("case %d-processes %.5f %.5f %.5f %.5f %.3f\n", count.processes, bench::Median(times),
                bench::Spread(times), bench::Median(peerTimes), bench::Spread(peerTimes), bench::Median(ratios));
    std::fflush(stdout);
    if (count.processes == 1) one = times;
    if (count.processes == 20) twenty = times;
  }
  std::printf("flat %.3f\n", bench::Median(twenty) / bench::Median(one));
  return 0;
}
