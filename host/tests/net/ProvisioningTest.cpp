// Provisioning through the host program: each case a fresh host (copied into a folder of its
// own, where it keeps its library store) driven over its standard input and output, with the
// signed configuration and the package served by python3 http.server.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../HostTestSupport.h"
#include "NetTestSupport.h"
#include "jvo/host/HostException.h"
#include "jvo/host/store/Provisioning.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/HostPackage.h"

namespace {

using host_net_test::ClientError;
using host_net_test::Fixture;
using host_net_test::Libcurl;
using JVOFerrowHost::HostException;
using jvo_testkit::HostLibraryPackage;
using JVOFerrowHost::HOST_CONFIG_BAD_FORMAT;
using JVOFerrowHost::HOST_DOWNLOAD_BAD_RESPONSE;
using JVOFerrowHost::HOST_DOWNLOAD_BAD_URL;
using JVOFerrowHost::HOST_DOWNLOAD_FAILED;
using JVOFerrowHost::HOST_DOWNLOAD_NO_CONNECTION;
using JVOFerrowHost::HOST_DOWNLOAD_REDIRECTED;
using JVOFerrowHost::HOST_DOWNLOAD_TIMEOUT;
using JVOFerrowHost::HOST_DOWNLOAD_URL_UNAVAILABLE;
using JVOFerrowHost::HOST_EXTENSION_NOT_ALLOWED;
using JVOFerrowHost::HOST_LIBRARY_FILES_MISMATCH;
using JVOFerrowHost::HOST_PACKAGE_EXTRACT_FAILED;
using JVOFerrowHost::HOST_PATH_FAILED;
using JVOFerrowHost::HOST_SIGNED_CONFIG_UNPARSABLE;
using JVOFerrowHost::HOST_SIGNED_CONFIG_UNVERIFIED;

const char kAllowed[] = "allowedextensionidabcdefghijklmno";

// LoadLibrary of the named configuration, then the library's CopyText as an echo.
Json::Value LoadCall(const std::string& url) {
  return host_test::Call("JVOFerrowHost", "LoadLibrary", "int",
                         {"char[]", "char[]", "char[#4]", "int*", "char[]", "char[]"},
                         host_test::ParseJson("[\"Test\", \"" + url + "\", null, 1, \"\", \"FreeBuffer\"]"),
                         {"#3 char[#4] string", "#4 int* int"});
}
Json::Value EchoCall(const std::string& text) {
  return host_test::Call("Test", "CopyText", "int", {"char[]", "char**", "int*"},
                         host_test::ParseJson("[\"" + text + "\", null, 0]"), {"#2 char[#3]* string", "#3 int* int"});
}

struct Outcome {
  int code = 0;          // of the error message; 0 without one
  std::string message;   // its text
  Json::Value load, echo;
  host_test::HostRun run;
  double seconds = 0;    // the host's run
};

// How a host is run: the program (a copy in a folder of its own) or a command that starts it.
struct HostStart {
  std::vector<std::string> command;  // argv before the browser's argument
  std::map<std::string, std::string> env;
};

// The folder of the library Test 1.0 in the store under a data home.
std::string StoreFolder(const std::string& dataHome) { return dataHome + "/jvo/JVOFerrow/lib/Test/1.0/"; }

// A fresh host: the caller's id as a directive (and, when given, as Chromium's argument),
// LoadLibrary, the echo and the close directive.
Outcome RunHost(const HostStart& start, const std::string& url, const std::string& argumentId = "") {
  Json::Value id(Json::objectValue);
  id["extensionID"] = kAllowed;
  const std::string input = host_test::DirectiveFrame(id) + host_test::CallFrame(1, LoadCall(url)) +
                            host_test::CallFrame(2, EchoCall("echo me")) + host_test::DirectiveFrame("close");
  Outcome outcome;
  std::vector<std::string> arguments(start.command.begin() + 1, start.command.end());
  if (!argumentId.empty()) arguments.push_back("chrome-extension://" + argumentId + "/");
  const auto began = std::chrono::steady_clock::now();
  outcome.run = host_test::RunHost(start.command[0], input, arguments, start.env);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const Json::Value& frame : outcome.run.frames) {
    if (frame["type"].asString() != "error") continue;
    outcome.code = frame["number"].asInt();
    outcome.message = host_test::Unbase64(frame["content"].asString());
  }
  auto replies = host_test::Replies(outcome.run);
  outcome.load = replies["1"];
  outcome.echo = replies["2"];
  return outcome;
}

