// The host program over its standard input and output, as a browser drives it.
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "jvo/host/CInvDataTypeAlloc.h"
#include "jvo/host/HostException.h"
#include "jvo/host/Receiver.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"

namespace program_test {

using namespace host_test;
using JVOFerrowHost::Receiver;
using JVOFerrowHost::HOST_APP_FUNCTION_NOT_FOUND;
using JVOFerrowHost::HOST_BAD_ADDRESS;
using JVOFerrowHost::HOST_BAD_ARRAY_LENGTH;
using JVOFerrowHost::HOST_BAD_OUTPUT_TYPE;
using JVOFerrowHost::HOST_BAD_PARAM_TYPE;
using JVOFerrowHost::HOST_CINV_ENTRYPOINT_FAILED;
using JVOFerrowHost::HOST_DOWNLOAD_BAD_URL;
using JVOFerrowHost::HOST_JSON_PARSE_FAILED;
using JVOFerrowHost::HOST_LIBRARY_NOT_LOADED;
using JVOFerrowHost::HOST_STDIN_READ_FAILED;
using JVOFerrowHost::HOST_STRING_VALUE_EXPECTED;
using JVOFerrowHost::HOST_UNEXPECTED_CONFIRM;
using JVOFerrowHost::HOST_UNKNOWN_BASE_TYPE;
using JVOFerrowHost::HOST_UNKNOWN_ERROR;
using JVOFerrowHost::HOST_UNKNOWN_MESSAGE_TYPE;

namespace {

const std::string kHost = JVO_HOST_PROGRAM;
const std::string kHarness = JVO_HOST_HARNESS;

Json::Value Values(const std::string& json) { return ParseJson(json); }

std::string Close() { return DirectiveFrame("close"); }

// The decoded error text of an error frame.
std::string ErrorText(const Json::Value& frame) { return Unbase64(frame["content"].asString()); }

// The harness with the test library loaded as "test" (success 0, more data 2).
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = dir / "record";
    const host_test::Library test = {
        "test", JVO_HOST_TESTLIB, 0, 2,
        Compact(Call("test", "Uninit", "int", {"char[]"}, Values(R"(["test"])"))), "FreeBuffer"};
    const host_test::Library failing = {
        "failing", JVO_HOST_TESTLIB, 0, 2,
        Compact(Call("failing", "Uninit", "int", {"char[]"}, Values(R"(["fail"])"))), ""};
    // The same file once more, whose free function only forgets.
    const host_test::Library handles = {"handles", JVO_HOST_TESTLIB, 0, 2, "", "ForgetHandle"};
    jvo_testkit::RunOk({"mkdir", dir / "ok", dir / "failing"});
    preload = WritePreload(dir / "ok", {test, handles});
    preloadFailing = WritePreload(dir / "failing", {test, failing});
  }
  HostRun Harness(const std::string& input, bool failingUninit = false) {
    return RunHost(kHarness, input, {},
                   {{"JVO_TESTLIB_RECORD", record},
                    {"JVO_TEST_HOST_PRELOAD", failingUninit ? preloadFailing : preload}});
  }
  // The harness on each input, four runs at a time.
  std::vector<HostRun> HarnessAll(const std::vector<std::string>& inputs) {
    std::vector<HostRun> runs(inputs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
      workers.emplace_back([&] {
        for (size_t n = next++; n < inputs.size(); n = next++) runs[n] = Harness(inputs[n]);
      });
    for (std::thread& worker : workers) worker.join();
    return runs;
  }
  // A call of MakeReply for size letters.
  static std::string Reply(const Json::Value& id, int size) {
    return CallFrame(id, Call("test", "MakeReply", "int", {"int", "char[#3]", "int*"},
                              Values("[" + std::to_string(size) + ", null, 0]"),
                              {"#2 char[#3] string", "#3 int* int"}));
  }
  // The exact response document of Reply(size).
  static std::string ReplyDocument(int size) {
    std::string letters;
    for (int i = 0; i < size; ++i) letters += static_cast<char>('a' + i % 26);
    return R"({"function":{"inParams":["int","char[#3]","int*"],"name":"MakeReply",)"
           R"("outParams":["#2 char[#3] string","#3 int* int"],"outParamsVal":[")" +
           letters + "\"," + std::to_string(size + 1) +
           R"(],"return":"int","returnVal":0},"library":"test","type":"response"})";
  }

  jvo_testkit::TempDir dir;
  std::string record, preload, preloadFailing;
};

TEST(HostProgram, BrokenFramesEndTheHostWithOneErrorMessage) {
  const std::string header65MiB("\x00\x00\x10\x04", 4);  // 65 MiB, little-endian
  struct Case {
    std::string name, input;
    int code;
    std::string text;  // part of the decoded error text
  } cases[] = {
      {"end of input at once", "", HOST_STDIN_READ_FAILED,
       "Description: Error when reading from STDIN.   Message: zero message length. Returning "
       "false."},
      {"length 0", std::string(4, '\0'), HOST_STDIN_READ_FAILED, "zero message length"},
      {"not an object", Frame("[1]"), HOST_STDIN_READ_FAILED, "First character of the message is not '{'"},
      {"cut short", Frame("{\"type\":\"call\"}").substr(0, 10), HOST_STDIN_READ_FAILED, "ended"},
      {"65 MiB", header65MiB, HOST_STDIN_READ_FAILED, "above the limit"},
      {"unknown type", Frame(R"({"type":"x"})"), HOST_UNKNOWN_MESSAGE_TYPE,
       "Unknown message type occured.   Message: Start(): detected message type: x"},
      {"confirm 3/2", ConfirmFrame(1, 3, 2), HOST_UNEXPECTED_CONFIRM, "unexpected confirm message"},
      {"directive not JSON", DirectiveFrame("extension"), HOST_JSON_PARSE_FAILED, "PreParse"},
      {"call not JSON", Frame(R"({"id":1,"content":"bm90IGpzb24="})"), HOST_JSON_PARSE_FAILED, "Parse"},
      {"unknown built-in", CallFrame(1, Call("JVOFerrowHost", "Nothing", "int")), HOST_APP_FUNCTION_NOT_FOUND, ""},
      {"not loaded", CallFrame(1, Call("lib", "f", "int")), HOST_LIBRARY_NOT_LOADED, "Unable to call function"},
      {"a member of the wrong kind", CallFrame(1, Values(R"({"library":"JVOFerrowHost","function":"x"})")),
       HOST_UNKNOWN_ERROR, "standart exception: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run = RunHost(kHost, c.input);
    EXPECT_EQ(run.exitCode, 1) << run.log;
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.texts[0].substr(0, 25), "{\"type\":\"error\",\"number\":");
    EXPECT_EQ(run.frames[0]["number"].asInt(), c.code);
    EXPECT_NE(ErrorText(run.frames[0]).find(c.text), std::string::npos) << ErrorText(run.frames[0]);
    EXPECT_EQ(run.rest, "");
  }
}

TEST(HostProgram, InitHostAsksForTheCallerBeforeItsResponse) {
  HostRun run = RunHost(kHost, CallFrame(1, Call("JVOFerrowHost", "InitHost", "int")) +
                                   ConfirmFrame(1, 1, 1) + Close());
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_EQ(run.texts.size(), 2u);
  EXPECT_EQ(run.texts[0], R"({"type":"directive","content":"extensionID"})");
  EXPECT_EQ(run.frames[1]["type"].asString(), "response");
  EXPECT_EQ(Replies(run)["1"]["function"]["returnVal"].asInt(), 0);
}

TEST(HostProgram, IdsAreWrittenAsValidJson) {
  const Json::Value call = Call("JVOFerrowHost", "GetUsbSupport", "int", {"int*"}, Values("[0]"),
                                {"#1 int* int"});
  HostRun run = RunHost(kHost, CallFrame("7", call) + CallFrame("a\"b", call) +
                                   CallFrame(Json::Value(), call) + CallFrame("007", call) +
                                   CallFrame(-3, call) + Close());
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_EQ(run.frames.size(), 5u);
  for (const auto& frame : run.frames) ASSERT_TRUE(frame.isObject());
  EXPECT_TRUE(run.frames[0]["id"].isInt());
  EXPECT_EQ(run.frames[0]["id"].asInt(), 7);
  EXPECT_EQ(run.frames[1]["id"], Json::Value("a\"b"));
  EXPECT_EQ(run.frames[2]["id"], Json::Value(""));
  EXPECT_EQ(run.frames[3]["id"], Json::Value("007"));
  EXPECT_EQ(run.frames[4]["id"], Json::Value(-3));
  // The members in their order, the content last.
  EXPECT_EQ(run.texts[0].substr(0, 57),
            R"({"id":7,"type":"response","length":1,"number":1,"content")");
}

TEST(HostProgram, CallerIdentityAndWhatTheLogKeeps) {
  const Json::Value call = Call("JVOFerrowHost", "GetNativeHostVersion", "int",
                                {"char[#2]", "int*"}, Values("[null, 100]"),
                                {"#1 char[#2] string"});
  const std::string callFrame = CallFrame(1, call);
  const std::string input = callFrame + DirectiveFrame(Values(R"({"extensionID":"other"})")) +
                            DirectiveFrame(Values(R"({"extensionID":""})")) + Close();
  // Named by the browser: a directive cannot change it.
  HostRun named = RunHost(kHost, input, {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
  EXPECT_EQ(named.exitCode, 0);
  EXPECT_NE(named.log.find("the browser named the caller: knldjmfmopnpolahpmmgbagdohdnhkik"),
            std::string::npos);
  EXPECT_NE(named.log.find("WARN  JVOFerrowHost.Receiver - ProcessDirective(): extension ID other "
                           "ignored"),
            std::string::npos);
  EXPECT_NE(named.log.find("unknown directive received"), std::string::npos);
  // Firefox names the add-on after the manifest's path; the plug-in names none.
  HostRun firefox = RunHost(kHost, input, {"/usr/lib/mozilla/native-messaging-hosts/x.json",
                                           "signer@example.org"});
  EXPECT_NE(firefox.log.find("the browser named the caller: signer@example.org"),
            std::string::npos);
  HostRun plugin = RunHost(kHost, input);
  EXPECT_EQ(plugin.exitCode, 0);
  EXPECT_NE(plugin.log.find("INFO  JVOFerrowHost.Receiver - ProcessDirective(): extension ID "
                            "received: other"),
            std::string::npos);

  // Calls and replies appear in the log by their length only.
  const std::string content = Base64(Compact(call));
  EXPECT_EQ(plugin.log.find(content), std::string::npos);
  EXPECT_EQ(plugin.log.find(plugin.frames.at(0)["content"].asString()), std::string::npos);
  EXPECT_NE(plugin.log.find("'call' message, id '1', number 0, length 0, content of " +
                            std::to_string(content.size()) + " characters"),
            std::string::npos);
  EXPECT_NE(plugin.log.find("\"content\":\"<"), std::string::npos);
  EXPECT_NE(plugin.log.find("===== JVOSignerNativeHost() logging initialized =====\n\n"),
            std::string::npos);
}

// The host's start cuts its log to the lines within its last 50000 bytes, written whole before
// they take the log's place: the log keeps its mode, and a write that fails (the user's file size limit) leaves the
// whole log as it was and nothing beside it.
TEST(HostProgram, LogShrunkAtTheStartIsNeverLost) {
  jvo_testkit::TempDir dir("jvo-host-log");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string old;
  for (int i = 0; old.size() < 120000; ++i) old += "2024-01-01 00:00:00.000 INFO  line " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    unsigned long sizeLimit;  // for the user 65534; 0: root, no limit
    bool shrunk;
  } cases[] = {
      {"shrunk", 0, true},
      {"the user's file size limit below the kept tail", 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = dir / (c.sizeLimit ? "user" : "root");
    const std::string folder = home + "/jvo/JVOFerrow", log = folder + "/log.txt";
    jvo_testkit::RunOk({"mkdir", "-p", folder});
    jvo_testkit::WriteFile(log, old);
    ASSERT_EQ(chmod(log.c_str(), 0600), 0);
    std::vector<std::string> command;
    if (c.sizeLimit) {
      if (geteuid() == 0) jvo_testkit::RunOk({"chown", "-R", "65534:65534", home});
      // An ignored SIGXFSZ stays ignored through exec: a write past the limit fails (EFBIG).
      command = jvo_testkit::AsNormalUser(
          {"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(c.sizeLimit) + " -- \"$@\"", "sh"});
    }
    command.push_back(kHost);
    jvo_testkit::CommandOptions options;
    options.input = Close();
    options.workDir = home;
    options.env = {{"XDG_STATE_HOME", home}, {"XDG_DATA_HOME", home}, {"LANG", "C.UTF-8"}};
    jvo_testkit::RunCommand(command, options);
    const std::string now = jvo_testkit::ReadFile(log);
    if (c.shrunk) {
      // The lines that begin within the last 50000 bytes.
      const size_t kept = old.size() - (old.find('\n', old.size() - 50001) + 1);
      ASSERT_GT(kept, 49900u);
      EXPECT_EQ(now.substr(0, kept), old.substr(old.size() - kept));
      EXPECT_NE(now.find("===== JVOSignerNativeHost() logging initialized ====="), std::string::npos);
    } else {
      EXPECT_TRUE(now == old) << "the log changed: " << now.size() << " bytes";
    }
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(jvo_testkit::Entries(folder), std::vector<std::string>{"log.txt"});
  }
}

// A log that is no regular file (a FIFO, /dev/zero linked in, a folder, a socket) holds the host
// up neither at its start nor at its lines: it answers and ends as with none.
TEST(HostProgram, LogThatIsNoFileHoldsNothingUp) {
  jvo_testkit::TempDir dir("jvo-host-log-special");
  const std::string folder = dir / "jvo/JVOFerrow", log = folder + "/log.txt";
  jvo_testkit::RunOk({"mkdir", "-p", folder});
  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(dir.path(), "log.txt")) {
    SCOPED_TRACE(special.kind);
    jvo_testkit::PlaceSpecialFile(special, log);
    jvo_testkit::CommandOptions options;
    options.input = Close();
    options.workDir = dir.path();
    options.env = {{"XDG_STATE_HOME", dir.path()}, {"XDG_DATA_HOME", dir.path()}};
    options.timeoutSeconds = 20;
    const auto began = std::chrono::steady_clock::now();
    const jvo_testkit::CommandResult r = jvo_testkit::RunCommand({kHost}, options);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 10);
    EXPECT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
  }
}

// Ten hosts of one user at once, as ten tabs start them, append to one log: every line is whole
// and its iteration numbers are its own host's, the log stays within its bound, and of each
// host it keeps the newest iterations without a gap.
TEST(HostProgram, HostsAtOnceWriteWholeLinesToABoundedLog) {
  jvo_testkit::TempDir dir("jvo-host-many");
  const std::map<std::string, std::string> homes = {{"XDG_STATE_HOME", dir / "state"}, {"XDG_DATA_HOME", dir / "data"}};
  constexpr int kHosts = 10, kCalls = 60;
  std::vector<std::thread> hosts;
  std::vector<int> status(kHosts, -1);
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      std::string input;
      for (int i = 0; i < kCalls; ++i) input += CallFrame(1000 * h + i, Call("JVOFerrowHost", "InitHost", "int"));
      status[h] = RunHost(kHost, input + Close(), {}, homes).exitCode;
    });
  }
  for (std::thread& t : hosts) t.join();
  for (int h = 0; h < kHosts; ++h) EXPECT_EQ(status[h], 0) << h;

  const std::string log = jvo_testkit::ReadFile(HostLogFile(dir / "state"));
  EXPECT_LE(log.size(), 100000u + kHosts * 1024);
  regex_t format, iteration;
  ASSERT_EQ(regcomp(&format,
                    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} \\[([0-9]+)-[0-9]+\\] "
                    "(FATAL|ERROR|WARN |INFO |DEBUG) JVOFerrowHost(\\.[A-Za-z]+)? - .*$",
                    REG_EXTENDED),
            0);
  ASSERT_EQ(regcomp(&iteration, " - Start\\(\\): started iteration number ([0-9]+)$", REG_EXTENDED), 0);
  std::map<std::string, std::vector<int>> iterations;  // by process
  std::map<std::string, std::set<int>> idsOf;          // the call ids each process read
  size_t lines = 0, torn = 0;
  std::string firstTorn;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    regmatch_t m[2];
    if (line.empty()) continue;  // the line end that ends the first message's text
    ++lines;
    if (regexec(&format, line.c_str(), 2, m, 0) != 0) {
      if (firstTorn.empty()) firstTorn = line;
      ++torn;
      continue;
    }
    const std::string pid = line.substr(m[1].rm_so, m[1].rm_eo - m[1].rm_so);
    if (regexec(&iteration, line.c_str(), 2, m, 0) == 0)
      iterations[pid].push_back(std::stoi(line.substr(m[1].rm_so, m[1].rm_eo - m[1].rm_so)));
    const size_t id = line.find("\"id\":");
    if (id != std::string::npos && line.find(" - ReadStdinMessage(): message '") != std::string::npos)
      idsOf[pid].insert(std::stoi(line.substr(id + 5)) / 1000);
  }
  regfree(&format);
  regfree(&iteration);
  EXPECT_EQ(torn, 0u) << "of " << lines << " lines; the first: " << firstTorn;
  EXPECT_GE(iterations.size(), 2u);
  for (const auto& process : iterations) {
    // Iterations 1 to kCalls + 1 (the last reads "close"), the oldest cut away.
    const std::vector<int>& numbers = process.second;
    for (size_t i = 0; i < numbers.size(); ++i)
      EXPECT_EQ(numbers[i], kCalls + 1 - static_cast<int>(numbers.size() - 1 - i)) << process.first;
    EXPECT_LE(idsOf[process.first].size(), 1u) << process.first;  // one host's calls only
  }
}

