/*
 * Gives a test its own home folder and module settings, plus signing dialogs made for the same
 * library folder. HOME is set before the first settings are written, and the dialogs are created
 * last.
 */
#include "jvo_testkit/PkiEnvironment.h"

#include <unistd.h>

#include <stdexcept>

#include "jvo/Locations.h"

namespace jvo_testkit {

PkiEnvironment::PkiEnvironment() : m_home("jvo-pkihome"), m_library("jvo-pkilib") {
  m_env.Set("HOME", m_home.path().c_str());
  UseModule();
  m_dialogs.reset(new SigningDialogs(m_library.path()));
}

PkiEnvironment::~PkiEnvironment() = default;

std::string PkiEnvironment::SettingsFile() const { return jvo::locations::SettingsFile(); }

void PkiEnvironment::WriteSettings(const std::string& text) {
  const std::string path = SettingsFile();
  // The folder must exist first, because ReplaceFile puts its temporary file beside the target.
  RunOk({"mkdir", "-p", path.substr(0, path.rfind('/'))});
  ReplaceFile(path, text, 0644);
}

void PkiEnvironment::RemoveSettings() { unlink(SettingsFile().c_str()); }

void PkiEnvironment::UseModule(const std::string& module) {
  WriteSettings("[PKCS11]\npath=\"" + module + "\"\n");
}

}  // namespace jvo_testkit
