// The NPAPI plug-in driven by the test kit's browser: its error texts, its log, its script
// object and the relay to the native-messaging host it starts.
#include <gtest/gtest.h>
#include <dirent.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/plugin/AxException.h"
#include "jvo/plugin/PluginLog.h"
#include "jvo/plugin/kit/Kit.h"
#include "jvo_testkit/HostPackage.h"
#include "jvo_testkit/PluginBrowser.h"
#include "jvo_testkit/Process.h"

namespace {

using jvo_testkit::PluginBrowser;
using jvo_testkit::TempDir;

std::string Base64Decode(const std::string& text) { return TUtil::Base64Decode(text); }

// A host folder under a temporary $JVO_ROOT, where the plug-in finds the host and writes its log;
// with a host, the program with the test kit's configuration key is copied there. The host keeps
// its store and log in the user's data and state homes, folders of the root too.
struct Install {
  TempDir root;
  jvo_testkit::ScopedEnv env{
      {{"JVO_ROOT", root.path()}, {"XDG_DATA_HOME", root / "data"}, {"XDG_STATE_HOME", root / "state"}}};
  std::string folder;
  explicit Install(bool withHost = false, const std::string& prefix = "jvo-plugin") : root(prefix) {
    folder = jvo::locations::HostFolder();
    jvo_testkit::RunOk({"mkdir", "-p", folder});
    if (withHost) jvo_testkit::InstallHostProgram(JVO_HOST_TESTPROGRAM, folder);
  }
  std::string Log() const { return jvo_testkit::ReadFile(folder + "/logplugin.txt"); }
  std::string HostLog() const {
    const std::string file = root / "state/jvo/JVOFerrow/log.txt";
    return jvo_testkit::FileExists(file) ? jvo_testkit::ReadFile(file) : "";
  }
};

// Each name stands for the number the page receives, and that number for its text.
TEST(AxException, EveryCodeHasItsNumberAndItsText) {
  const struct Row {
    int code;
    int number;
    const char* text;
  } rows[] = {
      {AX_OK, 0, "No error."},
      {AX_HOST_PATH_FAILED, 11001, "Unable to get Host path."},
      {AX_LOG_PATH_FAILED, 11002, "Error when getting log path."},
      {AX_PIPE_FAILED, 11003, "Error when creating pipe."},
      {AX_MUTEX_FAILED, 11004, "Error when working with mutex."},
      {AX_INTEGRITY_LEVEL_WRONG, 11005, "Wrong IE integrity level or Protected Mode."},
      {AX_HOST_IO_FAILED, 11006, "Error when reading or writing message from or to the Host."},
      {AX_BAD_DIRECTIVE_FORMAT, 11007, "Wrong format of Directive message."},
      {AX_COOKIE_FAILED, 11008, "Unspecified error"},
      {AX_JSON_PARSE_FAILED, 11009, "Unspecified error"},
      {AX_OTHER_FAILURE, 11010, "Unspecified error"},
      {-1, -1, "Unspecified error"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.code, row.number) << row.text;
    const std::unique_ptr<char[]> text(AxException::GetInternalErrorDescription(row.code));
    EXPECT_STREQ(text.get(), row.text) << row.number;
  }
}

TEST(AxException, ErrorStrings) {
  struct Case {
    int code;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {AX_BAD_DIRECTIVE_FORMAT, "messageRoot empty",
       "Description: Wrong format of Directive message.   Message: messageRoot empty"},
      {AX_COOKIE_FAILED, "unable to retrieve cookie",
       "Description: Unspecified error   Message: unable to retrieve cookie"},
      {AX_BAD_DIRECTIVE_FORMAT, nullptr, "Description: Wrong format of Directive message.   "},
      {AX_BAD_DIRECTIVE_FORMAT, "", "Description: Wrong format of Directive message.   "},
      {AX_OTHER_FAILURE, nullptr, "Description: Unspecified error   "},
      {AX_OK, "x", "Description: No error.   Message: x"},
  };
  for (const Case& c : cases) {
    const AxException e(c.code, c.message);
    EXPECT_EQ(e.GetErrorString(), c.expected);
    EXPECT_EQ(Base64Decode(e.GetErrorStringInBase64()), std::string("AxExtension: ") + c.expected);
  }
  int code = 0;
  try {
    AxException::Throw(AX_HOST_IO_FAILED, "thrown");
  } catch (const AxException& e) {
    code = e.GetCode();
  }
  EXPECT_EQ(code, AX_HOST_IO_FAILED);
}

// A number a page passes becomes the message text with a decimal point, also in a browser that
// runs under a Czech locale.
TEST(PluginVariant, NumbersUnderACzechLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "cs_CZ.UTF-8"), nullptr);
  FB::Variant number;
  number.type = FB::Variant::Double;
  for (const auto& c : {std::make_pair(1.5, "1.5"), std::make_pair(-0.1, "-0.10000000000000001")}) {
    number.doubleValue = c.first;
    EXPECT_EQ(number.ToString(), c.second);
  }
  std::setlocale(LC_ALL, previous.c_str());
}