TEST(HostProgram, AClosedOutputEndsTheHostWithStatusOne) {
  // The reader is gone before the reply: no SIGPIPE death, status 1.
  jvo_testkit::CommandOptions options;
  options.input = CallFrame(1, Call("JVOFerrowHost", "GetUsbSupport", "int", {"int*"},
                                    Values("[0]"))) +
                  Close();
  jvo_testkit::TempDir work;
  options.workDir = work.path();
  options.env = {{"XDG_DATA_HOME", work / "data"}, {"XDG_STATE_HOME", work / "state"}};
  jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
      {"python3", "-c",
       "import os, signal, sys\n"
       "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
       "r, w = os.pipe(); os.close(r); os.dup2(w, 1)\n"
       "os.execv(sys.argv[1], sys.argv[1:])",
       kHost},
      options);
  EXPECT_EQ(r.exitCode, 1) << r.err;
}

TEST_F(HarnessTest, ChunksAndConfirmations) {
  // 2,000,000 letters: a reply of three chunks. A confirmation of the wrong chunk brings the
  // front chunk again; the last confirmation ends the reply.
  HostRun run = Harness(Reply(5, 2000000) + ConfirmFrame(5, 2, 3) + ConfirmFrame(5, 1, 3) +
                        ConfirmFrame(5, 2, 3) + ConfirmFrame(5, 3, 3) + Close());
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_EQ(run.frames.size(), 4u);
  const int numbers[] = {1, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(run.frames[i]["number"].asInt(), numbers[i]);
    EXPECT_EQ(run.frames[i]["length"].asInt(), 3);
    EXPECT_LE(run.frames[i]["content"].asString().size(), 999500u);
  }
  EXPECT_EQ(run.texts[0], run.texts[1]);
  std::string text;
  for (int i = 1; i < 4; ++i) text += run.frames[i]["content"].asString();
  EXPECT_TRUE(Unbase64(text) == ReplyDocument(2000000));
  EXPECT_EQ(jvo_testkit::ReadFile(record), "test\n");  // the uninitialisation call at close

  // A second confirmation of the last chunk: the reply is gone.
  run = Harness(Reply(5, 10) + ConfirmFrame(5, 1, 1) + ConfirmFrame(5, 1, 1) + Close());
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(run.frames.size(), 2u);
  EXPECT_EQ(run.frames[1]["number"].asInt(), HOST_UNEXPECTED_CONFIRM);

  // "close" while chunks wait: they are never sent.
  run = Harness(Reply(5, 2000000) + Close());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.frames.size(), 1u);
}

