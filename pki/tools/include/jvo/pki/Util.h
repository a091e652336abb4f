// Text, conversion and file utilities of the PKI library.
//
// Narrow texts are UTF-8 (or ASCII), wide texts 32-bit code points ("UTF-32LE"). A code page
// is a Windows number: 65001 is UTF-8, every other value ASCII. Conversions are whole or
// nothing: an empty result is the only failure signal, never a partial text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace JVOPkiLib {

class TUtil {
 public:
  TUtil() = default;
  virtual ~TUtil() {}

  static constexpr unsigned long kCodePageUtf8 = 65001;

  // The text up to its first NUL byte (the length is not consulted) as wide text; empty for a
  // null or empty text, an unknown character set and any byte that does not convert.
  static std::wstring MultiByte2WideChar(const char* text, unsigned long length,
                                         unsigned long codePage);
  static std::wstring MultiByte2WideChar(const char* text, unsigned long length,
                                         const char* charset);
  // From UTF-8.
  static std::wstring MultiByte2WideChar(const char* text);
  // The wide text up to its first 0 unit in UTF-8 (65001) or ASCII; empty on any failure (a
  // surrogate, a value above U+10FFFF, for ASCII anything above U+007F).
  static std::string WideChar2String(const wchar_t* text, unsigned long length,
                                     unsigned long codePage);
  // ASCII text unchanged; anything else (invalid UTF-8 included) gives "".
  static std::string UTF8Decode(const char* text);

  // Appends the pieces between whole separators (empty ones included) and the rest, which is
  // dropped when flag is set and it is empty. 0 and nothing appended for an empty text or
  // separator, else 1.
  static int SplitString(const std::string& text, const std::string& separator,
                         std::vector<std::string>& pieces, int flag);
  // Remove the leading / trailing / both runs of characters of the set; a null set changes
  // nothing.
  static void TrimLeft(std::string& text, const char* set);
  static void TrimRight(std::string& text, const char* set);
  static void Trim(std::string& text, const char* set);

  // Appends one byte per two characters (an odd last character alone); 0 for an empty text,
  // else the size of bytes afterwards.
  static int HexStr2Bin(std::string hex, std::vector<unsigned char>& bytes);
  // Reads from the last character back to an "x"/"X"; digits are not validated.
  static int htoi(const char* hex);
  // Lower-case hex; the separator goes before every byte whose index is a positive multiple of
  // group (only with a separator and a positive group).
  static std::string Bin2HexStr(const std::vector<unsigned char>& bytes, int group,
                                const char* separator);
  static std::string Bin2HexStr(const unsigned char* bytes, unsigned long count, int group,
                                const char* separator);

  // Each byte through the C library's tolower (mode 0) or toupper, in the current locale.
  static std::string ToLowerOrUpper(std::string text, int mode);
  static std::string ToLower(std::string text);
  static std::string ToUpper(std::string text);
  // Removes the first occurrence, from the start again, until none is left (an empty
  // substring changes nothing).
  static std::string& RemoveSubstr(std::string& text, const std::string& substring);

  // strftime of the time (UTC, or local time) with at most 999 bytes; empty when the time
  // does not convert or nothing is produced.
  static std::string ConvTime_t(const char* format, const long* time, bool local);
  // "%Y%m%d%H%M%S".
  static std::string ConvTime_t(const long* time, bool local);

  // The current folder, or empty.
  static std::string GetCurDir();
  static bool SetCurDir(const std::string& folder);
  // $HOME, else the real user's home folder from the user database, else empty.
  static std::string GetUserHomeDir();
};

class TUtilFile {
 public:
  TUtilFile() = default;
  virtual ~TUtilFile() {}

  // 1 after reading the whole file (the string is replaced, the vector appended to); 0 when
  // the path is empty, the file cannot be opened or a read fails, or it is no regular file of at
  // most limit bytes (a FIFO is not waited for, a device not read), the output then untouched.
  static int LoadFromFile(const std::string& path, std::string& content, uint64_t limit);
  static int LoadFromFile(const std::string& path, std::vector<unsigned char>& content, uint64_t limit);
  // Appends under an exclusive lock (append 1), or replaces the file with the data written whole
  // beside it (append 0: the file as it was, or absent, when that fails); true when every byte was
  // written and the file closed. An empty path, no data or a length of 0 gives false and leaves
  // the file alone.
  static bool Write2File(const std::string& path, const char* data, unsigned long length,
                         int append);
  static bool Write2File(const std::string& path, const std::string& data, int append);
  // Readable, or present but not readable by us.
  static bool FileExist(const char* path);
  // Creates one folder (0777 less the umask); false when it exists or its parent is missing.
  static bool CreateDirectory(const char* path);
};

// The calling thread's errno.
int GetLastError();
// Nothing: the library keeps no error value of its own.
void SetLastError(int value);

}  // namespace JVOPkiLib
