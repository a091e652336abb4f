// The signing-dialogs framework (JVOGUI_) and the dialogs library (JGD_) as their callers use
// them: opened with dlopen, bound by name, running the real dialogs programs under the test's own
// Xvfb (answered with xdotool), or small shell programs where a reply must be one the real
// programs never write.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../src/lib/AppLauncher.h"
#include "DialogsTestKit.h"
#include "jvo/dialogs/ProtocolText.h"
#include "jvo/dialogs/DialogsLayer.h"
#include "jvo/dialogs/JVOGUIDialogs.h"
#include "jvo/dialogs/PenwickGUIOSXInterface.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiDll.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

using namespace dialogs_test;
namespace tk = jvo_testkit;

namespace {

void* Open(const std::string& path) {
  // RTLD_NOW resolves all functions while loading, so a missing dependency shows here and not in
  // the middle of a call; RTLD_LOCAL keeps the symbols of the two libraries apart. The handle is
  // not closed, and a second dlopen gives the same loaded library. Paths, languages and versions
  // set by one test can therefore still be there in the next one of the same process.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) ADD_FAILURE() << dlerror();
  return handle;
}

template <class Fn>
Fn Bind(void* handle, const char* name) {
  // The cast checks nothing. What ties the pointer to the right signature is its type, which the
  // members below take from the declarations in the interface headers.
  Fn fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!fn) ADD_FAILURE() << "missing " << name;
  return fn;
}

// The framework's exports, bound as the PKI library binds them.
struct Older {
  // Members are initialized in the order of their declaration, so the handle has to stay above the
  // functions bound from it.
  void* h = Open(JVO_DIALOGS_FRAMEWORK);
  decltype(&JVOGUI_SetAppPath) SetAppPath = Bind<decltype(SetAppPath)>(h, "JVOGUI_SetAppPath");
  decltype(&JVOGUI_SetLanguage) SetLanguage = Bind<decltype(SetLanguage)>(h, "JVOGUI_SetLanguage");
  decltype(&JVOGUI_SetScrivoVersion) SetScrivoVersion =
      Bind<decltype(SetScrivoVersion)>(h, "JVOGUI_SetScrivoVersion");
  decltype(&JVOGUI_GetLog) GetLog = Bind<decltype(GetLog)>(h, "JVOGUI_GetLog");
  decltype(&JVOGUI_ReinsertCardShow) ReinsertCardShow =
      Bind<decltype(ReinsertCardShow)>(h, "JVOGUI_ReinsertCardShow");
  decltype(&JVOGUI_ReinsertCardSwitchText) ReinsertCardSwitchText =
      Bind<decltype(ReinsertCardSwitchText)>(h, "JVOGUI_ReinsertCardSwitchText");
  decltype(&JVOGUI_ReinsertCardClose) ReinsertCardClose =
      Bind<decltype(ReinsertCardClose)>(h, "JVOGUI_ReinsertCardClose");
  decltype(&JVOGUI_DisplayCertificate) DisplayCertificate =
      Bind<decltype(DisplayCertificate)>(h, "JVOGUI_DisplayCertificate");
  decltype(&JVOGUI_MessageBox) MessageBox = Bind<decltype(MessageBox)>(h, "JVOGUI_MessageBox");
  decltype(&JVOGUI_YesNoDialog) YesNoDialog = Bind<decltype(YesNoDialog)>(h, "JVOGUI_YesNoDialog");
  decltype(&JVOGUI_SelectCertificate) SelectCertificate =
      Bind<decltype(SelectCertificate)>(h, "JVOGUI_SelectCertificate");
  decltype(&JVOGUI_ConfirmSignature) ConfirmSignature =
      Bind<decltype(ConfirmSignature)>(h, "JVOGUI_ConfirmSignature");
  std::string Log() {
    char* text = nullptr;
    EXPECT_EQ(GetLog(&text), 0);
    // The text is copied into a string before the library is called again, and a null log reads as
    // an empty one.
    return text ? text : "";
  }
};

// The dialogs library's exports.
struct Newer {
  void* h = Open(JVO_DIALOGS_LIBRARY);
  decltype(&JGD_SetAppPath) SetAppPath = Bind<decltype(SetAppPath)>(h, "JGD_SetAppPath");
  decltype(&JGD_SetLanguage) SetLanguage = Bind<decltype(SetLanguage)>(h, "JGD_SetLanguage");
  decltype(&JGD_SetScrivoVersion) SetScrivoVersion =
      Bind<decltype(SetScrivoVersion)>(h, "JGD_SetScrivoVersion");
  decltype(&JGD_GetLog) GetLog = Bind<decltype(GetLog)>(h, "JGD_GetLog");
  decltype(&JGD_MessageBox) MessageBox = Bind<decltype(MessageBox)>(h, "JGD_MessageBox");
  decltype(&JGD_YesNoDialog) YesNoDialog = Bind<decltype(YesNoDialog)>(h, "JGD_YesNoDialog");
  decltype(&JGD_FileOpenDialog) FileOpenDialog =
      Bind<decltype(FileOpenDialog)>(h, "JGD_FileOpenDialog");
  decltype(&JGD_FileSaveDialog) FileSaveDialog =
      Bind<decltype(FileSaveDialog)>(h, "JGD_FileSaveDialog");
  decltype(&JGD_DisplayCertificate) DisplayCertificate =
      Bind<decltype(DisplayCertificate)>(h, "JGD_DisplayCertificate");
  decltype(&JGD_ReinsertCardShow) ReinsertCardShow =
      Bind<decltype(ReinsertCardShow)>(h, "JGD_ReinsertCardShow");
  decltype(&JGD_ReinsertCardSwitchText) ReinsertCardSwitchText =
      Bind<decltype(ReinsertCardSwitchText)>(h, "JGD_ReinsertCardSwitchText");
  decltype(&JGD_ReinsertCardClose) ReinsertCardClose =
      Bind<decltype(ReinsertCardClose)>(h, "JGD_ReinsertCardClose");
  decltype(&JGD_SelectCertificate) SelectCertificate =
      Bind<decltype(SelectCertificate)>(h, "JGD_SelectCertificate");
  decltype(&JGD_ConfirmSignature) ConfirmSignature =
      Bind<decltype(ConfirmSignature)>(h, "JGD_ConfirmSignature");
  decltype(&JGD_SelectPKCS12) SelectPKCS12 = Bind<decltype(SelectPKCS12)>(h, "JGD_SelectPKCS12");
  std::string Log() {
    const char* text = nullptr;
    EXPECT_EQ(GetLog(&text), 0);
    return text ? text : "";
  }
};

