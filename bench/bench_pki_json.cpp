// "CreateSign" through the built library's JVOpki_ProcessJSON (a size query and the call, as the
// native-messaging host makes them), on a SoftHSM2 token of the test kit reached through
// SoftHSM2's own module on every side (the test kit's card-module stand-in reads the token's
// information again on each call it forwards, a cost no card module has; PIN-dialog and
// signing-dialogs stand-ins answering at once). Each case pairs like with like:
//  - a 1 KiB text, warm against warm: the library loaded and the card taken up in this process,
//    against the crypto library's own card signature of the same bytes in a helper process
//    (bench_pki_crypt) that does the same card work per signature (log in through the PIN-dialog
//    library, load the key, sign, log out: a JSON signature leaves nothing logged in); beside it,
//    without a goal, against the helper signing with a key it loaded and logged in once;
//  - 1, 10 and 48 MiB in "base64" mode, whole process against whole process: a process of this
//    program that loads the library, takes up the card, reads the request, signs and writes the
//    reply ("once"), against `base64 -d`, `openssl cms -sign -nodetach -binary -engine pkcs11
//    -keyform engine` and `base64` with the same card key, each starting and logging in.
// The two sides run in turns within each round, starting with the other side every round. Every
// signature of every round is checked, untimed, with `openssl cms -verify` against the test
// PKI's chain, and the content it carries compared with the data.
//
//   bench_pki_json LIBRARY CRYPT_HELPER ROUNDS
//   bench_pki_json once LIBRARY REQUEST REPLY     (one whole-process request; prints
//                                                  "rss BEFORE_KB PEAK_KB LIBRARY_KB")
//
// Prints one line per case: "case NAME GOAL MINE_MEDIAN MINE_SPREAD PEER_MEDIAN PEER_SPREAD
// RATIO_MEDIAN" (seconds; the ratio is the median of the rounds' ratios; goal 0: none); per
// Base64 size "memory NAME REQUEST_BYTES BEFORE_KB PEAK_KB LIBRARY_KB PEER_KB": the "once"
// process's resident size before it read the request and its peak, the library's part of that
// peak (each call's peak above the size before, less what the caller holds during the call: its
// request, and in the second call the reply buffer), medians of the rounds, and the largest peer
// command's peak (each once more under /usr/bin/time); and last "helper KB", the crypto helper's
// peak.
#include <dlfcn.h>
#include <spawn.h>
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
  std::string Ask(const std::string& line) {
    std::fprintf(m_in, "%s\n", line.c_str());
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

// The library's three entry points, bound by name as the host binds them.
struct Library {
  InitializeFn initialize = nullptr;
  ProcessJsonFn process = nullptr;
  TakeUpFn takeUp = nullptr;
  std::vector<char> buffer = std::vector<char>(64);

  explicit Library(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    Must(handle != nullptr, "dlopen");
    initialize = reinterpret_cast<InitializeFn>(dlsym(handle, "JVOpki_Initialize"));
    process = reinterpret_cast<ProcessJsonFn>(dlsym(handle, "JVOpki_ProcessJSON"));
    takeUp = reinterpret_cast<TakeUpFn>(dlsym(handle, "JVOpki_GetPresentCardCSP"));
    Must(initialize && process && takeUp, "dlsym");
    Must(initialize() == 0, "JVOpki_Initialize");
    // The card taken up (the JSON method's reply would hold the card number, which a standard
    // module has none of).
    char provider[64];
    int providerSize = sizeof provider;
    Must(takeUp(provider, &providerSize) == 0, "JVOpki_GetPresentCardCSP");
  }
  // A size query, then the call with a buffer of that size; the reply stays in buffer.
  void Call(const std::string& request) {
    int size = 0;
    long rc = process(request.c_str(), nullptr, &size);
    Must(rc == 0, "ProcessJSON size query");
    if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
    rc = process(request.c_str(), buffer.data(), &size);
    Must(rc == 0, "ProcessJSON");
  }
  std::string Reply() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
  size_t ReplyLength() const { return strnlen(buffer.data(), buffer.size()); }
};

long StatusKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kb = 0;
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, std::strlen(key)) == 0) kb = std::strtol(line + std::strlen(key), nullptr, 10);
  if (f) std::fclose(f);
  return kb;
}