TEST_F(HarnessTest, ChunkBoundary) {
  // The document's length for size letters is fixed text, the letters and the digits of
  // size + 1: find sizes whose Base64 text is 999500 and 999504 characters.
  const size_t fixed = ReplyDocument(0).size() - 1;
  auto sizeFor = [&](size_t base64Length) {
    const size_t document = base64Length / 4 * 3;
    return static_cast<int>(document - fixed - 6);  // size + 1 has six digits here
  };
  const int exact = sizeFor(999500), over = sizeFor(999504);
  ASSERT_EQ(ReplyDocument(exact).size(), 749625u);
  ASSERT_EQ(ReplyDocument(over).size(), 749628u);
  HostRun run = Harness(Reply(1, exact) + ConfirmFrame(1, 1, 1) + Reply(2, over) +
                        ConfirmFrame(2, 1, 2) + ConfirmFrame(2, 2, 2) + Close());
  EXPECT_EQ(run.exitCode, 0) << run.log;
  ASSERT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(run.frames[0]["length"].asInt(), 1);
  EXPECT_EQ(run.frames[0]["content"].asString().size(), 999500u);
  EXPECT_EQ(run.frames[1]["length"].asInt(), 2);
  EXPECT_EQ(run.frames[1]["content"].asString().size(), 999500u);
  EXPECT_EQ(run.frames[2]["content"].asString().size(), 4u);
  auto replies = Replies(run);
  EXPECT_TRUE(Compact(replies["1"]) == ReplyDocument(exact));
  EXPECT_TRUE(Compact(replies["2"]) == ReplyDocument(over));
}

