// Headless Chromium and headless Firefox ESR start the host for an extension's script through
// native messaging; the script reports to a python3 http.server whose log the test reads.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "jvo/Codec.h"
#include "jvo/host/HostException.h"
#include "jvo_testkit/HostPackage.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/TestCard.h"

using namespace host_test;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

// The extension's key: the public key in DER, and the id Chromium derives from it (the first
// 16 bytes of its SHA-256, each hex digit written as a letter a..p).
struct ExtensionKey {
  std::string der, id;
};

ExtensionKey MakeKey() {
  ExtensionKey key;
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(pkey, &der);
  key.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(key.der.data(), key.der.size(), digest, &size, EVP_sha256(), nullptr);
  for (int i = 0; i < 16; ++i) {
    key.id += static_cast<char>('a' + (digest[i] >> 4));
    key.id += static_cast<char>('a' + (digest[i] & 15));
  }
  return key;
}

// What the scripts of both browsers share: a report to the test's server, a port to a host with
// its messages in order, and calls whose replies are confirmed chunk by chunk (the extension id
// is given when the host asks for it).
const char kExchange[] = R"JS(
const PORT = __PORT__;
function report(path, value) {
  return fetch(`http://127.0.0.1:${PORT}/${path}?` + encodeURIComponent(JSON.stringify(value)))
      .catch(() => {});
}
function session(name) {
  const port = chrome.runtime.connectNative(name);
  const inbox = [], waiting = [];
  let gone = null;
  const flush = () => {
    while (waiting.length && (inbox.length || gone))
      waiting.shift()(inbox.length ? inbox.shift() : {disconnected: gone});
  };
  port.onMessage.addListener(m => { inbox.push(m); flush(); });
  port.onDisconnect.addListener(p => {
    // Chromium tells why in lastError, Firefox in the port's error (none when the host exited)
    const error = chrome.runtime.lastError || p.error;
    gone = error ? error.message : 'disconnected';
    flush();
  });
  return {next: () => new Promise(r => { waiting.push(r); flush(); }),
          send: m => port.postMessage(m), disconnect: () => port.disconnect()};
}
// Base64 of a text's UTF-8 and back.
function base64(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 8192)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(binary);
}
const utf8 = text => new TextDecoder().decode(Uint8Array.from(atob(text), c => c.charCodeAt(0)));
// The reply's document and its number of chunks, or the host's error: its code, its text and
// the bytes of the message.
async function exchange(s, id, description, seen) {
  s.send({id: id, type: 'call', content: base64(JSON.stringify(description))});
  let text = '';
  for (;;) {
    const m = await s.next();
    if (m.disconnected) throw new Error('host disconnected: ' + m.disconnected);
    seen.push(m.type);
    if (m.type === 'directive') {
      s.send({type: 'directive', content: {extensionID: chrome.runtime.id}});
      continue;
    }
    if (m.type === 'error')
      return {error: {number: m.number, text: utf8(m.content),
                      bytes: new TextEncoder().encode(JSON.stringify(m)).length}};
    if (m.id !== id || m.number !== text.length / 999500 + 1) throw new Error('bad chunk');
    text += m.content;
    s.send({id: id, type: 'confirm', number: m.number, length: m.length});
    if (m.number === m.length) return {doc: JSON.parse(utf8(text)), chunks: m.length};
  }
}
async function call(s, id, description, seen) {
  const r = await exchange(s, id, description, seen);
  if (r.error) throw new Error('host error ' + r.error.number + ': ' + r.error.text);
  return r;
}
)JS";