const char kBase64Mode[] = R"({"Method": "SetProperty", "IN": {"MessageEncoding": "base64"}})";

// One request in a process of its own: start, take up the card, sign, write the reply.
int Once(const char* library, const char* requestFile, const char* replyFile) {
  Library pki(library);
  pki.Call(kBase64Mode);
  const long before = StatusKb("VmRSS:");
  const std::string request = jvo_testkit::ReadFile(requestFile);
  // Each call's peak on its own (the kernel's mark reset before it), less what the caller holds
  // during it: its request, then also the reply buffer.
  auto resetPeak = [] {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    Must(f && std::fputs("5", f) >= 0 && std::fclose(f) == 0, "reset the peak");
  };
  const long requestKb = static_cast<long>(request.capacity() / 1024);
  resetPeak();
  int size = 0;
  Must(pki.process(request.c_str(), nullptr, &size) == 0, "ProcessJSON size query");
  const long queryPeak = StatusKb("VmHWM:");
  pki.buffer.resize(static_cast<size_t>(size));
  resetPeak();
  Must(pki.process(request.c_str(), pki.buffer.data(), &size) == 0, "ProcessJSON");
  const long callPeak = StatusKb("VmHWM:");
  const long bufferKb = static_cast<long>(pki.buffer.capacity() / 1024);
  const long libraryPart = std::max(queryPeak - before - requestKb, callPeak - before - requestKb - bufferKb);
  // The reply written from the caller's buffer, as a host sends it on.
  FILE* out = std::fopen(replyFile, "wb");
  Must(out && std::fwrite(pki.buffer.data(), 1, pki.ReplyLength(), out) == pki.ReplyLength() && std::fclose(out) == 0,
       "write the reply");
  std::printf("rss %ld %ld %ld\n", before, std::max(queryPeak, callPeak), libraryPart);
  return 0;
}

