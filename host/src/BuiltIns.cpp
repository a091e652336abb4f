#include "jvo/host/BuiltIns.h"

#include <sys/utsname.h>

#include <cstring>
#include <exception>
#include <map>

#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/Receiver.h"

namespace JVOFERROWHOST_NAMESPACE {

const char* const kNativeHostVersion = "1.1.3.0";

namespace {

const int kMoreData = 10002;
const int kInternalError = 10010;

// Caller-buffer rule: the needed length (text and its zero) is always stored; a smaller buffer
// gets nothing and 10002.
int CopyOut(const std::string& text, char* buffer, int* length) {
  if (!length) return kInternalError;
  const size_t needed = text.size() + 1;
  const int given = *length;
  *length = static_cast<int>(needed);
  if (given < 0 || static_cast<size_t>(given) < needed) return kMoreData;
  if (!buffer) return kInternalError;
  std::memcpy(buffer, text.c_str(), needed);
  return 0;
}

// The built-ins are called through the dynamic-call kit, whose frames an exception must not
// cross: it is handed to the function caller, which raises it again after the call.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    FunctionCaller::SetPendingException(std::current_exception());
    return kInternalError;
  }
}

int InitHost() {
  return Guarded([] {
    Receiver::SendStdoutExtensionIDQuery();
    return 0;
  });
}

int GetHostErrorString(int code, char* buffer, int* length) {
  return Guarded(
      [&] { return CopyOut(HostException::GetInternalErrorDescription(code), buffer, length); });
}

int GetOsVersion(char* buffer, int* length) {
  return Guarded([&] {
    struct utsname names;
    if (uname(&names) != 0) return kInternalError;
    return CopyOut(std::string(names.sysname) + names.release + names.version, buffer, length);
  });
}

int GetSpVersion(char* buffer, int* length) {
  return Guarded([&] { return CopyOut("undefined", buffer, length); });
}

int GetNativeHostVersion(char* buffer, int* length) {
  return Guarded([&] { return CopyOut(kNativeHostVersion, buffer, length); });
}

int LoadLibrary(const char* name, const char* configUrl, char* folder, int* length, const char* uninitCall,
                const char* freeFunction) {
  return Guarded([&] {
    return FunctionCaller::_instance->LoadGivenLibrary(name, configUrl, folder, length, uninitCall, freeFunction);
  });
}

int GetUsbSupport(int* supported) {
  if (supported) *supported = 1;
  return 0;
}

}  // namespace

void* BuiltInEntry(const std::string& name) {
  static const std::map<std::string, void*> table = {
      {"InitHost", reinterpret_cast<void*>(&InitHost)},
      {"GetHostErrorString", reinterpret_cast<void*>(&GetHostErrorString)},
      {"GetOsVersion", reinterpret_cast<void*>(&GetOsVersion)},
      {"GetSpVersion", reinterpret_cast<void*>(&GetSpVersion)},
      {"GetNativeHostVersion", reinterpret_cast<void*>(&GetNativeHostVersion)},
      {"GetUsbSupport", reinterpret_cast<void*>(&GetUsbSupport)},
      {"LoadLibrary", reinterpret_cast<void*>(&LoadLibrary)},
  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace JVOFERROWHOST_NAMESPACE
