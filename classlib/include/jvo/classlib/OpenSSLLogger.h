// The per-class logger of the crypto, time-stamp and OCSP class libraries,
// written once: a JVO_LogHelper under the library's root name that can also
// log OpenSSL's error queue.
//
// Each library names its own through a tag:
//
//   struct Tag {
//     using String = ...;                   // the library's StlString
//     using WString = ...;                  // the library's StlStringW
//     static const wchar_t* RootName();     // "JVOCrypt2"
//     static JVO_LogDomain& Domain();       // where its loggers live
//   };
//   using CryptLogger = JVOClassLib::BasicLogger<CryptLoggerTag>;
//
// A class that logs nothing takes SilentLogger in its place.
#pragma once

#include "jvo/LogHelper.h"

namespace JVOClassLib {

// Writes text, " openssl errors:" and OpenSSL's error queue as one ERROR
// message of log, then empties the queue (also when nothing was written,
// as for an empty text).
void LogOpenSSLErrors(const JVO_LogHelper& log, const char* text);

template <class Tag>
class BasicLogger : public JVO_LogHelper {
 public:
  explicit BasicLogger(const wchar_t* component) : JVO_LogHelper(component, Tag::Domain()) {}
  explicit BasicLogger(const typename Tag::WString& component) : BasicLogger(component.c_str()) {}

  // Installs the table and the library's root name; always 1.
  static int Initialize(const JVO_LogInterface* table) {
    Tag::Domain().InitInterface(table);
    Tag::Domain().InitRootName(Tag::RootName());
    return 1;
  }

  // Callers check IsError() first and raise right after.
  void ErrorsOpenSSL(const typename Tag::String& text) const { LogOpenSSLErrors(*this, text.c_str()); }
};

// The logger of a class that logs nothing: every level reports disabled and
// writes nothing, so a design written over a logger serves it unchanged.
class SilentLogger {
 public:
  explicit SilentLogger(const wchar_t*) {}

  int IsError() const { return 0; }
  int IsWarning() const { return 0; }
  int IsInfo() const { return 0; }
  int IsDebug() const { return 0; }
  void Error(const wchar_t*) const {}
  void Warning(const wchar_t*) const {}
  void Info(const wchar_t*) const {}
  void Debug(const wchar_t*) const {}
  template <class... Args>
  void InfoFormat(const wchar_t*, Args...) const {}
  template <class... Args>
  void DebugFormat(const wchar_t*, Args...) const {}
  template <class String>
  void ErrorsOpenSSL(const String&) const {}
};

}  // namespace JVOClassLib
