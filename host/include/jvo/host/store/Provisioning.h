// Provisioning of a library from its signed configuration: fetch and verify the container, read
// the configuration, admit the caller, make the library store match (downloading and unpacking
// the package when it does not) and tell where the library's main file is.
#pragma once

#include <cstdint>
#include <string>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

// The keys a build trusts for configurations. Identifiers are 40 characters; a build that names
// no product key has empty texts and refuses every configuration.
struct ConfigKeys {
  const char* productKeyId;
  const char* developmentKeyId;
  const char* productPublicKey;  // PEM SubjectPublicKeyInfo of an RSA key
};

// The keys of this build (a build setting: the program links the product keys, test programs
// the test kit's key pair).
const ConfigKeys& BuiltInConfigKeys();

struct ProvisionedLibrary {
  std::string folder;    // the library folder, ending in "/"
  std::string mainPath;  // folder + main file
  int32_t successCode;   // last "APP_OK", else 0
  int32_t moreDataCode;  // last "MORE_DATA", else -1
};

// Raises the host's errors: HOST_DOWNLOAD_FAILED-HOST_DOWNLOAD_REDIRECTED for a failed download
// (Download::Execute), HOST_CONFIG_UNPARSABLE-HOST_PACKAGE_EXTRACT_FAILED. log receives the
// "AddLibrary" lines.
ProvisionedLibrary ProvisionLibrary(const std::string& configUrl, const std::string& extensionId,
                                    const ConfigKeys& keys, const JVO_LogHelper& log);

}  // namespace JVOFERROWHOST_NAMESPACE
