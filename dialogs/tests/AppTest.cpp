// The dialogs applications as a library runs them: command line in, one reply line and the
// exit status out. Command lines that need no answer run offscreen; the others under the test's
// own Xvfb, answered with xdotool, with screenshots kept in build/.../artefacts/dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "DialogsTestKit.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TextJudges.h"

using namespace dialogs_test;
namespace tk = jvo_testkit;

namespace {

// Two entries, so the valid indexes are 0 and 1, and tests use 2 as the first one past the end.
// forceFirst marks the first certificate as one that must be renewed before signing.
std::string Certs(bool forceFirst = false) {
  const auto& der = TestCertificates();
  return PlistlibCertificateList({{der[0], "Jan Novák", "1.2.2026", "1.1.2026", 3, forceFirst,
                                   false},
                                  {der[1], "Petra Malá", "1.2.2027", "1.1.2027", 300, false,
                                   false}});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An application under the test's X server.
struct Shown {
  // Returns once the program has a window, so that keys sent next have somewhere to go. The
  // program gets the test server's display through its environment.
  explicit Shown(const std::string& program, const std::vector<std::string>& args)
      : app(program, args, {{"DISPLAY", XServer::Get().display()}}) {
    // A constructor can't use ASSERT, so a missing window is recorded as a failure and the test
    // goes on to its own checks.
    EXPECT_TRUE(x::WaitForWindows(app.pid())) << app.Err();
  }
  AppProcess app;
};

}  // namespace

// Each row runs in the newer application, and also in the older one when olderStatus is not -1.
// The rows become a flat list of runs first, so that both kinds can share the batches.
TEST(DialogsApp, CommandLinesThatEndBeforeAnyWindow) {
  const std::string certs = Certs();
  const std::string notCert = B64("no certificate");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int newerStatus, olderStatus;      // -1: the older application takes the same path
    const char* reply;                 // beginning of the newer reply; null: none
    std::vector<std::string> logged;   // lines of the log the newer reply carries
  } cases[] = {
      {"no arguments", {}, 1, 1, nullptr, {}},
      {"unknown window", {"-window", "Foo"}, 1, -1, nullptr, {}},
      {"message without icon", {"-window", "MessageBox", "-message", "m"}, 1, -1, nullptr, {}},
      {"icon out of range", {"-window", "MessageBox", "-message", "m", "-icon", "3"}, 1, -1,
       nullptr, {}},
      {"language 7", {"-window", "YesNoDialog", "-lang", "7", "-message", "m", "-button", "0"},
       1, -1, nullptr, {}},
      {"empty message", {"-window", "YesNoDialog", "-lang", "0", "-message", "", "-button", "0"},
       1, -1, nullptr, {}},
      {"display without certificate", {"-window", "DisplayCert"}, 1, -1, nullptr, {}},
      {"display of no certificate", {"-window", "DisplayCert", "-cert", notCert}, 0, 2,
       "DisplayCert -log ", {}},
      {"index past the list",
       {"-window", "CertificateSelect", "-lang", "2", "-selectedCert", "2", "-certs", certs}, 1,
       1, "CertificateSelect -selectedCert 2 -log ",
       {"CertSelCtrl: Unable to get cert at index 2", "CertSelCtrl: Unable to process input args"}},
      {"undecodable list",
       {"-window", "CertificateSelect", "-lang", "2", "-selectedCert", "0", "-certs", notCert}, 1,
       -1, "CertificateSelect -selectedCert 0 -log ", {"CertSelCtrl: Unable to process input args"}},
      {"confirmation without version",
       {"-window", "SignatureConfirm", "-lang", "0", "-data", B64("d"), "-hashAlg", "SHA-256",
        "-hashVal", "AA", "-selectedCert", "0", "-certs", certs},
       1, -1, "SignatureConfirm -result 0 -selectedCert 0 -log ",
       {"object version not found", "CertSelCtrl: Unable to process input args"}},
      {"confirmation whose text was to come on standard input, which is empty",
       {"-window", "SignatureConfirm", "-lang", "0", "-version", "1", "-hashAlg", "SHA-256", "-selectedCert", "0",
        "-certs", certs, "-argsOnStdin", "data,hashVal"},
       1, -1, "SignatureConfirm -result 0 -selectedCert 0 -log ",
       {"arguments on standard input refused: no record of data", "object data not found"}},
      {"filter item without parentheses",
       {"-window", "FileOpen", "-lang", "0", "-message", "m", "-fileFilter", "cer"}, 7, 1,
       nullptr, {}},
      {"PKCS#12 without language", {"-window", "SelectPKCS12"}, 1, 1,
       "SelectPKCS12   -log ", {"object lang not found"}},
  };
  // A few runs at a time: each start costs the toolkit's set-up.
  struct Run {
    // Points into cases, which must stay in place until the last run is checked.
    const Case* c;
    bool older;
    // Empty until the run's batch starts; filling it is what launches the process.
    std::unique_ptr<AppProcess> app;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    runs.push_back({&c, false, nullptr});
    if (c.olderStatus >= 0) runs.push_back({&c, true, nullptr});
  }
  // The 14 rows make 19 runs, 5 of them older ones, so the batches hold 6, 6, 6 and 1. The minimum
  // keeps the last batch inside the list.
  for (size_t first = 0; first < runs.size(); first += 6) {
    const size_t end = std::min(runs.size(), first + 6);
    for (size_t i = first; i < end; ++i) {
      runs[i].app.reset(new AppProcess(runs[i].older ? OlderApp() : NewerApp(), runs[i].c->args,
                                       {{"QT_QPA_PLATFORM", "offscreen"}}));
      // Closing the input gives the program an end of file, which the row with -argsOnStdin relies
      // on to find no records there.
      runs[i].app->CloseInput();
    }
    // Waiting starts after the whole batch has been launched; waiting in the loop above would run
    // the programs one after another.
    for (size_t i = first; i < end; ++i) {
      const Case& c = *runs[i].c;
      AppProcess& app = *runs[i].app;
      // The output is read after the exit, when the reply is complete.
      const int status = app.Wait();
      const std::string out = app.Out();
      if (runs[i].older) {
        // The older application writes no log suffix and knows no file or PKCS#12 window.
        EXPECT_EQ(status, c.olderStatus) << c.name << "\n" << app.Err();
        EXPECT_FALSE(Contains(out, "-log")) << c.name << ": " << out;
        // The reply and log columns describe the newer application, so an older run ends here.
        continue;
      }
      EXPECT_EQ(status, c.newerStatus) << c.name << "\n" << app.Err();
      if (c.reply) {
        // rfind with position 0 can match at the very start alone, which makes this a prefix test.
        // The Base64 log that follows the prefix is decoded and checked separately.
        EXPECT_EQ(out.rfind(c.reply, 0), 0u) << c.name << ": " << out;
        // The added newline requires the log line to end there, so a longer line with the same
        // beginning doesn't pass.
        for (const std::string& line : c.logged)
          EXPECT_TRUE(Contains(ReplyLog(out), line + "\n")) << c.name << ": " << line;
      } else {
        // Rows without a reply must leave standard output empty; a usage text or log there would
        // fail.
        EXPECT_EQ(out, "") << c.name;
      }
    }
  }
}

