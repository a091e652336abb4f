// A logging back-end for tests that records every call it receives.
#pragma once

#include <string>
#include <vector>

#include "jvo/LogHelper.h"

namespace jvo_testkit {

struct LogRecord {
  std::wstring logger;  // full logger name
  int level;            // 1 FATAL .. 5 DEBUG
  std::wstring text;
};

// Process-wide recorder (the callback table has no user pointer).
class RecordingLog {
 public:
  // The table to install; every level is enabled up to maxLevel.
  static const JVO_LogInterface* Table();
  static void SetMaxLevel(int level);
  static std::vector<LogRecord> Records();
  static std::vector<std::wstring> CreatedNames();
  static int LiveLoggers();
  static void Clear();
  // Text of all records joined by newlines, as UTF-8.
  static std::string Dump();
};

}  // namespace jvo_testkit
