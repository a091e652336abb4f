// The host's one exception type: a host error code (HostErrorCode), the raiser's message and
// the code's text from the host's error table. Not derived from std::exception: it travels to
// the program's entry, which sends it to the caller as the error message.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

// The host's error codes; the numbers are what callers receive. Each has its text in the error
// table (HostException.cpp); the codes without a raiser are reachable only through the
// built-in GetHostErrorString.
enum HostErrorCode : int {
  HOST_OK = 0,
  HOST_OUT_OF_MEMORY = 10001,
  HOST_MORE_DATA = 10002,  // also the built-ins' answer to a buffer too small
  HOST_UNKNOWN_ERROR = 10003,
  HOST_STDIN_READ_FAILED = 10004,  // also a malformed frame
  HOST_UNKNOWN_MESSAGE_TYPE = 10005,
  HOST_LIBRARY_LOAD_FAILED = 10006,
  HOST_APP_FUNCTION_NOT_FOUND = 10007,  // no built-in of that name
  HOST_LIBRARY_FUNCTION_LOAD_FAILED = 10008,
  HOST_BAD_PARAMETER = 10009,
  HOST_INTERNAL_ERROR = 10010,
  HOST_FILE_LOAD_FAILED = 10011,
  HOST_JSON_PARSE_FAILED = 10012,
  HOST_UNKNOWN_ATOMIC_TYPE = 10013,
  HOST_UNEXPECTED_CONFIRM = 10014,
  HOST_LIBRARY_NOT_LOADED = 10015,
  HOST_LIBRARY_UNINIT_FAILED = 10016,
  HOST_REGISTRY_ACCESS_FAILED = 10017,
  HOST_MANIFEST_DELETE_FAILED = 10018,
  HOST_DOWNLOAD_FAILED = 10019,
  HOST_DOWNLOAD_BAD_URL = 10020,
  HOST_DOWNLOAD_TIMEOUT = 10021,
  HOST_DOWNLOAD_ABORTED = 10022,  // also a body above the largest size
  HOST_DOWNLOAD_NO_CONNECTION = 10023,
  HOST_DOWNLOAD_URL_UNAVAILABLE = 10024,  // status 4xx or 5xx
  HOST_DOWNLOAD_BAD_RESPONSE = 10025,
  HOST_DOWNLOAD_REDIRECTED = 10026,  // status 3xx, never followed
  HOST_CONFIG_UNPARSABLE = 10027,
  HOST_CONFIG_BAD_FORMAT = 10028,
  HOST_CONFIG_NO_PLATFORM = 10029,
  HOST_EXTENSION_NOT_ALLOWED = 10030,
  HOST_SIGNED_CONFIG_UNPARSABLE = 10031,
  HOST_SIGNED_CONFIG_UNVERIFIED = 10032,
  HOST_STORE_FOLDER_FAILED = 10033,
  HOST_STORE_FILE_FAILED = 10034,
  HOST_DIRECTORY_DELETE_FAILED = 10035,
  HOST_PATH_FAILED = 10036,
  HOST_LIBRARY_FILES_MISMATCH = 10037,
  HOST_FILE_HASH_FAILED = 10038,
  HOST_PACKAGE_EXTRACT_FAILED = 10039,
  HOST_CINV_CONTEXT_CREATE_FAILED = 10040,
  HOST_CINV_CONTEXT_DELETE_FAILED = 10041,  // also a library or a signature not released
  HOST_CINV_LIBRARY_CREATE_FAILED = 10042,
  HOST_CINV_LIBRARY_DELETE_FAILED = 10043,
  HOST_CINV_ENTRYPOINT_FAILED = 10044,
  HOST_CINV_FUNCTION_CREATE_FAILED = 10045,
  HOST_CINV_INVOKE_FAILED = 10046,
  HOST_UNKNOWN_BASE_TYPE = 10047,
  HOST_BAD_PARAM_TYPE = 10048,
  HOST_BAD_ARRAY_LENGTH = 10049,  // also a length above the buffer given for it
  HOST_ARRAY_VALUE_EXPECTED = 10050,
  HOST_PARAM_VALUE_EMPTY = 10051,
  HOST_STRING_VALUE_EXPECTED = 10052,  // also a text without its end inside its memory
  HOST_BAD_OUTPUT_TYPE = 10053,
  HOST_PATH_VARIABLE_FAILED = 10054,
  HOST_BAD_ADDRESS = 10055,  // an address the library did not give
  HOST_STRUCTURE_PARSE_FAILED = 10056,
  HOST_CINV_STRUCTURE_FAILED = 10057,
  HOST_COINITIALIZE_FAILED = 10058,
  HOST_APP_CONFIG_PATH_FAILED = 10059,
  HOST_APP_CONFIG_LOAD_FAILED = 10060,
  HOST_APP_CONFIG_NODE_FAILED = 10061,
  HOST_SET_LOG_FAILED = 10062,
  HOST_UPGRADE_CONFIG_FAILED = 10063,
  HOST_UPGRADE_INIT_FAILED = 10064,
  HOST_UPGRADE_CALLBACK_FAILED = 10065,
  HOST_UPGRADE_CHECK_FAILED = 10066,
  HOST_UPGRADE_DOWNLOAD_FAILED = 10067,
  HOST_UPGRADE_FILES_FAILED = 10068,
  HOST_BACKUP_FAILED = 10069,
  HOST_PIPE_LIST_FAILED = 10070,
  HOST_PIPE_PROCESS_ID_FAILED = 10071,
  HOST_SECURITY_CHECK_FAILED = 10072,
  HOST_NO_TEXT = 10073,  // the last code: no text ("Unspecified error"), never raised
};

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
