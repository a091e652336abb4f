// Key generation with its request, and CMS signing, through the PKI engine and through the peer
// tools on the same SoftHSM2 token, whole process against whole process: each round starts a
// process of this program that initializes the engine, logs in (the PIN-dialog stand-in answers
// at once, as do the signing-dialogs stand-ins) and does the one operation, against
// `pkcs11-tool --keypairgen` + `openssl req -new -engine pkcs11` and `openssl cms -sign -nodetach
// -binary -noattr -engine pkcs11` (the engine's signature has no signed attributes either). Every
// side reaches the token through the test kit's card-module stand-in (the card the engine is
// built for: it names a generated pair). The two sides run in turns within each round, starting
// with the other side every round; every request is checked with `openssl req -verify` and every
// signature with `openssl cms -verify` against the test PKI's chain, its content compared with
// the data, untimed.
//
//   bench_pki_card ROUNDS
//   bench_pki_card keygen LIBRARY_FOLDER CONTAINER REQUEST_PEM   (prints the container's name)
//   bench_pki_card sign LIBRARY_FOLDER CERT_PEM DATA SIGNATURE_B64
//
// Prints one line per case: "case NAME GOAL MINE_MEDIAN MINE_SPREAD PEER_MEDIAN PEER_SPREAD
// RATIO_MEDIAN" (seconds; the ratio is the median of the rounds' ratios), then "peak ENGINE_KB
// PEER_KB": the largest peak of an engine process and of a peer command, each run once more under
// /usr/bin/time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
using jvo_testkit::RunOk;

namespace {

const char kLabel[] = "Bench";
const char kPin[] = "1234";
const double kGoal = 1.5;

std::wstring Wide(const std::string& s) { return JVOPkiLib::TUtil::MultiByte2WideChar(s.c_str()); }
// The signature's Base64 text.
std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += static_cast<char>(c);
  return out;
}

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
  RunOk(argv, options);
  return std::atol(jvo_testkit::ReadFile(file).c_str());
}

// One engine process: a key pair and its request.
int Keygen(const char* folder, const char* container, const char* requestFile) {
  TJVOPkiDll engine;
  Must(engine.Initialize(Wide(std::string(folder) + "/")) == 0, "Initialize");
  Must(engine.JVOpki_Reset() == 0, "Reset");
  engine.JVOpki_SetKeySpec(2);
  engine.JVOpki_SetGenKeyFlags(2048u << 16);
  engine.JVOpki_SetContainerName(container);
  Must(engine.JVOpki_KeyGenerate() == 0, "KeyGenerate");
  engine.JVOpki_AddSubjectAttributeW(L"CN", L"Bench");
  std::string request;
  Must(engine.JVOpki_CreatePKCS10(request) == 0, "CreatePKCS10");
  jvo_testkit::WriteFile(requestFile,
                         "-----BEGIN CERTIFICATE REQUEST-----\n" + request + "-----END CERTIFICATE REQUEST-----\n");
  std::string name;
  engine.JVOpki_GetContainerName(name);
  std::printf("%s\n", name.c_str());
  engine.JVOpki_UnInitialize();
  return 0;
}

