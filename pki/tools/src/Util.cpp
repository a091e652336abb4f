/*
 * Converts text between narrow and wide forms, formats times, finds folders, and reads and writes
 * whole files; splitting, trimming and hexadecimal work is handed to TextUtils. Narrow text
 * becomes wide through one overload that chooses by charset name between the UTF-8 decoder here
 * and iconv. Failures of the system calls and of the decoder here show as an empty string, 0 or
 * false, so an empty result can also mean bad input. A failed load leaves the caller's content
 * untouched.
 */
#include "jvo/pki/Util.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <cstring>
#include <cwchar>
#include <iterator>

#include <utf8cpp/utf8.h>

#include "jvo/File.h"
#include "jvo/Iconv.h"
#include "jvo/NamedFile.h"
#include "jvo/ReplacingFile.h"
#include "jvo/classlib/TextUtils.h"

namespace JVOPkiLib {

namespace {

using JVOClassLib::TextUtils;

// Any code page other than UTF-8 is handled as ASCII.
const char* NarrowCharset(unsigned long codePage) {
  return codePage == TUtil::kCodePageUtf8 ? "UTF-8" : "ASCII";
}

// The comparison is exact: "utf-8" in lower case is not recognised and takes the iconv path.
bool IsUtf8(const char* charset) { return std::strcmp(charset, "UTF-8") == 0; }

// UTF-8 and UTF-32 directly (messages to sign can be megabytes): whole or nothing, as iconv
// refuses them (overlong forms, surrogates, values above U+10FFFF, truncated sequences). ASCII,
// the bulk of such texts (Base64), is copied without the checked path; the output is sized once.
// A fresh block of many megabytes (a wide copy of a large message) is faulted in 2 MB pages
// where the kernel allows it on request, not 4 KB ones. Only a hint; called before first use.
void PreferHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  // Blocks under 32 MB (16 pages of 2 MB) are left alone.
  if (bytes < 16 * kHuge) return;
  // The start is rounded up and the end down to 2 MB, so the advice covers only whole huge pages
  // inside the block, and madvise gets the aligned address it demands. A block at 3 MB that is 40
  // MB long is advised from 4 MB to 42 MB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Decodes up to the first NUL into a buffer sized for the worst case, then cuts it to what was
// written.
std::wstring Utf8ToWide(const char* text) {
  static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32");
  const char* end = text + std::strlen(text);
  const size_t most = static_cast<size_t>(end - text);  // at most one character per byte
  std::wstring out;
  out.reserve(most);
  // Must stand between reserve and resize: reserve gets the memory without filling it, while
  // resize writes zeros and so touches the pages, after which the hint would come too late for
  // them.
  PreferHugePages(&out[0], most * sizeof(wchar_t));
  out.resize(most);
  wchar_t* to = &out[0];
  try {
    for (const char* p = text; p < end;) {
      if (static_cast<unsigned char>(*p) < 0x80) {
        *to++ = static_cast<wchar_t>(*p++);
      } else {
        *to++ = static_cast<wchar_t>(utf8::next(p, end));
      }
    }
  } catch (const utf8::exception&) {
    // One malformed sequence anywhere discards the whole text; the caller sees the same empty
    // result as for an empty input.
    return std::wstring();
  }
  // A two-byte character takes one element of the two set aside for it, so the unused tail is
  // removed here.
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

}  // namespace

// The unnamed length parameter is ignored, here and in the charset overload: the text must end
// with a NUL.
std::wstring TUtil::MultiByte2WideChar(const char* text, unsigned long, unsigned long codePage) {
  return MultiByte2WideChar(text, 0, NarrowCharset(codePage));
}

std::wstring TUtil::MultiByte2WideChar(const char* text, unsigned long, const char* charset) {
  if (!text || !*text || !charset) return std::wstring();
  if (IsUtf8(charset)) return Utf8ToWide(text);
  return jvo::ToWide(text, charset);
}

std::wstring TUtil::MultiByte2WideChar(const char* text) {
  return MultiByte2WideChar(text, 0, "UTF-8");
}

// The length is ignored here too, so the wide text must be NUL-terminated.
std::string TUtil::WideChar2String(const wchar_t* text, unsigned long, unsigned long codePage) {
  if (!text || !*text) return std::string();
  if (codePage == kCodePageUtf8) return jvo::WideToUtf8(text);
  return jvo::FromWide(text, NarrowCharset(codePage));
}

std::string TUtil::UTF8Decode(const char* text) {
  const std::wstring wide = MultiByte2WideChar(text);
  // An empty wide text means a null, empty or malformed input, and ends the conversion early.
  return wide.empty() ? std::string() : WideChar2String(wide.c_str(), 0, 0);
}

int TUtil::SplitString(const std::string& text, const std::string& separator,
                       std::vector<std::string>& pieces, int flag) {
  return TextUtils::SplitString(text, separator, pieces, flag);
}

void TUtil::TrimLeft(std::string& text, const char* set) { TextUtils::TrimLeft(text, set); }
void TUtil::TrimRight(std::string& text, const char* set) { TextUtils::TrimRight(text, set); }
void TUtil::Trim(std::string& text, const char* set) { TextUtils::Trim(text, set); }

int TUtil::HexStr2Bin(std::string hex, std::vector<unsigned char>& bytes) {
  return TextUtils::HexStr2Bin(std::move(hex), bytes);
}

int TUtil::htoi(const char* hex) { return TextUtils::htoi(hex); }

std::string TUtil::Bin2HexStr(const std::vector<unsigned char>& bytes, int group,
                              const char* separator) {
  if (bytes.empty()) return std::string();
  return Bin2HexStr(bytes.data(), bytes.size(), group, separator);
}

std::string TUtil::Bin2HexStr(const unsigned char* bytes, unsigned long count, int group,
                              const char* separator) {
  return TextUtils::Bin2HexStr(bytes, count, group, separator);
}

// A nonzero mode means upper case. The work is done byte by byte under the C locale in force; in
// the default "C" locale only ASCII letters change and the bytes of longer UTF-8 characters stay
// as they are.
std::string TUtil::ToLowerOrUpper(std::string text, int mode) {
  // Through unsigned char: a byte above 0x7F as a negative value is undefined for <cctype>.
  for (char& c : text) {
    const int byte = static_cast<unsigned char>(c);
    c = static_cast<char>(mode ? std::toupper(byte) : std::tolower(byte));
  }
  return text;
}

std::string TUtil::ToLower(std::string text) { return ToLowerOrUpper(std::move(text), 0); }
std::string TUtil::ToUpper(std::string text) { return ToLowerOrUpper(std::move(text), 1); }

std::string& TUtil::RemoveSubstr(std::string& text, const std::string& substring) {
  return TextUtils::RemoveSubstr(text, substring);
}

namespace {

// The limit must not exceed the 1000-byte buffer below. strftime counts the final NUL in it and
// returns 0 when the result does not fit, so a text that is too long comes back empty, not cut.
std::string FormatTime(const char* format, const long* time, bool local, size_t limit) {
  if (!format || !time) return std::string();
  const time_t t = static_cast<time_t>(*time);
  struct tm parts;
  // The _r variants fill the local structure, so concurrent calls do not share a static one.
  if (!(local ? localtime_r(&t, &parts) : gmtime_r(&t, &parts))) return std::string();
  char text[1000] = {};
  const size_t n = std::strftime(text, limit, format, &parts);
  return std::string(text, n);
}

}  // namespace

std::string TUtil::ConvTime_t(const char* format, const long* time, bool local) {
  return FormatTime(format, time, local, 999);
}

// Gives 14 digits for a four-digit year: time 0 in UTC is 19700101000000.
std::string TUtil::ConvTime_t(const long* time, bool local) {
  return FormatTime("%Y%m%d%H%M%S", time, local, 79);
}

std::string TUtil::GetCurDir() {
  // A folder path that does not fit here with its NUL gives an empty string.
  char folder[1024];
  return getcwd(folder, sizeof(folder)) ? std::string(folder) : std::string();
}

// The working folder belongs to the whole process, so this changes how relative paths resolve in
// its other threads too.
bool TUtil::SetCurDir(const std::string& folder) { return chdir(folder.c_str()) == 0; }

std::string TUtil::GetUserHomeDir() {
  // HOME wins whenever it is set, even to an empty value; the user database is asked only when it
  // is missing.
  if (const char* home = std::getenv("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 for a user without an entry as well and reports that by a null result, so
  // both must be tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return std::string();
  return found->pw_dir;
}

// Appends the file to what content already holds, unlike the std::string overload, which replaces
// it. Reading into a separate buffer first keeps a failed read from leaving part of the file
// there.
int TUtilFile::LoadFromFile(const std::string& path, std::vector<unsigned char>& content, uint64_t limit) {
  std::vector<unsigned char> bytes;
  if (path.empty() || !jvo::ReadNamedFile(path, limit, bytes)) return 0;
  content.insert(content.end(), bytes.begin(), bytes.end());
  return 1;
}

int TUtilFile::LoadFromFile(const std::string& path, std::string& content, uint64_t limit) {
  std::string bytes;
  if (path.empty() || !jvo::ReadNamedFile(path, limit, bytes)) return 0;
  content.swap(bytes);
  return 1;
}

// Without append the file is replaced as a whole; with it the data goes through JVO_File_Write. An
// empty write is refused, so this cannot be used to create or empty a file.
bool TUtilFile::Write2File(const std::string& path, const char* data, unsigned long length,
                           int append) {
  // JVO_File_Write takes an int, and a negative one means "up to the first NUL".
  if (path.empty() || !data || length == 0 || length > static_cast<unsigned long>(INT_MAX))
    return false;
  if (!append) {
    // A new content takes the file's place only when complete: never a cut file.
    try {
      jvo::ReplacingFile::Write(path, data, length);
    } catch (const jvo::FileError&) {
      return false;
    }
    return true;
  }
  // The cast cannot overflow because lengths above INT_MAX were refused at the top. A short write
  // counts as a failure.
  const int written = JVO_File_Write(path.c_str(), data, static_cast<int>(length), append);
  return written >= 0 && static_cast<unsigned long>(written) == length;
}

bool TUtilFile::Write2File(const std::string& path, const std::string& data, int append) {
  if (path.empty()) return false;
  return Write2File(path, data.data(), data.size(), append);
}

bool TUtilFile::FileExist(const char* path) {
  if (!path || !*path) return false;
  // A file that exists but may not be read counts as existing; other errors, such as ENOENT, count
  // as absent.
  return access(path, R_OK) == 0 || errno == EACCES;
}

bool TUtilFile::CreateDirectory(const char* path) {
  if (!path || !*path) return false;
  // Makes one level only: a missing parent or an existing folder gives false. The process umask
  // narrows the mode.
  return mkdir(path, 0777) == 0;
}

// Has to be called right after the failing call, since later library calls may change errno.
int GetLastError() { return errno; }

void SetLastError(int) {}

}  // namespace JVOPkiLib