const char kChromiumWorker[] = R"JS(
async function main() {
  const summary = {id: chrome.runtime.id};
  try {
    const host = session('jvo.ferrow.host');
    const order = [];
    const init = await call(host, 1,
        {library: 'JVOFerrowHost', function: {name: 'InitHost', return: 'int'}}, order);
    summary.init = {order: order, returnVal: init.doc.function.returnVal};
    const version = await call(host, 2, {library: 'JVOFerrowHost', function: {
        name: 'GetNativeHostVersion', return: 'int', inParams: ['char[#2]', 'int*'],
        inParamsVal: [null, 1], outParams: ['#1 char[#2] string', '#2 int* int']}}, []);
    summary.version = {returnVal: version.doc.function.returnVal,
                       outParamsVal: version.doc.function.outParamsVal};
    host.send({type: 'directive', content: 'close'});
    summary.hostEnd = (await host.next()).disconnected || 'a message';

    const test = session('jvo.ferrow.testhost');
    const big = await call(test, 3, {library: 'test', function: {
        name: 'MakeReply', return: 'int', inParams: ['int', 'char[#3]', 'int*'],
        inParamsVal: [3000000, null, 0], outParams: ['#2 char[#3] string', '#3 int* int']}}, []);
    const s = big.doc.function.outParamsVal[0];
    let pattern = true;
    for (let i = 0; pattern && i < s.length; i++) pattern = s.charCodeAt(i) === 97 + i % 26;
    summary.big = {chunks: big.chunks, returnVal: big.doc.function.returnVal, length: s.length,
                   pattern: pattern, stored: big.doc.function.outParamsVal[1]};
    test.send({type: 'directive', content: 'close'});
    summary.testEnd = (await test.next()).disconnected || 'a message';

    // Provisioning: LoadLibrary of a signed configuration, the library's echo, LoadLibrary again,
    // and a new host run.
    const load = {library: 'JVOFerrowHost', function: {name: 'LoadLibrary', return: 'int',
        inParams: ['char[]', 'char[]', 'char[#4]', 'int*', 'char[]', 'char[]'],
        inParamsVal: ['Test', `http://127.0.0.1:${PORT}/config.sig`, null, 1, '', 'FreeBuffer'],
        outParams: ['#3 char[#4] string', '#4 int* int']}};
    const echo = {library: 'Test', function: {name: 'CopyText', return: 'int',
        inParams: ['char[]', 'char**', 'int*'], inParamsVal: ['hello from the page', null, 0],
        outParams: ['#2 char[#3]* string', '#3 int* int']}};
    const prov = session('jvo.ferrow.provhost');
    const first = await call(prov, 4, load, []);
    const echoed = await call(prov, 5, echo, []);
    const second = await call(prov, 6, load, []);
    prov.send({type: 'directive', content: 'close'});
    await prov.next();
    const again = session('jvo.ferrow.provhost');
    const third = await call(again, 7, load, []);
    again.send({type: 'directive', content: 'close'});
    await again.next();
    summary.prov = {first: first.doc.function.outParamsVal[0], returnVal: first.doc.function.returnVal,
                    echo: echoed.doc.function.outParamsVal[0], second: second.doc.function.outParamsVal[0],
                    third: third.doc.function.outParamsVal[0]};
  } catch (e) {
    summary.error = String(e);
  }
  await report('done', summary);
}
main();
)JS";

// The add-on's sessions come from the test: each to its host, its calls in turn (up to the first
// error), then its end: the "close" directive, the port disconnected by the add-on, or (after an
// error) the host's own end.
const char kFirefoxScript[] = R"JS(
const SESSIONS = __SESSIONS__;
async function drive(plan, id) {
  const s = session(plan.host);
  const result = {replies: []};
  for (const description of plan.calls) {
    const r = await exchange(s, ++id.last, description, []);
    result.replies.push(r.error ? {error: r.error} : {returnVal: r.doc.function.returnVal,
                                                       outParamsVal: r.doc.function.outParamsVal});
    if (r.error) break;
  }
  if (plan.end === 'disconnect') {
    s.disconnect();
    result.end = 'disconnected by the add-on';
    return result;
  }
  if (plan.end === 'close') s.send({type: 'directive', content: 'close'});
  const m = await s.next();
  result.end = m.disconnected || 'a message';
  return result;
}
async function main() {
  const summary = {id: chrome.runtime.id, sessions: []};
  try {
    const id = {last: 0};
    for (const plan of SESSIONS) summary.sessions.push(await drive(plan, id));
  } catch (e) {
    summary.error = String(e);
  }
  await report('done', summary);
}
main();
)JS";

// The script: the shared part, then the browser's own, talking to the server on port.
std::string Script(const char* own, int port) {
  std::string script = std::string(kExchange) + own;
  script.replace(script.find("__PORT__"), 8, std::to_string(port));
  return script;
}

