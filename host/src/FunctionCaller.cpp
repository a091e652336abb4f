/*
 * Carries out function calls that arrive as JSON messages, on loaded libraries or on functions
 * built into the host. A request is checked, its entry point and signature are found, its values
 * are turned into C parameters by a marshaller, and the results are written to the response. Entry
 * points of libraries and signatures are cached in the single instance, while the marshaller and
 * its memory belong to one call. Two static fields link a running call with the code beneath it:
 * the active marshaller and a pending exception. A library has to be loaded through AddLibrary
 * before its functions can be called.
 */
#include "jvo/host/FunctionCaller.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "jvo/host/BuiltIns.h"
#include "jvo/host/CInvDataTypeAlloc.h"
#include "jvo/host/HostException.h"
#include "jvo/host/JsonMessage.h"
#include "jvo/host/Receiver.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/Provisioning.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

// Caller text in the log as messages repeat it (EchoText).
std::wstring CallerWide(const std::string& text) {
  return TUtil::MultiByte2WideChar(EchoText(text), "UTF-8");
}

// What left a call of the function name and was no host error, as one: a standard exception
// with its text, anything else (e null) as an unknown error.
[[noreturn]] void ThrowInvokeFailure(const std::string& name, const std::exception* e) {
  HostException::Throw(HOST_CINV_INVOKE_FAILED, e ? "Error when invoking function '" + EchoText(name) +
                                                        "'. Error message from std: " + EchoText(e->what())
                                                  : "Unknown error when invoking function '" + EchoText(name) + "'");
}

}  // namespace

FunctionCaller* FunctionCaller::_instance = nullptr;
// An exception stored here during a call is thrown again by CallThroughKit once libffi has
// returned, so it need not unwind through libffi's frames.
std::exception_ptr FunctionCaller::s_pending;
const CInvDataTypeAlloc* FunctionCaller::s_active = nullptr;

// Gives 0 when no call is active. CallFunctionCInvoke sets s_active for its own duration.
size_t FunctionCaller::HostBlockRoom(const void* address) {
  return s_active ? s_active->HostBlockRoom(address) : 0;
}

void FunctionCaller::CreateInstance() {
  if (!_instance) _instance = new FunctionCaller();
}

// Uninitializes explicitly because the destructor could not report the outcome. The destructor's
// own call then finds the flag set and does nothing.
bool FunctionCaller::DestroyInstance() {
  if (!_instance) return true;
  const bool ok = _instance->UnInitializeAll();
  delete _instance;
  _instance = nullptr;
  return ok;
}

FunctionCaller::FunctionCaller()
    : m_manager(new LibraryManager()), m_uninitialized(false), m_log(L"FunctionCaller") {}

FunctionCaller::~FunctionCaller() {
  UnInitializeAll();
  // The signatures go before the manager, because deleting them needs the manager's context.
  for (auto& item : m_signatures) {
    if (!cinv_function_delete(m_manager->GetContext(), item.second))
      CInvFailure(HOST_CINV_CONTEXT_DELETE_FAILED, "~FunctionCaller(): unable to delete function",
                  m_manager->GetContext());
  }
  m_signatures.clear();
  m_manager.reset();
}

bool FunctionCaller::UnInitializeAll() {
  if (m_uninitialized) return true;
  // Set before the work starts, so a call that comes back here through the manager ends at once.
  // Later calls return true whatever the first one returned.
  m_uninitialized = true;
  return m_manager->UnInitializeAll(*this);
}

int FunctionCaller::CallThroughKit(CInvFunction* function, void* entry, void* returnValue, void** parameters) {
  // Clears what an earlier call may have left, so that only an exception from this call is thrown
  // below.
  s_pending = nullptr;
  const int invoked = cinv_function_invoke(m_manager->GetContext(), function, entry, returnValue, parameters);
  if (s_pending) std::rethrow_exception(std::exchange(s_pending, nullptr));
  return invoked;
}

