// A browser for NPAPI plug-in tests: loads the plug-in library, gives it a browser function
// table (identifiers, objects, variants, calls, properties, calls queued for the browser's
// thread, cookies from a Netscape cookie jar, the document's origin) and runs one browser thread
// on which every call into the plug-in is made, as a page's scripts would.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jvo/plugin/kit/NpApi.h"

namespace jvo_testkit {

class PluginBrowser {
 public:
  struct Options {
    std::string documentOrigin;  // NPNVdocumentOrigin, e.g. "http://127.0.0.1:8080"
    std::string cookieJar;       // a Netscape cookie file (curl -c) the cookie service reads
  };

  // Loads and initialises the plug-in; throws std::runtime_error when it cannot.
  PluginBrowser(const std::string& pluginPath, const Options& options);
  // Destroys the instance, shuts the plug-in down and stops the browser's thread.
  ~PluginBrowser();
  PluginBrowser(const PluginBrowser&) = delete;
  PluginBrowser& operator=(const PluginBrowser&) = delete;

  // Runs f on the browser's thread and waits for it.
  void Run(const std::function<void()>& f);
  // Waits (while the browser's thread runs queued calls) until done() holds on that thread.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000);
  std::thread::id BrowserThread() const { return m_thread.get_id(); }

  // NPP_New with the MIME type; NPP_Destroy.
  void NewInstance(const std::string& mimeType);
  void DestroyInstance();
  // The plug-in's scriptable object (a reference the caller releases with Release).
  NPObject* ScriptableObject();

  // Page calls, made on the browser's thread.
  bool Invoke(NPObject* object, const std::string& method, const std::vector<std::string>& args);
  bool InvokeWithObject(NPObject* object, const std::string& method, const std::string& arg, NPObject* function);
  bool GetString(NPObject* object, const std::string& property, std::string& value);
  bool GetInt(NPObject* object, const std::string& property, int& value);
  bool SetObject(NPObject* object, const std::string& property, NPObject* value);
  void Release(NPObject* object);
  // A script function object that runs f (on the browser's thread) when called.
  NPObject* MakeFunction(std::function<void()> f);
  // The text of the last script exception the plug-in set.
  std::string LastException();

  // The browser's own functions, for the plug-in.
  static PluginBrowser* Current();
  void Queue(std::function<void()> f);
  std::string CookiesFor(const std::string& url) const;
  const std::string& Origin() const { return m_options.documentOrigin; }
  void SetException(const std::string& text);

 private:
  void Loop();

  Options m_options;
  void* m_library = nullptr;
  NPNetscapeFuncs m_browserFuncs;
  NPPluginFuncs m_pluginFuncs;
  NPP_t m_instance = {nullptr, nullptr};
  bool m_hasInstance = false;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  bool m_stop = false;
  std::string m_lastException;
  std::thread m_thread;
};

}  // namespace jvo_testkit
