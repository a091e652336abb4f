#include "jvo_testkit/OpenScCard.h"

#include <netinet/in.h>
#ifdef JVO_HAVE_PCSCLITE
#include <PCSC/winscard.h>
#endif
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace jvo_testkit {

namespace {

constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
constexpr const char* kNickname = "holder";
// pcscd and the card end with the test process (SIGTERM when it dies), also when it crashes
// before it can stop them.
const std::vector<std::string> kOrphanGuard = {"setpriv", "--pdeathsig", "TERM"};

std::string Pcscd() { return FileExists("/usr/sbin/pcscd") ? "/usr/sbin/pcscd" : Which("pcscd"); }

// Whether both ports can be bound on every address, as vpcd binds them (one per reader).
bool PortPairFree(int port) {
  for (int p : {port, port + 1}) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(p));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    if (!free) return false;
  }
  return true;
}

int FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = FreePort();
    if (port < 65535 && PortPairFree(port)) return port;
  }
  throw std::runtime_error("OpenScCard: no two free ports in a row");
}

// A listening socket at path, left open across exec: pcscd takes it over as systemd would hand it
// one (LISTEN_FDS), so that it serves this path instead of the system's /run/pcscd/pcscd.comm.
int ListeningSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("OpenScCard: socket path too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 64) != 0) {
    if (s >= 0) close(s);
    throw std::runtime_error("OpenScCard: cannot listen on " + path);
  }
  return s;
}

// How pcscd gets a /run of its own, where it keeps its pid file (it writes /run/pcscd/pcscd.pid
// and removes it at exit whatever socket it serves), and a driver folder without the machine's
// USB reader drivers: a private mount namespace, as root or in a user namespace of its own.
// Empty when neither is allowed: pcscd then runs beside the system's.
std::string Namespace() {
  const std::string mounts = "mount -t tmpfs -o size=1m jvo-pcscd /run && mount -t tmpfs -o size=1m jvo-pcscd "
                             "/usr/lib/pcsc/drivers";
  for (const char* prefix : {"unshare --mount --propagation private", "unshare --mount --map-root-user"}) {
    CommandOptions options;
    options.timeoutSeconds = 10;
    if (RunShell(std::string(prefix) + " /bin/sh -c '" + mounts + "' 2>/dev/null", options).exitCode == 0)
      return std::string(prefix) + " /bin/sh -c '" + mounts + " && exec \"$0\" \"$@\"'";
  }
  return "";
}

}  // namespace

// pcscd's own view of the card's reader (the first it lists): whether it found a card there, and
// how often it saw one come or go.
OpenScCard::ReaderView OpenScCard::Reader() {
  ReaderView view;
#ifdef JVO_HAVE_PCSCLITE
  SCARDCONTEXT context;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return view;
  DWORD length = 0;
  if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 1) {
    std::vector<char> names(length);
    SCARD_READERSTATE reader{};
    reader.szReader = names.data();
    reader.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS &&
        SCardGetStatusChange(context, 0, &reader, 1) == SCARD_S_SUCCESS) {
      view.read = true;
      view.present = (reader.dwEventState & SCARD_STATE_PRESENT) != 0;
      view.events = static_cast<unsigned>(reader.dwEventState >> 16);
    }
  }
  SCardReleaseContext(context);
#endif
  return view;
}

std::string OpenScCard::Module() { return JVO_OPENSC_MODULE; }

long OpenScCard::CardEvents() {
  const ReaderView view = Reader();
  return view.read ? static_cast<long>(view.events) : -1;
}

std::string OpenScCard::Missing() {
  std::vector<std::string> missing;
  if (Pcscd().empty()) missing.push_back("pcscd (package pcscd)");
  if (!FileExists(kVpcdDriver)) missing.push_back(std::string(kVpcdDriver) + " (package vsmartcard-vpcd)");
  if (!FileExists(Module())) missing.push_back(Module() + " (package opensc-pkcs11)");
  if (Which("pkcs11-tool").empty()) missing.push_back("pkcs11-tool (package opensc)");
  for (const char* tool : {"certutil", "pk12util"})
    if (Which(tool).empty()) missing.push_back(std::string(tool) + " (package libnss3-tools)");
  if (std::string(JVO_VIRTUAL_CAC_PATH).empty() || !FileExists(JVO_VIRTUAL_CAC_PATH))
    missing.push_back("the virtual card jvo_virtual_cac (built when libcacard-dev is installed)");
#ifndef JVO_HAVE_PCSCLITE
  missing.push_back("the PC/SC client library (built with libpcsclite-dev installed)");
#endif
  std::string text;
  for (const std::string& m : missing) text += (text.empty() ? "" : ", ") + m;
  return text;
}