std::string ValueAfter(const std::vector<std::string>& args, const std::string& key) {
  // A flag in the last position has no value and counts as missing. "<missing>" differs from an
  // empty value, so tests can also use it to assert that an option was not passed.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == key) return args[i + 1];
  return "<missing>";
}

// The child running the program once it has shown its window.
pid_t ShownChild(const std::string& program) {
  // 600 rounds with pauses of 100 ms give a program at least a minute to appear. Between the fork
  // and the exec a child still carries the test's own executable, so the comparison of paths is
  // repeated in each round.
  for (int i = 0; i < 600; ++i) {
    for (pid_t pid : Children()) {
      char exe[4096];
      // The link holds the resolved path of the running executable, and readlink adds no
      // terminating zero, so the string is built from the returned length. A script shows up as
      // its shell here, until it replaces itself with the program.
      ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe);
      if (n > 0 && std::string(exe, static_cast<size_t>(n)) == program &&
          x::WaitForWindows(pid))
        return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no dialog of " << program << " appeared";
  return -1;
}

// Waits until the killed child can be waited for (the library has not reaped it yet).
void WaitUntilEnded(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    // waitid also returns 0 when nothing has ended yet. The structure is zeroed first, so that
    // si_pid tells the two cases apart.
    siginfo_t info{};
    // WNOWAIT leaves the exit status in place. A normal wait would take it away from the library,
    // which still has to reap its own child.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the child did not end";
}

// The dialogs programs the libraries start inherit this environment: they draw on the test's X
// server.
void UseDisplay() { UseXDisplay(XServer::Get().display()); }

template <class Record>
std::vector<Record> Records(const std::vector<std::string>& der) {
  // The first record expires in 3 days and the others in 300, and the names alternate. Works for
  // the record types of both libraries, since their members have the same names.
  static const char* subjects[] = {"Jan Novák", "Petra Malá"};
  std::vector<Record> records;
  for (size_t i = 0; i < der.size(); ++i) {
    // Members that are not assigned below, such as the renewal flags, start as zero.
    Record r{};
    // The record borrows the bytes, so the vector passed in must outlive the records. A temporary
    // vector would leave them pointing at freed memory.
    r.data = reinterpret_cast<const unsigned char*>(der[i].data());
    r.dataLen = static_cast<unsigned>(der[i].size());
    r.subjectStr = subjects[i % 2];
    r.notAfterStr = i ? "1.2.2027" : "1.2.2026";
    r.renewDeadlineStr = "";
    r.validDaysRemaining = i ? 300 : 3;
    records.push_back(r);
  }
  return records;
}

// JGD_ConfirmSignature of the text and hash over the two test certificates, the second one
// selected when asked, through the newer program, whose window `shown` is given (the program's
// process) before the holder answers Yes; the library's log.
std::string ConfirmedByTheHolder(const std::string& text, const std::string& hash, unsigned selected,
                                 const std::function<void(pid_t)>& shown) {
  Newer n;
  EXPECT_EQ(n.SetAppPath(NewerApp().c_str()), 0);
  EXPECT_EQ(n.SetScrivoVersion("4.5.6"), 0);
  auto records = Records<JGD_Certificate>(TestCertificates());
  // The call gets a copy to write to, so the original index is still there to compare with
  // afterwards.
  unsigned chosen = selected;
  bool result = false;
  // The call does not return before the window is answered, so it runs on a second thread while
  // this one operates the window.
  auto call = std::async(std::launch::async, [&]() {
    return n.ConfirmSignature(records.data(), 2, &chosen, text.c_str(), nullptr, "SHA-256", hash.c_str(), &result);
  });
  shown(ShownChild(NewerApp()));
  x::Key({"Return"});  // Yes
  // get waits for the other thread to finish. Before it, result and chosen must not be read,
  // because the library may still be writing them.
  EXPECT_EQ(call.get(), 0);
  EXPECT_TRUE(result);
  EXPECT_EQ(chosen, selected);
  return n.Log();
}

// A program that records that it ran and answers with a fixed reply and status.
std::string ScriptProgram(const tk::TempDir& dir, const std::string& name,
                          const std::string& reply, int status) {
  const std::string path = dir / name;
  // Each run appends its arguments as one line to the file "started", which shows whether and how
  // the program was called. The reply stands between single quotes in the script, so it must not
  // contain one itself. It is printed through '%s', without a newline and without its percent
  // signs being interpreted.
  tk::WriteFile(path, "#!/bin/sh\necho \"$@\" >> '" + (dir / "started") + "'\nprintf '%s' '" +
                          reply + "'\nexit " + std::to_string(status) + "\n");
  chmod(path.c_str(), 0700);
  return path;
}

}  // namespace

TEST(DialogsLibraries, ExportExactlyTheirInterfaces) {
  auto exported = [](const std::string& library) {
    // nm prints the address, the type and the name of each symbol, so the name is what follows the
    // last blank.
    tk::CommandResult r = tk::RunOk({"nm", "-D", "--defined-only", library});
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::string name = line.substr(line.rfind(' ') + 1);
      // The sanitizer runtime's own hooks aside.
      if (name.rfind("__", 0) != 0) names.push_back(name);
    }
    return names;
  };
  // nm sorts by name and the vectors are compared element by element, so a new export has to be
  // added to the list in its sorted place.
  EXPECT_EQ(exported(JVO_DIALOGS_FRAMEWORK),
            (std::vector<std::string>{"JVOGUI_ConfirmSignature", "JVOGUI_DisplayCertificate",
                                      "JVOGUI_GetLog", "JVOGUI_MessageBox",
                                      "JVOGUI_ReinsertCardClose", "JVOGUI_ReinsertCardShow",
                                      "JVOGUI_ReinsertCardSwitchText", "JVOGUI_SelectCertificate",
                                      "JVOGUI_SetAppPath", "JVOGUI_SetLanguage",
                                      "JVOGUI_SetScrivoVersion", "JVOGUI_YesNoDialog"}));
  EXPECT_EQ(exported(JVO_DIALOGS_LIBRARY),
            (std::vector<std::string>{
                "JGD_ConfirmSignature", "JGD_DisplayCertificate", "JGD_FileOpenDialog",
                "JGD_FileSaveDialog", "JGD_GetLog", "JGD_MessageBox", "JGD_ReinsertCardClose",
                "JGD_ReinsertCardShow", "JGD_ReinsertCardSwitchText", "JGD_SelectCertificate",
                "JGD_SelectPKCS12", "JGD_SetAppPath", "JGD_SetLanguage", "JGD_SetScrivoVersion",
                "JGD_YesNoDialog"}));
}