// Each block's process is gone before the next block starts one, so keys can't reach a window left
// from the block before.
TEST(DialogsApp, CertificateSelectAnsweredAndCancelled) {
  const std::vector<std::string> args = {"-window", "CertificateSelect", "-lang", "2",
                                         "-selectedCert", "0", "-certs", Certs()};
  {
    Shown s(NewerApp(), args);
    x::Screenshot("certificate-select");
    x::Key({"Return"});
    EXPECT_EQ(s.app.Wait(), 0);
    const std::string out = s.app.Out();
    EXPECT_EQ(out.rfind("CertificateSelect -selectedCert 0 -log ", 0), 0u) << out;
    // The five parts are the window's name, "-selectedCert", the index, "-log" and the Base64 log.
    EXPECT_EQ(Split(out).size(), 5u) << out;
    EXPECT_EQ(ReplyLog(out), "CertSelCtrl: arguments processed.\n");
  }
  {
    // Cancel after moving to the second row: the reply names the row, the status tells.
    Shown s(NewerApp(), args);
    // The selection starts at row 0 as the command line asks, so one Down makes it 1 before the
    // cancel.
    x::Key({"Down", "Escape"});
    EXPECT_EQ(s.app.Wait(), 8);
    EXPECT_EQ(s.app.Out().rfind("CertificateSelect -selectedCert 1 -log ", 0), 0u) << s.app.Out();
  }
  {
    Shown s(OlderApp(), args);
    x::Key({"Escape"});
    // The older application reports a cancel as 7 where the newer gives 8, and its reply has no
    // log, so the whole output can be compared.
    EXPECT_EQ(s.app.Wait(), 7);
    EXPECT_EQ(s.app.Out(), "CertificateSelect -selectedCert 0");
  }
}

