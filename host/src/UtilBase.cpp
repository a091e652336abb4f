/*
 * Gives the host its text and file helpers: charset conversion, Base64, trimming, splitting and
 * whole-file reads and writes. Conversion between two byte encodings goes through wide text, and
 * converted text ends at its first NUL. No state is kept between calls. A failed conversion comes
 * back as empty text, which a caller can't tell from empty input, while the file helpers answer
 * with a bool. The last part turns a word fixed at build time into the number of the host
 * environment.
 */
#include "jvo/host/UtilBase.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <sstream>

#include "jvo/Codec.h"
#include "jvo/Iconv.h"
#include "jvo/NamedFile.h"
#include "jvo/ReplacingFile.h"
#include "jvo/classlib/TextUtils.h"
#include "jvo/host/TUtil.h"

namespace jvo {
namespace hostutil {

namespace {

// Bytes converted as a whole into wide text, cut at its first NUL; empty on any failure.
std::wstring BytesToWide(const char* data, size_t length, const char* codeset) {
  std::string bytes;
  if (!codeset || !ConvertCharset(data, length, codeset, kWideCharset, bytes)) return {};
  // The division drops an incomplete last character: with a wchar_t of four bytes, 10 bytes give 2
  // characters.
  std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
  if (!out.empty()) std::memcpy(&out[0], bytes.data(), out.size() * sizeof(wchar_t));
  // The string's own terminator stops wcslen, so text without an inner NUL keeps its full length.
  out.resize(std::wcslen(out.c_str()));
  return out;
}

}  // namespace

UtilBase::~UtilBase() {}

const char* const UtilBase::base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::wstring UtilBase::MultiByte2WideChar(const char* text, unsigned long length,
                                          const char* codeset) {
  if (!text || !*text) return {};
  // A length of 0 means "up to the NUL"; any other length is taken as given and must lie within
  // the buffer.
  if (length == 0) length = std::strlen(text);
  return BytesToWide(text, length, codeset);
}

std::wstring UtilBase::MultiByte2WideChar(const std::string& text, const char* codeset) {
  if (text.empty()) return {};
  return BytesToWide(text.data(), text.size(), codeset);
}

std::string UtilBase::WideChar2String(const wchar_t* text, const char* codeset) {
  if (!text || !*text || !codeset) return {};
  std::string out;
  // The length is passed in bytes, not characters, and leaves out the terminator.
  if (!ConvertCharset(text, std::wcslen(text) * sizeof(wchar_t), kWideCharset, codeset, out))
    return {};
  // Ends the result at its first zero byte, so this serves codesets whose text holds none, such as
  // UTF-8.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string UtilBase::WideChar2String(const wchar_t* text, bool ascii) {
  return WideChar2String(text, ascii ? "ASCII" : "UTF-8");
}

std::string UtilBase::WideChar2String(std::wstring text, bool ascii) {
  return WideChar2String(text.c_str(), ascii);
}

std::string UtilBase::WideChar2String(std::wstring text, const char* codeset) {
  return WideChar2String(text.c_str(), codeset);
}

std::string UtilBase::FromCodepage2UTF8(const std::string& text, const char* codeset) {
  // If the first step fails, the second gets empty text and returns empty too.
  return WideChar2String(MultiByte2WideChar(text, codeset), "UTF-8");
}

std::string UtilBase::FromUTF82Codepage(const std::string& text, const char* codeset) {
  return WideChar2String(MultiByte2WideChar(text, "UTF-8"), codeset);
}

bool UtilBase::is_base64(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

std::string UtilBase::Base64Encode(const unsigned char* data, unsigned int length) {
  if (!data || length == 0) return {};
  // Encoded in place: replies of many megabytes are not copied once more.
  std::string text(JVO_base64_encoded_length(static_cast<long>(length), 0, nullptr), '\0');
  // The buffer gets its size before encoding and is then cut to the count the encoder returns.
  text.resize(JVO_base64_encode_into(&text[0], data, static_cast<long>(length), 0, nullptr));
  return text;
}

// Decodes the leading run of Base64 characters and ignores what follows the first other one, be it
// '=', a space or a line break. "TWE=" has a run of 3, so there is no whole group and a tail of 3,
// which gives the two bytes "Ma".
std::string UtilBase::Base64Decode(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && is_base64(static_cast<unsigned char>(text[n]))) ++n;
  // A single leftover character carries no whole byte.
  if (n % 4 == 1) --n;
  // Each group of 4 characters gives 3 bytes, a tail of 2 gives one and a tail of 3 gives two: 7
  // characters make 3 + 2 = 5 bytes.
  const size_t groups = n / 4, tail = n % 4;
  if (n == 0) return {};
  // Whole groups are decoded straight into the result; a last group of two or three
  // characters is padded in a buffer of its own.
  std::string bytes(groups * 3 + (tail ? tail - 1 : 0), '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&bytes[0]);
  if (groups &&
      JVO_base64_decode_into(out, groups * 3, text.data(), groups * 4) !=
          static_cast<long long>(groups * 3))
    return {};
  if (tail) {
    // The '=' that the tail does not overwrite are the padding the decoder needs to see a full
    // group.
    char last[4] = {'=', '=', '=', '='};
    std::memcpy(last, text.data() + groups * 4, tail);
    if (JVO_base64_decode_into(out + groups * 3, tail - 1, last, sizeof(last)) !=
        static_cast<long long>(tail - 1))
      return {};
  }
  return bytes;
}

std::string UtilBase::Bin2HexStr(const unsigned char* data, unsigned long length, int group,
                                 const char* separator) {
  if (!data || length == 0) return {};
  return JVOClassLib::TextUtils::Bin2HexStr(data, length, group, separator);
}

std::string UtilBase::ToUpper(std::string text) { return JVOClassLib::TextUtils::ToUpper(text); }

std::wstring UtilBase::ToWUpper(std::wstring text) {
  // Maps one character to one, by the C locale in force, so the length stays the same.
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

void UtilBase::TrimWLeft(std::wstring& text, const wchar_t* characters) {
  if (!characters) return;
  // When nothing but the given characters is found, the position is npos and the whole text is
  // erased.
  text.erase(0, text.find_first_not_of(characters));
}

void UtilBase::TrimWRight(std::wstring& text, const wchar_t* characters) {
  if (!characters) return;
  size_t last = text.find_last_not_of(characters);
  text.erase(last == std::wstring::npos ? 0 : last + 1);
}

void UtilBase::TrimW(std::wstring& text, const wchar_t* characters) {
  TrimWLeft(text, characters);
  TrimWRight(text, characters);
}

void UtilBase::CutRight(std::string& text, const char* pattern) {
  if (!pattern || !*pattern) return;
  JVOClassLib::TextUtils::CutRight(text, pattern);
}

// Runs of delimiters count as one, so no token is empty: L",a,,b" split at L"," gives "a" and "b".
// With null or empty delimiters a non-empty text comes back as one token.
std::vector<std::wstring> UtilBase::UntokenizeWString(const std::wstring& text,
                                                      const wchar_t* delimiters) {
  std::vector<std::wstring> out;
  const wchar_t* set = delimiters ? delimiters : L"";
  size_t start = text.find_first_not_of(set);
  while (start != std::wstring::npos) {
    size_t end = text.find_first_of(set, start);
    out.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    start = end == std::wstring::npos ? end : text.find_first_not_of(set, end);
  }
  return out;
}

// Adds to what is already in the output vector and skips empty pieces: "a;;b;" adds "a" and "b".
void UtilBase::SplitString(const std::string& text, char separator,
                           std::vector<std::string>& out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    // After the last piece this moves past the end of the text, which ends the loop.
    start = end + 1;
  }
}

std::string UtilBase::Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      default: break;  // an unknown escape is dropped whole
    }
  }
  return out;
}

