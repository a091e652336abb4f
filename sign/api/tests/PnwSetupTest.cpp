// The Pnw PKCS#11 set-up against the card (SoftHSM2 through the card-module stand-in) and the
// PIN-dialog and signing-dialogs stand-ins; and the INI reader it uses.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestKit.h"
#include "PnwIniFile.h"
#include "PnwPkcs11.h"
#include "jvo/Locations.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/SigningDialogs.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo_testkit/TestCard.h"

namespace pnw_setup_test {

using apitest::Code;
using apitest::WriteSettings;
using apitest::W;
using PenwickLib::Pkcs11;

namespace {

size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.compare(0, prefix.size(), prefix) == 0;
  }));
}



bool Contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

TEST(PnwSetup, CardStoreThroughTheSetUp) {
  apitest::Kit& kit = apitest::SharedKit();
  const jvo_testkit::PkiCert& holder = kit.pki.EndEntity("setup-holder", "/CN=Setup Holder");
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog pin;  // JVO_ROOT: the settings file and the PIN-dialog library
  card.CreateToken("Pnw Card", "87654321", "1234");
  card.Import("Pnw Card", "1234", "privkey", holder.keyDer, "01", "holder");
  card.Import("Pnw Card", "1234", "cert", holder.certDer, "01", "holder");
  card.Import("Pnw Card", "1234", "cert", kit.pki.Intermediate().certDer, "02", "ca");
  WriteSettings("# the card of this machine\n[PKCS11]\npath=\"" + jvo_testkit::TestCard::StandInModule() + "\"\n");
  jvo_testkit::TempDir home;
  jvo_testkit::SigningDialogs dialogs(home.path());  // its program file is not executable
  const std::string program = dialogs.AppPath();

  ASSERT_EQ(PnwInitializeLibrary(W(home.path()).c_str()), 0);
  CERTSTORE__* store = nullptr;
  EXPECT_EQ(PnwOpenPkcs11CertStore(&store), Code(0x87810064));
  EXPECT_EQ(PnwFinalizePkcs11(), 0);

  // The card's keys ask the PIN-dialog library for PINs: without it the PKCS#11 layer does not
  // start.
  pin.Uninstall();
  EXPECT_EQ(PnwInitializePkcs11(), JVOPDF_E_CRYPTO_SYSTEM);
  EXPECT_TRUE(dialogs.Calls().empty());
  pin.Install();
  card.StartTrace();
  ASSERT_EQ(PnwInitializePkcs11(), 0);
  EXPECT_EQ(dialogs.Calls(), std::vector<std::string>{"SetAppPath " + program});
  struct stat st;
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0744u);
  EXPECT_EQ(PnwInitializePkcs11(), 0);
  EXPECT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(Count(card.Trace(), "C_Initialize"), 1u);

  // The token's end-entity certificates (its CA certificate left out).
  ASSERT_EQ(PnwOpenPkcs11CertStore(&store), 0);
  unsigned long count = 0;
  ASSERT_EQ(PnwGetCountCertificates(store, &count), 0);
  ASSERT_EQ(count, 1u);
  unsigned char* der = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(PnwGetCertificateDer(store, 0, &der, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(der), length), jvo_testkit::ReadFile(holder.certDer));
  PnwFreeBuffer(der);
  EXPECT_EQ(PnwCloseCertStore(store), 0);

  // The dialogs that signing shows after a wrong or blocked PIN, as the framework receives them.
  int retry = 0;
  EXPECT_EQ(Pkcs11::GetInstance()->ShowWrongPinDialog(retry), 0);
  EXPECT_EQ(retry, 1);
  jvo_testkit::DialogAnswers answers;
  answers.yes = false;
  dialogs.SetAnswers(answers);
  EXPECT_EQ(Pkcs11::GetInstance()->ShowWrongPinDialog(retry), 0);
  EXPECT_EQ(retry, 0);
  answers.status = 7;
  dialogs.SetAnswers(answers);
  retry = 5;
  EXPECT_EQ(Pkcs11::GetInstance()->ShowWrongPinDialog(retry), PNW_E_DIALOGS);
  EXPECT_EQ(retry, 5);
  answers.status = 0;
  dialogs.SetAnswers(answers);
  EXPECT_EQ(Pkcs11::GetInstance()->ShowPinBlockedDialog(), 0);
  const std::vector<std::string> shown = dialogs.Calls();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_TRUE(Contains(shown[1], "YesNoDialog ") &&
              Contains(shown[1], " message=Entered incorrect PIN. Do you wish to try to enter PIN once more? info= "
                                 "button=0"))
      << shown[1];
  EXPECT_TRUE(Contains(shown[4], "MessageBox ") &&
              Contains(shown[4],
                       " message=PIN is blocked. The Unblock PIN operation can be performed via Obelin Manager. "
                       "info= icon=2"))
      << shown[4];

  EXPECT_EQ(PnwFinalizePkcs11(), 0);
  EXPECT_EQ(PnwOpenPkcs11CertStore(&store), Code(0x87810064));
  EXPECT_EQ(PnwFinalizeLibrary(), 0);
}

