/*
 * Turns host error codes into fixed English texts and carries them, with an optional detail
 * message, in an exception. Building one from a code looks up its text and writes both to the log,
 * while copying one stays silent, so an error is logged once however often it is copied on its way
 * to a handler. Throw is the usual way in, and GetErrorString joins the two texts for whoever
 * catches it. EchoText stands apart from the exception: it makes a bounded, printable excerpt of
 * arbitrary bytes, using the UTF-8 decoder and hex writer of the unnamed namespace.
 */
#include "jvo/host/HostException.h"

#include <cstdint>
#include <cstdio>

#include "jvo/host/TUtil.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

// One row of the table. The lookup compares codes one by one, so the order of rows is free, and
// the first row wins if a code appears twice.
struct ErrorText {
  HostErrorCode code;
  const char* text;
};

// Texts exactly as callers have always received them, misspellings included.
const ErrorText kErrorTable[] = {
    {HOST_OK, "No error."},
    {HOST_OUT_OF_MEMORY, "Memory not allocated. Out of Memory."},
    {HOST_MORE_DATA, "More allocated memory neeeded copy data."},
    {HOST_UNKNOWN_ERROR, "Unknown error."},
    {HOST_STDIN_READ_FAILED, "Error when reading from STDIN."},
    {HOST_UNKNOWN_MESSAGE_TYPE, "Unknown message type occured."},
    {HOST_LIBRARY_LOAD_FAILED, "Error when loading DLL."},
    {HOST_APP_FUNCTION_NOT_FOUND, "Error when loading function from the application."},
    {HOST_LIBRARY_FUNCTION_LOAD_FAILED, "Error when loading function from the library."},
    {HOST_BAD_PARAMETER, "Error bad parameter occured."},
    {HOST_INTERNAL_ERROR, "Internal error occured."},
    {HOST_FILE_LOAD_FAILED, "Error when loading file."},
    {HOST_JSON_PARSE_FAILED, "Error when parsing JSON"},
    {HOST_UNKNOWN_ATOMIC_TYPE, "Unknown atomic type occured."},
    {HOST_UNEXPECTED_CONFIRM, "Unexpected confirm message."},
    {HOST_LIBRARY_NOT_LOADED, "Unable to load library from the given URL."},
    {HOST_LIBRARY_UNINIT_FAILED, "Error occured when uninitializing library."},
    {HOST_REGISTRY_ACCESS_FAILED, "Error when accessing registry content."},
    {HOST_MANIFEST_DELETE_FAILED, "Error when deleting manifest before upgrade."},
    {HOST_DOWNLOAD_FAILED, "Unable to download the file from the server."},
    {HOST_DOWNLOAD_BAD_URL, "Wrong download URL of the file."},
    {HOST_DOWNLOAD_TIMEOUT, "Timeout when downloading the file."},
    {HOST_DOWNLOAD_ABORTED, "Downloading of the file aborted."},
    {HOST_DOWNLOAD_NO_CONNECTION, "Unable to connect to server with the file."},
    {HOST_DOWNLOAD_URL_UNAVAILABLE, "URL with the file unavailable."},
    {HOST_DOWNLOAD_BAD_RESPONSE, "Invalid response from the server when downloading the file."},
    {HOST_DOWNLOAD_REDIRECTED, "Error when processing redirection to another URL."},
    {HOST_CONFIG_UNPARSABLE, "Unable to parse the library config file."},
    {HOST_CONFIG_BAD_FORMAT, "Invalid format of the library config file."},
    {HOST_CONFIG_NO_PLATFORM, "Unable to get corresponding platform configuration from the library config file."},
    {HOST_EXTENSION_NOT_ALLOWED, "Error when verifying the calling extension ID."},
    {HOST_SIGNED_CONFIG_UNPARSABLE, "Unable to parse signed config file of the library."},
    {HOST_SIGNED_CONFIG_UNVERIFIED, "Unable to verify signature of the config file for the library."},
    {HOST_STORE_FOLDER_FAILED, "Unable to create demanded folder structure when downloading library."},
    {HOST_STORE_FILE_FAILED, "Unable to create demanded file when downloading library."},
    {HOST_DIRECTORY_DELETE_FAILED, "Unable to delete directory."},
    {HOST_PATH_FAILED, "Error when creating path."},
    {HOST_LIBRARY_FILES_MISMATCH, "Library files does not correspond to the expected."},
    {HOST_FILE_HASH_FAILED, "Unable to compute library file hash."},
    {HOST_PACKAGE_EXTRACT_FAILED, "Error when extraction zib package of library files."},
    {HOST_CINV_CONTEXT_CREATE_FAILED, "Unable to create CInvoke context structure."},
    {HOST_CINV_CONTEXT_DELETE_FAILED, "Unable to delete CInvoke context structure."},
    {HOST_CINV_LIBRARY_CREATE_FAILED, "Unable to create CInvoke library structure."},
    {HOST_CINV_LIBRARY_DELETE_FAILED, "Unable to delete CInvoke library structure."},
    {HOST_CINV_ENTRYPOINT_FAILED, "Unable to create CInvoke function entrypoint structure."},
    {HOST_CINV_FUNCTION_CREATE_FAILED, "Unable to create CInvoke function structure."},
    {HOST_CINV_INVOKE_FAILED, "Unable to invoke function through CInvoke."},
    {HOST_UNKNOWN_BASE_TYPE, "Unknown base data type when parsing function parameters to CInvoke call."},
    {HOST_BAD_PARAM_TYPE, "Unable to parse data type when parsing function parameters to CInvoke call."},
    {HOST_BAD_ARRAY_LENGTH, "Unable to get array length when parsign function parametesrs to CInvoke call."},
    {HOST_ARRAY_VALUE_EXPECTED,
     "Expected array value according the parameter definition, but it is not. When trying to "
     "initialize values to CInvoke call."},
    {HOST_PARAM_VALUE_EMPTY, "Parameter value is empty when trying to initialize values to CInvoke call."},
    {HOST_STRING_VALUE_EXPECTED,
     "Expected string value according the parameter definition, but it is not. When trying to "
     "initialize values to CInvoke call."},
    {HOST_BAD_OUTPUT_TYPE, "Unable to parse output type of the function which shoud be call through CInvoke."},
    {HOST_PATH_VARIABLE_FAILED, "Unable to add libraries directory path to the PATH variable."},
    {HOST_BAD_ADDRESS, "Unable to retype string to address in memory."},
    {HOST_STRUCTURE_PARSE_FAILED, "Error when parsing definition of a structure from JSON string."},
    {HOST_CINV_STRUCTURE_FAILED, "Error working with CInvoke structure."},
    {HOST_COINITIALIZE_FAILED, "Error when calling CoInitializeEx."},
    {HOST_APP_CONFIG_PATH_FAILED, "Unable to construct app config file path."},
    {HOST_APP_CONFIG_LOAD_FAILED, "nable to load app config file."},
    {HOST_APP_CONFIG_NODE_FAILED, "Unable to get specified node from the app config file."},
    {HOST_SET_LOG_FAILED, "Unable to set log."},
    {HOST_UPGRADE_CONFIG_FAILED, "Unable to load upgrade config."},
    {HOST_UPGRADE_INIT_FAILED, "Unable to init upgrade library."},
    {HOST_UPGRADE_CALLBACK_FAILED, "Unable to set upgrade callback function."},
    {HOST_UPGRADE_CHECK_FAILED, "Unable to check new upgrade version on the server."},
    {HOST_UPGRADE_DOWNLOAD_FAILED, "Unable to download new upgrade."},
    {HOST_UPGRADE_FILES_FAILED, "Unable to change application files when upgrading."},
    {HOST_BACKUP_FAILED, "Unable to create backup or copy binaries"},
    {HOST_PIPE_LIST_FAILED, "Error when trying to list named pipes"},
    {HOST_PIPE_PROCESS_ID_FAILED, "Cannot obtain process ID using GetNamedPipeServerProcessId"},
    {HOST_SECURITY_CHECK_FAILED, "Error when checking security"},
};

