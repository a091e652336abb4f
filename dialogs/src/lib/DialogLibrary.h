// What the two dialogs libraries share: the process-wide settings and log, the launcher of the
// current child, running a dialog to its end, the status mapping and the certificate list. The
// generation decides the codes.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppLauncher.h"
#include "jvo/dialogs/Certificate.h"
#include "jvo/dialogs/Protocol.h"

namespace JVODialogs {

// A text the call needs and did not get (a null pointer): the call ends in its exception path.
class MissingText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DialogLibrary {
 public:
  explicit DialogLibrary(Generation generation) : m_generation(generation) {}

  Generation generation() const { return m_generation; }
  int internalFailure() const { return StatusesOf(m_generation).internalFailure; }

  // Settings; a null text unsets the value.
  void setAppPath(const char* path) { Set(m_appPath, m_hasAppPath, path); }
  bool hasAppPath() const { return m_hasAppPath && !m_appPath.empty(); }
  void setVersion(const char* version) { Set(m_version, m_hasVersion, version); }
  // The version text, or MissingText when it was never set.
  const std::string& version() const;
  unsigned language = 0;

  // Appends a log line and "\n".
  void Log(const std::string& line);
  const std::string& log() const { return m_log; }
  bool logged() const { return m_logged; }

  // The current child, replaced by every dialog.
  AppLauncher* launcher() { return m_launcher.get(); }

  struct Result {
    int status = -1;     // the child's raw exit status
    std::string output;  // everything it wrote
  };
  // Starts the program with "-window", the window name and the arguments; false (the reason
  // logged) when it cannot be started. The child becomes the current one.
  bool Start(const char* window, const std::vector<std::string>& args);
  // Starts, reads the output to its end, then waits; false when the child cannot be started.
  // The values of stdinValues go to the program's standard input, their keys after
  // "-argsOnStdin" (never on the command line, which every local user can read).
  bool Run(const char* window, const std::vector<std::string>& args, Result& result,
           const std::vector<std::pair<std::string, std::string>>& stdinValues = {});

  // Statuses the program may give pass; above them the internal failure, logged as unknown.
  int MapStatus(int status);

  // Every record has data, a length, a subject and an end of validity.
  template <class Record>
  static bool RecordsComplete(const Record* records, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
      if (!records[i].data || records[i].dataLen == 0 || !records[i].subjectStr ||
          !records[i].notAfterStr)
        return false;
    return true;
  }
  // The records as the certificate list of "-certs": 0, or the code to return. A record text
  // that is null throws MissingText.
  template <class Record>
  int EncodeCertificates(const Record* records, unsigned count, std::string& out) {
    std::vector<Certificate> certificates;
    certificates.reserve(count);
    try {
      for (unsigned i = 0; i < count; ++i)
        certificates.push_back(Certificate::FromRecord(records[i]));
    } catch (const std::invalid_argument& e) {
      throw MissingText(e.what());
    }
    return EncodeList(certificates, out);
  }

 private:
  static void Set(std::string& value, bool& has, const char* text) {
    has = text != nullptr;
    value = text ? text : "";
  }
  int EncodeList(const std::vector<Certificate>& certificates, std::string& out);

  Generation m_generation;
  std::string m_appPath, m_version;
  bool m_hasAppPath = false, m_hasVersion = false;
  std::string m_log;
  bool m_logged = false;
  std::unique_ptr<AppLauncher> m_launcher;
};

// A text argument that must be given (the call's exception path otherwise).
inline const char* Required(const char* text, const char* what) {
  if (!text) throw MissingText(std::string(what) + " is null");
  return text;
}

}  // namespace JVODialogs