// The card's keys and the dialogs framework come only with an absolute home folder, never from
// the current folder; a failed PIN-dialog or dialogs step is tried again and fails again, while the
// card module stays loaded once.
TEST(PnwSetup, RelativeHomeLoadsNeither) {
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog pin;
  card.CreateToken("Pnw Card", "87654321", "1234");
  WriteSettings("[pkcs11]\npath=" + jvo_testkit::TestCard::StandInModule() + "\n");
  jvo_testkit::TempDir here;
  jvo_testkit::SigningDialogs dialogs(here.path());
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(here.path().c_str()), 0);
  ASSERT_EQ(PnwInitializeLibrary(L"."), 0);
  card.StartTrace();
  pin.Uninstall();
  EXPECT_EQ(PnwInitializePkcs11(), PNW_E_PIN_DIALOG);
  EXPECT_EQ(PnwInitializePkcs11(), PNW_E_PIN_DIALOG);
  pin.Install();
  EXPECT_EQ(PnwInitializePkcs11(), PNW_E_DIALOGS);
  EXPECT_EQ(PnwInitializePkcs11(), PNW_E_DIALOGS);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(Count(card.Trace(), "C_Initialize"), 1u);
  EXPECT_TRUE(dialogs.Calls().empty());
  // The card module is there: its certificates can be listed (no keys).
  CERTSTORE__* store = nullptr;
  EXPECT_EQ(PnwOpenPkcs11CertStore(&store), 0);
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  EXPECT_EQ(PnwFinalizePkcs11(), 0);
}

// A card module that is there but whose C_Initialize fails: the set-up answers the module's
// answer in the PKCS#11 family, with its text, and logs it, where a missing file is told as such.
// A start refused as a busy service refuses it (CKR_GENERAL_ERROR, nothing kept of it) is tried
// again while the card's bound lasts: refused throughout, the set-up answers that the module's
// service is busy, and so does the card store's opening; refused for a while, the set-up ends
// once the module starts, logged, and the card store opens.
TEST(PnwSetup, AModuleThatDoesNotStartIsToldWithItsAnswer) {
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog pin;
  card.CreateToken("Pnw Card", "87654321", "1234");
  WriteSettings("[PKCS11]\npath=" + jvo_testkit::TestCard::StandInModule() + "\n");
  jvo_testkit::TempDir home;
  jvo_testkit::SigningDialogs dialogs(home.path());
  jvo_testkit::ScopedEnv env;
  env.Set("JVO_CARD_TURN_WAIT_MS", "1500");
  ASSERT_EQ(PnwInitializeLibrary(W(home.path()).c_str()), 0);
  const auto text = [](long code) {
    wchar_t* out = nullptr;
    EXPECT_EQ(PnwGetErrorMessage(code, 2, &out), 0);
    const std::wstring t = out ? out : L"";
    PnwFreeBuffer(out);
    return t;
  };
  const auto logged = [](const std::wstring& line) {
    const std::vector<std::wstring> errors = apitest::VelmarkLines(2);
    return std::find(errors.begin(), errors.end(), line) != errors.end();
  };
  const std::wstring module = W(jvo_testkit::TestCard::StandInModule());

  card.SetInitFails(CKR_FUNCTION_FAILED);
  jvo_testkit::RecordingLog::Clear();
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(PnwInitializePkcs11(), Code(0x878401F7));  // 503: CKR_FUNCTION_FAILED
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  EXPECT_EQ(text(Code(0x878401F7)), L"JVOPkcs11:The requested function could not be performed.");
  EXPECT_TRUE(logged(L"PKCS11 module \"" + module +
                     L"\" was loaded but did not start: C_Initialize answered CKR_FUNCTION_FAILED (The requested "
                     L"function could not be performed.)"))
      << jvo_testkit::RecordingLog::Dump();

  card.SetInitFails(CKR_GENERAL_ERROR);
  jvo_testkit::RecordingLog::Clear();
  began = std::chrono::steady_clock::now();
  EXPECT_EQ(PnwInitializePkcs11(), Code(0x8784000C));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  EXPECT_EQ(text(Code(0x8784000C)), L"JVOPkcs11:The card module's service is busy with other programs, or it does not run.");
  EXPECT_TRUE(logged(L"PKCS11 module \"" + module +
                     L"\" was loaded but its service did not accept it: busy with other programs, or not running"));
  const std::string log = jvo_testkit::RecordingLog::Dump();
  EXPECT_NE(log.find("The card module's service does not accept this program: C_Initialize answered CKR_GENERAL_ERROR "
                     "(0x5) for "),
            std::string::npos)
      << log;
  CERTSTORE__* store = nullptr;
  EXPECT_EQ(PnwOpenPkcs11CertStore(&store), Code(0x87810099));
  EXPECT_EQ(text(Code(0x87810099)), L"JVOCrypt2:The smart card's service is busy with other programs, or it does not run.");

  // Refused for half a second.
  jvo_testkit::RecordingLog::Clear();
  std::thread freed([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    card.SetInitFails(CKR_OK);
  });
  began = std::chrono::steady_clock::now();
  EXPECT_EQ(PnwInitializePkcs11(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));
  freed.join();
  EXPECT_NE(jvo_testkit::RecordingLog::Dump().find("Card module started after its service refused it for "),
            std::string::npos);
  EXPECT_EQ(PnwOpenPkcs11CertStore(&store), 0);
  EXPECT_EQ(PnwCloseCertStore(store), 0);
  EXPECT_EQ(PnwFinalizePkcs11(), 0);
}

