// Key generation with its request, and CMS signing, through the PKI engine and through the peer
// tools on the same SoftHSM2 token (the test kit's card-module stand-in, PIN-dialog and
// signing-dialogs stand-ins answering at once).
//
//   bench_pki_card RUNS
//
// Prints one line per case: "NAME ENGINE_SECONDS PEER_SECONDS" (best of RUNS), then
// "peak ENGINE_KB PEER_KB" (this process's peak against the largest peer process's).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiDll.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"

using JVOPkiLib::TJVOPkiDll;
using jvo_testkit::PinAnswer;

namespace {

const char kLabel[] = "Bench";
const char kPin[] = "1234";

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

std::wstring Wide(const std::string& s) { return JVOPkiLib::TUtil::MultiByte2WideChar(s.c_str()); }

// RFC 7512: every byte of an identifier percent-encoded.
std::string UriId(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += "%" + hex.substr(i, 2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  jvo_testkit::PkiEnvironment env;
  env.Card().CreateToken(kLabel, "87654321", kPin);
  env.Pin().SetAnswers({PinAnswer::Pin(kPin)});
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir.path());
  pki.Intermediate();

  TJVOPkiDll engine;
  Must(engine.Initialize(Wide(env.LibraryFolder() + "/")) == 0, "Initialize");
  int n = 0;
  const double engineKey = Best(runs, [&] {
    Must(engine.JVOpki_Reset() == 0, "Reset");
    engine.JVOpki_SetKeySpec(2);
    engine.JVOpki_SetGenKeyFlags(2048u << 16);
    engine.JVOpki_SetContainerName(("engine " + std::to_string(n++)).c_str());
    Must(engine.JVOpki_KeyGenerate() == 0, "KeyGenerate");
    engine.JVOpki_AddSubjectAttributeW(L"CN", L"Bench");
    std::string request;
    Must(engine.JVOpki_CreatePKCS10(request) == 0, "CreatePKCS10");
  });
  // The peer: pkcs11-tool makes the pair, openssl req signs the request through libp11.
  jvo_testkit::CommandOptions peer;
  peer.env = {{"JVO_TESTCARD_PIN", kPin}, {"PKCS11_MODULE_PATH", jvo_testkit::TestCard::SoftHsmModule()}};
  const double peerKey = Best(runs, [&] {
    const std::string id = "b" + std::to_string(n++);
    jvo_testkit::RunOk({"pkcs11-tool", "--module", jvo_testkit::TestCard::SoftHsmModule(), "--token-label", kLabel,
                        "--login", "--pin", "env:JVO_TESTCARD_PIN", "--keypairgen", "--key-type", "rsa:2048",
                        "--id", id, "--label", "peer " + id}, peer);
    jvo_testkit::RunOk({"openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key",
                        "pkcs11:token=" + std::string(kLabel) + ";id=" + UriId(id) + ";type=private;pin-value=" + kPin,
                        "-subj", "/CN=Bench", "-out", dir / "peer.req"}, peer);
  });
  std::printf("keygen+request %.3f %.3f\n", engineKey, peerKey);

  // A certificate for the last engine key, on the card beside it.
  std::string request;
  Must(engine.JVOpki_CreatePKCS10(request) == 0, "CreatePKCS10");
  jvo_testkit::WriteFile(dir / "bench.req", "-----BEGIN CERTIFICATE REQUEST-----\n" + request + "-----END CERTIFICATE REQUEST-----\n");
  jvo_testkit::RunOk({"openssl", "x509", "-req", "-in", dir / "bench.req", "-CA", pki.Intermediate().certPem, "-CAkey",
                      pki.Intermediate().keyPem, "-set_serial", "4242", "-days", "30", "-out", dir / "bench.pem"});
  std::string container;
  engine.JVOpki_GetContainerName(container);
  const std::string id = container.substr(container.find("-id_") + 4);
  jvo_testkit::RunOk({"openssl", "x509", "-in", dir / "bench.pem", "-outform", "DER", "-out", dir / "bench.der"});
  env.Card().Import(kLabel, kPin, "cert", dir / "bench.der", id, "bench");
  std::string name;
  Must(engine.JVOpki_GetPresentCardCSP(name) == 0, "GetPresentCardCSP");
  const std::wstring cert = Wide(jvo_testkit::ReadFile(dir / "bench.pem"));
  for (size_t size : {size_t(1024), size_t(10) << 20}) {
    const std::string data(size, 'a');
    jvo_testkit::WriteFile(dir / "data.txt", data);
    const std::wstring wide(data.begin(), data.end());
    const double mine = Best(runs, [&] {
      std::wstring signature;
      Must(engine.JVOpki_Sign(cert.c_str(), wide.c_str(), signature) == 0, "Sign");
    });
    const double theirs = Best(runs, [&] {
      jvo_testkit::RunOk({"openssl", "cms", "-sign", "-nodetach", "-binary", "-engine", "pkcs11", "-keyform", "engine",
                          "-inkey", "pkcs11:token=" + std::string(kLabel) + ";id=" + UriId(id) + ";type=private;pin-value=" + kPin,
                          "-signer", dir / "bench.pem", "-in", dir / "data.txt", "-outform", "DER", "-out", dir / "peer.der"},
                         peer);
    });
    std::printf("sign-%zu %.3f %.3f\n", size, mine, theirs);
  }
  engine.JVOpki_UnInitialize();
  struct rusage self, children;
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("peak %ld %ld\n", self.ru_maxrss, children.ru_maxrss);
  return 0;
}
