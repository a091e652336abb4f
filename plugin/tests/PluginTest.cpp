// The NPAPI plug-in driven by the test kit's browser: its error texts, its log, its script
// object and the relay to the native-messaging host it starts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/plugin/AxException.h"
#include "jvo/plugin/PluginLog.h"
#include "jvo_testkit/PluginBrowser.h"
#include "jvo_testkit/Process.h"

namespace {

using jvo_testkit::PluginBrowser;
using jvo_testkit::TempDir;

std::string Base64Decode(const std::string& text) { return TUtil::Base64Decode(text); }

// A host folder under a temporary $JVO_ROOT, where the plug-in finds the host and writes its log.
struct Install {
  TempDir root{"jvo-plugin"};
  jvo_testkit::ScopedEnv env{{{"JVO_ROOT", root.path()}}};
  std::string folder;
  Install() {
    folder = jvo::locations::UnderRoot(JVO_PLUGIN_HOST_FOLDER);
    jvo_testkit::RunOk({"mkdir", "-p", folder});
  }
  std::string Log() const { return jvo_testkit::ReadFile(folder + "/logplugin.txt"); }
};

TEST(AxException, ErrorStrings) {
  struct Case {
    int code;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {11007, "messageRoot empty", "Description: Wrong format of Directive message.   Message: messageRoot empty"},
      {11008, "unable to retrieve cookie", "Description: Unspecified error   Message: unable to retrieve cookie"},
      {11007, nullptr, "Description: Wrong format of Directive message.   "},
      {11007, "", "Description: Wrong format of Directive message.   "},
      {11010, nullptr, "Description: Unspecified error   "},
      {0, "x", "Description: No error.   Message: x"},
  };
  for (const Case& c : cases) {
    const AxException e(c.code, c.message);
    EXPECT_EQ(e.GetErrorString(), c.expected);
    EXPECT_EQ(Base64Decode(e.GetErrorStringInBase64()), std::string("AxExtension: ") + c.expected);
  }
  int code = 0;
  try {
    AxException::Throw(11006, "thrown");
  } catch (const AxException& e) {
    code = e.GetCode();
  }
  EXPECT_EQ(code, 11006);
}

// The log is cut to its last 50000 bytes when a script object starts; an overlong formatted
// message is cut to 10215 characters and the suffix.
TEST(PluginLog, CutAndOverflow) {
  Install install;
  const std::string logPath = install.folder + "/logplugin.txt";
  std::string old;
  for (int i = 0; i < 6000; ++i) old += "old line\n";
  jvo_testkit::WriteFile(logPath, old.substr(0, 60000));
  static JVO_LogInterface table;
  TUtil::SetLoggingFramework(&table, logPath);
  EXPECT_EQ(jvo_testkit::ReadFile(logPath).size(), 50000u);
  {
    jvo::plugin::JVO_LogHelper log(L"Overflow");
    log.InfoFormat(L"%ls", std::wstring(10300, L'x').c_str());
    log.InfoFormat(L"%ls", L"");
  }
  const std::string text = jvo_testkit::ReadFile(logPath).substr(50000);
  EXPECT_NE(text.find("JVOFerrowPlugin.Overflow - " + std::string(10215, 'x') + "...(message too long)\n"),
            std::string::npos);
  EXPECT_EQ(text.find(std::string(10216, 'x')), std::string::npos);
  EXPECT_NE(text.find("JVOFerrowPlugin.Overflow - ...(message too long)\n"), std::string::npos);
}

}  // namespace

namespace {

// A page in the test browser holding the plug-in's script object.
struct Page {
  Install install;
  std::unique_ptr<PluginBrowser> browser;
  NPObject* object = nullptr;
  std::atomic<int> events{0};
  std::atomic<bool> offThread{false};

