#include "jvo_testkit/PluginBrowser.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace jvo_testkit {

namespace {

PluginBrowser* g_current = nullptr;

// Identifiers are interned strings; their address is the identifier.
std::mutex g_idMutex;
std::set<std::string>& Identifiers() {
  static std::set<std::string> ids;
  return ids;
}

void* MemAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void MemFree(void* p) { std::free(p); }

char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(MemAlloc(static_cast<uint32_t>(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

NPError GetValue(NPP, NPNVariable variable, void* value) {
  if (variable == NPNVdocumentOrigin && g_current && !g_current->Origin().empty()) {
    *static_cast<char**>(value) = Copy(g_current->Origin());
    return NPERR_NO_ERROR;
  }
  if (variable == NPNVSupportsWindowless) {
    *static_cast<NPBool*>(value) = 1;
    return NPERR_NO_ERROR;
  }
  return NPERR_GENERIC_ERROR;
}

NPIdentifier GetStringIdentifier(const NPUTF8* name) {
  std::lock_guard<std::mutex> lock(g_idMutex);
  return const_cast<std::string*>(&*Identifiers().insert(name ? name : "").first);
}
bool IdentifierIsString(NPIdentifier) { return true; }
NPUTF8* UTF8FromIdentifier(NPIdentifier id) { return Copy(*static_cast<std::string*>(id)); }

NPObject* CreateObject(NPP npp, NPClass* cls) {
  NPObject* object = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(MemAlloc(sizeof(NPObject)));
  object->_class = cls;
  object->referenceCount = 1;
  return object;
}
NPObject* RetainObject(NPObject* object) {
  if (object) ++object->referenceCount;
  return object;
}
void ReleaseObject(NPObject* object) {
  if (!object || --object->referenceCount != 0) return;
  if (object->_class->deallocate) {
    object->_class->deallocate(object);
  } else {
    MemFree(object);
  }
}
bool InvokeMethod(NPP, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
  return object->_class->invoke && object->_class->invoke(object, name, args, count, result);
}
bool InvokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
  return object->_class->invokeDefault && object->_class->invokeDefault(object, args, count, result);
}
bool GetPropertyOf(NPP, NPObject* object, NPIdentifier name, NPVariant* result) {
  return object->_class->getProperty && object->_class->getProperty(object, name, result);
}
bool SetPropertyOf(NPP, NPObject* object, NPIdentifier name, const NPVariant* value) {
  return object->_class->setProperty && object->_class->setProperty(object, name, value);
}
void ReleaseVariantValue(NPVariant* v) {
  if (v->type == NPVariantType_String) MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  if (v->type == NPVariantType_Object) ReleaseObject(v->value.objectValue);
  v->type = NPVariantType_Void;
}
void SetException(NPObject*, const NPUTF8* message) {
  if (g_current) g_current->SetException(message ? message : "");
}
void AsyncCall(NPP, void (*func)(void*), void* data) {
  if (g_current) g_current->Queue([func, data] { func(data); });
}
NPError GetValueForURL(NPP, NPNURLVariable variable, const char* url, char** value, uint32_t* length) {
  if (variable != NPNURLVCookie || !g_current || !url) return NPERR_GENERIC_ERROR;
  const std::string cookies = g_current->CookiesFor(url);
  *value = Copy(cookies);
  *length = static_cast<uint32_t>(cookies.size());
  return NPERR_NO_ERROR;
}

// A script function: runs its callback when called.
struct Function : NPObject {
  std::function<void()> body;
};
NPObject* AllocateFunction(NPP, NPClass*) { return new Function(); }
void DeallocateFunction(NPObject* object) { delete static_cast<Function*>(object); }
bool CallFunction(NPObject* object, const NPVariant*, uint32_t, NPVariant* result) {
  result->type = NPVariantType_Void;
  static_cast<Function*>(object)->body();
  return true;
}
NPClass g_functionClass = {NP_CLASS_STRUCT_VERSION, AllocateFunction, DeallocateFunction, nullptr, nullptr, nullptr,
                           CallFunction, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

NPVariant StringVariant(const std::string& text) {
  NPVariant v;
  v.type = NPVariantType_String;
  v.value.stringValue.UTF8Characters = text.c_str();
  v.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
  return v;
}

}  // namespace

PluginBrowser* PluginBrowser::Current() { return g_current; }

PluginBrowser::PluginBrowser(const std::string& pluginPath, const Options& options) : m_options(options) {
  std::memset(&m_browserFuncs, 0, sizeof m_browserFuncs);
  m_browserFuncs.size = sizeof m_browserFuncs;
  m_browserFuncs.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  m_browserFuncs.memalloc = MemAlloc;
  m_browserFuncs.memfree = MemFree;
  m_browserFuncs.getvalue = GetValue;
  m_browserFuncs.getstringidentifier = GetStringIdentifier;
  m_browserFuncs.identifierisstring = IdentifierIsString;
  m_browserFuncs.utf8fromidentifier = UTF8FromIdentifier;
  m_browserFuncs.createobject = CreateObject;
  m_browserFuncs.retainobject = RetainObject;
  m_browserFuncs.releaseobject = ReleaseObject;
  m_browserFuncs.invoke = InvokeMethod;
  m_browserFuncs.invokeDefault = InvokeDefault;
  m_browserFuncs.getproperty = GetPropertyOf;
  m_browserFuncs.setproperty = SetPropertyOf;
  m_browserFuncs.releasevariantvalue = ReleaseVariantValue;
  m_browserFuncs.setexception = jvo_testkit::SetException;
  m_browserFuncs.pluginthreadasynccall = AsyncCall;
  m_browserFuncs.getvalueforurl = GetValueForURL;
  std::memset(&m_pluginFuncs, 0, sizeof m_pluginFuncs);
  m_pluginFuncs.size = sizeof m_pluginFuncs;

  g_current = this;
  m_thread = std::thread([this] { Loop(); });
  m_library = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_library) throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
  auto initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(m_library, "NP_Initialize"));
  if (!initialize) throw std::runtime_error("the plug-in exports no NP_Initialize");
  NPError error = NPERR_GENERIC_ERROR;
  Run([&] { error = initialize(&m_browserFuncs, &m_pluginFuncs); });
  if (error != NPERR_NO_ERROR) throw std::runtime_error("NP_Initialize failed: " + std::to_string(error));
}

PluginBrowser::~PluginBrowser() {
  DestroyInstance();
  if (m_library) {
    auto shutdown = reinterpret_cast<NP_ShutdownFunc>(dlsym(m_library, "NP_Shutdown"));
    if (shutdown) Run([&] { shutdown(); });
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
  // The library stays loaded: its static objects (the factory, logging) end with the process.
  g_current = nullptr;
}

void PluginBrowser::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    task();
  }
}

