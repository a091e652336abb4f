/*
 * Calls C functions whose signatures are known only at run time, using dlopen for the libraries
 * and libffi for the calls. A caller makes a context, opens a library, looks up an entry point,
 * describes a signature with one-letter type codes and then invokes the two together. Failures
 * come back as null or 0, with the reason stored as text in the context that was passed in.
 * Signatures and entry points are independent, so one signature can serve many functions of the
 * same shape.
 */
#include "jvo/host/CInvoke.h"

#include <dlfcn.h>
#include <ffi.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

struct CInvContext {
  std::string error;
};

struct CInvLibrary {
  void* handle;
};

struct CInvFunction {
  ffi_cif cif;
  ffi_type* returnType;
  // The prepared cif keeps a pointer into this array, so the vector must not change or go away
  // while the cif is in use.
  std::vector<ffi_type*> parameterTypes;
};

namespace {

// Why the last context could not be made.
std::string g_createError;

// With a null context the text is dropped, so the caller then sees just the null or 0 result.
void SetError(CInvContext* context, const std::string& text) {
  if (context) context->error = text;
}

// The libffi type of a code; null for an unknown one.
ffi_type* TypeOf(char code) {
  switch (code) {
    case 'c': return &ffi_type_schar;
    case 's': return &ffi_type_sshort;
    case 'i': return &ffi_type_sint;
    case 'l': return &ffi_type_slong;
    case 'e': return &ffi_type_sint64;
    case 'f': return &ffi_type_float;
    case 'd': return &ffi_type_double;
    case 'p': return &ffi_type_pointer;
    case '2': return &ffi_type_sint16;
    case '4': return &ffi_type_sint32;
    case '8': return &ffi_type_sint64;
    default: return nullptr;
  }
}

}  // namespace

CInvContext* cinv_context_create() {
  CInvContext* context = new (std::nothrow) CInvContext();
  if (!context) g_createError = "out of memory";
  return context;
}

int cinv_context_delete(CInvContext* context) {
  if (!context) return 0;
  delete context;
  return 1;
}

// The pointer refers to the stored string itself and holds only until the next error is set or the
// context is deleted.
const char* cinv_context_geterrormsg(CInvContext* context) {
  return context ? context->error.c_str() : g_createError.c_str();
}

CInvLibrary* cinv_library_create(CInvContext* context, const char* path) {
  if (!context || !path) {
    SetError(context, "no library path");
    return nullptr;
  }
  // RTLD_NOW makes unresolved functions fail here instead of in the middle of a later call, and
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    SetError(context, why ? why : "dlopen failed");
    return nullptr;
  }
  CInvLibrary* library = new (std::nothrow) CInvLibrary{handle};
  if (!library) {
    dlclose(handle);
    SetError(context, "out of memory");
  }
  return library;
}

// A non-null library is deleted even when dlclose fails, so the caller must not use it again after
// either result.
int cinv_library_delete(CInvContext* context, CInvLibrary* library) {
  if (!library) {
    SetError(context, "no library");
    return 0;
  }
  int closed = dlclose(library->handle);
  delete library;
  if (closed != 0) {
    const char* why = dlerror();
    SetError(context, why ? why : "dlclose failed");
    return 0;
  }
  return 1;
}

