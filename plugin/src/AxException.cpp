/*
 * Turns error codes into exceptions with readable text, and picks one named cookie out of the
 * browser's cookie text. AxException::Throw builds an exception, which logs itself, and throws a
 * silent copy; the catcher then asks for the text plain or in Base64. Each exception object owns a
 * separate heap copy of its description.
 */
#include "jvo/plugin/AxException.h"

#include <cstring>

#include "jvo/plugin/kit/Kit.h"

namespace {

struct ErrorText {
  AxErrorCode code;
  const char* text;
};

// A code without a row, such as AX_COOKIE_FAILED, is described as "Unspecified error"; the message
// then has to carry the detail.
const ErrorText kErrorTable[] = {
    {AX_OK, "No error."},
    {AX_HOST_PATH_FAILED, "Unable to get Host path."},
    {AX_LOG_PATH_FAILED, "Error when getting log path."},
    {AX_PIPE_FAILED, "Error when creating pipe."},
    {AX_MUTEX_FAILED, "Error when working with mutex."},
    {AX_INTEGRITY_LEVEL_WRONG, "Wrong IE integrity level or Protected Mode."},
    {AX_HOST_IO_FAILED, "Error when reading or writing message from or to the Host."},
    {AX_BAD_DIRECTIVE_FORMAT, "Wrong format of Directive message."},
};

std::wstring AxWide(const std::string& text) { return TUtil::MultiByte2WideChar(text, "UTF-8"); }

}  // namespace

// The result is a new[] array that the caller must delete[]. The search runs through the whole
// table, so with duplicate codes the last row would win.
char* AxException::GetInternalErrorDescription(int code) {
  const char* text = "Unspecified error";
  for (const ErrorText& e : kErrorTable) {
    if (e.code == code) text = e.text;
  }
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}

// A null message is stored as empty text. Building the object writes the error to the log, so it
// should be built once per failure.
AxException::AxException(int code, const char* message)
    : m_code(code),
      m_message(message ? message : ""),
      m_description(GetInternalErrorDescription(code)),
      m_log(new jvo::plugin::JVO_LogHelper(L"AxException")) {
  m_log->ErrorFormat(L"Description: %ls. Message: %ls", AxWide(m_description).c_str(), AxWide(m_message).c_str());
}

// The copy made for throwing logs nothing.
AxException::AxException(const AxException& other)
    : m_code(other.m_code),
      m_message(other.m_message),
      m_description(GetInternalErrorDescription(other.m_code)),
      m_log(new jvo::plugin::JVO_LogHelper(L"AxException")) {}

// Matches the new[] in GetInternalErrorDescription. The copy constructor makes its own array, so
// no two objects free the same one.
AxException::~AxException() { delete[] m_description; }

// The named object logs; the thrown one comes from the copy constructor, so a failure appears in
// the log once.
void AxException::Throw(int code, const char* message) {
  AxException e(code, message);
  throw AxException(e);
}

// For AX_PIPE_FAILED with message "x" this gives "Description: Error when creating pipe.
// Message: x". With an empty message the three spaces remain at the end.
std::string AxException::GetErrorString() const {
  std::string text;
  if (m_description) text = std::string("Description: ") + m_description;
  if (!text.empty()) text += "   ";
  if (!m_message.empty()) text += "Message: " + m_message;
  return text;
}

std::string AxException::GetErrorStringInBase64() const {
  const std::string text = "AxExtension: " + GetErrorString();
  return TUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

// value is written only on a match. False means either that the browser gave no cookies or that
// the name is not among them.
bool Cookies::GetCookie(const FB::BrowserHost& host, const std::string& url, const std::string& name,
                        std::string& value) {
  std::string cookies;
  if (!host.GetCookies(url, cookies)) return false;
  // RFC 6265 5.4: "name=value" pairs joined by "; ", in the browser's order.
  size_t start = 0;
  while (start < cookies.size()) {
    size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(start, end - start);
    const size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? "" : pair.substr(first);
    const size_t equals = pair.find('=');
    // The whole name must match: looking for "b" in "a=1; bc=2; b=3" passes over "bc" and yields
    // "3". The split is at the first "=", so "t=a=b" has the value "a=b", and of duplicate names
    // the first wins.
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size()) {
      value = pair.substr(equals + 1);
      return true;
    }
    // After the last pair end is the text's size, so start moves past it and the loop stops.
    start = end + 1;
  }
  return false;
}
