// The host's loggers: a logging domain of its own (table, root name, and the host's rule for a
// formatted text that does not fit: 999 characters and "...(message too long)", at DEBUG 1000
// characters without suffix).
#pragma once

#include "jvo/LogHelper.h"
#include "jvo/host/HostNamespace.h"

namespace JVOFERROWHOST_NAMESPACE {

JVO_LogDomain& LogDomain();

class JVO_LogHelper : public ::JVO_LogHelper {
 public:
  explicit JVO_LogHelper(const wchar_t* component) : ::JVO_LogHelper(component, LogDomain()) {}

  // Act on the host's domain; the host's helpers use all thirteen entries.
  static void InitInterface(const JVO_LogInterface* table) { LogDomain().InitInterface(table, 13); }
  static void InitRootName(const wchar_t* name) { LogDomain().InitRootName(name); }
};

}  // namespace JVOFERROWHOST_NAMESPACE