TEST_F(HarnessTest, ReplyFramesAreExactlyTheChunksOfTheDocumentsBase64) {
  // Documents around the chunk's 749625 bytes and twice that, and small ones, with each of the
  // three lengths modulo 3 (padding only in a reply's last chunk); every frame compared byte for
  // byte with the one made here from the document's Base64, a front chunk sent again included.
  const size_t fixed = ReplyDocument(0).size() - 1;
  auto digits = [](size_t n) { return std::to_string(n).size(); };
  auto sizeFor = [&](size_t document) {
    for (size_t s = document - fixed - 8; s <= document - fixed; ++s)
      if (fixed + s + digits(s + 1) == document) return static_cast<int>(s);
    return -1;
  };
  struct Case {
    Json::Value id;
    std::string idText;
    size_t document;
  };
  const Case cases[] = {
      {1, "1", 400},          {2, "2", 401},          {"a\"b", R"("a\"b")", 402},
      {4, "4", 749624},       {5, "5", 749625},       {6, "6", 749626},
      {7, "7", 749627},       {8, "8", 1499250},      {9, "9", 1499251},
      {"007", R"("007")", 1499252},
  };
  std::string input;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const int size = sizeFor(c.document);
    ASSERT_GE(size, 0) << c.document;
    ASSERT_EQ(ReplyDocument(size).size(), c.document);
    const std::string base64 = Base64(ReplyDocument(size));
    const size_t chunks = (base64.size() + 999499) / 999500;
    input += Reply(c.id, size);
    for (size_t k = 1; k <= chunks; ++k) {
      const std::string text = "{\"id\":" + c.idText + ",\"type\":\"response\",\"length\":" +
                               std::to_string(chunks) + ",\"number\":" + std::to_string(k) +
                               ",\"content\":\"" + base64.substr((k - 1) * 999500, 999500) + "\"}";
      expected.push_back(text);
      if (c.document == 1499251 && k == 2) {  // a wrong confirmation: the front chunk again
        input += ConfirmFrame(c.id, 3, static_cast<int>(chunks));
        expected.push_back(text);
      }
      input += ConfirmFrame(c.id, static_cast<int>(k), static_cast<int>(chunks));
    }
  }
  HostRun run = Harness(input + Close());
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(run.rest, "");
  ASSERT_EQ(run.texts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(run.texts[i] == expected[i]) << "frame " << i << ": " << run.texts[i].substr(0, 80);
}

TEST_F(HarnessTest, FailedUninitialisationAtCloseGivesStatusOne) {
  HostRun run = Harness(Close(), true);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.frames.empty());
  EXPECT_EQ(jvo_testkit::ReadFile(record), "fail\ntest\n");
  EXPECT_NE(run.log.find("Failed to uninit library: 'failing', error number: 7"),
            std::string::npos);
}

