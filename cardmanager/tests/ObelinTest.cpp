// The program Obelin under the test's own X server: the PIN mode answered through xdotool, the
// PIN-pad notice, and the main window over a test card.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../dialogs/tests/DialogsTestKit.h"
#include "WindowCard.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"

namespace obelin_test {

namespace {

namespace dt = dialogs_test;
namespace tk = jvo_testkit;

// A home of the test's own whose user settings turn the on-screen keypad off (or on).
std::string Home(bool keypad = false) {
  static tk::TempDir dir("obelin-home");
  const std::string path = dir / (keypad ? "keypad" : "typed");
  tk::RunCommand({"mkdir", "-p", path + "/.config/JVO"});
  std::ofstream(path + "/.config/JVO/Obelin.conf")
      << "[General]\nlanguage=en\n[pinDialog]\nvirtualKeybord=" << (keypad ? "true" : "false") << "\n";
  return path;
}

// The test's X server (it answers clients once started).
const std::string& Display() { return dt::XServer::Get().display(); }

std::map<std::string, std::string> Environment(bool keypad = false) {
  // The software back-end: the OpenGL one's driver leaks at exit from a library it unloads.
  return {{"DISPLAY", Display()},
          {"HOME", Home(keypad)},
          {"XDG_CONFIG_HOME", Home(keypad) + "/.config"},
          {"QT_QUICK_BACKEND", "software"},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

// A screenshot of the whole X screen, kept with the card manager's test output; where it is kept.
std::string Screenshot(const std::string& name) {
  const std::string taken = dt::x::Screenshot(name);
  const std::string dir = std::string(JVO_BINARY_DIR) + "/artefacts/cardmanager";
  tk::RunCommand({"mkdir", "-p", dir});
  const std::string kept = dir + "/" + name + ".png";
  tk::RunCommand({"mv", "-f", taken, kept});
  return kept;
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

// The PIN modes show their window alone (no invisible helper window mapped beside it), and a
// close by the window manager is the window's cancel: the PIN mode ends at once with 255 and
// writes nothing, the PIN-pad notice goes and its program ends.
TEST(Obelin, PinModesShowOneWindowAndEndWhenItIsClosed) {
  struct Case {
    const char* option;
    int status;
  };
  for (const Case& c : {Case{"--pin", 255}, Case{"--pinpad", 0}}) {
    SCOPED_TRACE(c.option);
    dt::AppProcess app(OBELIN_PROGRAM, {c.option}, Environment());
    ASSERT_TRUE(dt::x::WaitForWindows(app.pid())) << app.Err();
    if (std::string(c.option) == "--pin") dt::x::Type("1234");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Screenshot(std::string("obelin-mode-") + (c.option + 2));
    const std::vector<std::string> windows = dt::x::VisibleWindows(app.pid());
    ASSERT_EQ(windows.size(), 1u);
    const auto closed = std::chrono::steady_clock::now();
    dt::x::CloseWindow(windows.front());
    EXPECT_EQ(app.Wait(10000), c.status) << app.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
    EXPECT_EQ(app.Out(), "");
  }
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
// The module the settings name is loaded (no card reader) or not; a module in a folder whose name
// is UTF-8 outside ASCII loads as the libraries load it.
TEST(Obelin, StartUpMessages) {
  struct Case {
    const char* name;
    bool moduleExists;
    const char* folder;  // the stand-in's copy in this folder of the root; null: the stand-in itself
    const char* title;
    const char* settings = nullptr;  // the settings file is no file but this (SpecialFile's kind)
  };
  const Case cases[] = {{"no reader", true, nullptr, "^No Card Reader$"},
                        {"no module", false, nullptr, "^Initialization failed$"},
                        {"module in a non-ASCII folder", true, "moduly \u017elu\u0165ou\u010dk\u00fd \u6771\u4eac",
                         "^No Card Reader$"},
                        // Left aside at once, as a missing one is: the default module, missing here.
                        {"settings a FIFO", true, nullptr, "^Initialization failed$", "fifo"},
                        {"settings /dev/zero", true, nullptr, "^Initialization failed$", "/dev/zero"},
                        {"settings a folder", true, nullptr, "^Initialization failed$", "directory"},
                        {"settings a socket", true, nullptr, "^Initialization failed$", "socket"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk::TempDir root("obelin-root");
    tk::RunCommand({"mkdir", "-p", root / "etc/jvo", root / "tokens"});
    std::string module = c.moduleExists ? tk::TestCard::StandInModule() : root / "missing.so";
    if (c.folder) {
      tk::RunOk({"mkdir", "-p", root / c.folder});
      module = root / (std::string(c.folder) + "/card-module.so");
      tk::RunOk({"cp", tk::TestCard::StandInModule(), module});
    }
    const std::string settings = root / "etc/jvo/jvo.Obelin.ini";
    if (!c.settings) std::ofstream(settings) << "[PKCS11]\npath=" << module << "\n";
    for (const tk::SpecialFile& special : c.settings ? tk::SpecialFiles(root.path(), "settings") : std::vector<tk::SpecialFile>())
      if (special.kind == c.settings) tk::PlaceSpecialFile(special, settings);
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
    if (!c.settings) Screenshot("obelin-" + std::to_string(&c - cases) + (c.moduleExists ? "-no-reader" : "-no-module"));
    tk::RunCommand({"kill", std::to_string(app.pid())});
    app.Wait();
  }
}

}  // namespace

namespace {

tk::CommandResult Xdo(std::vector<std::string> args) {
  tk::CommandOptions o;
  o.env["DISPLAY"] = Display();
  args.insert(args.begin(), "xdotool");
  return tk::RunCommand(args, o);
}

using dt::x::WindowNamed;

// Waits until the window has the keyboard. Without a window manager the toolkit gives the focus
// itself; on a loaded machine that can come late, so after a while the window is given it directly.
void WaitForKeyboard(const std::string& window) {
  for (int i = 0; i < 60 && Xdo({"getwindowfocus"}).out != window + "\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (Xdo({"getwindowfocus"}).out != window + "\n") Xdo({"windowfocus", "--sync", window});
}

// Waits for the window while the program runs (with the keyboard, when it is typed into);
// "" after the timeout.
std::string WaitForWindow(dt::AppProcess& app, const std::string& title, int timeoutMs = 30000,
                          bool typed = false) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline && app.Running()) {
    const std::string id = WindowNamed(title);
    if (!id.empty()) {
      if (typed) WaitForKeyboard(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // mapped, then laid out
      return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

using Geometry = dt::x::WindowArea;
using dt::x::AreaOf;

// A click at a point of the window, given from its left (or, when negative, its right) edge and
// from its top (or bottom) edge.
void ClickIn(const Geometry& g, int x, int y) {
  const int px = g.x + (x >= 0 ? x : g.width + x);
  const int py = g.y + (y >= 0 ? y : g.height + y);
  const tk::CommandResult r =
      Xdo({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Clicks until the window with this title shows (a button may wait for the card to be read).
std::string ClickUntil(dt::AppProcess& app, const Geometry& g, int x, int y, const std::string& title) {
  for (int i = 0; i < 20 && app.Running(); ++i) {
    ClickIn(g, x, y);
    const std::string id = WaitForWindow(app, title, 1500);
    if (!id.empty()) return id;
  }
  return "";
}

// The OK button of the sub-windows, from their bottom right corner.
constexpr int kOkX = -49, kOkY = -24;
struct Point {
  int x, y;
};
// The centre of the keypad's key n (0 to 11, three to a row; the tenth digit is key 10): three
// equal columns 10 px apart between 20 px margins inside the 7 px frame, rows of 60 px 5 px apart.
Point KeypadKey(const Geometry& g, int n) {
  const int left = 7 + 20, column = (g.width - 2 * left - 2 * 10) / 3;
  return {left + column / 2 + (n % 3) * (column + 10), 133 + (n / 3) * 65};
}

// Two openings of the PIN window's keypad, read through the PIN mode's output: the keys clicked
// in the keypad's own order enter its digits in that order.
TEST(Obelin, KeypadOrdersHoldEveryDigitOnce) {
  std::vector<std::string> orders;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    dt::AppProcess app(OBELIN_PROGRAM, {"--pin"}, Environment(true));
    const std::string window = WaitForWindow(app, "Enter PIN");
    ASSERT_FALSE(window.empty()) << app.Err();
    const Geometry g = AreaOf(window);
    for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) {
      const Point key = KeypadKey(g, n);
      ClickIn(g, key.x, key.y);
    }
    Screenshot("obelin-keypad-" + std::to_string(run));
    ClickIn(g, kOkX, kOkY);
    EXPECT_EQ(app.Wait(), 0) << app.Err();
    std::string digits = app.Out();
    orders.push_back(digits);
    std::sort(digits.begin(), digits.end());
    EXPECT_EQ(digits, "0123456789") << orders.back();
  }
  EXPECT_NE(orders[0], orders[1]);  // equal once in 10! openings
}

// The title of the CA's certificate panel: its common name, isolated as every window shows a
// certificate's text.
const std::string kRootPanel = "\u2068JVO Root\u2069";

// The test card of the main-window tests (WindowCard.h); the environment runs the card manager
// over it.
const char* const kLabel = "CM";
const char* const kPin = "1234";

std::map<std::string, std::string> PrepareCard(tk::TestCard& card, const tk::TempDir& dir) {
  const std::string label = kLabel, pin = kPin;
  card.CreateToken(label, "12345678", pin);
  jvo_cmtest::FillWindowCard(card, label, pin, dir.path());
  tk::RunOk({"mkdir", "-p", dir / "root/etc/jvo"});
  std::ofstream(dir / "root/etc/jvo/jvo.Obelin.ini") << "[PKCS11]\npath=" << tk::TestCard::StandInModule() << "\n";
  std::map<std::string, std::string> env = Environment();
  env["JVO_ROOT"] = dir / "root";
  return env;
}

// Waits until the condition holds (at most 20 s); whether it does.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return condition();
}

// The card manager over the test card, driven through its windows: a key-pair import (file,
// password and PIN windows, the busy window while the card writes), a deletion that asks first
// (the busy window again), and the PIN change window refusing a repeat that differs in its last
// digit.
TEST(Obelin, MainWindowImportDeleteAndPinChange) {
  const std::string label = kLabel, pin = kPin;
  tk::TestCard card;
  tk::TempDir dir("obelin-card");
  const std::map<std::string, std::string> env = PrepareCard(card, dir);
  // The card's writes wait while this file is there: the busy window stays up for the test to
  // see it, however fast the machine is.
  const std::string hold = dir / "hold-writes";
  tk::CardBehaviour busyCard;
  busyCard.holdWritesWhile = hold;
  card.SetBehaviour(label, busyCard);
  dt::AppProcess app(OBELIN_PROGRAM, {}, env);
  const std::string mainWindow = WaitForWindow(app, "Obelin");
  ASSERT_FALSE(mainWindow.empty()) << app.Err();
  const Geometry main = AreaOf(mainWindow);
  ASSERT_EQ(main.width, 1100);  // the places below belong to this layout
  auto objects = [&] { return card.Objects(label, pin); };
  // The busy window shows while the card writes (held), and goes once the write is let go.
  auto busyWhileWriting = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(WaitForWindow(app, "Operation in progress").empty()) << app.Err();
    std::remove(hold.c_str());
    EXPECT_TRUE(Eventually([] { return WindowNamed("Operation in progress").empty(); }));
    tk::WriteFile(hold, "");
  };

  // Import: file window, password window, then the card's PIN window; the busy window meanwhile.
  tk::WriteFile(hold, "");
  const std::string files = ClickUntil(app, main, 591, 154, "Select a key pair to import");
  ASSERT_FALSE(files.empty()) << app.Err();
  WaitForKeyboard(files);
  dt::x::Type(dir / "new.p12");
  dt::x::Key({"Return"});
  ASSERT_FALSE(WaitForWindow(app, "Enter Password", 30000, true).empty()) << app.Err();
  dt::x::Type("test");
  dt::x::Key({"Return"});
  ASSERT_FALSE(WaitForWindow(app, "Enter PIN", 30000, true).empty()) << app.Err();
  dt::x::Type(pin);
  dt::x::Key({"Return"});
  busyWhileWriting("import");
  std::string listed;
  EXPECT_TRUE(Eventually([&] { return (listed = objects()).find("Petra Mala") != std::string::npos; })) << listed;
  EXPECT_NE(listed.find("Private Key Object"), std::string::npos) << listed;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Screenshot("obelin-imported");

  // Deletion of the first container's certificate: the question comes first, OK deletes.
  ClickIn(main, 140, 393);
  const std::string question = ClickUntil(app, main, 553, 541, "Delete personal certificate");
  ASSERT_FALSE(question.empty()) << app.Err();
  EXPECT_NE(objects().find("CN=Jan Novak"), std::string::npos);
  Screenshot("obelin-delete-question");
  ClickIn(AreaOf(question), kOkX, kOkY);
  ASSERT_FALSE(WaitForWindow(app, "Enter PIN", 30000, true).empty()) << app.Err();
  dt::x::Type(pin);
  dt::x::Key({"Return"});
  busyWhileWriting("deletion");
  EXPECT_TRUE(Eventually([&] { return objects().find("CN=Jan Novak") == std::string::npos; }));
  std::remove(hold.c_str());

  // PIN change: a letter in the new PIN is told in the window (in its warning colour) until it
  // is deleted; a repeat that differs in its last digit keeps the window and the PIN; mended,
  // OK changes the PIN.
  ClickIn(main, 159, 296);
  const std::string change = ClickUntil(app, main, 762, 154, "PIN Change");
  ASSERT_FALSE(change.empty()) << app.Err();
  WaitForKeyboard(change);
  dt::x::Type(pin);
  dt::x::Key({"Tab"});
  dt::x::Type("56\u00e178");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string letter = Screenshot("obelin-pin-change-letter");
  EXPECT_GT(dt::x::PixelsOfColour(letter, "#ff5252", AreaOf(change).Geometry()), 50);
  dt::x::Key({"BackSpace", "BackSpace", "BackSpace"});
  dt::x::Type("78");
  dt::x::Key({"Tab"});
  dt::x::Type("5679");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Screenshot("obelin-pin-change-not-equal");
  dt::x::Key({"Return"});
  ClickIn(AreaOf(change), kOkX, kOkY);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // time to (wrongly) close
  EXPECT_FALSE(WindowNamed("PIN Change").empty());
  EXPECT_NE(objects().find("Private Key Object"), std::string::npos) << "the PIN was changed";
  dt::x::Key({"BackSpace"});
  dt::x::Type("8");
  dt::x::Key({"Return"});
  bool changed = false;
  for (int i = 0; i < 100 && !changed; ++i) {
    changed = card.Objects(label, "5678").find("Private Key Object") != std::string::npos;
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(changed);
  tk::RunCommand({"kill", std::to_string(app.pid())});
  app.Wait();
}


// The lines a QML document left on standard error (warnings, binding loops, script errors).
std::vector<std::string> QmlWarnings(const std::string& err) {
  std::vector<std::string> found;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    for (const char* mark : {"qrc:/", "QML", "TypeError", "ReferenceError", "Binding loop"})
      if (line.find(mark) != std::string::npos) {
        found.push_back(line);
        break;
      }
  return found;
}

// One run of the card manager as a card holder uses it: a PIN window of a card operation closed
// by the window manager is a cancel the main window reports (and the next one is no window
// nested in a wait); every section and a key pair in the three languages (screenshots); the main
// window closed by the window manager ends the program; nothing is written by the documents.
TEST(Obelin, MainWindowInThreeLanguagesCancelsAndClosesQuietly) {
  tk::TestCard card;
  tk::TempDir dir("obelin-languages");
  std::map<std::string, std::string> env = PrepareCard(card, dir);
  // Qt's software scene graph keeps the textures of the main window's images until the process
  // ends, which the leak checker reports at a normal end of this program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
  dt::AppProcess app(OBELIN_PROGRAM, {}, env);
  const std::string mainWindow = WaitForWindow(app, "Obelin");
  ASSERT_FALSE(mainWindow.empty()) << app.Err();
  const Geometry main = AreaOf(mainWindow);
  ASSERT_EQ(main.width, 1100);  // the places below belong to this layout

  // CHANGE PIN twice, its window closed by the window manager each time.
  ClickIn(main, 159, 296);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::string change = ClickUntil(app, main, 762, 154, "PIN Change");
    ASSERT_FALSE(change.empty()) << app.Err();
    EXPECT_EQ(dt::x::VisibleWindows(app.pid()).size(), 2u);  // the main window and this one
    dt::x::CloseWindow(change);
    const std::string told = WaitForWindow(app, "Change PIN", 10000);
    ASSERT_FALSE(told.empty()) << "the cancel was not reported";
    if (round == 1) Screenshot("obelin-pin-change-closed");
    dt::x::CloseWindow(told);
    for (int i = 0; i < 100 && !WindowNamed("Change PIN").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The flags: the right one offers Slovak under English, then the left one Czech; each is
  // clicked while a view shows (the key pair, then the card section), which is taken first.
  enum View { KeyPair, Authorities, Card };
  auto show = [&](View view) {
    if (view == KeyPair) {
      ClickIn(main, 159, 161);  // personal certificates
      ClickIn(main, 140, 428);  // the container's key pair
    } else if (view == Authorities) {
      ClickIn(main, 159, 228);  // CA certificates
      ClickIn(main, 140, 358);  // the CA
    } else {
      ClickIn(main, 159, 296);  // card information
    }
  };
  struct Language {
    const char* code;
    int flagX;  // from the window's right edge
    std::vector<View> views;
  };
  const Language languages[] = {{"en", 0, {Card, Authorities, KeyPair}},
                                {"sk", -133, {KeyPair, Authorities, Card}},
                                {"cs", -165, {Card, Authorities, KeyPair}}};
  for (const Language& l : languages) {
    SCOPED_TRACE(l.code);
    for (size_t i = 0; i < l.views.size(); ++i) {
      if (i == 0 && l.flagX)
        ClickIn(main, l.flagX, -17);
      else
        show(l.views[i]);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      const char* names[] = {"key-pair", "authorities", "card"};
      Screenshot(std::string("obelin-") + l.code + "-" + names[l.views[i]]);
      if (std::string(l.code) != "cs" || l.views[i] != Authorities) continue;
      // The CA's detail window in Czech; Escape closes it.
      const std::string detail = ClickUntil(app, main, 380, 495, kRootPanel);
      ASSERT_FALSE(detail.empty()) << app.Err();
      WaitForKeyboard(detail);
      Screenshot("obelin-cs-certificate-detail");
      dt::x::Key({"Escape"});
      for (int w = 0; w < 100 && !WindowNamed(kRootPanel).empty(); ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(WindowNamed(kRootPanel).empty());
    }
  }

  dt::x::CloseWindow(mainWindow);
  EXPECT_EQ(app.Wait(15000), 0) << app.Err();
  const std::vector<std::string> warnings = QmlWarnings(app.Err());
  std::string listed;
  for (const std::string& w : warnings) listed += w + "\n";
  EXPECT_TRUE(warnings.empty()) << warnings.size() << " lines:\n" << listed;
}

// A card taken out and put back while the card manager shows it: the handles it holds are stale.
// A deletion and a certificate detail that meet them read the card again and say so, instead of
// failing; repeated, they work.
TEST(Obelin, CardTakenOutAndPutBackIsReadAgain) {
  tk::TestCard card;
  tk::TempDir dir("obelin-reinserted");
  dt::AppProcess app(OBELIN_PROGRAM, {}, PrepareCard(card, dir));
  const std::string mainWindow = WaitForWindow(app, "Obelin");
  ASSERT_FALSE(mainWindow.empty()) << app.Err();
  const Geometry main = AreaOf(mainWindow);
  ASSERT_EQ(main.width, 1100);
  auto reinsert = [&](unsigned times) {
    tk::CardBehaviour behaviour;
    behaviour.SetGuid("1234567890123456");
    behaviour.reinserted = times;
    card.SetBehaviour(kLabel, behaviour);
  };
  const std::string readAgain = "Card read again";
  // Deletes the first container's certificate: the question, then the PIN; true once the window
  // `expected` shows.
  auto deleteCertificate = [&](const std::string& expected) {
    ClickIn(main, 140, 393);
    const std::string question = ClickUntil(app, main, 553, 541, "Delete personal certificate");
    if (question.empty()) return false;
    ClickIn(AreaOf(question), kOkX, kOkY);
    const std::string pinWindow = WaitForWindow(app, "Enter PIN", 20000, true);
    if (pinWindow.empty()) return false;
    dt::x::Type(kPin);
    dt::x::Key({"Return"});
    return !WaitForWindow(app, expected, 20000).empty();
  };

  reinsert(1);
  ASSERT_TRUE(deleteCertificate(readAgain)) << app.Err();
  Screenshot("obelin-card-read-again");
  EXPECT_NE(card.Objects(kLabel, kPin).find("CN=Jan Novak"), std::string::npos);
  dt::x::CloseWindow(WindowNamed(readAgain));
  // Repeated over the card read again, the deletion works.
  ClickIn(main, 140, 393);
  const std::string question = ClickUntil(app, main, 553, 541, "Delete personal certificate");
  ASSERT_FALSE(question.empty()) << app.Err();
  ClickIn(AreaOf(question), kOkX, kOkY);
  ASSERT_FALSE(WaitForWindow(app, "Enter PIN", 20000, true).empty()) << app.Err();
  dt::x::Type(kPin);
  dt::x::Key({"Return"});
  bool deleted = false;
  for (int i = 0; i < 100 && !deleted; ++i) {
    deleted = card.Objects(kLabel, kPin).find("CN=Jan Novak") == std::string::npos;
    if (!deleted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(deleted);

  // The CA's detail, on the GUI thread's own reading of the card.
  reinsert(2);
  ClickIn(main, 159, 228);
  ClickIn(main, 140, 358);
  ASSERT_FALSE(ClickUntil(app, main, 380, 495, readAgain).empty()) << app.Err();
  EXPECT_TRUE(WindowNamed(kRootPanel).empty());
  dt::x::CloseWindow(WindowNamed(readAgain));
  ClickIn(main, 140, 358);
  const std::string detail = ClickUntil(app, main, 380, 495, kRootPanel);
  EXPECT_FALSE(detail.empty()) << app.Err();
  tk::RunCommand({"kill", std::to_string(app.pid())});
  app.Wait();
}

// The colour the markup asks for; nothing of the card manager's own is drawn in it.
const char kMarkupColour[] = "#12ab34";

// A common name (at most 64 characters) that draws letters in that colour and loads a picture
// from the server, when taken as markup.
std::string MarkupName(const tk::HttpServer& server, const std::string& picture) {
  return std::string("<font color='") + kMarkupColour + "'>WWW<img src='" + server.Url("/" + picture) + "'>";
}

// openssl's -subj separates attributes at "/".
std::string Subject(const std::string& commonName) {
  std::string escaped;
  for (char c : commonName) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  return "/CN=" + escaped;
}

// The requests the server logged.
std::vector<std::string> Requests(const tk::HttpServer& server) {
  std::vector<std::string> found;
  std::istringstream lines(server.Log());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("http: request ", 0) == 0) found.push_back(line);
  return found;
}

// The card manager over a card whose certificates carry markup in their common names: the names
// show as the characters they are, and nothing is fetched. The main window's sections and rows
// are those of the other main-window tests: the personal certificates' container holds the
// certificate and its key, the authorities' list the CA.
TEST(ObelinPlainText, MarkupInCertificateNamesIsShownAsTextAndFetchesNothing) {
  tk::TempDir dir("obelin-markup");
  tk::HttpServer server(dir / "http");
  tk::RunOk({"mkdir", "-p", dir / "http"});
  server.Start({});
  // The server answers and logs: a request of the test's own is its only one.
  ASSERT_EQ(tk::RunCommand({"curl", "-s", "-o", "/dev/null", server.Url("/control")}).exitCode, 0);

  const std::string label = "CM", pin = "1234", d = dir.path() + "/";
  tk::TestCard card;
  card.CreateToken(label, "12345678", pin);
  tk::RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", d + "k.pem"});
  tk::RunOk({"openssl", "pkey", "-in", d + "k.pem", "-pubout", "-outform", "DER", "-out", d + "k.pub"});
  tk::RunOk({"openssl", "req", "-x509", "-key", d + "k.pem", "-subj", Subject(MarkupName(server, "ca")), "-days",
             "30", "-addext", "basicConstraints=critical,CA:TRUE", "-out", d + "ca.pem"});
  tk::RunOk({"openssl", "x509", "-in", d + "ca.pem", "-outform", "DER", "-out", d + "ca.der"});
  tk::RunOk({"openssl", "req", "-x509", "-key", d + "k.pem", "-CA", d + "ca.pem", "-CAkey", d + "k.pem", "-subj",
             Subject(MarkupName(server, "cn")), "-days", "30", "-addext", "basicConstraints=critical,CA:FALSE",
             "-outform", "DER", "-out", d + "k.der"});
  card.Import(label, pin, "cert", d + "k.der", "01", "k");
  card.Import(label, pin, "pubkey", d + "k.pub", "01", "k");
  std::vector<std::string> writeCa = tk::TestCard::Login(label);
  writeCa.insert(writeCa.end(), {"--write-object", d + "ca.der", "--type", "cert"});
  ASSERT_EQ(card.Tool(writeCa, tk::TestCard::StandInModule(), pin).exitCode, 0);
  tk::CardBehaviour behaviour;
  behaviour.SetGuid("1234567890123456");
  card.SetBehaviour(label, behaviour);

  tk::RunOk({"mkdir", "-p", d + "root/etc/jvo"});
  std::ofstream(d + "root/etc/jvo/jvo.Obelin.ini") << "[PKCS11]\npath=" << tk::TestCard::StandInModule() << "\n";
  std::map<std::string, std::string> env = Environment();
  env["JVO_ROOT"] = d + "root";
  // The scene graph of the software back-end keeps image textures until the process ends.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
  dt::AppProcess app(OBELIN_PROGRAM, {}, env);
  const std::string mainWindow = WaitForWindow(app, "Obelin");
  ASSERT_FALSE(mainWindow.empty()) << app.Err();
  const Geometry main = AreaOf(mainWindow);
  ASSERT_EQ(main.width, 1100);

  // Each section's row of a certificate, clicked until it shows selected (in the colour of a
  // selected row); the tree then holds the container's "CN, date" and "SC CN" (or the CA's CN),
  // the detail the subject and issuer values.
  struct View {
    const char* name;
    int sectionY, rowY;
  };
  const View views[] = {{"personal", 161, 393}, {"authority", 228, 358}};
  const Geometry tree{main.x, main.y + 320, 300, 200};
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    std::string shot;
    bool selected = false;
    for (int i = 0; i < 20 && !selected && app.Running(); ++i) {
      ClickIn(main, 159, v.sectionY);
      ClickIn(main, 140, v.rowY);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      shot = Screenshot(std::string("obelin-markup-") + v.name);
      selected = dt::x::PixelsOfColour(shot, "#faba30", tree.Geometry()) > 1000;
    }
    ASSERT_TRUE(selected) << app.Err();
    EXPECT_EQ(dt::x::PixelsOfColour(shot, kMarkupColour, main.Geometry()), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fetch would have come by now
  const std::vector<std::string> requests = Requests(server);
  ASSERT_FALSE(requests.empty()) << server.Log();
  EXPECT_EQ(requests.front(), "http: request GET /control HTTP/1.1");
  std::string listed;
  for (const std::string& r : requests) listed += r + "\n";
  EXPECT_EQ(requests.size(), 1u) << listed;
  tk::RunCommand({"kill", std::to_string(app.pid())});
  app.Wait();
}

}  // namespace

}  // namespace obelin_test