// The test program copied into folder, keeping its store and log under folder/data and
// folder/state.
HostStart InFolder(const std::string& folder) {
  HostStart start;
  start.command = {jvo_testkit::InstallHostProgram(JVO_HOST_TESTPROGRAM, folder)};
  start.env = {{"XDG_DATA_HOME", folder + "/data"}, {"XDG_STATE_HOME", folder + "/state"}};
  return start;
}

Outcome RunHost(const std::string& folder, const std::string& url, const std::string& argumentId = "") {
  return RunHost(InFolder(folder), url, argumentId);
}

// The test library's package for kAllowed, changed by `change`, served as tag.sig and tag.zip;
// the configuration's URL.
std::string Publish(const std::string& tag, const std::function<void(HostLibraryPackage&)>& change = {}) {
  Fixture& f = Fixture::Get();
  HostLibraryPackage package;
  package.library = JVO_HOST_TESTLIB;
  package.allowed = {kAllowed};
  if (change) change(package);
  jvo_testkit::PublishHostLibrary(f.files, package, tag + ".sig", tag + ".zip");
  return f.http.Url("/files/" + tag + ".sig");
}

// Every entry below folder (but those that match the find test given), one per line in sorted
// order ("" when it is empty or missing).
std::string Entries(const std::string& folder, const std::vector<std::string>& except = {}) {
  std::vector<std::string> argv = {"find", folder, "-mindepth", "1"};
  if (!except.empty()) {
    argv.push_back("-not");
    argv.insert(argv.end(), except.begin(), except.end());
  }
  std::istringstream found(jvo_testkit::RunCommand(argv).out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(found, line);) lines.push_back(line + "\n");
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  return sorted;
}

