#include "jvo_testkit/PinDialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "jvo/Locations.h"

namespace jvo_testkit {

PinDialog::PinDialog() : m_root("jvo-pinroot") {
  m_conf = m_root / "testpin.conf";
  m_log = m_root / "testpin.log";
  for (const auto& kv : std::map<std::string, std::string>{{"JVO_ROOT", m_root.path()},
                                                          {"JVO_TESTPIN_CONF", m_conf}}) {
    const char* old = std::getenv(kv.first.c_str());
    m_savedEnv[kv.first] = {old != nullptr, old ? old : ""};
    setenv(kv.first.c_str(), kv.second.c_str(), 1);
  }
  WriteConf();
  Install();
}

PinDialog::~PinDialog() {
  for (const auto& kv : m_savedEnv) {
    if (kv.second.first) setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
    else unsetenv(kv.first.c_str());
  }
}

std::string PinDialog::Library() { return JVO_TESTPINDIALOG_PATH; }

std::string PinDialog::InstalledPath() const { return jvo::locations::PinDialogLibrary(); }

void PinDialog::Install() {
  std::string path = InstalledPath();
  RunOk({"mkdir", "-p", path.substr(0, path.rfind('/'))});
  unlink(path.c_str());
  if (symlink(Library().c_str(), path.c_str()) != 0)
    throw std::runtime_error("PinDialog: cannot link " + path);
}

void PinDialog::Uninstall() { unlink(InstalledPath().c_str()); }

void PinDialog::SetAnswers(const std::vector<PinAnswer>& answers) {
  m_answers = answers;
  WriteConf();
}

std::vector<std::string> PinDialog::Calls() const {
  std::vector<std::string> lines;
  std::istringstream in(FileExists(m_log) ? ReadFile(m_log) : "");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void PinDialog::WriteConf() {
  std::ostringstream out;
  out << "log = " << m_log << "\n";
  for (const PinAnswer& a : m_answers)
    out << "answer = " << (a.cancel ? "cancel" : "pin " + ToHex(a.pin)) << "\n";
  WriteFile(m_log, "");
  // Written beside and renamed, so that the library never reads half a file.
  std::string tmp = m_conf + ".new";
  WriteFile(tmp, out.str());
  chmod(tmp.c_str(), 0600);
  if (std::rename(tmp.c_str(), m_conf.c_str()) != 0)
    throw std::runtime_error("PinDialog: cannot write " + m_conf);
}

}  // namespace jvo_testkit
