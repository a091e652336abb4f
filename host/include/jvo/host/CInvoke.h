// The host's dynamic-call kit: libraries opened by path, entry points by name, call signatures
// from one-character type codes, calls through a function pointer with an array of pointers to
// the argument values. Built over dlopen and libffi.
//
// Type codes: c char, s short, i int, l long, e long long, f float, d double, p pointer,
// 2, 4, 8 integers of that many bytes; an empty return code is void.
// Functions returning int answer nonzero for success, zero for failure; the reason is then the
// context's error text.
#pragma once

struct CInvContext;
struct CInvLibrary;
struct CInvFunction;

enum cinv_callconv_t { CINV_CC_DEFAULT };

// Null on failure; cinv_context_geterrormsg(nullptr) then tells why.
CInvContext* cinv_context_create();
int cinv_context_delete(CInvContext* context);
// The text of the context's last error ("" when none).
const char* cinv_context_geterrormsg(CInvContext* context);

// Opens the file with immediate binding, its symbols local; null on failure.
CInvLibrary* cinv_library_create(CInvContext* context, const char* path);
int cinv_library_delete(CInvContext* context, CInvLibrary* library);
// The address of a function the library's own file exports; null when the library lacks it,
// when the name is found only in one of its dependencies, or when it names data.
void* cinv_library_load_entrypoint(CInvContext* context, CInvLibrary* library, const char* name);

// A call signature from one return code (or "") and the parameter codes; null for an unknown
// code.
CInvFunction* cinv_function_create(CInvContext* context, cinv_callconv_t callconv,
                                   const char* returnCode, const char* parameterCodes);
int cinv_function_delete(CInvContext* context, CInvFunction* function);
// Calls entrypoint with parameters[i] pointing at the value of parameter i, and stores the
// return value (exactly the return type's size) at returnValue unless the return is void.
int cinv_function_invoke(CInvContext* context, CInvFunction* function, void* entrypoint,
                         void* returnValue, void** parameters);
