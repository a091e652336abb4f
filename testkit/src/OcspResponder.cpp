/*
 * Drives the `openssl ocsp` command in two ways: as a live responder on a local port, and offline,
 * where a request file is turned into a response file. Both take their responder options from
 * OcspResponderArgs, given a spec that OcspSpec can fill from the test PKI. The one-shot commands
 * go through Must, which throws with the command's output when it fails, while
 * OcspResponder::Start reports failure by returning false.
 */
#include "jvo_testkit/OcspResponder.h"

#include <stdexcept>

namespace jvo_testkit {

namespace {

CommandResult Must(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {}) {
  CommandOptions options;
  options.env = env;
  CommandResult r = RunCommand(argv, options);
  if (r.exitCode != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("OcspResponder: " + cmd + "failed (" + std::to_string(r.exitCode) +
                             "):\n" + r.out + r.err);
  }
  return r;
}

std::vector<std::string> RequestArgs(const std::string& issuerPem,
                                     const std::vector<std::string>& certPems,
                                     const std::string& digest) {
  // The digest and the issuer must come before the -cert options: openssl applies them to the
  // certificates that follow when it builds the IDs to ask about.
  std::vector<std::string> args = {"openssl", "ocsp", "-" + digest, "-issuer", issuerPem};
  for (const auto& cert : certPems) args.insert(args.end(), {"-cert", cert});
  return args;
}

}  // namespace

// The signer is named apart from the CA, so a response can be signed by a delegated responder;
// pass the same name twice for a CA that answers for itself.
OcspResponderSpec OcspSpec(const TestPki& pki, const std::string& signer, const std::string& ca) {
  OcspResponderSpec spec;
  spec.index = pki.CaIndex(ca);
  spec.caCert = pki.Get(ca).certPem;
  spec.signerCert = pki.Get(signer).certPem;
  spec.signerKey = pki.Get(signer).keyPem;
  return spec;
}

std::vector<std::string> OcspResponderArgs(const OcspResponderSpec& spec) {
  std::vector<std::string> args = {"-index", spec.index,     "-CA",  spec.caCert,
                                   "-rsigner", spec.signerCert, "-rkey", spec.signerKey};
  // Minutes win over days: minutes 5 with days 7 gives only "-nmin 5". With neither above zero no
  // option is passed, and openssl then leaves nextUpdate out of the response.
  if (spec.minutes > 0) {
    args.insert(args.end(), {"-nmin", std::to_string(spec.minutes)});
  } else if (spec.days > 0) {
    args.insert(args.end(), {"-ndays", std::to_string(spec.days)});
  }
  if (spec.byKey) args.push_back("-resp_key_id");
  if (spec.noCerts) args.push_back("-resp_no_certs");
  args.insert(args.end(), spec.extraArgs.begin(), spec.extraArgs.end());
  return args;
}

bool OcspResponder::Start(const OcspResponderSpec& spec) {
  // A free port may be taken between the check and the bind: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    m_port = FreePort();
    std::vector<std::string> argv = {"openssl", "ocsp", "-port", std::to_string(m_port)};
    const std::vector<std::string> rest = OcspResponderArgs(spec);
    argv.insert(argv.end(), rest.begin(), rest.end());
    CommandOptions options;
    if (!spec.fakeTime.empty()) options.env = FakeTimeEnv(spec.fakeTime);
    if (m_server.Start(argv, options, m_logDir) && WaitUntilListening()) return true;
    // Also reached when the process started but never reported its socket, so it must end before
    // the next attempt starts another on a new port.
    m_server.Stop();
  }
  return false;
}

bool OcspResponder::WaitUntilListening() const {
  // Never probe it with a bare connection: after a connection that closes
  // without a request, `openssl ocsp` (3.0) spins and serves no one else.
  // It reports its listening socket instead.
  return m_server.WaitForOutput("waiting for OCSP client connections");
}

std::string FetchOcspResponse(const std::string& url, const std::string& issuerPem,
                              const std::vector<std::string>& certPems, const std::string& outPath,
                              const std::string& digest) {
  std::vector<std::string> argv = RequestArgs(issuerPem, certPems, digest);
  // With -noverify the response is saved without a check of its signature, so a test can also
  // fetch one that would not verify.
  argv.insert(argv.end(), {"-url", url, "-noverify", "-timeout", "20", "-respout", outPath});
  Must(argv);
  return ReadFile(outPath);
}

std::string MakeOcspResponse(const OcspResponderSpec& spec, const std::string& issuerPem,
                             const std::vector<std::string>& certPems, const std::string& outPath,
                             const std::string& fakeTime) {
  // The request stays next to the response: "a.der" leaves "a.der.req".
  const std::string request = outPath + ".req";
  std::vector<std::string> ask = RequestArgs(issuerPem, certPems, "sha1");
  // Without a nonce in the request there is none for the response to repeat.
  ask.insert(ask.end(), {"-no_nonce", "-reqout", request});
  Must(ask);

  std::vector<std::string> answer = {"openssl", "ocsp", "-reqin", request, "-respout", outPath};
  const std::vector<std::string> rest = OcspResponderArgs(spec);
  answer.insert(answer.end(), rest.begin(), rest.end());
  // Only the answering step runs under the fake time, since that is where the response gets its
  // times; the request holds none.
  Must(answer, fakeTime.empty() ? std::map<std::string, std::string>{} : FakeTimeEnv(fakeTime));
  return ReadFile(outPath);
}

std::string OcspResponseText(const std::string& derPath) {
  return Must({"openssl", "ocsp", "-respin", derPath, "-resp_text", "-noverify"}).out;
}

}  // namespace jvo_testkit
