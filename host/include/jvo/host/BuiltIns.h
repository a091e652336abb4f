// The host's own library of built-in functions ("JVOFerrowHost").
#pragma once

#include <string>
#include <vector>

#include "jvo/host/CInvDataTypeAlloc.h"
#include "jvo/host/HostNamespace.h"

namespace JVOFERROWHOST_NAMESPACE {

// The version GetNativeHostVersion reports.
extern const char* const kNativeHostVersion;

// The entry point of a built-in function, or null when the host has none of that name.
void* BuiltInEntry(const std::string& name);

// Refuses (HOST_BAD_PARAM_TYPE) a call of the built-in whose parameters are not what the function
// takes: as many as it has, a plain integer where it takes one, an array or a one-level pointer
// where it takes a text, a buffer or an int*. The built-ins themselves refuse a length above the
// buffer given for it (HOST_BAD_ARRAY_LENGTH) and a text without its end inside its memory
// (HOST_STRING_VALUE_EXPECTED).
void CheckBuiltInParams(const std::string& name,
                        const std::vector<CInvDataTypeAlloc::InputDataTypeStruct>& types);

}  // namespace JVOFERROWHOST_NAMESPACE
