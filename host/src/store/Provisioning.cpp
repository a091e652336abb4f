/*
 * Turns a configuration URL into a library on the disk that is ready to load. The signed
 * configuration is fetched, its signature verified, its payload parsed and the calling extension
 * checked against it; only then are the library's files compared and, if they differ, downloaded
 * and extracted. One Config object carries the data through these steps, so their order matters. A
 * step that fails ends in a HostException, and a returned ProvisionedLibrary means that all of
 * them passed.
 */
#include "jvo/host/store/Provisioning.h"

#include <string>
#include <vector>

#include "jvo/host/HostException.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/Config.h"
#include "jvo/host/store/JCFVerify.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {
std::wstring ProvisioningWide(const std::string& utf8) { return TUtil::MultiByte2WideChar(utf8, "UTF-8"); }
std::string ProvisioningUtf8(const std::wstring& wide) { return TUtil::WideChar2String(wide.c_str(), false); }
}  // namespace

ProvisionedLibrary ProvisionLibrary(const std::string& configUrl, const std::string& extensionId,
                                    const ConfigKeys& keys, const JVO_LogHelper& log) {
  Config config;
  const std::wstring url = ProvisioningWide(configUrl);
  config.GetConfigFromURL(url);
  log.DebugFormat(L"AddLibrary: config data length: %i", static_cast<int>(config.GetConfigData().size()));

  JCFVerify container;
  // An empty or cut-off download ends here too, as kMalformed.
  const int parsed = container.ParseFile(config.GetConfigData());
  if (parsed != JCFVerify::kParsed)
    HostException::Throw(HOST_SIGNED_CONFIG_UNPARSABLE,
                         "AddLibrary: Unable to parse the signed config. Reason no: " + std::to_string(parsed));
  // The development key is told apart only for a clearer message: both cases are refused with the
  // same code.
  if (!container.CompareWithKey(keys.productKeyId)) {
    if (container.CompareWithKey(keys.developmentKeyId)) {
      log.Warning(L"AddLibrary(): config file signed with Development key");
      HostException::Throw(HOST_SIGNED_CONFIG_UNVERIFIED, "AddLibrary: config file signed with Development key.");
    }
    HostException::Throw(HOST_SIGNED_CONFIG_UNVERIFIED, "AddLibrary: Unknown signature key.");
  }
  // So far only the key id has matched, which anyone can copy; the signature itself is checked
  // next.
  log.Info(L"AddLibrary(): config file signed with Product key");
  if (container.VerifySignature(keys.productKeyId, keys.productPublicKey) != JCFVerify::kVerified)
    HostException::Throw(HOST_SIGNED_CONFIG_UNVERIFIED, "AddLibrary: Corrupted signature of the config.");
  log.Info(L"AddLibrary(): config file successfully verified.");

  // Until now the Config held the whole container. It gets the verified payload in its place, so
  // ParseConfig must not move above this line.
  config.SetConfigData(container.GetDataBuffer(), container.GetDataLength());
  const int result = config.ParseConfig();
  if (result != 0) HostException::Throw(result, "AddLibrary: Unable to parse data from config");

  // The list comes from the signed payload, so it can be asked only after parsing. Asking before
  // the file check keeps a refused extension from causing a download.
  if (!config.GetAllowedExtensions().IsAllowed(extensionId))
    HostException::Throw(HOST_EXTENSION_NOT_ALLOWED,
                         "AddLibrary: extension is not allowed. Id: " + EchoText(extensionId));
  log.InfoFormat(L"AddLibrary(): extension number %ls is allowed.", ProvisioningWide(extensionId).c_str());

  if (config.CheckLibraryFiles()) {
    log.Info(L"AddLibrary(): files on the disk correspond to the files in config. No download needed.");
  } else {
    log.Info(L"AddLibrary(): files on the disk do not correspond to the files in config. Downloading zip with "
             L"libraries.");
    config.GetLibraryFromURL(config.GetLibraryInfo().url, url);
    // HOST_LIBRARY_FILES_MISMATCH keeps its own error only as a return value. An exception, or
    // another nonzero result, is reported as HOST_PACKAGE_EXTRACT_FAILED.
    int extracted = 0;
    try {
      extracted = config.ExtractLibrary();
    } catch (const HostException&) {
      extracted = HOST_PACKAGE_EXTRACT_FAILED;
    } catch (const std::exception&) {
      extracted = HOST_PACKAGE_EXTRACT_FAILED;
    }
    // A successful extraction has checked every listed file's digest (while it was written, or
    // on the disk for a file the package lacks): the files are not read a second time.
    if (extracted == HOST_LIBRARY_FILES_MISMATCH)
      HostException::Throw(HOST_LIBRARY_FILES_MISMATCH, "AddLibrary: Invalid library files detected.");
    if (extracted != 0)
      HostException::Throw(HOST_PACKAGE_EXTRACT_FAILED, "AddLibrary: Unable to extract library files");
  }

  ProvisionedLibrary library;
  library.folder = ProvisioningUtf8(config.GetLibraryFolder());
  // Joined without a separator, so the library folder has to end in "/".
  library.mainPath = ProvisioningUtf8(config.GetLibraryFolder() + config.GetLibraryInfo().mainFile);
  library.successCode = config.GetLibrarySettings().LastValue("APP_OK", 0);
  library.moreDataCode = config.GetLibrarySettings().LastValue("MORE_DATA", -1);
  return library;
}

}  // namespace JVOFERROWHOST_NAMESPACE
