// The card manager's logging back-end: every accepted message is appended as one line to a
// text kept in memory for the life of the process, and printed to standard output as well when
// console output is on. Same line layout as the file back-end, with two blanks before "[" in
// the kept text.
#pragma once

#include <cstdint>
#include <string>

#include "jvo/LogInterface.h"

class JVO_LogImpl_Console {
 public:
  // A logger at level n accepts levels 1 to n; 0 accepts nothing.
  enum LogLevel : int { Off = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5 };

  // Level and console output of loggers created from now on; a level other than 0 also names
  // the locale whose code set encodes console lines, "C.UTF-8" when the system lacks it. The
  // process's locale stays as it is: the lines are converted in a locale object of their own.
  static void Configure(LogLevel level, const char* locale, int consoleOut);
  // Fills all thirteen entries, ReadLogString included.
  static void GetInterface(JVO_LogInterface* table);

  explicit JVO_LogImpl_Console(const wchar_t* name);
  ~JVO_LogImpl_Console();
  JVO_LogImpl_Console(const JVO_LogImpl_Console&) = delete;
  JVO_LogImpl_Console& operator=(const JVO_LogImpl_Console&) = delete;

  // The record of a live handle of this back-end; null otherwise.
  static JVO_LogImpl_Console* FromHandle(HLOGGER handle);
  HLOGGER ToHandle() const;
  bool IsLevel(LogLevel level) const { return m_level >= level; }
  void Write(LogLevel level, const wchar_t* text) const;
  // The collected log (valid until the next message is written).
  static void ReadLog(wchar_t** out);

 private:
  uint64_t m_sizeTag;
  uint64_t m_magic;
  LogLevel m_level;
  std::wstring m_name;
};