// The log is cut to the lines within its last 50000 bytes when a script object starts; an overlong formatted
// message is cut to 10215 characters and the suffix.
TEST(PluginLog, CutAndOverflow) {
  Install install;
  const std::string logPath = install.folder + "/logplugin.txt";
  std::string old;
  for (int i = 0; i < 6000; ++i) old += "old line\n";
  jvo_testkit::WriteFile(logPath, old.substr(0, 60000));
  static JVO_LogInterface table;
  TUtil::SetLoggingFramework(&table, logPath);
  EXPECT_EQ(jvo_testkit::ReadFile(logPath), old.substr(0, 49995));  // the whole lines within the last 50000 bytes
  {
    jvo::plugin::JVO_LogHelper log(L"Overflow");
    log.InfoFormat(L"%ls", std::wstring(10300, L'x').c_str());
    log.InfoFormat(L"%ls", L"");
  }
  const std::string text = jvo_testkit::ReadFile(logPath).substr(49995);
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
  std::string oldDir;
  std::unique_ptr<PluginBrowser> browser;
  NPObject* object = nullptr;
  std::atomic<int> events{0};
  std::atomic<bool> offThread{false};

  explicit Page(const PluginBrowser::Options& options = {}, bool withHost = false,
                const std::string& prefix = "jvo-plugin")
      : install(withHost, prefix) {
    char cwd[4096];
    oldDir = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(install.folder.c_str()), 0);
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
    EXPECT_EQ(chdir(oldDir.c_str()), 0);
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

// How an error message to the page begins.
std::string ErrorStart(int code) { return "{\"type\":\"error\",\"number\":" + std::to_string(code) + ","; }

std::string ErrorText(const std::string& message) {
  const size_t at = message.find("\"content\":\"");
  if (at == std::string::npos) return "";
  return Base64Decode(message.substr(at + 11, message.rfind('"') - at - 11));
}

// Without a host program at its place the plug-in still answers the page: the connection
// directives locally, errors as error messages, and the end of the host's output as
// AX_BAD_DIRECTIVE_FORMAT.
TEST(PluginScriptObject, WithoutAHost) {
  Page page;
  const std::string ended = page.Wait();
  EXPECT_EQ(ended.find(ErrorStart(AX_BAD_DIRECTIVE_FORMAT)), 0u) << ended;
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
      {"not json", ErrorStart(AX_BAD_DIRECTIVE_FORMAT)},
      {"{\"id\":1}", ErrorStart(AX_BAD_DIRECTIVE_FORMAT)},
      {"{\"type\":\"directive\",\"content\":\"reboot\"}", ErrorStart(AX_HOST_IO_FAILED)},
      {"{\"type\":\"directive\",\"content\":{\"x\":1}}", ErrorStart(AX_OTHER_FAILURE)},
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
  // One event per answer; the ended host's may reach the browser's thread before the listener.
  EXPECT_GE(page.events.load(), 6);
  EXPECT_FALSE(page.offThread.load());
  const std::string log = page.install.Log();
  EXPECT_NE(log.find("SendMessage: zero message length"), std::string::npos);
  EXPECT_NE(log.find("WriteToHostSTDIN: could not write to file. Error 32"), std::string::npos);
  EXPECT_NE(log.find("(content of 4 characters)"), std::string::npos);
  EXPECT_EQ(log.find("e30="), std::string::npos);
}

// Making the script object leaves the browser's locale as it was, whatever the session's locale
// (the browser here never set one: "C", a decimal point), and the log still writes the install
// folder's non-ASCII name in the session's code set.
TEST(PluginScriptObject, LeavesTheBrowsersLocale) {
  ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  const struct Case {
    const char* lang;
    const char* codeSet;  // iconv's name
  } cases[] = {{"de_DE.UTF-8", "UTF-8"}, {"cs_CZ.UTF-8", "UTF-8"}, {"de_DE.ISO-8859-1", "ISO-8859-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    jvo_testkit::ScopedEnv env;
    env.Set("LANG", c.lang);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LANGUAGE"}) env.Set(name, nullptr);
    std::string folder;
    {
      Page page({}, false, "jvo-plugin-Gr\u00fc\u00dfe");
      folder = page.install.folder;
      page.Wait();  // the ended host's error: the object is made and has logged
      EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
      EXPECT_EQ(std::strtod("3.25", nullptr), 3.25);
      EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
      std::string line = "host path: " + folder;
      if (std::string(c.codeSet) != "UTF-8") {
        jvo_testkit::CommandOptions options;
        options.input = line;
        line = jvo_testkit::RunCommand({"iconv", "-f", "UTF-8", "-t", c.codeSet}, options).out;
      }
      const std::string log = page.install.Log();
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
  }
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
      {"[{\"url\":\"" + other + "\",\"name\":\"first\"}]", AX_COOKIE_FAILED, "unable to retrieve cookie"},
      {"[{\"url\":\"" + cookies.Origin() + "/\",\"name\":\"third\"}]", AX_COOKIE_FAILED, "unable to retrieve cookie"},
      {"[]", AX_BAD_DIRECTIVE_FORMAT, "inParamsVal empty"},
      {"not a list", AX_JSON_PARSE_FAILED, "could not parse inParamsValStr"},
  };
  const std::string before = page.install.Log();
  for (const Case& c : cases) {
    page.Send(CookieCall(c.requests));
    const std::string answer = page.Wait();
    EXPECT_EQ(answer.find(ErrorStart(c.code)), 0u) << answer;
    EXPECT_NE(ErrorText(answer).find(c.message), std::string::npos) << ErrorText(answer);
  }
  const std::string log = page.install.Log().substr(before.size());
  EXPECT_EQ(log.find("WriteToHostSTDIN: sending message: '{\n"), std::string::npos);  // no filled call sent
  EXPECT_NE(log.find("GetCookieData: Failed to retrieve data for: " + other + ", first"), std::string::npos);
  EXPECT_EQ(log.find("v1"), std::string::npos);
  EXPECT_EQ(log.find("v2"), std::string::npos);
}

}  // namespace

namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}
Json::Value Parse(const std::string& text) {
  Json::Value root;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) return Json::Value();
  return root;
}
std::string B64(const std::string& text) {
  return TUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
}

