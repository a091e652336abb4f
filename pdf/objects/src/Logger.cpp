#include "jvo/pdf/Logger.h"

#include <langinfo.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "jvo/pdf/StringUtils.h"

namespace JVOPDFCoreLib {

namespace {

// Bumped by every installation; 0 means "never looked at" for ClassLogger.
std::atomic<unsigned> g_generation{1};

const size_t kFormatLimit = 8192;

}  // namespace

JVO_LogDomain& LogDomain() {
  // Never destroyed: loggers of static objects may outlive ordinary statics.
  static JVO_LogDomain* domain = new JVO_LogDomain();
  return *domain;
}

void InstallLogging(const JVO_LogInterface* table, const wchar_t* rootName) {
  LogDomain().InitInterface(table);
  if (rootName && *rootName) LogDomain().InitRootName(rootName);
  g_generation.fetch_add(1);
}

Logger::Logger(const std::wstring& name) : m_helper(name.c_str(), LogDomain()) {}

bool Logger::IsFatalEnabled() const { return m_helper.IsFatal() == 1; }
bool Logger::IsErrorEnabled() const { return m_helper.IsError() == 1; }
bool Logger::IsWarnEnabled() const { return m_helper.IsWarning() == 1; }
bool Logger::IsInfoEnabled() const { return m_helper.IsInfo() == 1; }
bool Logger::IsDebugEnabled() const { return m_helper.IsDebug() == 1; }

bool Logger::IsEnabled(logLevel level) const {
  switch (level) {
    case eDebug: return IsDebugEnabled();
    case eInfo: return IsInfoEnabled();
    case eWarn: return IsWarnEnabled();
    case eError: return IsErrorEnabled();
    case eFatal: return IsFatalEnabled();
  }
  return false;
}

void Logger::Log(logLevel level, const std::wstring& text) {
  switch (level) {
    case eDebug:
      if (IsDebugEnabled()) m_helper.Debug(text.c_str());
      break;
    case eInfo:
      if (IsInfoEnabled()) m_helper.Info(text.c_str());
      break;
    case eWarn:
      if (IsWarnEnabled()) m_helper.Warning(text.c_str());
      break;
    case eError:
      if (IsErrorEnabled()) m_helper.Error(text.c_str());
      break;
    case eFatal:
      if (IsFatalEnabled()) m_helper.Fatal(text.c_str());
      break;
  }
}

void Logger::Log(logLevel level, const std::string& text) {
  // Converted only when the level is on: the narrow text is in the locale's code set.
  if (!IsEnabled(level)) return;
  Log(level, StringUtils::MultiByte2WideChar(text, nl_langinfo(CODESET)));
}

#define JVO_PDF_LOGGER_LEVEL(Name, level)                                     \
  void Logger::Name(const std::wstring& text) { Log(level, text); }         \
  void Logger::Name(const std::string& text) { Log(level, text); }
JVO_PDF_LOGGER_LEVEL(Fatal, eFatal)
JVO_PDF_LOGGER_LEVEL(Error, eError)
JVO_PDF_LOGGER_LEVEL(Warn, eWarn)
JVO_PDF_LOGGER_LEVEL(Info, eInfo)
JVO_PDF_LOGGER_LEVEL(Debug, eDebug)
#undef JVO_PDF_LOGGER_LEVEL

namespace {

int FormatInto(char* buf, size_t size, const char* format, va_list args) {
  return std::vsnprintf(buf, size, format, args);
}

int FormatInto(wchar_t* buf, size_t size, const wchar_t* format, va_list args) {
  // A text longer than the limit is cut (vswprintf reports -1 then).
  return std::vswprintf(buf, size, format, args);
}

// Formats into a buffer of 8193 characters with the limit 8192; longer texts are cut.
template <typename Char>
std::basic_string<Char> FormatLimited(const Char* format, va_list args) {
  std::vector<Char> buf(kFormatLimit + 1, 0);
  FormatInto(buf.data(), kFormatLimit, format, args);
  buf[kFormatLimit] = 0;
  return std::basic_string<Char>(buf.data());
}

}  // namespace

bool Logger::Logf(logLevel level, const char* format, ...) {
  if (!format) return false;
  if (!IsEnabled(level)) return true;
  va_list args;
  va_start(args, format);
  std::string text = FormatLimited(format, args);
  va_end(args);
  Log(level, text);
  return true;
}

bool Logger::Logf(logLevel level, const wchar_t* format, ...) {
  if (!format) return false;
  if (!IsEnabled(level)) return true;
  va_list args;
  va_start(args, format);
  std::wstring text = FormatLimited(format, args);
  va_end(args);
  Log(level, text);
  return true;
}

std::shared_ptr<Logger> ClassLogger::Get() {
  unsigned current = g_generation.load();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_logger || m_generation != current) {
    m_logger = std::make_shared<Logger>(m_name);
    m_generation = current;
  }
  return m_logger;
}

}  // namespace JVOPDFCoreLib