TEST_F(HarnessTest, OnlyTheLibrarysOwnFunctionsAreCalled) {
  // The test library needs zlib, so zlib's functions are within reach of a lookup through it,
  // as the C library's are.
  EXPECT_NE(jvo_testkit::RunOk({"readelf", "-d", JVO_HOST_TESTLIB}).out.find("[libz.so.1]"),
            std::string::npos);
  const std::string touched = dir / "touched";
  const struct Case {
    std::string function;
    Json::Value call;
  } cases[] = {
      {"system", Call("test", "system", "int", {"char[]"}, Values("[\"touch " + touched + "\"]"))},
      {"getpid", Call("test", "getpid", "int")},
      {"malloc", Call("test", "malloc", "long", {"long"}, Values("[16]"))},
      {"crc32", Call("test", "crc32", "long", {"long", "char[]", "int"},
                     Values(R"([0, "hello", 5])"))},
      // Exported, but data.
      {"g_counter", Call("test", "g_counter", "int")},
  };
  std::vector<std::string> inputs;
  for (const Case& c : cases) inputs.push_back(CallFrame(1, c.call) + Close());
  const std::vector<HostRun> runs = HarnessAll(inputs);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Case& c = cases[i];
    const HostRun& run = runs[i];
    SCOPED_TRACE(c.function);
    EXPECT_EQ(run.exitCode, 1) << run.log;
    ASSERT_EQ(run.frames.size(), 1u) << run.log;
    EXPECT_EQ(run.frames[0]["number"].asInt(), HOST_CINV_ENTRYPOINT_FAILED);
    EXPECT_NE(ErrorText(run.frames[0])
                  .find("function '" + c.function + "' in library 'test' was not found"),
              std::string::npos)
        << ErrorText(run.frames[0]);
  }
  EXPECT_FALSE(jvo_testkit::FileExists(touched));

  // The library's own functions answer, the one that calls zlib among them.
  HostRun run = Harness(CallFrame(1, Call("test", "Crc32Of", "long", {"char[]"},
                                          Values(R"(["hello"])"))) +
                        ConfirmFrame(1, 1, 1) + Close());
  EXPECT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(Replies(run)["1"]["function"]["returnVal"].asInt64(),
            std::stoll(jvo_testkit::RunOk({"python3", "-c",
                                           "import zlib; print(zlib.crc32(b'hello'))"})
                           .out));
}

