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
  // does not come up. maxConnections: the broker's --max-connections (0: its own default, 27),
  // for all the programs that use the TPM at once (tpm2-pkcs11 takes two from C_Initialize to
  // C_Finalize).
  TpmToken(const std::string& label, const std::string& userPin, const std::string& soPin, int maxConnections = 0);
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
  // Starts another program of the laptop's that keeps tpm2-pkcs11 started (as a browser through
  // p11-kit does: its C_Initialize, two of the broker's connections) until it is stopped; whether
  // its start worked.
  bool StartOtherProgram(Server& program) const;
  // How many connections the broker holds for its clients now (its descriptors beyond those it
  // had with none).
  int Connections() const;
  // Waits until the broker holds this many connections, at most timeoutMs; whether it does.
  bool WaitForConnections(int count, int timeoutMs) const;

 private:
  void StartTpm();
  void StartBroker();
  // Runs a TPM tool through the broker; the failure names what the processes said.
  CommandResult Tpm(const std::vector<std::string>& argv) const;
  // Until the TPM answers through the broker (tpm2_getrandom), at most 20 s.
  void WaitForTpm();
  // The broker's descriptors when its clients have gone: the count that stays for 200 ms.
  int IdleDescriptors() const;

  TempDir m_dir;
  std::string m_label;
  std::string m_userPin;
  int m_port = 0;
  int m_controlPort = 0;
  int m_maxConnections = 0;
  int m_idleDescriptors = 0;
  Server m_tpm;
  Server m_bus;
  Server m_broker;
  ScopedEnv m_env;
};

}  // namespace jvo_testkit
