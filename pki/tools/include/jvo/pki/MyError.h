// The PKI library's error and log collector: one wide text of lines, shared by the whole process
// through g_MyError. Lines below the level threshold are dropped. The text keeps the newest lines
// within kMaxText characters (older ones are dropped as new ones come; the newest line is kept
// whole); its owners may also replace or clear it.
//
// A line: "<file>:<line> (MyError:<level*1000000+code>) (LastError:<hex>) (errno:<hex>) <text>".
#pragma once

#include <cstddef>
#include <string>

namespace JVOPkiLib {

class CMyError {
 public:
  // The most the collected lines hold, in characters (a refused JSON request adds about 110).
  static constexpr size_t kMaxText = 64 * 1024;

  CMyError() : levelThreshold(0) {}
  virtual ~CMyError() {}

  // Adds a line with errno as the last-error and errno values to g_MyError, whatever object it
  // is called on.
  int AddLineLevel(int level, int code, const wchar_t* text, const char* file, int line);

  int AddLine(std::wstring text, int level, const char* file, int line, int code,
              unsigned long lastError, int errnoValue);
  int AddLine(std::wstring text, const char* file, int line, int code, unsigned long lastError,
              int errnoValue);
  int AddLine(std::wstring text);

  // Nothing when level is below levelThreshold.
  int AddString(std::wstring text, int level, const char* file, int line, int code,
                unsigned long lastError, int errnoValue);
  int AddString(std::wstring text, const char* file, int line, int number,
                unsigned long lastError, int errnoValue);
  // Appends text unchanged, then drops the oldest lines beyond kMaxText.
  int AddString(std::wstring text);

  std::wstring text;
  int levelThreshold;
};

extern CMyError g_MyError;

}  // namespace JVOPkiLib
