// Text and file helpers of the native-messaging host, shared with the browser plug-in and the
// dialogs: character sets through iconv, Base64, hexadecimal, trimming, splitting, unescaping,
// whole-file reads and writes, and cutting a log file to its last bytes. Each program names its
// own class (TUtil of the host, of the plug-in, JVODialogs::Util) over this one code; they
// differ only in the separator their GetFolderPath looks for and in the members they offer.
// No member throws for bad input: conversions give the empty text, file operations false.
#pragma once

#include <string>
#include <vector>

namespace jvo {
namespace hostutil {

class UtilBase {
 public:
  virtual ~UtilBase();

  // The standard Base64 alphabet.
  static const char* const base64_chars;

  // iconv between a byte code set and the 32-bit wide characters ("UTF-32LE"). Length 0 means
  // up to the text's NUL. The result ends at the first NUL character; any failure (an invalid
  // or cut sequence, an unknown code set) gives the empty text, never a partial one.
  static std::wstring MultiByte2WideChar(const char* text, unsigned long length,
                                         const char* codeset);
  static std::wstring MultiByte2WideChar(const std::string& text, const char* codeset);
  static std::string WideChar2String(const wchar_t* text, const char* codeset);
  // Target "ASCII" when ascii is set, else "UTF-8".
  static std::string WideChar2String(const wchar_t* text, bool ascii);
  static std::string WideChar2String(std::wstring text, bool ascii);
  static std::string WideChar2String(std::wstring text, const char* codeset);
  static std::string FromCodepage2UTF8(const std::string& text, const char* codeset);
  static std::string FromUTF82Codepage(const std::string& text, const char* codeset);

  // An ASCII letter or digit, "+" or "/".
  static bool is_base64(unsigned char c);
  // One line with "=" padding; length 0 gives the empty text.
  static std::string Base64Encode(const unsigned char* data, unsigned int length);
  // Decodes up to the first "=" or character outside the alphabet; a last group of two or
  // three characters gives one or two bytes, a single leftover character nothing.
  static std::string Base64Decode(const std::string& text);
  // Lower-case hex; with a separator, it stands before every byte whose index is a positive
  // multiple of group.
  static std::string Bin2HexStr(const unsigned char* data, unsigned long length, int group,
                                const char* separator);

  // Upper-cased by the C library in the current locale.
  static std::string ToUpper(std::string text);
  static std::wstring ToWUpper(std::wstring text);
  // Remove leading / trailing / both characters of the set; a null set changes nothing.
  static void TrimWLeft(std::wstring& text, const wchar_t* characters);
  static void TrimWRight(std::wstring& text, const wchar_t* characters);
  static void TrimW(std::wstring& text, const wchar_t* characters);
  // Removes the last occurrence of the pattern and everything after it.
  static void CutRight(std::string& text, const char* pattern);
  // The runs of characters outside the delimiter set, empty runs dropped.
  static std::vector<std::wstring> UntokenizeWString(const std::wstring& text,
                                                     const wchar_t* delimiters);
  // Appends the runs of characters other than the separator, empty runs dropped.
  static void SplitString(const std::string& text, char separator,
                          std::vector<std::string>& out);
  // \" \\ \n \t become their characters; a backslash before anything else is dropped together
  // with that character; a backslash at the end stays.
  static std::string Unescape(const std::string& text);
  // The text between the first double quote and the next one (empty without such a pair).
  static std::string Apostrophies(const std::string& text);

  // Writes content whole beside the file and puts it in the file's place (created or replaced,
  // what an existing file had kept); true when every step succeeded, false with the file as it
  // was otherwise. A writable file that no new file can replace (a folder not the caller's, a
  // file mounted onto its path) is overwritten in place once the content is ready.
  static bool SaveToFile(const std::string& path, const std::string& content);
  // Every whitespace-separated word of the file, joined without the whitespace.
  static bool LoadFile(const std::string& path, std::string& out);
  // Keeps the last largest bytes of a larger file, put in its place as SaveToFile does (false,
  // the file whole, when that fails); smaller files stay untouched.
  static bool ShrinkBinaryFile(const std::string& path, unsigned long largest);

 protected:
  // The path up to and including its last separator; empty without one.
  static std::string FolderPath(const char* path, char separator);
  static std::string FolderPath(const wchar_t* path, wchar_t separator);
};

// A program's class: the separator its narrow and wide GetFolderPath look for.
template <char NarrowSeparator, wchar_t WideSeparator>
class BasicUtil : public UtilBase {
 public:
  static std::string GetFolderPath(const char* path) { return FolderPath(path, NarrowSeparator); }
  // The folder of a wide path, as UTF-8.
  static std::string GetFolderPath(wchar_t* path) { return FolderPath(path, WideSeparator); }
};

}  // namespace hostutil
}  // namespace jvo
