/*
 * Opens native libraries through cinv and keeps one table record per name, with its handle, result
 * codes, uninit call and recorded values. The constructor creates the context that Load needs to
 * open a library, and enters the host itself as a record without a handle. The setters and lookups
 * then find records by name and tolerate unknown ones. UnInitializeAll has to run before
 * destruction, because the destructor closes the handles without making the uninit calls.
 */
#include "jvo/host/LibraryManager.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/JsonMessage.h"
#include "jvo/host/TUtil.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

std::wstring ManagerWide(const std::string& text) { return TUtil::MultiByte2WideChar(text, "UTF-8"); }

}  // namespace

// Builds the exception but leaves throwing to the caller: the constructor and Load throw it, while
// the destructor drops it and carries on.
HostException CInvFailure(int code, const std::string& what, CInvContext* context) {
  return HostException(code, what + ". Error message from cinv: " + cinv_context_geterrormsg(context));
}

const char* const LibraryManager::kThisApp = "JVOFerrowHost";

LibraryManager::LibraryManager() : m_context(nullptr), m_log(L"LibraryManager") {
  m_context = cinv_context_create();
  if (!m_context)
    throw CInvFailure(HOST_CINV_CONTEXT_CREATE_FAILED, "LibraryManager(): CInvContex not created", nullptr);
  // The host's own record has success code 0 and no handle, so IsLoaded recognises it by name.
  Load(kThisApp, "", "", "", 0, HOST_MORE_DATA);
}

LibraryManager::~LibraryManager() {
  // Erasing in the loop's step means that a skipped record is dropped too. Libraries go before the
  // context, which their deletion still uses.
  for (auto it = m_table.begin(); it != m_table.end(); it = m_table.erase(it)) {
    if (IsThisApp(it->first) || !it->second.handle) continue;
    if (!cinv_library_delete(m_context, it->second.handle))
      CInvFailure(HOST_CINV_CONTEXT_DELETE_FAILED, "Unload(): library not deleted", m_context);
    m_log.InfoFormat(L"UnLoad: disconnecting library %ls", ManagerWide(it->first).c_str());
  }
  if (!cinv_context_delete(m_context))
    CInvFailure(HOST_CINV_CONTEXT_DELETE_FAILED, "~LibraryManager(): CInvContex not deleted", nullptr);
}

bool LibraryManager::Load(const std::string& name, const std::string& url,
                          const std::string& folder, const std::string& path,
                          int32_t successCode, int32_t moreDataCode) {
  m_log.InfoFormat(L"Load: library: '%ls' from URL: '%ls'", ManagerWide(name).c_str(), ManagerWide(url).c_str());
  // A name already loaded keeps its first record; the new URL, path and codes are ignored.
  if (IsLoaded(name)) {
    m_log.Info(L"Load: this library already loaded, returning TRUE");
    return true;
  }
  libStruct entry;
  if (!IsThisApp(name)) {
    m_log.InfoFormat(L"Load(): trying to add path '%ls' to the system PATH variable.",
                     ManagerWide(folder).c_str());
    // Done before the library is opened. If opening then throws, the folder stays in PATH while
    // the table is unchanged.
    AddToPATHVariable(folder);
    entry.handle = cinv_library_create(m_context, path.c_str());
    if (!entry.handle)
      throw CInvFailure(HOST_CINV_LIBRARY_CREATE_FAILED, "Load: unable to load library: '" + path + "'", m_context);
  }
  entry.url = url;
  entry.folder = folder;
  entry.successCode = successCode;
  entry.moreDataCode = moreDataCode;
  auto it = m_table.find(name);
  if (it != m_table.end()) {
    // A record without a handle (never opened) is replaced.
    it->second = entry;
  } else {
    m_table.emplace(name, entry);
  }
  m_log.Info(L"Load: library loaded");
  return true;
}

bool LibraryManager::IsLoaded(const std::string& name) const {
  auto it = m_table.find(name);
  return it != m_table.end() && (IsThisApp(name) || it->second.handle);
}

