// The libraries the host has opened, each under the name its caller asked for, with their
// success and more-data codes, the call that uninitialises them and their free function. Owns
// the dynamic-call kit's context.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "jvo/host/CInvoke.h"
#include "jvo/host/HostException.h"
#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

class FunctionCaller;

// A failed call of the dynamic-call kit as a host error: the code, and a message of what failed,
// ". Error message from cinv: " and the kit's text of the context's last failure (of the last
// context creation for null). Making it logs it: a caller throws it, or only makes it where
// nothing may leave (a destructor).
HostException CInvFailure(int code, const std::string& what, CInvContext* context);

class LibraryManager {
 public:
  struct libStruct {
    CInvLibrary* handle = nullptr;  // null for the host's own entry
    std::string url;
    std::string folder;
    std::string uninitCall;         // a call description run at close
    std::string freeFunction;       // export that releases what the library allocated
    int32_t successCode = 0;        // "APP_OK"
    int32_t moreDataCode = 0;       // "MORE_DATA"
    // Addresses the library gave the host in this session (returned or stored through an out
    // parameter) and not released since: the only addresses a call may pass to it.
    std::set<uintptr_t> values;
  };

  // The host's own library of built-in functions.
  static const char* const kThisApp;

  // HOST_CINV_CONTEXT_CREATE_FAILED when the kit's context cannot be made.
  LibraryManager();
  // Closes every library and deletes the context; failures are logged.
  virtual ~LibraryManager();
  LibraryManager(const LibraryManager&) = delete;
  LibraryManager& operator=(const LibraryManager&) = delete;

  // Opens the library at path under name (HOST_CINV_LIBRARY_CREATE_FAILED when it cannot be
  // opened); a name already loaded keeps its first record.
  bool Load(const std::string& name, const std::string& url, const std::string& folder,
            const std::string& path, int32_t successCode, int32_t moreDataCode);
  bool IsLoaded(const std::string& name) const;
  static bool IsThisApp(const std::string& name) { return name == kThisApp; }
  // The record of a name, or null.
  const libStruct* Find(const std::string& name) const;
  // Stores the uninitialisation call and the free-function name of a loaded library.
  void SetLibraryCalls(const std::string& name, const std::string& uninitCall,
                       const std::string& freeFunction);

  // The addresses a library gave (none is kept for a name not loaded).
  void AddLibraryValue(const std::string& name, uintptr_t value);
  bool IsLibraryValue(const std::string& name, uintptr_t value) const;
  void RemoveLibraryValue(const std::string& name, uintptr_t value);

  // Appends the folder part of the text to PATH (HOST_PATH_VARIABLE_FAILED when it cannot be set).
  void AddToPATHVariable(const std::string& folder);

  // Runs every library's uninitialisation call in name order. A failure (HOST_LIBRARY_UNINIT_FAILED
  // for a result other than the library's success code) is logged and the others still run; false
  // when any failed.
  bool UnInitializeAll(FunctionCaller& caller);

  CInvContext* GetContext() const { return m_context; }
  const std::map<std::string, libStruct>& GetTable() const { return m_table; }

 private:
  void UnInitialize(FunctionCaller& caller, const std::string& name, const libStruct& entry);

  CInvContext* m_context;
  std::map<std::string, libStruct> m_table;
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
