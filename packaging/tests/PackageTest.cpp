// The product as its Debian package installs it, from the package's own files: unpacked with
// dpkg-deb -x into a temporary root that JVO_ROOT names and used as dpkg-deb leaves it (the files
// of the packages it depends on, the fonts among them, are the system's); run as a
// normal user (uid 65534 when the tests run as root, else the user who runs them; a home of its
// own) with SoftHSM2's own module named in the settings file; the PIN typed into the installed
// card manager's window on the test's X server. No file of the build takes part: the package is
// the file $JVO_PACKAGE names (scripts/test-all.sh sets it to the package it built); without it
// the tests are skipped.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../dialogs/tests/DialogsTestKit.h"
#include "NetworkSettings.h"
#include "PnwIniFile.h"
#include "jvo/Codec.h"
#include "jvo/net/HttpLimits.h"
#include "jvo/net/JVOHttpClient.h"
#include "jvo_testkit/CmsParts.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TsaServer.h"

namespace package_test {

namespace {

namespace tk = jvo_testkit;
namespace dt = dialogs_test;

// Run as root, the tests run the product as this user, who owns none of the installed files.
const char kOtherUser[] = "65534";
const char kLabel[] = "Packaged Card";
const char kUserPin[] = "24682468";
const char kSoPin[] = "13571357";
const char kKeyId[] = "5a5a";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The package under test ("" when none is named).
std::string PackageFile() {
  const char* set = getenv("JVO_PACKAGE");
  return set ? set : "";
}

bool AsRoot() { return geteuid() == 0; }

// The temporary folder of the test program (a private one under the test guard).
std::string TempFolder() {
  const char* set = getenv("TMPDIR");
  return set && *set ? set : "/tmp";
}

// Hands a test's file (recursive: a folder and everything in it) to the user who runs the
// product; a normal user running the tests owns it already.
void GiveToUser(const std::string& path, bool recursive = false) {
  if (!AsRoot()) return;
  std::vector<std::string> command = {"chown"};
  if (recursive) command.push_back("-R");
  command.insert(command.end(), {std::string(kOtherUser) + ":" + kOtherUser, path});
  tk::RunOk(command);
}

// Each test starts with it: without a package named the tests have nothing to test.
#define REQUIRE_PACKAGE()                                                                        \
  if (PackageFile().empty())                                                                     \
  GTEST_SKIP() << "JVO_PACKAGE names no package (scripts/package.sh builds one; scripts/test-all.sh " \
                  "runs these tests with the package it built)"

// The package unpacked, the card, the PKI, the time-stamp authority and the user's folders:
// made once for the program.
class Installation {
 public:
  static Installation& Get() {
    static Installation installation;
    return installation;
  }

  const std::string& Package() const { return m_package; }
  const std::string& Root() const { return m_root; }
  std::string Lib() const { return m_root + "/usr/lib/jvo"; }
  const std::string& Home() const { return m_home; }
  const std::string& Work() const { return m_work; }
  tk::TestPki& Pki() { return *m_pki; }
  const tk::PkiCert& Signer() const { return *m_signer; }
  const tk::TsaServer& Tsa() const { return *m_tsa; }
  const tk::NssDatabase& Nss() const { return *m_nss; }
  std::string Display() const { return dt::XServer::Get().display(); }

  // argv run as the user with nothing of this process's environment but the variables named
  // (a server started so still dies with the test program: the change of user would clear that),
  // less those in `unset`.
  std::vector<std::string> AsUser(const std::vector<std::string>& argv,
                                  const std::map<std::string, std::string>& extra = {},
                                  const std::vector<std::string>& unset = {}) const {
    std::vector<std::string> command;
    if (AsRoot())
      command = {"setpriv", std::string("--reuid=") + kOtherUser, std::string("--regid=") + kOtherUser,
                 "--clear-groups", "--pdeathsig=keep"};
    command.insert(command.end(), {"env", "-i"});
    std::map<std::string, std::string> env = {{"HOME", m_home},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"LANG", "C.UTF-8"},
                                              {"DISPLAY", Display()},
                                              {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                              {"JVO_ROOT", m_root},
                                              {"SOFTHSM2_CONF", m_card->SoftHsmConf()},
                                              // the test's own (Qt's runtime folder goes there)
                                              {"TMPDIR", TempFolder()}};
    for (const auto& kv : extra) env[kv.first] = kv.second;
    for (const std::string& name : unset) env.erase(name);
    for (const auto& kv : env) command.push_back(kv.first + "=" + kv.second);
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  }

