#include "jvo/host/HostException.h"

#include <cstdint>
#include <cstdio>

#include "jvo/host/TUtil.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

struct ErrorText {
  int code;
  const char* text;
};

// Texts exactly as callers have always received them, misspellings included.
const ErrorText kErrorTable[] = {
    {0, "No error."},
    {10001, "Memory not allocated. Out of Memory."},
    {10002, "More allocated memory neeeded copy data."},
    {10003, "Unknown error."},
    {10004, "Error when reading from STDIN."},
    {10005, "Unknown message type occured."},
    {10006, "Error when loading DLL."},
    {10007, "Error when loading function from the application."},
    {10008, "Error when loading function from the library."},
    {10009, "Error bad parameter occured."},
    {10010, "Internal error occured."},
    {10011, "Error when loading file."},
    {10012, "Error when parsing JSON"},
    {10013, "Unknown atomic type occured."},
    {10014, "Unexpected confirm message."},
    {10015, "Unable to load library from the given URL."},
    {10016, "Error occured when uninitializing library."},
    {10017, "Error when accessing registry content."},
    {10018, "Error when deleting manifest before upgrade."},
    {10019, "Unable to download the file from the server."},
    {10020, "Wrong download URL of the file."},
    {10021, "Timeout when downloading the file."},
    {10022, "Downloading of the file aborted."},
    {10023, "Unable to connect to server with the file."},
    {10024, "URL with the file unavailable."},
    {10025, "Invalid response from the server when downloading the file."},
    {10026, "Error when processing redirection to another URL."},
    {10027, "Unable to parse the library config file."},
    {10028, "Invalid format of the library config file."},
    {10029, "Unable to get corresponding platform configuration from the library config file."},
    {10030, "Error when verifying the calling extension ID."},
    {10031, "Unable to parse signed config file of the library."},
    {10032, "Unable to verify signature of the config file for the library."},
    {10033, "Unable to create demanded folder structure when downloading library."},
    {10034, "Unable to create demanded file when downloading library."},
    {10035, "Unable to delete directory."},
    {10036, "Error when creating path."},
    {10037, "Library files does not correspond to the expected."},
    {10038, "Unable to compute library file hash."},
    {10039, "Error when extraction zib package of library files."},
    {10040, "Unable to create CInvoke context structure."},
    {10041, "Unable to delete CInvoke context structure."},
    {10042, "Unable to create CInvoke library structure."},
    {10043, "Unable to delete CInvoke library structure."},
    {10044, "Unable to create CInvoke function entrypoint structure."},
    {10045, "Unable to create CInvoke function structure."},
    {10046, "Unable to invoke function through CInvoke."},
    {10047, "Unknown base data type when parsing function parameters to CInvoke call."},
    {10048, "Unable to parse data type when parsing function parameters to CInvoke call."},
    {10049, "Unable to get array length when parsign function parametesrs to CInvoke call."},
    {10050,
     "Expected array value according the parameter definition, but it is not. When trying to "
     "initialize values to CInvoke call."},
    {10051, "Parameter value is empty when trying to initialize values to CInvoke call."},
    {10052,
     "Expected string value according the parameter definition, but it is not. When trying to "
     "initialize values to CInvoke call."},
    {10053, "Unable to parse output type of the function which shoud be call through CInvoke."},
    {10054, "Unable to add libraries directory path to the PATH variable."},
    {10055, "Unable to retype string to address in memory."},
    {10056, "Error when parsing definition of a structure from JSON string."},
    {10057, "Error working with CInvoke structure."},
    {10058, "Error when calling CoInitializeEx."},
    {10059, "Unable to construct app config file path."},
    {10060, "nable to load app config file."},
    {10061, "Unable to get specified node from the app config file."},
    {10062, "Unable to set log."},
    {10063, "Unable to load upgrade config."},
    {10064, "Unable to init upgrade library."},
    {10065, "Unable to set upgrade callback function."},
    {10066, "Unable to check new upgrade version on the server."},
    {10067, "Unable to download new upgrade."},
    {10068, "Unable to change application files when upgrading."},
    {10069, "Unable to create backup or copy binaries"},
    {10070, "Error when trying to list named pipes"},
    {10071, "Cannot obtain process ID using GetNamedPipeServerProcessId"},
    {10072, "Error when checking security"},
};

// Written escaped in an echo: C0 and C1 controls and DEL, and the formatting characters that
// reorder or hide text.
bool Hidden(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

// The length of the UTF-8 sequence at p (n bytes left) and its character; 0 when the bytes
// there are no UTF-8 (a stray or missing continuation, an overlong form, a surrogate, a value
// above U+10FFFF).
size_t DecodeUtf8(const unsigned char* p, size_t n, uint32_t* c) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    *c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    *c = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    *c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (p[i] & 0x3F);
  }
  return length;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
  out += text;
}

}  // namespace

std::string EchoText(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  std::string out;
  size_t at = 0;
  for (size_t characters = 0; at < size && characters < kEchoCharacters; ++characters) {
    uint32_t c = 0;
    const size_t length = DecodeUtf8(p + at, size - at, &c);
    if (length == 0) {
      AppendHex(out, "\\x", p[at], 2);
      ++at;
      continue;
    }
    if (!Hidden(c)) {
      out.append(text, at, length);
    } else if (c > 0xFFFF) {
      AppendHex(out, "\\u", 0xD800 + ((c - 0x10000) >> 10), 4);
      AppendHex(out, "\\u", 0xDC00 + ((c - 0x10000) & 0x3FF), 4);
    } else {
      AppendHex(out, "\\u", c, 4);
    }
    at += length;
  }
  if (at < size) out += "\xE2\x80\xA6";  // …
  return out;
}

std::string HostException::GetInternalErrorDescription(int code) {
  for (const ErrorText& e : kErrorTable)
    if (e.code == code) return e.text;
  return "Unspecified error";
}

HostException::HostException(int code, const char* message)
    : m_code(code),
      m_message(message ? message : ""),
      m_description(GetInternalErrorDescription(code)),
      m_log(new JVO_LogHelper(L"HostException")) {
  m_log->ErrorFormat(L"Description: %ls. Message: %ls",
                     TUtil::MultiByte2WideChar(m_description, "UTF-8").c_str(),
                     TUtil::MultiByte2WideChar(m_message, "UTF-8").c_str());
}

HostException::HostException(int code, const std::string& message)
    : HostException(code, message.c_str()) {}

HostException::HostException(const HostException& other)
    : m_code(other.m_code),
      m_message(other.m_message),
      m_description(other.m_description),
      m_log(new JVO_LogHelper(L"HostException")) {}

HostException& HostException::operator=(const HostException& other) {
  m_code = other.m_code;
  m_message = other.m_message;
  m_description = other.m_description;
  return *this;
}

HostException::~HostException() {}

void HostException::Throw(int code, const char* message) {
  HostException e(code, message);
  throw HostException(e);
}

void HostException::Throw(int code, const std::string& message) { Throw(code, message.c_str()); }

std::string HostException::GetErrorString() const {
  std::string text = "Description: " + m_description + "   ";
  if (!m_message.empty()) text += "Message: " + m_message;
  return text;
}

std::string HostException::GetErrorStringInBase64() const {
  const std::string text = GetErrorString();
  return TUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned int>(text.size()));
}

}  // namespace JVOFERROWHOST_NAMESPACE
