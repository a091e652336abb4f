#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

JVO_LogDomain& LogDomain() {
  // Never destroyed: loggers of static objects may outlive ordinary statics.
  static JVO_LogDomain* domain = new JVO_LogDomain(JVO_LogDomain::Settings::NativeHost());
  return *domain;
}

}  // namespace JVOFERROWHOST_NAMESPACE
