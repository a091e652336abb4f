// The signing-dialogs framework stand-in for tests (never installed): the JVOGUI_ exports of the
// real framework with its argument checks, answering from a file that the test writes
// (jvo_testkit::DialogsFramework) instead of running its program.
//
// The file that JVO_TESTDIALOGS_CONF names is re-read at every call:
//   log = <path>                 every call is appended to this file, one line each
//   answer <Function> = <reply>  the n-th call of JVOGUI_<Function> takes the n-th reply (the last
//                                repeats): "<status>" for MessageBox and DisplayCertificate,
//                                "<status> yes|no" for YesNoDialog, "<status> <index>" for
//                                SelectCertificate, "<status> <confirmed> <index>" for
//                                ConfirmSignature; a status other than 0 is returned as the
//                                program's exit status
// A dialog needs the program path set (8) and an executable program there (5 otherwise, as when
// the real framework cannot start it).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jvo/DialogsFramework.h"

#define JVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_appPath;
bool g_appPathSet = false;
unsigned g_language = 0;
std::string g_version;
bool g_versionSet = false;
std::string g_log;  // the framework's own log, as JVOGUI_GetLog gives it

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

struct Config {
  std::string log;
  std::vector<std::pair<std::string, std::string>> answers;  // function, reply
};

Config ReadConfig() {
  Config config;
  const char* path = std::getenv("JVO_TESTDIALOGS_CONF");
  if (!path) return config;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "log") config.log = value;
    if (key.compare(0, 7, "answer ") == 0) config.answers.push_back({Trim(key.substr(7)), value});
  }
  return config;
}

// Tabs, line feeds and backslashes escaped, so that a call is one line of tab-separated fields.
std::string Escape(const char* text) {
  if (!text) return "(null)";
  std::string out;
  for (const char* c = text; *c; ++c) {
    if (*c == '\\') out += "\\\\";
    else if (*c == '\t') out += "\\t";
    else if (*c == '\n') out += "\\n";
    else out += *c;
  }
  return out;
}

// One call: its arguments and its result, appended to the log file.
class Call {
 public:
  explicit Call(const char* function) : m_function(function), m_line(std::string("JVOGUI_") + function) {}
  Call& Arg(const char* name, const std::string& value) {
    m_line += std::string("\t") + name + "=" + value;
    return *this;
  }
  Call& Text(const char* name, const char* value) { return Arg(name, Escape(value)); }
  Call& Number(const char* name, long long value) { return Arg(name, std::to_string(value)); }
  int Done(int result) {
    const Config config = ReadConfig();
    if (!config.log.empty()) {
      if (FILE* f = std::fopen(config.log.c_str(), "a")) {
        std::fprintf(f, "%s\t=> %d\n", m_line.c_str(), result);
        std::fclose(f);
      }
    }
    return result;
  }
  // The scripted reply of this call: the n-th for the n-th call of the function.
  std::string Reply() const {
    const Config config = ReadConfig();
    std::vector<std::string> replies;
    for (const auto& a : config.answers)
      if (a.first == m_function) replies.push_back(a.second);
    if (replies.empty()) return "";
    size_t n = 0;
    std::ifstream in(config.log);
    const std::string prefix = std::string("JVOGUI_") + m_function + "\t";
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return replies[n < replies.size() ? n : replies.size() - 1];
  }

 private:
  const char* m_function;
  std::string m_line;
};

void Log(const std::string& line) { g_log += line + "\n"; }

// The program would be started here: it must be executable.
bool Launches() {
  if (access(g_appPath.c_str(), X_OK) == 0) return true;
  Log("Launch failed: " + g_appPath);
  return false;
}

bool CertificatesValid(const JVOGUI_Certificate* certs, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (!certs[i].data || certs[i].dataLen == 0 || !certs[i].subjectStr || !certs[i].notAfterStr) return false;
  return true;
}

std::string Names(const JVOGUI_Certificate* certs, unsigned count) {
  std::string names;
  for (unsigned i = 0; i < count; ++i) names += (i ? "|" : "") + Escape(certs[i].subjectStr);
  return names;
}

}  // namespace

JVO_EXPORT int JVOGUI_SetAppPath(const char* path) {
  Call call("SetAppPath");
  call.Text("path", path);
  if (!path) return call.Done(1);
  g_appPath = path;
  g_appPathSet = true;
  return call.Done(0);
}

JVO_EXPORT int JVOGUI_SetLanguage(unsigned int language) {
  Call call("SetLanguage");
  call.Number("language", language);
  if (language > 2) return call.Done(1);
  g_language = language;
  return call.Done(0);
}

