// The host's utility class: every member of the shared helpers, with "/" as the folder
// separator of both GetFolderPath variants.
#pragma once

#include <string>

#include "jvo/host/HostNamespace.h"
#include "jvo/host/UtilBase.h"

namespace JVOFERROWHOST_NAMESPACE {

// Browsers whose host registration another platform keeps in its registry.
enum browser { chrome, firefox };

class TUtil : public jvo::hostutil::BasicUtil<'/', L'/'> {
 public:
  // The browsers keep no registry entries on this platform: always empty.
  static std::string GetManifestFilePathFromRegistry(browser which);
  // The build's environment word as a number: "noupgrade" 0, "test" 2, "development" 3,
  // any other word 1 (this build's word is "product").
  static int GetHostEnvironment();
};

}  // namespace JVOFERROWHOST_NAMESPACE
