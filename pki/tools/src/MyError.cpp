/*
 * Collects diagnostic lines in one global text buffer. The overloads hand on to one another until
 * the single-argument AddString appends the text and trims the buffer from the front. On the way
 * the longer ones prefix file, line, number, last-error and errno values, and those that take a
 * level drop messages below levelThreshold.
 */
#include "jvo/pki/MyError.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "jvo/pki/Util.h"

namespace JVOPkiLib {

CMyError g_MyError;

int CMyError::AddLineLevel(int level, int code, const wchar_t* text, const char* file, int line) {
  // Read before anything else and put back at the end, so logging leaves the caller's last-error
  // value as it was.
  const int saved = GetLastError();
  const int result =
      g_MyError.AddLine(text ? text : L"", level, file, line, code, static_cast<unsigned long>(saved), errno);
  SetLastError(saved);
  return result;
}

int CMyError::AddLine(std::wstring text, int level, const char* file, int line, int code,
                      unsigned long lastError, int errnoValue) {
  return AddString(text + L"\n", level, file, line, code, lastError, errnoValue);
}

int CMyError::AddLine(std::wstring text, const char* file, int line, int code,
                      unsigned long lastError, int errnoValue) {
  return AddString(text + L"\n", file, line, code, lastError, errnoValue);
}

int CMyError::AddLine(std::wstring text) { return AddString(text + L"\n"); }

int CMyError::AddString(std::wstring text, int level, const char* file, int line, int code,
                        unsigned long lastError, int errnoValue) {
  // A dropped message returns 1, just like a stored one.
  if (level < levelThreshold) return 1;
  // 32-bit arithmetic, wrapping as the stored number always has.
  const int number = static_cast<int>(static_cast<unsigned>(level) * 1000000u + static_cast<unsigned>(code));
  // Level 3 with code 42 arrives here as 3000042.
  return AddString(text, file, line, number, lastError, errnoValue);
}

int CMyError::AddString(std::wstring text, const char* file, int line, int number,
                        unsigned long lastError, int errnoValue) {
  std::wostringstream out;
  if (file) {
    for (const char* p = file; *p; ++p) out << static_cast<wchar_t>(static_cast<unsigned char>(*p));
  }
  out << L":" << line << L" (MyError:" << number << L") (LastError:" << std::hex << lastError
      << L") (errno:" << static_cast<unsigned>(errnoValue) << L") " << text;
  return AddString(out.str());
}

int CMyError::AddString(std::wstring text) {
  this->text += text;
  // The newest whole lines that fit kMaxText; the newest line stays whole even when longer.
  if (this->text.size() > kMaxText) {
    // Starting one character before the kept tail finds a break exactly at the limit: with 12
    // characters and a limit of 10, a newline at index 1 drops two.
    size_t cut = this->text.find(L'\n', this->text.size() - kMaxText - 1);
    // A break at the very end would erase everything, so the search goes back to the one before
    // the newest line.
    if (cut == std::wstring::npos || cut + 1 == this->text.size()) cut = this->text.rfind(L'\n', this->text.size() - 2);
    if (cut != std::wstring::npos) this->text.erase(0, cut + 1);
  }
  return 1;
}

}  // namespace JVOPkiLib