TEST(Provisioning, HostTable) {
  Fixture& f = Fixture::Get();
  const std::string impostor = f.pki.Key("config-impostor").pem;
  struct Case {
    const char* what;
    std::function<void(HostLibraryPackage&)> change;
    int code;
    std::string message;
    std::string argumentId;
  };
  const std::string longCaller = "\xE2\x80\xAE\x1B" + std::string(100000, 'x');
  const std::vector<Case> cases = {
      {"served and loaded", [](HostLibraryPackage&) {}, 0, "", ""},
      {"an unlisted entry",
       [](HostLibraryPackage& p) {
         p.extraEntries = {{"extra.txt", "x"}};
       },
       0, "", ""},
      {"one byte of the packed library changed", [](HostLibraryPackage& p) { p.changedLibrary = true; },
       HOST_LIBRARY_FILES_MISMATCH, "AddLibrary: Invalid library files detected.", ""},
      {"a lower-case digest", [](HostLibraryPackage& p) { p.lowerCaseHash = true; }, HOST_LIBRARY_FILES_MISMATCH,
       "AddLibrary: Invalid library files detected.", ""},
      {"another key's signature", [&](HostLibraryPackage& p) { p.keyPem = impostor; }, HOST_SIGNED_CONFIG_UNVERIFIED,
       "AddLibrary: Corrupted signature of the config.", ""},
      {"the development key id", [](HostLibraryPackage& p) { p.keyId = jvo_testkit::HostDevelopmentKeyId(); },
       HOST_SIGNED_CONFIG_UNVERIFIED, "AddLibrary: config file signed with Development key.", ""},
      {"an unknown key id", [](HostLibraryPackage& p) { p.keyId = std::string(40, 'A'); },
       HOST_SIGNED_CONFIG_UNVERIFIED, "AddLibrary: Unknown signature key.", ""},
      {"an entry leaving the folder",
       [](HostLibraryPackage& p) {
         p.extraEntries = {{"../escaped", "x"}};
       },
       HOST_PACKAGE_EXTRACT_FAILED, "AddLibrary: Unable to extract library files", ""},
      {"an absolute entry",
       [](HostLibraryPackage& p) {
         p.extraEntries = {{"/tmp/jvo-provision-abs", "x"}};
       },
       HOST_PACKAGE_EXTRACT_FAILED, "AddLibrary: Unable to extract library files", ""},
      {"the browser named another caller", [](HostLibraryPackage&) {}, HOST_EXTENSION_NOT_ALLOWED,
       "AddLibrary: extension is not allowed. Id: otherextensionidabcdefghijklmnop",
       "otherextensionidabcdefghijklmnop"},
      // Repeated as its first 256 characters, its controls and overrides escaped.
      {"the browser named a caller of 100002 characters", [](HostLibraryPackage&) {}, HOST_EXTENSION_NOT_ALLOWED,
       "AddLibrary: extension is not allowed. Id: \\u202E\\u001B" + std::string(254, 'x') + "\xE2\x80\xA6", longCaller},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = Publish("case" + std::to_string(++n), c.change);
    jvo_testkit::TempDir folder("jvo-prov-host");
    const Outcome outcome = RunHost(folder.path(), url, c.argumentId);
    EXPECT_EQ(outcome.code, c.code) << outcome.run.log;
    if (c.code) {
      EXPECT_NE(outcome.message.find("Message: " + c.message), std::string::npos) << outcome.message.substr(0, 2000);
      EXPECT_LT(outcome.message.size(), 2000u);
      EXPECT_EQ(outcome.run.exitCode, 1);
    } else {
      EXPECT_EQ(outcome.load["function"]["returnVal"].asInt(), 0);
      EXPECT_EQ(outcome.load["function"]["outParamsVal"][0].asString(), StoreFolder(folder / "data"));
      EXPECT_EQ(outcome.echo["function"]["outParamsVal"][0].asString(), "echo me");
      EXPECT_EQ(outcome.run.exitCode, 0);
    }
    EXPECT_FALSE(jvo_testkit::FileExists(StoreFolder(folder / "data") + "extra.txt"));
    EXPECT_FALSE(jvo_testkit::FileExists(folder / "data/jvo/JVOFerrow/lib/Test/escaped"));
  }
  EXPECT_FALSE(jvo_testkit::FileExists("/tmp/jvo-provision-abs"));
}

// What the host program cannot show: a build without a product key, a short container, a 204.
TEST(Provisioning, RefusedBeforeTheStore) {
  Fixture& f = Fixture::Get();
  HostLibraryPackage package;
  package.library = JVO_HOST_TESTLIB;
  jvo_testkit::PublishHostLibrary(f.files, package, "unit.sig", "unit.zip");
  jvo_testkit::WriteFile(f.files + "/short.sig", "JVOSIG1 too short");
  const JVOFerrowHost::ConfigKeys none = {"", "", ""};
  struct Case {
    std::string url;
    const JVOFerrowHost::ConfigKeys* keys;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {f.http.Url("/files/unit.sig"), &none, HOST_SIGNED_CONFIG_UNVERIFIED, "AddLibrary: Unknown signature key."},
      {f.http.Url("/files/short.sig"), &JVOFerrowHost::BuiltInConfigKeys(), HOST_SIGNED_CONFIG_UNPARSABLE,
       "AddLibrary: Unable to parse the signed config. Reason no: 1"},
      {f.http.Url("/files/unit.sig?status=204"), &JVOFerrowHost::BuiltInConfigKeys(), HOST_DOWNLOAD_FAILED,
       "DownloadFileFromURL(): http status code: 204"},
  };
  JVOFerrowHost::JVO_LogHelper log(L"FunctionCaller");
  for (const Case& c : cases) {
    int code = 0;
    std::string message;
    try {
      JVOFerrowHost::ProvisionLibrary(c.url, kAllowed, *c.keys, log);
    } catch (const HostException& e) {
      code = e.GetCode();
      message = e.GetMessage();
    }
    EXPECT_EQ(code, c.code) << c.url;
    EXPECT_EQ(message, c.message);
  }
}

