// The library with the real card manager under the test's own X server: the PIN typed into the
// card manager's window with xdotool reaches the caller, no input ends the call after 30 s, and
// the crypto library's token store signs on the card with a PIN typed that way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../../../crypt/tests/TokenTestSupport.h"
#include "PinDialogTestKit.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/X509Pkcs11Store.h"

namespace pin_dialog_window_test {

namespace {

namespace dt = dialogs_test;
namespace pt = pindialog_test;
namespace tk = jvo_testkit;

// The flags (VmFlags of /proc/self/smaps) of the mapping that holds the address; empty when no
// mapping does.
std::string MappingFlags(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = at >= begin && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// The card managers the library starts draw on the test's X server.
void UseTestDisplay() { dt::UseXDisplay(dt::XServer::Get().display()); }

// Types into the PIN window of the card manager that the library starts, from a thread of its
// own while the caller's thread waits in the library; the key kCloseWindow closes the window as
// the window manager does.
const char* const kCloseWindow = "close the window";

class Typist {
 public:
  Typist(const std::string& text, const std::string& key)
      : m_thread([text, key] {
          const pid_t pid = pt::WaitForCardManager("--pin");
          if (pid < 0 || !dt::x::WaitForWindows(pid)) {
            ADD_FAILURE() << "no PIN window";
            return;
          }
          dt::x::Type(text);
          if (key != kCloseWindow) {
            dt::x::Key({key});
            return;
          }
          for (const std::string& window : dt::x::VisibleWindows(pid)) dt::x::CloseWindow(window);
        }) {}
  ~Typist() { m_thread.join(); }

 private:
  std::thread m_thread;
};

TEST(PinDialogWindow, TheTypedPinReachesTheCaller) {
  pt::Installation installation;
  UseTestDisplay();
  pt::Library lib;
  ASSERT_NE(lib.handle, nullptr);
  struct Case {
    const char* name;
    const char* typed;
    const char* key;
    int result;
    const char* pin;
  };
  const Case cases[] = {
      {"PIN and Return", "1234", "Return", 0, "1234"},
      {"a second PIN replaces the first", "5678", "Return", 0, "5678"},
      {"Escape", "1234", "Escape", 1, ""},
      {"closed by the window manager", "1234", kCloseWindow, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* pin = nullptr;
    unsigned long length = 99;
    int result = -1;
    const auto start = std::chrono::steady_clock::now();
    {
      Typist typist(c.typed, c.key);
      result = lib.dialog(1, 1, &pin, &length, nullptr, nullptr);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_LT(pt::SecondsSince(start), 20);  // answered, not given up after 30 s
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(length, strlen(c.pin));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), length), c.pin);
    // The PIN's bytes are in memory that core dumps leave out.
    EXPECT_NE(MappingFlags(pin).find(" dd "), std::string::npos) << MappingFlags(pin);
    EXPECT_TRUE(pt::CardManagers("--pin").empty());
  }
}

// A PIN typed with characters the window does not take is not answered: the window says why
// and stays, whether Return or OK is pressed; deleted and typed again, the PIN is answered as
// typed. The message is drawn in the window's warning colour.
TEST(PinDialogWindow, APinWithOtherCharactersIsRefusedWithAReason) {
  pt::Installation installation;
  UseTestDisplay();
  pt::Library lib;
  ASSERT_NE(lib.handle, nullptr);
  struct Case {
    const char* name;
    const char* typed;
    const char* confirm;  // "Return", or "click" on OK
    const char* retyped;
  };
  const Case cases[] = {
      {"letters before digits", "abcd1234", "Return", "5678"},
      {"a name with a letter outside ASCII", "Müller12", "click", "24681357"},
      {"digits only", "1234", "Return", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* pin = nullptr;
    unsigned long length = 0;
    int result = -1;
    bool stayed = false;
    long warning = -1;
    std::thread typist([&] {
      const pid_t pid = pt::WaitForCardManager("--pin");
      if (pid < 0 || !dt::x::WaitForWindows(pid)) {
        ADD_FAILURE() << "no PIN window";
        return;
      }
      const std::vector<std::string> windows = dt::x::VisibleWindows(pid);
      if (windows.empty()) return;
      const dt::x::WindowArea area = dt::x::AreaOf(windows.front());
      dt::x::Type(c.typed);
      if (std::string(c.confirm) == "Return") {
        dt::x::Key({"Return"});
      } else {
        // OK, at the bottom right of the window.
        const tk::CommandResult r = tk::RunCommand(
            {"xdotool", "mousemove", "--sync", std::to_string(area.x + area.width - 49),
             std::to_string(area.y + area.height - 24), "click", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
      }
      if (!c.retyped) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // time to (wrongly) close
      stayed = !pt::CardManagers("--pin").empty();
      const std::string shot = dt::x::Screenshot(std::string("pindialog-refused-") + std::to_string(&c - cases));
      warning = dt::x::PixelsOfColour(shot, "#ff5252", area.Geometry());
      // Deleted and typed again.
      dt::x::Key(std::vector<std::string>(strlen(c.typed), "BackSpace"));
      dt::x::Type(c.retyped);
      dt::x::Key({"Return"});
    });
    result = lib.dialog(1, 1, &pin, &length, nullptr, nullptr);
    typist.join();
    EXPECT_EQ(result, 0);
    ASSERT_NE(pin, nullptr);
    const std::string answered(reinterpret_cast<char*>(pin), length);
    EXPECT_EQ(answered, c.retyped ? c.retyped : c.typed);
    if (c.retyped) {
      EXPECT_TRUE(stayed) << "the window answered " << answered.size() << " characters at once";
      EXPECT_GT(warning, 50) << "no message in the window";
    }
    EXPECT_TRUE(pt::CardManagers("--pin").empty());
  }
}

// Costs 30 s: a CTest test of its own, run beside the others.
TEST(PinDialogWindow, NoInputCancelsAfterThirtySeconds) {
  pt::Installation installation;
  UseTestDisplay();
  pt::Library lib;
  ASSERT_NE(lib.handle, nullptr);
  unsigned char sentinel[1] = {0x5a};
  unsigned char* pin = sentinel;
  unsigned long length = 77;
  pid_t shown = -1;
  std::thread watcher([&shown] {
    shown = pt::WaitForCardManager("--pin");
    if (shown > 0) dt::x::WaitForWindows(shown);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lib.dialog(1, 1, &pin, &length, nullptr, nullptr), 1);
  const double seconds = pt::SecondsSince(start);
  watcher.join();
  EXPECT_GT(shown, 0);  // the window was there all along
  EXPECT_GE(seconds, 29.5);
  EXPECT_LT(seconds, 40);
  EXPECT_EQ(pin, sentinel);
  EXPECT_EQ(length, 77u);
  EXPECT_TRUE(pt::CardManagers("--pin").empty());
}

TEST(PinDialogWindow, TokenStoreSignsWithThePinTypedIntoTheCardManager) {
  tk::TestCard card;
  tk::TempDir dir("pindialog-token");
  tk::TestPki pki(dir / "pki", tk::TestPki::Options{true});
  const tk::PkiCert leaf = pki.EndEntity("leaf", "/CN=Token Leaf");
  card.CreateToken(tokentest::kLabel, tokentest::kSoPin, tokentest::kUserPin);
  card.Import(tokentest::kLabel, tokentest::kUserPin, "privkey", leaf.keyDer, tokentest::kKeyId, "leaf");
  card.Import(tokentest::kLabel, tokentest::kUserPin, "cert", leaf.certDer, tokentest::kKeyId, "leaf");
  // This library where the PIN-dialog library belongs.
  pt::Installation installation;
  UseTestDisplay();

  ASSERT_EQ(JVOCrypt2_Initialize(1), 1);
  ASSERT_EQ(JVOCrypt2_InitializePkcs11(tokentest::Wide(tokentest::ModulePath()).c_str(),
                                       tokentest::Wide(tokentest::EnginePath()).c_str()),
            1);
  const std::string data = "signed with the PIN typed into the card manager";
  std::string signature;
  {
    JVOCrypt2Lib::X509Pkcs11Store store;
    ASSERT_EQ(store.Open(), 1);
    JVOCrypt2Lib::X509Certificate cert;
    cert.ImportPEM(tk::ReadFile(leaf.certPem).c_str());
    int found = 0;
    {
      Typist typist(tokentest::kUserPin, "Return");
      found = store.FindCertificate(cert, 1);
    }
    ASSERT_EQ(found, 1);
    ASSERT_TRUE(cert.HasPrivateKey());
    signature = tokentest::Sign(cert.GetPrivateKey()->GetKeyEVP(), data);
  }
  EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
  EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  ASSERT_FALSE(signature.empty());

  tk::WriteFile(dir / "data", data);
  tk::WriteFile(dir / "sig", signature);
  const tk::CommandResult r = tk::RunCommand(
      {"openssl", "pkeyutl", "-verify", "-certin", "-inkey", leaf.certPem, "-in", dir / "data",
       "-sigfile", dir / "sig", "-rawin", "-digest", "sha256"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Signature Verified Successfully"), std::string::npos) << r.out;
}

}  // namespace

}  // namespace pin_dialog_window_test
