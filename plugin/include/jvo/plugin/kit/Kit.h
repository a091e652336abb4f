// A small plug-in kit over NPAPI: the browser host (identifiers, objects, calls on the
// browser's thread, cookies, the document's origin), script objects with registered methods,
// read-only properties and events, the plug-in core and its factory.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "jvo/plugin/kit/NpApi.h"

namespace FB {

class BrowserHost;

// A script value as the plug-in sees it; objects are borrowed.
struct Variant {
  enum Type { Void, Null, Bool, Int, Double, String, Object };
  Type type = Void;
  bool boolValue = false;
  int32_t intValue = 0;
  double doubleValue = 0;
  std::string stringValue;
  NPObject* objectValue = nullptr;

  Variant() {}
  Variant(const std::string& s) : type(String), stringValue(s) {}
  Variant(const char* s) : type(String), stringValue(s ? s : "") {}
  Variant(int32_t i) : type(Int), intValue(i) {}
  static Variant FromNP(const NPVariant& v);
  // The value as text: strings as they are, numbers in decimal, the rest empty.
  std::string ToString() const;
};

// The kit's script error: the browser raises it as a script exception.
class script_error : public std::runtime_error {
 public:
  explicit script_error(const std::string& text) : std::runtime_error(text) {}
};

class BrowserHost {
 public:
  BrowserHost(const NPNetscapeFuncs* funcs, NPP npp);
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Runs f on the browser's thread; false once the instance is gone.
  bool ScheduleOnMainThread(std::function<void()> f);
  // The instance is going: nothing is scheduled any more.
  void Shutdown();

  // The browser's cookie text for the URL ("a=1; b=2"); false when it has none to give.
  bool GetCookies(const std::string& url, std::string& cookies) const;
  // The document's origin as the browser reports it ("https://host:port"); empty when unknown.
  std::string DocumentOrigin() const;

  bool InvokeDefault(NPObject* function) const;
  NPObject* Retain(NPObject* object) const;
  void Release(NPObject* object) const;
  NPObject* CreateObject(NPClass* cls) const;
  std::string IdentifierName(NPIdentifier id) const;
  void SetException(NPObject* object, const std::string& text) const;
  // Copies text into browser memory as a string variant.
  void ToNPVariant(const Variant& value, NPVariant* out) const;

  // Keeps a reference for the browser until freeRetainedObjects.
  void RetainForBrowser(NPObject* object);
  void freeRetainedObjects();

  NPP Instance() const { return m_npp; }

 private:
  static void Trampoline(void* data);

  const NPNetscapeFuncs* m_funcs;
  NPP m_npp;
  std::mutex m_mutex;  // guards m_alive against threads scheduling calls
  bool m_alive = true;
  std::vector<NPObject*> m_retained;
};

// A script object with registered methods, properties and events. Events are fired from any
// thread; their handlers (added by addEventListener(name without "on") or by assigning the
// "on..." property) run on the browser's thread.
class JSAPIAuto : public std::enable_shared_from_this<JSAPIAuto> {
 public:
  using Args = std::vector<Variant>;
  using Method = std::function<Variant(const Args&)>;
  using Getter = std::function<Variant()>;
  using Setter = std::function<void(const Variant&)>;

  JSAPIAuto(std::shared_ptr<BrowserHost> host, const std::string& description);
  virtual ~JSAPIAuto();
  JSAPIAuto(const JSAPIAuto&) = delete;
  JSAPIAuto& operator=(const JSAPIAuto&) = delete;

  void registerMethod(const std::string& name, Method method);
  // A property without a setter ignores assignments.
  void registerProperty(const std::string& name, Getter getter, Setter setter = Setter());
  // name is the handler property, "onX"; listeners attach to "X".
  void registerEvent(const std::string& name);
  void FireEvent(const std::string& name);

  // The NPObject for the browser (a new reference).
  NPObject* CreateNPObject();

  bool HasMethod(const std::string& name) const;
  Variant Invoke(const std::string& name, const Args& args);
  bool HasProperty(const std::string& name) const;
  Variant GetProperty(const std::string& name);
  void SetProperty(const std::string& name, const Variant& value);
  const std::string& ToString() const { return m_description; }
  BrowserHost& GetHost() const { return *m_host; }

 protected:
  std::shared_ptr<BrowserHost> m_host;

 private:
  struct Alive {
    JSAPIAuto* api;
  };
  void DeliverEvent(const std::string& name);
  void ReleaseHandlers();

  std::string m_description;
  std::map<std::string, Method> m_methods;
  std::map<std::string, std::pair<Getter, Setter>> m_properties;
  std::map<std::string, NPObject*> m_onHandlers;                // "onX" -> function
  std::map<std::string, std::vector<NPObject*>> m_listeners;    // "X" -> functions
  std::shared_ptr<Alive> m_alive;                               // read on the browser's thread
};

// What a window or mouse event is, as far as plug-in cores tell them apart.
struct PluginEvent {
  enum Kind { MouseDown, MouseUp, MouseMove, WindowAttached, WindowDetached, Other };
  Kind kind = Other;
  bool fromPluginWindow = false;
};

class PluginCore : public std::enable_shared_from_this<PluginCore> {
 public:
  PluginCore();
  virtual ~PluginCore();
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;

  virtual bool HandleEvent(const PluginEvent& event);
  virtual void SetHost(std::shared_ptr<BrowserHost> host) { m_host = host; }
  virtual void onPluginReady() {}
  virtual void shutdown() {}
  virtual std::shared_ptr<JSAPIAuto> createJSAPI() = 0;
  // Made once, on first use.
  std::shared_ptr<JSAPIAuto> getRootJSAPI();
  virtual bool isWindowless() { return false; }
  virtual void setFSPath(const std::string& path) { m_filesystemPath = path; }
  std::shared_ptr<BrowserHost> getHost() const { return m_host; }

  virtual bool onMouseDown(const PluginEvent&) { return false; }
  virtual bool onMouseUp(const PluginEvent&) { return false; }
  virtual bool onMouseMove(const PluginEvent&) { return false; }
  virtual bool onWindowAttached(const PluginEvent&) { return false; }
  virtual bool onWindowDetached(const PluginEvent&) { return false; }

 protected:
  std::shared_ptr<BrowserHost> m_host;
  std::shared_ptr<JSAPIAuto> m_rootJSAPI;
  std::string m_filesystemPath;
};

class FactoryBase {
 public:
  virtual ~FactoryBase() {}
  virtual std::shared_ptr<PluginCore> createPlugin(const std::string& mimetype) = 0;
  virtual void globalPluginInitialize() {}
  virtual void globalPluginDeinitialize() {}
};

}  // namespace FB

// Given by the plug-in: its factory (one per process), name and MIME description.
std::shared_ptr<FB::FactoryBase> getFactoryInstance();
const char* getPluginName();
const char* getPluginDescription();
const char* getMIMEDescription();
