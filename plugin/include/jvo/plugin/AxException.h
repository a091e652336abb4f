// The plug-in's one exception type: a code (AxErrorCode), the thrower's message and the code's
// text. Each construction logs one ERROR line under "AxException".
#pragma once

#include <memory>
#include <string>

#include "jvo/plugin/PluginLog.h"

// The plug-in's error codes; the numbers are what the page receives. The codes up to
// AX_BAD_DIRECTIVE_FORMAT have their text in the error table (AxException.cpp), the others
// "Unspecified error".
enum AxErrorCode : int {
  AX_OK = 0,
  AX_HOST_PATH_FAILED = 11001,
  AX_LOG_PATH_FAILED = 11002,
  AX_PIPE_FAILED = 11003,  // creating the pipes to the host or starting it
  AX_MUTEX_FAILED = 11004,
  AX_INTEGRITY_LEVEL_WRONG = 11005,
  AX_HOST_IO_FAILED = 11006,        // reading from the host; also a directive the plug-in does not handle
  AX_BAD_DIRECTIVE_FORMAT = 11007,  // a malformed message, directive or cookie request
  AX_COOKIE_FAILED = 11008,         // a cookie that cannot be retrieved
  AX_JSON_PARSE_FAILED = 11009,
  AX_OTHER_FAILURE = 11010,  // any other exception
};

class AxException {
 public:
  // A null message counts as empty.
  AxException(int code, const char* message);
  AxException(const AxException& other);
  AxException& operator=(const AxException&) = delete;
  virtual ~AxException();

  [[noreturn]] static void Throw(int code, const char* message);
  [[noreturn]] static void Throw(int code, const std::string& message) { Throw(code, message.c_str()); }
  // A new copy of the table text (delete[] it); "Unspecified error" for codes not in the table.
  static char* GetInternalErrorDescription(int code);

  int GetCode() const { return m_code; }
  const std::string& GetMessage() const { return m_message; }
  // "Description: <text>   Message: <message>" (the message part only when there is one).
  std::string GetErrorString() const;
  // Base64 of "AxExtension: " and the error string: what the page receives.
  std::string GetErrorStringInBase64() const;

 private:
  int m_code;
  std::string m_message;
  char* m_description;
  std::unique_ptr<jvo::plugin::JVO_LogHelper> m_log;
};

// Browser cookies through the browser's cookie service.
namespace FB {
class BrowserHost;
}
class Cookies {
 public:
  // The value of the first cookie of that name the browser holds for the URL; false (value
  // unchanged) when there is none or the browser gives none.
  static bool GetCookie(const FB::BrowserHost& host, const std::string& url, const std::string& name,
                        std::string& value);
};