  explicit Page(const PluginBrowser::Options& options = {}) {
    browser.reset(new PluginBrowser(JVO_PLUGIN_MODULE, options));
    browser->NewInstance("application/x-jvoferrow");
    object = browser->ScriptableObject();
    EXPECT_NE(object, nullptr);
    NPObject* handler = browser->MakeFunction([this] {
      if (std::this_thread::get_id() != browser->BrowserThread()) offThread = true;
      ++events;
    });
    EXPECT_TRUE(browser->InvokeWithObject(object, "addEventListener", "PluginMessageReady", handler));
    browser->Release(handler);
  }
  ~Page() {
    if (object) browser->Release(object);
    browser.reset();
  }
  void Send(const std::string& message) { EXPECT_TRUE(browser->Invoke(object, "SendPluginMessage", {message})); }
  int Available() {
    int n = -1;
    EXPECT_TRUE(browser->GetInt(object, "PluginMessageAvailable", n));
    return n;
  }
  std::string Next() {
    std::string m;
    EXPECT_TRUE(browser->GetString(object, "GetPluginMessage", m));
    return m;
  }
  // Waits for a message and takes it.
  std::string Wait(int timeoutMs = 20000) {
    int n = 0;
    browser->WaitFor(
        [&] {
          n = 0;
          browser->GetInt(object, "PluginMessageAvailable", n);
          return n > 0;
        },
        timeoutMs);
    return n > 0 ? Next() : std::string();
  }
};

std::string ErrorText(const std::string& message) {
  const size_t at = message.find("\"content\":\"");
  if (at == std::string::npos) return "";
  return Base64Decode(message.substr(at + 11, message.rfind('"') - at - 11));
}

// Without a host program at its place the plug-in still answers the page: the connection
// directives locally, errors as error messages, and the end of the host's output as 11007.
TEST(PluginScriptObject, WithoutAHost) {
  Page page;
  const std::string ended = page.Wait();
  EXPECT_EQ(ended.find("{\"type\":\"error\",\"number\":11007,"), 0u) << ended;
  EXPECT_NE(ErrorText(ended).find("unable to parse message from the page"), std::string::npos);
  EXPECT_EQ(page.Next(), "");  // an empty queue gives nothing and stays usable
  EXPECT_EQ(page.Available(), 0);

  struct Case {
    std::string message;
    std::string expected;  // the start of the answer; empty: no answer
  };
  const Case cases[] = {
      {"{\"type\":\"directive\",\"content\":\"connectExtension\"}",
       "{\"type\":\"directive\",\"content\":\"connectExtension\"}"},
      {"{\"type\":\"directive\",\"content\":\"extensionVersion\"}",
       "{\"type\":\"directive\",\"content\":{\"extensionVersion\":\"1.0.0.0\"}}"},
      {"not json", "{\"type\":\"error\",\"number\":11007,"},
      {"{\"id\":1}", "{\"type\":\"error\",\"number\":11007,"},
      {"{\"type\":\"directive\",\"content\":\"reboot\"}", "{\"type\":\"error\",\"number\":11006,"},
      {"{\"type\":\"directive\",\"content\":{\"x\":1}}", "{\"type\":\"error\",\"number\":11010,"},
  };
  for (const Case& c : cases) {
    page.Send(c.message);
    const std::string answer = page.Wait();
    EXPECT_EQ(answer.compare(0, c.expected.size(), c.expected), 0) << c.message << " -> " << answer;
  }
  // An ordinary message goes to the ended host: the write fails quietly, no signal ends us.
  page.Send("{\"type\":\"call\",\"id\":\"1\",\"content\":\"e30=\"}");
  page.Send("");
  EXPECT_FALSE(page.browser->WaitFor([&] { return page.Available() > 0; }, 500));
  EXPECT_GE(page.events.load(), 7);
  EXPECT_FALSE(page.offThread.load());
  const std::string log = page.install.Log();
  EXPECT_NE(log.find("SendMessage: zero message length"), std::string::npos);
  EXPECT_NE(log.find("WriteToHostSTDIN: could not write to file. Error 32"), std::string::npos);
  EXPECT_NE(log.find("(content of 4 characters)"), std::string::npos);
  EXPECT_EQ(log.find("e30="), std::string::npos);
}

}  // namespace

namespace {

// Cookies set by a python3 server and saved by curl into a cookie jar the test browser serves.
struct CookieJar {
  TempDir dir{"jvo-cookies"};
  jvo_testkit::Server server;
  int port = jvo_testkit::FreePort();
  std::string jar = dir / "jar.txt";
  CookieJar() {
    EXPECT_TRUE(server.Start({jvo_testkit::Python3(), JVO_SOURCE_DIR "/plugin/tests/data/set_cookies.py",
                              std::to_string(port), "first=v1", "second=v2"},
                             {}, dir.path()));
    EXPECT_TRUE(server.WaitForPort(port));
    jvo_testkit::RunOk({"curl", "-s", "-c", jar, Origin() + "/"});
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// A marked call: its first argument lists the cookie requests.
std::string CookieCall(const std::string& requests) {
  std::string escaped;
  for (char c : requests) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  const std::string call = "{\"library\":\"TestLib\",\"function\":{\"name\":\"Echo\",\"returnType\":\"int\","
                           "\"inParamsType\":[\"char*\"],\"inParamsVal\":[\"" + escaped + "\"]}}";
  return "{\"type\":\"directive\",\"purpose\":\"cookie\",\"id\":\"7\",\"content\":\"" +
         TUtil::Base64Encode(reinterpret_cast<const unsigned char*>(call.data()), static_cast<unsigned>(call.size())) +
         "\"}";
}

// Cookies of another origin, missing cookies and empty request lists are refused before
// anything reaches the host, and no cookie value reaches the log.
TEST(PluginCookies, RefusedRequests) {
  CookieJar cookies;
  ASSERT_NE(jvo_testkit::ReadFile(cookies.jar).find("second\tv2"), std::string::npos);
  PluginBrowser::Options options;
  options.documentOrigin = cookies.Origin();
  options.cookieJar = cookies.jar;
  Page page(options);
  page.Wait();  // no host here: its end comes first

  const std::string other = "http://127.0.0.2:" + std::to_string(cookies.port) + "/";
  struct Case {
    std::string requests;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"[{\"url\":\"" + other + "\",\"name\":\"first\"}]", 11008, "unable to retrieve cookie"},
      {"[{\"url\":\"" + cookies.Origin() + "/\",\"name\":\"third\"}]", 11008, "unable to retrieve cookie"},
      {"[]", 11007, "inParamsVal empty"},
      {"not a list", 11009, "could not parse inParamsValStr"},
  };
  const std::string before = page.install.Log();
  for (const Case& c : cases) {
    page.Send(CookieCall(c.requests));
    const std::string answer = page.Wait();
    EXPECT_EQ(answer.find("{\"type\":\"error\",\"number\":" + std::to_string(c.code) + ","), 0u) << answer;
    EXPECT_NE(ErrorText(answer).find(c.message), std::string::npos) << ErrorText(answer);
  }
  const std::string log = page.install.Log().substr(before.size());
  EXPECT_EQ(log.find("WriteToHostSTDIN: sending message: '{\n"), std::string::npos);  // no filled call sent
  EXPECT_NE(log.find("GetCookieData: Failed to retrieve data for: " + other + ", first"), std::string::npos);
  EXPECT_EQ(log.find("v1"), std::string::npos);
  EXPECT_EQ(log.find("v2"), std::string::npos);
}

}  // namespace