  // A C program of this folder compiled against the installed headers alone.
  std::string Compile(const std::string& source) const {
    const std::string binary = m_work + "/" + source.substr(0, source.rfind('.'));
    const tk::CommandResult r =
        tk::RunCommand({"cc", "-std=c99", "-Wall", "-Werror", "-I" + m_root + "/usr/include",
                        std::string(JVO_SOURCE_DIR) + "/packaging/tests/" + source, "-o", binary, "-ldl"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return binary;
  }

 private:
  Installation() : m_dir("jvo-package") {
    m_package = PackageFile();
    if (!tk::FileExists(m_package)) throw std::runtime_error("JVO_PACKAGE: no file " + m_package);
    // Folders the user reaches: the root and its parents readable, home and work the user's
    // (run as root, the root is root's, as an installed tree is).
    chmod(m_dir.path().c_str(), 0755);
    m_root = m_dir / "root";
    m_home = m_dir / "home";
    m_work = m_dir / "work";
    tk::RunOk({"install", "-d", "-m", "0755", m_root});
    tk::RunOk({"install", "-d", "-m", "0700", m_home, m_work});
    GiveToUser(m_home);
    GiveToUser(m_work);
    tk::RunOk({"dpkg-deb", "-x", m_package, m_root});
    // The user's choice in the card manager's settings: the PIN typed on the keyboard (the
    // on-screen keypad, the default, takes clicks only).
    tk::RunOk({"mkdir", "-p", m_home + "/.config/JVO"});
    tk::WriteFile(m_home + "/.config/JVO/Obelin.conf", "[pinDialog]\nvirtualKeybord=false\n");
    GiveToUser(m_home + "/.config", true);

    // The card: a token of SoftHSM2 with the signer's key and certificate, the user's files.
    m_card.reset(new tk::TestCard());
    m_pki.reset(new tk::TestPki(m_dir / "pki"));
    m_signer = &m_pki->EndEntity("signer", "/C=CZ/O=JVO/CN=Packaged Signer");
    m_card->CreateToken(kLabel, kSoPin, kUserPin);
    m_card->Import(kLabel, kUserPin, "privkey", m_signer->keyDer, kKeyId, "signer");
    m_card->Import(kLabel, kUserPin, "cert", m_signer->certDer, kKeyId, "signer");
    GiveToUser(m_card->Dir(), true);
    tk::RunOk({"chmod", "-R", "a+rX", m_dir / "pki"});

    // The settings file as an administrator changes it: the card module's line.
    const std::string settings = m_root + "/etc/jvo/jvo.Obelin.ini";
    std::string text = tk::ReadFile(settings);
    const size_t at = text.find("\npath=");
    if (at == std::string::npos) throw std::runtime_error("the settings file has no [PKCS11] path line");
    text.replace(at + 6, text.find('\n', at + 1) - at - 6, tk::TestCard::SoftHsmModule());
    tk::WriteFile(settings, text);

    m_tsa.reset(new tk::TsaServer(*m_pki, m_dir / "tsa"));
    m_tsa->Start();
    m_nss.reset(new tk::NssDatabase(*m_pki, m_dir / "nss"));
  }

  tk::TempDir m_dir;
  std::string m_package, m_root, m_home, m_work;
  std::unique_ptr<tk::TestCard> m_card;
  std::unique_ptr<tk::TestPki> m_pki;
  const tk::PkiCert* m_signer = nullptr;
  std::unique_ptr<tk::TsaServer> m_tsa;
  std::unique_ptr<tk::NssDatabase> m_nss;
};

// Answers the installed programs' windows while a command runs: each new process of a watched
// program gets its answer once its window has the focus. Records what it answered, in order.
class Desk {
 public:
  struct Answer {
    std::string name;                  // recorded for the process
    std::string program;               // its argv[0]
    std::string option;                // its argv[1], when it must have one
    std::function<void()> act;         // keys for its window
  };

  explicit Desk(std::vector<Answer> answers) : m_answers(std::move(answers)) {}

  // Runs the command (its exit is awaited for up to timeoutSeconds) and answers meanwhile.
  tk::CommandResult Run(const std::vector<std::string>& argv, int timeoutSeconds = 180) {
    tk::CommandOptions options;
    options.timeoutSeconds = timeoutSeconds;
    auto run = std::async(std::launch::async, [&] { return tk::RunCommand(argv, options); });
    std::set<std::string> seen;
    // The screen before any window: each window is answered once it shows on the screen.
    const std::string empty = dt::x::Screenshot("package-desk-" + std::to_string(++m_runs));
    while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      DIR* proc = opendir("/proc");
      std::vector<std::string> pids;
      while (dirent* e = readdir(proc))
        if (std::atoi(e->d_name) > 0) pids.push_back(e->d_name);
      closedir(proc);
      for (const std::string& pid : pids) {
        if (seen.count(pid)) continue;
        const std::vector<std::string> args = tk::CommandLineOf(std::atoi(pid.c_str()));
        for (const Answer& a : m_answers) {
          if (args.empty() || args[0] != a.program) continue;
          if (!a.option.empty() && (args.size() < 2 || args[1] != a.option)) continue;
          seen.insert(pid);
          if (!dt::x::WaitForWindows(std::atoi(pid.c_str()))) {
            ADD_FAILURE() << "no window of " << a.name;
            break;
          }
          dt::x::ScreenshotOnceChanged("package-" + a.name + "-" + std::to_string(m_answered.size() + 1), empty);
          a.act();
          m_answered.push_back(a.name);
          break;
        }
      }
    }
    return run.get();
  }

  const std::vector<std::string>& Answered() const { return m_answered; }

 private:
  std::vector<Answer> m_answers;
  std::vector<std::string> m_answered;
  int m_runs = 0;
};

// The PIN typed into the installed card manager's PIN window.
Desk::Answer PinWindow(const Installation& in) {
  return {"pin", in.Root() + "/usr/bin/Obelin", "--pin", [] {
            dt::x::Type(kUserPin);
            dt::x::Key({"Return"});
          }};
}

// The signature confirmed in the installed signing dialogs (Return: Yes).
Desk::Answer ConfirmWindow(const Installation& in) {
  return {"confirm", in.Lib() + "/PenwickGUIOSXApp", "", [] { dt::x::Key({"Return"}); }};
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return tk::ToHex(std::string(reinterpret_cast<char*>(digest), size));
}

// ---------------------------------------------------------------------------------------------

// Every deliverable where the platform notes put it, the product's own files beside them, and
// nothing else (nothing of the test kit, no test program).
TEST(Package, HoldsEveryDeliverableInItsPlace) {
  REQUIRE_PACKAGE();
  const tk::CommandResult listed = tk::RunOk({"dpkg-deb", "-c", Installation::Get().Package()});
  std::map<std::string, std::string> files;  // path -> mode and link target
  for (const std::string& line : Lines(listed.out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path, arrow, target;
    fields >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
    if (mode[0] == 'd') continue;
    EXPECT_EQ(owner, "root/root") << path;
    files[path.substr(1)] = mode + (target.empty() ? "" : " -> " + target);
  }
  const std::string lib = "/usr/lib/jvo/";
  const std::string version = Lines(tk::RunOk({"dpkg-deb", "-f", Installation::Get().Package(), "Version"}).out).at(0);
  std::map<std::string, std::string> expected = {
      {"/usr/bin/Obelin", "-rwxr-xr-x"},
      {lib + "libjvopkijni.so", "-rw-r--r--"},
      {lib + "libjvopenwick.so", "-rw-r--r--"},
      {lib + "libJVOPINDialog.so", "-rw-r--r--"},
      {lib + "libjvocardstate.so", "-rw-r--r--"},
      {lib + "libPenwickGUIOSXInterface.so", "-rw-r--r--"},
      {lib + "PenwickGUIOSXApp", "-rwxr-xr-x"},
      {lib + "libJVOGUIDialogs.so", "-rw-r--r--"},
      {lib + "JVOGUIDialogsApp", "-rwxr-xr-x"},
      {lib + "libJVODiagnostic.so", "-rw-r--r--"},
      {lib + "JVOFerrow/JVOFerrowHost", "-rwxr-xr-x"},
      {lib + "JVOFerrow/libJVOFerrowSafariPlugin.so", "-rw-r--r--"},
      {"/usr/share/jvo/Obelin/Info.plist", "-rw-r--r--"},
      {"/usr/include/jvo/LogInterface.h", "-rw-r--r--"},
      {"/usr/include/jvo/api/JVOPDF.h", "-rw-r--r--"},
      {"/usr/include/jvo/api/Pnw.h", "-rw-r--r--"},
      {"/usr/include/jvo/pki/JVOpki.h", "-rw-r--r--"},
      {"/etc/jvo/jvo.Obelin.ini", "-rw-r--r--"},
      {"/etc/chromium/native-messaging-hosts/jvo.ferrow.host.json", "-rw-r--r--"},
      {"/etc/opt/chrome/native-messaging-hosts/jvo.ferrow.host.json", "-rw-r--r--"},
      {"/usr/lib/mozilla/native-messaging-hosts/jvo.ferrow.host.json", "-rw-r--r--"},
      {"/usr/share/applications/jvo-obelin.desktop", "-rw-r--r--"},
      {"/usr/share/icons/hicolor/scalable/apps/jvo-obelin.svg", "-rw-r--r--"},
      {"/usr/share/man/man1/Obelin.1.gz", "-rw-r--r--"},
      {"/usr/share/doc/jvo-middleware/copyright", "-rw-r--r--"},
      {"/usr/share/doc/jvo-middleware/changelog.gz", "-rw-r--r--"},
      {"/usr/share/lintian/overrides/jvo-middleware", "-rw-r--r--"},
      {"/usr/share/java/jvo-pki-" + version + ".jar", "-rw-r--r--"},
      {"/usr/share/java/jvo-pki.jar", "lrwxrwxrwx -> jvo-pki-" + version + ".jar"},
  };
  // The CMF key only when the build named one.
  if (files.count("/usr/share/jvo/cmf-key.pem")) expected["/usr/share/jvo/cmf-key.pem"] = "-rw-r--r--";
  EXPECT_EQ(files, expected);

  // Everything under /etc survives upgrades as the administrator left it.
  const std::string conffiles =
      tk::RunOk({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -xO ./conffiles", Installation::Get().Package()})
          .out;
  std::vector<std::string> etc;
  for (const auto& file : files)
    if (StartsWith(file.first, "/etc/")) etc.push_back(file.first);
  std::vector<std::string> marked = Lines(conffiles);
  std::sort(marked.begin(), marked.end());
  EXPECT_EQ(marked, etc);

  // No maintainer script: nothing to run at installation (the libraries are not in the
  // loader's folders, so ldconfig has nothing to do).
  const std::string control =
      tk::RunOk({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -t", Installation::Get().Package()}).out;
  std::vector<std::string> members = Lines(control);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"./", "./conffiles", "./control", "./md5sums"}));
}

// lintian, Debian's judge of packages, finds neither an error nor a warning.
TEST(Package, LintianFindsNothingToWarnOf) {
  REQUIRE_PACKAGE();
  // lintian leaves its ELF cache (mldbm-elf-*) in TMPDIR
  const tk::TempDir scratch("jvo-lintian");
  tk::CommandOptions options;
  options.env["TMPDIR"] = scratch.path();
  const tk::CommandResult r = tk::RunCommand(
      {"lintian", "--fail-on", "error,warning", "--display-level", ">=warning", Installation::Get().Package()},
      options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& line : Lines(r.out)) EXPECT_FALSE(StartsWith(line, "E: ") || StartsWith(line, "W: ")) << line;
}

// The settings file holds every key with the value the code uses without it, read alike by the
// libraries' INI reader and by Qt's (the card manager's); the bundle information carries the
// package's version; the desktop entry is valid.
TEST(Package, DefaultFilesSayWhatTheCodeDoes) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string settings = in.Root() + "/etc/jvo/jvo.Obelin.ini.shipped";
  tk::RunOk({"sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xO ./etc/jvo/jvo.Obelin.ini > \"$1\"",
             in.Package(), settings});
  PenwickLib::IniFile ini;
  ASSERT_TRUE(ini.Load(settings, false));
  QSettings qt(QString::fromStdString(settings), QSettings::IniFormat);
  const jvo_http::Limits tsa = JVOTsp2Lib::JVOHttpClient::DefaultLimits(), crl = jvo_http::DefaultLimits();
  ASSERT_EQ(tsa.connectSeconds, crl.connectSeconds);
  ASSERT_EQ(tsa.idleSeconds, crl.idleSeconds);
  const std::map<std::string, std::string> keys = {
      {"PKCS11/path", JVO_DEFAULT_CARD_MODULE},
      {"HTTP/ConnectTimeout", std::to_string(tsa.connectSeconds)},
      {"HTTP/IdleTimeout", std::to_string(tsa.idleSeconds)},
      {"HTTP/TimeStampTimeout", std::to_string(tsa.totalSeconds)},
      {"HTTP/TimeStampMaxSize", std::to_string(tsa.maxBodyBytes)},
      {"HTTP/CrlTimeout", std::to_string(crl.totalSeconds)},
      {"HTTP/CrlMaxSize", std::to_string(crl.maxBodyBytes)},
      {"HTTP/CrlTotalTimeout", std::to_string(PenwickLib::kDefaultCrlTotalSeconds)},
  };
  for (const auto& key : keys) {
    const std::string section = key.first.substr(0, key.first.find('/'));
    const std::string name = key.first.substr(key.first.find('/') + 1);
    EXPECT_EQ(ini.GetKeyValue(section, name), key.second) << key.first;
    EXPECT_EQ(qt.value(QString::fromStdString(key.first)).toString().toStdString(), key.second) << key.first;
  }
  QStringList all = qt.allKeys();
  EXPECT_EQ(static_cast<size_t>(all.size()), keys.size()) << all.join(QStringLiteral(" ")).toStdString();

  const std::string version = tk::RunOk({"dpkg-deb", "-f", in.Package(), "Version"}).out;
  const std::string plist = tk::ReadFile(in.Root() + "/usr/share/jvo/Obelin/Info.plist");
  EXPECT_NE(plist.find("<key>CFBundleName</key>\n  <string>Obelin</string>"), std::string::npos) << plist;
  EXPECT_NE(plist.find("<key>CFBundleShortVersionString</key>\n  <string>" + Lines(version).front() + "</string>"),
            std::string::npos)
      << plist;
  const tk::CommandResult plistOk = tk::RunCommand({"xmllint", "--noout", in.Root() + "/usr/share/jvo/Obelin/Info.plist"});
  EXPECT_EQ(plistOk.exitCode, 0) << plistOk.err;

  const std::string desktop = in.Root() + "/usr/share/applications/jvo-obelin.desktop";
  const tk::CommandResult valid = tk::RunCommand({"desktop-file-validate", desktop});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  const std::string entry = tk::ReadFile(desktop);
  for (const char* line : {"\nName=", "\nName[cs]=", "\nName[sk]=", "\nExec=Obelin\n", "\nIcon=jvo-obelin\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
}

// Each installed header compiles on its own as C99, from the installed tree alone.
TEST(Package, HeadersCompileAloneAsC) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  for (const char* header : {"jvo/LogInterface.h", "jvo/api/JVOPDF.h", "jvo/api/Pnw.h", "jvo/pki/JVOpki.h"}) {
    const tk::CommandResult r = tk::RunCommand(
        {"cc", "-std=c99", "-Wall", "-Werror", "-fsyntax-only", "-I" + in.Root() + "/usr/include", "-x", "c",
         in.Root() + "/usr/include/" + header});
    EXPECT_EQ(r.exitCode, 0) << header << "\n" << r.out << r.err;
  }
}

// Every ELF file of the package finds each library it needs in the system or in its own folder,
// and each system library it names comes from a package that the package depends on.
TEST(Package, EveryElfFileResolvesItsLibraries) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string depends = tk::RunOk({"dpkg-deb", "-f", in.Package(), "Depends"}).out;
  std::set<std::string> dependedOn;
  {
    std::string text = depends;
    for (char& c : text)
      if (c == ',' || c == '|') c = ' ';
    std::istringstream words(text);
    for (std::string word; words >> word;)
      if (word[0] != '(' && word.back() != ')') dependedOn.insert(word);
  }
  const std::vector<std::string> files = Lines(tk::RunOk({"find", in.Root(), "-type", "f", "-print"}).out);
  int elves = 0;
  std::map<std::string, std::set<std::string>> needed;  // system library -> who needs it
  for (const std::string& file : files) {
    if (tk::ReadFile(file).compare(0, 4, "\x7f" "ELF") != 0) continue;
    ++elves;
    const std::string folder = file.substr(0, file.rfind('/'));
    const tk::CommandResult ldd = tk::RunCommand(in.AsUser({"ldd", file}));
    ASSERT_EQ(ldd.exitCode, 0) << file << "\n" << ldd.out << ldd.err;
    std::map<std::string, std::string> resolved;  // name -> path
    for (const std::string& line : Lines(ldd.out)) {
      EXPECT_EQ(line.find("not found"), std::string::npos) << file << ": " << line;
      const size_t arrow = line.find(" => ");
      if (arrow == std::string::npos) continue;
      std::string name = line.substr(0, arrow);
      name.erase(0, name.find_first_not_of(" \t"));
      const std::string path = line.substr(arrow + 4, line.find(" (") - arrow - 4);
      resolved[name] = path;
      const bool system = StartsWith(path, "/lib/") || StartsWith(path, "/usr/lib/");
      EXPECT_TRUE(system || StartsWith(path, folder + "/")) << file << ": " << line;
      EXPECT_FALSE(StartsWith(path, std::string(JVO_SOURCE_DIR))) << file << ": " << line;
    }
    // The libraries the file names itself.
    const std::string dynamic = tk::RunOk({"objdump", "-p", file}).out;
    for (const std::string& line : Lines(dynamic)) {
      std::istringstream fields(line);
      std::string tag, name;
      fields >> tag >> name;
      if (tag == "NEEDED" && resolved.count(name)) needed[resolved[name]].insert(file + " needs " + name);
    }
  }
  // The Debian package of each (dpkg knows a file by the path its package installed it at: with
  // /usr merged, /lib/x/y may be listed as /usr/lib/x/y or the other way round).
  std::vector<std::string> query = {"dpkg", "-S"};
  for (const auto& n : needed) {
    query.push_back(n.first);
    query.push_back(StartsWith(n.first, "/usr/") ? n.first.substr(4) : "/usr" + n.first);
  }
  std::map<std::string, std::string> owners;  // path -> package
  for (const std::string& line : Lines(tk::RunCommand(query).out)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string package = line.substr(0, colon);
    package = package.substr(0, package.find(':'));
    std::string path = line.substr(colon + 2);
    owners[path] = package;
    owners[StartsWith(path, "/usr/") ? path.substr(4) : "/usr" + path] = package;
  }
  for (const auto& n : needed) {
    const std::string package = owners.count(n.first) ? owners[n.first] : std::string();
    EXPECT_TRUE(dependedOn.count(package)) << *n.second.begin() << " (" << n.first << ") of package '" << package
                                           << "', which the package does not depend on:\n" << depends;
  }
  EXPECT_EQ(elves, 12);
  // The card signs through the product's own token library: OpenSSL's PKCS#11 engine is neither
  // carried nor depended on.
  const tk::CommandResult engine = tk::RunCommand({"dpkg", "-S", JVO_SYSTEM_PKCS11_ENGINE});
  ASSERT_EQ(engine.exitCode, 0) << engine.err;
  EXPECT_FALSE(dependedOn.count(engine.out.substr(0, engine.out.find(':')))) << depends;
}

// A C program built against the installed headers signs a PDF twice through the installed
// signing library, with the card named in the settings file, under a Czech desktop's locale
// (decimal comma): each signature asks for the PIN in the installed card manager's window;
// pdfsig says both signatures are valid and each carries a time stamp over its value that
// openssl accepts; qpdf finds the file sound.
TEST(Package, CProgramSignsWithThePinTypedIntoTheCardManager) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string program = in.Compile("installed_sign.c");
  const std::string pdf = in.Work() + "/document.pdf";
  tk::RunOk({"cp", std::string(JVO_SOURCE_DIR) + "/examples/sample-document.pdf", pdf});
  GiveToUser(pdf);
  const std::string first = in.Work() + "/signed-once.pdf", second = in.Work() + "/signed-twice.pdf";
  Desk desk({PinWindow(in)});
  const tk::CommandResult r = desk.Run(
      in.AsUser({program, in.Lib(), in.Signer().certDer, in.Tsa().Url(), in.Tsa().CaFile(), pdf, first, second},
                {{"LANG", "cs_CZ.UTF-8"}}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(desk.Answered(), (std::vector<std::string>{"pin", "pin"}));

  const tk::PdfSigReport report = tk::PdfSigVerify(second, in.Nss());
  ASSERT_EQ(report.signatures.size(), 2u) << report.text;
  for (const tk::PdfSigSignature& s : report.signatures) {
    EXPECT_TRUE(s.Valid()) << report.text;
    EXPECT_EQ(s.type, "ETSI.CAdES.detached");
    EXPECT_EQ(s.signerCommonName, "Packaged Signer");
  }
  EXPECT_TRUE(report.signatures.back().totalDocumentSigned) << report.text;
  const tk::CommandResult qpdf = tk::RunCommand({"qpdf", "--check", second});
  EXPECT_EQ(qpdf.exitCode, 0) << qpdf.out << qpdf.err;
  const std::vector<std::string> contents = tk::PdfSigDump(second);
  ASSERT_EQ(contents.size(), 2u);
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string cms = in.Work() + "/signature-" + std::to_string(i) + ".der";
    tk::WriteFile(cms, tk::DerPrefix(contents[i]));
    const std::vector<tk::CmsSignerParts> signers = tk::CmsSigners(cms);
    ASSERT_EQ(signers.size(), 1u);
    ASSERT_EQ(signers[0].timeStamps.size(), 1u);
    const std::string token = cms + ".tst";
    tk::WriteFile(token, signers[0].timeStamps[0]);
    const tk::CommandResult ts =
        tk::RunCommand({"openssl", "ts", "-verify", "-digest", Sha256Hex(signers[0].signature), "-in", token,
                        "-token_in", "-CAfile", in.Tsa().CaFile()});
    EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out << ts.err;
  }
}

// A JSON CreateSign through the installed PKI library: the signature confirmed in the installed
// signing dialogs and the PIN typed into the card manager's window; openssl verifies the CMS.
TEST(Package, JsonCreateSignWithThePinTypedIntoTheCardManager) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string program = in.Compile("installed_json.c");
  Json::Value request(Json::objectValue);
  request["Method"] = "CreateSign";
  request["IN"]["X509PEM"] = tk::ReadFile(in.Signer().certPem);
  request["IN"]["Data"] = "Podepsáno z balíčku";
  const std::string requestFile = in.Work() + "/create-sign.json";
  tk::WriteFile(requestFile, Json::writeString(Json::StreamWriterBuilder(), request));
  tk::RunOk({"chmod", "0644", requestFile});
  Desk desk({PinWindow(in), ConfirmWindow(in)});
  const tk::CommandResult r = desk.Run(in.AsUser({program, in.Lib(), requestFile}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(desk.Answered(), (std::vector<std::string>{"confirm", "pin"}));

  Json::Value reply;
  std::string errors;
  std::istringstream text(r.out);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &reply, &errors)) << r.out;
  const std::string base64 = reply["Data"].asString();
  ASSERT_FALSE(base64.empty()) << r.out;
  tk::WriteFile(in.Work() + "/create-sign.b64", base64);
  tk::RunOk({"openssl", "base64", "-d", "-in", in.Work() + "/create-sign.b64", "-out",
             in.Work() + "/create-sign.der"});
  const tk::CommandResult verified = tk::RunCommand(
      {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", in.Work() + "/create-sign.der", "-CAfile",
       in.Pki().ChainPem("intermediate", true), "-purpose", "any", "-out", in.Work() + "/create-sign.content"});
  ASSERT_EQ(verified.exitCode, 0) << verified.err << r.out;
  EXPECT_EQ(tk::ReadFile(in.Work() + "/create-sign.content"), "Podepsáno z balíčku");
}

// The card manager, started as its desktop entry says by the user, opens the card module that
// the settings file names and shows its windows: every Qt Quick module they import is there.
TEST(Package, CardManagerFromTheMenuOpensTheSettingsFilesModule) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string entry = tk::ReadFile(in.Root() + "/usr/share/applications/jvo-obelin.desktop");
  const size_t exec = entry.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  const std::string command = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
  const std::string empty = dt::x::Screenshot("package-card-manager-before");
  tk::Server manager;
  ASSERT_TRUE(manager.Start(in.AsUser({command}, {{"PATH", in.Root() + "/usr/bin:/usr/bin:/bin"}}), {}, in.Work()));
  // The main window and, over it, the choice between SoftHSM2's two slots.
  ASSERT_TRUE(dt::x::WaitForWindows(manager.Pid(), 2)) << manager.Log();
  dt::x::ScreenshotOnceChanged("package-card-manager", empty);
  const std::string maps = tk::ReadFile("/proc/" + std::to_string(manager.Pid()) + "/maps");
  char module[PATH_MAX];
  ASSERT_NE(realpath(tk::TestCard::SoftHsmModule().c_str(), module), nullptr);
  EXPECT_NE(maps.find(module), std::string::npos) << module;
  EXPECT_NE(maps.find(in.Root() + "/usr/bin/Obelin"), std::string::npos);
  manager.Stop();
  EXPECT_EQ(manager.Log().find("is not installed"), std::string::npos) << manager.Log();
  EXPECT_EQ(manager.Log().find("module \""), std::string::npos) << manager.Log();
}

// The installed card manager's usage lists every option of the installed manual page, and is
// printed without a display.
TEST(Package, CardManagerHelpListsTheManualsOptions) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string page =
      tk::RunOk({"sh", "-c", "gzip -dc \"$0\"", in.Root() + "/usr/share/man/man1/Obelin.1.gz"}).out;
  std::set<std::string> options;  // the options of the page's tagged paragraphs
  std::istringstream lines(page);
  bool tag = false;
  for (std::string line; std::getline(lines, line);) {
    if (tag && (StartsWith(line, ".B ") || StartsWith(line, ".BR "))) {
      for (size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at)) {
        const bool isLong = line.compare(at, 4, "\\-\\-") == 0;
        size_t end = at + (isLong ? 4 : 2);
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-')) ++end;
        const std::string name = line.substr(at + (isLong ? 4 : 2), end - at - (isLong ? 4 : 2));
        options.insert((isLong ? "--" : "-") + name);
        at = end;
      }
    }
    tag = line == ".TP";
  }
  EXPECT_EQ(options, (std::set<std::string>{"--pin", "--pinpad", "-h", "--help"}));
  const tk::CommandResult help = tk::RunCommand(in.AsUser({in.Root() + "/usr/bin/Obelin", "--help"}, {{"DISPLAY", ""}}));
  EXPECT_EQ(help.exitCode, 0) << help.out << help.err;
  for (const std::string& option : options) {
    const bool listed = help.out.find("  " + option + " ") != std::string::npos ||
                        help.out.find("  " + option + ",") != std::string::npos ||
                        help.out.find(", " + option + " ") != std::string::npos;
    EXPECT_TRUE(listed) << option << "\n" << help.out;
  }
}

