// The PKI library's Java natives on a real JVM: the test kit's driver class loads the built
// library (linked into the PKI environment's library folder) and calls the natives of
// jvo.applet.jjvopki.JJVOpkiNative from a script, under -Xcheck:jni. With the sanitizers the
// JVM gets their runtimes preloaded. Expected values from openssl, jq and the C driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"

using jvo_testkit::CommandOptions;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

namespace {

constexpr const char* kLabel = "Java Card";
constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";

const std::string kNotInitialized = "ex\tjvo.applet.JNINotInitialized\t-2147211503\ts:jni not initialized";
std::string Failure(const std::string& code, const std::string& message = "jni error") {
  return "ex\tjvo.applet.JNIException\t" + code + "\ts:" + message;
}

struct JavaRun {
  int exitCode = -1;
  std::string output;                // standard output and error
  std::vector<std::string> results;  // one a call: "ok\t..." or "ex\t..."
};

class JavaNatives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new jvo_testkit::PkiEnvironment();
    env->Card().CreateToken(kLabel, kSoPin, kUserPin);
    library = env->LibraryFolder() + "/libjvopkijni.so";
    ASSERT_EQ(symlink(JVO_PKI_LIBRARY, library.c_str()), 0);
    dir = new jvo_testkit::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir;
    delete env;
  }

  // One JVM: loads the library, runs the script's calls, ends without UnInitialize unless the
  // script says so.
  static JavaRun Run(const std::string& script, const std::string& classPath = JVO_JAVA_CLASSES) {
    CommandOptions options;
    options.input = "#load\t" + library + "\n" + script;
    options.workDir = dir->path();
    if (*JVO_JAVA_PRELOAD) {
      options.env["LD_PRELOAD"] = JVO_JAVA_PRELOAD;
      // The JVM handles SIGSEGV itself and is not instrumented: no leak check there.
      options.env["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1";
    }
    const jvo_testkit::CommandResult r =
        RunCommand({"java", "-Xcheck:jni", "-cp", classPath, "jvo.testkit.PkiJavaDriver"}, options);
    JavaRun run;
    run.exitCode = r.exitCode;
    run.output = r.out + r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos && line.compare(tab, 4, "\tok\t") == 0) run.results.push_back(line.substr(tab + 1));
      if (tab != std::string::npos && line.compare(tab, 4, "\tex\t") == 0) run.results.push_back(line.substr(tab + 1));
    }
    EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
    return run;
  }

  // Runs a table of calls and their expected results.
  static std::vector<std::string> Expect(const std::vector<std::pair<std::string, std::string>>& table) {
    std::string script;
    for (const auto& row : table) script += row.first + "\n";
    const JavaRun run = Run(script);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.results.size(), table.size()) << run.output;
    if (run.results.size() != table.size()) return run.results;
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i].second == "ok\t*") {
        EXPECT_EQ(run.results[i].rfind("ok\t", 0), 0u) << table[i].first << ": " << run.results[i];
      } else {
        EXPECT_EQ(run.results[i], table[i].second) << table[i].first;
      }
    }
    return run.results;
  }

  static std::string Folder() { return env->LibraryFolder(); }

  static jvo_testkit::PkiEnvironment* env;
  static jvo_testkit::TempDir* dir;
  static std::string library;
};

jvo_testkit::PkiEnvironment* JavaNatives::env = nullptr;
jvo_testkit::TempDir* JavaNatives::dir = nullptr;
std::string JavaNatives::library;

TEST_F(JavaNatives, LifeCycleSettingsAndFailures) {
  const std::string ok = "ok\tnull";
  const std::vector<std::string> results = Expect({
      // Before Initialize: one native of each kind.
      {"GetAbout", kNotInitialized},
      {"GetKeySpec", kNotInitialized},
      {"CSPLoadStore\tz:1", kNotInitialized},
      {"GetCodePage", kNotInitialized},
      {"IsIssued\ts:a\ts:b", kNotInitialized},
      {"Reset", kNotInitialized},
      {"ProcessJSON\ts:{}", kNotInitialized},
      {"DeleteCertificate\ts:x", kNotInitialized},
      {"InitializePerThread", kNotInitialized},
      {"UnInitialize", ok},
      // A null folder is the empty one, which the engine refuses (0x80042717).
      {"Initialize\tn", Failure("2147755799")},
      {"Initialize\ts:" + Folder(), ok},
      {"Initialize\ts:/nowhere", ok},
      {"GetAbout", "ok\ts:JVOPki 2.2,  $Name:  $"},
      {"GetCodePage", "ok\t65001"},
      {"GetMessageEncoding", "ok\ts:"},
      {"Reset", ok},
      {"GetMessageEncoding", "ok\ts:text"},
      {"SetMessageEncoding\ts:TEXT", Failure("2147942450")},
      {"SetGenKeyFlags\ti:0x08000000", ok},
      {"GetGenKeyFlags", "ok\t2048"},
      {"SetGUILanguage\ts:sk", ok},
      {"GetGUILanguage", "ok\ts:SK"},
      {"SetGUILanguage\ts:", Failure("2147942487")},
      {"SetGUILanguage\ts:xx", Failure("1003")},
      {"SetKeySpec\ti:3", Failure("1003")},
      {"SetProviderName\tn", Failure("2148073491")},
      {"GetProviderName", "ok\ts:ObelinOSX"},
      {"RequestedExtension_KeyUsage_SetBit\ti:9", Failure("2147942450")},
      {"EnumContainers\ti:0\tz:0", Failure("2147942659")},
      // Not available here.
      {"DeleteCertificate\ts:x", Failure("2147755797")},
      {"DeleteExpiredCertificates\tl:0x100000000", Failure("2147755797")},
      {"HsmEngine_Init\ts:a\ts:b\ti:0", Failure("2147755797")},
      {"AddAttribute_CSPInfo", Failure("2147755797")},
      {"KeyContainerDelete\ts:x", Failure("2147755797")},
      {"RequestImport\ts:x", Failure("2147755797")},
      // JSON: not JSON, empty, a null request.
      {"ProcessJSON\ts:x", Failure("1201")},
      {"ProcessJSON\ts:", Failure("2147942487")},
      {"ProcessJSON\tn", Failure("2147942487")},
      // An unpaired surrogate, narrow and wide, before the engine is asked (the language stays).
      {"SetContainerName\ts:a\\ud800", Failure("-2147211498")},
      {"SetGUILanguage\ts:\\udc00en", Failure("-2147211498")},
      {"GetGUILanguage", "ok\ts:SK"},
      {"SetGUILanguage\ts:cs", ok},
      // SetError keeps nothing.
      {"SetKeySpec\ti:1", ok},
      {"GetError", "ok\t*"},
      {"SetError\ts:other", ok},
      {"GetError", "ok\t*"},
      {"UnInitializePerThread", ok},
      {"UnInitialize", ok},
      {"UnInitialize", ok},
      {"GetProviderName", kNotInitialized},
      // Started again (a folder with its slash), and left without UnInitialize.
      {"Initialize\ts:" + Folder() + "/", ok},
      {"GetProviderName", "ok\ts:ObelinOSX"},
  });
  ASSERT_EQ(results.size(), 53u);
  EXPECT_EQ(results[44], results[46]);  // GetError before and after SetError
  EXPECT_NE(results[44].find("\\u"), std::string::npos);  // Czech, accents as UTF-16 units
}

}  // namespace
