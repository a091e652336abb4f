#include "jvo/Locations.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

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

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A link under $JVO_ROOT that resolves to nothing there, read where the tree is installed: a
// package unpacked under the root links relatively to files of other packages (OpenSSL's
// engines), which are only in the system. The system's file, or "" when it is not there either.
std::string LinkedSystemFile(const std::string& path) {
  const char* root = Root();
  struct stat st;
  if (!root || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || Exists(path)) return std::string();
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::string();
  target[length] = 0;
  if (target[0] == '/') return std::string();  // an absolute link resolves alike with or without the root
  const std::string base = RealPath(root);
  const size_t slash = path.rfind('/');
  const std::string folder = RealPath(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  if (base.empty() || folder.empty()) return std::string();
  std::string installed;
  if (folder == base) installed = "/";
  else if (folder.compare(0, base.size() + 1, base + "/") == 0) installed = folder.substr(base.size());
  else return std::string();
  // The link's folder need not exist in the system: its ".." are taken by name.
  std::vector<std::string> parts;
  std::istringstream names(Join(installed, target));
  for (std::string name; std::getline(names, name, '/');) {
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(name);
    }
  }
  std::string system;
  for (const std::string& name : parts) system += "/" + name;
  return Exists(system) ? system : std::string();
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

std::string Pkcs11EngineIn(const std::string& folder) {
  const std::string engine = Join(folder, JVO_LOC_PKCS11_ENGINE_FILE);
  const std::string system = LinkedSystemFile(engine);
  return system.empty() ? engine : system;
}

}  // namespace locations
}  // namespace jvo
