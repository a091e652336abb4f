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
//   bench_card_processes beside ROUNDS CORE OBELIN
//   bench_card_processes ours LIBRARY_FOLDER CERT_PEM CONTENT COUNT OUT GO
//   bench_card_processes peer MODULE PIN CONTENT COUNT OUT GO
//
// "beside": 10 processes of ours sign 2 signatures each on the test kit's card (SoftHSM2 behind the
// card-module stand-in, each process on its own copy of the token: SoftHSM2's files serve one
// process) with the card manager Obelin open over the card and idle (its own copy; started, its
// main window shown under the X server of DISPLAY, before the round's go; ended after it), against
// the same processes without it; every process, Obelin included, on CORE. Prints "case
// beside-10-processes WITH_MEDIAN WITH_SPREAD WITHOUT_MEDIAN WITHOUT_SPREAD RATIO_MEDIAN" and
// "manager START_CALLS ROUND_CALLS CPU_SECONDS WALL_SECONDS": the card calls Obelin made to show its
// window (median), and those it made and the processor time it took during the rounds, in all
// (the stand-in's call log, /proc/PID/stat); then "wait COUNT MEDIAN LONGEST": how long the card
// manager's card reads would wait for their turn (the turn taken every 20 ms by this program as the
// card manager takes it) while the 10 processes sign, in seconds.
//
// The processes of both sides run on CORE (the card's pcscd and card process are left free, as a
// reader and card are outside the computer). Per process count prints "case NAME MINE_MEDIAN
// MINE_SPREAD PEER_MEDIAN PEER_SPREAD RATIO_MEDIAN" (seconds per signature; the ratio is the
// median of the rounds' ratios), then "flat RATIO": the median time per signature of ours with 20
// processes over that with one.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CardBench.h"
#include "PairedRounds.h"
#include "jvo/api/Pnw.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo_testkit/OpenScCard.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

using bench::Must;
using bench::Now;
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

// Starts argv with its output thrown away.
pid_t Spawn(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  Must(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, "a process starts");
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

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

// Rounds of both sides in turns, starting with the other side every round; each side gives its
// time per signature (its signatures verified before the next side runs). The medians, spreads and
// the median of the rounds' ratios are printed as "case NAME ...".
std::vector<double> Rounds(const std::string& name, int rounds, const std::function<double()>& mine,
                           const std::function<double()>& peer) {
  std::vector<double> times, peerTimes, ratios;
  for (int r = 0; r < rounds; ++r) {
    double x = 0, y = 0;
    if (r % 2 == 0) {
      x = mine();
      y = peer();
    } else {
      y = peer();
      x = mine();
    }
    times.push_back(x);
    peerTimes.push_back(y);
    ratios.push_back(x / y);
  }
  std::printf("case %s %.5f %.5f %.5f %.5f %.3f\n", name.c_str(), bench::Median(times), bench::Spread(times),
              bench::Median(peerTimes), bench::Spread(peerTimes), bench::Median(ratios));
  std::fflush(stdout);
  return times;
}

std::string Self() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  Must(length > 0, "readlink");
  return std::string(self, static_cast<size_t>(length));
}

