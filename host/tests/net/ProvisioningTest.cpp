// Provisioning through the host program: each case a fresh host (copied into a folder of its
// own, where it keeps its library store) driven over its standard input and output, with the
// signed configuration and the package served by python3 http.server.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../HostTestSupport.h"
#include "NetTestSupport.h"
#include "jvo/host/HostException.h"
#include "jvo/host/store/Provisioning.h"
#include "jvo_testkit/HostPackage.h"

namespace {

using host_net_test::Fixture;
using JVOFerrowHost::HostException;
using jvo_testkit::HostLibraryPackage;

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
};

// A fresh host in folder: the caller's id as a directive (and, when given, as Chromium's
// argument), LoadLibrary, the echo and the close directive.
Outcome RunHost(const std::string& folder, const std::string& url, const std::string& argumentId = "") {
  const std::string program = jvo_testkit::InstallHostProgram(JVO_HOST_TESTPROGRAM, folder);
  Json::Value id(Json::objectValue);
  id["extensionID"] = kAllowed;
  const std::string input = host_test::DirectiveFrame(id) + host_test::CallFrame(1, LoadCall(url)) +
                            host_test::CallFrame(2, EchoCall("echo me")) + host_test::DirectiveFrame("close");
  Outcome outcome;
  std::vector<std::string> arguments;
  if (!argumentId.empty()) arguments.push_back("chrome-extension://" + argumentId + "/");
  outcome.run = host_test::RunHost(program, input, arguments);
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

TEST(Provisioning, HostTable) {
  Fixture& f = Fixture::Get();
  const std::string impostor = f.pki.Key("config-impostor").pem;
  struct Case {
    const char* what;
    std::function<void(HostLibraryPackage&)> change;
    int code;
    const char* message;
    std::string argumentId;
  };
  const std::vector<Case> cases = {
      {"served and loaded", [](HostLibraryPackage&) {}, 0, "", ""},
      {"an unlisted entry", [](HostLibraryPackage& p) { p.extraEntries = {{"extra.txt", "x"}}; }, 0, "", ""},
      {"one byte of the packed library changed", [](HostLibraryPackage& p) { p.changedLibrary = true; }, 10037,
       "AddLibrary: Invalid library files detected.", ""},
      {"a lower-case digest", [](HostLibraryPackage& p) { p.lowerCaseHash = true; }, 10037,
       "AddLibrary: Invalid library files detected.", ""},
      {"another key's signature", [&](HostLibraryPackage& p) { p.keyPem = impostor; }, 10032,
       "AddLibrary: Corrupted signature of the config.", ""},
      {"the development key id", [](HostLibraryPackage& p) { p.keyId = jvo_testkit::HostDevelopmentKeyId(); },
       10032, "AddLibrary: config file signed with Development key.", ""},
      {"an unknown key id", [](HostLibraryPackage& p) { p.keyId = std::string(40, 'A'); }, 10032,
       "AddLibrary: Unknown signature key.", ""},
      {"an entry leaving the folder", [](HostLibraryPackage& p) { p.extraEntries = {{"../escaped", "x"}}; },
       10039, "AddLibrary: Unable to extract library files", ""},
      {"an absolute entry", [](HostLibraryPackage& p) { p.extraEntries = {{"/tmp/jvo-provision-abs", "x"}}; },
       10039, "AddLibrary: Unable to extract library files", ""},
      {"the browser named another caller", [](HostLibraryPackage&) {}, 10030,
       "AddLibrary: extension is not allowed. Id: otherextensionidabcdefghijklmnop",
       "otherextensionidabcdefghijklmnop"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = "case" + std::to_string(++n);
    HostLibraryPackage package;
    package.library = JVO_HOST_TESTLIB;
    package.allowed = {kAllowed};
    c.change(package);
    jvo_testkit::PublishHostLibrary(f.files, package, tag + ".sig", tag + ".zip");
    jvo_testkit::TempDir folder("jvo-prov-host");
    const Outcome outcome = RunHost(folder.path(), f.http.Url("/files/" + tag + ".sig"), c.argumentId);
    EXPECT_EQ(outcome.code, c.code) << outcome.run.log;
    if (c.code) {
      EXPECT_NE(outcome.message.find(std::string("Message: ") + c.message), std::string::npos) << outcome.message;
      EXPECT_EQ(outcome.run.exitCode, 1);
    } else {
      EXPECT_EQ(outcome.load["function"]["returnVal"].asInt(), 0);
      EXPECT_EQ(outcome.load["function"]["outParamsVal"][0].asString(), folder.path() + "/lib/Test/1.0/");
      EXPECT_EQ(outcome.echo["function"]["outParamsVal"][0].asString(), "echo me");
      EXPECT_EQ(outcome.run.exitCode, 0);
    }
    EXPECT_FALSE(jvo_testkit::FileExists(folder / "lib/Test/1.0/extra.txt"));
    EXPECT_FALSE(jvo_testkit::FileExists(folder / "lib/Test/escaped"));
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
      {f.http.Url("/files/unit.sig"), &none, 10032, "AddLibrary: Unknown signature key."},
      {f.http.Url("/files/short.sig"), &JVOFerrowHost::BuiltInConfigKeys(), 10031,
       "AddLibrary: Unable to parse the signed config. Reason no: 1"},
      {f.http.Url("/files/unit.sig?status=204"), &JVOFerrowHost::BuiltInConfigKeys(), 10019,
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

}  // namespace