// With mapExceptions the exceptions of the call become host errors that name the function; without
// it they pass through unchanged. A call that could not be made raises a CInvFailure in both
// cases.
void FunctionCaller::Invoke(CInvFunction* function, void* entry, void* returnValue, void** parameters,
                            const std::string& name, bool mapExceptions) {
  int invoked = 0;
  if (!mapExceptions) {
    invoked = CallThroughKit(function, entry, returnValue, parameters);
  } else {
    try {
      invoked = CallThroughKit(function, entry, returnValue, parameters);
    } catch (const HostException&) {
      throw;
    } catch (const std::exception& e) {
      ThrowInvokeFailure(name, &e);
    } catch (...) {
      ThrowInvokeFailure(name, nullptr);
    }
  }
  if (!invoked)
    throw CInvFailure(HOST_CINV_INVOKE_FAILED, "Unable to invoke function '" + EchoText(name) + "'",
                      m_manager->GetContext());
}

// Returns the function's result as a number. Problems in preparing or making the call are thrown,
// whereas an error code from the function itself is an ordinary result.
int64_t FunctionCaller::CallFunctionCInvoke(const JsonMessage& request, JsonMessage& response) {
  m_log.Debug(L"CallFunctionCInvoke(): start");
  // Refused before the response copies the parameters or any memory is set aside for them.
  CInvDataTypeAlloc::CheckParamCount(request.GetParamTypes().size());
  m_log.Debug(L"CallFunctionCInvoke(): creating JSON template for response");
  response.ResponseTemplate(request);
  const std::string& library = request.GetLibrary();
  const std::string& name = request.GetFunctionName();
  if (!m_manager->IsLoaded(library))
    HostException::Throw(HOST_LIBRARY_NOT_LOADED, "Unable to call function '" + EchoText(name) + "'. As library '" +
                                                      EchoText(library) + "' is not loaded");
  void* entry = GetFunctionPointer(library, name);

  // Lives to the end of the method, since returnValue and parameters are used again for the second
  // call and for the output parameters.
  CInvDataTypeAlloc marshaller(*m_manager, library);
  void* returnValue = nullptr;
  void** parameters = nullptr;
  CInvFunction* function =
      GetFunctionSignature(request.GetParamTypes(), request.GetReturnType(),
                           request.GetParamValues(), marshaller, &returnValue, &parameters);
  if (LibraryManager::IsThisApp(library)) CheckBuiltInParams(name, marshaller.GetParamTypes());
  // The built-ins measure the parameter memory they get against the blocks of this call.
  struct Active {
    explicit Active(const CInvDataTypeAlloc* m) : saved(s_active) { s_active = m; }
    // Puts back the former marshaller rather than null, so a nested call leaves the outer one
    // active again, also when an exception ends the scope.
    ~Active() { s_active = saved; }
    const CInvDataTypeAlloc* saved;
  } active(&marshaller);
  m_log.InfoFormat(L"CallFunctionCInvoke: Calling function '%ls'", CallerWide(name).c_str());
  Invoke(function, entry, returnValue, parameters, name, true);
  int64_t result = marshaller.ProccessReturnValue(response, returnValue);
  m_log.InfoFormat(L"CallFunctionCInvoke: return value: %ld", static_cast<long>(result));

  const LibraryManager::libStruct* record = m_manager->Find(library);
  // The library reports that a buffer was too small. If the request has an array that can grow and
  // a parameter giving its length, the array is enlarged to the length found in the parameters and
  // the function is called once more. There is no third attempt: a second moreDataCode is returned
  // as the result.
  if (result == record->moreDataCode) {
    CInvDataTypeAlloc::OutputDataTypeStruct spec;
    // The order of the conditions matters: spec is filled by the first, and Reallocate must not
    // run unless a length parameter exists.
    if (marshaller.FindArrayToRealloc(request, spec) && spec.type.lengthParam > 0 &&
        marshaller.Reallocate(spec, marshaller.GetArrLenFromParams(spec, parameters),
                              parameters)) {
      Invoke(function, entry, returnValue, parameters, name, false);
      result = marshaller.ProccessReturnValue(response, returnValue);
      m_log.InfoFormat(L"CallFunctionCInvoke: return value after recall with larger memory: %ld",
                       static_cast<long>(result));
    }
  }
  // A call of the library's own free function releases the addresses passed to it.
  if (!record->freeFunction.empty() && name == record->freeFunction) {
    for (uintptr_t address : marshaller.GetPassedAddresses())
      m_manager->RemoveLibraryValue(library, address);
  }
  m_log.Info(L"CallFunctionCInvoke: processing output parameters");
  // Output parameters are read only after the library's success code. The result tested here is
  // that of the second call if there was one.
  if (result == record->successCode)
    marshaller.ProccessParams(response, parameters, library, *this);
  return result;
}

