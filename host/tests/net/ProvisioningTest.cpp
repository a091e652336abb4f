// Provisioning a library from a signed configuration served by python3 http.server: the
// container's key and signature, the caller, the store and the package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "jvo/host/HostException.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/FileSystem.h"
#include "jvo/host/store/Provisioning.h"

namespace {

using host_net_test::Fixture;
using host_net_test::SignedContainer;
using JVOFerrowHost::HostException;
using JVOFerrowHost::ProvisionLibrary;
using jvo_testkit::RunOk;

std::string Sha256Upper(const std::string& path) {
  std::string hex = RunOk({"sha256sum", path}).out.substr(0, 64);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return hex;
}

// One library served by the fixture's server: its files zipped as pkg-<name>.zip and its
// configuration signed as config-<name>.sig, under a name of its own.
struct Served {
  std::string name = "P" + jvo_testkit::ToHex(jvo_testkit::RandomBytes(6));
  std::string src;
  std::string libRoot;
  std::string keyPem = JVO_HOST_TEST_KEY_PEM;
  std::string keyId = JVO_HOST_TEST_KEY_ID;
  std::string extensions = "<Extension Id=\"allowedextensionidabcdefghijklmno\" Name=\"Test\"/>";
  std::vector<std::pair<std::string, std::string>> extraEntries;  // python-made entries
  std::function<void(std::string&)> changeHash;                    // of the main file

  Served() {
    Fixture& f = Fixture::Get();
    src = f.dir / name;
    RunOk({"mkdir", "-p", src});
    jvo_testkit::WriteFile(src + "/libp.so", jvo_testkit::RandomBytes(30000));
    wchar_t folder[JVOFerrowHost::FileSystem::kPathChars];
    EXPECT_EQ(JVOFerrowHost::FileSystem::GetUserDataRootPath(folder, L"lib/"), 0);
    libRoot = JVOFerrowHost::TUtil::WideChar2String(folder, false) + name;
  }
  ~Served() { jvo_testkit::RunCommand({"rm", "-rf", libRoot}); }

  // Writes the package and the signed configuration; returns the configuration's URL.
  std::string Publish() {
    Fixture& f = Fixture::Get();
    const std::string zip = f.files + "/pkg-" + name + ".zip";
    jvo_testkit::CommandOptions inSrc;
    inSrc.workDir = src;
    RunOk({"zip", "-q", "-Z", "bzip2", zip, "libp.so"}, inSrc);
    if (!extraEntries.empty()) {
      std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'a')\n";
      for (const auto& e : extraEntries) script += "z.writestr('" + e.first + "', '" + e.second + "')\n";
      jvo_testkit::WriteFile(src + "/add.py", script + "z.close()\n");
      RunOk({jvo_testkit::Python3(), src + "/add.py", zip});
    }
    std::string hash = Sha256Upper(src + "/libp.so");
    if (changeHash) changeHash(hash);
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JVOFerrowLibraryConfig Version=\"1\">"
        "<AllowedExtensions Spec=\"list\">" + extensions + "</AllowedExtensions>"
        "<LibraryInfo><LibraryName>" + name + "</LibraryName><LibraryVersion>1.0</LibraryVersion></LibraryInfo>"
        "<LibrarySettings><LibraryReturnValues><Error Type=\"APP_OK\" Value=\"0\"/>"
        "<Error Type=\"MORE_DATA\" Value=\"234\"/></LibraryReturnValues></LibrarySettings>"
        "<Platform Architecture=\"x64\" OS=\"Linux\"><LibraryURL>pkg-" + name + ".zip</LibraryURL>"
        "<LibraryFiles><File Hash=\"" + hash + "\" IsMainFile=\"1\">libp.so</File></LibraryFiles></Platform>"
        "</JVOFerrowLibraryConfig>";
    jvo_testkit::WriteFile(f.files + "/config-" + name + ".sig", SignedContainer(config, keyPem, keyId));
    return f.http.Url("/files/config-" + name + ".sig");
  }
};

const char kAllowed[] = "allowedextensionidabcdefghijklmno";

struct Outcome {
  int code = 0;
  std::string message;
};

Outcome Provision(const std::string& url, const std::string& caller = kAllowed,
                  const JVOFerrowHost::ConfigKeys& keys = JVOFerrowHost::BuiltInConfigKeys()) {
  JVOFerrowHost::JVO_LogHelper log(L"FunctionCaller");
  Outcome outcome;
  try {
    ProvisionLibrary(url, caller, keys, log);
  } catch (const HostException& e) {
    outcome.code = e.GetCode();
    outcome.message = e.GetMessage();
  }
  return outcome;
}