// The page's side of a call: the envelope, then each response chunk confirmed; the response
// document, or the error message.
struct Reply {
  Json::Value doc;
  Json::Value error;
  int chunks = 0;
};
Reply CallThrough(Page& page, int id, const std::string& envelope) {
  page.Send(envelope);
  Reply reply;
  std::string text;
  for (;;) {
    const Json::Value m = Parse(page.Wait(60000));
    if (m["type"].asString() == "error" || m.isNull()) {
      reply.error = m;
      return reply;
    }
    if (m["type"].asString() != "response" || m["id"].asInt() != id) continue;
    text += m["content"].asString();
    ++reply.chunks;
    Json::Value confirm;
    confirm["id"] = id;
    confirm["type"] = "confirm";
    confirm["number"] = m["number"];
    confirm["length"] = m["length"];
    page.Send(Compact(confirm));
    if (m["number"].asInt() == m["length"].asInt()) break;
  }
  reply.doc = Parse(Base64Decode(text));
  return reply;
}
std::string CallEnvelope(int id, const Json::Value& description) {
  Json::Value e;
  e["id"] = id;
  e["type"] = "call";
  e["content"] = B64(Compact(description));
  return Compact(e);
}
Json::Value LoadLibraryCall(const std::string& url) {
  return Parse("{\"library\":\"JVOFerrowHost\",\"function\":{\"name\":\"LoadLibrary\",\"return\":\"int\","
               "\"inParams\":[\"char[]\",\"char[]\",\"char[#4]\",\"int*\",\"char[]\",\"char[]\"],"
               "\"inParamsVal\":[\"Test\",\"" + url + "\",null,1,\"\",\"FreeBuffer\"],"
               "\"outParams\":[\"#3 char[#4] string\",\"#4 int* int\"]}}");
}
Json::Value EchoCall(const std::string& text) {
  Json::Value d = Parse("{\"library\":\"Test\",\"function\":{\"name\":\"CopyText\",\"return\":\"int\","
                        "\"inParams\":[\"char[]\",\"char**\",\"int*\"],\"inParamsVal\":[null,null,0],"
                        "\"outParams\":[\"#2 char[#3]* string\",\"#3 int* int\"]}}");
  d["function"]["inParamsVal"][0] = text;
  return d;
}

// The children of this process that run the host.
std::vector<pid_t> HostChildren() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    // Any process may end between the listing and the read: a missing file is an empty line.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid() &&
        stat.find("(JVOFerrowHost)") != std::string::npos)
      pids.push_back(pid);
  }
  if (proc) closedir(proc);
  return pids;
}
size_t Threads() {
  size_t n = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* e = tasks ? readdir(tasks) : nullptr) n += e->d_name[0] != '.';
  if (tasks) closedir(tasks);
  return n;
}