OpenScCard::OpenScCard(const PkiCert& holder, const std::string& pin, Start start)
    : m_dir("jvo-opensc"), m_pin(pin) {
  const std::string missing = Missing();
  if (!missing.empty()) throw std::runtime_error("OpenScCard: missing " + missing);

  // The card's contents: the holder's certificate and key in an NSS database whose password is
  // the PIN.
  const std::string pinFile = m_dir / "pin.txt";
  WriteFile(pinFile, pin + "\n");
  RunOk({"mkdir", m_dir / "nss"});
  RunOk({"certutil", "-N", "-d", "sql:" + (m_dir / "nss"), "-f", pinFile});
  RunOk({"openssl", "pkcs12", "-export", "-in", holder.certPem, "-inkey", holder.keyPem, "-name", kNickname,
         "-passout", "pass:card", "-out", m_dir / "holder.p12"});
  RunOk({"pk12util", "-i", m_dir / "holder.p12", "-d", "sql:" + (m_dir / "nss"), "-k", pinFile, "-W", "card"});

  // The reader: vpcd listens for the card on a port and the next one (its two readers).
  m_port = FreePortPair();
  RunOk({"mkdir", m_dir / "readers"});
  RunOk({"cp", kVpcdDriver, m_dir / "libifdvpcd.so"});
  std::ostringstream conf;
  conf << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:" << m_port << "\nLIBPATH " << (m_dir / "libifdvpcd.so")
       << "\nCHANNELID " << m_port << "\n";
  WriteFile(m_dir / "readers/vpcd", conf.str());

  // A card in the reader when pcscd starts: it knocks until vpcd listens, and is in before pcscd
  // first looks (pcscd then counts no event). That race is nearly always won; a lost one starts
  // both again.
  for (int attempt = 1; start == Start::InReaderAtStart; ++attempt) {
    StartCard(true);
    StartPcscd();
    WaitFor(true, nullptr);
    if (CardEvents() == 0) return;
    if (attempt == 5) throw std::runtime_error("OpenScCard: pcscd does not find the card in at its start:\n" + Log());
    m_card.Stop();
    m_pcscd.Stop();
  }
  StartPcscd();

  // Otherwise the card goes in once pcscd shows the reader empty, as into a reader in use: a card
  // that is in the reader when pcscd first looks counts as no event, and a PC/SC client that first
  // saw the reader with the count 0 is not told of a card taken out and put back between two of
  // its looks (pcsc-lite 1.9.9): OpenSC's module then keeps the dead card handle.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ReaderView empty = Reader();
  while (!empty.read || empty.present) {
    if (std::chrono::steady_clock::now() > deadline || !m_pcscd.Running())
      throw std::runtime_error("OpenScCard: pcscd shows no empty reader; it said:\n" + Log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    empty = Reader();
  }
  StartCard();
  WaitFor(true, &empty);
}

void OpenScCard::StartPcscd() {
  const std::string socketPath = m_dir / "pcscd.comm";
  unlink(socketPath.c_str());
  const int listener = ListeningSocket(socketPath);
  const std::string fd = std::to_string(listener);
  const std::string takeOver = listener == 3 ? "" : "exec 3<&" + fd + " " + fd + "<&-; ";
  const bool started = m_pcscd.Start(
      {"/bin/sh", "-c",
       takeOver + "LISTEN_FDS=1 LISTEN_PID=$$ exec " + kOrphanGuard[0] + " " + kOrphanGuard[1] + " " +
           kOrphanGuard[2] + " " + Namespace() + " " + Pcscd() + " --foreground --config \"" +
           (m_dir / "readers") + "\""},
      {}, m_dir.path());
  close(listener);
  if (!started) throw std::runtime_error("OpenScCard: cannot start pcscd");
  m_env.Set("PCSCLITE_CSOCK_NAME", socketPath.c_str());
}

OpenScCard::~OpenScCard() {
  m_card.Stop();
  m_pcscd.Stop();
}

void OpenScCard::StartCard(bool early) {
  std::vector<std::string> argv = kOrphanGuard;
  argv.insert(argv.end(), {JVO_VIRTUAL_CAC_PATH, m_dir / "nss", kNickname, std::to_string(m_port)});
  if (early) argv.push_back("early");
  if (!m_card.Start(argv, {}, m_dir.path()) || (early && !m_card.WaitForOutput("card waiting")))
    throw std::runtime_error("OpenScCard: cannot start the card:\n" + m_card.Log());
}

void OpenScCard::TakeOut() {
  const ReaderView before = Reader();
  m_card.Stop();
  WaitFor(false, &before);
}

void OpenScCard::PutBack() {
  const ReaderView before = Reader();
  StartCard();
  WaitFor(true, &before);
}

void OpenScCard::RestartPcscd(const std::function<void()>& meanwhile) {
  // The card leaves with vpcd's connection; it is in again when pcscd first looks, as a card that
  // stayed in the reader. A lost race (the card came in after pcscd's first look) still ends with
  // the card in.
  m_pcscd.Stop();
  m_card.Stop();
  if (meanwhile) meanwhile();
  StartCard(true);
  StartPcscd();
  WaitFor(true, nullptr);
}

bool OpenScCard::Present() const {
  return Tool({"--list-slots"}).out.find("token label") != std::string::npos;
}

void OpenScCard::WaitFor(bool present, const ReaderView* before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // As a card holder's card: out until pcscd itself saw it go, in until it saw it come.
  auto pcscdSawIt = [&] {
    if (!before || !before->read) return true;
    const ReaderView now = Reader();
    return now.read && now.present == present && now.events != before->events;
  };
  while (!pcscdSawIt() || Present() != present) {
    if (std::chrono::steady_clock::now() > deadline || !m_pcscd.Running() || (present && !m_card.Running()))
      throw std::runtime_error(std::string("OpenScCard: the token did not ") + (present ? "come" : "go") +
                               "; pcscd and the card said:\n" + Log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

CommandResult OpenScCard::Tool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pkcs11-tool", "--module", Module()};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions options;
  options.env["JVO_OPENSC_PIN"] = m_pin;
  options.timeoutSeconds = 60;
  return RunCommand(argv, options);
}

std::string OpenScCard::Log() const { return m_pcscd.Log() + m_card.Log(); }

}  // namespace jvo_testkit