// What a page sends becomes no address and no length beyond the memory the host allocated:
// such calls are refused with an error frame, never a crash (the harness is sanitized in CI).
TEST_F(HarnessTest, CallsThatWouldCorruptMemoryAreRefused) {
  const std::string H = "JVOFerrowHost";
  const std::vector<std::string> textOut = {"char[4]", "int*"};
  const Json::Value storeAddress =
      Call("handles", "StoreAddress", "int", {"void**"}, Values("[null]"), {"#1 void** address"});
  auto forget = [](const std::string& library) {
    return Call(library, "ForgetHandle", "long", {"void*"}, Values(R"(["0xdeadbeef"])"));
  };
  const struct Case {
    std::string name;
    std::vector<Json::Value> calls;
    int code;          // of the error frame; 0: every call answered
    std::string last;  // a part of the error text, or [returnVal, outParamsVal] of the last reply
  } cases[] = {
      // Built-ins: a length above the buffer given for it.
      {"GetOsVersion", {Call(H, "GetOsVersion", "int", textOut, Values("[null, 200]"))}, HOST_BAD_ARRAY_LENGTH, "200"},
      {"GetSpVersion", {Call(H, "GetSpVersion", "int", textOut, Values("[null, 10]"))}, HOST_BAD_ARRAY_LENGTH, ""},
      {"GetNativeHostVersion",
       {Call(H, "GetNativeHostVersion", "int", {"char[1]", "int*"}, Values("[null, 8]"))},
       HOST_BAD_ARRAY_LENGTH,
       ""},
      {"GetHostErrorString",
       {Call(H, "GetHostErrorString", "int", {"int", "char[4]", "int*"}, Values("[0, null, 10]"))},
       HOST_BAD_ARRAY_LENGTH,
       ""},
      {"LoadLibrary's folder",
       {Call(H, "LoadLibrary", "int", {"char[]", "char[]", "char[4]", "int*", "char[]", "char[]"},
             Values(R"(["test", "", null, 100, "", ""])"))},
       HOST_BAD_ARRAY_LENGTH,
       ""},
      // Built-ins: parameters missing or of another kind than the function takes.
      {"GetOsVersion without parameters", {Call(H, "GetOsVersion", "int")}, HOST_BAD_PARAM_TYPE, "GetOsVersion"},
      {"GetOsVersion with an int for its buffer",
       {Call(H, "GetOsVersion", "int", {"int", "int*"}, Values("[5, 100]"))},
       HOST_BAD_PARAM_TYPE,
       ""},
      {"GetUsbSupport without parameters", {Call(H, "GetUsbSupport", "int")}, HOST_BAD_PARAM_TYPE, ""},
      {"GetUsbSupport with a value",
       {Call(H, "GetUsbSupport", "int", {"int"}, Values("[0]"))},
       HOST_BAD_PARAM_TYPE,
       ""},
      {"GetHostErrorString with a buffer for its code",
       {Call(H, "GetHostErrorString", "int", {"char[#3]", "char[#3]", "int*"}, Values("[null, null, 10]"))},
       HOST_BAD_PARAM_TYPE,
       ""},
      {"LoadLibrary's name without its end",
       {Call(H, "LoadLibrary", "int", {"char[4]", "char[]", "char[#4]", "int*", "char[]", "char[]"},
             Values(R"(["testlib", "", null, 100, "", ""])"))},
       HOST_STRING_VALUE_EXPECTED,
       ""},
      // Addresses: only what the library gave, to the library that gave it, until released.
      {"a number as void*",
       {Call("test", "AddressValue", "long", {"void*"}, Values(R"(["0x10"])"))},
       HOST_BAD_ADDRESS,
       "0x10"},
      {"a number as void**",
       {Call("test", "CountNonZero", "int", {"void**", "int"}, Values(R"(["0x10", 0])"))},
       HOST_BAD_ADDRESS,
       ""},
      {"the page's own number read back",
       {Call("test", "CountNonZero", "int", {"long*", "int"}, Values("[12345, 0]"), {"#1 void** address"}),
        Call("test", "AddressValue", "long", {"void*"}, Values(R"(["0x3039"])"))},
       HOST_BAD_ADDRESS,
       "0x3039"},
      {"a length the library wrote from the page's text, read as an address",
       {Call("test", "CopyText", "int", {"char[]", "char**", "int*"},
             Values(R"([")" + std::string(40, 'A') + R"(", null, 0])"), {"#2 char** string", "#3 void** address"}),
        Call("test", "AddressValue", "long", {"void*"}, Values(R"(["0x29"])"))},
       HOST_BAD_ADDRESS,
       "0x29"},
      {"the page's text the library copied, read as an address",
       {Call("test", "CopyText", "int", {"char[]", "char**", "int*"}, Values(R"(["ABCDEFGH", null, 0])"),
             {"#2 void*** address"}),
        Call("test", "AddressValue", "long", {"void*"}, Values(R"(["0x4847464544434241"])"))},
       HOST_BAD_ADDRESS,
       "0x4847464544434241"},
      {"an address the library gave", {storeAddress, forget("handles")}, 0, "[0,[]]"},
      {"an address the library returned",
       {Call("test", "ReturnAddress", "address"),
        Call("test", "AddressValue", "long", {"void*"}, Values(R"(["0xfeedf00d"])"))},
       0,
       "[4277006349,[]]"},
      {"an address given back twice after its release",
       {storeAddress, forget("handles"), forget("handles")},
       HOST_BAD_ADDRESS,
       "0xdeadbeef"},
      {"an address given to another library", {storeAddress, forget("test")}, HOST_BAD_ADDRESS, ""},
      // The page's own bytes are never read as a pointer.
      {"a text read as a pointer",
       {Call("test", "CountNonZero", "int", {"char[9]*", "int"}, Values(R"(["ABCDEFGH", 0])"), {"#1 char[9]* string"})},
       0,
       "[0,[null]]"},
      // Nor is a word the library stored, unless it stored it in one of the host's cells.
      {"a library's handle read as a pointer",
       {Call("handles", "StoreAddress", "int", {"void****"}, Values("[null]"), {"#1 void**** address"})},
       0,
       "[0,[null]]"},
      // A chain of the host's own cells read as a library's text is not handed to the free
      // function (it was released twice).
      {"void*** read as char**",
       {Call("test", "CountNonZero", "int", {"void***", "int"}, Values("[null, 0]"), {"#1 char** string"}),
        Call("test", "FreedCount", "int")},
       0,
       "[0,[]]"},
  };
  std::vector<std::string> inputs;
  for (const Case& c : cases) {
    std::string input;
    for (size_t i = 0; i < c.calls.size(); ++i)
      input += CallFrame(static_cast<int>(i + 1), c.calls[i]) +
               ConfirmFrame(static_cast<int>(i + 1), 1, 1);
    inputs.push_back(input + Close());
  }
  const std::vector<HostRun> runs = HarnessAll(inputs);
  for (size_t n = 0; n < inputs.size(); ++n) {
    const Case& c = cases[n];
    const HostRun& run = runs[n];
    SCOPED_TRACE(c.name);
    if (run.frames.empty()) {
      ADD_FAILURE() << "no answer, exit status " << run.exitCode << run.log;
      continue;
    }
    const Json::Value& frame = run.frames.back();
    if (c.code) {
      EXPECT_EQ(run.exitCode, 1) << run.log;
      EXPECT_EQ(frame["type"].asString(), "error");
      EXPECT_EQ(frame["number"].asInt(), c.code) << ErrorText(frame);
      EXPECT_NE(ErrorText(frame).find(c.last), std::string::npos) << ErrorText(frame);
      EXPECT_EQ(run.frames.size(), c.calls.size());  // the calls before it were answered
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.log;
      Json::Value reply = Replies(run)[std::to_string(c.calls.size())]["function"];
      Json::Value got(Json::arrayValue);
      got.append(reply["returnVal"]);
      got.append(reply["outParamsVal"]);
      EXPECT_EQ(Compact(got), c.last);
    }
  }
}

// A call frame built as text: large descriptions are not made as JSON trees in the test.
std::string CallFrameText(int id, const std::string& description) {
  return Frame("{\"id\":" + std::to_string(id) + ",\"type\":\"call\",\"content\":\"" +
               Base64(description) + "\"}");
}

// A call of the test library's function with count "int" parameters valued 1, 2, 3...
std::string IntsCall(int id, const std::string& function, size_t count) {
  std::string types, values;
  types.reserve(count * 6);
  values.reserve(count * 8);
  for (size_t i = 0; i < count; ++i) {
    types += i ? ",\"int\"" : "\"int\"";
    values += (i ? "," : "") + std::to_string(i + 1);
  }
  return CallFrameText(id, R"({"library":"test","function":{"name":")" + function +
                               R"(","return":"long","inParams":[)" + types +
                               "],\"inParamsVal\":[" + values + "]}}");
}

// More parameters than a C function takes never reach the call: libffi would put them all
// on the stack.
TEST_F(HarnessTest, CallsDeclaringMoreParametersThanAFunctionTakesAreRefused) {
  const size_t limit = JVOFerrowHost::CInvDataTypeAlloc::kMaxParams;
  ASSERT_EQ(limit, 127u);
  const std::string version =
      CallFrame(1, Call("JVOFerrowHost", "GetNativeHostVersion", "int", {"char[#2]", "int*"},
                        Values("[null, 8]"), {"#1 char[#2] string"})) +
      ConfirmFrame(1, 1, 1);
  const std::vector<HostRun> runs = HarnessAll({
      IntsCall(2, "WeighedSum127", limit) + ConfirmFrame(2, 1, 1) + Close(),
      version + IntsCall(2, "WeighedSum127", limit + 1) + Close(),
      // Under the messages' limit of values (two million parameters are refused before
      // they are parsed, see below).
      version + IntsCall(2, "FreedCount", 400000) + version + Close(),
  });
  // At the limit: every parameter arrives in its place (the sum of the squares of 1..127).
  EXPECT_EQ(runs[0].exitCode, 0) << runs[0].log;
  EXPECT_EQ(Replies(runs[0])["2"]["function"]["returnVal"].asInt64(), 127 * 128 * 255 / 6);
  for (size_t n = 1; n < runs.size(); ++n) {
    const HostRun& run = runs[n];
    SCOPED_TRACE(n);
    // The call before was answered; the refusal is an error frame and the host ends in order.
    EXPECT_EQ(run.exitCode, 1) << run.log;
    ASSERT_EQ(run.frames.size(), 2u) << run.log;
    EXPECT_EQ(Replies(run)["1"]["function"]["outParamsVal"][0].asString(), "1.1.3.0");
    EXPECT_EQ(run.frames[1]["type"].asString(), "error");
    EXPECT_EQ(run.frames[1]["number"].asInt(), HOST_BAD_PARAM_TYPE) << ErrorText(run.frames[1]);
    EXPECT_NE(ErrorText(run.frames[1]).find("more than the 127"), std::string::npos)
        << ErrorText(run.frames[1]);
  }
}