// Where the PIN window cannot open for want of a display, the signature fails as cancelled
// (the code the signing library has for it) and the card manager says why on the program's
// standard error.
TEST(Package, WithoutADisplayThePinWindowSaysSo) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string program = in.Compile("installed_sign.c");
  const std::string pdf = in.Work() + "/no-display.pdf";
  tk::RunOk({"cp", std::string(JVO_SOURCE_DIR) + "/examples/sample-document.pdf", pdf});
  GiveToUser(pdf);
  const tk::CommandResult r = tk::RunCommand(
      in.AsUser({program, in.Lib(), in.Signer().certDer, in.Tsa().Url(), in.Tsa().CaFile(), pdf,
                 in.Work() + "/no-display-1.pdf", in.Work() + "/no-display-2.pdf"},
                {{"DISPLAY", ""}}));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Obelin: no display found (DISPLAY is not set)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("JVOPDF_SetSignerCertificatePkcs11Store failed: 0x80040314 User aborted"), std::string::npos)
      << r.err;
}

// The README's code block that starts with `first`, with the installed folders it names
// (/usr/lib/jvo, /usr/share/java) those of the unpacked tree.
std::string ReadmeProgram(const Installation& in, const std::string& language, const std::string& first) {
  const std::string readme = tk::ReadFile(std::string(JVO_SOURCE_DIR) + "/README.md");
  const std::string fence = "```" + language + "\n";
  const size_t start = readme.find(fence + first);
  if (start == std::string::npos) {
    ADD_FAILURE() << "README.md has no " << language << " block starting with " << first;
    return std::string();
  }
  const size_t from = start + fence.size();
  std::string code = readme.substr(from, readme.find("\n```\n", from) + 1 - from);
  for (const std::string folder : {"/usr/lib/jvo", "/usr/share/java"})
    for (size_t at = code.find(folder); at != std::string::npos; at = code.find(folder, at + in.Root().size() + 1))
      code.replace(at, folder.size(), in.Root() + folder);
  return code;
}

