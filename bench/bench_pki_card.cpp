// Key generation with its request, and CMS signing, through the PKI engine and through the peer
// tools on the same SoftHSM2 token (the test kit's card-module stand-in, PIN-dialog and
// signing-dialogs stand-ins answering at once). The two sides run in turns within each round,
// starting with the other side every round.
//
//   bench_pki_card ROUNDS
//
// Prints one line per case: "case NAME GOAL MINE_MEDIAN MINE_SPREAD PEER_MEDIAN PEER_SPREAD
// RATIO_MEDIAN" (seconds; the ratio is the median of the rounds' ratios), then "peak ENGINE_KB
// PEER_KB": this process's peak and the largest peer command's, each peer command run once more
// under /usr/bin/time (a spawned child would report its parent's size in getrusage).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "PairedRounds.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiDll.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"

using bench::Must;
using bench::Paired;
using JVOPkiLib::TJVOPkiDll;
using jvo_testkit::PinAnswer;

namespace {

const char kLabel[] = "Bench";
const char kPin[] = "1234";
const double kGoal = 1.5;

std::wstring Wide(const std::string& s) { return JVOPkiLib::TUtil::MultiByte2WideChar(s.c_str()); }

// RFC 7512: every byte of an identifier percent-encoded.
std::string UriId(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += "%" + hex.substr(i, 2);
  return out;
}

// A CKA_ID of the peer's pairs: whole bytes in hex.
std::string HexId(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "%06x", 0xb00000 + n);
  return id;
}

// The command once more under /usr/bin/time; its peak resident kilobytes.
long PeakOf(std::vector<std::string> argv, const jvo_testkit::CommandOptions& options, const std::string& file) {
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", file});
  jvo_testkit::RunOk(argv, options);
  return std::atol(jvo_testkit::ReadFile(file).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;
  jvo_testkit::PkiEnvironment env;
  env.Card().CreateToken(kLabel, "87654321", kPin);
  env.Pin().SetAnswers({PinAnswer::Pin(kPin)});
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir.path());
  pki.Intermediate();

  TJVOPkiDll engine;
  Must(engine.Initialize(Wide(env.LibraryFolder() + "/")) == 0, "Initialize");
  int n = 0;
  // The peer: pkcs11-tool makes the pair, openssl req signs the request through libp11.
  jvo_testkit::CommandOptions peer;
  peer.env = {{"JVO_TESTCARD_PIN", kPin}, {"PKCS11_MODULE_PATH", jvo_testkit::TestCard::SoftHsmModule()}};
  auto peerKey = [&](const std::string& id) {
    return std::vector<std::vector<std::string>>{
        {"pkcs11-tool", "--module", jvo_testkit::TestCard::SoftHsmModule(), "--token-label", kLabel, "--login", "--pin",
         "env:JVO_TESTCARD_PIN", "--keypairgen", "--key-type", "rsa:2048", "--id", id, "--label", "peer " + id},
        {"openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key",
         "pkcs11:token=" + std::string(kLabel) + ";id=" + UriId(id) + ";type=private;pin-value=" + kPin, "-subj",
         "/CN=Bench", "-out", dir / "peer.req"}};
  };
  Paired("keygen+request", kGoal, rounds,
         [&] {
           Must(engine.JVOpki_Reset() == 0, "Reset");
           engine.JVOpki_SetKeySpec(2);
           engine.JVOpki_SetGenKeyFlags(2048u << 16);
           engine.JVOpki_SetContainerName(("engine " + std::to_string(n++)).c_str());
           Must(engine.JVOpki_KeyGenerate() == 0, "KeyGenerate");
           engine.JVOpki_AddSubjectAttributeW(L"CN", L"Bench");
           std::string request;
           Must(engine.JVOpki_CreatePKCS10(request) == 0, "CreatePKCS10");
         },
         [&] {
           for (const auto& command : peerKey(HexId(n++))) jvo_testkit::RunOk(command, peer);
         });
  long peerPeak = 0;
  for (const auto& command : peerKey(HexId(n++)))
    peerPeak = std::max(peerPeak, PeakOf(command, peer, dir / "peak.txt"));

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
    const std::vector<std::string> cms = {
        "openssl", "cms", "-sign", "-nodetach", "-binary", "-engine", "pkcs11", "-keyform", "engine", "-inkey",
        "pkcs11:token=" + std::string(kLabel) + ";id=" + UriId(id) + ";type=private;pin-value=" + kPin, "-signer",
        dir / "bench.pem", "-in", dir / "data.txt", "-outform", "DER", "-out", dir / "peer.der"};
    const std::string caseName = size < (1 << 20) ? "sign-1KiB" : "sign-10MiB";
    Paired(caseName.c_str(), kGoal, rounds,
           [&] {
             std::wstring signature;
             Must(engine.JVOpki_Sign(cert.c_str(), wide.c_str(), signature) == 0, "Sign");
           },
           [&] { jvo_testkit::RunOk(cms, peer); });
    peerPeak = std::max(peerPeak, PeakOf(cms, peer, dir / "peak.txt"));
  }
  engine.JVOpki_UnInitialize();
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  std::printf("peak %ld %ld\n", self.ru_maxrss, peerPeak);
  return 0;
}
