/*
 * Runs a software TPM behind a D-Bus bus and a tpm2-abrmd broker of its own, and sets up a PKCS#11
 * token in it for tests. The constructor starts bus, TPM and broker in this order, waits until a
 * command gets through the whole chain, and only then creates the token. Kill takes away just the
 * TPM process, and Start brings it back with the same ports and state directory, so the token
 * survives. Connections are counted through the broker's open descriptors, measured against a
 * baseline taken while it is idle.
 */
#include "jvo_testkit/TpmToken.h"

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace jvo_testkit {

namespace {

// The TPM, the bus and the broker end with the test process (SIGTERM when it dies), also when it
// crashes before it can stop them.
const std::vector<std::string> kOrphanGuard = {"setpriv", "--pdeathsig", "TERM"};
// Sends the tpm2 tools and the PKCS#11 module through the broker on the session bus, not straight
// to the TPM's port.
constexpr const char* kTcti = "tabrmd:bus_type=session";

// The fixed path is tried first because the PATH of an ordinary user often lacks /usr/sbin.
// Missing takes an empty result as not installed.
std::string Program(const std::string& name, const char* sbin) {
  return FileExists(sbin) ? sbin : Which(name);
}

std::string Broker() { return Program("tpm2-abrmd", "/usr/sbin/tpm2-abrmd"); }

// A port whose next one is free too: the swtpm TCTI of the broker reaches the TPM's control
// channel on the command port + 1.
int FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = FreePort();
    // Port 65535 has no next port.
    if (port >= 65535) continue;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port + 1));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is the test for the second port: for 40000 it tries 40001. The probe socket is
    // closed at once, so that swtpm can bind the port itself.
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    if (free) return port;
  }
  throw std::runtime_error("TpmToken: no two free ports in a row");
}

// setpriv replaces itself with the given program, so the process keeps its pid. Kill and the
// descriptor counts rely on that pid being the program's own.
std::vector<std::string> Guarded(std::vector<std::string> argv) {
  argv.insert(argv.begin(), kOrphanGuard.begin(), kOrphanGuard.end());
  return argv;
}

}  // namespace

std::string TpmToken::Module() { return JVO_TPM_MODULE; }

std::string TpmToken::Missing() {
  // Collects everything that is absent, so that one message names all packages to install. An
  // empty result means that the constructor can go on.
  std::vector<std::string> missing;
  for (const char* tool : {"swtpm", "swtpm_setup"})
    if (Which(tool).empty()) missing.push_back(std::string(tool) + " (package swtpm, swtpm-tools)");
  if (Broker().empty()) missing.push_back("tpm2-abrmd (package tpm2-abrmd)");
  if (Which("dbus-daemon").empty()) missing.push_back("dbus-daemon (package dbus-daemon)");
  if (Which("tpm2_ptool").empty()) missing.push_back("tpm2_ptool (package libtpm2-pkcs11-tools)");
  for (const char* tool : {"tpm2_getrandom", "tpm2_dictionarylockout"})
    if (Which(tool).empty()) missing.push_back(std::string(tool) + " (package tpm2-tools)");
  if (!FileExists(Module())) missing.push_back(Module() + " (package libtpm2-pkcs11-1)");
  if (!FileExists(JVO_TABRMD_TCTI)) missing.push_back(std::string(JVO_TABRMD_TCTI) + " (package libtss2-tcti-tabrmd0)");
  if (Which("pkcs11-tool").empty()) missing.push_back("pkcs11-tool (package opensc)");
  std::string text;
  for (const std::string& m : missing) text += (text.empty() ? "" : ", ") + m;
  return text;
}

