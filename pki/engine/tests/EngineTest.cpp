// The engine's life cycle, failing starts, text settings and the signing-dialogs bridge, in the
// PKI test environment (SoftHSM2 behind the card-module stand-in, the PIN-dialog and the
// signing-dialogs stand-ins, OpenSSL's PKCS#11 engine).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "jvo/Locations.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/PenwickGui.h"
#include "jvo/pki/engine/TJVOPkiDll.h"
#include "jvo_testkit/TestPki.h"

using namespace JVOPkiLib::PkiCodes;

namespace engine_test {

using JVOPkiLib::JVOPenwickGui;
using JVOPkiLib::TJVOPkiDll;
using jvo_testkit::DialogAnswers;
using jvo_testkit::RunOk;
using namespace enginetest;

namespace {

// What the operations that do not store it answer: the code taken as a signed 32-bit value.
constexpr long kUnstoredNotInitialized = static_cast<int32_t>(PKI_E_NOT_INITIALIZED);

// The shared libraries mapped into this process.
size_t LoadedLibraries() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos || line.find(".so") == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (std::find(seen.begin(), seen.end(), path) == seen.end()) seen.push_back(path);
  }
  return seen.size();
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Card().CreateToken(kLabel, kSoPin, kUserPin);
    folder = env.LibraryFolder() + "/";
  }
  void TearDown() override {
    for (TJVOPkiDll* e : {&engine, &second})
      if (e->IsInitialized()) {
        EXPECT_EQ(e->JVOpki_UnInitialize(), 0);
        e->UnInitialize();
      }
  }

  jvo_testkit::PkiEnvironment env;
  std::string folder;
  TJVOPkiDll engine;
  TJVOPkiDll second;
};

