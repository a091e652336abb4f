#include "jvo/host/store/Config.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "jvo/host/HostException.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/Download.h"
#include "jvo/host/store/FileSystem.h"

namespace JVOFERROWHOST_NAMESPACE {

// This build's platform as the configuration names it.
const char* const Config::kArchitecture = "x64";
const char* const Config::kOperatingSystem = "Linux";

namespace {

// pugixml is built for UTF-8 here: names and texts cross as UTF-8.
std::wstring ConfigWide(const char* utf8) { return TUtil::MultiByte2WideChar(utf8 ? utf8 : "", 0, "UTF-8"); }
std::string ConfigUtf8(const std::wstring& wide) { return TUtil::WideChar2String(wide.c_str(), false); }

struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A name that could leave the folder: absolute, or with ".." as one of its parts.
bool EscapesFolder(const std::string& name) {
  if (name.empty() || name[0] == '/') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// A name that is one folder entry: not empty, not "." or "..", no "/" or "\\".
bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\") == std::wstring::npos;
}

// A file name of the configuration: plain names joined by "/" (a subfolder of the library's).
bool IsStoreFileName(const std::wstring& name) {
  size_t start = 0;
  for (;;) {
    const size_t end = name.find(L'/', start);
    if (!IsPlainName(name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start))) return false;
    if (end == std::wstring::npos) return true;
    start = end + 1;
  }
}

}  // namespace

void LibraryInfo::Reset() {
  name.clear();
  url.clear();
  version.clear();
  files.clear();
}

int LibrarySettings::LastValue(const std::string& type, int fallback) const {
  int value = fallback;
  for (const auto& entry : returnValues) {
    if (entry.first == type) value = entry.second;
  }
  return value;
}

void AllowedExtensions::Reset() {
  allowAll = false;
  extensions.clear();
}

bool AllowedExtensions::IsAllowed(const std::string& id) const {
  if (allowAll) return true;
  for (const auto& entry : extensions) {
    if (entry.first == id) return true;
  }
  return false;
}

Config::Config() : m_log(L"Config") {}

Config::~Config() {}

void Config::GetConfigFromURL(const std::wstring& url) { DownloadFileFromURL(url, m_configData); }

void Config::DownloadFileFromURL(const std::wstring& url, std::vector<unsigned char>& out) {
  Download download;
  download.Execute(url, out);
}

std::wstring Config::ResolvePackageUrl(const std::wstring& packageUrl, const std::wstring& configUrl) {
  for (const wchar_t* absolute : {L"http://", L"https://", L"www."}) {
    if (packageUrl.compare(0, std::wcslen(absolute), absolute) == 0) return packageUrl;
  }
  const size_t slash = configUrl.rfind(L'/');
  if (slash == std::wstring::npos) return packageUrl;
  return configUrl.substr(0, slash + 1) + packageUrl;
}

void Config::GetLibraryFromURL(const std::wstring& packageUrl, const std::wstring& configUrl) {
  DownloadFileFromURL(ResolvePackageUrl(packageUrl, configUrl), m_packageData);
}

void Config::SetConfigData(const unsigned char* data, unsigned long length) {
  if (data && length) {
    m_configData.assign(data, data + length);
  } else {
    m_configData.clear();
  }
}

int Config::GetNode(const pugi::xml_node& parent, const wchar_t* name, pugi::xml_node& out) const {
  out = parent.child(ConfigUtf8(name).c_str());
  if (out) return 0;
  m_log.ErrorFormat(L"LoadConfig: Config does not content element: %ls.", name);
  return HOST_CONFIG_BAD_FORMAT;
}

int Config::GetAttribute(const pugi::xml_node& node, const wchar_t* name, pugi::xml_attribute& out) const {
  out = node.attribute(ConfigUtf8(name).c_str());
  if (out) return 0;
  m_log.InfoFormat(L"LoadConfig: Element %ls does not content attribute: %ls.", ConfigWide(node.name()).c_str(), name);
  return HOST_CONFIG_BAD_FORMAT;
}

