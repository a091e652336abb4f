/*
 * Gives the example programs their step output, signal handling and checks by outside tools. A
 * signal only sets g_signal; the next Step or Checkpoint turns it into an Interrupted exception,
 * so the stack unwinds normally. Check runs a command and throws unless it succeeds, and
 * CheckSignatureTimeStamp builds its openssl check on top of it.
 */
#include "ExampleSupport.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/Process.h"

namespace jvo_example {

namespace {

std::atomic<int> g_signal{0};
int g_step = 0;

// Does nothing but store the number, because very little may be done inside a signal handler.
void OnSignal(int signal) { g_signal = signal; }

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  // System calls that a signal breaks into are restarted where possible instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void Checkpoint() {
  if (g_signal) throw Interrupted();
}

void Step(const std::string& text) {
  Checkpoint();
  std::cout << "\n[" << ++g_step << "] " << text << std::endl;
}

void Say(const std::string& text) { std::cout << "    " << text << std::endl; }

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) throw std::runtime_error("cannot find the program's folder");
  // readlink adds no terminating zero, so the length comes from its result.
  const std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

void Check(const std::vector<std::string>& argv, const std::string& verdict) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  Say("$ " + line);
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv);
  // Tools differ in which stream carries the verdict, so both are searched.
  const std::string all = r.out + r.err;
  if (r.exitCode != 0 || all.find(verdict) == std::string::npos)
    throw std::runtime_error(argv[0] + " " + argv[1] + " refused it:\n" + all);
  Say(verdict);
}

void CheckSignatureTimeStamp(const std::string& cms, const std::string& work, const std::string& tsaCaFile) {
  const std::vector<jvo_testkit::CmsSignerParts> parts = jvo_testkit::CmsSigners(cms);
  if (parts.size() != 1 || parts[0].timeStamps.size() != 1)
    throw std::runtime_error("openssl asn1parse does not find one signer with one time stamp");
  const std::string value = work + "/signature-value.bin", token = work + "/timestamp.tst";
  jvo_testkit::WriteFile(value, parts[0].signature);
  jvo_testkit::WriteFile(token, parts[0].timeStamps[0]);
  const jvo_testkit::CommandResult digest = jvo_testkit::RunCommand({"openssl", "dgst", "-sha256", "-r", value});
  if (digest.exitCode != 0) throw std::runtime_error("openssl dgst failed: " + digest.err);
  // With -r the digest line starts with the hex value and a space, so the text before the first
  // space is the digest. -token_in tells openssl that the file is a bare token, not a whole
  // time-stamp response.
  Check({"openssl", "ts", "-verify", "-digest", digest.out.substr(0, digest.out.find(' ')), "-token_in", "-in", token,
         "-CAfile", tsaCaFile},
        "Verification: OK");
}

}  // namespace jvo_example
