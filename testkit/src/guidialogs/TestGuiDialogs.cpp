// The signing-dialogs framework stand-in for tests (never installed): the eight JVOGUI_
// exports the PKI library binds and the yes/no question the signing library asks, with the
// framework's argument checks and results, answering from a file that the test writes
// (jvo_testkit::SigningDialogs) instead of running the dialogs program.
//
// The file that JVO_TESTGUI_CONF names is re-read at every call:
//   log = <path>       every call is appended to this file, one line each (data to sign
//                      longer than 1024 bytes by its start and length)
//   confirm = accept   the signature confirmation is accepted (or: decline)
//   select = <n>       the index the user chooses (absent: the preselected one)
//   yes = yes          the answer to a yes/no question (or: no)
//   status = <n>       the program's exit status for every dialog (absent: 0)
// Built a second time with JVO_TESTGUI_NO_GETLOG: a framework that lacks JVOGUI_GetLog.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "jvo_testkit/AppendLine.h"
#include "jvo/DialogsFramework.h"

#define JVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_language = -1;
std::string g_version;
std::string g_appPath;
bool g_appPathSet = false;
std::string g_log;

struct Config {
  std::string log;
  bool accept = true;
  long select = -1;
  bool yes = true;
  int status = 0;
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

Config ReadConfig() {
  Config config;
  const char* path = std::getenv("JVO_TESTGUI_CONF");
  if (!path) return config;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "log") config.log = value;
    if (key == "confirm") config.accept = value == "accept";
    if (key == "select") config.select = std::atol(value.c_str());
    if (key == "yes") config.yes = value == "yes";
    if (key == "status") config.status = std::atoi(value.c_str());
  }
  return config;
}

void Record(const Config& config, const std::string& line) {
  g_log += line + "\n";
  if (config.log.empty()) return;
  jvo_testkit::AppendLine(config.log, line);
}

std::string Text(const char* s) { return s ? s : "(null)"; }

// Long texts (megabytes of data to sign) are recorded by their start only.
std::string Short(const char* s) {
  if (!s) return Text(s);
  const size_t size = std::strlen(s);  // not copied whole: a dialog holds no second copy
  return size > 1024 ? std::string(s, 1024) + "...(" + std::to_string(size) + " bytes)" : std::string(s, size);
}

// Checks of the certificate dialogs: 4 no language, 8 no program, 1 bad records; else 0.
int CheckRecords(const JVOGUI_Certificate* certs, unsigned count, const unsigned* selected) {
  if (g_language < 0) return 4;
  if (!g_appPathSet) return 8;
  if (!certs || !count || !selected || *selected >= count) return 1;
  for (unsigned i = 0; i < count; ++i)
    if (!certs[i].data || !certs[i].dataLen || !certs[i].notAfterStr || !certs[i].subjectStr) return 1;
  return 0;
}

std::string Records(const JVOGUI_Certificate* certs, unsigned count) {
  std::string out;
  for (unsigned i = 0; i < count; ++i) {
    if (i) out += ";";
    out += Text(certs[i].subjectStr) + "|" + Text(certs[i].notAfterStr) + "|" +
           std::to_string(certs[i].validDaysRemaining) + "|" + Text(certs[i].renewDeadlineStr) + "|" +
           std::to_string(certs[i].dataLen);
  }
  return out;
}

}  // namespace

JVO_EXPORT int JVOGUI_SetLanguage(unsigned int language) {
  Record(ReadConfig(), "SetLanguage " + std::to_string(language));
  if (language > 2) return 1;
  g_language = static_cast<int>(language);
  return 0;
}

JVO_EXPORT int JVOGUI_SetScrivoVersion(const char* version) {
  Record(ReadConfig(), "SetScrivoVersion " + Text(version));
  g_version = version ? version : "";
  return 0;
}

JVO_EXPORT int JVOGUI_SetAppPath(const char* path) {
  Record(ReadConfig(), "SetAppPath " + Text(path));
  g_appPath = path ? path : "";
  g_appPathSet = path != nullptr;
  return 0;
}

JVO_EXPORT int JVOGUI_ConfirmSignature(const JVOGUI_Certificate* certs, unsigned int count,
                                       unsigned int* selected, const char* data, const char* rtf,
                                       const char* hashAlg, const char* hashVal, bool* confirmed) {
  Config config = ReadConfig();
  int check = CheckRecords(certs, count, selected);
  Record(config, "ConfirmSignature lang=" + std::to_string(g_language) + " version=" + g_version +
                     " data=" + Short(data) + " rtf=" + Text(rtf) + " hashAlg=" + Text(hashAlg) +
                     " hashVal=" + Text(hashVal) + " selected=" + (selected ? std::to_string(*selected) : "-") +
                     " certs=" + (certs ? Records(certs, count) : "(null)"));
  if (check) return check;
  if (config.status) return config.status;
  if (config.select >= 0) {
    if (static_cast<unsigned long>(config.select) >= count) return 5;
    *selected = static_cast<unsigned>(config.select);
  }
  if (confirmed) *confirmed = config.accept;
  return 0;
}

JVO_EXPORT int JVOGUI_SelectCertificate(const JVOGUI_Certificate* certs, unsigned int count,
                                        unsigned int* selected) {
  Config config = ReadConfig();
  int check = CheckRecords(certs, count, selected);
  Record(config, "SelectCertificate lang=" + std::to_string(g_language) + " selected=" +
                     (selected ? std::to_string(*selected) : "-") + " certs=" + (certs ? Records(certs, count) : "(null)"));
  if (check) return check;
  if (config.status) return config.status;
  if (config.select >= 0) {
    if (static_cast<unsigned long>(config.select) >= count) return 5;
    *selected = static_cast<unsigned>(config.select);
  }
  return 0;
}

JVO_EXPORT int JVOGUI_MessageBox(const char* message, const char* info, unsigned int icon) {
  Config config = ReadConfig();
  Record(config, "MessageBox lang=" + std::to_string(g_language) + " message=" + Text(message) +
                     " info=" + Text(info) + " icon=" + std::to_string(icon));
  if (!message || icon > 2) return 1;
  if (!g_appPathSet) return 8;
  return config.status >= 8 ? 5 : config.status;
}

// The question: the program path is checked before the arguments.
JVO_EXPORT int JVOGUI_YesNoDialog(const char* message, const char* info, unsigned int button, bool* yes) {
  Config config = ReadConfig();
  Record(config, "YesNoDialog lang=" + std::to_string(g_language) + " message=" + Text(message) +
                     " info=" + Text(info) + " button=" + std::to_string(button));
  if (!g_appPathSet) return 8;
  if (!message || button > 1 || !yes) return 1;
  if (config.status) return config.status >= 8 ? 5 : config.status;
  *yes = config.yes;
  return 0;
}

JVO_EXPORT int JVOGUI_DisplayCertificate(const unsigned char* der, unsigned int length) {
  Config config = ReadConfig();
  Record(config, "DisplayCertificate length=" + std::to_string(length));
  if (!der || !length) return 1;
  if (!g_appPathSet) return 8;
  return config.status >= 8 ? 5 : config.status;
}

#ifndef JVO_TESTGUI_NO_GETLOG
JVO_EXPORT int JVOGUI_GetLog(char** text) {
  if (!text) return 1;
  *text = &g_log[0];
  return 0;
}
#endif
