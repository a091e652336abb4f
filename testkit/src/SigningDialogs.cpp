#include "jvo_testkit/SigningDialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "jvo/DialogsFramework.h"
#include "jvo/Locations.h"

namespace jvo_testkit {

SigningDialogs::SigningDialogs(const std::string& folder) : m_folder(folder), m_dir("jvo-testgui") {
  m_conf = m_dir / "testgui.conf";
  m_log = m_dir / "testgui.log";
  m_env.Set("JVO_TESTGUI_CONF", m_conf.c_str());
  WriteConf();
  Install();
}

SigningDialogs::~SigningDialogs() { Uninstall(); }

std::string SigningDialogs::FrameworkPath() const {
  return jvo::locations::FrameworkIn(m_folder, JVO_DIALOGS_FRAMEWORK_NAME);
}

std::string SigningDialogs::AppPath() const { return jvo::locations::AppIn(m_folder, JVO_DIALOGS_APP_NAME); }

void SigningDialogs::Install(bool withGetLog) {
  Uninstall();
  const std::string library = withGetLog ? JVO_TESTGUIDIALOGS_PATH : JVO_TESTGUIDIALOGS_NOLOG_PATH;
  if (symlink(library.c_str(), FrameworkPath().c_str()) != 0)
    throw std::runtime_error("SigningDialogs: cannot link " + FrameworkPath());
  // The program is never run: the stand-in answers itself. Not executable, as an unpacked file.
  ReplaceFile(AppPath(), "#!/bin/sh\nexit 0\n", 0644);
}

void SigningDialogs::Uninstall() {
  unlink(FrameworkPath().c_str());
  unlink(AppPath().c_str());
}

void SigningDialogs::SetAnswers(const DialogAnswers& answers) {
  m_answers = answers;
  WriteConf();
}

std::vector<std::string> SigningDialogs::Calls() const {
  std::vector<std::string> lines;
  std::istringstream in(FileExists(m_log) ? ReadFile(m_log) : "");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void SigningDialogs::ClearCalls() { WriteFile(m_log, ""); }

void SigningDialogs::WriteConf() {
  std::ostringstream out;
  out << "log = " << m_log << "\n";
  out << "confirm = " << (m_answers.accept ? "accept" : "decline") << "\n";
  if (m_answers.select >= 0) out << "select = " << m_answers.select << "\n";
  out << "yes = " << (m_answers.yes ? "yes" : "no") << "\n";
  out << "status = " << m_answers.status << "\n";
  if (!FileExists(m_log)) WriteFile(m_log, "");
  ReplaceFile(m_conf, out.str());
}

}  // namespace jvo_testkit