// A run of the harness and the most memory its process held (bytes resident, as python3
// reads it from the wait's resource usage).
struct PeakRun {
  HostRun run;
  long long peak = -1;
};

// A frame's memory: the host parses as few JSON values as a genuine message needs, a few
// times the frame in all, not a node of a hundred bytes for each of its millions of values.
TEST_F(HarnessTest, MessagesOfMillionsOfValuesAreRefusedWithinAFewTimesTheirSize) {
  auto measure = [&](const std::string& input) {
    PeakRun out;
    out.run = RunHost("python3", input,
                      {"-c",
                       "import resource, subprocess, sys\n"
                       "r = subprocess.run(sys.argv[1:]).returncode\n"
                       "k = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
                       "sys.stderr.write('peak %d kB\\n' % k)\n"
                       "sys.exit(r if r >= 0 else 128 - r)",
                       kHarness},
                      {{"JVO_TESTLIB_RECORD", record}, {"JVO_TEST_HOST_PRELOAD", preload}});
    const size_t at = out.run.log.rfind("peak ");
    if (at != std::string::npos) out.peak = std::stoll(out.run.log.substr(at + 5)) * 1024;
    return out;
  };
  std::string zeros = "0";
  while (zeros.size() < (16u << 20) - 64) zeros += "," + zeros;  // 8M values in 16 MiB
  zeros.resize((16u << 20) - 64);
  if (zeros.back() == ',') zeros.pop_back();
  const std::string version =
      CallFrame(1, Call("JVOFerrowHost", "GetNativeHostVersion", "int", {"char[#2]", "int*"},
                        Values("[null, 8]"), {"#1 char[#2] string"})) +
      ConfirmFrame(1, 1, 1);
  const struct Case {
    std::string name, frame;
  } cases[] = {
      {"a directive", Frame(R"({"type":"directive","content":{"x":[)" + zeros + "]}}")},
      {"a directive's text", Frame(R"({"type":"directive","content":"[)" + zeros + "]\"}")},
      {"a confirmation", Frame(R"({"id":1,"type":"confirm","content":[)" + zeros + "]}")},
      {"a call of two million parameters", IntsCall(2, "FreedCount", 2000000)},
  };
  // The runs side by side, the first without a large frame.
  std::vector<PeakRun> runs(std::size(cases) + 1);
  std::vector<std::thread> workers;
  workers.emplace_back([&] { runs[0] = measure(version + Close()); });
  for (size_t i = 0; i < std::size(cases); ++i)
    workers.emplace_back(
        [&, i] { runs[i + 1] = measure(version + cases[i].frame + version + Close()); });
  for (std::thread& worker : workers) worker.join();
  const PeakRun& base = runs[0];
  ASSERT_EQ(base.run.exitCode, 0) << base.run.log;
  ASSERT_GT(base.peak, 0) << base.run.log;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const PeakRun& got = runs[i + 1];
    const HostRun& run = got.run;
    // The call before was answered; the refusal is an error frame and the host ends in order.
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.frames.size(), 2u);
    EXPECT_EQ(Replies(run)["1"]["function"]["outParamsVal"][0].asString(), "1.1.3.0");
    EXPECT_EQ(run.frames[1]["number"].asInt(), HOST_JSON_PARSE_FAILED) << ErrorText(run.frames[1]);
    EXPECT_NE(ErrorText(run.frames[1]).find("holds more than 1048576 values"), std::string::npos)
        << ErrorText(run.frames[1]);
    // The frame is read whole and copied a few times (about three times its size at the peak;
    // the sanitizer's quarantine keeps the freed copies); its values are never parsed.
    EXPECT_LT(got.peak - base.peak, static_cast<long long>(8 * c.frame.size()))
        << "peak " << got.peak << " bytes, " << base.peak << " without the frame of "
        << c.frame.size();
  }
}

// What a browser takes from its host: no message above 1 MiB, and texts of the caller's that an
// error repeats as a short prefix with its controls and bidirectional overrides escaped.
const size_t kBrowserLimit = 1048576;
const std::string kRlo = "\xE2\x80\xAE";  // U+202E, right-to-left override
const std::string kEllipsis = "\xE2\x80\xA6";

// An echo of a caller's text that starts with U+202E and BEL: escaped, 256 characters, "…".
std::string Echoed(const std::string& rest) {
  return "\\u202E\\u0007" + rest.substr(0, 254) + kEllipsis;
}

std::string TypedFrame(const std::string& type) {
  Json::Value envelope(Json::objectValue);
  envelope["type"] = type;
  return Frame(Compact(envelope));
}

// LoadLibrary of the library "Test" from url.
std::string LoadFrame(const std::string& url) {
  Json::Value values = Values(R"(["Test", "", null, 1, "", ""])");
  values[1] = url;
  return CallFrame(1, Call("JVOFerrowHost", "LoadLibrary", "int",
                           {"char[]", "char[]", "char[#4]", "int*", "char[]", "char[]"}, values,
                           {"#3 char[#4] string"}));
}