// Installed as the install rules do (a root-owned folder) and started by a normal user: the
// store and the log are the user's; a file changed in the store is never loaded, and the next
// provisioning puts the genuine one back.
TEST(Provisioning, InstalledHostRunByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
  Fixture& f = Fixture::Get();
  const std::string url = Publish("user");

  jvo_testkit::TempDir base("jvo-prov-user");
  ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
  // A home folder with a name outside ASCII, the session in Czech.
  const std::string installed = base / "lib/jvo/JVOFerrow", home = base / "home-Ji\xC5\x99\xC3\xAD";
  jvo_testkit::RunOk({"install", "-d", "-m", "0755", "-o", "root", "-g", "root", installed});
  jvo_testkit::RunOk({"install", "-m", "0755", "-o", "root", "-g", "root", JVO_HOST_TESTPROGRAM, installed});
  jvo_testkit::RunOk({"install", "-d", "-m", "0700", "-o", "65534", "-g", "65534", home});
  HostStart start;
  start.command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", installed + "/JVOFerrowHost"};
  // The defaults under the home folder, as a desktop session without XDG variables has them.
  start.env = {{"HOME", home}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"LC_ALL", "cs_CZ.UTF-8"}};
  const std::string store = StoreFolder(home + "/.local/share"), log = home + "/.local/state/jvo/JVOFerrow/log.txt";

  Outcome first = RunHost(start, url);
  EXPECT_EQ(first.code, 0) << first.message << first.run.log;
  EXPECT_EQ(first.load["function"]["outParamsVal"][0].asString(), store);
  EXPECT_EQ(first.echo["function"]["outParamsVal"][0].asString(), "echo me");
  EXPECT_EQ(first.run.exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat((store + "libtest.so").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_TRUE(jvo_testkit::FileExists(log));
  EXPECT_NE(jvo_testkit::ReadFile(log).find("extension ID received: " + std::string(kAllowed)), std::string::npos);
  EXPECT_NE(jvo_testkit::ReadFile(log).find("add path '" + store + "'"), std::string::npos) << jvo_testkit::ReadFile(log);
  EXPECT_EQ(Entries(installed), installed + "/JVOFerrowHost\n");

  // The library changed in the store while its package is not served: refused, not loaded.
  const std::string genuine = jvo_testkit::ReadFile(store + "libtest.so");
  std::string changed = genuine;
  changed[changed.size() / 2] ^= 0x01;
  jvo_testkit::WriteFile(store + "libtest.so", changed);
  jvo_testkit::RunOk({"mv", f.files + "/user.zip", f.files + "/user.zip.away"});
  const Outcome refused = RunHost(start, url);
  EXPECT_EQ(refused.code, HOST_DOWNLOAD_URL_UNAVAILABLE) << refused.message;
  EXPECT_NE(refused.message.find("/files/user.zip'"), std::string::npos) << refused.message;
  EXPECT_TRUE(refused.echo.isNull());
  EXPECT_NE(jvo_testkit::ReadFile(log).find("CheckLibraryFiles: Checked file: 'libtest.so' failed"), std::string::npos);

  // Served again: provisioned again, the genuine file back in place.
  jvo_testkit::RunOk({"mv", f.files + "/user.zip.away", f.files + "/user.zip"});
  const Outcome again = RunHost(start, url);
  EXPECT_EQ(again.code, 0) << again.message;
  EXPECT_EQ(again.echo["function"]["outParamsVal"][0].asString(), "echo me");
  EXPECT_EQ(jvo_testkit::ReadFile(store + "libtest.so"), genuine);
  EXPECT_EQ(Entries(installed), installed + "/JVOFerrowHost\n");

  // A user without a home folder to write in: the program's folder is not the user's either.
  start.env["HOME"] = "/nonexistent";
  const Outcome homeless = RunHost(start, url);
  EXPECT_EQ(homeless.code, HOST_PATH_FAILED) << homeless.message;
  EXPECT_EQ(Entries(installed), installed + "/JVOFerrowHost\n");
}

// A store file that is no regular file (a FIFO, /dev/zero linked in, a folder, a socket) differs
// at once, and the log names it and why: without the package served, the download's failure is
// told; served, the genuine file takes its place.
TEST(Provisioning, StoreFilesThatAreNoFilesDiffer) {
  Fixture& f = Fixture::Get();
  const std::string url = Publish("special");
  jvo_testkit::TempDir folder("jvo-prov-special");
  const std::string store = StoreFolder(folder / "data"), log = folder / "state/jvo/JVOFerrow/log.txt";
  const std::string library = store + "libtest.so";
  ASSERT_EQ(RunHost(folder.path(), url).code, 0);
  const std::string genuine = jvo_testkit::ReadFile(library);
  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(folder.path(), "libtest.so")) {
    SCOPED_TRACE(special.kind);
    jvo_testkit::PlaceSpecialFile(special, library);
    jvo_testkit::RunOk({"mv", f.files + "/special.zip", f.files + "/special.zip.away"});
    const Outcome refused = RunHost(folder.path(), url);
    jvo_testkit::RunOk({"mv", f.files + "/special.zip.away", f.files + "/special.zip"});
    EXPECT_EQ(refused.code, HOST_DOWNLOAD_URL_UNAVAILABLE) << refused.message;
    EXPECT_LT(refused.seconds, 30);
    EXPECT_TRUE(refused.echo.isNull());
    EXPECT_NE(jvo_testkit::ReadFile(log).find("'" + library + "' not read: a " + special.reason + ", not a regular file"),
              std::string::npos);
    if (special.kind == "directory") continue;  // a folder is not replaced by a file
    const Outcome again = RunHost(folder.path(), url);
    EXPECT_EQ(again.code, 0) << again.message;
    EXPECT_EQ(again.echo["function"]["outParamsVal"][0].asString(), "echo me");
    EXPECT_EQ(jvo_testkit::ReadFile(library), genuine);
  }
}

