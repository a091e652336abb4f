// A library's configuration: the verified payload of its signed container (an XML document,
// root JVOFerrowLibraryConfig) parsed for this build's platform, and the store operations that
// download the library's package and check and unpack its files in the library folder
// (the user's store, FileSystem::GetUserDataRootPath, + "lib/" + name + "/" + version + "/").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jvo/host/HostLog.h"

namespace pugi {
class xml_node;
class xml_attribute;
}  // namespace pugi

namespace JVOFERROWHOST_NAMESPACE {

class LibraryInfo {
 public:
  // Empties name, URL, version and files (not the main file).
  void Reset();

  std::wstring name;
  std::wstring url;
  std::wstring version;
  std::wstring mainFile;
  // Name relative to the library folder, expected digest (the Hash text's UTF-8 bytes).
  std::vector<std::pair<std::wstring, std::vector<unsigned char>>> files;
};

class LibrarySettings {
 public:
  void Reset() { returnValues.clear(); }
  // The last value of a type; fallback when there is none.
  int LastValue(const std::string& type, int fallback) const;

  std::vector<std::pair<std::string, int>> returnValues;
};

class AllowedExtensions {
 public:
  void Reset();
  // Every identifier when "all" was given, else an exact match.
  bool IsAllowed(const std::string& id) const;

  bool allowAll = false;
  std::vector<std::pair<std::string, std::string>> extensions;  // identifier, name
};

class Config {
 public:
  // This build's platform in the document.
  static const char* const kArchitecture;
  static const char* const kOperatingSystem;

  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The container (or any file) from the URL into the config data.
  void GetConfigFromURL(const std::wstring& url);
  static void DownloadFileFromURL(const std::wstring& url, std::vector<unsigned char>& out);
  // The package, its URL taken relative to the configuration's own URL unless it begins with
  // "http://", "https://" or "www.".
  void GetLibraryFromURL(const std::wstring& packageUrl, const std::wstring& configUrl);
  static std::wstring ResolvePackageUrl(const std::wstring& packageUrl, const std::wstring& configUrl);

  void SetConfigData(const unsigned char* data, unsigned long length);
  // 0, or HOST_CONFIG_UNPARSABLE (no XML), HOST_CONFIG_BAD_FORMAT (an element or attribute missing;
  // a library name or version that is not a plain name, a file name that is not plain names joined
  // by "/"), HOST_CONFIG_NO_PLATFORM (no platform of this build), HOST_PATH_FAILED (no folder for
  // the store).
  int ParseConfig();

  // The most bytes one extraction writes (the listed entries together).
  static const unsigned long long kMaxExtractedBytes = 256ULL << 20;

  // Writes the package's entries that the configuration lists into the library folder; others are
  // logged and skipped. Each entry is inflated into a temporary file in the folder while it is
  // hashed; the files take their names only when every listed file has its digest, and a failure
  // removes what the extraction wrote and the folders it made. 0, or HOST_PACKAGE_EXTRACT_FAILED
  // (unreadable archive or entry, a name that begins with "/" or holds "..", an entry inflating
  // past the size it declares or past kMaxExtractedBytes), HOST_LIBRARY_FILES_MISMATCH (a digest
  // differs, a listed file is neither in the package nor in the folder), HOST_STORE_FOLDER_FAILED,
  // HOST_STORE_FILE_FAILED, HOST_PATH_FAILED, HOST_FILE_HASH_FAILED.
  int ExtractLibrary();
  // Every listed file exists with its listed digest.
  bool CheckLibraryFiles();
  static bool IsEqualHash(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

  int GetNode(const pugi::xml_node& parent, const wchar_t* name, pugi::xml_node& out) const;
  int GetAttribute(const pugi::xml_node& node, const wchar_t* name, pugi::xml_attribute& out) const;

  const std::vector<unsigned char>& GetConfigData() const { return m_configData; }
  std::vector<unsigned char>& GetPackageData() { return m_packageData; }
  const LibraryInfo& GetLibraryInfo() const { return m_libraryInfo; }
  const LibrarySettings& GetLibrarySettings() const { return m_librarySettings; }
  const AllowedExtensions& GetAllowedExtensions() const { return m_allowedExtensions; }
  const std::wstring& GetVersion() const { return m_version; }
  const std::wstring& GetLibraryFolder() const { return m_libraryFolder; }

 private:
  std::vector<unsigned char> m_configData;
  std::vector<unsigned char> m_packageData;
  LibraryInfo m_libraryInfo;
  LibrarySettings m_librarySettings;
  AllowedExtensions m_allowedExtensions;
  std::wstring m_version;
  std::wstring m_storeRoot;  // the store's folder the library folder was placed under
  std::wstring m_libraryFolder;
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
