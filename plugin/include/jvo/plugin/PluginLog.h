// The plug-in's logging: its own logging domain (a 10240-character formatting buffer; a text
// that does not fit is cut to 10215 characters and "...(message too long)"), its utility class
// with the logging set-up, and the JVO_Logger wrapper.
#pragma once

#include <string>

#include "jvo/LogHelper.h"
#include "jvo/host/UtilVariants.h"

namespace jvo {
namespace plugin {

JVO_LogDomain& LogDomain();

class JVO_LogHelper : public ::JVO_LogHelper {
 public:
  explicit JVO_LogHelper(const wchar_t* component) : ::JVO_LogHelper(component, LogDomain()) {}
  // The plug-in's helpers copy all thirteen entries.
  static void InitInterface(const JVO_LogInterface* table) { LogDomain().InitInterface(table, 13); }
  static void InitRootName(const wchar_t* name) { LogDomain().InitRootName(name); }
};

// Owns one helper of the plug-in's domain. Nothing in the plug-in uses it.
class JVO_Logger {
 public:
  explicit JVO_Logger(const wchar_t* name) : m_log(name) {}
  explicit JVO_Logger(const std::wstring& name) : m_log(name.c_str()) {}
  const JVO_LogHelper& Log() const { return m_log; }
  // Installs the table, the root name "JVOFerrow ActiveX" and a new process-wide g_Log named
  // ".JVOFerrow ActiveX"; always true.
  static bool Initialize(const JVO_LogInterface* table);
  static JVO_LogHelper& g_Log();

 private:
  JVO_LogHelper m_log;
};

}  // namespace plugin
}  // namespace jvo

// The plug-in's utility class: the host's helpers and the logging set-up.
class TUtil : public jvo::hostutil::PluginUtil {
 public:
  // Cuts the file to its last 50000 bytes, fills the table with the file back-end, configures
  // it with the path at level 5 and installs the table and the root name "JVOFerrowPlugin".
  static void SetLoggingFramework(void* table, const std::string& path);
};