void ExpectOneErrorWithinTheLimit(const HostRun& run, int code, const std::string& part) {
  EXPECT_EQ(run.exitCode, 1) << run.log.substr(0, 2000);
  ASSERT_EQ(run.texts.size(), 1u);
  EXPECT_LE(run.texts[0].size(), kBrowserLimit);
  EXPECT_EQ(run.frames[0]["number"].asInt(), code);
  const std::string text = ErrorText(run.frames[0]);
  EXPECT_NE(text.find(part), std::string::npos) << text.substr(0, 2000);
  EXPECT_LT(text.size(), 2000u);
  EXPECT_EQ(text.find(kRlo), std::string::npos);
  EXPECT_EQ(text.find('\a'), std::string::npos);
}

TEST_F(HarnessTest, ErrorsRepeatAShortEscapedPrefixOfWhatTheCallerSent) {
  const std::string long900k = kRlo + "\a" + std::string(900000, 'n');
  const std::string tail(900000, 'n');
  const struct Case {
    std::string what, input;
    int code;
    std::string part;  // of the decoded error text
    bool harness;      // with the test library loaded
  } cases[] = {
      {"a built-in's name", CallFrame(1, Call("JVOFerrowHost", long900k, "int")), HOST_APP_FUNCTION_NOT_FOUND,
       "GetFunctionPointer: function '" + Echoed(tail) + "' is not a function of the host", false},
      {"a library's name", CallFrame(1, Call(long900k, "f", "int")), HOST_LIBRARY_NOT_LOADED,
       "Unable to call function 'f'. As library '" + Echoed(tail) + "' is not loaded", false},
      {"a loaded library's function", CallFrame(1, Call("test", long900k, "int")), HOST_CINV_ENTRYPOINT_FAILED,
       "function '" + Echoed(tail) + "' in library 'test' was not found. Error message from cinv: ", true},
      {"a parameter's type", CallFrame(1, Call("JVOFerrowHost", "GetUsbSupport", "int", {long900k}, Values("[0]"))),
       HOST_UNKNOWN_BASE_TYPE, "Unknown type: " + Echoed(tail), false},
      {"an out parameter",
       CallFrame(1, Call("JVOFerrowHost", "GetUsbSupport", "int", {"int*"}, Values("[0]"), {long900k})),
       HOST_BAD_OUTPUT_TYPE, "ParseOutputType(): error when parsing output data type " + Echoed(tail), false},
      {"a message type", TypedFrame(long900k), HOST_UNKNOWN_MESSAGE_TYPE,
       "Start(): detected message type: " + Echoed(tail), false},
      {"a configuration URL", LoadFrame("file:///" + long900k), HOST_DOWNLOAD_BAD_URL,
       "DownloadFileFromURL(): 'file:///\\u202E\\u0007" + tail.substr(0, 246) + kEllipsis + "'", false},
      {"a call's id",
       CallFrame(std::string(Receiver::kMaxIdLength + 1, '7'), Call("JVOFerrowHost", "GetUsbSupport", "int")),
       HOST_JSON_PARSE_FAILED, "ProcessCall(): the id of the call has 1025 bytes, more than 1024", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectOneErrorWithinTheLimit(c.harness ? Harness(c.input) : RunHost(kHost, c.input), c.code, c.part);
  }

  // An error built from the largest message the host takes: a call naming a function of some
  // 48 MiB in a frame of 64 MiB.
  const size_t frameWithoutName = CallFrame(1, Call("JVOFerrowHost", kRlo + "\a", "int")).size() - 4;
  // Base64 grows the description by 4/3; the name's two first characters are written escaped.
  const size_t room = (Receiver::kMaxFrameLength - frameWithoutName) / 4 * 3;
  const std::string largest = CallFrame(1, Call("JVOFerrowHost", kRlo + "\a" + std::string(room, 'n'), "int"));
  ASSERT_LE(largest.size() - 4, Receiver::kMaxFrameLength);
  ASSERT_GT(largest.size() - 4, Receiver::kMaxFrameLength - 8);
  ExpectOneErrorWithinTheLimit(RunHost(kHost, largest), HOST_APP_FUNCTION_NOT_FOUND,
                               "GetFunctionPointer: function '" + Echoed(tail) + "'");
}

// A reply's chunks with the longest id a call may have, one that JSON writes six times as long:
// each chunk within the limit, confirmed by that id, and the session goes on.
TEST_F(HarnessTest, ReplyChunksWithTheLongestIdStayWithinTheLimit) {
  const std::string id(Receiver::kMaxIdLength, '\x01');
  HostRun run = Harness(Reply(id, 2000000) + ConfirmFrame(id, 1, 3) + ConfirmFrame(id, 2, 3) +
                        ConfirmFrame(id, 3, 3) +
                        CallFrame(2, Call("JVOFerrowHost", "GetUsbSupport", "int", {"int*"}, Values("[0]"),
                                          {"#1 int* int"})) +
                        Close());
  EXPECT_EQ(run.exitCode, 0) << run.log.substr(0, 2000);
  ASSERT_EQ(run.frames.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.frames[i]["id"].asString(), id);
    EXPECT_LE(run.texts[i].size(), kBrowserLimit);
  }
  // A whole chunk and the id as "\u0001" 1024 times.
  EXPECT_GT(run.texts[0].size(), Receiver::kChunkSize + 6 * Receiver::kMaxIdLength);
  EXPECT_EQ(run.frames[0]["content"].asString().size(), Receiver::kChunkSize);
  EXPECT_EQ(Replies(run)["2"]["function"]["outParamsVal"][0].asInt(), 1);
}

// The manifests the installation writes for the browsers.
TEST(HostProgram, RegistrationManifests) {
  for (const char* browser : {"chrome", "firefox"}) {
    SCOPED_TRACE(browser);
    const Json::Value manifest = ParseJson(jvo_testkit::ReadFile(
        std::string(JVO_HOST_MANIFEST_DIR) + "/" + browser + "/jvo.ferrow.host.json"));
    ASSERT_TRUE(manifest.isObject());
    EXPECT_EQ(manifest["name"].asString(), "jvo.ferrow.host");
    EXPECT_EQ(manifest["type"].asString(), "stdio");
    EXPECT_EQ(manifest["path"].asString(), JVO_HOST_INSTALLED_PATH);
    EXPECT_TRUE(manifest[std::string(browser) == "chrome" ? "allowed_origins"
                                                          : "allowed_extensions"]
                    .isArray());
  }
}

}  // namespace

}  // namespace program_test