// The C and the Java program of the README's "A first signature", taken from README.md, built as
// it says against the unpacked package and run by the user: the C program's PDF signature, with
// its visible text in the system's FreeSans, is valid for pdfsig, also for files with names
// outside ASCII where no locale is set (cron, ssh without LANG); the Java program's CMS, after
// the confirmation and the PIN, verifies with openssl and holds "hello".
TEST(Package, ReadmeProgramsSignWithThePackage) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();

  const std::string c = in.Work() + "/first_signature.c", binary = in.Work() + "/first_signature";
  tk::WriteFile(c, ReadmeProgram(in, "c", "/* first_signature.c"));
  const tk::CommandResult built = tk::RunCommand(
      {"cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-I" + in.Root() + "/usr/include", c, "-o", binary, "-ldl"});
  ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
  const struct Run {
    const char* name;
    std::string in, out;
    std::vector<std::string> unset;
  } runs[] = {
      {"C.UTF-8", "readme.pdf", "readme-signed.pdf", {}},
      {"no locale", "p\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd.pdf",
       "podeps\u00e1no \u6771\u4eac \U0001F58A.pdf", {"LANG", "LC_ALL"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string pdf = in.Work() + "/" + run.in, signedPdf = in.Work() + "/" + run.out;
    tk::RunOk({"cp", std::string(JVO_SOURCE_DIR) + "/examples/sample-document.pdf", pdf});
    GiveToUser(pdf);
    Desk pinOnly({PinWindow(in)});
    const tk::CommandResult signedByC =
        pinOnly.Run(in.AsUser({binary, in.Signer().certDer, pdf, signedPdf}, {}, run.unset));
    ASSERT_EQ(signedByC.exitCode, 0) << signedByC.out << signedByC.err;
    EXPECT_EQ(signedByC.out, "signed " + signedPdf + "\n");
    EXPECT_EQ(pinOnly.Answered(), std::vector<std::string>{"pin"});
    const tk::PdfSigReport report = tk::PdfSigVerify(signedPdf, in.Nss());
    ASSERT_EQ(report.signatures.size(), 1u) << report.text;
    EXPECT_TRUE(report.signatures[0].Valid()) << report.text;
    EXPECT_EQ(report.signatures[0].signerCommonName, "Packaged Signer");
    const std::string fonts = tk::RunOk({"pdffonts", signedPdf}).out;
    EXPECT_NE(fonts.find("FreeSans"), std::string::npos) << fonts;
  }

  const std::string java = in.Work() + "/FirstSignature.java";
  tk::WriteFile(java, ReadmeProgram(in, "java", "// FirstSignature.java"));
  const std::string jar = in.Root() + "/usr/share/java/jvo-pki.jar";
  // The JVMs without shared performance data: its folder (/tmp/hsperfdata_USER) would stay in the
  // real /tmp of a normal user.
  const tk::CommandResult compiled = tk::RunCommand(
      {"javac", "-J-XX:-UsePerfData", "-Xlint:all", "-Werror", "-cp", jar, "-d", in.Work(), java});
  ASSERT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
  Desk windows({PinWindow(in), ConfirmWindow(in)});
  const tk::CommandResult signedByJava = windows.Run(in.AsUser(
      {"java", "-XX:-UsePerfData", "-cp", jar + ":" + in.Work(), "FirstSignature", in.Signer().certPem}));
  ASSERT_EQ(signedByJava.exitCode, 0) << signedByJava.out << signedByJava.err;
  EXPECT_EQ(windows.Answered(), (std::vector<std::string>{"confirm", "pin"}));
  tk::WriteFile(in.Work() + "/readme.b64", signedByJava.out);
  tk::RunOk({"openssl", "base64", "-d", "-in", in.Work() + "/readme.b64", "-out", in.Work() + "/readme.der"});
  const tk::CommandResult verified = tk::RunCommand(
      {"openssl", "cms", "-verify", "-inform", "DER", "-in", in.Work() + "/readme.der", "-CAfile",
       in.Pki().ChainPem("intermediate", true), "-purpose", "any", "-out", in.Work() + "/readme.content"});
  ASSERT_EQ(verified.exitCode, 0) << verified.err << signedByJava.out;
  EXPECT_EQ(tk::ReadFile(in.Work() + "/readme.content"), "hello");
}

// The extension's service worker: InitHost (which asks for the extension identifier) and the
// host's version, reported to the test's web server.
const char kWorker[] = R"JS(
const PORT = __PORT__;
async function main() {
  const summary = {id: chrome.runtime.id};
  try {
    const port = chrome.runtime.connectNative('jvo.ferrow.host');
    const inbox = [], waiting = [];
    let gone = null;
    const flush = () => {
      while (waiting.length && (inbox.length || gone))
        waiting.shift()(inbox.length ? inbox.shift() : {disconnected: gone});
    };
    port.onMessage.addListener(m => { inbox.push(m); flush(); });
    port.onDisconnect.addListener(() => {
      gone = chrome.runtime.lastError ? chrome.runtime.lastError.message : 'disconnected';
      flush();
    });
    const next = () => new Promise(r => { waiting.push(r); flush(); });
    const call = async (id, description, seen) => {
      port.postMessage({id: id, type: 'call', content: btoa(JSON.stringify(description))});
      for (;;) {
        const m = await next();
        if (m.disconnected) throw new Error('host disconnected: ' + m.disconnected);
        seen.push(m.type);
        if (m.type === 'directive') {
          port.postMessage({type: 'directive', content: {extensionID: chrome.runtime.id}});
          continue;
        }
        if (m.type !== 'response') throw new Error('host answered ' + JSON.stringify(m));
        port.postMessage({id: id, type: 'confirm', number: m.number, length: m.length});
        return JSON.parse(atob(m.content)).function;
      }
    };
    const order = [];
    summary.init = (await call(1, {library: 'JVOFerrowHost', function: {name: 'InitHost', return: 'int'}},
                                order)).returnVal;
    summary.order = order;
    summary.version = (await call(2, {library: 'JVOFerrowHost', function: {
        name: 'GetNativeHostVersion', return: 'int', inParams: ['char[#2]', 'int*'],
        inParamsVal: [null, 1], outParams: ['#1 char[#2] string', '#2 int* int']}}, [])).outParamsVal[0];
    port.postMessage({type: 'directive', content: 'close'});
    summary.end = (await next()).disconnected || 'a message';
  } catch (e) {
    summary.error = String(e);
  }
  await fetch(`http://127.0.0.1:${PORT}/done?` + encodeURIComponent(JSON.stringify(summary))).catch(() => {});
}
main();
)JS";