int Config::ParseConfig() {
  m_log.Debug(L"ParseConfig(): begin.");
  pugi::xml_document document;
  if (m_configData.empty() || !document.load_buffer(m_configData.data(), m_configData.size())) {
    m_log.Error(L"LoadConfig: Error when loading file content");
    return HOST_CONFIG_UNPARSABLE;
  }
  m_log.Debug(L"ParseConfig(): document loaded.");

  pugi::xml_node root = document.child("JVOFerrowLibraryConfig");
  if (!root) {
    m_log.ErrorFormat(L"LoadConfig: Config does not content root element: %ls.", L"JVOFerrowLibraryConfig");
    return HOST_CONFIG_BAD_FORMAT;
  }
  pugi::xml_attribute attribute;
  if (GetAttribute(root, L"Version", attribute)) return HOST_CONFIG_BAD_FORMAT;
  m_version = ConfigWide(attribute.value());

  m_log.Debug(L"ParseConfig(): starting to parse 'AllowedExtension'.");
  m_allowedExtensions.Reset();
  pugi::xml_node node;
  if (GetNode(root, L"AllowedExtensions", node)) return HOST_CONFIG_BAD_FORMAT;
  if (GetAttribute(node, L"Spec", attribute)) return HOST_CONFIG_BAD_FORMAT;
  if (std::string(attribute.value()) == "all") {
    m_log.Info(L"ParseConfig(): All extension allowed in the config");
    m_allowedExtensions.allowAll = true;
  }
  pugi::xml_node entry;
  if (GetNode(node, L"Extension", entry) == 0) {
    // After the first element of a kind every following sibling counts as one more.
    for (; entry; entry = entry.next_sibling()) {
      pugi::xml_attribute id, name;
      if (GetAttribute(entry, L"Id", id) || GetAttribute(entry, L"Name", name)) return HOST_CONFIG_BAD_FORMAT;
      m_log.InfoFormat(L"ParseConfig(): Allowed extension with ID: '%ls' Name: '%ls'", ConfigWide(id.value()).c_str(),
                       ConfigWide(name.value()).c_str());
      m_allowedExtensions.extensions.emplace_back(id.value(), name.value());
    }
  }

  m_log.Debug(L"ParseConfig(): finished to parse 'AllowedExtension'. Starting 'LibraryInfo'.");
  m_libraryInfo.Reset();
  pugi::xml_node info, text;
  if (GetNode(root, L"LibraryInfo", info)) return HOST_CONFIG_BAD_FORMAT;
  if (GetNode(info, L"LibraryName", text)) return HOST_CONFIG_BAD_FORMAT;
  m_libraryInfo.name = ConfigWide(text.child_value());
  if (GetNode(info, L"LibraryVersion", text)) return HOST_CONFIG_BAD_FORMAT;
  m_libraryInfo.version = ConfigWide(text.child_value());

  m_log.Debug(L"ParseConfig(): finished to parse 'LibraryInfo'. Starting 'LibrarySettings'.");
  pugi::xml_node settings, values;
  if (GetNode(root, L"LibrarySettings", settings)) return HOST_CONFIG_BAD_FORMAT;
  if (GetNode(settings, L"LibraryReturnValues", values)) return HOST_CONFIG_BAD_FORMAT;
  if (GetNode(values, L"Error", entry)) return HOST_CONFIG_BAD_FORMAT;
  for (; entry; entry = entry.next_sibling()) {
    pugi::xml_attribute type, value;
    if (GetAttribute(entry, L"Type", type) || GetAttribute(entry, L"Value", value)) return HOST_CONFIG_BAD_FORMAT;
    m_librarySettings.returnValues.emplace_back(type.value(), value.as_int());
  }

  m_log.Debug(L"ParseConfig(): finished to parse 'LibrarySettings'. Starting 'Platform'.");
  pugi::xml_node platform;
  if (GetNode(root, L"Platform", platform)) return HOST_CONFIG_BAD_FORMAT;
  bool chosen = false;
  for (; platform && !chosen; platform = platform.next_sibling()) {
    pugi::xml_attribute architecture, os;
    if (GetAttribute(platform, L"Architecture", architecture) || GetAttribute(platform, L"OS", os))
      return HOST_CONFIG_BAD_FORMAT;
    if (std::string(architecture.value()) != kArchitecture || std::string(os.value()) != kOperatingSystem) continue;
    chosen = true;
    pugi::xml_node url, files, file;
    if (GetNode(platform, L"LibraryURL", url)) return HOST_CONFIG_BAD_FORMAT;
    if (GetNode(platform, L"LibraryFiles", files)) return HOST_CONFIG_BAD_FORMAT;
    if (GetNode(files, L"File", file) == 0) {
      for (; file; file = file.next_sibling()) {
        pugi::xml_attribute hash, main;
        if (GetAttribute(file, L"Hash", hash)) return HOST_CONFIG_BAD_FORMAT;
        const std::wstring name = ConfigWide(file.child_value());
        if (file.attribute("IsMainFile")) {
          m_libraryInfo.mainFile = name;
        } else {
          GetAttribute(file, L"IsMainFile", main);
        }
        const std::string digest = hash.value();
        m_libraryInfo.files.emplace_back(name, std::vector<unsigned char>(digest.begin(), digest.end()));
      }
    }
    m_libraryInfo.url = ConfigWide(url.child_value());
  }
  m_log.Debug(L"ParseConfig(): finished to parse 'Platform'.");
  if (!chosen) return HOST_CONFIG_NO_PLATFORM;

  // The name, the version and the file names become paths in the store: each must stay a name.
  std::vector<const std::wstring*> names = {&m_libraryInfo.name, &m_libraryInfo.version};
  for (const auto& file : m_libraryInfo.files) names.push_back(&file.first);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i < 2 ? IsPlainName(*names[i]) : IsStoreFileName(*names[i])) continue;
    m_log.ErrorFormat(L"ParseConfig(): refused %ls: '%ls'",
                      i == 0 ? L"library name" : i == 1 ? L"library version" : L"file name", names[i]->c_str());
    return HOST_CONFIG_BAD_FORMAT;
  }

  static const wchar_t kLibraries[] = L"lib/";
  wchar_t folder[FileSystem::kPathChars];
  const int result = FileSystem::GetUserDataRootPath(folder, kLibraries);
  if (result != 0) return result;
  const std::wstring libraries = folder;
  m_storeRoot = libraries.substr(0, libraries.size() - std::wcslen(kLibraries));
  m_libraryFolder = libraries + m_libraryInfo.name + L"/" + m_libraryInfo.version + L"/";
  return 0;
}

