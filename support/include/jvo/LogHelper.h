// Per-component logger over a callback table that a program installs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>

#include "jvo/LogInterface.h"

// How a formatted message that does not fit into the buffer is logged.
enum class JVO_LogOverflow {
  Replace,   // the constant text "Message too long."
  Truncate,  // the first part of the text followed by "...(message too long)"
};

// The process-wide state of one library's loggers: the installed table and
// the root name, guarded by one mutex. Most libraries share the default
// domain; a library that keeps its own logging state owns a domain of its own.
class JVO_LogDomain {
 public:
  struct Settings {
    size_t bufferChars = 1024;                        // formatting buffer, NUL included
    JVO_LogOverflow overflow = JVO_LogOverflow::Replace;
    size_t truncateKeep = 999;                        // Truncate: characters kept
    size_t truncateKeepDebug = 999;                   // Truncate: characters kept at DEBUG
    bool debugSuffix = true;                          // Truncate: DEBUG gets the suffix too
    bool emptyIsOverflow = false;                     // an empty result counts as not fitting

    // The rules of each program's build of the helper.
    // The PKI and signing libraries, the card manager and the PIN-dialog library: 1024
    // characters, "Message too long." in place of a text that does not fit, an empty text kept.
    static Settings Library() { return Settings(); }
    static Settings CardManager() { return Library(); }
    // The native-messaging host: 1024 characters; a text that does not fit, or an empty one,
    // is cut to 999 characters and "...(message too long)", at DEBUG to 1000 without suffix.
    static Settings NativeHost();
    // The browser plug-in: 10240 characters; cut to 10215 and "...(message too long)" at
    // every level, an empty text included.
    static Settings Plugin();
  };

  JVO_LogDomain();
  explicit JVO_LogDomain(const Settings& settings);
  JVO_LogDomain(const JVO_LogDomain&) = delete;
  JVO_LogDomain& operator=(const JVO_LogDomain&) = delete;

  // Copies the first `entries` (12 or 13) slots of *fn; null clears the table.
  void InitInterface(const JVO_LogInterface* fn, int entries = 12);
  // Sets the root name; null or empty clears it.
  void InitRootName(const wchar_t* name);

  const Settings& GetSettings() const { return m_settings; }

 private:
  friend class JVO_LogHelper;
  // Copies the table and the root name under the lock.
  void Snapshot(JVO_LogInterface* fn, std::wstring* root) const;

  Settings m_settings;
  mutable std::mutex m_mutex;
  JVO_LogInterface m_fn;
  std::wstring m_rootName;
};

// The domain of the PKI and signing libraries' shared code.
JVO_LogDomain& JVO_LogDefaultDomain();

class JVO_LogHelper {
 public:
  // Act on the default domain.
  static void InitInterface(const JVO_LogInterface* fn, int entries = 12);
  static void InitRootName(const wchar_t* name);

  explicit JVO_LogHelper(const wchar_t* component, JVO_LogDomain& domain = JVO_LogDefaultDomain());
  ~JVO_LogHelper();
  JVO_LogHelper(const JVO_LogHelper&) = delete;
  JVO_LogHelper& operator=(const JVO_LogHelper&) = delete;

  int IsFatal() const;
  int IsError() const;
  int IsWarning() const;
  int IsInfo() const;
  int IsDebug() const;
  int IsDebugSecret() const { return 0; }

  void Fatal(const wchar_t* text) const;
  void Error(const wchar_t* text) const;
  void Warning(const wchar_t* text) const;
  void Info(const wchar_t* text) const;
  void Debug(const wchar_t* text) const;
  void DebugSecret(const wchar_t*) const {}

  void FatalFormat(const wchar_t* format, ...) const;
  void ErrorFormat(const wchar_t* format, ...) const;
  void WarningFormat(const wchar_t* format, ...) const;
  void InfoFormat(const wchar_t* format, ...) const;
  void DebugFormat(const wchar_t* format, ...) const;
  void DebugSecretFormat(const wchar_t*, ...) const {}

  void ReadLogString(wchar_t** out) const;

  // True when the logger is bound to a back-end logger.
  bool IsBound() const { return m_handle != nullptr; }

 private:
  typedef void (*Writer)(HLOGGER, const wchar_t*);
  void WriteFormatted(Writer writer, bool debug, const wchar_t* format, va_list args) const;

  HLOGGER m_handle = nullptr;
  JVO_LogInterface m_fn;
  const JVO_LogDomain::Settings* m_settings;
};