// The pointer leads into the table, which keeps ownership; null means that the name has no record.
const LibraryManager::libStruct* LibraryManager::Find(const std::string& name) const {
  auto it = m_table.find(name);
  return it == m_table.end() ? nullptr : &it->second;
}

void LibraryManager::SetLibraryCalls(const std::string& name, const std::string& uninitCall,
                                     const std::string& freeFunction) {
  auto it = m_table.find(name);
  if (it == m_table.end()) return;
  it->second.uninitCall = uninitCall;
  it->second.freeFunction = freeFunction;
}

void LibraryManager::AddLibraryValue(const std::string& name, uintptr_t value) {
  auto it = m_table.find(name);
  // A zero value is dropped, as is a value for a name without a record.
  if (it != m_table.end() && value) it->second.values.insert(value);
}

bool LibraryManager::IsLibraryValue(const std::string& name, uintptr_t value) const {
  auto it = m_table.find(name);
  return it != m_table.end() && it->second.values.count(value) > 0;
}

void LibraryManager::RemoveLibraryValue(const std::string& name, uintptr_t value) {
  auto it = m_table.find(name);
  if (it != m_table.end()) it->second.values.erase(value);
}

// Appends the folder, so directories already listed are searched first. With PATH "/usr/bin" and
// part "/opt/x" the result is "/usr/bin:/opt/x"; with PATH unset it is just "/opt/x". Repeated
// folders are not filtered out.
void LibraryManager::AddToPATHVariable(const std::string& folder) {
  const std::string part = TUtil::GetFolderPath(folder.c_str());
  const char* current = std::getenv("PATH");
  std::string value = current ? current : "";
  // An empty element would stand for the working directory: none is added.
  if (!value.empty() && !part.empty()) value += ':';
  value += part;
  int result = setenv("PATH", value.c_str(), 1);
  if (result != 0)
    HostException::Throw(HOST_PATH_VARIABLE_FAILED, "AddToPATHVariable: SetEnvironmentVariable 'PATH=" + value +
                                                        "' failed with error: " + std::to_string(result));
}

bool LibraryManager::UnInitializeAll(FunctionCaller& caller) {
  bool ok = true;
  for (const auto& item : m_table) {
    // Caught per library, so one failing uninit call does not keep the remaining libraries from
    // theirs; the failure only turns the result false.
    try {
      UnInitialize(caller, item.first, item.second);
    } catch (const HostException&) {
      ok = false;  // logged when it was made
    } catch (const std::exception& e) {
      ok = false;
      m_log.ErrorFormat(L"UnInitialize(): the uninit call of the '%ls' library failed: %ls",
                        ManagerWide(item.first).c_str(), ManagerWide(e.what()).c_str());
    } catch (...) {
      ok = false;
      m_log.ErrorFormat(L"UnInitialize(): the uninit call of the '%ls' library failed",
                        ManagerWide(item.first).c_str());
    }
  }
  return ok;
}

void LibraryManager::UnInitialize(FunctionCaller& caller, const std::string& name,
                                  const libStruct& entry) {
  // The host itself, records without a handle and libraries with no uninit call count as success.
  if (IsThisApp(name) || !IsLoaded(name) || entry.uninitCall.empty()) return;
  JsonMessage request;
  request.ParseCall(entry.uninitCall);
  m_log.DebugFormat(L"UnInitialize(): calling the uninit function of the '%ls' library.",
                    ManagerWide(name).c_str());
  JsonMessage response;
  const int64_t result = caller.CallFunctionCInvoke(request, response);
  // Only the library's own success code passes; with successCode 0, a result of 5 throws, and
  // moreDataCode gets no special treatment.
  if (result != entry.successCode)
    HostException::Throw(HOST_LIBRARY_UNINIT_FAILED,
                         "Failed to uninit library: '" + EchoText(name) + "', error number: " + std::to_string(result));
}

}  // namespace JVOFERROWHOST_NAMESPACE
