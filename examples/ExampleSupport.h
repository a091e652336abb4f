// What the example programs share: steps that a Ctrl-C can end cleanly, checks by third-party
// tools that print their verdict, and the time-stamp check of a signed CMS.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace jvo_example {

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// Ctrl-C, SIGTERM and SIGHUP only mark the run; Checkpoint ends it.
void InstallSignalHandlers();
// Between steps: a signal ends the run through the destructors, which stop the servers and
// remove the temporary files.
void Checkpoint();
// A numbered step, after a checkpoint.
void Step(const std::string& text);
void Say(const std::string& text);

// The folder of this program, where the build links OpenSSL's PKCS#11 engine.
std::string ProgramFolder();

// Runs a checker, shows its command line and the lines that carry its verdict; throws unless it
// exits 0 and says `verdict`.
void Check(const std::vector<std::string>& argv, const std::string& verdict);

// The signed CMS in `cms` has one signer with one signature time stamp, and `openssl ts -verify`
// accepts the token over the SHA-256 of the signature value; files go to the folder `work`.
void CheckSignatureTimeStamp(const std::string& cms, const std::string& work, const std::string& tsaCaFile);

}  // namespace jvo_example