bool Config::IsEqualHash(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) { return a == b; }

bool Config::CheckLibraryFiles() {
  for (const auto& file : m_libraryInfo.files) {
    const std::wstring path = m_libraryFolder + file.first;
    std::vector<unsigned char> digest;
    // A missing or unreadable file differs.
    const bool passed = FileSystem::IsFileExist(path.c_str()) &&
                        FileSystem::CalculateFileHash(path.c_str(), digest) == 0 && IsEqualHash(digest, file.second);
    m_log.DebugFormat(L"CheckLibraryFiles: Checked file: '%ls' %ls", file.first.c_str(), passed ? L"passed" : L"failed");
    if (!passed) return false;
  }
  return true;
}

namespace {

// Closes its descriptor unless released.
struct ConfigFd {
  int fd;
  ~ConfigFd() {
    if (fd >= 0) close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
};

// What one extraction has put into the store: the folders it made and its temporary files.
// Unless it was committed, everything is removed again when it ends.
class StoreExtraction {
 public:
  ~StoreExtraction() {
    if (m_committed) return;
    for (const auto& file : m_staged) unlink(file.second.c_str());
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) rmdir(it->c_str());
  }

  // Makes base + each part of relative that ends before a "/"; 0 or the failure's code.
  int MakeFolders(const std::wstring& base, const std::wstring& relative) {
    return FileSystem::CreateDirectoryTree(base.c_str(), relative.c_str(), m_created);
  }

