/*
 * Runs the dialogs programs as child processes, operates their windows and supplies expected
 * values that do not come from the code under test. The window helpers go through Xdo, which
 * starts the shared Xvfb server on first use and points xdotool at its display. AppProcess forks a
 * program with a pipe as its input and files for its output; Running collects the exit status, and
 * Wait polls Running. Before a program can draw on the server, its environment needs the display,
 * either from UseXDisplay or from the map given to AppProcess. Lists, Base64 and certificates come
 * from Python, coreutils and the test PKI.
 */
#include "DialogsTestKit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "XClient.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace dialogs_test {

namespace tk = jvo_testkit;

std::string NewerApp() { return JVO_DIALOGS_NEWER_APP; }
std::string OlderApp() { return JVO_DIALOGS_OLDER_APP; }

std::string OutputDir() {
  // The initializer runs on the first call, so the folder is made once per process, and -p accepts
  // a folder that already exists.
  static const std::string dir = [] {
    std::string d = std::string(JVO_BINARY_DIR) + "/artefacts/dialogs";
    tk::RunCommand({"mkdir", "-p", d});
    return d;
  }();
  return dir;
}

// ---------------------------------------------------------------------------------------------

XServer& XServer::Get() {
  // The server is created on the first call and destroyed at a normal exit, where its destructor
  // stops Xvfb. If the constructor throws, the static stays uninitialized and the next call tries
  // again.
  static XServer server;
  return server;
}

XServer::XServer() {
  // A server that ends or never answers is replaced (seen on a loaded 2-core machine); its
  // messages are kept beside the screenshots.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The process id and the attempt are part of the log's name, so test programs running side by
    // side and failed attempts each keep their own messages.
    if (Start(OutputDir() + "/xvfb-" + std::to_string(getpid()) + "-" + std::to_string(attempt) +
              ".log"))
      return;
    // A server that runs but did not answer has to be ended and reaped here, because the next
    // Start overwrites m_pid.
    Stop();
  }
  throw std::runtime_error("no X server answered");
}

bool XServer::Start(const std::string& log) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // The id is taken before the fork, so that the child can compare it with its parent's. Linux
  // ties the death signal requested below to the thread that forked, so the first use of the
  // server belongs on a thread that outlives the tests.
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0) {
    // Gone with the test program, also when it crashes or is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between the fork and the prctl call, no death signal will come any more.
    // The child then has a different parent, and this comparison notices it.
    if (getppid() != parent) _exit(127);
    // Descriptor 3 is the one named after -displayfd below; the two have to agree.
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_RDWR);
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(devnull, 0);
    dup2(devnull, 1);
    // Without a log file the server's messages go to /dev/null, and the start goes on.
    dup2(logFd >= 0 ? logFd : devnull, 2);
    // -noreset: no server reset each time the last client (an xdotool call) leaves.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its own writing end. With it open, the read below would not see the
  // end of the pipe when Xvfb dies without a word, and the test would hang.
  close(fds[1]);
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  // The number is read byte by byte up to the line break: "99" and a newline give the display
  // ":99". If the pipe ends first, the text stays empty and the start has failed; the child is
  // then left for Stop to reap.
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  m_display = ":" + number;
  // Announced is not yet answering on a loaded machine ("could not connect to display").
  tk::CommandOptions o;
  o.env["DISPLAY"] = m_display;
  // Up to 100 tries with pauses of 100 ms give the server at least ten seconds to answer.
  for (int i = 0; i < 100; ++i) {
    if (tk::RunCommand({"xdotool", "getdisplaygeometry"}, o).exitCode == 0) return true;
    // This call reaps a server that has ended. The pid is cleared at once, so that Stop neither
    // signals nor waits for a number the system may have given to another process.
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void XServer::Stop() {
  // The check is essential: kill with the pid -1 would signal every process this user may signal.
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  m_pid = -1;
}

XServer::~XServer() { Stop(); }

void UseXDisplay(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // Options already set are kept and ours is appended after a colon: "detect_leaks=0" becomes
  // "detect_leaks=0:strict_string_checks=0". A second call finds the option there and changes
  // nothing.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string options = asan ? asan : "";
  if (options.find("strict_string_checks=0") == std::string::npos)
    setenv("ASAN_OPTIONS", (options.empty() ? "" : options + ":").append("strict_string_checks=0").c_str(), 1);
}

// ---------------------------------------------------------------------------------------------

AppProcess::AppProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
  // The process id and this counter give each run its own output files, for example run-4711-2.out
  // for the second program of process 4711.
  static int serial = 0;
  const std::string base =
      OutputDir() + "/run-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  m_outFile = base + ".out";
  m_errFile = base + ".err";
  int in[2];
  // Without O_CLOEXEC a child started later would inherit the writing end of this pipe, and
  // closing it here would no longer give this child an end of input. The dup2 calls below clear
  // the flag on descriptors 0 to 2, so those survive the exec.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int out = open(m_outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(m_errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test program, also when it crashes
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    // No session bus: the toolkit would try to start one for each run.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // The caller's entries come after the default above and replace it where they name the same
    // variable. UseXDisplay follows the loop, so it extends sanitizer options that the caller
    // gave.
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (env.count("DISPLAY")) UseXDisplay(env.at("DISPLAY"));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached when execv fails; Wait then reports 127. _exit is used because exit would run the
    // test program's own exit handlers a second time, in the child.
    _exit(127);
  }
  // These are the child's ends. With the reading end closed here, the pipe breaks once the child
  // is gone instead of filling up unread.
  close(in[0]);
  close(out);
  close(err);
  m_in = in[1];
}