TEST_F(Engine, LifeCycle) {
  std::string about;
  EXPECT_EQ(engine.JVOpki_GetAbout(about), 0);
  EXPECT_EQ(about, "JVOPki 2.2");
  EXPECT_EQ(engine.JVOpki_GetLastError(), 0);
  EXPECT_EQ(engine.JVOpki_Reset(), PKI_E_NOT_INITIALIZED);
  EXPECT_EQ(engine.JVOpki_GetLastError(), PKI_E_NOT_INITIALIZED);
  std::string reply = "untouched";
  EXPECT_EQ(engine.JVOpki_ProcessJSON("{}", reply), kUnstoredNotInitialized);
  // The error text is given also before the start: it describes the last result.
  std::wstring text = L"untouched";
  EXPECT_EQ(engine.JVOpki_GetErrorW(text), 0);
  EXPECT_EQ(text, JVOPkiLib::TErrorInfo(PKI_E_NOT_INITIALIZED).GetDescription());
  EXPECT_NE(text, L"");

  ASSERT_EQ(engine.Initialize(Wide(folder)), 0);
  EXPECT_EQ(engine.IsInitialized(), 1);
  EXPECT_EQ(engine.JVOpki_Initialize(), 0);
  const size_t libraries = LoadedLibraries();
  EXPECT_EQ(engine.Initialize(Wide(folder)), 0);
  EXPECT_EQ(LoadedLibraries(), libraries);
  // The program file was made executable.
  struct stat st;
  ASSERT_EQ(stat(env.Dialogs().AppPath().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // Before the first reset the texts are empty; after it they have their defaults.
  std::wstring encoding = L"x";
  EXPECT_EQ(engine.JVOpki_GetMessageEncoding(encoding), 0);
  EXPECT_EQ(encoding, L"");
  EXPECT_EQ(engine.JVOpki_Reset(), 0);
  EXPECT_EQ(engine.JVOpki_GetMessageEncoding(encoding), 0);
  EXPECT_EQ(encoding, L"text");
  EXPECT_EQ(engine.JVOpki_ProcessJSON("", reply), PKI_E_INVALIDARG);
  EXPECT_EQ(engine.JVOpki_GetLastError(), PKI_E_INVALIDARG);

  // Stop the card layer only: still initialised; then mark it stopped, and start again.
  EXPECT_EQ(engine.JVOpki_UnInitialize(), 0);
  EXPECT_EQ(engine.IsInitialized(), 1);
  EXPECT_EQ(engine.JVOpki_Reset(), 0);
  EXPECT_EQ(engine.UnInitialize(), 0);
  EXPECT_EQ(engine.JVOpki_Reset(), PKI_E_NOT_INITIALIZED);
  EXPECT_EQ(engine.JVOpki_InitializePerThread(), PKI_E_NOT_INITIALIZED);
  ASSERT_EQ(engine.Initialize(Wide(folder)), 0);
  EXPECT_EQ(engine.JVOpki_UnInitializePerThread(), 0);
}

TEST_F(Engine, FailingStartsLeaveNothingStarted) {
  struct Case {
    const char* name;
    std::function<void()> breakIt, mendIt;
    std::string folder;  // empty: the library folder
    long expected;
    std::string named;  // what the description names
  } cases[] = {
      // First: once started, the process keeps the PIN-dialog library open.
      {"no PIN-dialog library", [&] { env.Pin().Uninstall(); }, [&] { env.Pin().Install(); }, "", PKI_E_NOT_INITIALIZED,
       env.Pin().InstalledPath()},
      {"no module", [&] { env.UseModule(env.Home() + "/none.so"); }, [&] { env.UseModule(); }, "", PKI_E_NOT_INITIALIZED,
       jvo::locations::DefaultCardModule()},
      {"no framework", [&] { env.Dialogs().Uninstall(); }, [&] { env.Dialogs().Install(); }, "", PKI_E_NOT_INITIALIZED,
       env.Dialogs().FrameworkPath()},
      {"framework without its log", [&] { env.Dialogs().Install(false); }, [&] { env.Dialogs().Install(); }, "",
       PKI_E_DIALOG_FUNCTION_MISSING, "JVOGUI_GetLog"},
      {"empty folder", [] {}, [] {}, "-", PKI_E_NOT_INITIALIZED, ""},
      {"relative folder", [] {}, [] {}, "lib/", PKI_E_NOT_INITIALIZED, "lib/"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine each time (as a front end makes one), started again after the mend.
    std::unique_ptr<TJVOPkiDll> fresh(new TJVOPkiDll);
    c.breakIt();
    const std::string where = c.folder.empty() ? folder : c.folder == "-" ? "" : c.folder;
    EXPECT_EQ(fresh->Initialize(Wide(where)), c.expected);
    EXPECT_EQ(fresh->IsInitialized(), 0);
    EXPECT_EQ(fresh->JVOpki_GetLastError(), c.expected);
    EXPECT_EQ(fresh->JVOpki_Reset(), PKI_E_NOT_INITIALIZED);
    // The error text names what failed, in each language.
    std::set<std::wstring> texts;
    for (const char* language : {"CS", "SK", "EN"}) {
      JVOPkiLib::TSingleton<JVOPkiLib::TResource>::GetInstance()->SetDefLangStr(language);
      TJVOPkiDll attempt;
      EXPECT_EQ(attempt.Initialize(Wide(where)), c.expected);
      std::wstring text;
      EXPECT_EQ(attempt.JVOpki_GetErrorW(text), 0);
      const std::string description = JVOPkiLib::TUtil::WideChar2String(text.c_str(), 0, 65001);
      EXPECT_NE(description.find(c.named), std::string::npos) << language << ": " << description;
      texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 3u);
    c.mendIt();
    ASSERT_EQ(fresh->Initialize(Wide(folder)), 0);
    EXPECT_EQ(fresh->JVOpki_UnInitialize(), 0);
    EXPECT_EQ(fresh->UnInitialize(), 0);
  }
  JVOPkiLib::TSingleton<JVOPkiLib::TResource>::GetInstance()->SetDefLangStr("CS");
}

TEST_F(Engine, TextSettingsAndErrorTexts) {
  ASSERT_EQ(engine.Initialize(Wide(folder)), 0);
  ASSERT_EQ(second.Initialize(Wide(folder)), 0);
  ASSERT_EQ(engine.JVOpki_Reset(), 0);
  std::wstring out;
  EXPECT_EQ(engine.JVOpki_SetMessageEncoding(L"Base64"), PKI_E_NOT_SUPPORTED);
  EXPECT_EQ(engine.JVOpki_SetMessageEncoding(L""), PKI_E_NOT_SUPPORTED);
  EXPECT_EQ(engine.JVOpki_SetMessageEncoding(nullptr), PKI_E_INVALIDARG);
  EXPECT_EQ(engine.JVOpki_GetMessageEncoding(out), 0);
  EXPECT_EQ(out, L"text");
  EXPECT_EQ(engine.JVOpki_SetMessageEncoding(L"base64"), 0);
  EXPECT_EQ(engine.JVOpki_GetMessageEncoding(out), 0);
  EXPECT_EQ(out, L"base64");

  EXPECT_EQ(engine.JVOpki_SetCodePage(1250), 0);
  unsigned int codePage = 0;
  EXPECT_EQ(engine.JVOpki_GetCodePage(&codePage), 0);
  EXPECT_EQ(codePage, 65001u);
  EXPECT_EQ(engine.JVOpki_GetCodePage(nullptr), PKI_E_INVALIDARG);

  // One language for the process: set through one engine, seen by the other.
  EXPECT_EQ(engine.JVOpki_SetGUILanguage(L"sk"), 0);
  EXPECT_EQ(second.JVOpki_GetGUILanguage(out), 0);
  EXPECT_EQ(out, L"SK");
  EXPECT_EQ(second.JVOpki_SetGUILanguage(L"cz"), PKI_E_BAD_ARGUMENT);
  EXPECT_EQ(second.JVOpki_SetGUILanguage(L""), PKI_E_INVALIDARG);
  EXPECT_EQ(engine.JVOpki_GetGUILanguage(out), 0);
  EXPECT_EQ(out, L"SK");
  EXPECT_EQ(engine.JVOpki_SetGUILanguage(L"En"), 0);
  EXPECT_EQ(engine.JVOpki_Reset(), 0);
  EXPECT_EQ(second.JVOpki_GetGUILanguage(out), 0);
  EXPECT_EQ(out, L"EN");

  // The error text: the last code's description, a line feed and the collector's text.
  std::string about;
  engine.JVOpki_GetAbout(about);  // stores 0, whose description is the success text
  const std::wstring success = JVOPkiLib::TErrorInfo(0).GetDescription();
  ASSERT_FALSE(success.empty());
  JVOPkiLib::g_MyError.text.clear();
  EXPECT_EQ(engine.JVOpki_GetErrorW(out), 0);
  EXPECT_EQ(out, success);
  JVOPkiLib::g_MyError.text = L"collected";
  EXPECT_EQ(engine.JVOpki_GetErrorW(out), 0);
  EXPECT_EQ(out, success + L"\ncollected");
  engine.JVOpki_SetMessageEncoding(L"bad");  // PKI_E_NOT_SUPPORTED: no description
  EXPECT_EQ(engine.JVOpki_GetErrorW(out), 0);
  EXPECT_EQ(out, L"collected");
  EXPECT_EQ(engine.JVOpki_SetErrorW(L"ignored"), 0);
  EXPECT_EQ(engine.JVOpki_GetLastError(), PKI_E_NOT_SUPPORTED);
  EXPECT_EQ(JVOPkiLib::g_MyError.text, L"collected");
  JVOPkiLib::g_MyError.text.clear();
  EXPECT_EQ(engine.JVOpki_SetGUILanguage(L"cs"), 0);
}

// The bytes of a file as a byte vector.
std::vector<unsigned char> Der(const std::string& path) {
  const std::string s = jvo_testkit::ReadFile(path);
  return std::vector<unsigned char>(s.begin(), s.end());
}

TEST_F(Engine, SigningDialogsBridge) {
  jvo_testkit::ScopedEnv tz;
  tz.Set("TZ", "Europe/Prague");
  tzset();
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki::Options oneKey;
  oneKey.oneKey = true;
  jvo_testkit::TestPki pki(dir.path(), oneKey);
  pki.EndEntity("alice", "/CN=Alice");
  jvo_testkit::CertSpec soon;
  soon.subject = "/CN=Soon";
  soon.notBefore = jvo_testkit::AsnTime(-jvo_testkit::kDay);
  soon.notAfter = jvo_testkit::AsnTime(36 * 3600);
  pki.Issue("soon", soon);
  const JVOPkiLib::Certificates certs = {Der(pki.Get("alice").certDer), Der(pki.Get("soon").certDer)};

  ASSERT_EQ(engine.Initialize(Wide(folder)), 0);
  ASSERT_EQ(engine.JVOpki_SetGUILanguage(L"sk"), 0);
  JVOPenwickGui gui;
  std::vector<unsigned char> chosen;
  EXPECT_EQ(gui.ConfirmSignature(certs, "x", "2.2", chosen), PKI_E_NOT_INITIALIZED);
  ASSERT_EQ(gui.Initialize(folder), 0);
  env.Dialogs().ClearCalls();

  const std::string data("sign\0me", 7);
  chosen = certs[1];  // preselected
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(gui.ConfirmSignature(certs, data, "2.2", chosen), 0);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(chosen, certs[1]);
  std::vector<std::string> calls = env.Dialogs().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "SetLanguage 1");
  EXPECT_EQ(calls[1], "SetScrivoVersion 2.2");
  jvo_testkit::WriteFile(dir / "data.bin", data);
  std::string sum = RunOk({"sha256sum", dir / "data.bin"}).out.substr(0, 64);
  std::string grouped;
  for (size_t i = 0; i < sum.size(); i += 4) grouped += (i ? " " : "") + sum.substr(i, 4);
  for (char& c : grouped) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(grouped.size(), 79u);
  // The framework gets the data as a C text (up to the zero byte); the hash covers every byte.
  EXPECT_EQ(calls[2].find("ConfirmSignature lang=1 version=2.2 data=sign rtf=(null) hashAlg=SHA256 hashVal=" +
                          grouped + " selected=1 certs="),
            0u)
      << calls[2];
  // The records: subject, notAfter as "%d.%m.%Y" in local time, whole days left, " ", length.
  for (const char* name : {"alice", "soon"}) {
    const std::string pem = pki.Get(name).certPem;
    const std::string end = RunOk({"openssl", "x509", "-in", pem, "-noout", "-enddate"}).out.substr(9);
    const long t = std::stol(RunOk({"date", "-d", end, "+%s"}).out);
    const std::string date = RunOk({"date", "-d", "@" + std::to_string(t), "+%d.%m.%Y"}).out;
    // The days left as counted at some moment during the call (a whole day may end in it).
    bool found = false;
    std::string record;
    for (std::time_t now : {before, after}) {
      const int days = static_cast<int>((t - now) / 86400.0);
      record = "|" + date.substr(0, date.size() - 1) + "|" + std::to_string(days) + "| |";
      found = found || calls[2].find(record) != std::string::npos;
    }
    EXPECT_TRUE(found) << name << ": " << record << " in " << calls[2];
  }
  EXPECT_NE(calls[2].find("|1| |"), std::string::npos);  // 36 hours left: one whole day

  // Declined, exit status 7 and 6.
  const struct {
    DialogAnswers answers;
    long expected;
  } outcomes[] = {{{false, -1, 0}, PKI_E_CANCELLED}, {{true, -1, 7}, PKI_E_CANCELLED}, {{true, -1, 6}, PKI_E_NO_WARNING_DIALOG},
                  {{true, 0, 0}, 0}};
  for (const auto& o : outcomes) {
    env.Dialogs().SetAnswers(o.answers);
    chosen = certs[1];
    EXPECT_EQ(gui.ConfirmSignature(certs, data, "2.2", chosen), o.expected);
    EXPECT_EQ(chosen, o.expected == 0 ? certs[0] : certs[1]);
  }
  EXPECT_EQ(gui.ConfirmSignature(certs, "", "2.2", chosen), PKI_E_MESSAGE_HASH);

  // Selection: one certificate opens no dialog; two do; none is refused.
  env.Dialogs().SetAnswers({true, 1, 0});
  env.Dialogs().ClearCalls();
  chosen.clear();
  EXPECT_EQ(gui.SelectCertificate({certs[0]}, chosen), 0);
  EXPECT_EQ(chosen, certs[0]);
  // The framework keeps the language it was given: it is given again only when it changes.
  EXPECT_TRUE(env.Dialogs().Calls().empty());
  EXPECT_EQ(gui.SelectCertificate(certs, chosen), 0);
  EXPECT_EQ(chosen, certs[1]);
  EXPECT_EQ(engine.JVOpki_SetGUILanguage(L"en"), 0);
  env.Dialogs().ClearCalls();
  EXPECT_EQ(gui.SelectCertificate(certs, chosen), 0);
  ASSERT_EQ(env.Dialogs().Calls().size(), 2u);
  EXPECT_EQ(env.Dialogs().Calls()[0], "SetLanguage 2");
  EXPECT_EQ(engine.JVOpki_SetGUILanguage(L"sk"), 0);
  EXPECT_EQ(gui.SelectCertificate({}, chosen), PKI_E_NO_CERTIFICATE);
  EXPECT_EQ(gui.Call_DisplayCertificate(nullptr, 0), PKI_E_BAD_ARGUMENT);
  EXPECT_EQ(gui.MessageBoxWarn("message", "info"), 0);
  EXPECT_EQ(env.Dialogs().Calls().back(), "MessageBox lang=1 message=message info=info icon=1");
  EXPECT_EQ(engine.JVOpki_SetGUILanguage(L"cs"), 0);
  tzset();
}

}  // namespace

}  // namespace engine_test
