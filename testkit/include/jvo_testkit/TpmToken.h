// A key in the machine's TPM, as a Linux laptop has it: a software TPM 2.0 (swtpm) on two TCP
// ports in a row of the test's own on 127.0.0.1 (commands, control), its access broker tpm2-abrmd on a private D-Bus session
// bus (dbus-daemon) of the test, and tpm2-pkcs11's store in a temporary folder holding one token
// (tpm2_ptool init and addtoken). The TPM's dictionary-attack protection is set to tolerate the
// tests' failures (1000 tries, 1 s to recover): a killed TPM counts one failure at its next start.
//
// A TpmToken points tpm2-pkcs11 and the TPM tools of this process at them (TPM2_PKCS11_STORE,
// TPM2_PKCS11_TCTI, TPM2TOOLS_TCTI, DBUS_SESSION_BUS_ADDRESS; their logs silenced) while it lives;
// child processes inherit that. One TpmToken per test process at a time.
#pragma once

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace jvo_testkit {

class TpmToken {
 public:
  // What this machine lacks for the TPM (a program or the module), named with its Debian package;
  // empty when nothing is missing.
  static std::string Missing();
  // tpm2-pkcs11's module.
  static std::string Module();

  // Starts the TPM, the broker and the store with a token of this label and PINs; returns when
  // pkcs11-tool shows the token. Throws std::runtime_error, with what the processes said, when it
  // does not come up.
  TpmToken(const std::string& label, const std::string& userPin, const std::string& soPin);
  ~TpmToken();
  TpmToken(const TpmToken&) = delete;
  TpmToken& operator=(const TpmToken&) = delete;

  const std::string& Label() const { return m_label; }
  // The holder's RSA or EC key (PEM) and certificate, put on the token with tpm2_ptool (import,
  // addcert) under this CKA_ID (hex) and key label.
  void Import(const PkiCert& holder, const std::string& idHex, const std::string& keyLabel) const;

  // Kills the TPM (SIGKILL, as a TPM that is gone), and starts it again on its state; Start
  // returns when the TPM answers through the broker again.
  void Kill();
  void Start();
  bool Running() const { return m_tpm.Running(); }

  // pkcs11-tool --module <tpm2-pkcs11> args; "--pin", "env:JVO_TPM_PIN" passes the user PIN.
  CommandResult Tool(const std::vector<std::string>& args) const;
  // "--token-label L --login --pin env:JVO_TPM_PIN", for Tool.
  std::vector<std::string> Login() const;
  // What the TPM, the bus and the broker wrote so far.
  std::string Log() const;

 private:
  void StartTpm();
  void StartBroker();
  // Runs a TPM tool through the broker; the failure names what the processes said.
  CommandResult Tpm(const std::vector<std::string>& argv) const;
  // Until the TPM answers through the broker (tpm2_getrandom), at most 20 s.
  void WaitForTpm();

  TempDir m_dir;
  std::string m_label;
  std::string m_userPin;
  int m_port = 0;
  int m_controlPort = 0;
  Server m_tpm;
  Server m_bus;
  Server m_broker;
  ScopedEnv m_env;
};

}  // namespace jvo_testkit
