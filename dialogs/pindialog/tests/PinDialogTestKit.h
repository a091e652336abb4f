// Test equipment of the PIN-dialog library: the built library and card manager installed where
// the locations module looks for them, under a temporary JVO_ROOT, and the library opened as its
// callers open it.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../tests/DialogsTestKit.h"
#include "jvo/Locations.h"
#include "jvo/PinDialogLibrary.h"
#include "jvo_testkit/Process.h"

namespace pindialog_test {

namespace tk = jvo_testkit;

// The library (and, unless told otherwise, the card manager) installed under a JVO_ROOT of its
// own; the card manager's user settings (English, no on-screen keypad) in a home of its own.
// The card managers the library starts inherit this environment.
class Installation {
 public:
  explicit Installation(bool withCardManager = true) : m_root("jvo-pinroot") {
    m_env.Set("JVO_ROOT", m_root.path().c_str());
    m_env.Set("HOME", (m_root / "home").c_str());
    m_env.Set("XDG_CONFIG_HOME", (m_root / "home/.config").c_str());
    m_env.Set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    m_env.Set("QT_QUICK_BACKEND", "software");
    tk::RunOk({"mkdir", "-p", m_root / "home/.config/JVO"});
    std::ofstream(m_root / "home/.config/JVO/Obelin.conf")
        << "[General]\nlanguage=en\n[pinDialog]\nvirtualKeybord=false\n";
    Link(JVO_PINDIALOG_LIBRARY, jvo::locations::PinDialogLibrary());
    if (withCardManager) Link(OBELIN_PROGRAM, jvo::locations::CardManagerProgram());
  }
  const std::string& Root() const { return m_root.path(); }
  // Qt programs started from now on draw offscreen.
  void Offscreen() { m_env.Set("QT_QPA_PLATFORM", "offscreen"); }

 private:
  static void Link(const std::string& target, const std::string& path) {
    tk::RunOk({"mkdir", "-p", path.substr(0, path.rfind('/'))});
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  }

  tk::TempDir m_root;
  tk::ScopedEnv m_env;
};

// The installed library opened with the flags its callers use, its exports bound by name.
struct Library {
  Library() {
    handle = dlopen(jvo::locations::PinDialogLibrary().c_str(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle) return;
    dialog = reinterpret_cast<JVO_PINDialogFn>(dlsym(handle, JVO_PINDIALOG_DIALOG));
    pinPad = reinterpret_cast<JVO_PINPadDialogFn>(dlsym(handle, JVO_PINDIALOG_PINPAD));
    engine = reinterpret_cast<JVO_EnginePINCbFn>(dlsym(handle, JVO_PINDIALOG_ENGINE_PIN_CB));
    EXPECT_TRUE(dialog && pinPad && engine);
  }
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void Close() {
    if (handle) dlclose(handle);
    handle = nullptr;
  }

  void* handle = nullptr;
  JVO_PINDialogFn dialog = nullptr;
  JVO_PINPadDialogFn pinPad = nullptr;
  JVO_EnginePINCbFn engine = nullptr;
};

// The children of this process (running or not yet reaped) that run the card manager with
// this option.
inline std::vector<pid_t> CardManagers(const std::string& option) {
  std::vector<pid_t> found;
  for (pid_t pid : dialogs_test::Children()) {
    const std::vector<std::string> args = jvo_testkit::CommandLineOf(pid);
    if (args.size() == 2 && args[1] == option) found.push_back(pid);
  }
  return found;
}

// The first card manager child with this option, once it is there (-1 after the timeout).
inline pid_t WaitForCardManager(const std::string& option, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    const std::vector<pid_t> found = CardManagers(option);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace pindialog_test