AppProcess::~AppProcess() {
  CloseInput();
  // After the exit has been collected the pid may belong to another process, so the signal goes
  // out just while m_done is false.
  if (!m_done && m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool AppProcess::Running() {
  if (m_done) return false;
  int status;
  // waitpid hands over the exit of a child once, so the result is stored and later calls answer
  // from m_done. A program ended by SIGKILL, signal 9, gets the status 137.
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    m_done = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

void AppProcess::Write(const std::string& text) {
  // A failed ASSERT leaves this method and not the calling test. The write may block while the
  // pipe is full and the child is not reading.
  ASSERT_GE(m_in, 0);
  ASSERT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void AppProcess::CloseInput() {
  if (m_in >= 0) close(m_in);
  // The value -1 marks the input as closed, so that a further call, such as the one in the
  // destructor, does nothing.
  m_in = -1;
}

int AppProcess::Wait(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    // After the timeout the child is killed, but the loop goes on until Running has reaped it. The
    // test has then failed, and the returned status is normally 137.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the application did not end in time";
      kill(m_pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return m_status;
}

std::string AppProcess::Out() const { return tk::ReadFile(m_outFile); }
std::string AppProcess::Err() const { return tk::ReadFile(m_errFile); }

std::vector<pid_t> Children() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  const pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    // Entries that are not processes, such as "self", convert to 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may itself contain blanks or parentheses, so
    // the fields are read after the last one: from "4711 (my) prog) S 4700" the state S and the
    // parent 4700 remain. A process that vanished meanwhile gives an empty line and is passed
    // over.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
      pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

AppResult RunOffscreen(const std::string& program, const std::vector<std::string>& args) {
  AppProcess p(program, args, {{"QT_QPA_PLATFORM", "offscreen"}});
  // A program that reads its standard input sees the end at once instead of waiting.
  p.CloseInput();
  AppResult r;
  // The output files are complete after the exit, so the wait has to come before they are read.
  r.status = p.Wait();
  r.out = p.Out();
  r.err = p.Err();
  return r;
}

// ---------------------------------------------------------------------------------------------

namespace x {

namespace {

tk::CommandResult Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  tk::CommandOptions o;
  o.env["DISPLAY"] = XServer::Get().display();
  o.timeoutSeconds = 30;
  return tk::RunCommand(argv, o);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Empty lines are dropped so that the number of lines equals the number of windows found.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

bool WaitForWindows(pid_t pid, size_t count, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  bool forced = false;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> windows =
        Lines(Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
    if (windows.size() >= count) {
      std::vector<std::string> focused = Lines(Xdo({"getwindowfocus"}).out);
      // With no focused window the text is empty and matches none of the windows, since Lines
      // returns no empty entries.
      const std::string focus = focused.empty() ? std::string() : focused.front();
      for (const std::string& w : windows)
        if (w == focus) {
          // Let the toolkit finish laying the window out before keys arrive.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return true;
        }
      // Without a window manager the toolkit sets the focus itself; on a loaded machine that
      // can be missed, so the newest window is given the focus directly once.
      if (!forced && std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) {
        // This happens at most once per call, and not before three seconds have passed, so a call
        // with a shorter timeout relies on the toolkit's own focus.
        Xdo({"windowfocus", "--sync", windows.back()});
        forced = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The keys name no window and reach whichever one has the focus, so WaitForWindows has to succeed
// first. The same holds for Type.
void Key(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"key", "--delay", "60"};
  args.insert(args.end(), keys.begin(), keys.end());
  tk::CommandResult r = Xdo(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

void Type(const std::string& text) {
  tk::CommandResult r = Xdo({"type", "--delay", "40", text});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

std::vector<std::string> VisibleWindows(pid_t pid) {
  return Lines(Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
}

std::string WindowNamed(const std::string& title) {
  // xdotool takes the name as a regular expression. The anchors make it match whole titles, and a
  // title with characters such as "(" or "?" would have to be escaped by the caller.
  const std::vector<std::string> found = Lines(Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"}).out);
  return found.empty() ? std::string() : found.front();
}

std::string WindowArea::Geometry() const {
  // An area of 300 by 200 pixels at x 10 and y 20 becomes "300x200+10+20".
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

WindowArea AreaOf(const std::string& window) {
  // "X=..", "Y=..", "WIDTH=..", "HEIGHT=.." lines
  WindowArea a;
  for (const std::string& line : Lines(Xdo({"getwindowgeometry", "--shell", window}).out)) {
    // From "X=120" the key is "X" and the value 120. Lines with other keys are ignored, and when
    // xdotool prints nothing the area stays all zero.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int value = std::atoi(line.c_str() + eq + 1);
    const std::string key = line.substr(0, eq);
    if (key == "X") a.x = value;
    if (key == "Y") a.y = value;
    if (key == "WIDTH") a.width = value;
    if (key == "HEIGHT") a.height = value;
  }
  return a;
}

void CloseWindow(const std::string& window) {
  // std::stoul throws on an empty id, which is what WindowNamed returns when no window matches.
  EXPECT_TRUE(SendDeleteWindow(XServer::Get().display(), std::stoul(window)));
}

std::string Screenshot(const std::string& name) {
  // A second picture of the same name replaces the first.
  std::string path = OutputDir() + "/" + name + ".png";
  tk::CommandOptions o;
  o.env["DISPLAY"] = XServer::Get().display();
  tk::CommandResult r = tk::RunCommand({"import", "-window", "root", path}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return path;
}

long DifferingPixels(const std::string& a, const std::string& b, const std::string& geometry) {
  // compare writes the count to standard error and exits 1 when the images differ.
  tk::CommandResult r = tk::RunCommand(
      {"compare", "-metric", "AE", "-extract", geometry, a, b, "null:"});
  // The exit code cannot tell a failure from a difference here, so it is not checked. A message
  // that does not begin with a number is read as 0.
  return std::atol(r.err.c_str());
}

// Black is excluded because the first fill paints the rest of the area black, and the second would
// then turn all of it white.
long PixelsOfColour(const std::string& png, const std::string& colour, const std::string& geometry) {
  // Every other pixel black, those of the colour white: the mean counts them.
  tk::CommandResult r = tk::RunCommand({"convert", png, "-crop", geometry, "+repage", "-alpha", "off", "-fill",
                                        "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                                        "-format", "%[fx:round(mean*w*h)]", "info:"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With 50 matching pixels in an area of 100 by 10 the mean is 0.05, and 0.05 * 100 * 10 gives
  // the 50 back.
  return std::atol(r.out.c_str());
}

std::string ScreenshotOnceChanged(const std::string& name, const std::string& earlier,
                                  int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Each round overwrites the same file, so the name must not be the one the earlier picture was
    // taken under; otherwise the picture would be compared with itself until the timeout.
    const std::string shot = Screenshot(name);
    if (DifferingPixels(earlier, shot, "1280x1024+0+0") > 100 ||
        std::chrono::steady_clock::now() > deadline)
      return shot;
  }
}

}  // namespace x

// ---------------------------------------------------------------------------------------------

std::vector<std::string> Split(const std::string& reply) {
  // Two blanks in a row give an empty element between them, and a blank at the end gives an empty
  // last one: "YesNoDialog yes -log " has four elements, the last one empty. An empty reply gives
  // one empty element.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t blank = reply.find(' ', start);
    parts.push_back(reply.substr(start, blank == std::string::npos ? blank : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return parts;
}

std::string B64(const std::string& bytes) {
  // -w0 keeps the text on one line and without a final newline, so it can be compared or put into
  // a reply as it is.
  tk::CommandResult r = tk::RunCommand({"base64", "-w0"}, WithInput(bytes));
  return r.out;
}

std::string UnB64(const std::string& text) {
  // The exit code is not checked, so for malformed text the result is whatever was decoded before
  // the error.
  tk::CommandResult r = tk::RunCommand({"base64", "-d"}, WithInput(text));
  return r.out;
}

std::string ReplyLog(const std::string& reply) {
  std::vector<std::string> parts = Split(reply);
  // The loop stops one element early because "-log" needs a value after it; as the last element it
  // counts as no log.
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "-log") return UnB64(parts[i + 1]);
  return {};
}

const std::vector<std::string>& TestCertificates() {
  // The folder and the certificates are static, so the PKI is built once per process and the
  // returned reference stays valid until the end, which matters to records that point into these
  // bytes.
  static tk::TempDir dir("dialogs-pki");
  static std::vector<std::string> certs = [] {
    tk::TestPki pki(dir.path(), tk::TestPki::Options{true});
    std::vector<std::string> out;
    int n = 0;
    for (const char* subject : {"/C=CZ/O=Test Org/CN=Jan Novák", "/C=CZ/O=Other Org/CN=Petra Malá"}) {
      tk::CertSpec spec;
      spec.subject = subject;
      spec.selfSigned = true;
      spec.ca = true;  // the kit makes self-signed certificates as authorities
      // n is still 0 for the first certificate and 1 for the second, which gives 30 and 330 days.
      spec.days = 30 + 300 * n;
      out.push_back(tk::ReadFile(pki.Issue("cert" + std::to_string(++n), spec).certDer));
    }
    return out;
  }();
  return certs;
}

std::string PlistlibCertificateList(const std::vector<CertEntry>& entries) {
  // A small Python program reads one entry per line (fields hex-encoded, tab-separated).
  std::string input;
  // Hex keeps tabs and line breaks inside a field from being taken for separators. An empty field
  // is an empty column, so each line still splits into seven parts.
  for (const CertEntry& e : entries) {
    input += tk::ToHex(e.der) + "\t" + tk::ToHex(e.subject) + "\t" + tk::ToHex(e.notAfter) +
             "\t" + tk::ToHex(e.renewDeadline) + "\t" + std::to_string(e.days) + "\t" +
             (e.forceRenew ? "1" : "0") + "\t" + (e.warnRenew ? "1" : "0") + "\n";
  }
  // The data value is Base64 stored as a plist string, the same form ReadWithPlistlib expects from
  // our encoder. Without input lines the program writes an empty array.
  const char* program =
      "import sys, base64, plistlib\n"
      "items = []\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    d, s, n, r, days, f, w = line.split('\\t')\n"
      "    h = lambda x: bytes.fromhex(x).decode('utf-8')\n"
      "    items.append({'data': base64.b64encode(bytes.fromhex(d)).decode(), 'subjectStr': h(s),\n"
      "                  'notAfterStr': h(n), 'renewDeadlineStr': h(r),\n"
      "                  'validDaysRemaining': int(days), 'forceRenew': f == '1',\n"
      "                  'warnRenew': w == '1'})\n"
      "sys.stdout.write(base64.b64encode(plistlib.dumps(items)).decode())\n";
  tk::CommandResult r = tk::RunCommand({tk::Python3(), "-c", program}, WithInput(input));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

}  // namespace dialogs_test
