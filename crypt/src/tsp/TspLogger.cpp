#include "jvo/tsp/TspLogger.h"

#include <atomic>

namespace JVOTsp2Lib {

namespace {

std::atomic<bool> g_ownState{false};

JVO_LogDomain& OwnDomain() {
  // Never destroyed: loggers of static objects may outlive a function-local object.
  static JVO_LogDomain* domain = new JVO_LogDomain();
  return *domain;
}

}  // namespace

JVO_LogDomain& TspLoggerTag::Domain() {
  return g_ownState.load() ? OwnDomain() : JVO_LogDefaultDomain();
}

void SetOwnLogState(bool own) { g_ownState.store(own); }

bool HasOwnLogState() { return g_ownState.load(); }

}  // namespace JVOTsp2Lib
