#include "jvo/Locations.h"

#include <sys/stat.h>

#include <cstdlib>

#include "jvo/LocationsConfig.h"

namespace jvo {
namespace locations {

namespace {

// folder + "/" + name, with exactly one separator between them.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path += '/';
  size_t start = name.find_first_not_of('/');
  return path + (start == std::string::npos ? std::string() : name.substr(start));
}

const char* Root() {
  // secure_getenv: a privileged program must not let its caller choose the libraries it opens.
  const char* root = secure_getenv("JVO_ROOT");
  return root && *root ? root : nullptr;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A file of another Debian package that the product opens by its path: under $JVO_ROOT when it
// is there (a test's or a relocated install's own copy), else where that package installs it.
std::string OtherPackagesFile(const std::string& absolutePath) {
  const std::string rooted = UnderRoot(absolutePath);
  return rooted == absolutePath || Exists(rooted) ? rooted : absolutePath;
}

}  // namespace

std::string UnderRoot(const std::string& absolutePath) {
  const char* root = Root();
  return root ? Join(root, absolutePath) : absolutePath;
}

std::string SettingsFile() { return UnderRoot(JVO_LOC_SETTINGS_FILE); }
std::string DefaultCardModule() { return UnderRoot(JVO_LOC_DEFAULT_CARD_MODULE); }
std::string PinDialogLibrary() { return UnderRoot(JVO_LOC_PIN_DIALOG_LIBRARY); }
std::string CardStateLibrary() { return UnderRoot(JVO_LOC_CARD_STATE_LIBRARY); }
std::string CardManagerProgram() { return UnderRoot(JVO_LOC_CARD_MANAGER_PROGRAM); }
std::string CardManagerInfo() { return UnderRoot(JVO_LOC_CARD_MANAGER_INFO); }
std::string HostFolder() { return UnderRoot(JVO_LOC_HOST_FOLDER); }
std::string HostProgram() { return UnderRoot(JVO_LOC_HOST_PROGRAM); }
std::string CmfKeyFile() { return UnderRoot(JVO_LOC_CMF_KEY_FILE); }
std::string SignatureFont() { return OtherPackagesFile(JVO_LOC_SIGNATURE_FONT); }

std::string FrameworkIn(const std::string& folder, const std::string& name) {
  return Join(folder, "lib" + name + ".so");
}

std::string AppIn(const std::string& folder, const std::string& name) { return Join(folder, name); }

std::string Pkcs11EngineIn(const std::string& folder) { return Join(folder, JVO_LOC_PKCS11_ENGINE_FILE); }

}  // namespace locations
}  // namespace jvo
