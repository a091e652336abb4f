/*
 * Links a test dialogs library and a shell script that exits with 0 into a folder, and steers that
 * library through two files in a temporary folder. The settings file carries the log's path and
 * the prepared answers, and an environment variable holds its path. Calls come back by parsing the
 * log. Changing the answers rewrites the settings and empties the log, so read the calls first.
 */
#include "jvo_testkit/DialogsFramework.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "jvo/DialogsFramework.h"
#include "jvo/Locations.h"

namespace jvo_testkit {

namespace {

// Only t and n have a meaning after a backslash; another character stands for itself, and a lone
// backslash at the end is kept.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

DialogsFramework::DialogsFramework() : m_dir("jvo-dialogs") {
  m_conf = m_dir / "dialogs.conf";
  m_log = m_dir / "dialogs.log";
  m_env.Set("JVO_TESTDIALOGS_CONF", m_conf.c_str());
  WriteConf();
}

DialogsFramework::~DialogsFramework() = default;

std::string DialogsFramework::Library() { return JVO_TESTDIALOGS_PATH; }

void DialogsFramework::InstallInto(const std::string& folder, mode_t programMode) const {
  RunOk({"mkdir", "-p", folder});
  const std::string library = jvo::locations::FrameworkIn(folder, JVO_DIALOGS_FRAMEWORK_NAME);
  // symlink fails on an existing name, so a link from an earlier install goes first.
  unlink(library.c_str());
  if (symlink(Library().c_str(), library.c_str()) != 0)
    throw std::runtime_error("DialogsFramework: cannot link " + library);
  const std::string program = jvo::locations::AppIn(folder, JVO_DIALOGS_APP_NAME);
  WriteFile(program, "#!/bin/sh\nexit 0\n");
  if (chmod(program.c_str(), programMode) != 0)
    throw std::runtime_error("DialogsFramework: cannot set the mode of " + program);
}

void DialogsFramework::SetAnswers(const std::string& function, const std::vector<std::string>& replies) {
  // Replaces this function's whole list and leaves those of other functions alone.
  m_replies[function] = replies;
  WriteConf();
}

std::vector<DialogCall> DialogsFramework::Calls() const {
  std::vector<DialogCall> calls;
  std::istringstream in(FileExists(m_log) ? ReadFile(m_log) : "");
  for (std::string line; std::getline(in, line);) {
    DialogCall call;
    // Splitting at tabs comes before unescaping, so a value may hold an escaped tab: "F", "a=x\ty"
    // and "=> 2" give function F, one argument and result 2.
    std::istringstream fields(line);
    std::getline(fields, call.function, '\t');
    for (std::string field; std::getline(fields, field, '\t');) {
      if (field.compare(0, 3, "=> ") == 0) {
        call.result = std::stoi(field.substr(3));
      } else {
        const size_t eq = field.find('=');
        call.args[field.substr(0, eq)] = eq == std::string::npos ? "" : Unescape(field.substr(eq + 1));
      }
    }
    calls.push_back(call);
  }
  return calls;
}

void DialogsFramework::ClearCalls() { WriteFile(m_log, ""); }

void DialogsFramework::WriteConf() {
  std::ostringstream out;
  out << "log = " << m_log << "\n";
  for (const auto& function : m_replies)
    for (const std::string& reply : function.second) out << "answer " << function.first << " = " << reply << "\n";
  WriteFile(m_log, "");
  ReplaceFile(m_conf, out.str());
}

}  // namespace jvo_testkit