// A small package whose listed entry inflates to 2 GiB: refused within moments, nothing of it
// left in the store. One entry declares its size, the other declares 100 bytes.
TEST(Provisioning, PackageThatInflatesHugely) {
  Fixture& f = Fixture::Get();
  // Raw deflate of 1 MiB of zeros, cut at a full flush, repeated 2048 times, closed by an empty
  // final block; a zip entry around it (stored CRC not checked before the end).
  const std::string script = R"PY(
import struct, sys, zlib
c = zlib.compressobj(9, zlib.DEFLATED, -15)
block = c.compress(b"\0" * (1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
data = block * 2048 + b"\x03\x00"
declared = int(sys.argv[2])
name = b"data/readme.txt"
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, 0, len(data), declared, len(name), 0) + name
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, 0, len(data), declared, len(name),
                      0, 0, 0, 0, 0, 0) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
with open(sys.argv[1], "wb") as out:
    out.write(local + data + central + end)
)PY";
  jvo_testkit::TempDir work("jvo-prov-bomb");
  jvo_testkit::WriteFile(work / "bomb.py", script);
  for (const char* declared : {"2147483648", "100"}) {
    SCOPED_TRACE(declared);
    const std::string url = Publish("bomb");
    jvo_testkit::RunOk({jvo_testkit::Python3(), work / "bomb.py", f.files + "/bomb.zip", declared});
    ASSERT_LT(jvo_testkit::ReadFile(f.files + "/bomb.zip").size(), 4u << 20);

    jvo_testkit::TempDir folder("jvo-prov-host");
    const Outcome outcome = RunHost(folder.path(), url);
    EXPECT_EQ(outcome.code, HOST_PACKAGE_EXTRACT_FAILED) << outcome.message << outcome.run.log;
    EXPECT_NE(outcome.message.find("Message: AddLibrary: Unable to extract library files"), std::string::npos);
    EXPECT_LT(outcome.seconds, 5.0);
    // Beside the program only the user's empty store and the log.
    EXPECT_EQ(Entries(folder.path(), {"-path", folder / "state*"}),
              folder / "JVOFerrowHost\n" + folder / "data\n" + folder / "data/jvo\n" + folder / "data/jvo/JVOFerrow\n");
  }
}

