// "CreateSign" through the built library's JVOpki_ProcessJSON (a size query and the call, as the
// native-messaging host makes them), on a SoftHSM2 token of the test kit reached through
// SoftHSM2's own module on every side (the test kit's card-module stand-in reads the token's
// information again on each call it forwards, a cost no card module has; PIN-dialog and
// signing-dialogs stand-ins answering at once), against:
//  - a 1 KiB text: the crypto library's own card signature of the same bytes (bench_pki_crypt,
//    one process that loaded the card key once and signs on request);
//  - 1 MB and 10 MB in "base64" mode: `base64 -d`, `openssl cms -sign -nodetach -binary -engine
//    pkcs11 -keyform engine` and `base64` with the same card key.
// The two sides run in turns within each round, starting with the other side every round.
//
//   bench_pki_json LIBRARY CRYPT_HELPER ROUNDS
//
// Prints one line per case: "case NAME GOAL MINE_MEDIAN MINE_SPREAD PEER_MEDIAN PEER_SPREAD
// RATIO_MEDIAN" (seconds; the ratio is the median of the rounds' ratios), then "peak LIBRARY_KB
// PEER_KB HELPER_KB": this process's peak, the largest peer command's (each once more under
// /usr/bin/time: a spawned child would report its parent's size in getrusage) and the helper's;
// before it "memory REQUEST_BYTES PEAK_KB" for requests of 1, 8 and 64 MiB: the library's peak
// above what the process held before the call.
#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "PairedRounds.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"

extern char** environ;

using bench::Must;
using bench::Paired;
using jvo_testkit::PinAnswer;
using jvo_testkit::RunOk;

