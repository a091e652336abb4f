// The file back-end of the logging table: each logger appends one line per message to the
// configured file, "2024-05-01 12:00:00,042 [pid-tid] LEVEL logger - text". The host, the
// plug-in and the card manager write their log files with it.
#pragma once

#include <cstdint>
#include <string>

#include "jvo/LogHelper.h"

class JVO_LogImpl_SimpleFile {
 public:
  // A logger at level n writes levels 1 to n; 0 writes nothing.
  enum LogLevel : int { Off = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5 };

  // Sets the file and level of loggers created from now on; a level other than 0 also names
  // the locale whose code set encodes the wide lines ("" the environment's; a character it has
  // not is written as '?'). The process's locale stays as it is: the lines are converted in a
  // locale object of their own. Each line is written whole, with other processes appending to
  // the same file (jvo/host/SharedLogFile.h). keep, when not 0: the file is cut to its last keep
  // bytes now, from the start of a line, and again whenever it grows past twice that.
  static void Configure(const char* file, LogLevel level, const char* locale, unsigned long keep = 0);
  // Fills the first twelve entries with this back-end's callbacks; ReadLogString stays null.
  static void GetInterface(JVO_LogInterface* table);

  explicit JVO_LogImpl_SimpleFile(const wchar_t* name);
  ~JVO_LogImpl_SimpleFile();
  JVO_LogImpl_SimpleFile(const JVO_LogImpl_SimpleFile&) = delete;
  JVO_LogImpl_SimpleFile& operator=(const JVO_LogImpl_SimpleFile&) = delete;

  // The record of a handle this back-end handed out and has not destroyed; else null.
  static JVO_LogImpl_SimpleFile* FromHandle(HLOGGER handle);
  HLOGGER ToHandle() const;
  bool IsLevel(LogLevel level) const { return m_level >= level; }
  // Appends one line when the logger's level is at least the message's.
  void Write(LogLevel level, const wchar_t* text) const;

 private:
  uint64_t m_sizeTag;
  uint64_t m_magic;
  LogLevel m_level;
  std::string m_file;
  unsigned long m_keep = 0;
  std::wstring m_name;
};
