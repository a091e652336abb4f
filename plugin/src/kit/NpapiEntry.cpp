// The plug-in library's NPAPI entry points: the Unix NP_ exports and the NPP_ functions of the
// plug-in's table, each a guard that lets no exception reach the browser.
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

#include "jvo/plugin/kit/Kit.h"

namespace {

// The pointer is kept, not a copy, so the browser's table must stay valid as long as instances use
// it. NP_Initialize sets it before New can need it.
const NPNetscapeFuncs* g_browser = nullptr;

// What npp->pdata points to, from New until Destroy. The host is shared because script objects
// hold it too and may outlive the instance.
struct Instance {
  std::shared_ptr<FB::PluginCore> plugin;
  std::shared_ptr<FB::BrowserHost> host;
};

Instance* Of(NPP npp) { return npp ? static_cast<Instance*>(npp->pdata) : nullptr; }

// The path of this library, as the kit hands it to the plug-in.
std::string OwnPath() {
  // Asking for the address of a function in this library makes dladdr name this library's file and
  // not the browser's executable.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) && info.dli_fname) return info.dli_fname;
  return "";
}

NPError New(NPMIMEType type, NPP npp, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  try {
    // Owned by the unique_ptr until it is complete, so a failure in the steps up to release frees
    // everything and leaves pdata unset.
    std::unique_ptr<Instance> instance(new Instance);
    instance->host = std::make_shared<FB::BrowserHost>(g_browser, npp);
    instance->plugin = getFactoryInstance()->createPlugin(type ? type : "");
    instance->plugin->SetHost(instance->host);
    instance->plugin->setFSPath(OwnPath());
    // Set before onPluginReady, so that a call the browser makes back into the plug-in meanwhile
    // already finds its instance.
    npp->pdata = instance.release();
    Of(npp)->plugin->onPluginReady();
    return NPERR_NO_ERROR;
  } catch (...) {
    return NPERR_GENERIC_ERROR;
  }
}

NPError Destroy(NPP npp, NPSavedData**) {
  Instance* instance = Of(npp);
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  try {
    instance->plugin->shutdown();
    instance->plugin.reset();  // releases the root object and the browser's references
    // Script objects the page still references may keep the host alive past this point; events
    // they fire are then dropped instead of reaching an instance that is gone.
    instance->host->Shutdown();
  } catch (...) {
  }
  delete instance;
  // Later calls with this npp now find no instance through Of and return early.
  npp->pdata = nullptr;
  return NPERR_NO_ERROR;
}

// The type behind value depends on the variable: a string pointer, an NPBool or an NPObject
// pointer. The name and description need no instance, so npp may be null for them.
NPError GetValue(NPP npp, NPPVariable variable, void* value) {
  if (!value) return NPERR_INVALID_PARAM;
  try {
    switch (variable) {
      case NPPVpluginNameString: *static_cast<const char**>(value) = getPluginName(); return NPERR_NO_ERROR;
      case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = getPluginDescription();
        return NPERR_NO_ERROR;
      case NPPVpluginNeedsXEmbed: *static_cast<NPBool*>(value) = 0; return NPERR_NO_ERROR;
      case NPPVpluginScriptableNPObject: {
        Instance* instance = Of(npp);
        if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
        // Each query makes a new NPObject around the one root object, which is created here if
        // this is the first request.
        NPObject* object = instance->plugin->getRootJSAPI()->CreateNPObject();
        if (!object) return NPERR_OUT_OF_MEMORY_ERROR;
        // The browser gets a reference of its own; the host keeps one until the plug-in goes.
        instance->host->RetainForBrowser(object);
        *static_cast<NPObject**>(value) = object;
        return NPERR_NO_ERROR;
      }
      default: return NPERR_INVALID_PARAM;
    }
  } catch (...) {
    return NPERR_GENERIC_ERROR;
  }
}

NPError SetWindow(NPP, NPWindow*) { return NPERR_NO_ERROR; }
// Every stream is refused here, so the other stream functions just fill their places in the table.
NPError NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*) { return NPERR_GENERIC_ERROR; }
NPError DestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
int32_t WriteReady(NPP, NPStream*) { return 0; }
int32_t Write(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void StreamAsFile(NPP, NPStream*, const char*) {}
void Print(NPP, NPPrint*) {}
void UrlNotify(NPP, const char*, NPReason, void*) {}
NPError SetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

// X11 events: the first member of every event is its type (ButtonPress 4, ButtonRelease 5,
// MotionNotify 6).
int16_t HandleEvent(NPP npp, void* event) {
  Instance* instance = Of(npp);
  if (!instance || !event) return 0;
  FB::PluginEvent e;
  // Only the type is read from the event. For example, 4 becomes MouseDown and goes to
  // onMouseDown; other types keep the default kind.
  switch (*static_cast<const int*>(event)) {
    case 4: e.kind = FB::PluginEvent::MouseDown; break;
    case 5: e.kind = FB::PluginEvent::MouseUp; break;
    case 6: e.kind = FB::PluginEvent::MouseMove; break;
    default: break;
  }
  // PluginCore::HandleEvent ignores events without this mark.
  e.fromPluginWindow = true;
  try {
    return instance->plugin->HandleEvent(e) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void FillPluginFuncs(NPPluginFuncs* funcs) {
  // Read before the memset wipes it, then put back; a browser that left it at zero gets the size
  // of our own structure. Entries not assigned below stay null, which marks them as not offered.
  const uint16_t size = funcs->size;
  std::memset(funcs, 0, sizeof *funcs);
  funcs->size = size ? size : sizeof *funcs;
  // Major version in the high byte, minor in the low byte, the same layout that NP_Initialize
  // takes apart.
  funcs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  funcs->newp = New;
  funcs->destroy = Destroy;
  funcs->setwindow = SetWindow;
  funcs->newstream = NewStream;
  funcs->destroystream = DestroyStream;
  funcs->asfile = StreamAsFile;
  funcs->writeready = WriteReady;
  funcs->write = Write;
  funcs->print = Print;
  funcs->event = HandleEvent;
  funcs->urlnotify = UrlNotify;
  funcs->getvalue = GetValue;
  funcs->setvalue = SetValue;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
  if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
  FillPluginFuncs(funcs);
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* funcs) {
  if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
  // Only a higher major version is refused: the shift drops the minor byte, so 0x0105 gives 1.
  if ((browser->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // The functions this plug-in calls must be in the browser's table.
  if (browser->size < offsetof(NPNetscapeFuncs, construct)) return NPERR_INVALID_FUNCTABLE_ERROR;
  g_browser = browser;
  // Unix browsers pass the plug-in's table here; without one, NP_GetEntryPoints can fill it in the
  // same way.
  if (funcs) FillPluginFuncs(funcs);
  try {
    getFactoryInstance()->globalPluginInitialize();
  } catch (...) {
    return NPERR_GENERIC_ERROR;
  }
  return NPERR_NO_ERROR;
}

// Reports success even if the cleanup throws, since the browser is finished with the library
// either way.
__attribute__((visibility("default"))) NPError NP_Shutdown(void) {
  try {
    getFactoryInstance()->globalPluginDeinitialize();
  } catch (...) {
  }
  return NPERR_NO_ERROR;
}

// Browsers ask for this while scanning for plug-ins, before NP_Initialize, so it must not depend
// on g_browser.
__attribute__((visibility("default"))) const char* NP_GetMIMEDescription(void) { return getMIMEDescription(); }

// Answers for the library without any instance, so it offers just the name and description;
// GetValue handles what belongs to an instance.
__attribute__((visibility("default"))) NPError NP_GetValue(void*, NPPVariable variable, void* value) {
  if (!value) return NPERR_INVALID_PARAM;
  switch (variable) {
    case NPPVpluginNameString: *static_cast<const char**>(value) = getPluginName(); return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = getPluginDescription();
      return NPERR_NO_ERROR;
    default: return NPERR_INVALID_PARAM;
  }
}

}  // extern "C"
