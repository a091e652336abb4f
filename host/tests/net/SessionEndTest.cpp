// How a host session with the signing library ends: the host program (a copy with the test
// configuration key) provisions the library package from the test's web server and drives the
// library and the card (SoftHSM2 through its own module, the PIN-dialog stand-in, OpenSSL's
// PKCS#11 engine and the product's dialogs framework beside the library), then ends by "close",
// by the end of its input or by SIGTERM, as browsers end it. Every way ends with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../HostTestSupport.h"
#include "NetTestSupport.h"
#include "jvo_testkit/HostPackage.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/TestCard.h"

namespace session_end_test {

using host_net_test::Fixture;

const char kCaller[] = "sessionendextensionidabcdefghijk";

// Starts the host with the frames on its standard input, waits for `replies` frames and then
// closes the input ("eof"), or sends SIGTERM ("term"), or leaves the input to end after the
// frames, which hold "close" ("close"). Writes the host's output; exits with its status (128 +
// the signal for a signal).
const char kDriver[] = R"(
import os, signal, subprocess, sys
host, mode, replies = sys.argv[1], sys.argv[2], int(sys.argv[3])
frames = sys.stdin.buffer.read()
p = subprocess.Popen([host] + sys.argv[4:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
p.stdin.write(frames)
p.stdin.flush()
if mode == 'close':
    p.stdin.close()
out = b''
for _ in range(replies):
    head = p.stdout.read(4)
    out += head + p.stdout.read(int.from_bytes(head, 'little')) if len(head) == 4 else head
if mode == 'eof':
    p.stdin.close()
elif mode == 'term':
    os.kill(p.pid, signal.SIGTERM)
out += p.stdout.read()
status = p.wait()
sys.stdout.buffer.write(out)
sys.exit(128 - status if status < 0 else status)
)";

// The end of a session as the host's log tells it.
std::string EndInLog(const std::string& end, int messages) {
  if (end == "close") return "closing formula detected";
  return (end == "eof" ? "Start(): the input ended after " : "Start(): asked to end after ") +
         std::to_string(messages) + " messages";
}

TEST(SessionEnd, EveryWayOfEndingExitsZero) {
  Fixture& f = Fixture::Get();
  jvo_testkit::TestCard card;  // SOFTHSM2_CONF for the host
  card.CreateToken("Session Card", "87654321", "1234");
  jvo_testkit::PinDialog pin;  // JVO_ROOT: the settings file and the PIN-dialog library
  host_test::NameSoftHsmInTheSettings();
  jvo_testkit::PublishHostLibrary(f.files, host_test::SigningLibraryPackage(kCaller), "penwick.sig", "penwick.zip");

  // One store for all runs (the package is unpacked once), a log for each.
  jvo_testkit::TempDir folder("jvo-session-end");
  const std::string program = jvo_testkit::InstallHostProgram(JVO_HOST_TESTPROGRAM, folder.path());
  const std::string home = folder / "data/jvo/JVOFerrow/lib/Penwick/1.0/";
  const std::vector<Json::Value> start =
      host_test::CardStartCalls(f.http.Url("/files/penwick.sig"), home);
  const std::string library = host_test::CallFrame(1, start[0]) + host_test::CallFrame(2, start[1]);
  const std::string startCard = host_test::CallFrame(3, start[2]);
  const std::string stopCard = host_test::CallFrame(4, host_test::Call("Penwick", "PnwFinalizePkcs11", "int"));

  struct Session {
    const char* what;
    std::string frames;
    int calls;
  } sessions[] = {
      {"without the card", library, 2},
      {"with the card", library + startCard, 3},
      {"with the card finished", library + startCard + stopCard, 4},
  };
  int n = 0;
  for (const Session& s : sessions) {
    for (const std::string end : {"close", "eof", "term"}) {
      SCOPED_TRACE(std::string(s.what) + ", " + end);
      const std::string state = folder / ("state" + std::to_string(++n));
      jvo_testkit::CommandOptions options;
      options.input = s.frames + (end == "close" ? host_test::DirectiveFrame("close") : "");
      options.workDir = folder.path();
      options.env = {{"XDG_DATA_HOME", folder / "data"}, {"XDG_STATE_HOME", state}, {"LANG", "C.UTF-8"}};
      options.timeoutSeconds = 60;
      const jvo_testkit::CommandResult result = jvo_testkit::RunCommand(
          {jvo_testkit::Python3(), "-c", kDriver, program, end, std::to_string(s.calls),
           std::string("chrome-extension://") + kCaller + "/"},
          options);
      const std::string log = jvo_testkit::ReadFile(host_test::HostLogFile(state));
      EXPECT_EQ(jvo_testkit::SanitizedExitCode(result), 0)
          << result.err << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
      host_test::HostRun run;
      run.texts = host_test::SplitFrames(result.out, &run.rest);
      for (const std::string& text : run.texts) run.frames.push_back(host_test::ParseJson(text));
      const auto replies = host_test::Replies(run);
      ASSERT_EQ(replies.size(), static_cast<size_t>(s.calls)) << result.out;
      for (const auto& reply : replies)
        EXPECT_EQ(reply.second["function"]["returnVal"].asInt(), 0) << reply.first;
      EXPECT_EQ(replies.at("1")["function"]["outParamsVal"][0].asString(), home);
      EXPECT_NE(log.find(EndInLog(end, s.calls)), std::string::npos);
      // The host's own exit steps ran: the library's uninitialisation call and its unloading.
      EXPECT_NE(log.find("Calling function 'PnwFinalizeLibrary'"), std::string::npos);
      EXPECT_NE(log.find("UnLoad: disconnecting library Penwick"), std::string::npos);
    }
  }
}

}  // namespace session_end_test
