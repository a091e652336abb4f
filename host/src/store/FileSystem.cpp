#include "jvo/host/store/FileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "jvo/host/HostException.h"
#include "jvo/host/HostLog.h"
#include "jvo/host/TUtil.h"
#include "jvo/NamedFile.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

std::string FsUtf8(const wchar_t* path) { return TUtil::WideChar2String(path, false); }
std::wstring FsWide(const std::string& text) { return TUtil::MultiByte2WideChar(text, "UTF-8"); }

// The host's main logger (made per use: the table may be installed after start).
JVO_LogHelper MainLog() { return JVO_LogHelper(L".JVOFerrowHost"); }

// The host's own folder inside a base directory of the user.
const char kUserFolder[] = "jvo/JVOFerrow/";

// The running executable's folder with its final "/"; empty when unknown.
std::string ExecutableFolder() {
  char path[1024];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
  const std::string exe(path, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// A base directory of the user: $variable when it holds an absolute path, else the home folder
// ($HOME, or the password database's) followed by fallback. Empty without a home folder.
std::string UserBaseFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  std::string home;
  const char* env = std::getenv("HOME");
  if (env && env[0] == '/') {
    home = env;
  } else {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  return home.empty() ? std::string() : home + "/" + fallback;
}

// Makes the folder and every missing parent (mode 0700); true when it then is a folder this
// process may write in.
bool MakeUserFolder(const std::string& folder) {
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// The host's folder under the user's base directory, else the executable's folder when this
// process may write there; empty when neither serves.
std::string UserFolder(const char* variable, const char* fallback) {
  const std::string base = UserBaseFolder(variable, fallback);
  if (!base.empty()) {
    const std::string folder = base + (base.back() == '/' ? "" : "/") + kUserFolder;
    if (MakeUserFolder(folder)) return folder;
  }
  const std::string exe = ExecutableFolder();
  if (!exe.empty() && access(exe.c_str(), W_OK | X_OK) == 0) return exe;
  return std::string();
}

// A digest's bytes as upper-case hex characters, replacing the vector's content.
void HexDigest(const unsigned char* md, unsigned int length, std::vector<unsigned char>& out) {
  static const char kHex[] = "0123456789ABCDEF";
  out.clear();
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(static_cast<unsigned char>(kHex[md[i] >> 4]));
    out.push_back(static_cast<unsigned char>(kHex[md[i] & 0x0F]));
  }
}

}  // namespace

int FileSystem::GetUserDataRootPath(wchar_t* buffer, const wchar_t* suffix) {
  if (!buffer) return HOST_PATH_FAILED;
  const std::string root = UserFolder("XDG_DATA_HOME", ".local/share");
  std::wstring folder = FsWide(root);
  if (folder.empty()) {
    MainLog().Error(L"GetUserDataRootPath: no folder for the library store (neither the user's data folder nor "
                    L"the program's folder can be written)");
    return HOST_PATH_FAILED;
  }
  if (suffix) folder += suffix;
  if (folder.size() >= kPathChars) return HOST_PATH_FAILED;
  std::wmemcpy(buffer, folder.c_str(), folder.size() + 1);
  return 0;
}

std::string FileSystem::LogFilePath() {
  const std::string folder = UserFolder("XDG_STATE_HOME", ".local/state");
  return folder.empty() ? std::string() : folder + "log.txt";
}

wchar_t* FileSystem::AppendPath(const wchar_t* first, const wchar_t* second) {
  const std::wstring joined = std::wstring(first ? first : L"") + (second ? second : L"");
  wchar_t* copy = new wchar_t[joined.size() + 1];
  std::wmemcpy(copy, joined.c_str(), joined.size() + 1);
  return copy;
}

int FileSystem::CreateDirectoryLast(const wchar_t* path) {
  const std::string target = FsUtf8(path);
  if (!target.empty() && mkdir(target.c_str(), 0777) == 0) return 0;
  const int error = target.empty() ? EINVAL : errno;
  struct stat st;
  if (error == EEXIST && stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  MainLog().ErrorFormat(L"CreateDirectoryLast: mkdir result: %i - '%ls' when creating dir: %ls", error,
                        FsWide(std::strerror(error)).c_str(), path ? path : L"");
  return HOST_STORE_FOLDER_FAILED;
}

int FileSystem::CreateDirectoryTree(const wchar_t* root, const wchar_t* relative,
                                    std::vector<std::string>& created) {
  const std::wstring base = root ? root : L"";
  const std::wstring rest = relative ? relative : L"";
  for (size_t at = rest.find(L'/', 1); at != std::wstring::npos; at = rest.find(L'/', at + 1)) {
    const std::wstring folder = base + rest.substr(0, at);
    const std::string path = FsUtf8(folder.c_str());
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    MainLog().DebugFormat(L"CreateDirectoryTree: CreateDirectoryLast: '%ls'", folder.c_str());
    const int result = CreateDirectoryLast(folder.c_str());
    if (result != 0) return result;
    created.push_back(path);
  }
  return 0;
}

namespace {

// A file of the store, opened as a regular file of its size; what is refused for another reason
// than its absence is logged.
bool OpenStoreFile(const char* operation, const wchar_t* path, const jvo::NamedFile& file) {
  if (!file && file.Error() != ENOENT) MainLog().ErrorFormat(L"%s: '%ls' not read: %s", operation, path, file.Why().c_str());
  return static_cast<bool>(file);
}

}  // namespace

bool FileSystem::IsFileExist(const wchar_t* path) {
  return OpenStoreFile("IsFileExist", path, jvo::NamedFile(FsUtf8(path), kMaxStoreFileBytes));
}

bool FileSystem::WriteAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t written = 0; written < length;) {
    const ssize_t n = write(fd, bytes + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

int FileSystem::CreateAFile(const wchar_t* path, const unsigned char* data, unsigned long length) {
  const int fd = open(FsUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return HOST_STORE_FILE_FAILED;
  if (!WriteAll(fd, data, length)) {
    close(fd);
    return HOST_STORE_FILE_FAILED;
  }
  return close(fd) == 0 ? 0 : HOST_STORE_FILE_FAILED;
}

FileSystem::Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
  m_ready = m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) == 1;
}

bool FileSystem::Sha256::Update(const void* data, size_t length) {
  m_ready = m_ready && EVP_DigestUpdate(m_ctx.get(), data, length) == 1;
  return m_ready;
}

bool FileSystem::Sha256::FinishBytes(unsigned char (&md)[kLength]) {
  unsigned int length = 0;
  if (!m_ready || EVP_DigestFinal_ex(m_ctx.get(), md, &length) != 1 || length != kLength) return false;
  m_ready = false;
  return true;
}

bool FileSystem::Sha256::Finish(std::vector<unsigned char>& out) {
  unsigned char md[kLength];
  if (!FinishBytes(md)) return false;
  HexDigest(md, kLength, out);
  return true;
}

int FileSystem::CalculateFileHash(const wchar_t* path, std::vector<unsigned char>& digest) {
  // A regular file only: a FIFO is not waited for, a device without end not read.
  const jvo::NamedFile file(FsUtf8(path), kMaxStoreFileBytes);
  if (!OpenStoreFile("CalculateFileHash", path, file)) return HOST_FILE_HASH_FAILED;
  Sha256 sha;
  bool ok = sha.Ready();
  unsigned long long total = 0;
  unsigned char block[65536];
  while (ok) {
    const ssize_t n = read(file.Descriptor(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<unsigned long long>(n);
    // One that grows past the limit while it is read differs.
    ok = total <= kMaxStoreFileBytes && sha.Update(block, static_cast<size_t>(n));
  }
  // An empty file has no digest: it never matches.
  if (!ok || total == 0 || !sha.Finish(digest)) return HOST_FILE_HASH_FAILED;
  return 0;
}

void FileSystem::CalculateHash(const unsigned char* data, long length, std::vector<unsigned char>& digest) {
  Sha256 sha;
  if (!sha.Update(data, data && length > 0 ? static_cast<size_t>(length) : 0) || !sha.Finish(digest)) digest.clear();
}

}  // namespace JVOFERROWHOST_NAMESPACE
