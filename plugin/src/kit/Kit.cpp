/*
 * Connects page script to C++ objects through NPAPI. The browser calls in through g_class; Guard
 * finds the JSAPIAuto behind the NPObject, arguments become Variants, the registered method,
 * getter or setter runs, and a result goes back through BrowserHost::ToNPVariant. Events go the
 * other way: FireEvent queues a name with ScheduleOnMainThread, and DeliverEvent later calls the
 * page's functions. NPObject references are counted by hand, so a stored handler holds a Retain
 * that a later Release must match. A BrowserHost has to be built first, because its constructor
 * sets the function table that Name and Guard read.
 */
#include "jvo/plugin/kit/Kit.h"

#include <cstring>

#include "jvo/Numbers.h"

namespace FB {

namespace {

// The browser's reference to a script object.
struct ScriptObject : NPObject {
  // Shared ownership: the C++ object lives at least as long as this reference, even after the
  // plug-in has let go of it. Empty before CreateNPObject fills it and after Invalidate, and Guard
  // then refuses the call.
  std::shared_ptr<JSAPIAuto> api;
};

NPObject* Allocate(NPP, NPClass*) { return new ScriptObject(); }
void Deallocate(NPObject* object) { delete static_cast<ScriptObject*>(object); }
// The page may still hold the NPObject after this, so only the link to the C++ object is cut; the
// memory itself goes in Deallocate.
void Invalidate(NPObject* object) { static_cast<ScriptObject*>(object)->api.reset(); }

// Name of an identifier without a host at hand: identifiers are the browser's.
const NPNetscapeFuncs* g_funcs = nullptr;
std::string Name(NPIdentifier id) {
  // Integer identifiers, as in obj[3], give the empty name, so they are looked up like any
  // unregistered member.
  if (!g_funcs || !id || !g_funcs->identifierisstring(id)) return "";
  NPUTF8* utf8 = g_funcs->utf8fromidentifier(id);
  std::string name = utf8 ? utf8 : "";
  // The browser allocated the text, so it must go back through the browser's memfree, after the
  // copy is made.
  if (utf8) g_funcs->memfree(utf8);
  return name;
}

// Runs body; a failure becomes a script exception, never an exception into the browser.
template <class Body>
bool Guard(NPObject* object, Body body) {
  ScriptObject* self = static_cast<ScriptObject*>(object);
  std::shared_ptr<JSAPIAuto> api = self->api;  // kept while the call runs
  // An invalidated object fails without a script exception; the false result alone tells the
  // browser.
  if (!api) return false;
  try {
    return body(*api);
  } catch (const std::exception& e) {
    if (g_funcs && g_funcs->setexception) g_funcs->setexception(object, e.what());
  } catch (...) {
    if (g_funcs && g_funcs->setexception) g_funcs->setexception(object, "unknown error");
  }
  return false;
}

bool HasMethod(NPObject* object, NPIdentifier id) {
  return Guard(object, [&](JSAPIAuto& api) { return api.HasMethod(Name(id)); });
}
bool HasProperty(NPObject* object, NPIdentifier id) {
  return Guard(object, [&](JSAPIAuto& api) { return api.HasProperty(Name(id)); });
}
// Declared ahead because g_class below needs their addresses; the bodies follow in the reopened
// unnamed namespace, which is the same one within a source file.
bool Invoke(NPObject* object, NPIdentifier id, const NPVariant* args, uint32_t count, NPVariant* result);
bool GetProperty(NPObject* object, NPIdentifier id, NPVariant* result);
bool SetProperty(NPObject* object, NPIdentifier id, const NPVariant* value) {
  return Guard(object, [&](JSAPIAuto& api) {
    api.SetProperty(Name(id), Variant::FromNP(*value));
    return true;
  });
}
bool NoRemove(NPObject*, NPIdentifier) { return false; }

// The slots are positional. The null ones are invokeDefault, enumerate and construct: script
// cannot call the object itself, list its members or use it with new.
NPClass g_class = {NP_CLASS_STRUCT_VERSION, Allocate, Deallocate, Invalidate, HasMethod, Invoke, nullptr,
                   HasProperty, GetProperty, SetProperty, NoRemove, nullptr, nullptr};

}  // namespace

namespace {

bool Invoke(NPObject* object, NPIdentifier id, const NPVariant* args, uint32_t count, NPVariant* result) {
  return Guard(object, [&](JSAPIAuto& api) {
    JSAPIAuto::Args values;
    for (uint32_t i = 0; i < count; ++i) values.push_back(Variant::FromNP(args[i]));
    const Variant value = api.Invoke(Name(id), values);
    // The browser owns the result and releases it, so ToNPVariant hands over a copied string or an
    // added object reference.
    api.GetHost().ToNPVariant(value, result);
    return true;
  });
}

bool GetProperty(NPObject* object, NPIdentifier id, NPVariant* result) {
  return Guard(object, [&](JSAPIAuto& api) {
    const Variant value = api.GetProperty(Name(id));
    api.GetHost().ToNPVariant(value, result);
    return true;
  });
}

}  // namespace

// An object pointer is borrowed from the browser's variant without a Retain, so code that keeps it
// beyond the call must retain it, as addEventListener and SetProperty do. Void and unknown types
// leave the default Variant.
Variant Variant::FromNP(const NPVariant& v) {
  Variant out;
  switch (v.type) {
    case NPVariantType_Null: out.type = Null; break;
    case NPVariantType_Bool: out.type = Bool; out.boolValue = v.value.boolValue; break;
    case NPVariantType_Int32: out.type = Int; out.intValue = v.value.intValue; break;
    case NPVariantType_Double: out.type = Double; out.doubleValue = v.value.doubleValue; break;
    case NPVariantType_String:
      out.type = String;
      // NPAPI strings carry a length and need not end in a zero byte, so the length decides; a
      // null pointer gives an empty string.
      out.stringValue.assign(v.value.stringValue.UTF8Characters ? v.value.stringValue.UTF8Characters : "",
                             v.value.stringValue.UTF8Characters ? v.value.stringValue.UTF8Length : 0);
      break;
    case NPVariantType_Object: out.type = Object; out.objectValue = v.value.objectValue; break;
    default: break;
  }
  return out;
}

// Null, objects and void all give an empty string, so a caller cannot tell them from an empty
// text.
std::string Variant::ToString() const {
  switch (type) {
    case String: return stringValue;
    case Int: return std::to_string(intValue);
    case Bool: return boolValue ? "true" : "false";
    // Seventeen significant digits are enough to read the same double back: 0.5 stays "0.5", while
    // 0.1 becomes "0.10000000000000001".
    case Double:
      // A number a page passes becomes message text: "%.17g" with a "." whatever the browser's locale.
      return jvo::FormatDouble(doubleValue, std::chars_format::general, 17);
    default: return "";
  }
}

BrowserHost::BrowserHost(const NPNetscapeFuncs* funcs, NPP npp) : m_funcs(funcs), m_npp(npp) { g_funcs = funcs; }

bool BrowserHost::ScheduleOnMainThread(std::function<void()> f) {
  // The lock makes the check and the browser call one step against Shutdown: once Shutdown has
  // returned, no further call is queued for this instance.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_alive || !m_funcs->pluginthreadasynccall) return false;
  // The heap copy belongs to the queued call from here on; Trampoline deletes it after running it.
  m_funcs->pluginthreadasynccall(m_npp, &BrowserHost::Trampoline, new std::function<void()>(std::move(f)));
  return true;
}

void BrowserHost::Trampoline(void* data) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
  try {
    (*f)();
  } catch (...) {
  }
}