TEST(Provisioning, DownloadsOnceAndReportsTheLibrary) {
  Fixture& f = Fixture::Get();
  Served served;
  const std::string url = served.Publish();
  JVOFerrowHost::JVO_LogHelper log(L"FunctionCaller");
  const auto library = ProvisionLibrary(url, kAllowed, JVOFerrowHost::BuiltInConfigKeys(), log);
  EXPECT_EQ(library.folder, served.libRoot + "/1.0/");
  EXPECT_EQ(library.mainPath, served.libRoot + "/1.0/libp.so");
  EXPECT_EQ(library.successCode, 0);
  EXPECT_EQ(library.moreDataCode, 234);
  EXPECT_EQ(jvo_testkit::ReadFile(library.mainPath), jvo_testkit::ReadFile(served.src + "/libp.so"));

  // The files match now: only the configuration is fetched again.
  const std::string before = f.http.Log();
  ProvisionLibrary(url, kAllowed, JVOFerrowHost::BuiltInConfigKeys(), log);
  const std::string requests = f.http.Log().substr(before.size());
  EXPECT_NE(requests.find("config-" + served.name), std::string::npos);
  EXPECT_EQ(requests.find("pkg-" + served.name), std::string::npos) << requests;
}

TEST(Provisioning, RefusedConfigurationsAndPackages) {
  Fixture& f = Fixture::Get();
  const std::string otherKey = f.pki.Key("config-impostor").pem;
  struct Case {
    const char* what;
    std::function<void(Served&)> setUp;
    int code;
    const char* message;
    std::string caller = kAllowed;
  };
  const std::vector<Case> cases = {
      {"another key's signature under the product key id",
       [&](Served& s) { s.keyPem = otherKey; }, 10032, "AddLibrary: Corrupted signature of the config."},
      {"development key id", [](Served& s) { s.keyId = JVO_HOST_TEST_DEVELOPMENT_KEY_ID; }, 10032,
       "AddLibrary: config file signed with Development key."},
      {"unknown key id", [](Served& s) { s.keyId = std::string(40, 'A'); }, 10032,
       "AddLibrary: Unknown signature key."},
      {"caller not listed", [](Served&) {}, 10030,
       "AddLibrary: extension is not allowed. Id: otherextensionidabcdefghijklmnop", "otherextensionidabcdefghijklmnop"},
      {"lower-case digest", [](Served& s) {
         s.changeHash = [](std::string& h) {
           std::transform(h.begin(), h.end(), h.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
         };
       }, 10037, "AddLibrary: Invalid library files detected."},
      {"changed library", [](Served& s) { s.changeHash = [](std::string& h) { h[0] = h[0] == 'A' ? 'B' : 'A'; }; },
       10037, "AddLibrary: Invalid library files detected."},
      {"entry leaving the folder", [](Served& s) { s.extraEntries = {{"../escaped", "x"}}; }, 10039,
       "AddLibrary: Unable to extract library files"},
      {"absolute entry", [](Served& s) { s.extraEntries = {{"/tmp/jvo-provision-abs", "x"}}; }, 10039,
       "AddLibrary: Unable to extract library files"},
      {"unlisted entry", [](Served& s) { s.extraEntries = {{"extra.txt", "x"}}; }, 0, ""},
  };
  for (const Case& c : cases) {
    Served served;
    c.setUp(served);
    const Outcome outcome = Provision(served.Publish(), c.caller);
    EXPECT_EQ(outcome.code, c.code) << c.what;
    EXPECT_EQ(outcome.message, c.message) << c.what;
    EXPECT_FALSE(jvo_testkit::FileExists(served.libRoot + "/escaped")) << c.what;
    EXPECT_FALSE(jvo_testkit::FileExists(served.libRoot + "/1.0/extra.txt")) << c.what;
  }
  EXPECT_FALSE(jvo_testkit::FileExists("/tmp/jvo-provision-abs"));

  // A build without a product key refuses every configuration.
  Served served;
  const JVOFerrowHost::ConfigKeys none = {"", "", ""};
  EXPECT_EQ(Provision(served.Publish(), kAllowed, none).code, 10032);
  EXPECT_EQ(Provision(f.http.Url("/files/config-" + served.name + ".sig?status=204")).code, 10019);
  jvo_testkit::WriteFile(f.files + "/short.sig", "JVOSIG1 too short");
  const Outcome shortContainer = Provision(f.http.Url("/files/short.sig"));
  EXPECT_EQ(shortContainer.code, 10031);
  EXPECT_EQ(shortContainer.message, "AddLibrary: Unable to parse the signed config. Reason no: 1");
}

}  // namespace
