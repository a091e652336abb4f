/*
 * Functions that the host itself offers to a call, and the table through which they are found by
 * name. BuiltInEntry gives the address to call, and CheckBuiltInParams compares the types a call
 * declares with the kinds the table lists for that name. The functions then measure the memory
 * behind their pointers, since a matching type says nothing about its size. Bodies that can throw
 * run inside Guarded, and text results leave through CopyOut, which follows one rule for lengths.
 */
#include "jvo/host/BuiltIns.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/LibraryManager.h"
#include "jvo/host/Receiver.h"

namespace JVOFERROWHOST_NAMESPACE {

const char* const kNativeHostVersion = "1.1.3.0";

namespace {

// What a built-in reads and writes is measured against the host's blocks of the call: a
// caller cannot make it write past one, whatever length it declares.
void CheckIntOut(const int* out) {
  const size_t room = FunctionCaller::HostBlockRoom(out);
  if (room < sizeof(int))
    HostException::Throw(HOST_BAD_ARRAY_LENGTH,
                         "CheckIntOut(): an int* parameter holds " + std::to_string(room) + " bytes, less than an int");
}

// The length pointer is checked first because the next steps read through it. Only a positive
// length is compared with the room; zero or a negative one passes here, and CopyOut then treats it
// as too small.
void CheckBuffer(const char* buffer, const int* length) {
  CheckIntOut(length);
  const size_t room = FunctionCaller::HostBlockRoom(buffer);
  if (*length > 0 && static_cast<size_t>(*length) > room)
    HostException::Throw(HOST_BAD_ARRAY_LENGTH, "CheckBuffer(): the length " + std::to_string(*length) +
                                                    " is above the buffer of " + std::to_string(room) +
                                                    " bytes given for it");
}

// A text parameter: its end must lie inside its memory.
std::string Text(const char* text, int number) {
  if (!text) return std::string();
  const size_t room = FunctionCaller::HostBlockRoom(text);
  // The scan stops at the end of the block, so a result equal to the room means that no zero was
  // found. Four bytes holding "abcd" give 4 and are refused; "abc" and its zero give 3 and pass.
  const size_t length = strnlen(text, room);
  if (length == room)
    HostException::Throw(HOST_STRING_VALUE_EXPECTED, "Text(): the text of parameter " + std::to_string(number) +
                                                         " does not end inside its " + std::to_string(room) + " bytes");
  return std::string(text, length);
}

// Caller-buffer rule: the needed length (text and its zero) is always stored; a smaller buffer
// gets nothing and HOST_MORE_DATA.
int CopyOut(const std::string& text, char* buffer, int* length) {
  CheckBuffer(buffer, length);
  const size_t needed = text.size() + 1;
  // The caller's length has to be read before the needed one replaces it.
  const int given = *length;
  *length = static_cast<int>(needed);
  if (given < 0 || static_cast<size_t>(given) < needed) return HOST_MORE_DATA;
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
    // The stored exception carries the real error; the code returned below only lets the frame end
    // normally.
    FunctionCaller::SetPendingException(std::current_exception());
    return HOST_INTERNAL_ERROR;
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
  return Guarded([&]() -> int {
    struct utsname names;
    if (uname(&names) != 0) return HOST_INTERNAL_ERROR;
    // System name, release and version are joined with nothing between them.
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
    // Checked before anything is provisioned.
    const std::string texts[] = {Text(name, 1), Text(configUrl, 2), Text(uninitCall, 5),
                                 Text(freeFunction, 6)};
    CheckBuffer(folder, length);
    FunctionCaller& caller = *FunctionCaller::_instance;
    std::string path;
    const int loaded = caller.LoadGivenLibrary(texts[0], texts[1], path);
    // On a failed load the stored length becomes 0, so the caller does not take its old length for
    // that of a path.
    if (loaded != 0) {
      *length = 0;
      return loaded;
    }
    const int copied = CopyOut(path, folder, length);
    // Recorded only when the path was delivered. After HOST_MORE_DATA the caller has to call again
    // with a larger buffer for the two names to be set.
    if (copied == 0) caller.GetLibraryManager().SetLibraryCalls(texts[0], texts[2], texts[3]);
    return copied;
  });
}

int GetUsbSupport(int* supported) {
  return Guarded([&] {
    CheckIntOut(supported);
    *supported = 1;
    return 0;
  });
}

// What each built-in takes.
enum class Param { Integer, Text, Buffer, IntOut };

// The entry is an untyped address, so nothing but the parameter list beside it describes the
// signature. Change both together, in the same order, or a call with wrong arguments passes the
// check.
struct BuiltIn {
  void* entry;
  std::vector<Param> params;
};

const std::map<std::string, BuiltIn>& BuiltIns() {
  using P = Param;
  static const std::map<std::string, BuiltIn> table = {
      {"InitHost", {reinterpret_cast<void*>(&InitHost), {}}},
      {"GetHostErrorString",
       {reinterpret_cast<void*>(&GetHostErrorString), {P::Integer, P::Buffer, P::IntOut}}},
      {"GetOsVersion", {reinterpret_cast<void*>(&GetOsVersion), {P::Buffer, P::IntOut}}},
      {"GetSpVersion", {reinterpret_cast<void*>(&GetSpVersion), {P::Buffer, P::IntOut}}},
      {"GetNativeHostVersion",
       {reinterpret_cast<void*>(&GetNativeHostVersion), {P::Buffer, P::IntOut}}},
      {"GetUsbSupport", {reinterpret_cast<void*>(&GetUsbSupport), {P::IntOut}}},
      {"LoadLibrary",
       {reinterpret_cast<void*>(&LoadLibrary),
        {P::Text, P::Text, P::Buffer, P::IntOut, P::Text, P::Text}}},
  };
  return table;
}

const char* Describe(Param param) {
  switch (param) {
    case Param::Integer: return "int";
    case Param::Text: return "char[] (a text)";
    case Param::Buffer: return "char[] (a buffer)";
    case Param::IntOut: return "int*";
  }
  return "";
}

// Whether the type is const or unsigned plays no part. "int*" and "int[1]" both fit IntOut,
// "char*" and "char[64]" fit Text and Buffer, while "char**" and "void*" fit none of these three.
bool Fits(Param param, const CInvDataTypeAlloc::InputDataTypeStruct& type) {
  static const char* const integers[] = {"char", "wchar_t", "short", "int", "long",
                                         "long long", "2", "4", "8"};
  const bool integer =
      std::find(std::begin(integers), std::end(integers), type.baseType) != std::end(integers);
  // Arrays and one-level pointers hand the function a block of the host.
  const bool block = type.isArray || (type.pointerDepth == 1 && type.baseType != "void");
  switch (param) {
    case Param::Integer: return !type.isArray && type.pointerDepth == 0 && integer;
    case Param::Text:
    case Param::Buffer: return block && type.baseType == "char";
    case Param::IntOut: return block && integer;
  }
  return false;
}

}  // namespace

void* BuiltInEntry(const std::string& name) {
  auto it = BuiltIns().find(name);
  return it == BuiltIns().end() ? nullptr : it->second.entry;
}

void CheckBuiltInParams(const std::string& name,
                        const std::vector<CInvDataTypeAlloc::InputDataTypeStruct>& types) {
  auto it = BuiltIns().find(name);
  // A name that is not in the table passes unchecked.
  if (it == BuiltIns().end()) return;
  const std::vector<Param>& params = it->second.params;
  std::string takes;
  for (Param param : params) takes += std::string(takes.empty() ? "" : ", ") + Describe(param);
  // The counts must agree before the loop below, which uses one index for both lists.
  if (types.size() != params.size())
    HostException::Throw(HOST_BAD_PARAM_TYPE, "CheckParams(): '" + name + "' takes " + std::to_string(params.size()) +
                                                  " parameters (" + takes + "), the call gives " +
                                                  std::to_string(types.size()));
  for (size_t i = 0; i < params.size(); ++i) {
    if (!Fits(params[i], types[i]))
      HostException::Throw(HOST_BAD_PARAM_TYPE, "CheckParams(): parameter " + std::to_string(i + 1) + " of '" + name +
                                                    "' is " + Describe(params[i]) + ", not '" +
                                                    EchoText(types[i].typeString) + "'");
  }
}

}  // namespace JVOFERROWHOST_NAMESPACE