void* cinv_library_load_entrypoint(CInvContext* context, CInvLibrary* library, const char* name) {
  if (!library || !name) {
    SetError(context, "no library or no function name");
    return nullptr;
  }
  // The texts below leave out the name, which the caller has and may be long: dlerror's
  // "FILE: undefined symbol: NAME" keeps its first part.
  dlerror();
  void* entry = dlsym(library->handle, name);
  if (!entry) {
    const char* why = dlerror();
    std::string text = why ? why : "the symbol is null";
    // For the name foo, "libx.so: undefined symbol: foo" is cut to "libx.so: undefined symbol".
    const std::string suffix = std::string(": ") + name;
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
      text.erase(text.size() - suffix.size());
    SetError(context, text);
    return nullptr;
  }
  // dlsym also finds the symbols of the library's dependencies (the C library among them):
  // only a function of the library's own file counts.
  struct link_map* own = nullptr;
  struct link_map* holder = nullptr;
  Dl_info info;
  if (dlinfo(library->handle, RTLD_DI_LINKMAP, &own) != 0 || !own ||
      !dladdr1(entry, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) ||
      holder != own) {
    SetError(context, std::string("the symbol is not the library's own, it lies in ") +
                          (holder && holder->l_name && *holder->l_name ? holder->l_name
                                                                       : "another object"));
    return nullptr;
  }
  // Only symbols known to be data are turned down. An address without an exactly matching symbol
  // entry still passes.
  void* found = nullptr;
  if (dladdr1(entry, &info, &found, RTLD_DL_SYMENT) && found && info.dli_saddr == entry) {
    const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(found)->st_info);
    if (type == STT_OBJECT || type == STT_COMMON || type == STT_TLS) {
      SetError(context, "the symbol is data, not a function");
      return nullptr;
    }
  }
  return entry;
}

// The return code is a single letter, or empty for void, and the parameter codes hold one letter
// for each parameter: "i" with "pd" describes an int function taking a pointer and a double.
CInvFunction* cinv_function_create(CInvContext* context, cinv_callconv_t,
                                   const char* returnCode, const char* parameterCodes) {
  if (!returnCode || !parameterCodes || std::strlen(returnCode) > 1) {
    SetError(context, "bad return type code");
    return nullptr;
  }
  CInvFunction* function = new (std::nothrow) CInvFunction();
  if (!function) {
    SetError(context, "out of memory");
    return nullptr;
  }
  function->returnType = *returnCode ? TypeOf(*returnCode) : &ffi_type_void;
  bool known = function->returnType != nullptr;
  // The loop ends at the first unknown code. The null it has pushed by then never reaches libffi,
  // because the function is deleted below.
  for (const char* c = parameterCodes; known && *c; ++c) {
    ffi_type* type = TypeOf(*c);
    known = type != nullptr;
    function->parameterTypes.push_back(type);
  }
  if (!known) {
    delete function;
    SetError(context, std::string("unknown type code in '") + returnCode + "' / '" +
                          parameterCodes + "'");
    return nullptr;
  }
  if (ffi_prep_cif(&function->cif, FFI_DEFAULT_ABI,
                   static_cast<unsigned>(function->parameterTypes.size()), function->returnType,
                   function->parameterTypes.data()) != FFI_OK) {
    delete function;
    SetError(context, "ffi_prep_cif failed");
    return nullptr;
  }
  return function;
}

int cinv_function_delete(CInvContext* context, CInvFunction* function) {
  if (!function) {
    SetError(context, "no function");
    return 0;
  }
  delete function;
  return 1;
}

// A result of 1 means that the call was made, not that the called function succeeded. The entries
// of parameters point to the argument values, in the order of the signature's codes.
int cinv_function_invoke(CInvContext* context, CInvFunction* function, void* entrypoint,
                         void* returnValue, void** parameters) {
  if (!function || !entrypoint || (!parameters && !function->parameterTypes.empty())) {
    SetError(context, "no function, entry point or parameters");
    return 0;
  }
  const size_t size = function->returnType->size;
  if (size && !returnValue) {
    SetError(context, "no memory for the return value");
    return 0;
  }
  // libffi widens small integer results to a whole ffi_arg: let it write into room of its own
  // and hand on only the return type's bytes.
  union {
    ffi_arg integer;
    double real;
    unsigned char bytes[16];
  } result;
  std::memset(&result, 0, sizeof(result));
  ffi_call(&function->cif, FFI_FN(entrypoint), &result, parameters);
  // On a little-endian machine the low bytes come first: a short of -2 fills the ffi_arg with FE
  // FF FF and so on, and the first two bytes, FE FF, are copied.
  if (size) std::memcpy(returnValue, result.bytes, size);
  return 1;
}