void PluginBrowser::Queue(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(f));
  }
  m_wake.notify_all();
}

void PluginBrowser::Run(const std::function<void()>& f) {
  if (std::this_thread::get_id() == m_thread.get_id()) {
    f();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  Queue([&] {
    f();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneCv.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

bool PluginBrowser::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool holds = false;
    Run([&] { holds = done(); });
    if (holds) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PluginBrowser::NewInstance(const std::string& mimeType) {
  NPError error = NPERR_GENERIC_ERROR;
  Run([&] {
    std::string type = mimeType;
    error = m_pluginFuncs.newp(&type[0], &m_instance, 1, 0, nullptr, nullptr, nullptr);
  });
  if (error != NPERR_NO_ERROR) throw std::runtime_error("NPP_New failed: " + std::to_string(error));
  m_hasInstance = true;
}

void PluginBrowser::DestroyInstance() {
  if (!m_hasInstance) return;
  Run([&] { m_pluginFuncs.destroy(&m_instance, nullptr); });
  m_hasInstance = false;
}

NPObject* PluginBrowser::ScriptableObject() {
  NPObject* object = nullptr;
  Run([&] { m_pluginFuncs.getvalue(&m_instance, NPPVpluginScriptableNPObject, &object); });
  return object;
}

bool PluginBrowser::Invoke(NPObject* object, const std::string& method, const std::vector<std::string>& args) {
  bool ok = false;
  Run([&] {
    std::vector<NPVariant> values;
    for (const std::string& a : args) values.push_back(StringVariant(a));
    NPVariant result;
    result.type = NPVariantType_Void;
    ok = object->_class->invoke(object, GetStringIdentifier(method.c_str()), values.data(),
                                static_cast<uint32_t>(values.size()), &result);
    if (ok) ReleaseVariantValue(&result);
  });
  return ok;
}

bool PluginBrowser::InvokeWithObject(NPObject* object, const std::string& method, const std::string& arg,
                                     NPObject* function) {
  bool ok = false;
  Run([&] {
    NPVariant values[2];
    values[0] = StringVariant(arg);
    values[1].type = NPVariantType_Object;
    values[1].value.objectValue = function;
    NPVariant result;
    result.type = NPVariantType_Void;
    ok = object->_class->invoke(object, GetStringIdentifier(method.c_str()), values, 2, &result);
    if (ok) ReleaseVariantValue(&result);
  });
  return ok;
}

bool PluginBrowser::GetString(NPObject* object, const std::string& property, std::string& value) {
  bool ok = false;
  Run([&] {
    NPVariant result;
    result.type = NPVariantType_Void;
    ok = object->_class->getProperty(object, GetStringIdentifier(property.c_str()), &result) &&
         result.type == NPVariantType_String;
    if (ok) value.assign(result.value.stringValue.UTF8Characters, result.value.stringValue.UTF8Length);
    ReleaseVariantValue(&result);
  });
  return ok;
}

bool PluginBrowser::GetInt(NPObject* object, const std::string& property, int& value) {
  bool ok = false;
  Run([&] {
    NPVariant result;
    result.type = NPVariantType_Void;
    ok = object->_class->getProperty(object, GetStringIdentifier(property.c_str()), &result) &&
         result.type == NPVariantType_Int32;
    if (ok) value = result.value.intValue;
    ReleaseVariantValue(&result);
  });
  return ok;
}

bool PluginBrowser::SetObject(NPObject* object, const std::string& property, NPObject* value) {
  bool ok = false;
  Run([&] {
    NPVariant v;
    v.type = NPVariantType_Object;
    v.value.objectValue = value;
    ok = object->_class->setProperty(object, GetStringIdentifier(property.c_str()), &v);
  });
  return ok;
}

void PluginBrowser::Release(NPObject* object) {
  Run([&] { ReleaseObject(object); });
}

NPObject* PluginBrowser::MakeFunction(std::function<void()> f) {
  NPObject* object = CreateObject(&m_instance, &g_functionClass);
  static_cast<Function*>(object)->body = std::move(f);
  return object;
}

void PluginBrowser::SetException(const std::string& text) { m_lastException = text; }
std::string PluginBrowser::LastException() {
  std::string text;
  Run([&] { text = m_lastException; });
  return text;
}

// RFC 6265 5.4 over a Netscape cookie file: domain (with "#HttpOnly_" in front for HttpOnly
// cookies), include-subdomains flag, path, secure flag, expiry, name, value.
std::string PluginBrowser::CookiesFor(const std::string& url) const {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const bool https = url.compare(0, scheme, "https") == 0;
  const size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of(":/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  const std::string host = url.substr(hostStart, hostEnd - hostStart);
  size_t pathStart = url.find('/', hostStart);
  std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));

  std::ifstream jar(m_options.cookieJar);
  std::string line, result;
  while (std::getline(jar, line)) {
    if (line.compare(0, 10, "#HttpOnly_") == 0) line = line.substr(10);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() < 7) continue;
    std::string domain = f[0];
    const bool subdomains = f[1] == "TRUE";
    if (!domain.empty() && domain[0] == '.') domain = domain.substr(1);
    const bool hostMatches = host == domain || (subdomains && host.size() > domain.size() &&
                                                host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                                host[host.size() - domain.size() - 1] == '.');
    if (!hostMatches || path.compare(0, f[2].size(), f[2]) != 0) continue;
    if (f[3] == "TRUE" && !https) continue;
    const long long expiry = std::atoll(f[4].c_str());
    if (expiry != 0 && expiry < static_cast<long long>(std::time(nullptr))) continue;
    if (!result.empty()) result += "; ";
    result += f[5] + "=" + f[6];
  }
  return result;
}

}  // namespace jvo_testkit