TEST(DialogsLibraries, ArgumentChecksStartNoChild) {
  tk::TempDir dir("dialogs-checks");
  // The program is never expected to run. The absence of its "started" file at the end of the test
  // shows that all calls were refused before a launch.
  const std::string program = ScriptProgram(dir, "app", "", 0);
  const std::string der = TestCertificates()[0];
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  Older o;
  Newer n;
  const std::vector<std::string> ders = {der, der};  // the records point into these
  auto oldRecords = Records<JVOGUI_Certificate>(ders);
  auto newRecords = Records<JGD_Certificate>(ders);
  unsigned two = 2, zero = 0;
  bool flag = false;
  // The word "keep" shows later that refused file dialogs wrote nothing into the caller's buffer.
  char path[64] = "keep", password[16];

  // No program path: 8 (older) and 9 (newer); the older message and certificate calls check
  // their arguments first.
  EXPECT_EQ(o.DisplayCertificate(nullptr, 0), 1);
  EXPECT_EQ(o.DisplayCertificate(bytes, 10), 8);
  EXPECT_EQ(o.MessageBox("m", nullptr, 0), 8);
  // The wrong third argument wins over the missing path in the older message call. In the older
  // question below it is the other way round: a null message still gives 8.
  EXPECT_EQ(o.MessageBox("m", nullptr, 3), 1);
  EXPECT_EQ(o.YesNoDialog(nullptr, nullptr, 0, &flag), 8);
  EXPECT_EQ(o.SelectCertificate(oldRecords.data(), 2, &zero), 8);
  EXPECT_EQ(o.ReinsertCardShow("m"), 8);
  EXPECT_EQ(n.MessageBox("m", nullptr, 0), 9);
  EXPECT_EQ(n.YesNoDialog("m", nullptr, 0, &flag), 9);
  EXPECT_EQ(n.FileOpenDialog("m", nullptr, path, sizeof path, nullptr), 9);
  EXPECT_EQ(n.SelectCertificate(newRecords.data(), 2, &zero), 9);
  EXPECT_EQ(n.SelectPKCS12(path, sizeof path, password, sizeof password), 9);
  // The newer library also looks at the certificate first: null data gives 4 although no path is
  // set, and usable data then gives 9.
  EXPECT_EQ(n.DisplayCertificate(nullptr, 0), 4);
  EXPECT_EQ(n.DisplayCertificate(bytes, 10), 9);

  // Nothing started yet.
  EXPECT_EQ(o.ReinsertCardSwitchText(1), 6);
  EXPECT_EQ(o.ReinsertCardClose(), 6);
  EXPECT_EQ(n.ReinsertCardSwitchText(1), 3);
  EXPECT_EQ(n.ReinsertCardClose(), 3);
  // The preset pointer shows that GetLog really stores a null. The calls refused above for want of
  // a path have left no log behind.
  const char* text = "x";
  EXPECT_EQ(n.GetLog(&text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(n.GetLog(nullptr), 1);
  EXPECT_EQ(o.GetLog(nullptr), 1);
  EXPECT_EQ(o.Log(), "");

  ASSERT_EQ(o.SetAppPath(program.c_str()), 0);
  ASSERT_EQ(n.SetAppPath(program.c_str()), 0);
  // 3 is the first number after the languages 0 to 2.
  EXPECT_EQ(o.SetLanguage(3), 1);
  EXPECT_EQ(n.SetLanguage(3), 1);
  // Bad arguments with a program path set.
  EXPECT_EQ(o.SelectCertificate(oldRecords.data(), 2, &two), 1);
  // Index 2 is one past the end of a list of two records.
  EXPECT_EQ(n.SelectCertificate(newRecords.data(), 2, &two), 1);
  EXPECT_EQ(o.SelectCertificate(nullptr, 2, &zero), 1);
  EXPECT_EQ(n.SelectCertificate(newRecords.data(), 0, &zero), 1);
  EXPECT_EQ(o.ConfirmSignature(oldRecords.data(), 2, &zero, "d", nullptr, "a", "h", nullptr), 1);
  EXPECT_EQ(n.ConfirmSignature(newRecords.data(), 2, &zero, "d", nullptr, "a", "h", nullptr), 1);
  // The fault sits in the second record while the index selects the first, so the check has to
  // cover the whole list and not just the selected entry.
  oldRecords[1].dataLen = 0;
  newRecords[1].subjectStr = nullptr;
  EXPECT_EQ(o.SelectCertificate(oldRecords.data(), 2, &zero), 1);
  EXPECT_EQ(n.SelectCertificate(newRecords.data(), 2, &zero), 1);
  // The default button is 0 or 1, so 2 and -1 lie just outside on either side.
  EXPECT_EQ(o.YesNoDialog("m", nullptr, 2, &flag), 1);
  EXPECT_EQ(o.YesNoDialog("m", nullptr, 0, nullptr), 1);
  EXPECT_EQ(n.YesNoDialog("m", nullptr, -1, &flag), 1);
  EXPECT_EQ(n.MessageBox(nullptr, nullptr, 0), 1);
  EXPECT_EQ(o.ReinsertCardShow(nullptr), 1);
  EXPECT_EQ(n.ReinsertCardShow(nullptr), 1);
  EXPECT_EQ(n.FileOpenDialog("m", nullptr, nullptr, 10, nullptr), 1);
  EXPECT_EQ(n.FileSaveDialog("m", nullptr, path, 0, nullptr), 1);
  EXPECT_STREQ(path, "keep");
  EXPECT_EQ(n.SelectPKCS12(path, sizeof path, password, 0), 1);
  // A text the call needs and never got ends in the exception path (5, newer 7).
  oldRecords[1].dataLen = static_cast<unsigned>(der.size());
  // The arguments are valid again, but this library was given no version, which the confirmation
  // needs. So the call passes the argument checks and ends in the exception.
  EXPECT_EQ(o.ConfirmSignature(oldRecords.data(), 2, &zero, "d", nullptr, "a", "h", &flag), 5);
  EXPECT_NE(o.Log().find("Exception occured:\n"), std::string::npos) << o.Log();
  newRecords[1].subjectStr = "S";
  // A null deadline is treated differently from the null subject above: the subject fails the
  // argument check with 1, the deadline leads to the exception and 7.
  newRecords[1].renewDeadlineStr = nullptr;
  EXPECT_EQ(n.SelectCertificate(newRecords.data(), 2, &zero), 7);
  EXPECT_EQ(n.FileOpenDialog(nullptr, nullptr, path, sizeof path, nullptr), 7);
  EXPECT_NE(n.Log().find("Exception occured:\n"), std::string::npos) << n.Log();
  // A null text unsets the value: no program path, no version.
  newRecords[1].renewDeadlineStr = "";
  ASSERT_EQ(n.SetScrivoVersion("1.0"), 0);
  ASSERT_EQ(n.SetScrivoVersion(nullptr), 0);
  // Setting the version to "1.0" and then to null puts the library back where it was without a
  // version, so the call fails with 7.
  EXPECT_EQ(n.ConfirmSignature(newRecords.data(), 2, &zero, "d", nullptr, "a", "h", &flag), 7);
  ASSERT_EQ(n.SetAppPath(nullptr), 0);
  ASSERT_EQ(o.SetAppPath(nullptr), 0);
  EXPECT_EQ(n.MessageBox("m", nullptr, 0), 9);
  EXPECT_EQ(o.MessageBox("m", nullptr, 0), 8);

  EXPECT_FALSE(tk::FileExists(dir / "started")) << tk::ReadFile(dir / "started");
}

TEST(DialogsLibraries, RepliesTheProgramsNeverWrite) {
  tk::TempDir dir("dialogs-replies");
  const std::string der = TestCertificates()[0];
  Older o;
  Newer n;
  const std::vector<std::string> ders = {der, der};  // the records point into these
  auto oldRecords = Records<JVOGUI_Certificate>(ders);
  auto newRecords = Records<JGD_Certificate>(ders);
  bool flag = false;
  unsigned selected = 0;
  ASSERT_EQ(o.SetScrivoVersion("1.0"), 0);
  ASSERT_EQ(n.SetScrivoVersion("1.0"), 0);
  // The libraries read the same reply differently. Without a log the older one accepts the answer
  // and the newer one fails with 7; with an empty log after "-log " it is the older one that
  // fails, with 5, and the newer one returns 0.
  struct Case {
    std::string reply;
    int status;
    // With an empty reply the exit status decides: 3 is passed on by both, 8 by the newer one
    // alone, and 9 becomes the general failure, 5 or 7.
    int older, newer;  // results of the yes/no question
    const char* logged;  // a line the newer library's log then holds
  } yesNo[] = {
      {"YesNoDialog yes", 0, 0, 7, "Odpověď z GUI neobsahovala log.\n"},
      {"YesNoDialog yes -log ", 0, 5, 0, "log z GUI aplikace je prazdný\n"},
      {"YesNoDialog maybe -log " + B64("a line\n"), 0, 5, 7, "log z GUI aplikace: a line\n \n"},
      {"", 0, 5, 7, nullptr},
      {"MessageBox -log ", 0, 5, 7, "Chybná odpověď od YesNoDialog okna.\n"},
      {"YesNoDialog no -log", 0, 5, 7, "Exception occured:\n"},
      {"", 9, 5, 7, "Unknown error code number occured:9\n"},
      {"", 8, 5, 8, nullptr},
      {"", 3, 3, 3, nullptr},
  };
  int serial = 0;
  for (const Case& c : yesNo) {
    // Each case gets a script of its own, but all of them append to the same "started" file, which
    // is why the check after the loop looks at its first line.
    const std::string program = ScriptProgram(dir, "yn" + std::to_string(++serial), c.reply,
                                              c.status);
    o.SetAppPath(program.c_str());
    n.SetAppPath(program.c_str());
    flag = false;
    EXPECT_EQ(o.YesNoDialog("m", "", 0, &flag), c.older) << c.reply << " " << c.status;
    EXPECT_EQ(n.YesNoDialog("m", "", 0, &flag), c.newer) << c.reply << " " << c.status;
    // A null entry means that the case says nothing about the log.
    if (c.logged) {
      EXPECT_NE(n.Log().find(c.logged), std::string::npos) << c.reply << n.Log();
    }
  }
  // The libraries read every argument they were given as one argument.
  std::string started = tk::ReadFile(dir / "started");
  // The first line comes from the older library's first call. The empty second text produced no
  // option at all, and the language sent is 0.
  EXPECT_EQ(started.substr(0, started.find('\n')),
            "-window YesNoDialog -lang 0 -message m -button 0");

  // An index outside the list fails, and the selection stays; the confirmation flag may be
  // written already.
  const std::string outside = ScriptProgram(dir, "outside", "SignatureConfirm -result 1 "
                                            "-selectedCert 2 -log ", 0);
  o.SetAppPath(outside.c_str());
  n.SetAppPath(outside.c_str());
  // The flag starts as false so that a true afterwards can only come from the reply's "-result 1".
  flag = false;
  EXPECT_EQ(o.ConfirmSignature(oldRecords.data(), 2, &selected, "d", nullptr, "a", "h", &flag),
            5);
  EXPECT_TRUE(flag);
  EXPECT_EQ(selected, 0u);
  EXPECT_EQ(n.ConfirmSignature(newRecords.data(), 2, &selected, "d", nullptr, "a", "h", &flag),
            7);
  EXPECT_NE(n.Log().find("Index vybraného certifikátu neodpovídá povolenému obsahu\n"),
            std::string::npos);
  // The confirmation passes any status on; the selection maps it.
  const std::string crashed = ScriptProgram(dir, "crashed", "", 134);
  o.SetAppPath(crashed.c_str());
  n.SetAppPath(crashed.c_str());
  EXPECT_EQ(o.ConfirmSignature(oldRecords.data(), 2, &selected, "d", nullptr, "a", "h", &flag),
            134);
  EXPECT_EQ(n.ConfirmSignature(newRecords.data(), 2, &selected, "d", nullptr, "a", "h", &flag),
            134);
  EXPECT_EQ(o.SelectCertificate(oldRecords.data(), 2, &selected), 5);
  EXPECT_EQ(n.SelectCertificate(newRecords.data(), 2, &selected), 7);
  // A program that cannot be started.
  o.SetAppPath((dir / "missing").c_str());
  n.SetAppPath((dir / "missing").c_str());
  EXPECT_EQ(o.MessageBox("m", nullptr, 0), 5);
  EXPECT_EQ(n.MessageBox("m", nullptr, 0), 7);
  // The prompt's call normally returns while its program keeps running, so the library has to find
  // out about the failed start before it returns.
  EXPECT_EQ(o.ReinsertCardShow("m"), 5);
  EXPECT_EQ(n.ReinsertCardShow("m"), 7);
}

TEST(DialogsLibraries, ArgumentOverTheSystemLimitFailsToLaunch) {
  tk::TempDir dir("dialogs-limit");
  const std::string program = ScriptProgram(dir, "app", "", 0);
  Older o;
  Newer n;
  o.SetAppPath(program.c_str());
  n.SetAppPath(program.c_str());
  // 200 * 1024 is 204800 bytes, above the limit of 131072 for a single argument, so the exec fails
  // and the script does not get to write its "started" file.
  const std::string huge(200 * 1024, 'x');  // one argument of Linux is at most 128 KiB
  EXPECT_EQ(o.MessageBox(huge.c_str(), nullptr, 0), 5);
  EXPECT_EQ(n.MessageBox(huge.c_str(), nullptr, 0), 7);
  EXPECT_FALSE(tk::FileExists(dir / "started"));
  // The reason is in the log.
  EXPECT_NE(n.Log().find("se nepodařilo spustit: Argument list too long"), std::string::npos) << n.Log();
  // The caller goes on.
  EXPECT_EQ(n.MessageBox("short", nullptr, 0), 7);  // the script answers nothing
  // The call before this line also ended with 7, but for another reason: its program ran and gave
  // an empty reply. The file tells this apart from a failed launch.
  EXPECT_TRUE(tk::FileExists(dir / "started"));
}

TEST(DialogsLibraries, WritingToAGoneChildRaisesNoSignal) {
  tk::TempDir dir("dialogs-gone");
  JVODialogs::AppLauncher launcher;
  // A child that closes its standard input, says so and lives on.
  ASSERT_TRUE(launcher.Launch("/bin/sh", {"-c", "exec 0<&-; : > '" + (dir / "closed") + "'; sleep 1"}));
  // Waits up to four seconds for the child's sign. If the write came earlier, the pipe might still
  // have a reader and the write would succeed.
  for (int i = 0; i < 200 && !tk::FileExists(dir / "closed"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(launcher.Write("ReinsertCard close"));
  // A SIGPIPE with its default action would already have ended the test here. This check covers
  // the other case: a signal held back during the write that would strike as soon as it is
  // unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  // The status is that of the child's sleep, which shows that the failed write did not disturb the
  // child.
  EXPECT_EQ(launcher.Wait(), 0);
}

TEST(DialogsLibraries, LanguageFromTheLocale) {
  struct Case {
    // The variables are listed in order of precedence: LC_ALL decides before LC_MESSAGES, and that
    // before LANG. In the first case Czech therefore wins although the other two name Slovak and
    // English. "Cs" shows that capitals do not matter, and a language other than Czech and Slovak
    // falls back to 2.
    const char *lcAll, *lcMessages, *lang;
    unsigned expected;
  } cases[] = {
      {"cs_CZ.UTF-8", "sk_SK.UTF-8", "en_US.UTF-8", 0},
      {nullptr, "sk_SK.UTF-8", "cs_CZ.UTF-8", 1},
      {nullptr, nullptr, "Cs", 0},
      {nullptr, nullptr, "de_DE.UTF-8", 2},
      {nullptr, nullptr, nullptr, 2},
  };
  for (const Case& c : cases) {
    tk::ScopedEnv env;
    env.Set("LC_ALL", c.lcAll);
    env.Set("LC_MESSAGES", c.lcMessages);
    env.Set("LANG", c.lang);
    // 7 is no language, and after it none counts as set. This also undoes what the previous round
    // of the loop left behind.
    JVODialogs::SetLanguage(7);
    EXPECT_FALSE(JVODialogs::languageIsSet());
    JVODialogs::SetCurrentOSLanguage();
    EXPECT_TRUE(JVODialogs::languageIsSet());
    // The stored value decides what the next dialog sends.
    tk::TempDir dir("dialogs-lang");
    JVODialogs::SetAppPath(ScriptProgram(dir, "app", "", 1).c_str());
    // No language counts as set again when the dialog starts, and yet the option expected below is
    // the one from the locale.
    JVODialogs::SetLanguage(7);
    JVODialogs::Dialog::displayReinsertCardDialog("m");
    JVODialogs::Dialog::closeReinsertCardDialog();
    EXPECT_EQ(tk::ReadFile(dir / "started"),
              "-window ReinsertCard -lang " + std::to_string(c.expected) + " -message m\n");
  }
  EXPECT_EQ(JVODialogs::getFileTypesFromString(nullptr), std::vector<std::string>{});
  // With several groups the extensions of the last one are taken, with or without blanks after the
  // commas.
  EXPECT_EQ(JVODialogs::getFileTypesFromString("Certificates (cer, crt)|Keys (p12,pfx)"),
            (std::vector<std::string>{"p12", "pfx"}));
  // A star means no restriction and gives an empty list, the same as a null filter.
  EXPECT_EQ(JVODialogs::getFileTypesFromString("All (*)"), std::vector<std::string>{});
}

TEST(DialogsLibraries, ConfirmationAndQuestionsThroughThePrograms) {
  UseDisplay();
  const std::vector<std::string>& der = TestCertificates();
  {
    // The text has 17 bytes, which make 24 characters of Base64, and the hash has 8 characters.
    // These are the two counts expected in the program's log below.
    const std::string log =
        ConfirmedByTheHolder("Text to be signed", "0123ABCD", 0, [](pid_t) { x::Screenshot("library-confirm"); });
    EXPECT_NE(log.find("Input parameters checked\nCreating certificates array\n"),
              std::string::npos) << log;
    // The program's log, taken from its reply.
    EXPECT_NE(log.find("log z GUI aplikace: arguments read from standard input: data 24 bytes, hashVal 8 bytes\n"
                       "object rtf not found\n"
                       "CertSelCtrl: arguments processed.\n \n"),
              std::string::npos) << log;
  }
  {
    Older o;
    ASSERT_EQ(o.SetAppPath(OlderApp().c_str()), 0);
    EXPECT_EQ(o.SetLanguage(3), 1);
    // Starting from true, the variable shows that the No was really written.
    bool yes = true;
    auto call = std::async(std::launch::async,
                           [&]() { return o.YesNoDialog("Pokračovat?", "", 0, &yes); });
    const pid_t child = ShownChild(OlderApp());
    // The language kept its value: the program is told Czech.
    const std::vector<std::string> args = tk::CommandLineOf(child);
    EXPECT_EQ(ValueAfter(args, "-lang"), "0");
    EXPECT_EQ(ValueAfter(args, "-info"), "<missing>");
    x::Key({"Escape"});  // No
    // The first call has to be over before the next dialog starts. Its program has then gone, so
    // ShownChild cannot find the old window when it looks for the new one.
    EXPECT_EQ(call.get(), 0);
    EXPECT_FALSE(yes);

    auto records = Records<JVOGUI_Certificate>(der);
    // The index starts at 1 rather than 0, so that a cancel that reset it would be noticed.
    unsigned selected = 1;
    auto select = std::async(std::launch::async,
                             [&]() { return o.SelectCertificate(records.data(), 2, &selected); });
    ShownChild(OlderApp());
    x::Key({"Escape"});
    EXPECT_EQ(select.get(), 7);  // the older program's cancel
    EXPECT_EQ(selected, 1u);
  }
}

// A text of 10 MB to sign with its hash: both reach the program through its standard input, so
// that no other user reads them in the process list, and the holder confirms.
TEST(DialogsLibraries, LongTextToSignTravelsOutsideTheCommandLine) {
  UseDisplay();
  std::string text;
  // Numbered lines are added until the text has at least 10,000,000 bytes, far more than a command
  // line could carry.
  for (int line = 0; text.size() < 10 * 1000 * 1000; ++line)
    text += "Řádek " + std::to_string(line) + " smlouvy, který se podepisuje.\n";
  const std::string hash = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  const std::string log = ConfirmedByTheHolder(text, hash, 1, [&](pid_t child) {
    const std::vector<std::string> args = tk::CommandLineOf(child);
    EXPECT_EQ(ValueAfter(args, "-data"), "<missing>");
    EXPECT_EQ(ValueAfter(args, "-hashVal"), "<missing>");
    EXPECT_EQ(ValueAfter(args, "-argsOnStdin"), "data,hashVal");
    // The raw command line is searched as well, since the hash might otherwise hide inside the
    // value of some other option.
    const std::string all = tk::ReadFile("/proc/" + std::to_string(child) + "/cmdline");
    EXPECT_EQ(all.find(hash), std::string::npos);
    // The certificates still travel as arguments, so the command line is not tiny, but 64 KiB
    // leaves no room for the text.
    EXPECT_LT(all.size(), 64u * 1024);
    x::Screenshot("library-confirm-long-text");
  });
  // The program read all of it.
  const std::string read = "arguments read from standard input: data " +
                           std::to_string(B64(text).size()) + " bytes, hashVal " +
                           std::to_string(hash.size()) + " bytes";
  // The data is counted in its Base64 form and the hash as the 64 characters given, so equal
  // numbers mean that nothing was cut off on the way. A failure prints just the first 2000
  // characters of the log.
  EXPECT_NE(log.find(read), std::string::npos) << log.substr(0, 2000);
}

TEST(DialogsLibraries, FileOpenIntoACallerBuffer) {
  UseDisplay();
  tk::TempDir dir("dialogs-open");
  const std::string file = dir / "chosen.cer";
  tk::WriteFile(file, "x");
  Newer n;
  ASSERT_EQ(n.SetAppPath(NewerApp().c_str()), 0);
  // With 0 extra bytes the buffer holds the path but not its terminating zero, so the call must
  // fail with 11; one more byte is exactly enough.
  for (unsigned extra : {0u, 1u}) {
    // The filling of Z makes visible which bytes the library has cleared.
    std::vector<char> buffer(file.size() + extra, 'Z');
    auto call = std::async(std::launch::async, [&]() {
      return n.FileOpenDialog("Choose", nullptr, buffer.data(),
                              static_cast<unsigned>(buffer.size()), "Certificates (cer)");
    });
    const pid_t child = ShownChild(NewerApp());
    // The file field may take the keyboard only after the window has it (late on a loaded
    // machine): keys lost meanwhile leave the dialog open, so the name is typed again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Selects what an earlier attempt left in the field, so that the name typed next replaces it
      // instead of being added to it.
      x::Key({"ctrl+a"});
      x::Type(file);
      x::Key({"Return"});
      if (call.wait_for(std::chrono::seconds(15)) == std::future_status::ready) break;
    }
    if (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ADD_FAILURE() << "the file dialog did not take the typed name";
      // Ending the program lets the waiting call return; otherwise get below would block for good.
      // The check matters because ShownChild returns -1 on failure, and kill with -1 would signal
      // far more than this one child.
      if (child > 0) kill(child, SIGKILL);
    }
    if (extra == 0) {
      EXPECT_EQ(call.get(), 11);
      // Cleared before the start, all but the last byte.
      EXPECT_EQ(std::string(buffer.data(), buffer.size() - 1), std::string(buffer.size() - 1, '\0'));
    } else {
      EXPECT_EQ(call.get(), 0);
      EXPECT_EQ(std::string(buffer.data()), file);
    }
  }
}

// Calls whose texts equal another option's flag ("-button", "-selectedCert", "-certs",
// "-argsOnStdin", "-fileFilter", "-filename"): each option of the program's command line takes the
// argument after it, so the answer follows the options the call gave. The window is answered
// once it shows; a call that ends without one tells its code.
TEST(DialogsLibraries, TextsThatLookLikeFlagsStayTheValuesOfTheirOptions) {
  UseDisplay();
  Newer n;
  Older o;
  ASSERT_EQ(n.SetAppPath(NewerApp().c_str()), 0);
  ASSERT_EQ(o.SetAppPath(OlderApp().c_str()), 0);
  ASSERT_EQ(o.SetScrivoVersion("4.5.6"), 0);
  auto newRecords = Records<JGD_Certificate>(TestCertificates());
  auto oldRecords = Records<JVOGUI_Certificate>(TestCertificates());
  // The save panel is given a bare name, and the path expected back lies in this folder, which the
  // program inherits from the test.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Puts the code and the answer into one text, such as "0 yes", so that all cases can be compared
  // as strings.
  auto answer = [](int rc, bool yes) { return std::to_string(rc) + (yes ? " yes" : " no"); };
  // Appends the index after the call, as in "0 yes 1". If the program took a text for an option,
  // another index or another code would appear here. The version is set anew each time because one
  // case uses a flag as the version.
  auto confirmed = [&](const char* version, const char* hashAlg, unsigned index) {
    EXPECT_EQ(n.SetScrivoVersion(version), 0);
    bool yes = false;
    const int rc = n.ConfirmSignature(newRecords.data(), 2, &index, "text", nullptr, hashAlg, "AB", &yes);
    return answer(rc, yes) + " " + std::to_string(index);
  };
  std::vector<char> path(4096);
  struct Case {
    const char* name;
    // Selects the program whose window the loop below looks for; the call itself already knows its
    // library.
    bool older;
    std::vector<std::string> keys;
    std::function<std::string()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"question whose text is the button's flag", false, {"Return"},
       [&] {
         // The variable starts as true and button 1 makes No the default, so Return has to give "0
         // no". A program that mistook the text for the flag would lose the 1 that belongs to the
         // real option.
         bool yes = true;
         const int rc = n.YesNoDialog("-button", nullptr, 1, &yes);
         return answer(rc, yes);
       },
       "0 no"},
      {"question whose details are the button's flag", true, {"Return"},
       [&] {
         bool yes = true;
         const int rc = o.YesNoDialog("Pokračovat?", "-button", 1, &yes);
         return answer(rc, yes);
       },
       "0 no"},
      {"confirmation whose hash algorithm is the index's flag", false, {"Return"},
       [&] { return confirmed("4.5.6", "-selectedCert", 1); }, "0 yes 1"},
      {"confirmation whose version is the list's flag", false, {"Return"},
       [&] { return confirmed("-certs", "SHA-256", 0); }, "0 yes 0"},
      {"confirmation whose hash algorithm is the standard input's flag", false, {"Return"},
       [&] { return confirmed("4.5.6", "-argsOnStdin", 0); }, "0 yes 0"},
      {"older confirmation whose hash algorithm is the index's flag", true, {"Return"},
       [&] {
         // The index is 1 because a lost option could easily look like the index 0.
         unsigned index = 1;
         bool yes = false;
         const int rc = o.ConfirmSignature(oldRecords.data(), 2, &index, "text", nullptr, "-selectedCert", "AB", &yes);
         return answer(rc, yes) + " " + std::to_string(index);
       },
       "0 yes 1"},
      {"open panel whose title is the filter's flag", false, {"Escape"},
       [&] {
         return std::to_string(n.FileOpenDialog("-fileFilter", nullptr, path.data(),
                                                static_cast<unsigned>(path.size()), "Certificates (cer)"));
       },
       "8"},
      {"save panel whose title is the name's flag", false, {"Return"},
       [&] {
         // The name goes in without an extension and comes back as "name.p7s", completed from the
         // filter.
         const int rc = n.FileSaveDialog("-filename", "name", path.data(), static_cast<unsigned>(path.size()),
                                         "Signatures (p7s)");
         return std::to_string(rc) + " " + path.data();
       },
       "0 " + std::string(cwd) + "/name.p7s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = c.older ? OlderApp() : NewerApp();
    std::future<std::string> result = std::async(std::launch::async, c.call);
    bool answered = false;
    // The wait of 100 ms also serves as the pause of the loop, which ends once a window has been
    // answered or the call is over. A call that ends without a window leaves answered false, and
    // the last check of the round reports it.
    for (int i = 0; i < 600 && !answered && result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         ++i) {
      for (pid_t pid : Children()) {
        char exe[4096];
        const ssize_t len = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe);
        // A child that has not yet become the program, or has no visible window yet, is passed
        // over and looked at again in the next round.
        if (len <= 0 || std::string(exe, static_cast<size_t>(len)) != program || x::VisibleWindows(pid).empty())
          continue;
        EXPECT_TRUE(x::WaitForWindows(pid));
        x::Key(c.keys);
        answered = true;
        break;
      }
    }
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the dialog did not end";
      for (pid_t pid : Children()) kill(pid, SIGKILL);
    }
    // The code is compared even when no window appeared, so a failure shows what the call
    // returned.
    EXPECT_EQ(result.get(), c.expected);
    EXPECT_TRUE(answered) << "no window was shown";
  }
}

TEST(DialogsLibraries, SelectPKCS12IntoCallerBuffers) {
  UseDisplay();
  Newer n;
  ASSERT_EQ(n.SetAppPath(NewerApp().c_str()), 0);
  // The buffer is input as well as output: the path in it is offered in the window as the default.
  char path[64] = "/tmp/klíč.p12";
  // Six bytes cannot hold the seven characters of "secret1" and a terminating zero, so the result
  // is 11.
  char password[6];
  std::memset(password, 'Z', sizeof password);
  auto call = std::async(std::launch::async, [&]() {
    return n.SelectPKCS12(path, sizeof path, password, sizeof password);
  });
  ShownChild(NewerApp());
  x::Key({"Tab", "Tab", "Tab"});
  x::Type("secret1");
  x::Key({"Return"});
  EXPECT_EQ(call.get(), 11);
  EXPECT_STREQ(path, "/tmp/klíč.p12");  // the default came back and was copied
  // No part of the password may remain in the buffer; the Z bytes are gone as well, up to the last
  // one.
  EXPECT_EQ(std::string(password, sizeof password), std::string(sizeof password, '\0'));
  // The password may appear in the log neither in plain text nor in the Base64 form in which the
  // reply carries it.
  EXPECT_EQ(n.Log().find("secret1"), std::string::npos);
  EXPECT_EQ(n.Log().find(B64("secret1")), std::string::npos);

  // Buffers against a fixed reply: both fit, or the path does not (nothing copied).
  tk::TempDir dir("dialogs-p12");
  n.SetAppPath(ScriptProgram(dir, "app", "SelectPKCS12 " + B64("/tmp/a.p12") + " " + B64("heslo") +
                                             " -log " + B64("done"), 0).c_str());
  struct Case {
    // "/tmp/a.p12" has 10 characters and needs 11 bytes, "heslo" has 5 and needs 6. In the second
    // case the password would fit, but the path does not, so both come back empty.
    unsigned pathSize, passwordSize;
    int result;
    const char *path, *password;
  } cases[] = {{11, 6, 0, "/tmp/a.p12", "heslo"}, {10, 6, 11, "", ""}};
  for (const Case& c : cases) {
    std::vector<char> p(c.pathSize, 'Z'), w(c.passwordSize, 'Z');
    EXPECT_EQ(n.SelectPKCS12(p.data(), c.pathSize, w.data(), c.passwordSize), c.result) << c.pathSize;
    EXPECT_STREQ(p.data(), c.path);
    EXPECT_STREQ(w.data(), c.password);
  }
  EXPECT_EQ(n.Log().find(B64("heslo")), std::string::npos);
}

TEST(DialogsLibraries, ReinsertPromptDrivenAndLost) {
  UseDisplay();
  Newer n;
  ASSERT_EQ(n.SetAppPath(NewerApp().c_str()), 0);
  ASSERT_EQ(n.SetLanguage(2), 0);
  // This call returns while the window stays open; the prompt is then steered by the switch and
  // close calls, so no second thread is needed.
  ASSERT_EQ(n.ReinsertCardShow("Reader 1, card 42"), 0);
  ShownChild(NewerApp());
  const std::string removeShot = x::Screenshot("library-reinsert-remove");
  // 2 is refused as a bad argument, and the prompt goes on: the next call with 1 succeeds.
  EXPECT_EQ(n.ReinsertCardSwitchText(2), 1);
  EXPECT_EQ(n.ReinsertCardSwitchText(1), 0);
  // The switch returns before the window has necessarily been painted again, so pictures are taken
  // until one differs.
  const std::string insertShot = x::ScreenshotOnceChanged("library-reinsert-insert", removeShot);
  // The comparison is repeated because after its timeout the helper returns the last picture even
  // if nothing has changed.
  EXPECT_GT(x::DifferingPixels(removeShot, insertShot, "1280x1024+0+0"), 100);
  EXPECT_EQ(n.ReinsertCardClose(), 0);

  // A prompt whose program was killed: as with no prompt, and no SIGPIPE for the caller.
  ASSERT_EQ(n.ReinsertCardShow("Reader 1"), 0);
  const pid_t child = ShownChild(NewerApp());
  ASSERT_EQ(kill(child, SIGKILL), 0);
  // kill returns before the child is gone. Without this wait the next call might still find a
  // living program and succeed.
  WaitUntilEnded(child);
  // Both calls return 3, the code for no prompt; for the older library below it is 6. The second
  // call shows that losing the program does not turn into another error at the close.
  EXPECT_EQ(n.ReinsertCardSwitchText(1), 3);
  EXPECT_EQ(n.ReinsertCardClose(), 3);

  Older o;
  ASSERT_EQ(o.SetAppPath(OlderApp().c_str()), 0);
  ASSERT_EQ(o.ReinsertCardShow("Reader 2"), 0);
  const pid_t older = ShownChild(OlderApp());
  ASSERT_EQ(kill(older, SIGKILL), 0);
  WaitUntilEnded(older);
  EXPECT_EQ(o.ReinsertCardSwitchText(0), 6);
  EXPECT_EQ(o.ReinsertCardClose(), 6);
}

// The PKI library as the framework's caller: it finds the framework and its program in its own
// folder, the holder confirms with Yes, and the card signs; openssl judges the signature.
TEST(DialogsLibraries, PkiLibrarySignsAfterConfirmationThroughTheFramework) {
  UseDisplay();
  jvo_testkit::PkiEnvironment env;
  tk::TempDir dir("dialogs-pki");
  const std::string label = "Signing Card", userPin = "1234";
  env.Card().CreateToken(label, "87654321", userPin);
  jvo_testkit::TestPki pki(dir.path());
  const jvo_testkit::PkiCert& signer = pki.EndEntity("signer", "/CN=Jana Signer");
  const jvo_testkit::KeyFiles key = pki.Key(signer.key);
  // The certificate and both keys are stored under the same id, "5a", which is what links them on
  // the card.
  env.Card().Import(label, userPin, "cert", signer.certDer, "5a", "signer");
  env.Card().Import(label, userPin, "privkey", key.der, "5a", "signer key");
  env.Card().Import(label, userPin, "pubkey", key.publicDer, "5a", "signer key");
  // The real framework and program where the library looks for them; the program's standard
  // input is kept on its way (a script that saves it, then runs the program on it).
  env.Dialogs().Uninstall();
  ASSERT_EQ(symlink(JVO_DIALOGS_FRAMEWORK, env.Dialogs().FrameworkPath().c_str()), 0);
  // cat reads to the end of the input, so the saved copy is complete before the program starts and
  // can be read as soon as the window shows. exec keeps the process id, so the program is still
  // the library's own child and ShownChild finds it under the program's path.
  tk::WriteFile(env.Dialogs().AppPath(), "#!/bin/sh\ncat > '" + (dir / "input") + "'\nexec '" + OlderApp() +
                                             "' \"$@\" < '" + (dir / "input") + "'\n");
  chmod(env.Dialogs().AppPath().c_str(), 0700);
  // The PIN has to be ready before the signing starts, because the signing runs on another thread
  // while this one is busy with the confirmation window.
  env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(userPin)});

  JVOPkiLib::TJVOPkiDll engine;
  ASSERT_EQ(engine.Initialize(JVOPkiLib::TUtil::MultiByte2WideChar((env.LibraryFolder() + "/").c_str())), 0);
  ASSERT_EQ(engine.JVOpki_Reset(), 0);
  std::string provider;
  ASSERT_EQ(engine.JVOpki_GetPresentCardCSP(provider), 0);
  const std::wstring certificate = JVOPkiLib::TUtil::MultiByte2WideChar(tk::ReadFile(signer.certPem).c_str());
  std::wstring signature;
  auto call = std::async(std::launch::async, [&]() {
    return engine.JVOpki_Sign(certificate.c_str(), L"Smlouva č. 7", signature);
  });
  const pid_t child = ShownChild(OlderApp());
  // The holder sees the SHA-256 of exactly the bytes signed.
  tk::WriteFile(dir / "message.txt", "Smlouva č. 7");
  // With -r openssl prints the digest first and the file's name after it, so the first 64
  // characters are the SHA-256 in hex.
  const std::string digest = tk::RunOk({"openssl", "dgst", "-sha256", "-r", dir / "message.txt"}).out.substr(0, 64);
  EXPECT_EQ(ValueAfter(tk::CommandLineOf(child), "-hashVal"), "<missing>");
  std::map<std::string, std::string> hidden;
  std::string reason;
  // The saved input is decoded with the project's own function, which has to find both arguments
  // that were kept off the command line.
  ASSERT_TRUE(JVODialogs::DecodeStdinArguments(tk::ReadFile(dir / "input"), {"data", "hashVal"}, hidden, reason))
      << reason;
  EXPECT_EQ(UnB64(hidden["data"]), "Smlouva č. 7");
  std::string shownDigest = hidden["hashVal"];
  // The hash is made for reading and may contain blanks and capitals; openssl writes it in lower
  // case without blanks, so both are brought to that form.
  shownDigest.erase(std::remove(shownDigest.begin(), shownDigest.end(), ' '), shownDigest.end());
  std::transform(shownDigest.begin(), shownDigest.end(), shownDigest.begin(), ::tolower);
  EXPECT_EQ(shownDigest, digest);
  x::Screenshot("library-pki-confirm");
  x::Key({"Return"});  // Yes
  ASSERT_EQ(call.get(), 0);
  EXPECT_EQ(engine.JVOpki_UnInitialize(), 0);
  engine.UnInitialize();

  // The signature is delivered as the bare Base64 body, and openssl's PEM reader needs the two
  // marker lines around it.
  tk::WriteFile(dir / "signature.pem", "-----BEGIN CMS-----\n" +
                                           JVOPkiLib::TUtil::WideChar2String(signature.c_str(), signature.size(),
                                                                             JVOPkiLib::TUtil::kCodePageUtf8) +
                                           "-----END CMS-----\n");
  tk::CommandResult verified =
      tk::RunCommand({"openssl", "cms", "-verify", "-inform", "PEM", "-in", dir / "signature.pem", "-CAfile",
                      pki.ChainPem("signer"), "-purpose", "any", "-binary"});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  // openssl was given no separate content, so this text comes out of the signature itself: the
  // signed bytes are enclosed in it. The -binary option keeps openssl from converting line ends.
  EXPECT_EQ(verified.out, "Smlouva č. 7");
}
