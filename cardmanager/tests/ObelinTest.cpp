// The program Obelin under the test's own X server: the PIN mode answered through xdotool, and
// the PIN-pad notice.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../../dialogs/tests/DialogsTestKit.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"

namespace {

namespace dt = dialogs_test;
namespace tk = jvo_testkit;

// A home of the test's own whose user settings turn the on-screen keypad off.
const std::string& Home() {
  static tk::TempDir dir("obelin-home");
  static const std::string path = [] {
    tk::RunCommand({"mkdir", "-p", dir.path() + "/.config/JVO"});
    std::ofstream(dir.path() + "/.config/JVO/Obelin.conf") << "[General]\nlanguage=en\n[pinDialog]\nvirtualKeybord=false\n";
    return dir.path();
  }();
  return path;
}

// The test's X server, once it answers clients.
const std::string& Display() {
  static const std::string display = [] {
    const std::string d = dt::XServer::Get().display();
    tk::CommandOptions o;
    o.env["DISPLAY"] = d;
    for (int i = 0; i < 100; ++i) {
      if (tk::RunCommand({"xdotool", "getdisplaygeometry"}, o).exitCode == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return d;
  }();
  return display;
}

std::map<std::string, std::string> Environment() {
  // The software back-end: the OpenGL one's driver leaks at exit from a library it unloads.
  return {{"DISPLAY", Display()},
          {"HOME", Home()},
          {"XDG_CONFIG_HOME", Home() + "/.config"},
          {"QT_QUICK_BACKEND", "software"},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

// A screenshot of the whole X screen, kept with the card manager's test output.
void Screenshot(const std::string& name) {
  const std::string taken = dt::x::Screenshot(name);
  const std::string dir = std::string(JVO_BINARY_DIR) + "/artefacts/cardmanager";
  tk::RunCommand({"mkdir", "-p", dir});
  tk::RunCommand({"mv", "-f", taken, dir + "/" + name + ".png"});
}

struct PinCase {
  const char* name;
  std::vector<std::string> args;
  const char* typed;  // digits typed into the PIN field
  std::vector<std::string> keys;
  int status;
  const char* out;
};

TEST(Obelin, PinModeWritesTheEnteredPin) {
  const PinCase cases[] = {
      {"four digits and Return", {"--pin"}, "1234", {"Return"}, 0, "1234"},
      {"twelve digits and Return", {"--pin"}, "123456789012", {"Return"}, 0, "123456789012"},
      {"Escape", {"--pin"}, "1234", {"Escape"}, 255, ""},
      {"both options: PIN mode", {"--pin", "--pinpad"}, "5678", {"Return"}, 0, "5678"},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    dt::AppProcess app(OBELIN_PROGRAM, c.args, Environment());
    ASSERT_TRUE(dt::x::WaitForWindows(app.pid())) << app.Err();
    dt::x::Type(c.typed);
    dt::x::Key(c.keys);
    EXPECT_EQ(app.Wait(), c.status) << app.Err();
    EXPECT_EQ(app.Out(), c.out);
  }
}

TEST(Obelin, ThreeDigitsAreNotAPin) {
  dt::AppProcess app(OBELIN_PROGRAM, {"--pin"}, Environment());
  ASSERT_TRUE(dt::x::WaitForWindows(app.pid())) << app.Err();
  dt::x::Type("123");
  dt::x::Key({"Return"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // time to (wrongly) close
  EXPECT_TRUE(app.Running());
  Screenshot("obelin-pin-three-digits");
  // A fourth digit makes it a PIN.
  dt::x::Type("4");
  dt::x::Key({"Return"});
  EXPECT_EQ(app.Wait(), 0) << app.Err();
  EXPECT_EQ(app.Out(), "1234");
}

TEST(Obelin, PinPadNoticeStaysUntilKilled) {
  dt::AppProcess app(OBELIN_PROGRAM, {"--pinpad"}, Environment());
  ASSERT_TRUE(dt::x::WaitForWindows(app.pid())) << app.Err();
  Screenshot("obelin-pinpad");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(app.Running());
  tk::RunCommand({"kill", std::to_string(app.pid())});
  app.Wait();
  EXPECT_EQ(app.Out(), "");
}

}  // namespace

namespace {

// Start-up messages over the main window: without a reader (the card module over a SoftHSM2
// without tokens, free slots hidden) and with a module path that names no file.
TEST(Obelin, StartUpMessages) {
  struct Case {
    const char* name;
    bool moduleExists;
    const char* title;
  };
  const Case cases[] = {{"no reader", true, "^No Card Reader$"},
                        {"no module", false, "^Initialization failed$"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk::TempDir root("obelin-root");
    tk::RunCommand({"mkdir", "-p", root / "etc/jvo", root / "tokens"});
    std::ofstream(root / "etc/jvo/jvo.Obelin.ini")
        << "[PKCS11]\npath=" << (c.moduleExists ? tk::TestCard::StandInModule() : root / "missing.so") << "\n";
    std::ofstream(root / "softhsm2.conf") << "directories.tokendir = " << root / "tokens"
                                           << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    std::ofstream(root / "testcard.conf") << "module = /usr/lib/softhsm/libsofthsm2.so\nshow_uninitialized = 0\n";
    std::map<std::string, std::string> env = Environment();
    env["JVO_ROOT"] = root.path();
    env["SOFTHSM2_CONF"] = root / "softhsm2.conf";
    env["JVO_TESTCARD_CONF"] = root / "testcard.conf";
    dt::AppProcess app(OBELIN_PROGRAM, {}, env);
    tk::CommandOptions o;
    o.env["DISPLAY"] = Display();
    bool found = false;
    for (int i = 0; i < 300 && !found && app.Running(); ++i) {
      found = tk::RunCommand({"xdotool", "search", "--onlyvisible", "--name", c.title}, o).exitCode == 0 &&
              tk::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Obelin$"}, o).exitCode == 0;
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(found) << app.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // mapped, then painted
    Screenshot(std::string("obelin-") + (c.moduleExists ? "no-reader" : "no-module"));
    tk::RunCommand({"kill", std::to_string(app.pid())});
    app.Wait();
  }
}

}  // namespace