TEST(PnwSetup, ModuleAndEnginePaths) {
  jvo_testkit::TempDir root;
  jvo_testkit::ScopedEnv env;
  env.Set("JVO_ROOT", root.path().c_str());
  const std::wstring fallback = W(root / "usr/lib/pkcs11/libidprimepkcs11.so");
  const std::string module = root / "card module.so";
  jvo_testkit::WriteFile(module, "");
  EXPECT_EQ(Pkcs11::GetPkcs11Module(), fallback);  // no settings file
  struct Case {
    std::string settings;
    std::wstring module;
  } cases[] = {
      {"[PKCS11]\npath=\"" + module + "\"\n", W(module)},
      {"[pkcs11]\r\n  PATH=" + module + "\r\n", W(module)},
      {"[PKCS11]\npath=" + root / "missing.so" + "\n", fallback},
      {"[PKCS11]\npath= " + module + "\n", fallback},  // the blank belongs to the value
      {"[PKCS11]\n#path=" + module + "\n", fallback},  // a comment
      {"[Other]\npath=" + module + "\n", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(c.settings);
    EXPECT_EQ(Pkcs11::GetPkcs11Module(), c.module);
  }
  // A path that names no module: the default is tried, and the log names it.
  WriteSettings("[PKCS11]\npath=" + root / "missing.so" + "\n");
  EXPECT_EQ(PnwInitializePkcs11(), JVOPDF_E_CRYPTO_SYSTEM);
  const std::vector<std::wstring> errors = apitest::VelmarkLines(2);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[errors.size() - 2].rfind(L"PKCS11 module \"" + fallback + L"\" or engine \"", 0), 0u)
      << apitest::Utf8(errors[errors.size() - 2]);
  EXPECT_EQ(errors.back(), L"PKCS11 initialization failed");
  EXPECT_EQ(Pkcs11::GetPkcs11Engine(L"/opt/lib"), L"/opt/lib/engine_pkcs11.so");
  EXPECT_EQ(Pkcs11::GetPkcs11Engine(L"/opt/lib/"), L"/opt/lib/engine_pkcs11.so");
  EXPECT_EQ(Pkcs11::GetPkcs11Engine(L""), L"");
  EXPECT_EQ(Pkcs11::GetPkcs11Engine(nullptr), L"");
}

TEST(PnwIniFile, ReadsMergesAndWrites) {
  using PenwickLib::IniFile;
  IniFile ini;
  std::istringstream text(
      "orphan=before any header\n"
      "[PKCS11]\n"
      "path=/usr/lib/x.dylib\n"
      "spaced = /a\n"
      "# comment=not a key\n"
      "; another=not a key\n"
      "[ Sect ]\n"
      "k=1\n"
      "[Sect] \n"
      "k=2\n"
      "other=x=y\n");
  text >> ini;
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"pkcs11", "PATH", "/usr/lib/x.dylib"}, {"PKCS11", "spaced", " /a"},   {"sect", "k", "2"},
      {"Sect", "other", "x=y"},               {"pkcs11", "orphan", ""},       {"pkcs11", "# comment", ""},
      {"pkcs11", "; another", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.GetKeyValue(c.section, c.key), c.value) << c.section << "/" << c.key;
  ASSERT_NE(ini.GetSection("sect"), nullptr);
  EXPECT_EQ(ini.GetSection("sect")->GetSectionName(), "Sect");
  IniFile::IniSection* section = ini.AddSection("abc");
  EXPECT_FALSE(ini.RenameSection("abc", "ABC"));
  EXPECT_EQ(section->AddKey("Key")->GetKeyName(), "Key");

  std::istringstream more("[sect]\nk=3\nnew=4\n[Added]\nz=1\n");
  more >> IniFile::IniMerge(ini);
  EXPECT_EQ(ini.GetKeyValue("sect", "k"), "3");
  EXPECT_EQ(ini.GetKeyValue("PKCS11", "path"), "/usr/lib/x.dylib");
  std::ostringstream saved;
  saved << ini;
  EXPECT_EQ(saved.str(),
            "[abc]\nKey=\n[Added]\nz=1\n[PKCS11]\npath=/usr/lib/x.dylib\nspaced= /a\n"
            "[Sect]\nk=3\nnew=4\nother=x=y\n");
}

}  // namespace

}  // namespace pnw_setup_test
