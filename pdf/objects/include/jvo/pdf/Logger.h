// Per-class loggers of the PDF core over its own logging domain.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "jvo/LogHelper.h"

namespace JVOPDFCoreLib {

// The PDF core keeps its logging state (table and root name) apart from the
// other libraries of the process.
JVO_LogDomain& LogDomain();

// Installs the back-end table (null clears it) and, when rootName is neither
// null nor empty, the root name. Loggers created afterwards use them; shared
// class loggers (ClassLogger) pick them up at their next use.
void InstallLogging(const JVO_LogInterface* table, const wchar_t* rootName);

class Logger {
 public:
  // Back-end order is the reverse of this numbering.
  enum logLevel { eDebug = 1, eInfo = 2, eWarn = 3, eError = 4, eFatal = 5 };

  explicit Logger(const std::wstring& name);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Fatal(const std::wstring& text);
  void Fatal(const std::string& text);
  void Error(const std::wstring& text);
  void Error(const std::string& text);
  void Warn(const std::wstring& text);
  void Warn(const std::string& text);
  void Info(const std::wstring& text);
  void Info(const std::string& text);
  void Debug(const std::wstring& text);
  void Debug(const std::string& text);

  void Log(logLevel level, const std::string& text);
  void Log(logLevel level, const std::wstring& text);
  // printf-style; false (and nothing logged) for a null format.
  bool Logf(logLevel level, const char* format, ...);
  bool Logf(logLevel level, const wchar_t* format, ...);

  bool IsFatalEnabled() const;
  bool IsErrorEnabled() const;
  bool IsWarnEnabled() const;
  bool IsInfoEnabled() const;
  bool IsDebugEnabled() const;
  bool IsEnabled(logLevel level) const;

 private:
  JVO_LogHelper m_helper;
};

// One logger shared by every object of a class (exceptions are built on hot
// paths, so they must not create a back-end logger each). It is re-created
// after InstallLogging so that it always logs through the installed table.
class ClassLogger {
 public:
  explicit ClassLogger(const wchar_t* name) : m_name(name) {}
  ClassLogger(const ClassLogger&) = delete;
  ClassLogger& operator=(const ClassLogger&) = delete;

  std::shared_ptr<Logger> Get();

 private:
  std::wstring m_name;
  std::mutex m_mutex;
  unsigned m_generation = 0;
  std::shared_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