// Written escaped in an echo: C0 and C1 controls and DEL, and the formatting characters that
// reorder or hide text.
bool Hidden(uint32_t c) {
  // Expects a decoded character, not a raw byte: continuation bytes such as 0x85 would pass for C1
  // controls. Tab and line feed lie below 0x20 and count as hidden too.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

// The length of the UTF-8 sequence at p (n bytes left) and its character; 0 when the bytes
// there are no UTF-8 (a stray or missing continuation, an overlong form, a surrogate, a value
// above U+10FFFF).
size_t DecodeUtf8(const unsigned char* p, size_t n, uint32_t* c) {
  // Read before n is looked at, so the caller must have at least one byte left; EchoText's loop
  // condition ensures that.
  const unsigned char b = p[0];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  size_t length;
  // Only the second byte can make a sequence overlong, a surrogate or too large once the lead byte
  // is accepted, so narrowing its range for four lead bytes covers all these cases.
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. They end in
  // the last branch, as do stray continuation bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    *c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    *c = b & 0x0F;
    // E0 9F BF would give U+07FF, which fits in two bytes.
    if (b == 0xE0) low = 0xA0;
    // ED A0 80 would give U+D800, the first surrogate.
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    *c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    // F4 90 80 80 would give U+110000, just past the last character.
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first so that a sequence cut off by the end of the text is never read
  // past it.
  if (n < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 1; i < length; ++i) {
    // Each continuation byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026. After a
    // failure *c may hold a partial value, so callers must go by the returned length.
    if ((p[i] & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (p[i] & 0x3F);
  }
  return length;
}

// The digit count is a minimum, filled with leading zeros: 7 with two digits gives 07. The buffer
// holds a two-character prefix, eight digits and the terminator; a longer prefix could be cut
// short.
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
  // The limit counts characters read, not bytes written; an undecodable byte counts as one, and an
  // escape can be much longer than what it stands for.
  for (size_t characters = 0; at < size && characters < kEchoCharacters; ++characters) {
    uint32_t c = 0;
    const size_t length = DecodeUtf8(p + at, size - at, &c);
    if (length == 0) {
      // Only this one byte is skipped, so decoding picks up again at the next: E2 28 becomes \xE2
      // followed by an ordinary parenthesis.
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
  // Reached with bytes left over only when the limit stopped the loop; a text of exactly
  // kEchoCharacters characters gets no ellipsis.
  if (at < size) out += "\xE2\x80\xA6";  // …
  return out;
}

std::string HostException::GetInternalErrorDescription(int code) {
  // A code without a row is no error here: it gets the general text below.
  for (const ErrorText& e : kErrorTable)
    if (e.code == code) return e.text;
  return "Unspecified error";
}

// A null message is stored as an empty one. Logging happens on construction, so an object that is
// built but never thrown, like the one in RunHost's last handler, is logged as well.
HostException::HostException(int code, const char* message)
    : m_code(code),
      m_message(message ? message : ""),
      m_description(GetInternalErrorDescription(code)),
      m_log(new JVO_LogHelper(L"HostException")) {
  m_log->ErrorFormat(L"Description: %ls. Message: %ls",
                     TUtil::MultiByte2WideChar(m_description, "UTF-8").c_str(),
                     TUtil::MultiByte2WideChar(m_message, "UTF-8").c_str());
}

// The message passes through as a C string and so ends at its first null byte.
HostException::HostException(int code, const std::string& message)
    : HostException(code, message.c_str()) {}

// The copy gets a logger of its own and writes nothing to it.
HostException::HostException(const HostException& other)
    : m_code(other.m_code),
      m_message(other.m_message),
      m_description(other.m_description),
      m_log(new JVO_LogHelper(L"HostException")) {}

// The logger is left as it is; only the error's data changes hands.
HostException& HostException::operator=(const HostException& other) {
  m_code = other.m_code;
  m_message = other.m_message;
  m_description = other.m_description;
  return *this;
}

HostException::~HostException() {}

// Never returns, and checks such as ParseJson's rely on that to stop. The named object writes the
// log line; what is thrown is its silent copy.
void HostException::Throw(int code, const char* message) {
  HostException e(code, message);
  throw HostException(e);
}

void HostException::Throw(int code, const std::string& message) { Throw(code, message.c_str()); }

// The three blanks stay even without a message, so the text then ends in them.
std::string HostException::GetErrorString() const {
  std::string text = "Description: " + m_description + "   ";
  if (!m_message.empty()) text += "Message: " + m_message;
  return text;
}

// Encodes the whole text without any limit on length. RunHost starts from GetErrorString instead,
// because SendError must cut the text to size before encoding it.
std::string HostException::GetErrorStringInBase64() const {
  const std::string text = GetErrorString();
  return TUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned int>(text.size()));
}

}  // namespace JVOFERROWHOST_NAMESPACE