// One engine process: a signature of the data file (its bytes as the wide text the interface
// takes).
int Sign(const char* folder, const char* certFile, const char* dataFile, const char* out) {
  TJVOPkiDll engine;
  Must(engine.Initialize(Wide(std::string(folder) + "/")) == 0, "Initialize");
  std::string name;
  Must(engine.JVOpki_GetPresentCardCSP(name) == 0, "GetPresentCardCSP");
  const std::wstring cert = Wide(jvo_testkit::ReadFile(certFile));
  const std::string data = jvo_testkit::ReadFile(dataFile);
  std::wstring signature;
  Must(engine.JVOpki_Sign(cert.c_str(), std::wstring(data.begin(), data.end()).c_str(), signature) == 0, "Sign");
  jvo_testkit::WriteFile(out, Narrow(signature));
  engine.JVOpki_UnInitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "keygen") == 0) return Keygen(argv[2], argv[3], argv[4]);
  if (argc == 6 && std::strcmp(argv[1], "sign") == 0) return Sign(argv[2], argv[3], argv[4], argv[5]);
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;
  jvo_testkit::PkiEnvironment env;
  env.Card().CreateToken(kLabel, "87654321", kPin);
  env.Pin().SetAnswers({PinAnswer::Pin(kPin)});
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir.path());
  pki.Intermediate();
  const std::string chain = pki.ChainPem("intermediate", true);
  char self[4096];
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  Must(selfLength > 0, "readlink");
  self[selfLength] = 0;
  const std::string module = jvo_testkit::TestCard::StandInModule();

  int n = 0;
  auto engineKey = [&](int i) {
    return std::vector<std::string>{self, "keygen", env.LibraryFolder(), "engine " + std::to_string(i), dir / "engine.req"};
  };
  // The peer: pkcs11-tool makes the pair, openssl req signs the request through libp11.
  jvo_testkit::CommandOptions peer;
  peer.env = {{"JVO_TESTCARD_PIN", kPin}, {"PKCS11_MODULE_PATH", module}};
  auto peerKey = [&](const std::string& id) {
    return std::vector<std::vector<std::string>>{
        {"pkcs11-tool", "--module", module, "--token-label", kLabel, "--login", "--pin", "env:JVO_TESTCARD_PIN",
         "--keypairgen", "--key-type", "rsa:2048", "--id", id, "--label", "peer " + id},
        {"openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key",
         "pkcs11:token=" + std::string(kLabel) + ";id=" + UriId(id) + ";type=private;pin-value=" + kPin, "-subj",
         "/CN=Bench", "-out", dir / "peer.req"}};
  };
  auto verifyRequest = [&](const std::string& request) {
    RunOk({"openssl", "req", "-verify", "-noout", "-in", request});
  };
  Paired("keygen+request", kGoal, rounds, [&] { RunOk(engineKey(n++)); },
         [&] {
           for (const auto& command : peerKey(HexId(n++))) RunOk(command, peer);
         },
         [&] { verifyRequest(dir / "engine.req"); }, [&] { verifyRequest(dir / "peer.req"); });
  long peerPeak = 0;
  for (const auto& command : peerKey(HexId(n++))) peerPeak = std::max(peerPeak, PeakOf(command, peer, dir / "peak.txt"));
  long enginePeak = PeakOf(engineKey(n++), {}, dir / "peak.txt");

  // A certificate for the last engine key, on the card beside it.
  const std::string container = RunOk(engineKey(n++)).out;
  RunOk({"openssl", "x509", "-req", "-in", dir / "engine.req", "-CA", pki.Intermediate().certPem, "-CAkey",
         pki.Intermediate().keyPem, "-set_serial", "4242", "-days", "30", "-out", dir / "bench.pem"});
  const std::string id = container.substr(container.find("-id_") + 4, container.find('\n') - container.find("-id_") - 4);
  RunOk({"openssl", "x509", "-in", dir / "bench.pem", "-outform", "DER", "-out", dir / "bench.der"});
  env.Card().Import(kLabel, kPin, "cert", dir / "bench.der", id, "bench");
  auto verify = [&](const std::string& der) {
    RunOk({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-CAfile", chain, "-purpose", "any",
           "-out", dir / "signed.content"});
    RunOk({"cmp", dir / "signed.content", dir / "data.txt"});
  };
  for (size_t size : {size_t(1024), size_t(10) << 20}) {
    jvo_testkit::WriteFile(dir / "data.txt", std::string(size, 'a'));
    const std::vector<std::string> sign = {self, "sign", env.LibraryFolder(), dir / "bench.pem", dir / "data.txt",
                                           dir / "engine.b64"};
    const std::vector<std::string> cms = {
        "openssl", "cms", "-sign", "-nodetach", "-binary", "-noattr", "-engine", "pkcs11", "-keyform", "engine",
        "-inkey", "pkcs11:token=" + std::string(kLabel) + ";id=" + UriId(id) + ";type=private;pin-value=" + kPin,
        "-signer", dir / "bench.pem", "-in", dir / "data.txt", "-outform", "DER", "-out", dir / "peer.der"};
    const std::string caseName = size < (1 << 20) ? "sign-1KiB" : "sign-10MiB";
    Paired(caseName.c_str(), kGoal, rounds, [&] { RunOk(sign); }, [&] { RunOk(cms, peer); },
           [&] {
             RunOk({"sh", "-c", "base64 -d \"$1\" > \"$2\"", "sh", dir / "engine.b64", dir / "engine.der"});
             verify(dir / "engine.der");
           },
           [&] { verify(dir / "peer.der"); });
    peerPeak = std::max(peerPeak, PeakOf(cms, peer, dir / "peak.txt"));
    enginePeak = std::max(enginePeak, PeakOf(sign, {}, dir / "peak.txt"));
  }
  std::printf("peak %ld %ld\n", enginePeak, peerPeak);
  return 0;
}