// Names in a configuration stay names: nothing of such a configuration reaches the disk.
TEST(Provisioning, NamesThatAreNoNames) {
  struct Case {
    const char* what;
    std::function<void(HostLibraryPackage&)> change;
  };
  const std::vector<Case> cases = {
      {"name leaving the store", [](HostLibraryPackage& p) { p.name = "../../../outside-store"; }},
      {"name with a backslash", [](HostLibraryPackage& p) { p.name = "Test\\sub"; }},
      {"name ..", [](HostLibraryPackage& p) { p.name = ".."; }},
      {"empty name", [](HostLibraryPackage& p) { p.name = ""; }},
      {"version ..", [](HostLibraryPackage& p) { p.version = ".."; }},
      {"version with a folder", [](HostLibraryPackage& p) { p.version = "1/../../../outside-store"; }},
      {"main file leaving the folder", [](HostLibraryPackage& p) { p.listedMainFile = "../../../../outside.so"; }},
      {"absolute main file", [](HostLibraryPackage& p) { p.listedMainFile = "/tmp/jvo-outside.so"; }},
      {"file with a backslash", [](HostLibraryPackage& p) { p.listedDataFile = "data\\readme.txt"; }},
      {"file with an empty part", [](HostLibraryPackage& p) { p.listedDataFile = "data//readme.txt"; }},
      {"empty file name", [](HostLibraryPackage& p) { p.listedDataFile = "."; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = Publish("name" + std::to_string(++n), c.change);
    jvo_testkit::TempDir folder("jvo-prov-host");
    const Outcome outcome = RunHost(folder.path(), url);
    EXPECT_EQ(outcome.code, HOST_CONFIG_BAD_FORMAT) << outcome.message;
    EXPECT_NE(outcome.message.find("Message: AddLibrary: Unable to parse data from config"), std::string::npos);
    EXPECT_TRUE(outcome.echo.isNull());
    EXPECT_EQ(Entries(folder / "data"), "");
    EXPECT_FALSE(jvo_testkit::FileExists(folder / "outside-store"));
  }
  EXPECT_FALSE(jvo_testkit::FileExists("/tmp/jvo-outside.so"));
}

// Each failed download reaches the page with its own code, the URL and the HTTP client's words.
TEST(Provisioning, DownloadFailuresTellWhy) {
  Fixture& f = Fixture::Get();
  const std::string ok = Publish("dl");
  Publish("nopkg");
  jvo_testkit::RunOk({"rm", f.files + "/nopkg.zip"});

  jvo_testkit::HttpServer tls(f.dir / "https-untrusted");
  jvo_testkit::HttpServerOptions tlsOptions;
  tlsOptions.root = f.files;
  const jvo_testkit::PkiCert& certificate = jvo_testkit::TlsServerCertificate(f.pki);
  tlsOptions.certPem = certificate.certPem;
  tlsOptions.keyPem = certificate.keyPem;
  tls.Start(tlsOptions);

  // A port nothing listens on: bound once by the system's choice, then closed.
  const int closedPort = jvo_testkit::FreePort();
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort) + "/files/dl.sig";

  struct Case {
    std::string url;
    std::string limits;  // the harness's download limits "STALL,TRANSFER"
    int code;
    std::vector<std::string> said;  // in the message
  };
  const std::vector<Case> cases = {
      {f.http.Url("/files/none.sig"),
       "",
       HOST_DOWNLOAD_URL_UNAVAILABLE,
       {"'" + f.http.Url("/files/none.sig") + "'", "http status code: 404",
        ClientError(JVOHttp::HTTP_UNEXPECTED_STATUS)}},
      {ok + "?status=302", "", HOST_DOWNLOAD_REDIRECTED, {"'" + ok + "?status=302'", "http status code: 302"}},
      {ok + "?status=503",
       "",
       HOST_DOWNLOAD_URL_UNAVAILABLE,
       {"http status code: 503", ClientError(JVOHttp::HTTP_SERVICE_UNAVAILABLE)}},
      {f.http.Url("/files/nopkg.sig"),
       "",
       HOST_DOWNLOAD_URL_UNAVAILABLE,
       {"'" + f.http.Url("/files/nopkg.zip") + "'", "http status code: 404"}},
      {ok + "?cut=10",
       "",
       HOST_DOWNLOAD_BAD_RESPONSE,
       {ClientError(JVOHttp::HTTP_COMMUNICATION_FAILED), Libcurl(CURLE_PARTIAL_FILE)}},
      {tls.Url("/files/dl.sig"),
       "",
       HOST_DOWNLOAD_NO_CONNECTION,
       {"'" + tls.Url("/files/dl.sig") + "'", "certificate", Libcurl(CURLE_PEER_FAILED_VERIFICATION)}},
      {closed,
       "",
       HOST_DOWNLOAD_NO_CONNECTION,
       {"'" + closed + "'", ClientError(JVOHttp::HTTP_COMMUNICATION_FAILED), Libcurl(CURLE_COULDNT_CONNECT)}},
      {"file:///etc/hostname",
       "",
       HOST_DOWNLOAD_BAD_URL,
       {"'file:///etc/hostname'", Libcurl(CURLE_UNSUPPORTED_PROTOCOL)}},
      {ok + "?silent=1",
       "1,0",
       HOST_DOWNLOAD_TIMEOUT,
       {ClientError(JVOHttp::HTTP_TIMEOUT), Libcurl(CURLE_OPERATION_TIMEDOUT)}},
      {ok + "?silent=1",
       "0,1",
       HOST_DOWNLOAD_TIMEOUT,
       {ClientError(JVOHttp::HTTP_TIMEOUT), Libcurl(CURLE_OPERATION_TIMEDOUT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.limits);
    HostStart start;
    start.command = {JVO_HOST_HARNESS};
    if (!c.limits.empty()) start.env["JVO_TEST_HOST_DOWNLOAD_LIMITS"] = c.limits;
    const Outcome outcome = RunHost(start, c.url);
    EXPECT_EQ(outcome.code, c.code) << outcome.message;
    EXPECT_EQ(outcome.run.exitCode, 1);
    for (const std::string& text : c.said) EXPECT_NE(outcome.message.find(text), std::string::npos) << outcome.message;
    EXPECT_LT(outcome.seconds, 20.0);
  }
}

// The program as built for installation trusts no configuration of the test kit's key, and the
// check the host's documentation gives an installer answers as it says.
TEST(Provisioning, InstalledProgramAndTheReadmeCheck) {
  Fixture& f = Fixture::Get();
  HostLibraryPackage package;
  package.library = JVO_HOST_TESTLIB;
  jvo_testkit::PublishHostLibrary(f.files, package, "product.sig", "product.zip");
  jvo_testkit::TempDir folder("jvo-prov-product");
  HostStart start;
  start.command = {JVO_HOST_PROGRAM};
  const Outcome refused = RunHost(start, f.http.Url("/files/product.sig"));
  EXPECT_EQ(refused.code, HOST_SIGNED_CONFIG_UNVERIFIED) << refused.message;
  EXPECT_NE(refused.message.find("Message: AddLibrary: Unknown signature key."), std::string::npos);

  const std::string readme = jvo_testkit::ReadFile(JVO_HOST_README);
  const size_t section = readme.find("\n## Installing the native-messaging host\n");
  ASSERT_NE(section, std::string::npos);
  const std::string opening = "python3 - /usr/local/lib/jvo/JVOFerrow/JVOFerrowHost <<'EOF'\n";
  const size_t begin = readme.find(opening, section);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = readme.find("\nEOF\n", begin);
  jvo_testkit::CommandOptions options;
  options.input = readme.substr(begin + opening.size(), end - begin - opening.size() + 1);
  options.env = {{"XDG_DATA_HOME", folder / "data"}, {"XDG_STATE_HOME", folder / "state"}};
  const jvo_testkit::CommandResult check = jvo_testkit::RunCommand({"python3", "-", JVO_HOST_PROGRAM}, options);
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_NE(check.out.find("\"outParamsVal\":[\"1.1.3.0\",8]"), std::string::npos) << check.out;
  EXPECT_TRUE(jvo_testkit::FileExists(host_test::HostLogFile(folder / "state")));
}

}  // namespace
