// "CreateSign" in "base64" mode through the built library's JVOpki_ProcessJSON (a size query and
// the call, as the native-messaging host makes them) against `base64 -d`, `openssl cms -sign
// -nodetach -binary -engine pkcs11 -keyform engine` and `base64` with the same card key, on the
// test kit's SoftHSM2 card (PIN-dialog and signing-dialogs stand-ins answering at once).
//
//   bench_pki_json LIBRARY RUNS
//
// Prints one line per size: "sign-BYTES MINE_SECONDS PEER_SECONDS" (best of RUNS), then
// "peak MINE_KB PEER_KB" (this process's peak against the largest peer command's, by /usr/bin/time).
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"

using jvo_testkit::PinAnswer;
using jvo_testkit::RunOk;

namespace {

const char kLabel[] = "Bench";
const char kPin[] = "1234";

using InitializeFn = long (*)();
using ProcessJsonFn = long (*)(const char*, char*, int*);

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(int runs, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(f));
  return best;
}

void Must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pki_json LIBRARY [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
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

  // The library from its folder beside the stand-ins, bound by name as the host binds it.
  const std::string library = env.LibraryFolder() + "/libjvopkijni.so";
  Must(symlink(argv[1], library.c_str()) == 0, "symlink");
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  Must(handle != nullptr, "dlopen");
  auto initialize = reinterpret_cast<InitializeFn>(dlsym(handle, "JVOpki_Initialize"));
  auto process = reinterpret_cast<ProcessJsonFn>(dlsym(handle, "JVOpki_ProcessJSON"));
  Must(initialize && process, "dlsym");
  Must(initialize() == 0, "JVOpki_Initialize");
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
  call(R"({"Method": "GetPresentCardCSP", "IN": {"SetProperty": {"MessageEncoding": "base64"}}})");
  const std::string pem = Quoted(jvo_testkit::ReadFile(dir / "bench.pem"));

  for (size_t size : {size_t(1) << 20, size_t(10) << 20}) {
    jvo_testkit::WriteFile(dir / "data.bin", jvo_testkit::RandomBytes(size));
    RunOk({"sh", "-c", "base64 -w0 \"$1\" > \"$2\"", "sh", dir / "data.bin", dir / "data.b64"});
    const std::string request =
        R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pem + R"(, "Data": ")" + jvo_testkit::ReadFile(dir / "data.b64") + "\"}}";
    const double mine = Best(runs, [&] { call(request); });
    const double theirs = Best(runs, [&] {
      RunOk({"sh", "-c",
             "base64 -d \"$1\" > \"$2\" && openssl cms -sign -nodetach -binary -engine pkcs11 -keyform engine -inkey \"$3\" "
             "-signer \"$4\" -in \"$2\" -outform DER -out \"$5\" && base64 \"$5\" > \"$6\"",
             "sh", dir / "data.b64", dir / "peer.bin", key, dir / "bench.pem", dir / "peer.der", dir / "peer.b64"},
            peer);
    });
    // The peer's peak: each of its commands once more, untimed, under /usr/bin/time (a spawned
    // child shares the parent's figure in getrusage).
    RunOk({"sh", "-c",
           "peaks=\"$7\"; t() { /usr/bin/time -f %M -a -o \"$peaks\" \"$@\"; }; "
           "t base64 -d \"$1\" > \"$2\" && t openssl cms -sign -nodetach -binary -engine pkcs11 -keyform engine -inkey \"$3\" "
           "-signer \"$4\" -in \"$2\" -outform DER -out \"$5\" && t base64 \"$5\" > \"$6\"",
           "sh", dir / "data.b64", dir / "peer.bin", key, dir / "bench.pem", dir / "peer.der", dir / "peer.b64",
           dir / "peaks.txt"},
          peer);
    std::printf("sign-%zu %.3f %.3f\n", size, mine, theirs);
  }
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  long peerPeak = 0;
  std::istringstream peaks(jvo_testkit::ReadFile(dir / "peaks.txt"));
  for (std::string line; std::getline(peaks, line);) peerPeak = std::max(peerPeak, std::atol(line.c_str()));
  std::printf("peak %ld %ld\n", self.ru_maxrss, peerPeak);
  return 0;
}
