// The host's one exception type: a host error code (10001 upward), the raiser's message and
// the code's text from the host's error table. Not derived from std::exception: it travels to
// the program's entry, which sends it to the caller as the error message.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

// A text the caller sent, as a message repeats it: its first kEchoCharacters characters, then
// "…" when there are more; control characters and the formatting characters that reorder or
// hide text (bidirectional embeddings, overrides and isolates, marks, zero-width characters,
// line and paragraph separators, tags) written as \uXXXX (two for a character above U+FFFF),
// bytes that are not UTF-8 as \xNN.
constexpr size_t kEchoCharacters = 256;
std::string EchoText(const std::string& text);

class HostException {
 public:
  // Logs "Description: <text>. Message: <message>" at ERROR. A null message means none.
  HostException(int code, const char* message);
  HostException(int code, const std::string& message);
  HostException(const HostException& other);
  HostException& operator=(const HostException& other);
  virtual ~HostException();

  [[noreturn]] static void Throw(int code, const char* message);
  [[noreturn]] static void Throw(int code, const std::string& message);

  int GetCode() const { return m_code; }
  const std::string& GetMessage() const { return m_message; }
  const std::string& GetDescription() const { return m_description; }

  // "Description: " and the text, three spaces, then "Message: " and the message when there
  // is one.
  std::string GetErrorString() const;
  std::string GetErrorStringInBase64() const;

  // The table text of a code; "Unspecified error" for a code the table lacks.
  static std::string GetInternalErrorDescription(int code);

 private:
  int m_code;
  std::string m_message;
  std::string m_description;
  std::unique_ptr<JVO_LogHelper> m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