  // A new empty file beside the others (mode 0666 less the umask, as any store file); -1 when
  // none can be made. The file is the entry's until it is committed.
  int CreateTemporary(const std::string& folder, const std::wstring& name, std::string& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      unsigned char random[8];
      if (RAND_bytes(random, sizeof random) != 1) return -1;
      static const char kHex[] = "0123456789abcdef";
      path = folder + ".extract-";
      for (unsigned char c : random) path += {kHex[c >> 4], kHex[c & 0x0F]};
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        // A name the archive repeats: the later entry replaces the earlier.
        for (auto it = m_staged.begin(); it != m_staged.end(); ++it) {
          if (it->first != name) continue;
          unlink(it->second.c_str());
          m_staged.erase(it);
          break;
        }
        m_staged.emplace_back(name, path);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }

  bool IsStaged(const std::wstring& name) const {
    for (const auto& file : m_staged) {
      if (file.first == name) return true;
    }
    return false;
  }

  // Moves every temporary file to its name in the folder; false at the first that cannot move.
  // Then the names this commit added are removed again; a file it already replaced keeps the
  // new content (its digest was checked), as the earlier one is gone.
  bool Commit(const std::wstring& folder, const JVO_LogHelper& log) {
    std::vector<std::string> added;
    for (const auto& file : m_staged) {
      const std::string target = ConfigUtf8(folder + file.first);
      struct stat st;
      const bool existed = lstat(target.c_str(), &st) == 0;
      if (std::rename(file.second.c_str(), target.c_str()) != 0) {
        log.ErrorFormat(L"ExtractLibrary: unable to create file: %ls", file.first.c_str());
        for (const auto& path : added) unlink(path.c_str());
        return false;
      }
      if (!existed) added.push_back(target);
    }
    m_committed = true;
    return true;
  }

 private:
  std::vector<std::string> m_created;
  std::vector<std::pair<std::wstring, std::string>> m_staged;  // listed name, temporary file
  bool m_committed = false;
};

}  // namespace