TEST(DialogsApp, SignatureConfirm) {
  // Builds the command line anew for each block, with the extra arguments placed before the
  // certificate list.
  auto args = [](const std::string& certs, std::vector<std::string> extra) {
    std::vector<std::string> a = {"-window", "SignatureConfirm", "-lang", "2", "-version", "4.5.6",
                                  "-data", B64("Text to be signed: Příliš žluťoučký kůň"),
                                  "-hashAlg", "SHA-256", "-hashVal", "0123ABCD", "-selectedCert",
                                  "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back("-certs");
    a.push_back(certs);
    return a;
  };
  {
    // A certificate that must be renewed: only Cancel, which declines.
    Shown s(NewerApp(), args(Certs(true), {}));
    x::Screenshot("signature-confirm-force-renew");
    // Return presses the one button offered. Declining still exits with 0: here the answer is in
    // "-result", unlike the certificate selection, whose cancel shows in the status.
    x::Key({"Return"});
    EXPECT_EQ(s.app.Wait(), 0);
    EXPECT_EQ(s.app.Out().rfind("SignatureConfirm -result 0 -selectedCert 0 -log ", 0), 0u)
        << s.app.Out();
  }
  {
    // Another certificate chosen in the sheet, then Yes.
    Shown s(NewerApp(), args(Certs(), {"-rtf", B64("{\\rtf1 formatted}")}));
    x::Screenshot("signature-confirm");
    x::Key({"Tab", "Tab", "space"});  // Yes, No, then the certificate choice
    // The sheet is the program's second window. Going on without it would send the keys below to
    // the confirmation itself, hence ASSERT.
    ASSERT_TRUE(x::WaitForWindows(s.app.pid(), 2));
    x::Key({"Down"});
    const std::string sheet = x::Screenshot("signature-confirm-sheet");
    x::Key({"Return"});
    // Waits until the screen no longer looks like the open sheet, so that the next Return reaches
    // the confirmation and not the closing sheet.
    x::ScreenshotOnceChanged("signature-confirm-second-certificate", sheet);
    x::Key({"Return"});
    EXPECT_EQ(s.app.Wait(), 0);
    const std::string out = s.app.Out();
    // Both values differ from the block above: 1 for Yes, and index 1 although the command line
    // selected 0, which shows that the sheet's choice reached the reply.
    EXPECT_EQ(out.rfind("SignatureConfirm -result 1 -selectedCert 1 -log ", 0), 0u) << out;
  }
}

TEST(DialogsApp, Alerts) {
  {
    Shown s(NewerApp(), {"-window", "YesNoDialog", "-lang", "0", "-message", "Pokračovat?",
                         "-info", "Podrobnosti", "-button", "1"});
    x::Screenshot("yes-no-button-1");
    x::Key({"Return"});  // the first, default button is No
    EXPECT_EQ(s.app.Wait(), 0);
    // Nothing follows "-log " because this run logged nothing; the message box below shows the
    // same place filled.
    EXPECT_EQ(s.app.Out(), "YesNoDialog no -log ");
  }
  {
    // With "-button 0" Return answers yes, the opposite of "-button 1" above.
    Shown s(OlderApp(), {"-window", "YesNoDialog", "-lang", "2", "-message", "Go on?", "-button",
                         "0"});
    x::Key({"Return"});
    EXPECT_EQ(s.app.Wait(), 0);
    EXPECT_EQ(s.app.Out(), "YesNoDialog yes");
  }
  {
    Shown s(NewerApp(), {"-window", "DisplayCert", "-cert", B64(TestCertificates()[0])});
    x::Screenshot("display-cert");
    x::Key({"Return"});
    EXPECT_EQ(s.app.Wait(), 0);
    EXPECT_EQ(s.app.Out(), "DisplayCert -log ");
  }
  {
    Shown s(NewerApp(), {"-window", "MessageBox", "-message", "Chyba karty", "-icon", "2"});
    x::Screenshot("message-box-stop");
    x::Key({"Return"});
    EXPECT_EQ(s.app.Wait(), 0);
    // The missing "-info" is noted in the log.
    EXPECT_EQ(s.app.Out(), "MessageBox -log " + B64("object info not found\n"));
  }
}

// The first block cancels a panel, the second accepts the name proposed on the command line
// without typing anything.
TEST(DialogsApp, FilePanels) {
  {
    Shown s(NewerApp(), {"-window", "FileOpen", "-lang", "2", "-message", "Choose a certificate",
                         "-fileFilter", "Certificates (cer,crt)"});
    x::Screenshot("file-open");
    x::Key({"Escape"});
    EXPECT_EQ(s.app.Wait(), 8);
    // A cancelled panel still writes its reply, with an empty pair of quotes in place of the path.
    EXPECT_EQ(s.app.Out(), "FileOpen '' -log ");
  }
  {
    // The default name, completed with the filter's extension, comes back as the path's
    // Base64 in quotes.
    Shown s(NewerApp(), {"-window", "FileSave", "-lang", "2", "-message", "Save as",
                         "-fileFilter", "Signatures (p7s)", "-filename", "výsledek"});
    x::Screenshot("file-save");
    x::Key({"Return"});
    EXPECT_EQ(s.app.Wait(), 0);
    std::vector<std::string> parts = Split(s.app.Out());
    // The parts are the window's name, the quoted path, "-log" and the log. Base64 holds no
    // spaces, so a path with spaces would still be one part.
    ASSERT_EQ(parts.size(), 4u) << s.app.Out();
    // The checks below need both quotes: front() needs a character, and size() - 2 would wrap
    // round to a huge number for a single one.
    ASSERT_GE(parts[1].size(), 2u);
    EXPECT_EQ(parts[1].front(), '\'');
    EXPECT_EQ(parts[1].back(), '\'');
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The program inherits the test's working directory and the panel starts there, so the
    // expected path is built from getcwd.
    EXPECT_EQ(UnB64(parts[1].substr(1, parts[1].size() - 2)), std::string(cwd) + "/výsledek.p7s");
  }
}

// Every window closed as a desktop closes it (its close button, Alt+F4) ends as its cancel would,
// at once; the Czech open panel shows Qt's own texts in Czech (screenshot).
TEST(DialogsApp, WindowsClosedByTheWindowManagerAreCancelled) {
  const std::string der = TestCertificates()[0];
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* reply;  // the start of the reply ("" none)
  };
  // The windows that choose a certificate or file end with 8 when closed; the confirmation, the
  // alerts and the card window end with 0, and a refusal is told by the reply.
  const Case cases[] = {
      {"certificate-select", {"-window", "CertificateSelect", "-lang", "2", "-selectedCert", "0", "-certs", Certs()},
       8, "CertificateSelect -selectedCert 0 -log "},
      {"signature-confirm",
       {"-window", "SignatureConfirm", "-lang", "2", "-version", "1.0", "-data", B64("text"), "-hashAlg", "SHA-256",
        "-hashVal", "00", "-selectedCert", "0", "-certs", Certs()},
       0, "SignatureConfirm -result 0 -selectedCert 0 -log "},
      {"yes-no", {"-window", "YesNoDialog", "-lang", "2", "-message", "Sign?", "-button", "0"}, 0, "YesNoDialog no -log "},
      {"message-box", {"-window", "MessageBox", "-message", "Done", "-icon", "0"}, 0, "MessageBox -log "},
      {"display-cert", {"-window", "DisplayCert", "-cert", B64(der)}, 0, "DisplayCert -log "},
      {"file-open-cs", {"-window", "FileOpen", "-lang", "0", "-message", "Choose a certificate"}, 8, "FileOpen '' -log "},
      {"select-pkcs12", {"-window", "SelectPKCS12", "-lang", "2"}, 8, "SelectPKCS12 "},
      {"reinsert-card", {"-window", "ReinsertCard", "-lang", "2", "-message", "Reader 1"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s(NewerApp(), c.args);
    x::Screenshot("closed-" + std::string(c.name));
    const std::vector<std::string> windows = x::VisibleWindows(s.app.pid());
    // Exactly one window makes it certain that the close below goes to the window under test and
    // not to a helper of the same process.
    ASSERT_EQ(windows.size(), 1u);
    x::CloseWindow(windows.front());
    EXPECT_EQ(s.app.Wait(10000), c.status) << s.app.Err();
    // An empty prefix matches any output, so for the card window this row checks the status alone.
    EXPECT_EQ(s.app.Out().rfind(c.reply, 0), 0u) << s.app.Out();
  }
}

// Texts of the caller and of the certificates, given as markup in a colour: every window shows
// them as their characters, so the colour is drawn nowhere (screenshots).
TEST(DialogsApp, CallerAndCertificateTextsAreShownAsText) {
  // The colour must be one that no window draws by itself, since the check below expects no pixel
  // of it at all.
  const std::string colour = "#12ab34";
  const std::string markup = "<b>x</b><font color='" + colour + "' size='7'>WWW</font>";
  tk::TempDir dir("dialogs-markup");
  // openssl's -subj separates attributes at "/".
  tk::RunOk({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", dir / "k.pem", "-subj",
             "/CN=<font color='" + colour + "'>WWW", "-days", "3", "-outform", "DER", "-out", dir / "c.der"});
  // The markup stands both in the certificate's own subject and in the texts listed beside it, so
  // the windows meet it from either source.
  const std::string certs =
      PlistlibCertificateList({{tk::ReadFile(dir / "c.der"), markup, markup, markup, 3, false, true}});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* key;  // the answer
    int status;
  };
  const Case cases[] = {
      {"signature-confirm",
       {"-window", "SignatureConfirm", "-lang", "2", "-version", markup, "-data", B64(markup), "-rtf", B64(markup),
        "-hashAlg", markup, "-hashVal", markup, "-selectedCert", "0", "-certs", certs},
       "Escape", 0},
      {"certificate-select", {"-window", "CertificateSelect", "-lang", "2", "-selectedCert", "0", "-certs", certs},
       "Escape", 8},
      {"message-box", {"-window", "MessageBox", "-message", markup, "-info", markup, "-icon", "0"}, "Return", 0},
      {"yes-no", {"-window", "YesNoDialog", "-lang", "2", "-message", markup, "-info", markup, "-button", "0"},
       "Escape", 0},
      {"reinsert-card", {"-window", "ReinsertCard", "-lang", "2", "-message", markup}, "Escape", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s(NewerApp(), c.args);
    const std::string shot = x::Screenshot(std::string("markup-") + c.name);
    // Counts over the whole screen rather than one window's area, so a coloured text in a second
    // window would be caught too.
    EXPECT_EQ(x::PixelsOfColour(shot, colour, "1280x1024+0+0"), 0);
    x::Key({c.key});
    EXPECT_EQ(s.app.Wait(), c.status) << s.app.Err();
  }
}

// Texts of the caller and of the certificates that hold U+202E (which turns "fdp.exe" into
// "exe.pdf" and reaches the fields after it): every window shows each value as its characters,
// the override as "[U+202E]", and the text around it unchanged, as tesseract reads the window.
TEST(DialogsApp, CallerAndCertificateTextsReadAsThemselves) {
  // The override character itself, put into names, dates and messages below; the expected texts
  // hold its visible form "[U+202E]" instead.
  const std::string rlo = "\u202E";
  tk::TempDir dir("dialogs-bidi");
  // "-utf8" makes openssl read the subject as UTF-8, without which the override's three bytes
  // would be taken as three characters. The organisation "2rlo" follows the override so that a
  // reversal running on into the next attribute would show as "olr2".
  tk::RunOk({"openssl", "req", "-utf8", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", dir / "k.pem", "-subj",
             "/CN=Faktura" + rlo + "fdp.exe/O=Org 2rlo", "-days", "3", "-outform", "DER", "-out", dir / "c.der"});
  const std::string der = tk::ReadFile(dir / "c.der");
  const std::string certs = PlistlibCertificateList(
      {{der, "Faktura" + rlo + "fdp.exe, O=Org 2rlo", "31.12.2026" + rlo, "1.12.2026", 3, false, false}});
  const std::string name = "CN=Faktura[U+202E]fdp.exe,O=Org 2rlo";
  const std::string message = "Faktura" + rlo + "fdp.exe\nO=Org 2rlo", reader = "Reader " + rlo + "exe.abc";
  // 500 characters of Arabic, Japanese and Hebrew after a control character.
  std::string mixed = "a\x01" "b ";
  for (int i = 0; i < 36; ++i) mixed += "\u0645\u062D\u0645\u062F \u65E5\u672C \u05D3\u05D5\u05D3 ";
  struct Case {
    const char* name;
    // Chooses the program, so that the older confirmation is held to the same reading as the newer
    // one.
    bool older;
    std::vector<std::string> args;
    std::vector<std::string> read;  // lines, or parts of them, tesseract reads
    const char* key;                // the answer
    int status;
  };
  const Case cases[] = {
      {"certificate-select", false,
       {"-window", "CertificateSelect", "-lang", "2", "-selectedCert", "0", "-certs", certs},
       {"Faktura[U+202E]fdp.exe 31.12.2026[U+202E]", name + "\n", name + "\n"}, "Escape", 8},
      {"signature-confirm", false,
       {"-window", "SignatureConfirm", "-lang", "2", "-version", "4.5.6", "-data",
        B64("Pay to the account " + rlo + "1234 5678\nThank you"), "-hashAlg", "SHA-256", "-hashVal", "0123ABCD",
        "-selectedCert", "0", "-certs", certs},
       {"Pay to the account [U+202E]1234 5678\nThank you", "Faktura[U+202E]fdp.exe, O=Org 2rlo",
        "expire on 31.12.2026[U+202E] (in only 3 days)."},
       "Escape", 0},
      {"signature-confirm-older", true,
       {"-window", "SignatureConfirm", "-lang", "2", "-version", "4.5.6", "-data",
        B64("Pay to the account " + rlo + "1234 5678"), "-hashAlg", "SHA-256", "-hashVal", "0123ABCD",
        "-selectedCert", "0", "-certs", certs},
       {"Pay to the account [U+202E]1234 5678", "Faktura[U+202E]fdp.exe, O=Org 2rlo"}, "Escape", 0},
      {"display-cert", false, {"-window", "DisplayCert", "-cert", B64(der)},
       // (the full text's fixed-width O reads as a zero)
       {name + "\n", name + "\n", "Subject: CN = Faktura[U+202E]fdp.exe, "}, "Return", 0},
      {"message-box", false, {"-window", "MessageBox", "-message", message, "-info", reader, "-icon", "0"},
       {"Faktura[U+202E]fdp.exe\nO=Org 2rlo\n", "[U+202E]exe.abc"}, "Return", 0},
      {"yes-no", false,
       {"-window", "YesNoDialog", "-lang", "2", "-message", message, "-info", reader, "-button", "0"},
       {"Faktura[U+202E]fdp.exe\nO=Org 2rlo\n", "[U+202E]exe.abc"}, "Escape", 0},
      {"message-box-long", false, {"-window", "MessageBox", "-message", mixed, "-info", mixed, "-icon", "1"},
       {"a[U+0001]b"}, "Return", 0},
      {"reinsert-card", false, {"-window", "ReinsertCard", "-lang", "2", "-message", reader + "\nCard 42"},
       {"Reader [U+202E]exe.abc\nCard 42"}, "Escape", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s(c.older ? OlderApp() : NewerApp(), c.args);
    const std::string shot = x::Screenshot(std::string("bidi-") + c.name);
    const std::vector<std::string> windows = x::VisibleWindows(s.app.pid());
    // front() below needs at least one window.
    ASSERT_FALSE(windows.empty());
    // Reading is limited to the first window's area. The newline added at the end lets an expected
    // text that ends in one match the last line as well.
    const std::string read = tk::OcrText(tk::OcrWords(shot, x::AreaOf(windows.front()).Geometry())) + "\n";
    for (const std::string& line : c.read) EXPECT_NE(read.find(line), std::string::npos) << line << "\nin\n" << read;
    // What the values would look like if the override took effect: "fdp.exe" turns into "exe.pdf",
    // "2rlo" into "olr2", "5678" into "8765" and "exe.abc" into "cba.exe".
    for (const char* reversed : {"exe.pdf", "olr2", "8765", "cba.exe"})
      EXPECT_EQ(read.find(reversed), std::string::npos) << reversed << "\nin\n" << read;
    x::Key({c.key});
    EXPECT_EQ(s.app.Wait(), c.status) << s.app.Err();
  }
}

TEST(DialogsApp, SelectPKCS12ReplyCarriesThePasswordAndTheLogDoesNot) {
  // xdotool types ASCII reliably; the window asks for ASCII anyway.
  const std::string password = "Tajne heslo 1";
  // "-filename" fills the file field in advance, which leaves just the password to type.
  Shown s(NewerApp(), {"-window", "SelectPKCS12", "-lang", "1", "-filename", "/tmp/klíč.p12"});
  x::Screenshot("select-pkcs12");
  x::Key({"Tab", "Tab", "Tab"});  // file field, Browse, password
  x::Type(password);
  x::Screenshot("select-pkcs12-typed");
  x::Key({"Return"});
  EXPECT_EQ(s.app.Wait(), 0);
  std::vector<std::string> parts = Split(s.app.Out());
  // The parts are the window's name, the file, the password, "-log" and the log; file, password
  // and log are each Base64, so the spaces in the password don't add parts.
  ASSERT_EQ(parts.size(), 5u) << s.app.Out();
  EXPECT_EQ(parts[0], "SelectPKCS12");
  EXPECT_EQ(UnB64(parts[1]), "/tmp/klíč.p12");
  EXPECT_EQ(UnB64(parts[2]), password);
  EXPECT_EQ(parts[3], "-log");
  // The log is decoded before the search, because the password would not be recognisable in its
  // Base64 form.
  EXPECT_FALSE(Contains(UnB64(parts[4]), password));
  EXPECT_FALSE(Contains(s.app.Err(), password));
}

// The window takes its commands from standard input. Waiting for a changed screen after each one
// also keeps two commands from arriving in one chunk, which the program would ignore.
TEST(DialogsApp, ReinsertCardFollowsItsCommands) {
  Shown s(NewerApp(), {"-window", "ReinsertCard", "-lang", "0", "-message", "Čtečka 1, karta 42"});
  const std::string removeShot = x::Screenshot("reinsert-remove");
  s.app.Write("ReinsertCard insert");
  const std::string insertShot = x::ScreenshotOnceChanged("reinsert-insert", removeShot);
  s.app.Write("ReinsertCard remove");
  const std::string backShot = x::ScreenshotOnceChanged("reinsert-remove-again", insertShot);
  // Two commands in one chunk match neither and are ignored.
  s.app.Write("ReinsertCard insertReinsertCard close");
  // An ignored command gives nothing to wait for. The pause gives a close taken by mistake time to
  // end the program before Running is asked, and keeps the chunk apart from the real close below.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(s.app.Running());
  const std::string screen = "1280x1024+0+0";
  // The two states must differ by more than 100 pixels, so a stray pixel or two doesn't pass for a
  // new text.
  EXPECT_GT(x::DifferingPixels(removeShot, insertShot, screen), 100);
  // Going back must restore the screen exactly, so nothing else on it may change between the two
  // screenshots.
  EXPECT_EQ(x::DifferingPixels(removeShot, backShot, screen), 0);
  s.app.Write("ReinsertCard close");
  EXPECT_EQ(s.app.Wait(), 0);
  // The card window answers with its exit status alone, even when a command closes it.
  EXPECT_EQ(s.app.Out(), "");
}