// Host functions come from the built-in table on every call, those of libraries from the cache or
// the loader. It throws when nothing is found, so callers need not test for null.
void* FunctionCaller::GetFunctionPointer(const std::string& library, const std::string& function) {
  m_log.InfoFormat(L"GetFunctionPointer: start. Trying to load function: '%ls'",
                   CallerWide(function).c_str());
  if (function.empty()) m_log.Warning(L"GetFunctionPointer: the function name == NULL");
  void* entry = nullptr;
  if (LibraryManager::IsThisApp(library)) {
    entry = function.empty() ? nullptr : BuiltInEntry(function);
    if (!entry)
      HostException::Throw(HOST_APP_FUNCTION_NOT_FOUND,
                           "GetFunctionPointer: function '" + EchoText(function) + "' is not a function of the host");
  } else {
    // The record is used only after the IsLoaded check below has passed.
    const LibraryManager::libStruct* record = m_manager->Find(library);
    if (!m_manager->IsLoaded(library)) {
      m_log.WarningFormat(L"GetFunctionPointer: the library '%ls' not loaded!",
                          CallerWide(library).c_str());
      HostException::Throw(HOST_CINV_ENTRYPOINT_FAILED, "function '" + EchoText(function) + "' in library '" +
                                                            EchoText(library) +
                                                            "' was not found. The library is not loaded");
    }
    if (function.empty())
      HostException::Throw(HOST_CINV_ENTRYPOINT_FAILED,
                           "function '' in library '" + EchoText(library) + "' was not found.");
    // The library is part of the key because two libraries may have functions of the same name.
    auto key = std::make_pair(library, function);
    auto cached = m_entries.find(key);
    if (cached != m_entries.end()) {
      entry = cached->second;
    } else {
      entry = cinv_library_load_entrypoint(m_manager->GetContext(), record->handle,
                                           function.c_str());
      if (!entry)
        throw CInvFailure(HOST_CINV_ENTRYPOINT_FAILED,
                          "function '" + EchoText(function) + "' in library '" + EchoText(library) + "' was not found",
                          m_manager->GetContext());
      // Only successful lookups are stored, so a name that was not found is looked up again next
      // time.
      m_entries[key] = entry;
    }
  }
  m_log.Debug(L"GetFunctionPointer: pointer to the function returned");
  return entry;
}