// Returns what stands between the first two double quotes. Backslashes have no meaning here, and a
// missing quote gives the same empty result as an empty pair.
std::string UtilBase::Apostrophies(const std::string& text) {
  size_t open = text.find('"');
  if (open == std::string::npos) return {};
  size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

std::string UtilBase::FolderPath(const char* path, char separator) {
  if (!path) return {};
  const char* last = std::strrchr(path, separator);
  // The separator stays in the result: "/opt/a/b.so" gives "/opt/a/". A path without one gives
  // empty text.
  return last ? std::string(path, last + 1) : std::string();
}

std::string UtilBase::FolderPath(const wchar_t* path, wchar_t separator) {
  if (!path) return {};
  const wchar_t* last = std::wcsrchr(path, separator);
  if (!last) return {};
  return WideChar2String(std::wstring(path, last + 1), "UTF-8");
}

bool UtilBase::SaveToFile(const std::string& path, const std::string& content) {
  try {
    jvo::ReplacingFile::Write(path, content.data(), content.size(), true);
  } catch (const jvo::FileError&) {
    return false;
  }
  return true;
}

// Joins the words of the file without the white space between them, so "ab cd\n" is loaded as
// "abcd". The output is cleared first and stays empty when reading fails.
bool UtilBase::LoadFile(const std::string& path, std::string& out) {
  out.clear();
  // A text of words: one of 16 MiB is none.
  std::string text;
  if (!jvo::ReadNamedFile(path, 16 << 20, text)) return false;
  std::istringstream file(text);
  std::string word;
  while (file >> word) out += word;
  return true;
}

// Keeps the last bytes of a file that has grown past the limit. With 1000 bytes and a limit of
// 300, reading starts at offset 700. A file within the limit is left as it is and counts as
// success.
bool UtilBase::ShrinkBinaryFile(const std::string& path, unsigned long largest) {
  if (path.empty()) return false;
  std::string tail;
  {
    // A regular file only: a FIFO is not waited for, a device not read.
    const jvo::NamedFile in(path, UINT64_MAX);
    if (!in) return false;
    const uint64_t size = in.Size();
    if (size <= largest) return true;
    tail.resize(largest);
    for (size_t done = 0; done < largest;) {
      // One read may bring fewer bytes than asked for, so the offset moves on by what has arrived.
      // An early end, as when the file shrinks meanwhile, gives up before anything is written.
      const ssize_t n = pread(in.Descriptor(), &tail[done], largest - done, static_cast<off_t>(size - largest + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  // The tail takes the file's place only when it is complete: a failed write keeps the whole log.
  return SaveToFile(path, tail);
}

}  // namespace hostutil
}  // namespace jvo

namespace JVOFERROWHOST_NAMESPACE {

namespace {
// The environment word this build was made for.
const char kBuildEnvironment[] = "product";
}  // namespace

std::string TUtil::GetManifestFilePathFromRegistry(browser) { return {}; }

int TUtil::GetHostEnvironment() {
  const std::string word = kBuildEnvironment;
  if (word == "noupgrade") return 0;
  if (word == "test") return 2;
  if (word == "development") return 3;
  // Words not listed above, "product" among them, give 1.
  return 1;
}

}  // namespace JVOFERROWHOST_NAMESPACE