TpmToken::TpmToken(const std::string& label, const std::string& userPin, const std::string& soPin,
                   int maxConnections)
    : m_dir("jvo-tpm"), m_label(label), m_userPin(userPin), m_maxConnections(maxConnections) {
  const std::string missing = Missing();
  if (!missing.empty()) throw std::runtime_error("TpmToken: missing " + missing);
  RunOk({"mkdir", m_dir / "state", m_dir / "store"});
  // Chosen once for the life of the object: the broker gets the port on its command line, and a
  // TPM started again must be found there.
  m_port = FreePortPair();
  m_controlPort = m_port + 1;

  // A session bus of the test's own, which anybody may use (the broker may run as root).
  WriteFile(m_dir / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
                (m_dir / "bus") +
                "</listen><auth>EXTERNAL</auth>\n"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
  // With --nofork the daemon stays the process that m_bus started, so m_bus can stop it.
  if (!m_bus.Start(Guarded({"dbus-daemon", "--nofork", "--config-file=" + (m_dir / "bus.conf")}), {}, m_dir.path()))
    throw std::runtime_error("TpmToken: cannot start dbus-daemon");
  // The socket file shows that the daemon listens. The wait lasts about 5 seconds at most (500
  // times 10 ms) and raises no error of its own.
  for (int i = 0; i < 500 && !FileExists(m_dir / "bus"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Must come before the broker and the tools start: they find the bus, the token store and the
  // broker through these variables.
  m_env.Set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_dir / "bus")).c_str());
  m_env.Set("TPM2_PKCS11_STORE", (m_dir / "store").c_str());
  m_env.Set("TPM2_PKCS11_TCTI", kTcti);
  m_env.Set("TPM2TOOLS_TCTI", kTcti);
  // The TSS and the module write their errors to standard error; a test reads codes.
  m_env.Set("TSS2_LOG", "all+none");
  m_env.Set("TPM2_PKCS11_LOG_LEVEL", "0");

  StartTpm();
  StartBroker();
  WaitForTpm();
  // A killed TPM counts one failed authorisation at its next start, and three lock it.
  Tpm({"tpm2_dictionarylockout", "--setup-parameters", "--max-tries=1000", "--recovery-time=1",
       "--lockout-recovery-time=1", "--clear-lockout"});
  // Has to precede addtoken: it creates the primary object under which the token is placed, the
  // first in a new store and hence --pid=1.
  Tpm({"tpm2_ptool", "init", "--path=" + (m_dir / "store")});
  Tpm({"tpm2_ptool", "addtoken", "--pid=1", "--label=" + label, "--userpin=" + userPin, "--sopin=" + soPin,
       "--path=" + (m_dir / "store")});
  // Asks the PKCS#11 module itself, since that is the way the tests will see the token.
  const CommandResult slots = Tool({"--list-token-slots"});
  if (slots.out.find(label) == std::string::npos)
    throw std::runtime_error("TpmToken: tpm2-pkcs11 shows no token " + label + ":\n" + slots.out + slots.err + Log());
  // Taken last, after the setup commands have ended, so that their connections do not count in the
  // baseline.
  m_idleDescriptors = IdleDescriptors();
}

TpmToken::~TpmToken() {
  // The broker is a client of both the TPM and the bus, so it goes first.
  m_broker.Stop();
  m_tpm.Stop();
  m_bus.Stop();
}

void TpmToken::StartTpm() {
  // The state directory is the same at each start, which is how keys outlast a Kill. The flags
  // make swtpm ready for commands without an initialisation over the control channel or a startup
  // command from a client.
  if (!m_tpm.Start(Guarded({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + (m_dir / "state"), "--server",
                            "type=tcp,port=" + std::to_string(m_port) + ",bindaddr=127.0.0.1", "--ctrl",
                            "type=tcp,port=" + std::to_string(m_controlPort) + ",bindaddr=127.0.0.1", "--flags",
                            "not-need-init,startup-clear"}),
                   {}, m_dir.path()) ||
      !m_tpm.WaitForPort(m_controlPort) || !m_tpm.WaitForPort(m_port))
    throw std::runtime_error("TpmToken: cannot start swtpm:\n" + Log());
}

void TpmToken::StartBroker() {
  std::vector<std::string> argv = {Broker(), "--session", "--flush-all",
                                   "--tcti=swtpm:host=127.0.0.1,port=" + std::to_string(m_port)};
  // tpm2-abrmd refuses to run as root without this option.
  if (geteuid() == 0) argv.push_back("--allow-root");
  // Zero or less leaves the broker's own limit in place.
  if (m_maxConnections > 0) argv.push_back("--max-connections=" + std::to_string(m_maxConnections));
  if (!m_broker.Start(Guarded(argv), {}, m_dir.path())) throw std::runtime_error("TpmToken: cannot start tpm2-abrmd");
}

void TpmToken::WaitForTpm() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    CommandOptions options;
    options.timeoutSeconds = 10;
    // A failure is expected while the broker is still starting, so the exit code is looked at here
    // instead of going through Tpm, which throws.
    if (RunCommand({"tpm2_getrandom", "--hex", "1"}, options).exitCode == 0) return;
    // Checked after a failed attempt, so at least one is made. The end of either process stops the
    // wait early. An attempt may itself take 10 seconds, so the wait can run past the 20.
    if (std::chrono::steady_clock::now() > deadline || !m_broker.Running() || !m_tpm.Running())
      throw std::runtime_error("TpmToken: the TPM does not answer through tpm2-abrmd:\n" + Log());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