// Also prepares the memory of the call: returnValue and parameters are set through the marshaller
// even when the signature itself comes from the cache.
CInvFunction* FunctionCaller::GetFunctionSignature(const std::vector<std::string>& types,
                                                   const std::string& returnType,
                                                   const Json::Value& values,
                                                   CInvDataTypeAlloc& marshaller,
                                                   void** returnValue, void*** parameters) {
  const std::string codes = marshaller.SetParams(types, values, parameters);
  const std::string returnCode = marshaller.SetReturnValue(returnType, returnValue);
  // The underscore keeps the two parts apart. Return "i" with parameters "p" gives "i_p", and an
  // empty return code with "ip" gives "_ip"; without it both would be "ip".
  const std::string key = returnCode + "_" + codes;
  auto cached = m_signatures.find(key);
  if (cached != m_signatures.end()) return cached->second;
  CInvFunction* function = cinv_function_create(m_manager->GetContext(), CINV_CC_DEFAULT,
                                                returnCode.c_str(), codes.c_str());
  if (!function)
    throw CInvFailure(HOST_CINV_FUNCTION_CREATE_FAILED, "GetFunctionSignature(): unable to create function",
                      m_manager->GetContext());
  // The map owns the function from here on and the destructor deletes it, so callers must not.
  m_signatures[key] = function;
  return function;
}

// Frees memory through the library's own function, going through the same marshalling as a
// request. An empty function name or null memory means there is nothing to do and is no error.
void FunctionCaller::CallFreeBufferFunction(const std::string& library,
                                            const std::string& function, void* memory) {
  m_log.Debug(L"CallFreeBufferFunction(): started");
  if (function.empty()) {
    m_log.Debug(L"CallFreeBufferFunction(): funcName empty. No call to free memory.");
    return;
  }
  if (!memory) {
    m_log.Debug(L"CallFreeBufferFunction(): mem == NULL. No call to free memory.");
    return;
  }
  void* entry = GetFunctionPointer(library, function);
  CInvDataTypeAlloc marshaller(*m_manager, library);
  // Has to come before GetFunctionSignature, which hands the address to the marshaller as a
  // parameter value.
  marshaller.AllowAddress(memory);
  // Room for "0x", sixteen hex digits of a 64-bit address and the closing null, 19 characters in
  // all.
  char address[24];
  std::snprintf(address, sizeof(address), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(memory));
  Json::Value values(Json::arrayValue);
  values.append(address);
  void* returnValue = nullptr;
  void** parameters = nullptr;
  // The free function is called as one taking a single pointer and returning a long. That long is
  // not looked at, so an error code from it goes unnoticed here.
  CInvFunction* signature = GetFunctionSignature({"void*"}, "long", values, marshaller,
                                                 &returnValue, &parameters);
  int invoked = 0;
  try {
    invoked = CallThroughKit(signature, entry, returnValue, parameters);
  } catch (const std::exception& e) {
    ThrowInvokeFailure(function, &e);
  } catch (...) {
    // Leads to the same unknown error below as a call that could not be made.
    invoked = 0;
  }
  if (!invoked) ThrowInvokeFailure(function, nullptr);
}

// Does nothing for a name that is already loaded, even if configUrl differs from the one used
// then. Provisioning comes first because it yields the folder, main path and result codes that
// Load needs.
void FunctionCaller::AddLibrary(const std::string& name, const std::string& configUrl) {
  if (m_manager->IsLoaded(name) || LibraryManager::IsThisApp(name)) return;
  // Without a receiver the caller's id is passed on as an empty string.
  const std::string caller = Receiver::_instance ? Receiver::_instance->GetExtensionId() : std::string();
  const ProvisionedLibrary library = ProvisionLibrary(configUrl, caller, BuiltInConfigKeys(), m_log);
  if (!m_manager->Load(name, configUrl, library.folder, library.mainPath, library.successCode,
                       library.moreDataCode))
    HostException::Throw(HOST_LIBRARY_LOAD_FAILED, "AddLibrary: Unable to load the library");
}

// A failed load leaves as an exception from AddLibrary. The error code is returned only when no
// record exists afterwards, and folder is then left as it was.
int FunctionCaller::LoadGivenLibrary(const std::string& name, const std::string& configUrl, std::string& folder) {
  AddLibrary(name, configUrl);
  const LibraryManager::libStruct* entry = m_manager->Find(name);
  if (!entry) return HOST_LIBRARY_NOT_LOADED;
  folder = entry->folder;
  return 0;
}

}  // namespace JVOFERROWHOST_NAMESPACE
