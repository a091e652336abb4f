// One JSON request through the PKI library's exported JVOpki_ProcessJSON with the caller-buffer
// protocol, over a SoftHSM2 token holding a certificate and its key, shared by the libFuzzer
// target and the test that replays what it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace json_fuzz {

// The exports the run calls (statically linked in the fuzzer, bound by name in the test).
struct Exports {
  long (*initialize)();
  long (*processJson)(const char*, char*, int*);
  long (*getError)(char*, int*);
};

// The token's certificate and key: a CA and an end-entity certificate made with openssl in
// folder, the key pair and the certificate written to the token labelled label (the test kit's
// card, reached through the module the settings file names). Returns the certificate's PEM.
std::string SeedCard(const std::string& folder, const std::string& label, const std::string& userPin);

// Starts the library and keeps the certificate for the inputs; false when it does not start.
bool Start(const Exports& exports, const std::string& certificatePem);

// One input as a request; "@CERT@" in it stands for the card certificate's PEM (as JSON string
// content). Requests that would write or remove card objects (CreateKey, InstallCert,
// DeleteCerts, DeleteKeys) are not run. Aborts when an answer breaks the interface's contract.
int JsonFuzzOne(const uint8_t* data, size_t size);

}  // namespace json_fuzz
