// Executes call descriptions: finds the entry point (a built-in of the host or an export of a
// loaded library), has the marshaller build the signature and the parameter memory, calls
// through the dynamic-call kit, repeats the call once with a larger buffer when the function
// answers with its library's more-data code, and reads the results into the response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "jvo/host/CInvoke.h"
#include "jvo/host/HostLog.h"
#include "jvo/host/LibraryManager.h"

namespace JVOFERROWHOST_NAMESPACE {

class CInvDataTypeAlloc;
class JsonMessage;

class FunctionCaller {
 public:
  static FunctionCaller* _instance;
  static void CreateInstance();
  // Runs the libraries' uninitialisation calls, then destroys the caller; false when one of
  // them failed (the others still ran and every library was closed).
  static bool DestroyInstance();

  FunctionCaller();
  virtual ~FunctionCaller();
  FunctionCaller(const FunctionCaller&) = delete;
  FunctionCaller& operator=(const FunctionCaller&) = delete;

  // Executes a call into response; the number the return value gave.
  int64_t CallFunctionCInvoke(const JsonMessage& request, JsonMessage& response);
  // The entry point of a built-in or of a loaded library's export: HOST_APP_FUNCTION_NOT_FOUND for
  // an unknown built-in or an empty name there, HOST_CINV_ENTRYPOINT_FAILED for other libraries.
  void* GetFunctionPointer(const std::string& library, const std::string& function);
  CInvFunction* GetFunctionSignature(const std::vector<std::string>& types,
                                     const std::string& returnType, const Json::Value& values,
                                     CInvDataTypeAlloc& marshaller, void** returnValue,
                                     void*** parameters);
  // Hands memory the library allocated to its free function.
  void CallFreeBufferFunction(const std::string& library, const std::string& function,
                              void* memory);

  LibraryManager& GetLibraryManager() { return *m_manager; }

  // Provisions the library from its signed configuration and opens it under name; nothing for
  // a name already loaded or the host's own. Raises host errors; the HTTP client's pass.
  void AddLibrary(const std::string& name, const std::string& configUrl);
  // The built-in LoadLibrary's loading: AddLibrary, then 0 with the library's folder, or
  // HOST_LIBRARY_NOT_LOADED when the library is not loaded.
  int LoadGivenLibrary(const std::string& name, const std::string& configUrl, std::string& folder);
  // Runs the uninitialisation calls (once); false when one failed.
  bool UnInitializeAll();

  // Built-ins report an exception through here instead of unwinding through the kit's frames.
  static void SetPendingException(std::exception_ptr e) { s_pending = e; }
  // For the built-ins: bytes from address to the end of the memory that the running call
  // hands the function to read or fill (an array, a pointer's element) holding it; 0 for any
  // other address (or when no call runs).
  static size_t HostBlockRoom(const void* address);

 private:
  // One call through the kit; its result, after raising again an exception a built-in handed
  // over.
  int CallThroughKit(CInvFunction* function, void* entry, void* returnValue, void** parameters);
  // The call with the kit's failure raised (HOST_CINV_INVOKE_FAILED); with mapExceptions, also
  // every exception but a host error.
  void Invoke(CInvFunction* function, void* entry, void* returnValue, void** parameters,
              const std::string& name, bool mapExceptions);

  static std::exception_ptr s_pending;
  static const CInvDataTypeAlloc* s_active;

  std::map<std::string, CInvFunction*> m_signatures;
  std::map<std::pair<std::string, std::string>, void*> m_entries;
  std::unique_ptr<LibraryManager> m_manager;
  bool m_uninitialized;
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