JVO_EXPORT int JVOGUI_SetScrivoVersion(const char* version) {
  Call call("SetScrivoVersion");
  call.Text("version", version);
  if (!version) return call.Done(1);
  g_version = version;
  g_versionSet = true;
  return call.Done(0);
}

JVO_EXPORT int JVOGUI_GetLog(char** out) {
  if (!out) return 1;
  static std::string copy;
  copy = g_log;
  *out = &copy[0];
  return 0;
}

JVO_EXPORT int JVOGUI_DisplayCertificate(const unsigned char* der, unsigned int length) {
  Call call("DisplayCertificate");
  call.Number("length", der ? static_cast<long long>(length) : -1);
  if (!der || length == 0) return call.Done(1);
  if (!g_appPathSet) return call.Done(8);
  if (!Launches()) return call.Done(5);
  return call.Done(std::atoi(call.Reply().c_str()));
}

JVO_EXPORT int JVOGUI_MessageBox(const char* message, const char* info, unsigned int icon) {
  Call call("MessageBox");
  call.Text("message", message).Text("info", info).Number("icon", icon);
  if (!message || icon > 2) return call.Done(1);
  if (!g_appPathSet) return call.Done(8);
  if (!Launches()) return call.Done(5);
  return call.Done(std::atoi(call.Reply().c_str()));
}

JVO_EXPORT int JVOGUI_YesNoDialog(const char* message, const char* info, unsigned int button, bool* yes) {
  Call call("YesNoDialog");
  call.Number("lang", g_language).Text("message", message).Text("info", info).Number("button", button);
  if (!g_appPathSet) return call.Done(8);
  if (!message || button > 1 || !yes) return call.Done(1);
  if (!Launches()) return call.Done(5);
  std::istringstream reply(call.Reply());
  int status = 0;
  std::string answer = "no";
  reply >> status >> answer;
  if (status != 0) return call.Done(status);
  if (answer != "yes" && answer != "no") {
    Log("Wrong YesNoDialog response!");
    return call.Done(5);
  }
  *yes = answer == "yes";
  call.Arg("answer", answer);
  return call.Done(0);
}

JVO_EXPORT int JVOGUI_SelectCertificate(const JVOGUI_Certificate* certs, unsigned int count, unsigned int* selected) {
  Call call("SelectCertificate");
  call.Number("lang", g_language).Number("count", count);
  if (!g_appPathSet) return call.Done(8);
  if (!certs || count == 0 || !selected || *selected >= count || !CertificatesValid(certs, count))
    return call.Done(1);
  call.Number("selected", *selected).Arg("certs", Names(certs, count));
  if (!Launches()) return call.Done(5);
  std::istringstream reply(call.Reply());
  int status = 0;
  unsigned long index = *selected;
  reply >> status >> index;
  if (status != 0) return call.Done(status);
  if (index >= count) {
    Log("Index vybraného certifikátu neodpovídá povolenému obsahu\n");
    return call.Done(5);
  }
  *selected = static_cast<unsigned>(index);
  return call.Done(0);
}

JVO_EXPORT int JVOGUI_ConfirmSignature(const JVOGUI_Certificate* certs, unsigned int count, unsigned int* selected,
                                       const char* data, const char* rtf, const char* hashAlg, const char* hashVal,
                                       bool* confirmed) {
  Call call("ConfirmSignature");
  call.Number("lang", g_language).Number("count", count);
  if (!g_appPathSet) return call.Done(8);
  if (!certs || count == 0 || !selected || *selected >= count || !CertificatesValid(certs, count))
    return call.Done(1);
  Log("Input parameters checked");
  call.Number("selected", *selected).Text("data", data).Text("rtf", rtf).Text("hashAlg", hashAlg)
      .Text("hashVal", hashVal).Arg("certs", Names(certs, count));
  // Texts the program needs: missing ones end the call in the framework's exception path.
  if (!g_versionSet || !data || !hashAlg || !hashVal || !confirmed) return call.Done(5);
  if (!Launches()) return call.Done(5);
  std::istringstream reply(call.Reply());
  int status = 0, yes = 0;
  unsigned long index = *selected;
  reply >> status >> yes >> index;
  if (status != 0) return call.Done(status);
  *confirmed = yes != 0;
  if (index >= count) {
    Log("Index vybraného certifikátu neodpovídá povolenému obsahu\n");
    return call.Done(5);
  }
  *selected = static_cast<unsigned>(index);
  return call.Done(0);
}
