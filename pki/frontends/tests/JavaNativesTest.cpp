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

#include "jvo/pki/ErrorInfo.h"
#include "DriverText.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"

using namespace JVOPkiLib::PkiCodes;

namespace java_natives_test {

using jvo_testkit::CommandOptions;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

using pki_driver::Escaped;
using pki_driver::Unescaped;

namespace {

constexpr const char* kLabel = "Java Card";
constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";

// The front end's own codes, as it holds them: sign-extended.
long JavaCode(long code) { return static_cast<int32_t>(code); }

const std::string kNotInitialized =
    "ex\tjvo.applet.JNINotInitialized\t" + std::to_string(JavaCode(PKI_E_JAVA_NOT_INITIALIZED)) + "\ts:jni not initialized";
// The exception of a failed native: its class, the code in decimal and the message.
std::string Thrown(long code) { return "ex\tjvo.applet.JNIException\t" + std::to_string(code) + "\t"; }
std::string Failure(long code, const std::string& message = "jni error") { return Thrown(code) + "s:" + message; }

std::string Text(const std::string& result) {
  EXPECT_EQ(result.rfind("ok\ts:", 0), 0u) << result;
  return result.rfind("ok\ts:", 0) == 0 ? Unescaped(result.substr(5)) : "";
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
  // java -Xcheck:jni with the class path and the arguments; without the JVM's shared performance
  // data, whose folder (/tmp/hsperfdata_USER) would stay in the real /tmp of a normal user.
  static jvo_testkit::CommandResult Java(const std::string& classPath, const std::vector<std::string>& args,
                                         const std::string& input = "", const std::string& workDir = "") {
    CommandOptions options;
    options.input = input;
    options.workDir = workDir.empty() ? dir->path() : workDir;
    if (*JVO_JAVA_PRELOAD) {
      options.env["LD_PRELOAD"] = JVO_JAVA_PRELOAD;
      // The JVM handles SIGSEGV itself and is not instrumented: no leak check there.
      options.env["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1";
    }
    std::vector<std::string> argv = {"java", "-XX:-UsePerfData", "-Xcheck:jni", "-cp", classPath};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, options);
  }

  static JavaRun Run(const std::string& script, const std::string& classPath = JVO_JAVA_CLASSES,
                     const std::string& workDir = "") {
    const jvo_testkit::CommandResult r =
        Java(classPath, {"jvo.testkit.PkiJavaDriver"}, "#load\t" + library + "\n" + script, workDir);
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
      // A null folder is the empty one, which the engine refuses; the message says why.
      {"Initialize\tn", Failure(PKI_E_NOT_INITIALIZED, "Knihovna nen\\u00ed spu\\u0161t\\u011bna. Slo\\u017eka knihovny "
                                              "\\u201e\\u201c nen\\u00ed absolutn\\u00ed cesta.")},
      {"Initialize\ts:" + Folder(), ok},
      {"Initialize\ts:/nowhere", ok},
      {"GetAbout", "ok\ts:JVOPki 2.2,  $Name:  $"},
      {"GetCodePage", "ok\t65001"},
      {"GetMessageEncoding", "ok\ts:"},
      {"Reset", ok},
      {"GetMessageEncoding", "ok\ts:text"},
      {"SetMessageEncoding\ts:TEXT", Failure(PKI_E_NOT_SUPPORTED)},
      {"SetGenKeyFlags\ti:0x08000000", ok},
      {"GetGenKeyFlags", "ok\t2048"},
      {"SetGUILanguage\ts:sk", ok},
      {"GetGUILanguage", "ok\ts:SK"},
      {"SetGUILanguage\ts:", Failure(PKI_E_INVALIDARG)},
      {"SetGUILanguage\ts:xx", Failure(PKI_E_BAD_ARGUMENT)},
      {"SetKeySpec\ti:3", Failure(PKI_E_BAD_ARGUMENT)},
      {"SetProviderName\tn", Failure(PKI_E_BAD_PROVIDER)},
      {"GetProviderName", "ok\ts:ObelinOSX"},
      {"RequestedExtension_KeyUsage_SetBit\ti:9", Failure(PKI_E_NOT_SUPPORTED)},
      {"EnumContainers\ti:0\tz:0", Failure(PKI_E_NO_MORE_ITEMS)},
      // Not available here.
      {"DeleteCertificate\ts:x", Failure(PKI_E_NOT_ON_PLATFORM)},
      {"DeleteExpiredCertificates\tl:0x100000000", Failure(PKI_E_NOT_ON_PLATFORM)},
      {"HsmEngine_Init\ts:a\ts:b\ti:0", Failure(PKI_E_NOT_ON_PLATFORM)},
      {"AddAttribute_CSPInfo", Failure(PKI_E_NOT_ON_PLATFORM)},
      {"KeyContainerDelete\ts:x", Failure(PKI_E_NOT_ON_PLATFORM)},
      {"RequestImport\ts:x", Failure(PKI_E_NOT_ON_PLATFORM)},
      // JSON: not JSON, empty, a null request.
      {"ProcessJSON\ts:x", Failure(PKI_E_JSON_REFUSED)},
      {"ProcessJSON\ts:", Failure(PKI_E_INVALIDARG)},
      {"ProcessJSON\tn", Failure(PKI_E_INVALIDARG)},
      // An unpaired surrogate, narrow and wide, before the engine is asked (the language stays).
      {"SetContainerName\ts:a\\ud800", Failure(JavaCode(PKI_E_JAVA_STRING))},
      {"SetGUILanguage\ts:\\udc00en", Failure(JavaCode(PKI_E_JAVA_STRING))},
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

TEST_F(JavaNatives, EnrolmentAndSigning) {
  // A key pair and its request from Java; the subject holds a character outside the BMP.
  const std::string name = "Jan Novák 𝄞";
  const std::string nameUnits = "Jan Nov\\u00e1k \\ud834\\udd1e";
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::string start = "Initialize\ts:" + Folder() + "\nReset\nGetPresentCardCSP\n";
  const JavaRun enrol = Run(start + "SetContainerName\ts:java key\nKeyGenerate\nGetContainerName\n"
                                    "SetAttributeStringType\ti:13\nAddSubjectAttribute\ts:2.5.4.3\ts:" + nameUnits +
                            "\nCreatePKCS10\n");
  ASSERT_EQ(enrol.exitCode, 0) << enrol.output;
  ASSERT_EQ(enrol.results.size(), 9u) << enrol.output;
  for (size_t i : {0, 1, 3, 4, 6, 7}) EXPECT_EQ(enrol.results[i], "ok\tnull") << i;
  const std::string container = Text(enrol.results[5]);
  const std::string csr = dir->path() + "/java.csr";
  jvo_testkit::WriteFile(csr, "-----BEGIN CERTIFICATE REQUEST-----\n" + Text(enrol.results[8]) +
                                  "-----END CERTIFICATE REQUEST-----\n");
  const std::string shown =
      RunOk({"openssl", "req", "-in", csr, "-verify", "-noout", "-text", "-nameopt", "utf8"}).out;
  EXPECT_NE(shown.find("CN=" + name), std::string::npos) << shown;

  // Certified by the test PKI and stored beside the key.
  jvo_testkit::TestPki pki(dir->path() + "/pki");
  const jvo_testkit::PkiCert& ca = pki.Intermediate();
  jvo_testkit::WriteFile(dir->path() + "/issue.ext", "keyUsage=critical,digitalSignature,nonRepudiation\n");
  const std::string pem = dir->path() + "/java.pem", der = dir->path() + "/java.der";
  RunOk({"openssl", "x509", "-req", "-in", csr, "-CA", ca.certPem, "-CAkey", ca.keyPem, "-set_serial", "4242", "-days",
         "30", "-extfile", dir->path() + "/issue.ext", "-out", pem});
  RunOk({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der});
  const size_t id = container.find("-id_");
  ASSERT_NE(id, std::string::npos) << container;
  env->Card().Import(kLabel, kUserPin, "cert", der, container.substr(id + 4), "java cert");

  // Signing: "hello" verifies; empty data fails before any dialog with its description.
  env->Dialogs().ClearCalls();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::string pemArg = "s:" + Escaped(jvo_testkit::ReadFile(pem));
  const JavaRun sign = Run(start + "GetCertVal\t" + pemArg + "\ti:32\nSign\t" + pemArg + "\ts:hello\nSign\t" + pemArg +
                           "\ts:\nGetError\n");
  ASSERT_EQ(sign.exitCode, 0) << sign.output;
  ASSERT_EQ(sign.results.size(), 7u) << sign.output;
  EXPECT_NE(sign.results[3].find("CN=" + nameUnits), std::string::npos) << sign.results[3];
  jvo_testkit::WriteFile(dir->path() + "/sig.b64", Text(sign.results[4]));
  RunOk({"openssl", "base64", "-d", "-in", dir->path() + "/sig.b64", "-out", dir->path() + "/sig.der"});
  RunOk({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir->path() + "/sig.der", "-CAfile",
         pki.ChainPem("intermediate", true), "-purpose", "any", "-out", dir->path() + "/content"});
  EXPECT_EQ(jvo_testkit::ReadFile(dir->path() + "/content"), "hello");
  const std::string empty = sign.results[5];
  ASSERT_EQ(empty.rfind(Thrown(PKI_E_EMPTY_STRING) + "s:", 0), 0u) << empty;
  const std::string description = empty.substr(empty.find("\ts:") + 3);
  EXPECT_NE(description, "jni error");
  EXPECT_EQ(sign.results[6].rfind("ok\ts:" + description, 0), 0u) << sign.results[6];  // the engine's error text
  int confirmations = 0;
  for (const std::string& c : env->Dialogs().Calls()) confirmations += c.rfind("ConfirmSignature", 0) == 0;
  EXPECT_EQ(confirmations, 1);
}

TEST_F(JavaNatives, TextsHoldingNulAreNotCut) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-nul");
  jvo_testkit::CertSpec spec;
  spec.subject = "/CN=Nul Signer";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  const jvo_testkit::PkiCert& cert = pki.Issue("nul", spec);
  env->Card().Import(kLabel, kUserPin, "cert", cert.certDer, "0d0d", "nul");
  env->Card().Import(kLabel, kUserPin, "privkey", cert.keyDer, "0d0d", "nul key");
  env->Dialogs().ClearCalls();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::string pemArg = "s:" + Escaped(jvo_testkit::ReadFile(cert.certPem));
  // U+0000 in a text is refused before the engine (it would reach it cut); as Base64 the seven
  // bytes are signed whole.
  const JavaRun run = Run("Initialize\ts:" + Folder() + "\nReset\nGetPresentCardCSP\nSign\t" + pemArg +
                          "\ts:abc\\u0000def\nSetContainerName\ts:a\\u0000b\nGetContainerName\n"
                          "SetMessageEncoding\ts:base64\nSign\t" + pemArg + "\ts:YWJjAGRlZg==\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(run.results.size(), 8u) << run.output;
  EXPECT_EQ(run.results[3], Failure(JavaCode(PKI_E_JAVA_STRING)));
  EXPECT_EQ(run.results[4], Failure(JavaCode(PKI_E_JAVA_STRING)));
  EXPECT_EQ(run.results[5], "ok\ts:");
  jvo_testkit::WriteFile(dir->path() + "/nul.b64", Text(run.results[7]));
  RunOk({"openssl", "base64", "-d", "-in", dir->path() + "/nul.b64", "-out", dir->path() + "/nul.der"});
  RunOk({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir->path() + "/nul.der", "-CAfile",
         pki.ChainPem("nul", true), "-purpose", "any", "-out", dir->path() + "/nul.content"});
  EXPECT_EQ(jvo_testkit::ReadFile(dir->path() + "/nul.content"), std::string("abc\0def", 7));
  int confirmations = 0;
  for (const std::string& c : env->Dialogs().Calls()) confirmations += c.rfind("ConfirmSignature", 0) == 0;
  EXPECT_EQ(confirmations, 1);
}

TEST_F(JavaNatives, InitializeFromARelativeFolder) {
  // The library's folder named from its parent, and from itself; a folder that does not exist.
  const std::string folder = Folder();
  const std::string parent = folder.substr(0, folder.rfind('/'));
  const std::string script = "Initialize\ts:" + folder.substr(parent.size() + 1) + "\nGetPresentCardCSP\nUnInitialize\n" +
                             "Initialize\ts:.\nGetPresentCardCSP\nUnInitialize\nInitialize\ts:nowhere\n";
  const JavaRun fromParent = Run(script.substr(0, script.find("Initialize\ts:.")), JVO_JAVA_CLASSES, parent);
  EXPECT_EQ(fromParent.results, (std::vector<std::string>{"ok\tnull", "ok\ts:ObelinOSX", "ok\tnull"})) << fromParent.output;
  const JavaRun fromFolder = Run(script.substr(script.find("Initialize\ts:.")), JVO_JAVA_CLASSES, folder);
  ASSERT_EQ(fromFolder.results.size(), 4u) << fromFolder.output;
  EXPECT_EQ(fromFolder.results[0], "ok\tnull");
  EXPECT_EQ(fromFolder.results[1], "ok\ts:ObelinOSX");
  EXPECT_EQ(fromFolder.results[3].rfind(Thrown(PKI_E_NOT_INITIALIZED), 0), 0u) << fromFolder.results[3];
}

TEST_F(JavaNatives, JsonAndMissingExceptionClass) {
  // The same request from Java and from the C driver: replies with the same members.
  const std::string request = R"({"Method": "GetProperty", "IN": {}})";
  const JavaRun java = Run("Initialize\ts:" + Folder() + "\nReset\nProcessJSON\ts:" + request + "\n");
  ASSERT_EQ(java.results.size(), 3u) << java.output;
  CommandOptions script;
  script.input = "JVOpki_Initialize\nJVOpki_Reset\nJVOpki_ProcessJSON\ts:" + request + "\tb:65536\n";
  script.workDir = dir->path();
  const std::string c = RunOk({JVO_PKI_CLIENT, library}, script).out;
  const size_t text = c.rfind(" text=");
  ASSERT_NE(text, std::string::npos) << c;
  CommandOptions fromJava, fromC;
  fromJava.input = Text(java.results[2]);
  fromC.input = Unescaped(c.substr(text + 6, c.find('\n', text) - text - 6));
  const std::string members = RunOk({"jq", "-c", "keys"}, fromJava).out;
  EXPECT_EQ(members, RunOk({"jq", "-c", "keys"}, fromC).out);
  EXPECT_NE(members.find("\"ProviderName\""), std::string::npos) << members;

  // Without the exception class the runtime's own error is pending; the JVM goes on and ends
  // normally. (A program that calls the natives directly: looking them up by reflection, as the
  // driver does, needs the classes their declarations name.)
  const std::string classes = dir->path() + "/without.jar", program = dir->path() + "/without";
  RunOk({"cp", JVO_JAVA_CLASSES, classes});
  RunOk({"zip", "-q", "-d", classes, "jvo/applet/JNIException.class"});
  RunOk({"mkdir", "-p", program});
  jvo_testkit::WriteFile(program + "/WithoutExceptionClass.java", R"JAVA(
import jvo.applet.jjvopki.JJVOpkiNative;

public class WithoutExceptionClass {
  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    JJVOpkiNative.Initialize(args[1]);
    try {
      JJVOpkiNative.SetKeySpec(3);
      System.out.println("no exception");
    } catch (Throwable t) {
      System.out.println(t.getClass().getName() + " " + t.getMessage());
    }
    System.out.println(JJVOpkiNative.GetProviderName());
  }
}
)JAVA");
  RunOk({"javac", "-J-XX:-UsePerfData", "-cp", JVO_JAVA_CLASSES, "-d", program, program + "/WithoutExceptionClass.java"});
  const jvo_testkit::CommandResult run =
      Java(classes + ":" + program, {"WithoutExceptionClass", library, Folder()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "java.lang.NoClassDefFoundError jvo/applet/JNIException\nObelinOSX\n") << run.err;
}

// A Java request whose text is no Unicode (a surrogate half alone, a pair in the wrong order) or
// holds U+0000 is refused by the JSON layer naming the member, as the C entry refuses text that is
// not UTF-8; nothing is applied. A character outside the BMP passes whole.
TEST_F(JavaNatives, JsonTextsThatAreNoUnicodeNameTheirMember) {
  const std::string set = R"({"Method": "SetProperty", "IN": {"ContainerName": ")";
  const struct {
    std::string request, message;
  } cases[] = {
      {set + R"(a\ud800"}})", "polozka 'ContainerName' neobsahuje platny text UTF-8"},
      {set + R"(\udc00"}})", "polozka 'ContainerName' neobsahuje platny text UTF-8"},
      {R"({"Method": "CreateKey", "IN": {"KeySpec": 1, "ContainerName": "\udd1e\ud834"}})",
       "polozka 'ContainerName' neobsahuje platny text UTF-8"},
      {R"({"Method": "CreateSign", "IN": {"X509PEM": "x", "Data": "a\ud800b"}})", "polozka 'Data' neobsahuje platny text UTF-8"},
      {R"({"Method": "DeleteKeys", "IN": {"ContainerName": ["\udfff"]}})", "polozka 'IN:ContainerName' neobsahuje platny text UTF-8"},
      {set + R"(a\u0000b"}})", "polozka 'ContainerName' obsahuje znak U+0000"},
  };
  std::string script = "Initialize\ts:" + Folder() + "\nReset\nProcessJSON\ts:" + set + "kept\"}}\n";
  for (const auto& c : cases) script += "SetError\ts:\nProcessJSON\ts:" + c.request + "\nGetError\n";
  const std::string get = "ProcessJSON\ts:{\"Method\": \"GetProperty\"}\n";
  script += get + "ProcessJSON\ts:" + set + "\\ud834\\udd1e\"}}\n" + get;
  const JavaRun run = Run(script);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const size_t n = sizeof cases / sizeof cases[0];
  ASSERT_EQ(run.results.size(), 3 + 3 * n + 3) << run.output;
  // The Java SetError keeps nothing: each refusal adds its one line to the collector.
  std::string before;
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].request);
    EXPECT_EQ(run.results[3 + 3 * i + 1], Failure(PKI_E_JSON_REFUSED));
    const std::string error = Text(run.results[3 + 3 * i + 2]);
    ASSERT_EQ(error.compare(0, before.size(), before), 0) << error;
    const std::string added = error.substr(before.size());
    EXPECT_NE(added.find(" (MyError:10000000) "), std::string::npos) << added;
    EXPECT_EQ(added.find("(MyError:", added.find("(MyError:") + 1), std::string::npos) << added;
    EXPECT_EQ(added.substr(added.size() - cases[i].message.size() - 1), cases[i].message + "\n") << added;
    before = error;
  }
  // The reply escapes the character as JSON does, and the driver each backslash of the reply.
  EXPECT_NE(run.results[3 + 3 * n].find(R"("ContainerName" : "kept")"), std::string::npos) << run.results[3 + 3 * n];
  EXPECT_EQ(run.results[3 + 3 * n + 1], "ok\ts:{}\\n");
  EXPECT_NE(run.results.back().find(R"("ContainerName" : "\\ud834\\udd1e")"), std::string::npos) << run.results.back();
}