// The processor time a process has taken so far (seconds).
double CpuSeconds(pid_t pid) {
  std::istringstream stat(jvo_testkit::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  for (int i = 0; i < 13; ++i) stat >> field;  // up to the command's state and ids
  unsigned long user = 0, system = 0;
  stat >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The card manager open beside the user's signing processes (see "beside" above).
int Beside(int rounds, const std::string& core, const std::string& obelin) {
  constexpr int kProcesses = 10, kEach = 2;
  jvo_testkit::TempDir dir("jvo-bench-beside");
  jvo_testkit::TestPki pki(dir.path());
  const jvo_testkit::PkiCert& holder = pki.EndEntity("holder", "/C=CZ/O=JVO Bench/CN=Bench Holder");
  const std::string chain = pki.ChainPem("holder", true);
  jvo_testkit::PkiEnvironment env;
  env.UseModule();
  env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kPin)});
  const std::string library = env.LibraryFolder() + "/libjvopenwick.so";
  Must(symlink(JVO_BENCH_PENWICK_LIBRARY, library.c_str()) == 0, "the library in its folder");
  const std::string label = "Bench Card";
  env.Card().CreateToken(label, "87654321", kPin);
  env.Card().Import(label, kPin, "privkey", holder.keyDer, "01", "holder");
  env.Card().Import(label, kPin, "cert", holder.certDer, "01", "holder");
  env.Card().LogCallProcesses(true);
  env.Card().StartTrace();
  const std::string content = dir / "content.txt";
  jvo_testkit::WriteFile(content, std::string(1024, 'c'));
  const std::string self = Self(), go = dir / "go", runtime = dir / "run";
  Must(mkdir(runtime.c_str(), 0700) == 0, "the runtime folder");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // A copy of the token for each process.
  const auto copy = [&](const std::string& name) {
    const std::string tokens = dir / ("tokens-" + name), conf = dir / ("softhsm-" + name + ".conf");
    RunOk({"cp", "-a", env.Card().Dir() + "/tokens", tokens});
    jvo_testkit::WriteFile(conf,
                           "directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    return "SOFTHSM2_CONF=" + conf;
  };
  std::vector<std::vector<std::string>> signers;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string at = std::to_string(p);
    signers.push_back({"taskset", "-c", core, "env", copy(at), self, "ours", env.LibraryFolder(), holder.certPem,
                       content, std::to_string(kEach), dir / ("ours" + at), go});
  }
  const std::vector<std::string> manager = {"taskset", "-c", core, "env", copy("manager"), "HOME=" + (dir / "home"),
                                            "XDG_CONFIG_HOME=" + (dir / "config"), "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                            obelin};
  const auto callsOf = [&](pid_t pid) {
    const std::string mark = " pid=" + std::to_string(pid);
    size_t n = 0;
    for (const std::string& line : env.Card().Calls())
      n += line.size() >= mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0;
    return n;
  };
  const int signatures = kProcesses * kEach;
  std::vector<double> startCalls;
  size_t roundCalls = 0;
  double cpu = 0, wall = 0;
  const auto verify = [&] {
    for (int p = 0; p < kProcesses; ++p)
      for (int i = 0; i < kEach; ++i) {
        const std::string stem = dir / ("ours" + std::to_string(p) + "." + std::to_string(i));
        RunOk({"openssl", "base64", "-d", "-A", "-in", stem + ".b64", "-out", stem + ".der"});
        RunOk({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", stem + ".der", "-content", content,
               "-CAfile", chain, "-purpose", "any", "-out", "/dev/null"});
      }
  };
  const auto besideManager = [&] {
    const pid_t pid = Spawn(manager);
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
      shown = !jvo_testkit::RunCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                                        "^Obelin$"}).out.empty();
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Must(shown, "the card manager's main window shows");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const size_t started = callsOf(pid);
    startCalls.push_back(static_cast<double>(started));
    const double cpuBefore = CpuSeconds(pid), start = Now();
    const double seconds = Round(signers, signatures, go);
    wall += Now() - start;
    cpu += CpuSeconds(pid) - cpuBefore;
    roundCalls += callsOf(pid) - started;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    verify();
    return seconds;
  };
  const auto alone = [&] {
    const double seconds = Round(signers, signatures, go);
    verify();
    return seconds;
  };
  Rounds("beside-" + std::to_string(kProcesses) + "-processes", rounds, besideManager, alone);
  std::printf("manager %.0f %zu %.3f %.3f\n", bench::Median(startCalls), roundCalls, cpu, wall);
  // How long a card read of the card manager's waits for its turn while the others sign: the turn
  // taken every 20 ms, as the card manager takes it (the token library's CardLock::Scope), over a
  // round of theirs.
  std::vector<double> waits;
  std::atomic<bool> signing{false}, done{false};
  std::thread reader([&] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(std::atoi(core.c_str()), &cpus);
    pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
    struct stat st;
    while (!done) {
      if (signing && stat(go.c_str(), &st) == 0) {
        const double asked = Now();
        JVOPKCS11Lib::CardLock::Scope turn;
        waits.push_back(Now() - asked);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (int r = 0; r < rounds; ++r) {
    signing = true;
    Round(signers, signatures, go);
    signing = false;
    verify();
  }
  done = true;
  reader.join();
  Must(!waits.empty(), "card reads beside the signatures");
  std::printf("wait %zu %.5f %.5f\n", waits.size(), bench::Median(waits),
              *std::max_element(waits.begin(), waits.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "beside") == 0)
    return Beside(std::max(5, std::atoi(argv[2])), argv[3], argv[4]);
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
  const std::string self = Self();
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
    const std::vector<double> times = Rounds(
        std::to_string(count.processes) + "-processes", rounds,
        [&] {
          const double seconds = Round(mine, signatures, go);
          verifyOurs();
          return seconds;
        },
        [&] {
          const double seconds = Round(peer, signatures, go);
          verifyPeer();
          return seconds;
        });
    if (count.processes == 1) one = times;
    if (count.processes == 20) twenty = times;
  }
  std::printf("flat %.3f\n", bench::Median(twenty) / bench::Median(one));
  return 0;
}
