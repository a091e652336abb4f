// The card manager under the test's own X server over a card whose certificates carry markup in
// their common names: the names show as the characters they are, and nothing is fetched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../../dialogs/tests/DialogsTestKit.h"
#include "jvo_testkit/HttpServers.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"

namespace obelin_plaintext_test {

namespace {

namespace dt = dialogs_test;
namespace tk = jvo_testkit;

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

tk::CommandResult Xdo(std::vector<std::string> args) {
  tk::CommandOptions o;
  o.env["DISPLAY"] = dt::XServer::Get().display();
  args.insert(args.begin(), "xdotool");
  return tk::RunCommand(args, o);
}

using dt::x::WindowNamed;

std::string WaitForWindow(dt::AppProcess& app, const std::string& title, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline && app.Running()) {
    const std::string id = WindowNamed(title);
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// A click at a point of the window.
void Click(const dt::x::WindowArea& a, int px, int py) {
  EXPECT_EQ(Xdo({"mousemove", "--sync", std::to_string(a.x + px), std::to_string(a.y + py), "click", "1"}).exitCode, 0);
}

std::string Screenshot(const std::string& name) {
  const std::string taken = dt::x::Screenshot(name);
  const std::string dir = std::string(JVO_BINARY_DIR) + "/artefacts/cardmanager";
  tk::RunCommand({"mkdir", "-p", dir});
  const std::string kept = dir + "/" + name + ".png";
  tk::RunCommand({"mv", "-f", taken, kept});
  return kept;
}

// The requests the server logged.
std::vector<std::string> Requests(const tk::HttpServer& server) {
  std::vector<std::string> found;
  std::istringstream lines(server.Log());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("http: request ", 0) == 0) found.push_back(line);
  return found;
}

// The main window's sections and rows (the layout of a 1100 px wide window): the personal
// certificates' container holds the certificate and its key, the authorities' list the CA.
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

  tk::RunOk({"mkdir", "-p", d + "root/etc/jvo", d + "home/.config/JVO"});
  std::ofstream(d + "root/etc/jvo/jvo.Obelin.ini") << "[PKCS11]\npath=" << tk::TestCard::StandInModule() << "\n";
  std::ofstream(d + "home/.config/JVO/Obelin.conf") << "[General]\nlanguage=en\n";
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The software back-end; its scene graph keeps image textures until the process ends.
  dt::AppProcess app(OBELIN_PROGRAM, {},
                     {{"DISPLAY", dt::XServer::Get().display()},
                      {"HOME", d + "home"},
                      {"XDG_CONFIG_HOME", d + "home/.config"},
                      {"JVO_ROOT", d + "root"},
                      {"QT_QUICK_BACKEND", "software"},
                      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}});
  const std::string mainWindow = WaitForWindow(app, "Obelin", 30000);
  ASSERT_FALSE(mainWindow.empty()) << app.Err();
  const dt::x::WindowArea main = dt::x::AreaOf(mainWindow);
  ASSERT_EQ(main.width, 1100);

  // Each section's row of a certificate, clicked until it shows selected (in the colour of a
  // selected row); the tree then holds the container's "CN, date" and "SC CN" (or the CA's CN),
  // the detail the subject and issuer values.
  struct View {
    const char* name;
    int sectionY, rowY;
  };
  const View views[] = {{"personal", 161, 393}, {"authority", 228, 358}};
  const dt::x::WindowArea tree{main.x, main.y + 320, 300, 200};
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    std::string shot;
    bool selected = false;
    for (int i = 0; i < 20 && !selected && app.Running(); ++i) {
      Click(main, 159, v.sectionY);
      Click(main, 140, v.rowY);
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

}  // namespace obelin_plaintext_test