// Eight Java threads asking for two JSON signatures each at once: every signature is made and
// verifies, with one confirmation and one PIN prompt each.
TEST_F(JavaNatives, EightThreadsSignThroughJson) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-threads");
  jvo_testkit::CertSpec spec;
  spec.subject = "/CN=Java Thread Signer";
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  const jvo_testkit::PkiCert& cert = pki.Issue("threads", spec);
  env->Card().Import(kLabel, kUserPin, "cert", cert.certDer, "0c0c", "threads");
  env->Card().Import(kLabel, kUserPin, "privkey", cert.keyDer, "0c0c", "threads key");
  const std::string publicKey = dir->path() + "/threads.pub.der";
  RunOk({"openssl", "pkey", "-in", cert.keyPem, "-pubout", "-outform", "DER", "-out", publicKey});
  env->Card().Import(kLabel, kUserPin, "pubkey", publicKey, "0c0c", "threads key");
  CommandOptions quoted;
  quoted.input = jvo_testkit::ReadFile(cert.certPem);
  std::string pemJson = RunOk({"jq", "-R", "-s", "."}, quoted).out;
  pemJson.pop_back();
  auto sign = [&](const std::string& data) {
    return "ProcessJSON\ts:" + Escaped(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pemJson + R"(, "Data": ")" +
                                        data + R"("}})") + "\n";
  };
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  env->Dialogs().ClearCalls();
  constexpr int kThreads = 8;
  const JavaRun run = Run("Initialize\ts:" + Folder() + "\nReset\nGetPresentCardCSP\n#threads\t" +
                          std::to_string(kThreads) + "\n" + sign("first") + sign("second") + "#join\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(run.results.size(), 3u + 2 * kThreads) << run.output;
  for (size_t i = 3; i < run.results.size(); ++i) {
    SCOPED_TRACE(i);
    CommandOptions reply;
    reply.input = Text(run.results[i]);
    jvo_testkit::WriteFile(dir->path() + "/thread.b64", RunOk({"jq", "-j", ".Data"}, reply).out);
    RunOk({"openssl", "base64", "-d", "-in", dir->path() + "/thread.b64", "-out", dir->path() + "/thread.der"});
    const jvo_testkit::CommandResult verified =
        RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir->path() + "/thread.der",
                    "-CAfile", pki.ChainPem("threads", true), "-purpose", "any", "-out", dir->path() + "/thread.txt"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(jvo_testkit::ReadFile(dir->path() + "/thread.txt"), i % 2 == 1 ? "first" : "second");
  }
  int confirmations = 0, prompts = 0;
  for (const std::string& c : env->Dialogs().Calls()) confirmations += c.rfind("ConfirmSignature", 0) == 0;
  for (const std::string& c : env->Pin().Calls()) prompts += c.rfind("PINDialogP", 0) == 0;
  EXPECT_EQ(confirmations, 2 * kThreads);
  EXPECT_EQ(prompts, 2 * kThreads);
}

}  // namespace

}  // namespace java_natives_test