CommandResult TpmToken::Tpm(const std::vector<std::string>& argv) const {
  CommandOptions options;
  options.timeoutSeconds = 60;
  const CommandResult r = RunCommand(argv, options);
  // The logs of all three servers go into the message, as the cause often lies there and not in
  // the tool's own output.
  if (r.exitCode != 0) throw std::runtime_error("TpmToken: " + argv[0] + " failed:\n" + r.out + r.err + Log());
  return r;
}

void TpmToken::Import(const PkiCert& holder, const std::string& idHex, const std::string& keyLabel) const {
  // keyPem is the path of a file, not the PEM text; the same holds for certPem below.
  const std::string key = holder.keyPem;
  const CommandResult text = RunCommand({"openssl", "pkey", "-in", key, "-noout", "-text"});
  // openssl prints an "ASN1 OID" line for a key on a named curve and none for an RSA key. Whatever
  // does not show both texts is imported as RSA.
  const std::string algorithm = text.out.find("Private-Key") != std::string::npos &&
                                        text.out.find("ASN1 OID") != std::string::npos
                                    ? "ecc"
                                    : "rsa";
  Tpm({"tpm2_ptool", "import", "--label=" + m_label, "--key-label=" + keyLabel, "--id=" + idHex,
       "--userpin=" + m_userPin, "--privkey=" + key, "--algorithm=" + algorithm, "--path=" + (m_dir / "store")});
  // addcert finds the key by its label, so the import has to come first.
  Tpm({"tpm2_ptool", "addcert", "--label=" + m_label, "--key-label=" + keyLabel, "--path=" + (m_dir / "store"),
       holder.certPem});
}

void TpmToken::Kill() {
  // SIGKILL leaves swtpm no chance to shut down in order, much like a power cut.
  if (m_tpm.Running()) kill(m_tpm.Pid(), SIGKILL);
  m_tpm.Stop();
}

void TpmToken::Start() {
  StartTpm();
  // The broker reconnects at its next command; when it went with the TPM, it starts anew.
  if (!m_broker.Running()) StartBroker();
  WaitForTpm();
  // Clears the failed authorisation that the TPM counts after a kill.
  Tpm({"tpm2_dictionarylockout", "--clear-lockout"});
  // The broker may be a new process or have opened its TPM connection again, so the old baseline
  // no longer holds.
  m_idleDescriptors = IdleDescriptors();
}

CommandResult TpmToken::Tool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pkcs11-tool", "--module", Module()};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions options;
  // Login refers to this variable as "env:JVO_TPM_PIN", which keeps the PIN off the command line.
  // Its arguments therefore work only through Tool. The exit code is left to the caller.
  options.env["JVO_TPM_PIN"] = m_userPin;
  options.timeoutSeconds = 60;
  return RunCommand(argv, options);
}

std::vector<std::string> TpmToken::Login() const {
  return {"--token-label", m_label, "--login", "--pin", "env:JVO_TPM_PIN"};
}

std::string TpmToken::Log() const { return m_tpm.Log() + m_bus.Log() + m_broker.Log(); }

namespace {

// The open descriptors of a process (0 when it is gone).
int Descriptors(int pid) {
  // The directory holds one entry for each open descriptor, besides "." and "..".
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return 0;
  int count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

}  // namespace

// Samples every 200 ms until two readings in a row agree, since the broker may still be closing
// the connections of clients that have ended. After 100 rounds, some 20 seconds, the last reading
// has to do.
int TpmToken::IdleDescriptors() const {
  int last = Descriptors(m_broker.Pid());
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int now = Descriptors(m_broker.Pid());
    if (now == last) return now;
    last = now;
  }
  return last;
}

bool TpmToken::StartOtherProgram(Server& program) const {
  // Loads the module in a separate process and then sleeps, so the module stays initialised there
  // while the test goes on. The flush matters: Python would hold back output to a pipe, and the
  // wait for STARTED would not see it.
  const std::string code =
      "import ctypes, sys, time\n"
      "rv = ctypes.CDLL(sys.argv[1]).C_Initialize(None)\n"
      "print('STARTED' if rv == 0 else 'FAILED 0x%x' % rv, flush=True)\n"
      "time.sleep(3600)\n";
  return program.Start(Guarded({"python3", "-c", code, Module()}), {}, m_dir.path()) &&
         program.WaitForOutput("STARTED", 20000);
}

// With a baseline of 14 and 16 descriptors now, the result is 2. This holds as long as a
// connection costs the broker one descriptor. When the broker is gone the result is negative.
int TpmToken::Connections() const { return Descriptors(m_broker.Pid()) - m_idleDescriptors; }

bool TpmToken::WaitForConnections(int count, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Waits for exactly this count, not for at least as many. The count is compared before the
  // clock, so even a timeout of 0 gets one try.
  while (Connections() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace jvo_testkit