// Stops new calls only. Those already queued still run, so their functions must check for
// themselves that their target exists, as FireEvent's does with its token.
void BrowserHost::Shutdown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_alive = false;
}

bool BrowserHost::GetCookies(const std::string& url, std::string& cookies) const {
  if (!m_funcs->getvalueforurl || m_funcs->size < offsetof(NPNetscapeFuncs, setvalueforurl)) return false;
  char* value = nullptr;
  uint32_t length = 0;
  // On failure cookies keeps its old content; success with a null value sets it to empty.
  if (m_funcs->getvalueforurl(m_npp, NPNURLVCookie, url.c_str(), &value, &length) != NPERR_NO_ERROR) return false;
  cookies.assign(value ? value : "", value ? length : 0);
  if (value) m_funcs->memfree(value);
  return true;
}

std::string BrowserHost::DocumentOrigin() const {
  char* origin = nullptr;
  if (!m_funcs->getvalue || m_funcs->getvalue(m_npp, NPNVdocumentOrigin, &origin) != NPERR_NO_ERROR || !origin)
    return "";
  const std::string text = origin;
  m_funcs->memfree(origin);
  return text;
}

bool BrowserHost::InvokeDefault(NPObject* function) const {
  NPVariant result;
  result.type = NPVariantType_Void;
  const bool ok = m_funcs->invokeDefault(m_npp, function, nullptr, 0, &result);
  // The result is not used, but it may hold a string or an object reference that the browser has
  // handed over, so it must be released.
  if (ok) m_funcs->releasevariantvalue(&result);
  return ok;
}

