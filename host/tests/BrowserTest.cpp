// Headless Chromium starts the host for an extension's service worker through native
// messaging; the worker reports to a python3 http.server whose log the test reads.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "HostTestSupport.h"
#include "jvo/Codec.h"
#include "jvo_testkit/HostPackage.h"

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

const char kWorker[] = R"JS(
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
  port.onDisconnect.addListener(() => {
    gone = chrome.runtime.lastError ? chrome.runtime.lastError.message : 'disconnected';
    flush();
  });
  return {next: () => new Promise(r => { waiting.push(r); flush(); }),
          send: m => port.postMessage(m)};
}
// A call whose reply is confirmed chunk by chunk; the extension id is given when asked.
async function call(s, id, description, seen) {
  s.send({id: id, type: 'call', content: btoa(JSON.stringify(description))});
  let text = '';
  for (;;) {
    const m = await s.next();
    if (m.disconnected) throw new Error('host disconnected: ' + m.disconnected);
    seen.push(m.type);
    if (m.type === 'directive') {
      s.send({type: 'directive', content: {extensionID: chrome.runtime.id}});
      continue;
    }
    if (m.type === 'error') throw new Error('host error ' + m.number + ': ' + atob(m.content));
    if (m.id !== id || m.number !== text.length / 999500 + 1) throw new Error('bad chunk');
    text += m.content;
    s.send({id: id, type: 'confirm', number: m.number, length: m.length});
    if (m.number === m.length) return {doc: JSON.parse(atob(text)), chunks: m.length};
  }
}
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
  jvo_testkit::CommandOptions webOptions;
  webOptions.workDir = dir / "www";
  ASSERT_TRUE(web.Start({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"},
                        webOptions, dir.path()));
  ASSERT_TRUE(web.WaitForOutput(" port ", 30000)) << web.Log();
  const std::string banner = web.Log();
  const int port = std::atoi(banner.c_str() + banner.find(" port ") + 6);
  ASSERT_GT(port, 0) << banner;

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
  std::string worker = kWorker;
  worker.replace(worker.find("__PORT__"), 8, std::to_string(port));
  WriteFile(extension + "/worker.js", worker);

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
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = served.find(what); at != std::string::npos; at = served.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"GET /config.sig "), 2u) << served;
  EXPECT_EQ(count("\"GET /pkg.zip "), 1u) << served;

  // The browser named the caller; the hosts logged into the user's log.
  const std::string log = ReadFile(HostLogFile(dir / "state"));
  EXPECT_NE(log.find("the browser named the caller: " + key.id), std::string::npos) << log;
  EXPECT_NE(log.find("ProcessDirective(): extension ID received: " + key.id), std::string::npos);
}

}  // namespace
