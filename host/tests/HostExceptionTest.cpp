/*
 * Pins down what callers and the log see of a host error: the number and text of each code, the
 * combined error string and its Base64 form, the single log record made by Throw, and the escaping
 * of caller text by EchoText. Most tests are tables of cases walked by a loop. The Throw test goes
 * through the process-wide log helper, which it points at a recording table and detaches again
 * before it looks at the records.
 */
#include <gtest/gtest.h>

#include <string>

#include "jvo/host/HostException.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace host_exception_test {

using namespace JVOFerrowHost;  // the error codes
using JVOFerrowHost::HostException;
using jvo_testkit::RecordingLog;

namespace {

// Decodes with the system's base64 program, fed through standard input, so the host's encoder is
// checked against an independent implementation and not against its own inverse.
std::string Base64Decoded(const std::string& text) {
  jvo_testkit::CommandOptions options;
  options.input = text;
  return jvo_testkit::RunOk({"base64", "-d"}, options).out;
}

// Each name stands for the number callers receive, and that number for its text.
TEST(HostException, EveryCodeHasItsNumberAndItsTextVerbatim) {
  // The code comes from the host's constant and the number is written out. Renumbering a constant
  // therefore fails here even when its text moves along with it.
  struct Row {
    int code;
    int number;
    const char* text;
  } rows[] = {
      {HOST_OK, 0, "No error."},
      {HOST_OUT_OF_MEMORY, 10001, "Memory not allocated. Out of Memory."},
      {HOST_MORE_DATA, 10002, "More allocated memory neeeded copy data."},
      {HOST_UNKNOWN_ERROR, 10003, "Unknown error."},
      {HOST_STDIN_READ_FAILED, 10004, "Error when reading from STDIN."},
      {HOST_UNKNOWN_MESSAGE_TYPE, 10005, "Unknown message type occured."},
      {HOST_LIBRARY_LOAD_FAILED, 10006, "Error when loading DLL."},
      {HOST_APP_FUNCTION_NOT_FOUND, 10007, "Error when loading function from the application."},
      {HOST_LIBRARY_FUNCTION_LOAD_FAILED, 10008, "Error when loading function from the library."},
      {HOST_BAD_PARAMETER, 10009, "Error bad parameter occured."},
      {HOST_INTERNAL_ERROR, 10010, "Internal error occured."},
      {HOST_FILE_LOAD_FAILED, 10011, "Error when loading file."},
      {HOST_JSON_PARSE_FAILED, 10012, "Error when parsing JSON"},
      {HOST_UNKNOWN_ATOMIC_TYPE, 10013, "Unknown atomic type occured."},
      {HOST_UNEXPECTED_CONFIRM, 10014, "Unexpected confirm message."},
      {HOST_LIBRARY_NOT_LOADED, 10015, "Unable to load library from the given URL."},
      {HOST_LIBRARY_UNINIT_FAILED, 10016, "Error occured when uninitializing library."},
      {HOST_REGISTRY_ACCESS_FAILED, 10017, "Error when accessing registry content."},
      {HOST_MANIFEST_DELETE_FAILED, 10018, "Error when deleting manifest before upgrade."},
      {HOST_DOWNLOAD_FAILED, 10019, "Unable to download the file from the server."},
      {HOST_DOWNLOAD_BAD_URL, 10020, "Wrong download URL of the file."},
      {HOST_DOWNLOAD_TIMEOUT, 10021, "Timeout when downloading the file."},
      {HOST_DOWNLOAD_ABORTED, 10022, "Downloading of the file aborted."},
      {HOST_DOWNLOAD_NO_CONNECTION, 10023, "Unable to connect to server with the file."},
      {HOST_DOWNLOAD_URL_UNAVAILABLE, 10024, "URL with the file unavailable."},
      {HOST_DOWNLOAD_BAD_RESPONSE, 10025, "Invalid response from the server when downloading the file."},
      {HOST_DOWNLOAD_REDIRECTED, 10026, "Error when processing redirection to another URL."},
      {HOST_CONFIG_UNPARSABLE, 10027, "Unable to parse the library config file."},
      {HOST_CONFIG_BAD_FORMAT, 10028, "Invalid format of the library config file."},
      {HOST_CONFIG_NO_PLATFORM, 10029,
       "Unable to get corresponding platform configuration from the library config file."},
      {HOST_EXTENSION_NOT_ALLOWED, 10030, "Error when verifying the calling extension ID."},
      {HOST_SIGNED_CONFIG_UNPARSABLE, 10031, "Unable to parse signed config file of the library."},
      {HOST_SIGNED_CONFIG_UNVERIFIED, 10032, "Unable to verify signature of the config file for the library."},
      {HOST_STORE_FOLDER_FAILED, 10033, "Unable to create demanded folder structure when downloading library."},
      {HOST_STORE_FILE_FAILED, 10034, "Unable to create demanded file when downloading library."},
      {HOST_DIRECTORY_DELETE_FAILED, 10035, "Unable to delete directory."},
      {HOST_PATH_FAILED, 10036, "Error when creating path."},
      {HOST_LIBRARY_FILES_MISMATCH, 10037, "Library files does not correspond to the expected."},
      {HOST_FILE_HASH_FAILED, 10038, "Unable to compute library file hash."},
      {HOST_PACKAGE_EXTRACT_FAILED, 10039, "Error when extraction zib package of library files."},
      {HOST_CINV_CONTEXT_CREATE_FAILED, 10040, "Unable to create CInvoke context structure."},
      {HOST_CINV_CONTEXT_DELETE_FAILED, 10041, "Unable to delete CInvoke context structure."},
      {HOST_CINV_LIBRARY_CREATE_FAILED, 10042, "Unable to create CInvoke library structure."},
      {HOST_CINV_LIBRARY_DELETE_FAILED, 10043, "Unable to delete CInvoke library structure."},
      {HOST_CINV_ENTRYPOINT_FAILED, 10044, "Unable to create CInvoke function entrypoint structure."},
      {HOST_CINV_FUNCTION_CREATE_FAILED, 10045, "Unable to create CInvoke function structure."},
      {HOST_CINV_INVOKE_FAILED, 10046, "Unable to invoke function through CInvoke."},
      {HOST_UNKNOWN_BASE_TYPE, 10047, "Unknown base data type when parsing function parameters to CInvoke call."},
      {HOST_BAD_PARAM_TYPE, 10048, "Unable to parse data type when parsing function parameters to CInvoke call."},
      {HOST_BAD_ARRAY_LENGTH, 10049, "Unable to get array length when parsign function parametesrs to CInvoke call."},
      {HOST_ARRAY_VALUE_EXPECTED, 10050, "Expected array value according the parameter definition, but it is not. When trying to initialize values to CInvoke call."},
      {HOST_PARAM_VALUE_EMPTY, 10051, "Parameter value is empty when trying to initialize values to CInvoke call."},
      {HOST_STRING_VALUE_EXPECTED, 10052, "Expected string value according the parameter definition, but it is not. When trying to initialize values to CInvoke call."},
      {HOST_BAD_OUTPUT_TYPE, 10053, "Unable to parse output type of the function which shoud be call through CInvoke."},
      {HOST_PATH_VARIABLE_FAILED, 10054, "Unable to add libraries directory path to the PATH variable."},
      {HOST_BAD_ADDRESS, 10055, "Unable to retype string to address in memory."},
      {HOST_STRUCTURE_PARSE_FAILED, 10056, "Error when parsing definition of a structure from JSON string."},
      {HOST_CINV_STRUCTURE_FAILED, 10057, "Error working with CInvoke structure."},
      {HOST_COINITIALIZE_FAILED, 10058, "Error when calling CoInitializeEx."},
      {HOST_APP_CONFIG_PATH_FAILED, 10059, "Unable to construct app config file path."},
      {HOST_APP_CONFIG_LOAD_FAILED, 10060, "nable to load app config file."},
      {HOST_APP_CONFIG_NODE_FAILED, 10061, "Unable to get specified node from the app config file."},
      {HOST_SET_LOG_FAILED, 10062, "Unable to set log."},
      {HOST_UPGRADE_CONFIG_FAILED, 10063, "Unable to load upgrade config."},
      {HOST_UPGRADE_INIT_FAILED, 10064, "Unable to init upgrade library."},
      {HOST_UPGRADE_CALLBACK_FAILED, 10065, "Unable to set upgrade callback function."},
      {HOST_UPGRADE_CHECK_FAILED, 10066, "Unable to check new upgrade version on the server."},
      {HOST_UPGRADE_DOWNLOAD_FAILED, 10067, "Unable to download new upgrade."},
      {HOST_UPGRADE_FILES_FAILED, 10068, "Unable to change application files when upgrading."},
      {HOST_BACKUP_FAILED, 10069, "Unable to create backup or copy binaries"},
      {HOST_PIPE_LIST_FAILED, 10070, "Error when trying to list named pipes"},
      {HOST_PIPE_PROCESS_ID_FAILED, 10071, "Cannot obtain process ID using GetNamedPipeServerProcessId"},
      {HOST_SECURITY_CHECK_FAILED, 10072, "Error when checking security"},
      {HOST_NO_TEXT, 10073, "Unspecified error"},
      {-1, -1, "Unspecified error"},
      {9999, 9999, "Unspecified error"},
  };
  // Texts are compared letter by letter, unusual spellings included, so correcting one in the host
  // means changing its row too. The last two rows use numbers without a constant: -1 and 9999 both
  // fall back to "Unspecified error", the same text that HOST_NO_TEXT gives.
  for (const Row& row : rows) {
    EXPECT_EQ(row.code, row.number) << row.text;
    EXPECT_EQ(HostException::GetInternalErrorDescription(row.code), row.text) << row.number;
  }
}

TEST(HostException, ErrorStringsAndTheirBase64) {
  // A null and an empty message give the same string: the "Message: " part is left out, but the
  // three spaces after the description stay. An unknown code such as 42 keeps its number and takes
  // the fallback text.
  struct Case {
    int code;
    const char* message;
    std::string expected;
  } cases[] = {
      {HOST_STDIN_READ_FAILED, "zero message length. Returning false.",
       "Description: Error when reading from STDIN.   Message: zero message length. Returning "
       "false."},
      {HOST_UNKNOWN_ERROR, nullptr, "Description: Unknown error.   "},
      {HOST_UNKNOWN_ERROR, "", "Description: Unknown error.   "},
      {42, "x", "Description: Unspecified error   Message: x"},
  };
  for (const auto& c : cases) {
    HostException e(c.code, c.message);
    // The code is kept as given, even when no description exists for it.
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(e.GetErrorString(), c.expected);
    // The Base64 form must decode to exactly the plain string, with no line break or terminator
    // added.
    EXPECT_EQ(Base64Decoded(e.GetErrorStringInBase64()), c.expected);
  }
}

TEST(HostException, ThrowLogsOnceAndCarriesCodeAndMessage) {
  // Records are shared by the whole process, so those left by earlier tests have to go before the
  // count below means anything.
  RecordingLog::Clear();
  JVOFerrowHost::JVO_LogHelper::InitInterface(RecordingLog::Table());
  // The root name becomes the part before the dot in the logger name that is checked below.
  JVOFerrowHost::JVO_LogHelper::InitRootName(L"JVOFerrowHost");
  try {
    HostException::Throw(HOST_UNEXPECTED_CONFIRM, "unexpected confirm message");
    // Reached only if Throw returns, which it must not do.
    FAIL() << "no exception";
  } catch (const HostException& e) {
    EXPECT_EQ(e.GetCode(), HOST_UNEXPECTED_CONFIRM);
    EXPECT_EQ(e.GetMessage(), "unexpected confirm message");
    EXPECT_EQ(e.GetDescription(), "Unexpected confirm message.");
  }
  // Detached before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would then still log into the recorder.
  JVOFerrowHost::JVO_LogHelper::InitInterface(nullptr);
  JVOFerrowHost::JVO_LogHelper::InitRootName(nullptr);
  auto records = RecordingLog::Records();
  // Exactly one record: neither building the exception nor catching and reading it may log a
  // second time. The assertion also guards the index 0 used below.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, L"JVOFerrowHost.HostException");
  EXPECT_EQ(records[0].level, 2);
  // The two full stops are expected: one ends the description, the other belongs to the log
  // format. The format differs from GetErrorString, which puts three spaces there.
  EXPECT_EQ(records[0].text,
            L"Description: Unexpected confirm message.. Message: unexpected confirm message");
}

// What a message repeats of a caller's text: 256 characters (not bytes), then "…"; controls,
// bidirectional and invisible formatting characters escaped, bytes that are no UTF-8 too.
TEST(HostException, EchoTextKeepsAShortVisiblePrefix) {
  // U+2026 in UTF-8: three bytes that stand for one character. It is added only when something was
  // cut off.
  const std::string ellipsis = "\xE2\x80\xA6";
  // Both strings have 256 characters, but the second has 512 bytes. It must come back whole, which
  // a limit counted in bytes would not allow.
  const std::string c256(256, 'c'), cz256 = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "\xC4\x8D";  // č
    return s;
  }();
  // In the controls case the length 11 is given because the text holds a zero byte, where a plain
  // C string would end. Its literal is split after \x7F, since the following e would otherwise be
  // read as another hex digit.
  const struct Case {
    std::string what, text, echo;
  } cases[] = {
      {"plain text", "GetNativeHostVersion", "GetNativeHostVersion"},
      {"256 characters", c256, c256},
      {"257 characters", c256 + "d", c256 + ellipsis},
      {"256 two-byte characters", cz256, cz256},
      {"257 two-byte characters", cz256 + "x", cz256 + ellipsis},
      {"an escape counts as one character", "\a" + std::string(256, 'c'), "\\u0007" + std::string(255, 'c') + ellipsis},
      {"controls", std::string("a\0b\tc\nd\x7F" "e\xC2\x85", 11), "a\\u0000b\\u0009c\\u000Ad\\u007Fe\\u0085"},
      {"bidirectional overrides and isolates",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE|\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\u202A\\u202B\\u202C\\u202D\\u202E|\\u2066\\u2067\\u2068\\u2069"},
      {"marks, zero-width characters, separators and the byte order mark",
       "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\x8B\xE2\x80\x8D\xE2\x81\xA0\xE2\x80\xA8\xEF\xBB\xBF",
       "\\u061C\\u200E\\u200F\\u200B\\u200D\\u2060\\u2028\\uFEFF"},
      {"a tag character", "\xF3\xA0\x81\x81", "\\uDB40\\uDC41"},
      {"letters of other scripts stay", "\xC4\x8D\xE6\x97\xA5\xF0\x9F\x98\x80 \xD7\xA9", "\xC4\x8D\xE6\x97\xA5\xF0\x9F\x98\x80 \xD7\xA9"},
      {"bytes that are no UTF-8", "a\xFF" "b\xC0\x80" "c\xED\xA0\x80" "d\xF4\x90\x80\x80" "e\xE2\x80",
       "a\\xFFb\\xC0\\x80c\\xED\\xA0\\x80d\\xF4\\x90\\x80\\x80e\\xE2\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JVOFerrowHost::EchoText(c.text), c.echo);
  }
}

}  // namespace

}  // namespace host_exception_test