NPObject* BrowserHost::Retain(NPObject* object) const { return object ? m_funcs->retainobject(object) : nullptr; }
void BrowserHost::Release(NPObject* object) const {
  if (object) m_funcs->releaseobject(object);
}
NPObject* BrowserHost::CreateObject(NPClass* cls) const { return m_funcs->createobject(m_npp, cls); }
std::string BrowserHost::IdentifierName(NPIdentifier id) const { return Name(id); }
void BrowserHost::SetException(NPObject* object, const std::string& text) const {
  m_funcs->setexception(object, text.c_str());
}

void BrowserHost::ToNPVariant(const Variant& value, NPVariant* out) const {
  switch (value.type) {
    case Variant::String: {
      // The browser will free this text with its own allocator, so it must come from memalloc.
      // "abc" takes 4 bytes with its zero byte, while UTF8Length is 3.
      char* copy = static_cast<char*>(m_funcs->memalloc(static_cast<uint32_t>(value.stringValue.size() + 1)));
      if (!copy) throw std::bad_alloc();
      std::memcpy(copy, value.stringValue.c_str(), value.stringValue.size() + 1);
      out->type = NPVariantType_String;
      out->value.stringValue.UTF8Characters = copy;
      out->value.stringValue.UTF8Length = static_cast<uint32_t>(value.stringValue.size());
      break;
    }
    case Variant::Int: out->type = NPVariantType_Int32; out->value.intValue = value.intValue; break;
    case Variant::Bool: out->type = NPVariantType_Bool; out->value.boolValue = value.boolValue; break;
    case Variant::Double: out->type = NPVariantType_Double; out->value.doubleValue = value.doubleValue; break;
    case Variant::Null: out->type = NPVariantType_Null; break;
    case Variant::Object:
      out->type = NPVariantType_Object;
      // The receiver of the variant releases it, so it needs a reference of its own; the one held
      // by a stored handler stays untouched.
      out->value.objectValue = Retain(value.objectValue);
      break;
    default: out->type = NPVariantType_Void; break;
  }
}

void BrowserHost::RetainForBrowser(NPObject* object) { m_retained.push_back(Retain(object)); }

void BrowserHost::freeRetainedObjects() {
  std::vector<NPObject*> objects;
  // The list is emptied before the first Release, so objects retained during the releases go into
  // a fresh list and do not disturb the loop. A second call finds nothing to release.
  objects.swap(m_retained);
  for (NPObject* object : objects) Release(object);
}

// The built-in methods go into the same table as registered ones, so a later registerMethod with
// one of these names replaces it. The lambdas may capture this because the table belongs to the
// object.
JSAPIAuto::JSAPIAuto(std::shared_ptr<BrowserHost> host, const std::string& description)
    : m_host(std::move(host)), m_description(description), m_alive(std::make_shared<Alive>(Alive{this})) {
  registerMethod("toString", [this](const Args&) { return Variant(m_description); });
  // The same function added twice is stored and called twice. Calls with fewer than two arguments
  // or without a function object are ignored silently.
  registerMethod("addEventListener", [this](const Args& args) {
    if (args.size() >= 2 && args[1].type == Variant::Object && args[1].objectValue)
      m_listeners[args[0].ToString()].push_back(m_host->Retain(args[1].objectValue));
    return Variant();
  });
  registerMethod("removeEventListener", [this](const Args& args) {
    if (args.size() < 2 || args[1].type != Variant::Object) return Variant();
    auto& list = m_listeners[args[0].ToString()];
    for (auto it = list.begin(); it != list.end(); ++it) {
      // Matched by NPObject pointer, and only the first match goes, so a function added twice
      // needs two removals.
      if (*it == args[1].objectValue) {
        m_host->Release(*it);
        list.erase(it);
        break;
      }
    }
    return Variant();
  });
}

JSAPIAuto::~JSAPIAuto() {
  // Comes first, so that an event still queued finds no object instead of a half-destroyed one.
  m_alive->api = nullptr;
  ReleaseHandlers();
}

// Also forgets the event names: after this, reading or setting a registered "on" property throws
// until registerEvent is called again.
void JSAPIAuto::ReleaseHandlers() {
  for (auto& entry : m_onHandlers) m_host->Release(entry.second);
  m_onHandlers.clear();
  for (auto& entry : m_listeners) {
    for (NPObject* f : entry.second) m_host->Release(f);
  }
  m_listeners.clear();
}

void JSAPIAuto::registerMethod(const std::string& name, Method method) { m_methods[name] = std::move(method); }

// Either function may be empty: without a getter the property reads as a default Variant, without
// a setter assignments are ignored.
void JSAPIAuto::registerProperty(const std::string& name, Getter getter, Setter setter) {
  m_properties[name] = std::make_pair(std::move(getter), std::move(setter));
}

// Takes the full property name, such as "onload". Registering it again keeps the handler already
// set, because emplace does not overwrite.
void JSAPIAuto::registerEvent(const std::string& name) { m_onHandlers.emplace(name, nullptr); }