int Config::ExtractLibrary() {
  // The folders from the store's own folder on, as the configuration placed them.
  const std::wstring& root = m_storeRoot;
  const std::wstring relative = m_libraryFolder.substr(std::min(root.size(), m_libraryFolder.size()));
  StoreExtraction extraction;
  int result = extraction.MakeFolders(root, relative);
  if (result != 0) {
    m_log.ErrorFormat(L"ExtractLibrary: error when CreateDirectoryTree: root: '%ls', libpath: '%ls'", root.c_str(),
                      relative.c_str());
    return result;
  }
  const std::string folder = ConfigUtf8(m_libraryFolder);
  // Every failure of the package (libzip's, or an entry refused) is logged and refuses it; a
  // file of the store that cannot be written is the store's failure.
  auto refused = [this](const wchar_t* format, auto... values) {
    m_log.ErrorFormat(format, values...);
    return HOST_PACKAGE_EXTRACT_FAILED;
  };
  auto unwritable = [this](const std::wstring& name) {
    m_log.DebugFormat(L"ExtractLibrary: unable to create file: %ls", name.c_str());
    return HOST_STORE_FILE_FAILED;
  };

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(m_packageData.data(), m_packageData.size(), 0, &error);
  std::unique_ptr<zip_t, ZipClose> archive(source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
  if (!archive) {
    const int code = refused(L"ExtractLibrary: the package is not a readable zip archive: %ls",
                             ConfigWide(zip_error_strerror(&error)).c_str());
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return code;
  }
  zip_error_fini(&error);

  // Every listed entry goes to a temporary file while it is hashed, never past what it declares
  // or past what the store takes; only when every listed file is there with its digest do they
  // take their names. A failure leaves nothing of this extraction behind but the files that a
  // failed final move had already replaced.
  unsigned long long room = kMaxExtractedBytes;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      m_log.Debug(L"ExtractLibrary: GetFileInfo - nepodařilo se získat informace o souboru v zip archivu");
      return HOST_PACKAGE_EXTRACT_FAILED;
    }
    const std::string name = st.name;
    const std::wstring wideName = ConfigWide(st.name);
    if (EscapesFolder(name)) return refused(L"ExtractLibrary: entry name refused: '%ls'", wideName.c_str());
    const std::vector<unsigned char>* expected = nullptr;
    for (const auto& file : m_libraryInfo.files) {
      if (file.first == wideName) expected = &file.second;
    }
    if (!expected) {
      m_log.InfoFormat(L"ExtractLibrary: entry not in the config, skipped: '%ls'", wideName.c_str());
      continue;
    }
    const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
    if (sized && st.size > room)
      return refused(L"ExtractLibrary: entry '%ls' declares %llu bytes, more than the store takes (%llu)",
                     wideName.c_str(), static_cast<unsigned long long>(st.size), room);
    result = extraction.MakeFolders(m_libraryFolder, wideName);
    if (result != 0) return result;
    std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry) return refused(L"ExtractLibrary: unable to open entry: %ls", wideName.c_str());
    std::string temporary;
    const int fd = extraction.CreateTemporary(folder, wideName, temporary);
    if (fd < 0) return unwritable(wideName);
    ConfigFd file{fd};
    FileSystem::Sha256 digest;
    if (!digest.Ready()) return HOST_FILE_HASH_FAILED;
    unsigned long long written = 0;
    char block[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), block, sizeof block);
      if (n < 0) return refused(L"ExtractLibrary: unable to read entry: %ls", wideName.c_str());
      if (n == 0) break;
      written += static_cast<unsigned long long>(n);
      if (written > room || (sized && written > st.size))
        return refused(L"ExtractLibrary: entry '%ls' inflates past %llu bytes", wideName.c_str(),
                       sized && st.size < room ? static_cast<unsigned long long>(st.size) : room);
      if (!digest.Update(block, static_cast<size_t>(n))) return HOST_FILE_HASH_FAILED;
      if (!FileSystem::WriteAll(fd, block, static_cast<size_t>(n))) return unwritable(wideName);
    }
    if (wideName == m_libraryInfo.mainFile) fchmod(fd, 0755);
    if (close(file.Release()) != 0) return unwritable(wideName);
    // An empty file has no digest: it never matches.
    std::vector<unsigned char> hex;
    if (written == 0 || !digest.Finish(hex) || hex != *expected) {
      m_log.ErrorFormat(L"ExtractLibrary: the digest of '%ls' differs from the config", wideName.c_str());
      return HOST_LIBRARY_FILES_MISMATCH;
    }
    room -= written;
  }

  // A listed file that the package lacks must be in the store already.
  for (const auto& file : m_libraryInfo.files) {
    if (extraction.IsStaged(file.first)) continue;
    const std::wstring path = m_libraryFolder + file.first;
    std::vector<unsigned char> digest;
    if (FileSystem::CalculateFileHash(path.c_str(), digest) != 0 || digest != file.second) {
      m_log.ErrorFormat(L"ExtractLibrary: the package lacks the file '%ls'", file.first.c_str());
      return HOST_LIBRARY_FILES_MISMATCH;
    }
  }
  return extraction.Commit(m_libraryFolder, m_log) ? 0 : HOST_STORE_FILE_FAILED;
}

}  // namespace JVOFERROWHOST_NAMESPACE