// The real host as the plug-in's child: directives answered by the plug-in, the host's id
// request answered with the built-in id, provisioning and echo calls in confirmed chunks, and
// cookies of the page's origin filled into a marked call.
TEST(PluginHostRelay, ThroughTheRealHost) {
  CookieJar cookies;
  TempDir www("jvo-plugin-www");
  jvo_testkit::Server web;
  jvo_testkit::CommandOptions inWww;
  inWww.workDir = www.path();
  const int webPort = jvo_testkit::FreePort();
  ASSERT_TRUE(web.Start({jvo_testkit::Python3(), "-m", "http.server", std::to_string(webPort), "--bind", "127.0.0.1"},
                        inWww, www.path()));
  ASSERT_TRUE(web.WaitForPort(webPort));
  jvo_testkit::HostLibraryPackage package;
  package.library = JVO_HOST_TESTLIB;
  package.allowed = {JVO_PLUGIN_EXTENSION_ID};
  jvo_testkit::PublishHostLibrary(www.path(), package);
  const std::string configUrl = "http://127.0.0.1:" + std::to_string(webPort) + "/config.sig";

  const size_t threadsBefore = Threads();
  PluginBrowser::Options options;
  options.documentOrigin = cookies.Origin();
  options.cookieJar = cookies.jar;
  {
    Page page(options, true);
    page.Send("{\"type\":\"directive\",\"content\":\"connectExtension\"}");
    EXPECT_EQ(page.Wait(), "{\"type\":\"directive\",\"content\":\"connectExtension\"}");
    page.Send("{\"type\":\"directive\",\"content\":\"extensionVersion\"}");
    EXPECT_EQ(page.Wait(), "{\"type\":\"directive\",\"content\":{\"extensionVersion\":\"1.0.0.0\"}}");

    // InitHost makes the host ask for the caller's id; the plug-in answers it unseen by the page.
    const Reply init = CallThrough(page, 1, CallEnvelope(1, Parse("{\"library\":\"JVOFerrowHost\",\"function\":"
                                                                  "{\"name\":\"InitHost\",\"return\":\"int\"}}")));
    EXPECT_EQ(init.doc["function"]["returnVal"].asInt(), 0) << Compact(init.error);
    const Reply load = CallThrough(page, 2, CallEnvelope(2, LoadLibraryCall(configUrl)));
    EXPECT_EQ(load.doc["function"]["outParamsVal"][0].asString(),
              page.install.root / "data/jvo/JVOFerrow/lib/Test/1.0/")
        << Compact(load.error);

    int id = 10;
    for (size_t size : {1, 999, 1000, 1001, 70000, 800000}) {
      std::string text;
      for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + (i * 7 + size) % 26);
      const Reply echo = CallThrough(page, id, CallEnvelope(id, EchoCall(text)));
      ++id;
      EXPECT_EQ(echo.doc["function"]["outParamsVal"][0].asString(), text) << size << Compact(echo.error);
      if (size == 800000) {
        EXPECT_EQ(echo.chunks, 2);  // above 999500 Base64 characters
      }
    }

    // A marked call: the cookie requests become the values, joined by "; ".
    Json::Value marked = EchoCall("[{\"url\":\"" + cookies.Origin() + "/\",\"name\":\"first\"},"
                                  "{\"url\":\"" + cookies.Origin() + "/page\",\"name\":\"second\"}]");
    Json::Value envelope;
    envelope["id"] = 30;
    envelope["type"] = "directive";
    envelope["purpose"] = "cookie";
    envelope["content"] = B64(Compact(marked));
    const Reply filled = CallThrough(page, 30, Compact(envelope));
    EXPECT_EQ(filled.doc["function"]["outParamsVal"][0].asString(), "v1; v2") << Compact(filled.error);

    const std::string hostLog = page.install.HostLog();
    EXPECT_NE(hostLog.find(std::string("extension ID received: ") + JVO_PLUGIN_EXTENSION_ID), std::string::npos)
        << hostLog;
    EXPECT_EQ(hostLog.find("connectExtension"), std::string::npos);
    EXPECT_EQ(hostLog.find("extensionVersion"), std::string::npos);
    for (const std::string& log : {hostLog, page.install.Log()}) {
      EXPECT_EQ(log.find("v1; v2"), std::string::npos);
      EXPECT_EQ(log.find("first=v1"), std::string::npos);
    }
    EXPECT_GT(page.events.load(), 10);
    EXPECT_FALSE(page.offThread.load());

    // The host killed: its end reaches the page as AX_BAD_DIRECTIVE_FORMAT.
    const std::vector<pid_t> children = HostChildren();
    ASSERT_EQ(children.size(), 1u);
    kill(children[0], SIGKILL);
    const std::string ended = page.Wait();
    EXPECT_EQ(ended.find(ErrorStart(AX_BAD_DIRECTIVE_FORMAT)), 0u) << ended;
  }
  // Released: the reader has ended and the host was reaped.
  EXPECT_TRUE(HostChildren().empty());
  EXPECT_EQ(Threads(), threadsBefore);
}

}  // namespace