void JSAPIAuto::FireEvent(const std::string& name) {
  // From any thread: only the token and the name travel; the browser's thread looks the object
  // up again, so an object released meanwhile is left alone.
  std::weak_ptr<Alive> alive = m_alive;
  // The result is ignored: after the host's Shutdown the event is simply dropped.
  m_host->ScheduleOnMainThread([alive, name] {
    if (std::shared_ptr<Alive> token = alive.lock()) {
      if (token->api) token->api->DeliverEvent(name);
    }
  });
}

void JSAPIAuto::DeliverEvent(const std::string& name) {
  std::shared_ptr<JSAPIAuto> keep = weak_from_this().lock();  // a handler may release the object
  if (!keep) return;
  std::vector<NPObject*> handlers;
  auto on = m_onHandlers.find(name);
  if (on != m_onHandlers.end() && on->second) handlers.push_back(on->second);
  // The "on" property uses the full name and listeners the name without its first two characters:
  // for "onload", m_onHandlers is searched for "onload" and m_listeners for "load".
  auto listeners = m_listeners.find(name.size() > 2 ? name.substr(2) : name);
  if (listeners != m_listeners.end()) handlers.insert(handlers.end(), listeners->second.begin(), listeners->second.end());
  // All handlers are copied and retained before the first one runs, because a handler may remove
  // listeners or replace the "on" property, which would otherwise free a function still to be
  // called.
  for (NPObject* f : handlers) m_host->Retain(f);
  for (NPObject* f : handlers) {
    m_host->InvokeDefault(f);
    m_host->Release(f);
  }
}

NPObject* JSAPIAuto::CreateNPObject() {
  NPObject* object = m_host->CreateObject(&g_class);
  // shared_from_this requires that a shared_ptr already owns this object, so this cannot be called
  // from a constructor. Each call makes a separate NPObject for the same C++ object.
  if (object) static_cast<ScriptObject*>(object)->api = shared_from_this();
  return object;
}

bool JSAPIAuto::HasMethod(const std::string& name) const { return m_methods.count(name) != 0; }

Variant JSAPIAuto::Invoke(const std::string& name, const Args& args) {
  auto it = m_methods.find(name);
  // Guard turns this into an exception in the page's script.
  if (it == m_methods.end()) throw script_error("No such method: " + name);
  return it->second(args);
}

bool JSAPIAuto::HasProperty(const std::string& name) const {
  return m_properties.count(name) != 0 || m_onHandlers.count(name) != 0;
}

Variant JSAPIAuto::GetProperty(const std::string& name) {
  auto it = m_properties.find(name);
  // Registered properties come before events, so a property hides an event of the same name.
  if (it != m_properties.end()) return it->second.first ? it->second.first() : Variant();
  auto on = m_onHandlers.find(name);
  if (on != m_onHandlers.end()) {
    Variant v;
    if (on->second) {
      v.type = Variant::Object;
      v.objectValue = on->second;
    } else {
      v.type = Variant::Null;
    }
    return v;
  }
  throw script_error("No such property: " + name);
}

void JSAPIAuto::SetProperty(const std::string& name, const Variant& value) {
  auto it = m_properties.find(name);
  if (it != m_properties.end()) {
    if (it->second.second) it->second.second(value);
    return;
  }
  auto on = m_onHandlers.find(name);
  if (on == m_onHandlers.end()) throw script_error("No such property: " + name);
  // The new handler is retained before the old one is released, so assigning the same function
  // again cannot drop its last reference. Any value that is not an object clears the handler.
  NPObject* handler = value.type == Variant::Object ? m_host->Retain(value.objectValue) : nullptr;
  m_host->Release(on->second);
  on->second = handler;
}

PluginCore::PluginCore() {}

PluginCore::~PluginCore() {}

bool PluginCore::HandleEvent(const PluginEvent& event) {
  // Events not marked as the plug-in window's own are reported as unhandled and reach no handler.
  if (!event.fromPluginWindow) return false;
  switch (event.kind) {
    case PluginEvent::MouseDown: return onMouseDown(event);
    case PluginEvent::MouseUp: return onMouseUp(event);
    case PluginEvent::MouseMove: return onMouseMove(event);
    case PluginEvent::WindowAttached: return onWindowAttached(event);
    case PluginEvent::WindowDetached: return onWindowDetached(event);
    default: return false;
  }
}

std::shared_ptr<JSAPIAuto> PluginCore::getRootJSAPI() {
  // Created on first request and then shared, so every NPObject made from it sees the same
  // handlers and state.
  if (!m_rootJSAPI) m_rootJSAPI = createJSAPI();
  return m_rootJSAPI;
}

}  // namespace FB