// Headless Chromium, run by the user, starts the installed host through the installed manifest
// for an extension that the package's build allowed, and the host answers it.
TEST(Package, ChromiumStartsTheInstalledHostForAnAllowedExtension) {
  REQUIRE_PACKAGE();
  Installation& in = Installation::Get();
  const std::string key = tk::ReadFile(std::string(JVO_SOURCE_DIR) + "/packaging/tests/extension-key.der");
  std::string id = Sha256Hex(key).substr(0, 32);
  for (char& c : id) c = static_cast<char>('a' + (c <= '9' ? c - '0' : c - 'a' + 10));

  // The installed manifest names the installed host and allows the extension; the browser reads
  // it from its profile (the host's path under the root, where the package was unpacked).
  Json::Value manifest;
  std::string errors;
  std::istringstream installed(tk::ReadFile(in.Root() + "/etc/chromium/native-messaging-hosts/jvo.ferrow.host.json"));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), installed, &manifest, &errors)) << errors;
  ASSERT_EQ(manifest["path"].asString(), "/usr/lib/jvo/JVOFerrow/JVOFerrowHost");
  std::vector<std::string> origins;
  for (const Json::Value& origin : manifest["allowed_origins"]) origins.push_back(origin.asString());
  ASSERT_NE(std::find(origins.begin(), origins.end(), "chrome-extension://" + id + "/"), origins.end())
      << "the package was built without -DJVO_HOST_CHROME_EXTENSIONS=" << id;
  manifest["path"] = in.Root() + manifest["path"].asString();

  const std::string browserDir = in.Work() + "/browser", profile = browserDir + "/profile";
  const std::string extension = browserDir + "/extension";
  tk::RunOk({"mkdir", "-p", profile + "/NativeMessagingHosts", extension, browserDir + "/www", browserDir + "/tmp"});
  tk::WriteFile(profile + "/NativeMessagingHosts/jvo.ferrow.host.json", Json::writeString(Json::StreamWriterBuilder(), manifest));

  tk::Server web;
  tk::CommandOptions webOptions;
  webOptions.workDir = browserDir + "/www";
  ASSERT_TRUE(web.Start({tk::Python3(), "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"}, webOptions,
                        in.Work()));
  ASSERT_TRUE(web.WaitForOutput(" port ", 30000)) << web.Log();
  const std::string banner = web.Log();
  const int port = std::atoi(banner.c_str() + banner.find(" port ") + 6);
  ASSERT_GT(port, 0) << banner;

  Json::Value ext(Json::objectValue);
  ext["manifest_version"] = 3;
  ext["name"] = "JVO package test";
  ext["version"] = "1.0";
  ext["key"] = dt::B64(key);
  ext["permissions"].append("nativeMessaging");
  ext["host_permissions"].append("http://127.0.0.1/*");
  ext["background"]["service_worker"] = "worker.js";
  tk::WriteFile(extension + "/manifest.json", Json::writeString(Json::StreamWriterBuilder(), ext));
  std::string worker = kWorker;
  worker.replace(worker.find("__PORT__"), 8, std::to_string(port));
  tk::WriteFile(extension + "/worker.js", worker);
  GiveToUser(browserDir, true);

  tk::Server browser;
  ASSERT_TRUE(browser.Start(in.AsUser({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                       "--disable-background-networking", "--disable-component-update",
                                       "--disable-sync", "--user-data-dir=" + profile,
                                       "--load-extension=" + extension, "about:blank"},
                                      // its singleton folder, which a stopped browser leaves behind
                                      {{"TMPDIR", browserDir + "/tmp"}}),
                            {}, in.Work()));
  std::string report;
  for (int waited = 0; waited < 1200 && report.empty(); ++waited) {
    const std::string log = web.Log();
    const size_t at = log.find("GET /done?");
    if (at != std::string::npos) {
      const size_t start = at + 10;
      char* decoded = JVO_URL_decode(log.substr(start, log.find(" HTTP/", start) - start).c_str());
      report = decoded ? decoded : "";
      std::free(decoded);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  browser.Stop();
  web.Stop();
  ASSERT_FALSE(report.empty()) << "no report from the extension\n" << browser.Log();
  Json::Value summary;
  std::istringstream reported(report);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), reported, &summary, &errors)) << report;
  EXPECT_FALSE(summary.isMember("error")) << summary["error"].asString();
  EXPECT_EQ(summary["id"].asString(), id);
  EXPECT_EQ(summary["init"].asInt(), 0) << report;
  Json::Value order(Json::arrayValue);
  order.append("directive");
  order.append("response");
  EXPECT_EQ(summary["order"], order) << report;
  EXPECT_EQ(summary["version"].asString(), "1.1.3.0") << report;
  EXPECT_EQ(summary["end"].asString(), "Native host has exited.") << report;
  // The host ran as the user and logged into the user's state folder.
  const std::string log = tk::ReadFile(in.Home() + "/.local/state/jvo/JVOFerrow/log.txt");
  EXPECT_NE(log.find("ProcessDirective(): extension ID received: " + id), std::string::npos) << log;
}

}  // namespace

}  // namespace package_test
