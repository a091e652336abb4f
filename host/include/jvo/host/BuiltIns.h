// The host's own library of built-in functions ("JVOFerrowHost").
#pragma once

#include <string>

#include "jvo/host/HostNamespace.h"

namespace JVOFERROWHOST_NAMESPACE {

// The version GetNativeHostVersion reports.
extern const char* const kNativeHostVersion;

// The entry point of a built-in function, or null when the host has none of that name.
void* BuiltInEntry(const std::string& name);

}  // namespace JVOFERROWHOST_NAMESPACE
