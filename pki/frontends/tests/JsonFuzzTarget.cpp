/*
 * Turns a run of arbitrary bytes into one JSON request, sends it through three function pointers
 * and holds each answer to the caller-buffer rules. SeedCard builds the certificate and fills the
 * token, and Start takes the returned PEM with the exports. Both come before the first
 * JsonFuzzOne, which reads what Start stored in the two globals. A broken rule or a failed setup
 * command ends the process with abort, which libFuzzer reports as a crash.
 */
#include "jvo/pki/ErrorInfo.h"
#include "JsonFuzzTarget.h"

#include <json/reader.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"

using namespace JVOPkiLib::PkiCodes;

// The same lenient reader the library uses, to tell which method a request names.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace json_fuzz {

namespace {

Exports g_exports;
std::string g_certificate;  // as JSON string content

// The collector's bound (64 Ki characters, up to four bytes each in UTF-8) and room for the
// description of the last result before it.
constexpr int kLargestErrorText = 4 * 64 * 1024 + 4096;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

void Run(const std::vector<std::string>& argv) {
  jvo_testkit::CommandOptions options;
  options.timeoutSeconds = 60;
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv, options);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
    std::abort();
  }
}

// Escapes just newline, quote and backslash, which is enough for PEM text; other control
// characters pass through raw. A line break becomes the two characters \n, so the result can stand
// inside a quoted JSON string.
std::string JsonContent(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// Whether the request names a method that writes or removes card objects.
bool ChangesTheCard(const std::string& request) {
  static const std::set<std::string> kLeftOut = {"CreateKey", "InstallCert", "DeleteCerts", "DeleteKeys"};
  Json::Reader reader;
  Json::Value root;
  // Text the reader refuses counts as harmless to the card, so malformed requests still reach the
  // library.
  if (!reader.parse(request.data(), request.data() + request.size(), root, true)) return false;
  if (!root.isObject()) return false;
  // The const view picks the operator[] that yields null for a missing member; the non-const one
  // would insert it.
  const Json::Value& method = static_cast<const Json::Value&>(root)["Method"];
  // isString comes first because asString throws on an array or object.
  return method.isString() && kLeftOut.count(method.asString()) != 0;
}

}  // namespace

std::string SeedCard(const std::string& folder, const std::string& label, const std::string& userPin) {
  const std::string f = folder + "/";
  Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f + "ca.key", "-subj", "/CN=Fuzz CA",
       "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE", "-out", f + "ca.pem"});
  Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f + "signer.key", "-subj", "/CN=Fuzz Signer",
       "-out", f + "signer.csr"});
  jvo_testkit::WriteFile(f + "signer.ext", "keyUsage=critical,digitalSignature,nonRepudiation\n");
  // The key usage is given again through -extfile, as the signing request carries no extensions.
  Run({"openssl", "x509", "-req", "-in", f + "signer.csr", "-CA", f + "ca.pem", "-CAkey", f + "ca.key", "-set_serial",
       "7", "-days", "30", "-extfile", f + "signer.ext", "-out", f + "signer.pem"});
  Run({"openssl", "x509", "-in", f + "signer.pem", "-outform", "DER", "-out", f + "signer.der"});
  Run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", f + "signer.key", "-outform", "DER", "-out", f + "key.der"});
  Run({"openssl", "pkey", "-in", f + "signer.key", "-pubout", "-outform", "DER", "-out", f + "pub.der"});
  const std::string module = jvo_testkit::TestCard::SoftHsmModule();
  // All three objects get the same id, f0f0, which is how PKCS#11 users match a certificate to its
  // key.
  for (const auto& object : std::vector<std::pair<std::string, std::string>>{
           {"cert", f + "signer.der"}, {"privkey", f + "key.der"}, {"pubkey", f + "pub.der"}}) {
    jvo_testkit::CommandOptions options;
    // The PIN travels in the environment, so it does not show in the tool's argument list.
    options.env = {{"JVO_TESTCARD_PIN", userPin}};
    const jvo_testkit::CommandResult r =
        jvo_testkit::RunCommand({"pkcs11-tool", "--module", module, "--token-label", label, "--login", "--pin",
                                 "env:JVO_TESTCARD_PIN", "--write-object", object.second, "--type", object.first, "--id",
                                 "f0f0", "--label", "fuzz"},
                                options);
    if (r.exitCode != 0) {
      std::fprintf(stderr, "pkcs11-tool failed: %s\n", r.err.c_str());
      std::abort();
    }
  }
  return jvo_testkit::ReadFile(f + "signer.pem");
}

bool Start(const Exports& exports, const std::string& certificatePem) {
  g_exports = exports;
  g_certificate = JsonContent(certificatePem);
  return g_exports.initialize() == 0;
}

int JsonFuzzOne(const uint8_t* data, size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  // Cut before the card check, so that it judges the same bytes the library reads through c_str().
  const size_t nul = request.find('\0');
  if (nul != std::string::npos) request.resize(nul);  // a C string ends there
  // The search resumes after the inserted text, so the certificate itself is not scanned again.
  for (size_t at = request.find("@CERT@"); at != std::string::npos; at = request.find("@CERT@", at + g_certificate.size()))
    request.replace(at, 6, g_certificate);
  if (ChangesTheCard(request)) return 0;

  // The host's way: a size query, then too small a buffer, then one of the size asked for.
  int needed = -7;
  // The -7 put in needed shows afterwards whether the call wrote a size at all.
  const long asked = g_exports.processJson(request.c_str(), nullptr, &needed);
  if (asked == 0) {
    Check(needed >= 1, "a reply's size");
    // The size counts the closing NUL: for the reply {} needed is 3, small is 2 and the NUL
    // belongs at index 2. The 'Z' fill reveals a write by the refused call.
    std::vector<char> buffer(static_cast<size_t>(needed) + 1, 'Z');
    int small = needed - 1;
    Check(g_exports.processJson(request.c_str(), buffer.data(), &small) == PKI_E_BUFFER_TOO_SMALL_C, "too small a buffer");
    Check(small == needed && buffer[0] == 'Z', "too small a buffer is left untouched");
    int exact = needed;
    // The request has now run three times, so its reply must keep the same length from run to run.
    Check(g_exports.processJson(request.c_str(), buffer.data(), &exact) == 0, "the reply");
    Check(exact == needed && buffer[static_cast<size_t>(needed) - 1] == '\0', "the reply fills the buffer");
    Json::Reader reader;
    Json::Value reply;
    // The end pointer leaves out the closing NUL, which is not part of the JSON.
    Check(reader.parse(buffer.data(), buffer.data() + needed - 1, reply) && reply.isObject(), "the reply is an object");
  } else if (asked == PKI_E_INVALIDARG) {
    Check(needed == -7 || needed == 1, "a refusal's size");  // refused before the engine: untouched
  } else {
    Check(needed == 1, "a refusal's size");
  }
  // The error text stays bounded.
  int errorSize = 0;
  Check(g_exports.getError(nullptr, &errorSize) == 0, "the error text");
  // At least 1 even for an empty text, for its NUL; at most 262144 + 4096 = 266240 bytes.
  Check(errorSize >= 1 && errorSize <= kLargestErrorText, "the error text's size");
  return 0;
}

}  // namespace json_fuzz
