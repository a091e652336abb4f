// The plug-in's one exception type: a code (11001-11010), the thrower's message and the code's
// text. Each construction logs one ERROR line under "AxException".
#pragma once

#include <memory>
#include <string>

#include "jvo/plugin/PluginLog.h"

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
