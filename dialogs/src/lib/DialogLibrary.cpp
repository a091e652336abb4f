/*
 * Runs the dialogs application as a child process and turns its ending into results for the
 * library's callers. Run assembles the arguments, has Start launch the child, exchanges input and
 * output with it and then waits for the exit. MapStatus checks a status separately, against a
 * range that depends on the program generation. Problems are collected as lines in one log text.
 */
#include "DialogLibrary.h"

#include <syslog.h>

#include <openssl/crypto.h>

#include <cstring>

#include "jvo/dialogs/AppStrings.h"
#include "jvo/dialogs/ProtocolText.h"

namespace JVODialogs {

const std::string& DialogLibrary::version() const {
  if (!m_hasVersion) throw MissingText("the version text was never set");
  return m_version;
}

void DialogLibrary::Log(const std::string& line) {
  m_log += line;
  m_log += '\n';
  m_logged = true;
}

bool DialogLibrary::Start(const char* window, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-window", window};
  all.insert(all.end(), args.begin(), args.end());
  // Replacing the launcher closes the pipes to the previous child but does not end it if it is
  // still running.
  m_launcher.reset(new AppLauncher);
  if (m_launcher->Launch(m_appPath, all)) return true;
  Log(FormatText("Aplikaci %@ se nepodařilo spustit: %@",
                 {m_appPath, std::strerror(m_launcher->launchError())}));
  return false;
}

bool DialogLibrary::Run(const char* window, const std::vector<std::string>& args,
                        Result& result,
                        const std::vector<std::pair<std::string, std::string>>& stdinValues) {
  std::vector<std::string> all = args;
  if (!stdinValues.empty()) {
    std::string keys;
    // Only the keys go on the command line, joined as "a,b"; the values travel through standard
    // input.
    for (const auto& v : stdinValues) keys += (keys.empty() ? "" : ",") + v.first;
    all.insert(all.end(), {std::string("-") + kArgsOnStdin, keys});
  }
  // False means that no child was started, and the result is left untouched. True says nothing
  // about the exit status or about whether all input was read.
  if (!Start(window, all)) return false;
  // The output is read while the input is written: a long reply (the newer program's log) must
  // never block the child, nor a long input the library.
  bool written = true;
  std::string input = EncodeStdinArguments(stdinValues);
  result.output = m_launcher->Exchange(input, written);
  // The encoded text holds the values in clear, so it is wiped before its memory is released.
  OPENSSL_cleanse(&input[0], input.size());
  if (!written) Log(FormatText("Aplikace %@ nepřečetla celý standardní vstup.", {m_appPath}));
  // Must follow the exchange: a child blocked on a full output pipe would never exit.
  result.status = m_launcher->Wait();
  return true;
}

int DialogLibrary::MapStatus(int status) {
  // The older program ends with 0 to 7, the newer one with 0 to 8.
  const int highest = m_generation == Generation::Older ? 7 : 8;
  // Status 8 passes for the newer program but is an internal failure for the older. So are -1 and
  // the 128-plus-signal values from Wait.
  if (status >= 0 && status <= highest) return status;
  Log(FormatText("Unknown error code number occured:%d\n", {std::to_string(status)}));
  return internalFailure();
}

int DialogLibrary::EncodeList(const std::vector<Certificate>& certificates, std::string& out) {
  std::string error;
  int rc = Certificate::encodeCertificateArrayToPropertyList(certificates, out, m_generation,
                                                            &error);
  if (rc != 0) {
    if (m_generation == Generation::Older) {
      syslog(LOG_ERR, "Exception = %s", error.c_str());
      syslog(LOG_ERR, "Exception occured when serializing to propertyList:\n%s", error.c_str());
    }
    return rc;
  }
  // Success with no text still counts as a failure, so a caller that gets 0 has a list to send.
  if (out.empty()) {
    Log("Nepodařilo se serializovat pole certifikátů.");
    return internalFailure();
  }
  return 0;
}

}  // namespace JVODialogs
