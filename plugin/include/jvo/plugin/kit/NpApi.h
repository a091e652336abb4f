// The part of the NPAPI plug-in interface this plug-in and its test browser use, declared from
// the public NPAPI definitions (types, constants, the browser's and the plug-in's function
// tables in their published order). Unix calling conventions.
#pragma once

#include <cstdint>

extern "C" {

typedef unsigned char NPBool;
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char* NPMIMEType;
typedef char NPUTF8;

// Stands for one plug-in instance. The browser passes its address to the instance calls, and each
// side reaches its own state through its own pointer.
typedef struct _NPP {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
} NPP_t;
typedef NPP_t* NPP;

// State an instance may hand over in its destroy call and get back in a later newp. The browser
// frees buf, so it has to come from memalloc.
typedef struct _NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;

// Opaque here: this plug-in draws nothing and takes no streams.
typedef struct _NPStream NPStream;
typedef struct _NPWindow NPWindow;
typedef struct _NPPrint NPPrint;

// Zero is the one success value, so a result is tested against NPERR_NO_ERROR and not as a
// boolean.
enum {
  NPERR_NO_ERROR = 0,
  NPERR_GENERIC_ERROR = 1,
  NPERR_INVALID_INSTANCE_ERROR = 2,
  NPERR_INVALID_FUNCTABLE_ERROR = 3,
  NPERR_MODULE_LOAD_FAILED_ERROR = 4,
  NPERR_OUT_OF_MEMORY_ERROR = 5,
  NPERR_INVALID_PLUGIN_ERROR = 6,
  NPERR_INVALID_PLUGIN_DIR_ERROR = 7,
  NPERR_INCOMPATIBLE_VERSION_ERROR = 8,
  NPERR_INVALID_PARAM = 9,
};

// The version fields of the function tables hold the major number in the high byte and the minor
// in the low byte: 0 * 256 + 27 = 27.
#define NP_VERSION_MAJOR 0
#define NP_VERSION_MINOR 27

// The numbers are part of the binary interface and must not be renumbered. The variable also
// decides what the untyped result pointer means: a const char* for the strings, an NPBool for the
// flags, an NPObject* with a reference for the caller in the scriptable case.
typedef enum {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  NPPVpluginTransparentBool = 4,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
} NPPVariable;

// Questions put to the browser through getvalue. Object answers carry a reference that the caller
// releases, and the document origin is a string that the caller gives back with memfree.
typedef enum {
  NPNVjavascriptEnabledBool = 4,
  NPNVWindowNPObject = 15,
  NPNVPluginElementNPObject = 16,
  NPNVSupportsWindowless = 17,
  NPNVdocumentOrigin = 22,
} NPNVariable;

typedef enum { NPNURLVCookie = 501, NPNURLVProxy = 502 } NPNURLVariable;

// Scripting (npruntime).
typedef void* NPIdentifier;
typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

// The length counts bytes and no terminating zero is promised, so the text must be copied by
// length and not with the C string functions.
typedef struct _NPString {
  const NPUTF8* UTF8Characters;
  uint32_t UTF8Length;
} NPString;

// The values follow from the order, Void = 0 up to Object = 6, and both sides rely on them, so
// entries cannot be moved or inserted.
typedef enum {
  NPVariantType_Void,
  NPVariantType_Null,
  NPVariantType_Bool,
  NPVariantType_Int32,
  NPVariantType_Double,
  NPVariantType_String,
  NPVariantType_Object
} NPVariantType;

// Only the union member named by type may be read; Void and Null have none. A string or object
// inside belongs to the variant and is given up through releasevariantvalue.
typedef struct _NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
} NPVariant;

// May return a larger structure, provided that the NPObject is its first part, since the browser
// sees only that header.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
// Called when the instance goes away while references to the object remain; deallocate still
// follows once the last one is dropped.
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The arguments stay the caller's and are valid only during the call, while the result passes to
// the caller. False reports that the call failed.
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                           NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result);

// Version 2 added enumerate and version 3 construct; the number tells the browser how far down the
// class table it may read.
#define NP_CLASS_STRUCT_VERSION 3

struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// The common head of script objects. The count is changed through retainobject and releaseobject,
// and the class's deallocate runs when it reaches zero.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// The browser's functions, in their table order; slots this code never calls are untyped.
typedef void* NPN_Unused;
// The browser finds functions by offset, so an unused slot still has to take up one pointer;
// removing one would shift all the slots after it.
typedef struct _NPNetscapeFuncs {
  uint16_t size;
  uint16_t version;
  NPN_Unused geturl;
  NPN_Unused posturl;
  NPN_Unused requestread;
  NPN_Unused newstream;
  NPN_Unused write;
  NPN_Unused destroystream;
  NPN_Unused status;
  NPN_Unused uagent;
  // Memory that the browser will free, such as the text of a string result, has to come from here
  // and not from new or malloc.
  void* (*memalloc)(uint32_t size);
  void (*memfree)(void* ptr);
  NPN_Unused memflush;
  NPN_Unused reloadplugins;
  NPN_Unused getJavaEnv;
  NPN_Unused getJavaPeer;
  NPN_Unused geturlnotify;
  NPN_Unused posturlnotify;
  NPError (*getvalue)(NPP instance, NPNVariable variable, void* value);
  NPN_Unused setvalue;
  NPN_Unused invalidaterect;
  NPN_Unused invalidateregion;
  NPN_Unused forceredraw;
  // Equal names give the same identifier, so identifiers can be compared as pointers.
  NPIdentifier (*getstringidentifier)(const NPUTF8* name);
  NPN_Unused getstringidentifiers;
  NPN_Unused getintidentifier;
  bool (*identifierisstring)(NPIdentifier identifier);
  // The returned text is the caller's to give back with memfree. It exists only for string
  // identifiers, hence identifierisstring first.
  NPUTF8* (*utf8fromidentifier)(NPIdentifier identifier);
  NPN_Unused intfromidentifier;
  NPObject* (*createobject)(NPP npp, NPClass* aClass);
  NPObject* (*retainobject)(NPObject* obj);
  void (*releaseobject)(NPObject* obj);
  bool (*invoke)(NPP npp, NPObject* obj, NPIdentifier methodName, const NPVariant* args, uint32_t argCount,
                 NPVariant* result);
  // Calls the object itself as a function, as is done for a script event handler; a result must be
  // released afterwards.
  bool (*invokeDefault)(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount, NPVariant* result);
  NPN_Unused evaluate;
  bool (*getproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName, NPVariant* result);
  bool (*setproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName, const NPVariant* value);
  NPN_Unused removeproperty;
  NPN_Unused hasproperty;
  NPN_Unused hasmethod;
  void (*releasevariantvalue)(NPVariant* variant);
  void (*setexception)(NPObject* obj, const NPUTF8* message);
  NPN_Unused pushpopupsenabledstate;
  NPN_Unused poppopupsenabledstate;
  NPN_Unused enumerate;
  // The one browser function meant for calls from other threads: it queues func to run later on
  // the browser's main thread, so userData must live until then.
  void (*pluginthreadasynccall)(NPP instance, void (*func)(void*), void* userData);
  NPN_Unused construct;
  // On success the browser allocates the buffer, whose length is in len, and the caller returns it
  // with memfree.
  NPError (*getvalueforurl)(NPP instance, NPNURLVariable variable, const char* url, char** value, uint32_t* len);
  NPN_Unused setvalueforurl;
  NPN_Unused getauthenticationinfo;
} NPNetscapeFuncs;

// argn and argv run in parallel, argc entries each: the names and values of the attributes of the
// page's element.
typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                                  char* argv[], NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                        uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason, void* notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);

// The plug-in's functions, in their table order.
typedef struct _NPPluginFuncs {
  // The browser sets size to the table length it knows; the plug-in fills in its functions, and
  // the untyped slots below keep later ones at their offsets.
  uint16_t size;
  uint16_t version;
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  void* gotfocus;
  void* lostfocus;
  void* urlredirectnotify;
  void* clearsitedata;
  void* getsiteswithdata;
  void* didComposite;
} NPPluginFuncs;

// Entry points of a Unix plug-in library.
typedef NPError (*NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
// On Unix this one call passes both tables: the browser's to be read, the plug-in's to be filled.
typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
typedef NPError (*NP_ShutdownFunc)(void);
typedef const char* (*NP_GetMIMEDescriptionFunc)(void);
typedef NPError (*NP_GetValueFunc)(void* future, NPPVariable variable, void* value);

}  // extern "C"