long Median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "once") == 0) return Once(argv[2], argv[3], argv[4]);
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
  const std::string chain = pki.ChainPem("intermediate", true);

  // A signature (DER) verified against the chain, the content it carries equal to the data's.
  auto verify = [&](const std::string& der, const std::string& data) {
    RunOk({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-CAfile", chain, "-purpose", "any",
           "-out", dir / "signed.content"});
    RunOk({"cmp", dir / "signed.content", data});
  };
  // The same for the signature of a JSON reply ("Data": Base64 of the DER).
  auto verifyReply = [&](const std::string& reply, const std::string& data) {
    RunOk({"sh", "-c", "jq -je .Data \"$1\" | base64 -d > \"$2\"", "sh", reply, dir / "reply.der"});
    verify(dir / "reply.der", data);
  };

  env.UseModule(jvo_testkit::TestCard::SoftHsmModule());
  // The library from its folder beside the stand-ins.
  const std::string library = env.LibraryFolder() + "/libjvopkijni.so";
  Must(symlink(argv[1], library.c_str()) == 0, "symlink");
  const std::string pem = Quoted(jvo_testkit::ReadFile(dir / "bench.pem"));
  auto signRequest = [&](const std::string& data) {
    return R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pem + R"(, "Data": ")" + data + "\"}}";
  };

  // A text of 1 KiB, warm against warm.
  const std::string text(1024, 'a');
  jvo_testkit::WriteFile(dir / "text.txt", text);
  long helperPeak = 0;
  {
    Library warm(library);
    warm.Call(R"({"Method": "SetProperty", "IN": {"MessageEncoding": "text"}})");
    Helper helper({argv[2], jvo_testkit::TestCard::SoftHsmModule(), env.LibraryFolder() + "/engine_pkcs11.so",
                   dir / "bench.pem", dir / "text.txt"});
    const std::string helperOut = dir / "helper.der";
    const std::string ask = "sign " + helperOut;
    Must(helper.Ask(ask) == "ok", "the crypto library's signature");
    const std::string request = signRequest(text);
    warm.Call(request);  // the first request loads what later ones keep
    auto checkReply = [&] {
      jvo_testkit::WriteFile(dir / "reply.json", warm.Reply());
      verifyReply(dir / "reply.json", dir / "text.txt");
    };
    // The key loaded once first: the helper's per-signature logins end that login.
    Paired("sign-1KiB-text-vs-crypto-key-kept", 0, rounds, [&] { warm.Call(request); },
           [&] { Must(helper.Ask(ask) == "ok", "the crypto library's signature"); }, checkReply,
           [&] { verify(helperOut, dir / "text.txt"); });
    const std::string askLogin = "login " + helperOut;
    Must(helper.Ask(askLogin) == "ok", "the crypto library's signature with its login");
    Paired("sign-1KiB-text-vs-crypto", 2.0, rounds, [&] { warm.Call(request); },
           [&] { Must(helper.Ask(askLogin) == "ok", "the crypto library's signature with its login"); },
           checkReply, [&] { verify(helperOut, dir / "text.txt"); });
    const std::string peak = helper.Ask("quit");
    helperPeak = std::atol(peak.c_str() + std::strlen("peak "));
  }

  // Base64, whole process against whole process.
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  Must(selfLength > 0, "readlink");
  self[selfLength] = 0;
  const std::vector<std::string> once = {self, "once", library, dir / "request.json", dir / "reply.json"};
  const std::string peerCommands =
      "base64 -d \"$1\" > \"$2\" && t openssl cms -sign -nodetach -binary -engine pkcs11 -keyform engine -inkey \"$3\" "
      "-signer \"$4\" -in \"$2\" -outform DER -out \"$5\" && t base64 \"$5\" > \"$6\"";
  for (size_t mib : {1, 10, 48}) {
    jvo_testkit::WriteFile(dir / "data.bin", jvo_testkit::RandomBytes(mib << 20));
    RunOk({"sh", "-c", "base64 -w0 \"$1\" > \"$2\"", "sh", dir / "data.bin", dir / "data.b64"});
    jvo_testkit::WriteFile(dir / "request.json", signRequest(jvo_testkit::ReadFile(dir / "data.b64")));
    const long requestBytes = static_cast<long>(jvo_testkit::ReadFile(dir / "request.json").size());
    const std::vector<std::string> shell = {
        "sh", "-c", "t() { \"$@\"; }; t " + peerCommands, "sh", dir / "data.b64", dir / "peer.bin", key,
        dir / "bench.pem", dir / "peer.der", dir / "peer.b64"};
    std::vector<long> before, peak, libraryKb;
    const std::string name = "sign-" + std::to_string(mib) + "MiB-base64-vs-openssl";
    Paired(name.c_str(), mib == 10 ? 1.5 : 0, rounds,
           [&] {
             long b = 0, p = 0, c = 0;
             Must(std::sscanf(RunOk(once).out.c_str(), "rss %ld %ld %ld", &b, &p, &c) == 3,
                  "the once process's sizes");
             before.push_back(b);
             peak.push_back(p);
             libraryKb.push_back(c);
           },
           [&] { RunOk(shell, peer); }, [&] { verifyReply(dir / "reply.json", dir / "data.bin"); },
           [&] { verify(dir / "peer.der", dir / "data.bin"); });
    // The peer's peak: each of its commands once more, untimed, under /usr/bin/time.
    std::remove((dir / "peaks.txt").c_str());
    RunOk({"sh", "-c", "peaks=\"$7\"; t() { /usr/bin/time -f %M -a -o \"$peaks\" \"$@\"; }; t " + peerCommands, "sh",
           dir / "data.b64", dir / "peer.bin", key, dir / "bench.pem", dir / "peer.der", dir / "peer.b64",
           dir / "peaks.txt"},
          peer);
    long peerPeak = 0;
    std::istringstream peaks(jvo_testkit::ReadFile(dir / "peaks.txt"));
    for (std::string line; std::getline(peaks, line);) peerPeak = std::max(peerPeak, std::atol(line.c_str()));
    std::printf("memory %s %ld %ld %ld %ld %ld\n", name.c_str(), requestBytes, Median(before), Median(peak),
                Median(libraryKb), peerPeak);
    std::fflush(stdout);
  }
  std::printf("helper %ld\n", helperPeak);
  return 0;
}