// Starts python3's http.server on 127.0.0.1, serving folder; its port.
int StartWebServer(jvo_testkit::Server& web, const std::string& folder, const std::string& logDir) {
  jvo_testkit::CommandOptions options;
  options.workDir = folder;
  if (!web.Start({jvo_testkit::Python3(), "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"}, options,
                 logDir) ||
      !web.WaitForOutput(" port ", 30000))
    return 0;
  const std::string banner = web.Log();
  return std::atoi(banner.c_str() + banner.find(" port ") + 6);
}

// How often the text holds what.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits for the text in the server's log; the rest of the request line, URL-decoded.
std::string WaitForReport(const jvo_testkit::Server& server, const std::string& marker,
                          int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string log = server.Log();
    const size_t at = log.find(marker);
    if (at != std::string::npos) {
      const size_t end = log.find(" HTTP/", at);
      const std::string encoded = log.substr(at + marker.size(), end - at - marker.size());
      char* decoded = JVO_URL_decode(encoded.c_str());
      std::string text = decoded ? decoded : "";
      std::free(decoded);
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::string();
}

TEST(Browser, ChromiumExtensionTalksToTheHost) {
  const std::string chromium = jvo_testkit::Which("chromium");
  ASSERT_FALSE(chromium.empty()) << "Debian's chromium is not installed";
  jvo_testkit::TempDir dir("jvo-host-browser");
  const std::string profile = dir / "profile", extension = dir / "extension";
  RunOk({"mkdir", "-p", profile + "/NativeMessagingHosts", extension, dir / "host",
         dir / "testhost", dir / "www", dir / "tmp"});
  // Each host in a folder of its own; the store and the log are the user's (the data and state
  // homes the browser passes on).
  RunOk({"ln", "-s", JVO_HOST_PROGRAM, dir / "host/JVOFerrowHost"});
  RunOk({"ln", "-s", JVO_HOST_HARNESS, dir / "testhost/jvo_host_harness"});
  const std::string provHost = jvo_testkit::InstallHostProgram(JVO_HOST_TESTPROGRAM, dir / "prov");

  const ExtensionKey key = MakeKey();
  // The manifest as the build writes it for installation, pointed at this build's program.
  Json::Value manifest =
      ParseJson(ReadFile(std::string(JVO_HOST_MANIFEST_DIR) + "/chrome/jvo.ferrow.host.json"));
  ASSERT_EQ(manifest["path"].asString(), JVO_HOST_INSTALLED_PATH);
  manifest["path"] = dir / "host/JVOFerrowHost";
  manifest["allowed_origins"] = Json::Value(Json::arrayValue);
  manifest["allowed_origins"].append("chrome-extension://" + key.id + "/");
  WriteFile(profile + "/NativeMessagingHosts/jvo.ferrow.host.json", Compact(manifest));
  manifest["name"] = "jvo.ferrow.testhost";
  manifest["path"] = dir / "testhost/jvo_host_harness";
  WriteFile(profile + "/NativeMessagingHosts/jvo.ferrow.testhost.json", Compact(manifest));
  manifest["name"] = "jvo.ferrow.provhost";
  manifest["path"] = provHost;
  WriteFile(profile + "/NativeMessagingHosts/jvo.ferrow.provhost.json", Compact(manifest));
  const std::string preload = WritePreload(dir.path(), {{"test", JVO_HOST_TESTLIB, 0, 2, "", ""}});

  jvo_testkit::Server web;
  const int port = StartWebServer(web, dir / "www", dir.path());
  ASSERT_GT(port, 0) << web.Log();

  // The library served to the provisioning host: a signed configuration admitting the
  // extension, and the package (the test library bzip2-packed, a data file deflated).
  jvo_testkit::HostLibraryPackage package;
  package.library = JVO_HOST_TESTLIB;
  package.allowed = {key.id};
  jvo_testkit::PublishHostLibrary(dir / "www", package);

  Json::Value ext(Json::objectValue);
  ext["manifest_version"] = 3;
  ext["name"] = "JVO host test";
  ext["version"] = "1.0";
  ext["key"] = Base64(key.der);
  ext["permissions"].append("nativeMessaging");
  ext["host_permissions"].append("http://127.0.0.1/*");
  ext["background"]["service_worker"] = "worker.js";
  WriteFile(extension + "/manifest.json", Compact(ext));
  WriteFile(extension + "/worker.js", Script(kChromiumWorker, port));

  jvo_testkit::Server browser;
  jvo_testkit::CommandOptions browserOptions;
  browserOptions.env = {{"JVO_TEST_HOST_PRELOAD", preload},
                        {"LANG", "C.UTF-8"},
                        {"XDG_DATA_HOME", dir / "data"},
                        {"XDG_STATE_HOME", dir / "state"},
                        // its singleton folder, which a stopped browser leaves behind
                        {"TMPDIR", dir / "tmp"}};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(browser.Start({chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                             "--no-first-run", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + profile, "--load-extension=" + extension,
                             "about:blank"},
                            browserOptions, dir.path()));
  const std::string report = WaitForReport(web, "GET /done?", 120);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                             .count();
  browser.Stop();
  web.Stop();
  ASSERT_FALSE(report.empty()) << "no report from the extension\n" << browser.Log();
  RecordProperty("browser_seconds", std::to_string(seconds));

  const Json::Value summary = ParseJson(report);
  ASSERT_TRUE(summary.isObject()) << report;
  EXPECT_FALSE(summary.isMember("error")) << summary["error"].asString();
  EXPECT_EQ(summary["id"].asString(), key.id);
  EXPECT_EQ(Compact(summary["init"]), R"({"order":["directive","response"],"returnVal":0})");
  EXPECT_EQ(Compact(summary["version"]), R"({"outParamsVal":["1.1.3.0",8],"returnVal":0})");
  EXPECT_EQ(Compact(summary["big"]),
            R"({"chunks":5,"length":3000000,"pattern":true,"returnVal":0,"stored":3000001})");
  EXPECT_EQ(summary["hostEnd"].asString(), "Native host has exited.");
  EXPECT_EQ(summary["testEnd"].asString(), "Native host has exited.");

  const std::string folder = dir / "data/jvo/JVOFerrow/lib/Test/1.0/";
  EXPECT_EQ(Compact(summary["prov"]), "{\"echo\":\"hello from the page\",\"first\":\"" + folder +
                                          "\",\"returnVal\":0,\"second\":\"" + folder + "\",\"third\":\"" +
                                          folder + "\"}");
  struct stat st;
  ASSERT_EQ(stat((folder + "libtest.so").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadFile(folder + "data/readme.txt"), "package data\n");
  // Two host runs, three loads: the configuration fetched each run, the package once.
  const std::string served = web.Log();
  EXPECT_EQ(Count(served, "\"GET /config.sig "), 2u) << served;
  EXPECT_EQ(Count(served, "\"GET /pkg.zip "), 1u) << served;

  // The browser named the caller; the hosts logged into the user's log.
  const std::string log = ReadFile(HostLogFile(dir / "state"));
  EXPECT_NE(log.find("the browser named the caller: " + key.id), std::string::npos) << log;
  EXPECT_NE(log.find("ProcessDirective(): extension ID received: " + key.id), std::string::npos);
}

// The program the Firefox test's manifests name: it runs the host with the browser's arguments
// and a state home (the host's log) in a folder of the run, and writes there the host's process
// id, its standard error, the signals passed on to it and, once it has ended, its exit status
// (negative: the signal that ended it). The run's folder is named after the manifest (the name
// this program was started by) and numbered.
const char kRecorder[] = R"PY(
import os, signal, subprocess, sys
runs, program = sys.argv[1], sys.argv[2]
name = os.path.basename(sys.argv[3])
n = 1
while True:
    run = os.path.join(runs, '%s.%d' % (name, n))
    try:
        os.mkdir(run)
        break
    except FileExistsError:
        n += 1
def write(file, text, mode='w'):
    with open(os.path.join(run, file), mode) as f:
        f.write(text)
with open(os.path.join(run, 'stderr'), 'wb') as err:
    host = subprocess.Popen([program] + sys.argv[4:], stderr=err,
                            env=dict(os.environ, XDG_STATE_HOME=os.path.join(run, 'state')))
write('pid', str(host.pid))
def forward(sig, frame):
    write('signals', '%d\n' % sig, 'a')
    host.send_signal(sig)
for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(sig, forward)
status = host.wait()
write('status.part', str(status))
os.rename(os.path.join(run, 'status.part'), os.path.join(run, 'status'))
sys.exit(128 - status if status < 0 else status)
)PY";

// A file's text, or empty when it is not there.
std::string TextOf(const std::string& path) {
  return jvo_testkit::FileExists(path) ? ReadFile(path) : std::string();
}

// Headless Firefox ESR starts the host for an unsigned add-on in a fresh profile, through the
// user's manifests in ~/.mozilla/native-messaging-hosts/; the add-on's id reaches the host on its
// command line. No host crashes: status 0 after "close" and after the add-on disconnected the
// port, both with the card started; status 1 after an error, whose message stays within the
// browser's limit and repeats the caller's text cut short and escaped; the host starts again.
TEST(Browser, FirefoxAddOnTalksToTheHost) {
  const std::string firefox = jvo_testkit::Which("firefox-esr");
  ASSERT_FALSE(firefox.empty()) << "Debian's firefox-esr is not installed";
  const std::string addOn = "ferrow-test@jvo.example";
  jvo_testkit::TempDir dir("jvo-host-firefox");
  const std::string home = dir / "home", profile = dir / "profile", addOnDir = dir / "addon";
  const std::string manifests = home + "/.mozilla/native-messaging-hosts";
  RunOk({"mkdir", "-p", manifests, profile + "/extensions", addOnDir, dir / "bin", dir / "runs", dir / "www",
         dir / "tmp"});

  // The card: a SoftHSM2 token named in the settings file, and the PIN-dialog stand-in; the
  // browser passes their environment on to the host.
  jvo_testkit::TestCard card;
  card.CreateToken("Firefox Card", "87654321", "1234");
  jvo_testkit::PinDialog pin;
  NameSoftHsmInTheSettings();

  // The signing library and the dialogs framework as a package for the add-on.
  jvo_testkit::Server web;
  const int port = StartWebServer(web, dir / "www", dir.path());
  ASSERT_GT(port, 0) << web.Log();
  jvo_testkit::PublishHostLibrary(dir / "www", SigningLibraryPackage(addOn), "penwick.sig", "penwick.zip");
  const std::string folder = dir / "data/jvo/JVOFerrow/lib/Penwick/1.0/";
  const std::vector<Json::Value> startCard =
      CardStartCalls("http://127.0.0.1:" + std::to_string(port) + "/penwick.sig", folder);

  const std::string program = jvo_testkit::InstallHostProgram(JVO_HOST_TESTPROGRAM, dir / "program");
  WriteFile(dir / "bin/recorder.py", kRecorder);
  WriteFile(dir / "bin/recorder", "#!/bin/sh\nexec '" + jvo_testkit::Python3() + "' '" + dir / "bin/recorder.py" +
                                      "' '" + dir / "runs" + "' '" + program + "' \"$0\" \"$@\"\n");
  RunOk({"chmod", "755", dir / "bin/recorder"});

  const std::string kRlo = "\xE2\x80\xAE", kEllipsis = "\xE2\x80\xA6";
  const std::string notFound = std::to_string(JVOFerrowHost::HOST_APP_FUNCTION_NOT_FOUND);
  const Json::Value version =
      Call("JVOFerrowHost", "GetNativeHostVersion", "int", {"char[#2]", "int*"}, ParseJson("[null, 1]"),
           {"#1 char[#2] string", "#2 int* int"});
  const struct Session {
    std::string host;  // the manifest's name
    int run;           // the host's run of that name
    std::vector<Json::Value> calls;
    std::string end;      // "close", "disconnect" (by the add-on) or "host" (its own, after an error)
    std::string answers;  // each call's return value or error code
    std::string endSeen;  // by the add-on
    int status;
    std::string logged;  // in the host's log (and in the error's text)
  } sessions[] = {
      {"jvo.ferrow.card_close", 1, startCard, "close", "0 0 0", "disconnected", 0, "closing formula detected"},
      // three calls and their confirmations
      {"jvo.ferrow.card_disconnect", 1, startCard, "disconnect", "0 0 0", "disconnected by the add-on", 0,
       "Start(): the input ended after 6 messages"},
      {"jvo.ferrow.long_name", 1, {Call("JVOFerrowHost", std::string(900000, 'n'), "int")}, "host", notFound,
       "disconnected", 1, "GetFunctionPointer: function '" + std::string(256, 'n') + kEllipsis + "'"},
      {"jvo.ferrow.long_name", 2, {version}, "close", "0", "disconnected", 0, "closing formula detected"},
      {"jvo.ferrow.bidi_name", 1, {Call("JVOFerrowHost", kRlo + "\a" + "Sign", "int")}, "host", notFound,
       "disconnected", 1, "GetFunctionPointer: function '\\u202E\\u0007Sign'"},
  };

  Json::Value plans(Json::arrayValue);
  for (const Session& s : sessions) {
    Json::Value plan(Json::objectValue);
    plan["host"] = s.host;
    for (const Json::Value& c : s.calls) plan["calls"].append(c);
    plan["end"] = s.end;
    plans.append(plan);
    if (s.run > 1) continue;
    // The manifest as the build writes it for installation, naming the recorder.
    Json::Value manifest =
        ParseJson(ReadFile(std::string(JVO_HOST_MANIFEST_DIR) + "/firefox/jvo.ferrow.host.json"));
    ASSERT_EQ(manifest["path"].asString(), JVO_HOST_INSTALLED_PATH);
    manifest["name"] = s.host;
    manifest["path"] = dir / ("bin/" + s.host);
    manifest["allowed_extensions"] = Json::Value(Json::arrayValue);
    manifest["allowed_extensions"].append(addOn);
    WriteFile(manifests + "/" + s.host + ".json", Compact(manifest));
    RunOk({"ln", "-s", "recorder", dir / ("bin/" + s.host)});
  }

  Json::Value ext(Json::objectValue);
  ext["manifest_version"] = 2;
  ext["name"] = "JVO host test";
  ext["version"] = "1.0";
  ext["browser_specific_settings"]["gecko"]["id"] = addOn;
  ext["permissions"].append("nativeMessaging");
  ext["permissions"].append("http://127.0.0.1/*");
  ext["background"]["scripts"].append("background.js");
  WriteFile(addOnDir + "/manifest.json", Compact(ext));
  std::string script = Script(kFirefoxScript, port);
  script.replace(script.find("__SESSIONS__"), 12, Compact(plans));
  WriteFile(addOnDir + "/background.js", script);
  // Unsigned, in the profile's extensions folder as <id>.xpi, enabled at start-up.
  jvo_testkit::CommandOptions zip;
  zip.workDir = addOnDir;
  RunOk({jvo_testkit::Python3(), "-m", "zipfile", "-c", profile + "/extensions/" + addOn + ".xpi", "manifest.json",
         "background.js"},
        zip);
  WriteFile(profile + "/user.js",
            "user_pref(\"xpinstall.signatures.required\", false);\n"
            "user_pref(\"extensions.autoDisableScopes\", 0);\n"
            "user_pref(\"extensions.enabledScopes\", 15);\n"
            "user_pref(\"extensions.update.enabled\", false);\n"
            "user_pref(\"app.update.enabled\", false);\n"
            "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
            "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
            "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
            "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n");

  // The kernel's log, where it may be read, names each process that died of SIGSEGV.
  const std::string kernelBefore = jvo_testkit::RunCommand({"dmesg"}).out;
  jvo_testkit::Server browser;
  jvo_testkit::CommandOptions browserOptions;
  browserOptions.env = {{"HOME", home},
                        {"XDG_CONFIG_HOME", home + "/.config"},
                        {"XDG_CACHE_HOME", home + "/.cache"},
                        {"XDG_DATA_HOME", dir / "data"},
                        {"XDG_STATE_HOME", dir / "state"},
                        {"TMPDIR", dir / "tmp"},
                        // a Czech desktop's (the Chromium test's is C.UTF-8)
                        {"LANG", "cs_CZ.UTF-8"},
                        // no session bus to start, no crash reporter beside the browser
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "no-bus"},
                        {"MOZ_CRASHREPORTER_DISABLE", "1"}};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(browser.Start({firefox, "--headless", "--no-remote", "--profile", profile, "about:blank"},
                            browserOptions, dir.path()));
  const std::string report = WaitForReport(web, "GET /done?", 120);
  // A host the add-on let go may still be ending.
  auto runOf = [&](const Session& s) { return dir / ("runs/" + s.host + "." + std::to_string(s.run) + "/"); };
  for (int i = 0; i < 100; ++i) {
    bool ended = true;
    for (const Session& s : sessions) ended = ended && jvo_testkit::FileExists(runOf(s) + "status");
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  browser.Stop();
  web.Stop();
  ASSERT_FALSE(report.empty()) << "no report from the add-on\n" << browser.Log();
  RecordProperty("browser_seconds", std::to_string(seconds));

  const Json::Value summary = ParseJson(report);
  ASSERT_TRUE(summary.isObject()) << report;
  EXPECT_FALSE(summary.isMember("error")) << summary["error"].asString();
  EXPECT_EQ(summary["id"].asString(), addOn);
  EXPECT_EQ(summary["sessions"].size(), std::size(sessions)) << report;
  const std::string kernel = jvo_testkit::RunCommand({"dmesg"}).out;
  for (size_t i = 0; i < std::min<size_t>(summary["sessions"].size(), std::size(sessions)); ++i) {
    const Session& s = sessions[i];
    SCOPED_TRACE(s.host + " " + std::to_string(s.run));
    const Json::Value& seen = summary["sessions"][static_cast<int>(i)];
    const std::string run = runOf(s);
    const std::string log = TextOf(HostLogFile(run + "state"));
    const std::string logEnd = log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    std::string answers;
    for (const Json::Value& r : seen["replies"])
      answers += (answers.empty() ? "" : " ") +
                 std::to_string(r.isMember("error") ? r["error"]["number"].asInt() : r["returnVal"].asInt());
    EXPECT_EQ(answers, s.answers) << Compact(seen).substr(0, 3000);
    EXPECT_EQ(seen["end"].asString(), s.endSeen);
    EXPECT_EQ(TextOf(run + "status"), std::to_string(s.status)) << TextOf(run + "stderr") << logEnd;
    EXPECT_EQ(TextOf(run + "stderr"), "");
    EXPECT_EQ(TextOf(run + "signals"), "");
    EXPECT_NE(log.find(s.logged), std::string::npos) << logEnd;
    EXPECT_NE(log.find("the browser named the caller: " + addOn), std::string::npos);
    const std::string crash = "JVOFerrowHost[" + TextOf(run + "pid") + "]: segfault";
    EXPECT_EQ(Count(kernel, crash), Count(kernelBefore, crash));
    if (s.end == "host") {
      const Json::Value& error = seen["replies"][0]["error"];
      EXPECT_LE(error["bytes"].asInt(), 1048576);
      const std::string text = error["text"].asString();
      EXPECT_NE(text.find(s.logged), std::string::npos) << text.substr(0, 2000);
      EXPECT_EQ(text.find(kRlo), std::string::npos);
      EXPECT_EQ(text.find('\a'), std::string::npos);
    }
    if (s.calls.size() == startCard.size()) {
      EXPECT_EQ(seen["replies"][0]["outParamsVal"][0].asString(), folder);
      // the host's exit steps: the library's uninitialisation call and its unloading
      EXPECT_NE(log.find("Calling function 'PnwFinalizeLibrary'"), std::string::npos);
      EXPECT_NE(log.find("UnLoad: disconnecting library Penwick"), std::string::npos);
    }
  }
  EXPECT_EQ(Compact(summary["sessions"][3]["replies"][0]["outParamsVal"]), R"(["1.1.3.0",8])");
  // the package was fetched once for the two card sessions, their configuration by each
  const std::string served = web.Log();
  EXPECT_EQ(Count(served, "\"GET /penwick.sig "), 2u) << served;
  EXPECT_EQ(Count(served, "\"GET /penwick.zip "), 1u) << served;
}

}  // namespace
