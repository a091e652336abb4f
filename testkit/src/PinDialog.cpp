/*
 * Links a test PIN dialog library into a temporary root, at the path where the product looks for
 * its dialog, and scripts its answers through a configuration file. The setters change the kept
 * answers and rewrite that file; Calls returns the log lines gathered since the last rewrite.
 */
#include "jvo_testkit/PinDialog.h"

#include <dlfcn.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "jvo/Locations.h"

namespace jvo_testkit {

PinDialog::PinDialog() : m_root("jvo-pinroot") {
  m_conf = m_root / "testpin.conf";
  m_log = m_root / "testpin.log";
  // Set before Install, which asks jvo::locations for the path to link at.
  m_env.Set("JVO_ROOT", m_root.path().c_str());
  m_env.Set("JVO_TESTPIN_CONF", m_conf.c_str());
  WriteConf();
  Install();
  // The root holds the product's card state as an installed product does: the token libraries
  // of one process (two libraries loaded by one test program) share it from there.
  const std::string state = jvo::locations::CardStateLibrary();
  if (symlink(JVO_CARD_STATE_PATH, state.c_str()) != 0) throw std::runtime_error("PinDialog: cannot link " + state);
}

PinDialog::~PinDialog() = default;

std::string PinDialog::Library() { return JVO_TESTPINDIALOG_PATH; }

std::string PinDialog::InstalledPath() const { return jvo::locations::PinDialogLibrary(); }

void PinDialog::Install() {
  std::string path = InstalledPath();
  RunOk({"mkdir", "-p", path.substr(0, path.rfind('/'))});
  // symlink fails on an existing path, so an earlier link goes first; this lets Install be
  // repeated.
  unlink(path.c_str());
  if (symlink(Library().c_str(), path.c_str()) != 0)
    throw std::runtime_error("PinDialog: cannot link " + path);
}

long PinDialog::PinBytesLeft() {
  // RTLD_NOLOAD finds the library only if this process already has it loaded: a fresh copy would
  // know nothing of earlier PINs. The handle still adds a reference, which dlclose gives back.
  void* loaded = dlopen(Library().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!loaded) return -1;
  auto left = reinterpret_cast<unsigned long (*)()>(dlsym(loaded, "JVO_TestPinDialog_PinBytesLeft"));
  const long result = left ? static_cast<long>(left()) : -1;
  dlclose(loaded);
  return result;
}

void PinDialog::Uninstall() { unlink(InstalledPath().c_str()); }

void PinDialog::SetAnswers(const std::vector<PinAnswer>& answers) {
  m_answers = answers;
  WriteConf();
}

void PinDialog::SetPinPair(const std::string& first, const std::string& second) {
  // Kept apart from m_answers, so a later SetAnswers leaves the pair in force.
  m_pinPair = "pins = " + ToHex(first) + " " + ToHex(second);
  WriteConf();
}

void PinDialog::CancelPinPair() {
  m_pinPair = "pins = cancel";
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
  // A cancelled answer with status 1 is written as "cancel", one with status 5 as "status 5".
  for (const PinAnswer& a : m_answers)
    out << "answer = "
        << (!a.cancel ? "pin " + ToHex(a.pin)
                      : a.status == 1 ? std::string("cancel") : "status " + std::to_string(a.status))
        << "\n";
  if (!m_pinPair.empty()) out << m_pinPair << "\n";
  // The log is emptied before the new answers are in place, so it cannot lose a call made under
  // them.
  WriteFile(m_log, "");
  ReplaceFile(m_conf, out.str());
}

}  // namespace jvo_testkit