namespace {

const char kLabel[] = "Bench";
const char kPin[] = "1234";

using InitializeFn = long (*)();
using ProcessJsonFn = long (*)(const char*, char*, int*);
using TakeUpFn = long (*)(char*, int*);

// A JSON string literal of a text (the PEM's line ends escaped).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

// A helper process on two pipes, one line per request and answer.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& argv) {
    int in[2], out[2];
    Must(pipe(in) == 0 && pipe(out) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Must(posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) == 0, "spawn the helper");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = fdopen(in[1], "w");
    m_out = fdopen(out[0], "r");
  }
  ~Helper() {
    std::fclose(m_in);
    std::fclose(m_out);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  std::string Ask(const char* line) {
    std::fprintf(m_in, "%s\n", line);
    std::fflush(m_in);
    char answer[256] = "";
    if (!std::fgets(answer, sizeof answer, m_out)) return std::string();
    std::string text = answer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_in = nullptr;
  FILE* m_out = nullptr;
};

// A field of /proc/self/status in KB.
long StatusKb(const char* field) {
  std::istringstream status(jvo_testkit::ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_pki_json LIBRARY CRYPT_HELPER [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(5, std::atoi(argv[3])) : 9;
  jvo_testkit::PkiEnvironment env;
  env.Card().CreateToken(kLabel, "87654321", kPin);
  env.Pin().SetAnswers({PinAnswer::Pin(kPin)});
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir.path());

  // The card key and its certificate, made by the peer tools.
  jvo_testkit::CommandOptions peer;
  peer.env = {{"JVO_TESTCARD_PIN", kPin}};
  const std::string key = "pkcs11:token=" + std::string(kLabel) + ";id=%b1;type=private;pin-value=" + kPin;
  RunOk({"pkcs11-tool", "--module", jvo_testkit::TestCard::SoftHsmModule(), "--token-label", kLabel, "--login", "--pin",
         "env:JVO_TESTCARD_PIN", "--keypairgen", "--key-type", "rsa:2048", "--id", "b1", "--label", "bench"}, peer);
  RunOk({"openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key", key, "-subj", "/CN=Bench", "-out",
         dir / "bench.req"}, peer);
  RunOk({"openssl", "x509", "-req", "-in", dir / "bench.req", "-CA", pki.Intermediate().certPem, "-CAkey",
         pki.Intermediate().keyPem, "-set_serial", "4242", "-days", "30", "-out", dir / "bench.pem"});
  RunOk({"openssl", "x509", "-in", dir / "bench.pem", "-outform", "DER", "-out", dir / "bench.der"});
  env.Card().Import(kLabel, kPin, "cert", dir / "bench.der", "b1", "bench");

  env.UseModule(jvo_testkit::TestCard::SoftHsmModule());
  // The library from its folder beside the stand-ins, bound by name as the host binds it.
  const std::string library = env.LibraryFolder() + "/libjvopkijni.so";
  Must(symlink(argv[1], library.c_str()) == 0, "symlink");
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  Must(handle != nullptr, "dlopen");
  auto initialize = reinterpret_cast<InitializeFn>(dlsym(handle, "JVOpki_Initialize"));
  auto process = reinterpret_cast<ProcessJsonFn>(dlsym(handle, "JVOpki_ProcessJSON"));
  auto takeUp = reinterpret_cast<TakeUpFn>(dlsym(handle, "JVOpki_GetPresentCardCSP"));
  Must(initialize && process && takeUp, "dlsym");
  Must(initialize() == 0, "JVOpki_Initialize");
  // The card taken up (the JSON method's reply would hold the card number, which a standard
  // module has none of).
  char provider[64];
  int providerSize = sizeof provider;
  Must(takeUp(provider, &providerSize) == 0, "JVOpki_GetPresentCardCSP");
  std::vector<char> buffer(64);
  // A size query, then the call with a buffer of that size.
  auto call = [&](const std::string& request) {
    int size = 0;
    long rc = process(request.c_str(), nullptr, &size);
    Must(rc == 0, "ProcessJSON size query");
    if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
    rc = process(request.c_str(), buffer.data(), &size);
    Must(rc == 0, "ProcessJSON");
  };
  call(R"({"Method": "SetProperty", "IN": {"MessageEncoding": "text"}})");
  const std::string pem = Quoted(jvo_testkit::ReadFile(dir / "bench.pem"));
  auto signRequest = [&](const std::string& data) {
    return R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pem + R"(, "Data": ")" + data + "\"}}";
  };

  // A text of 1 KiB against the crypto library's own card signature of the same bytes.
  const std::string text(1024, 'a');
  jvo_testkit::WriteFile(dir / "text.txt", text);
  long helperPeak = 0;
  {
    Helper helper({argv[2], jvo_testkit::TestCard::SoftHsmModule(), env.LibraryFolder() + "/engine_pkcs11.so",
                   dir / "bench.pem", dir / "text.txt"});
    Must(helper.Ask("sign") == "ok", "the crypto library's signature");
    const std::string request = signRequest(text);
    call(request);  // the first request loads what later ones keep
    Paired("sign-1KiB-text-vs-crypto", 3.0, rounds, [&] { call(request); },
           [&] { Must(helper.Ask("sign") == "ok", "the crypto library's signature"); });
    const std::string peak = helper.Ask("quit");
    helperPeak = std::atol(peak.c_str() + std::strlen("peak "));
  }

  // Base64 of 1 MB and 10 MB against base64 and openssl.
  call(R"({"Method": "SetProperty", "IN": {"MessageEncoding": "base64"}})");
  long peerPeak = 0;
  for (size_t size : {size_t(1) << 20, size_t(10) << 20}) {
    jvo_testkit::WriteFile(dir / "data.bin", jvo_testkit::RandomBytes(size));
    RunOk({"sh", "-c", "base64 -w0 \"$1\" > \"$2\"", "sh", dir / "data.bin", dir / "data.b64"});
    const std::string request = signRequest(jvo_testkit::ReadFile(dir / "data.b64"));
    const std::vector<std::string> shell = {
        "sh", "-c",
        "base64 -d \"$1\" > \"$2\" && openssl cms -sign -nodetach -binary -engine pkcs11 -keyform engine -inkey \"$3\" "
        "-signer \"$4\" -in \"$2\" -outform DER -out \"$5\" && base64 \"$5\" > \"$6\"",
        "sh", dir / "data.b64", dir / "peer.bin", key, dir / "bench.pem", dir / "peer.der", dir / "peer.b64"};
    const std::string name = "sign-" + std::to_string(size >> 20) + "MiB-base64-vs-openssl";
    Paired(name.c_str(), 2.0, rounds, [&] { call(request); }, [&] { RunOk(shell, peer); });
    // The peer's peak: each of its commands once more, untimed, under /usr/bin/time.
    RunOk({"sh", "-c",
           "peaks=\"$7\"; t() { /usr/bin/time -f %M -a -o \"$peaks\" \"$@\"; }; "
           "t base64 -d \"$1\" > \"$2\" && t openssl cms -sign -nodetach -binary -engine pkcs11 -keyform engine -inkey \"$3\" "
           "-signer \"$4\" -in \"$2\" -outform DER -out \"$5\" && t base64 \"$5\" > \"$6\"",
           "sh", dir / "data.b64", dir / "peer.bin", key, dir / "bench.pem", dir / "peer.der", dir / "peer.b64",
           dir / "peaks.txt"},
          peer);
  }
  // The library's own peak for one request (size query and call) of 1, 8 and 64 MiB: the
  // process's peak above what it held before the call (its request and reply buffer included
  // there), the kernel's peak mark reset first.
  for (size_t size : {size_t(1) << 20, size_t(8) << 20, size_t(64) << 20}) {
    std::string request = signRequest(std::string());
    const size_t data = (size - request.size()) / 4 * 3;
    jvo_testkit::WriteFile(dir / "data.bin", jvo_testkit::RandomBytes(data));
    RunOk({"sh", "-c", "base64 -w0 \"$1\" > \"$2\"", "sh", dir / "data.bin", dir / "data.b64"});
    request = signRequest(jvo_testkit::ReadFile(dir / "data.b64"));
    buffer.assign(request.size() + (4 << 20), 1);  // a reply buffer as a caller keeps one, touched
    malloc_trim(0);  // freed memory the allocator kept would hide what the call takes
    jvo_testkit::WriteFile("/proc/self/clear_refs", "5");
    const long before = StatusKb("VmRSS:");
    call(request);
    std::printf("memory %zu %ld\n", request.size(), StatusKb("VmHWM:") - before);
    std::fflush(stdout);
  }
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  std::istringstream peaks(jvo_testkit::ReadFile(dir / "peaks.txt"));
  for (std::string line; std::getline(peaks, line);) peerPeak = std::max(peerPeak, std::atol(line.c_str()));
  std::printf("peak %ld %ld %ld\n", self.ru_maxrss, peerPeak, helperPeak);
  return 0;
}
