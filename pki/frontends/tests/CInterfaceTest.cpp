// The deliverable libjvopkijni through a plain C caller (pki_client: dlopen, bind by name, call
// through libffi as the native-messaging host does), the library linked into the PKI test
// environment's library folder beside the stand-ins. Expected values from openssl, pkcs11-tool,
// wc, nm and the stand-ins' records.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo/pki/ErrorInfo.h"
#include "DriverText.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestPki.h"
#include "jvo_testkit/TpmToken.h"

using namespace JVOPkiLib::PkiCodes;

// tpm2-pkcs11 keeps what a C_Initialize that fails made (its TPM gone), in the tests that load the
// library into this process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtpm2_pkcs11.so\nleak:libtss2-esys.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace c_interface_test {

using jvo_testkit::CommandOptions;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

using pki_driver::Escaped;
using pki_driver::Unescaped;

namespace {

constexpr const char* kLabel = "C Card";
constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";

struct Call {
  std::string function;
  long rc = -1;
  int size = -999;
  int out = -999;
  bool hasText = false;
  std::string text;  // escaped as the client prints it ("untouched" when nothing was written)
};

// One exported function with valid arguments, and the positions of those that must not be null
// (each replaced by its null form gives PKI_E_INVALIDARG before the engine is called).
struct Export {
  std::string name;
  std::vector<std::string> args;
  std::vector<size_t> required;
};

std::string NullOf(const std::string& arg) {
  switch (arg[0]) {
    case 'b': return "b:NULL:NULL";
    case 'B': return "B:NULL:NULL";
    default: return arg.substr(0, 2) + "NULL";
  }
}

const std::vector<Export>& Exports() {
  static const std::vector<Export> table = [] {
    std::vector<Export> t;
    for (const char* n : {"JVOpki_Initialize", "JVOpki_UnInitialize", "JVOpki_InitializePerThread",
                          "JVOpki_UnInitializePerThread", "JVOpki_Reset", "JVOpki_KeySelect", "JVOpki_KeyGenerate",
                          "JVOpki_AddAttribute_SmartCardInfo", "JVOpki_AddAttribute_SmartCardInfoSC",
                          "JVOpki_AddAttribute_ObelinCardInfo", "JVOpki_AddAttribute_CSPInfo",
                          "JVOpki_RequestedExtension_KeyUsage_Reset", "JVOpki_DeleteObsoleteContent"})
      t.push_back({n, {}, {}});
    for (const char* n : {"JVOpki_GetAbout", "JVOpki_GetPresentCardCSP", "JVOpki_GetProviderContainerName",
                          "JVOpki_GetProviderVersion", "JVOpki_GetContainerName", "JVOpki_CreatePKCS10",
                          "JVOpki_GetCertificate", "JVOpki_GetHashAlgorithmOid", "JVOpki_GetSignatureAlgorithmOid",
                          "JVOpki_GetSignCert", "JVOpki_GetProviderName", "JVOpki_GetCardNumber"})
      t.push_back({n, {"b:NULL:0"}, {0}});
    t.push_back({"JVOpki_GetError", {"b:NULL:0"}, {}});  // asks the engine before the size test
    t.push_back({"JVOpki_GetErrorW", {"B:NULL:0"}, {}});
    for (const char* n : {"JVOpki_GetMessageEncoding", "JVOpki_GetGUILanguage", "JVOpki_GetSmartCardName",
                          "JVOpki_GetSmartCardReaderName"})
      t.push_back({n, {"B:NULL:0"}, {0}});
    for (const char* n : {"JVOpki_SetProviderType", "JVOpki_EnumProviders", "JVOpki_SetKeySpec",
                          "JVOpki_SetGenKeyFlags", "JVOpki_SetAttributeStringType",
                          "JVOpki_RequestedExtension_KeyUsage_SetBit", "JVOpki_SetCodePage", "JVOpki_SetErrorLevel"})
      t.push_back({n, {"i:1"}, {}});
    t.push_back({"JVOpki_DeleteExpiredCertificates", {"l:0"}, {}});
    for (const char* n : {"JVOpki_GetProviderType", "JVOpki_GetKeySpec", "JVOpki_GetGenKeyFlags", "JVOpki_GetCodePage",
                          "JVOpki_GetAttributeStringType", "JVOpki_GetErrorLevel"})
      t.push_back({n, {"p:0"}, {0}});
    t.push_back({"JVOpki_CSPLoadStore", {"i:1", "p:0"}, {1}});
    for (const char* n : {"JVOpki_SetProviderName", "JVOpki_SetHashAlgorithmOid", "JVOpki_SetSignatureAlgorithmOid",
                          "JVOpki_SetSignCert", "JVOpki_KeyContainerDelete", "JVOpki_RequestImport",
                          "JVOpki_RemoveSubjectAttribute", "JVOpki_RequestedExtension_ExtKeyUsage_AddOid",
                          "JVOpki_ViewCert"})
      t.push_back({n, {"s:x"}, {0}});
    for (const char* n : {"JVOpki_SetContainerName", "JVOpki_SetCertificate", "JVOpki_SetError"})
      t.push_back({n, {"s:x"}, {}});
    for (const char* n : {"JVOpki_DeleteCertificate", "JVOpki_SetGUILanguage"}) t.push_back({n, {"w:x"}, {0}});
    for (const char* n : {"JVOpki_SetMessageEncoding", "JVOpki_SetSmartCardReaderName", "JVOpki_SetErrorW"})
      t.push_back({n, {"w:x"}, {}});
    t.push_back({"JVOpki_ProcessJSON", {"s:{}", "b:NULL:0"}, {0, 1}});
    t.push_back({"JVOpki_EnumContainers", {"i:0", "i:0", "b:NULL:0"}, {2}});
    t.push_back({"JVOpki_GetPubKeyHashContainer", {"s:x", "s:1.2", "i:0", "i:0", "b:NULL:0"}, {0, 1, 4}});
    t.push_back({"JVOpki_ParseCertSubjectToStr", {"s:x", "i:0", "b:NULL:0"}, {0, 2}});
    t.push_back({"JVOpki_ParseCertSubjectToStrW", {"w:x", "i:0", "B:NULL:0"}, {0, 2}});
    t.push_back({"JVOpki_GetCertVal", {"s:x", "i:2", "b:NULL:0"}, {0, 2}});
    t.push_back({"JVOpki_GetCertValW", {"w:x", "i:2", "B:NULL:0"}, {0, 2}});
    t.push_back({"JVOpki_GetCert", {"i:0", "s:", "b:NULL:0"}, {2}});
    t.push_back({"JVOpki_GetCertEx", {"i:0", "s:", "i:0", "b:NULL:0"}, {3}});
    t.push_back({"JVOpki_SelectCert", {"s:", "b:NULL:0"}, {1}});
    t.push_back({"JVOpki_SelectCertEx", {"s:", "i:0", "b:NULL:0"}, {2}});
    t.push_back({"JVOpki_EnumCerts", {"i:0", "s:", "b:NULL:0"}, {2}});
    t.push_back({"JVOpki_EnumCertsW", {"i:0", "w:", "B:NULL:0"}, {2}});
    t.push_back({"JVOpki_EnumCertsEx", {"i:0", "s:", "i:0", "b:NULL:0"}, {3}});
    t.push_back({"JVOpki_EnumCertsExW", {"i:0", "w:", "i:0", "B:NULL:0"}, {3}});
    t.push_back({"JVOpki_EnrollX509", {"s:", "s:", "i:0"}, {}});
    t.push_back({"JVOpki_CmfToPem", {"s:x", "b:NULL:0"}, {0, 1}});
    t.push_back({"JVOpki_HsmEngine_Init", {"s:x", "s:y", "i:0"}, {0, 1}});
    t.push_back({"JVOpki_Sign", {"s:x", "s:y", "b:NULL:0"}, {0, 1, 2}});
    t.push_back({"JVOpki_SignW", {"w:x", "w:y", "B:NULL:0"}, {0, 1, 2}});
    t.push_back({"JVOpki_AddSubjectAttribute", {"s:CN", "s:v"}, {0, 1}});
    t.push_back({"JVOpki_AddSubjectAttributeW", {"w:CN", "w:v"}, {0, 1}});
    t.push_back({"JVOpki_RequestedExtension_CRLDistributionPoint_Add", {"i:7", "s:x"}, {1}});
    t.push_back({"JVOpki_RequestedExtension_SubjectAltName_Add", {"i:2", "s:x"}, {1}});
    t.push_back({"JVOpki_RequestedExtension_SubjectAltName_OtherName_Add", {"s:1.2", "s:v"}, {0, 1}});
    t.push_back({"JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW", {"w:1.2", "w:v"}, {0, 1}});
    t.push_back({"JVOpki_RequestedExtension_SetCritical", {"s:2.5.29.15", "i:1"}, {0}});
    t.push_back({"JVOpki_IsIssued", {"s:a", "s:b", "p:0"}, {0, 1, 2}});
    t.push_back({"JVOpki_X509SubjectToPersonalReqJVO", {"s:x", "b:NULL:0"}, {}});
    t.push_back({"JVOpki_X509SubjectToReqJVO", {"s:x"}, {}});
    t.push_back({"X509MergeSubjectToPersonalReqJVO", {"s:x", "s:y", "i:0", "b:NULL:0"}, {}});
    return t;
  }();
  return table;
}

std::string Line(const std::string& function, const std::vector<std::string>& args = {}) {
  std::string line = function;
  for (const std::string& a : args) line += "\t" + a;
  return line + "\n";
}

class CInterface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new jvo_testkit::PkiEnvironment();
    slot = env->Card().CreateToken(kLabel, kSoPin, kUserPin);
    library = env->LibraryFolder() + "/libjvopkijni.so";
    ASSERT_EQ(symlink(JVO_PKI_LIBRARY, library.c_str()), 0);
    dir = new jvo_testkit::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir;
    delete env;
  }

  // Runs a script in one client process (one library load) and returns its calls in order. The
  // library is loaded by the name given (default: its absolute path) from the working folder.
  // asUser: as the user 65534 when the test runs as root (as a desktop user does).
  static std::vector<Call> Run(const std::string& script, const std::string& name = "", const std::string& workDir = "",
                               const std::map<std::string, std::string>& environment = {}, bool asUser = false,
                               std::string* output = nullptr) {
    CommandOptions options;
    options.input = script;
    options.workDir = workDir.empty() ? dir->path() : workDir;
    options.env = environment;
    std::vector<std::string> command = {JVO_PKI_CLIENT, name.empty() ? library : name};
    if (asUser && geteuid() == 0)
      command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const jvo_testkit::CommandResult r = RunCommand(command, options);
    EXPECT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
    if (output) *output = r.out + r.err;
    std::vector<Call> calls;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      Call c;
      const size_t text = line.find(" text=");
      if (text != std::string::npos) {
        c.hasText = true;
        c.text = line.substr(text + 6);
        line.erase(text);
      }
      std::istringstream fields(line);
      std::string field;
      fields >> c.function;
      while (fields >> field) {
        const std::string value = field.substr(field.find('=') + 1);
        if (field.rfind("rc=", 0) == 0) c.rc = static_cast<long>(std::stoul(value, nullptr, 16));
        if (field.rfind("size=", 0) == 0) c.size = std::stoi(value);
        if (field.rfind("out=", 0) == 0) c.out = std::stoi(value);
      }
      calls.push_back(c);
    }
    return calls;
  }

  // The number of distinct CKA_IDs on the card, as pkcs11-tool lists its objects.
  static int DistinctIds() {
    const std::string objects = env->Card().Objects(kLabel, kUserPin);
    std::set<std::string> ids;
    for (size_t at = objects.find("ID:"); at != std::string::npos; at = objects.find("ID:", at + 1))
      ids.insert(objects.substr(at, objects.find('\n', at) - at));
    return static_cast<int>(ids.size());
  }

  static std::string Start() { return Line("JVOpki_Initialize") + Line("JVOpki_Reset"); }

  static jvo_testkit::PkiEnvironment* env;
  static jvo_testkit::TempDir* dir;
  static std::string library;
  static unsigned long slot;
};

jvo_testkit::PkiEnvironment* CInterface::env = nullptr;
jvo_testkit::TempDir* CInterface::dir = nullptr;
std::string CInterface::library;
unsigned long CInterface::slot = 0;

TEST_F(CInterface, LifeCycleAndBuffers) {
  // Before the first initialisation every export but the life-cycle calls and the stubs answers
  // "no engine".
  std::string script;
  for (const Export& e : Exports())
    if (e.name != "JVOpki_Initialize") script += Line(e.name, e.args);
  const std::string czech = "žluťoučký kůň";
  script += Start() + Line("JVOpki_Initialize") +
            Line("JVOpki_GetAbout", {"b:NULL:0"}) + Line("JVOpki_GetAbout", {"b:10"}) + Line("JVOpki_GetAbout", {"b:-5"}) +
            Line("JVOpki_GetAbout", {"b:11"}) + Line("JVOpki_SetKeySpec", {"i:3"}) +
            Line("JVOpki_GetAbout", {"b:11"}) +
            Line("JVOpki_SetErrorW", {"w:" + czech}) + Line("JVOpki_GetError", {"b:NULL:0"}) +
            Line("JVOpki_GetErrorW", {"B:NULL:0"}) + Line("JVOpki_GetError", {"b:100"}) +
            Line("JVOpki_GetErrorW", {"B:100"}) + Line("JVOpki_SetContainerName", {"s:kept"}) +
            Line("JVOpki_UnInitialize") + Line("JVOpki_Initialize") + Line("JVOpki_GetContainerName", {"b:100"}) +
            Line("JVOpki_GetErrorLevel", {"p:5"}) + Line("JVOpki_UnInitialize");
  const std::vector<Call> calls = Run(script);
  size_t i = 0;
  for (const Export& e : Exports()) {
    if (e.name == "JVOpki_Initialize") continue;
    ASSERT_LT(i, calls.size());
    EXPECT_EQ(calls[i].function, e.name);
    long expected = PKI_E_NO_ENGINE;
    if (e.name == "JVOpki_UnInitialize" || e.name.find("PerThread") != std::string::npos) expected = 0;
    if (e.name == "JVOpki_DeleteObsoleteContent" || e.name.find("ReqJVO") != std::string::npos)
      expected = PKI_E_NOT_SUPPORTED;
    EXPECT_EQ(calls[i].rc, expected) << e.name;
    ++i;
  }
  const std::vector<Call> rest(calls.begin() + static_cast<long>(i), calls.end());
  ASSERT_EQ(rest.size(), 20u);
  EXPECT_EQ(rest[0].rc, 0);  // Initialize, from a working folder that holds nothing of ours
  EXPECT_EQ(rest[1].rc, 0);
  EXPECT_EQ(rest[2].rc, 0);  // a second Initialize
  EXPECT_EQ(rest[3].rc, 0);
  EXPECT_EQ(rest[3].size, 11);
  EXPECT_EQ(rest[4].rc, PKI_E_BUFFER_TOO_SMALL_C);
  EXPECT_EQ(rest[4].text, "untouched");
  EXPECT_EQ(rest[4].size, 11);
  EXPECT_EQ(rest[5].rc, PKI_E_BUFFER_TOO_SMALL_C);
  EXPECT_EQ(rest[5].size, 11);
  EXPECT_EQ(rest[6].rc, 0);
  EXPECT_EQ(rest[6].text, "JVOPki 2.2");
  EXPECT_EQ(rest[7].rc, PKI_E_BAD_ARGUMENT_C);  // the engine's PKI_E_BAD_ARGUMENT
  // The error text (the Czech description of 0, a line break, the Czech collector text): its
  // sizes in bytes and in characters from wc.
  const std::string error = Unescaped(rest[12].text);
  EXPECT_EQ(error.substr(error.size() - czech.size()), czech);
  EXPECT_EQ(rest[13].text, rest[12].text);
  CommandOptions utf8;
  utf8.input = error;
  utf8.env["LC_ALL"] = "C.UTF-8";
  const int bytes = std::stoi(RunOk({"wc", "-c"}, utf8).out), chars = std::stoi(RunOk({"wc", "-m"}, utf8).out);
  EXPECT_GT(bytes, chars);
  EXPECT_EQ(rest[9].rc, 0);
  EXPECT_EQ(rest[10].size, bytes + 1);
  EXPECT_EQ(rest[11].size, chars + 1);
  // A new engine after UnInitialize: the container name is gone.
  EXPECT_EQ(rest[16].rc, 0);
  EXPECT_EQ(rest[17].rc, 0);
  EXPECT_EQ(rest[17].text, "");
  EXPECT_EQ(rest[17].size, 1);
  EXPECT_EQ(rest[18].out, 0);
  EXPECT_EQ(rest[19].rc, 0);
}

TEST_F(CInterface, RequiredArgumentsAndOperations) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-a");
  const jvo_testkit::PkiCert& alice = pki.EndEntity("alice", "/CN=Alice");
  jvo_testkit::TestPki stranger(dir->path() + "/pki-b");
  const jvo_testkit::PkiCert& other = stranger.EndEntity("other", "/CN=Other");
  env->Card().Import(kLabel, kUserPin, "cert", alice.certDer, "0a", "alice");
  const std::string alicePem = Escaped(jvo_testkit::ReadFile(alice.certPem));
  const std::string issuerPem = Escaped(jvo_testkit::ReadFile(pki.Get(alice.issuer).certPem));
  const std::string otherPem = Escaped(jvo_testkit::ReadFile(other.certPem));

  // Each required argument left null: PKI_E_INVALIDARG, and the engine is not asked (its last result,
  // part of the error text, stays that of SetKeySpec(3)).
  std::string script = Start() + Line("JVOpki_SetError", {"s:marker"}) + Line("JVOpki_SetKeySpec", {"i:3"}) +
                       Line("JVOpki_GetError", {"b:4096"});
  size_t cases = 0;
  auto nullCase = [&](const Export& e, size_t position, const std::string& replacement) {
    std::vector<std::string> args = e.args;
    args[position] = replacement;
    script += Line(e.name, args) + Line("JVOpki_GetError", {"b:4096"});
    ++cases;
  };
  for (const Export& e : Exports())
    for (size_t position : e.required) nullCase(e, position, NullOf(e.args[position]));
  // Empty texts refused, and a text that is not UTF-8.
  for (const Export& e : Exports()) {
    static const std::set<std::string> emptyRefused = {
        "JVOpki_SetProviderName", "JVOpki_SetHashAlgorithmOid", "JVOpki_SetSignatureAlgorithmOid", "JVOpki_SetSignCert",
        "JVOpki_DeleteCertificate", "JVOpki_SetGUILanguage", "JVOpki_CmfToPem", "JVOpki_HsmEngine_Init",
        "JVOpki_Sign", "JVOpki_SignW"};
    if (emptyRefused.count(e.name)) nullCase(e, 0, e.args[0].substr(0, 2));
  }
  for (const auto& e : std::vector<Export>{{"JVOpki_AddSubjectAttribute", {"s:CN", "s:\\xc3\\x28"}, {1}},
                                           {"JVOpki_SetContainerName", {"s:a\\xff"}, {0}},
                                           {"JVOpki_GetCertVal", {"s:\\xed\\xa0\\x80", "i:2", "b:100"}, {0}}})
    nullCase(e, 0, e.args[0]);

  // Operations: the certificate's serial, the issuer test, the card's containers.
  script += Line("JVOpki_GetCertVal", {"s:" + alicePem, "i:2", "b:NULL:0"}) +
            Line("JVOpki_GetCertVal", {"s:" + alicePem, "i:2", "b:100"}) +
            Line("JVOpki_IsIssued", {"s:" + alicePem, "s:" + otherPem + issuerPem, "p:-1"}) +
            Line("JVOpki_IsIssued", {"s:" + alicePem, "s:" + otherPem, "p:-1"}) +
            Line("JVOpki_CSPLoadStore", {"i:1", "p:5"});
  const std::vector<Call> calls = Run(script);
  ASSERT_EQ(calls.size(), 5 + 2 * cases + 5);
  // PKI_E_BAD_ARGUMENT has no description: the text is the collector's. Each refusal is the last
  // result then: its description comes before the collector's text.
  const std::string errorText = calls[4].text;
  EXPECT_EQ(errorText, "marker");
  const std::string refused = Escaped("Povinný argument chybí nebo je prázdný.\nmarker");
  for (size_t c = 0; c < cases; ++c) {
    const Call& call = calls[5 + 2 * c];
    EXPECT_EQ(call.rc, PKI_E_INVALIDARG) << call.function << " case " << c;
    EXPECT_EQ(calls[6 + 2 * c].text, refused) << call.function << " (case " << c << ")";
  }
  const std::vector<Call> ops(calls.end() - 5, calls.end());
  const std::string serial = RunOk({"openssl", "x509", "-in", alice.certPem, "-noout", "-serial"}).out;
  EXPECT_EQ(ops[0].size, static_cast<int>(serial.size() - 7));  // less "serial=" and the line end, plus the NUL
  EXPECT_EQ("serial=" + ops[1].text + "\n", serial);
  EXPECT_EQ(ops[2].rc, 0);
  EXPECT_EQ(ops[2].out, 1);
  EXPECT_EQ(ops[3].rc, 0);
  EXPECT_EQ(ops[3].out, 0);
  EXPECT_EQ(ops[4].rc, 0);
  EXPECT_EQ(ops[4].out, DistinctIds());

  // An engine whose start failed (no PKCS#11 module): the count reads -1.
  env->WriteSettings("[PKCS11]\npath=\"" + dir->path() + "/no-such-module.so\"\n");
  const std::vector<Call> failed = Run(Line("JVOpki_Initialize") + Line("JVOpki_CSPLoadStore", {"i:1", "p:5"}));
  env->UseModule();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_NE(failed[0].rc, 0);
  EXPECT_EQ(failed[1].rc, PKI_E_NOT_INITIALIZED);
  EXPECT_EQ(failed[1].out, -1);
}

TEST_F(CInterface, SizeQueriesRunOnce) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-c");
  env->Card().Import(kLabel, kUserPin, "cert", pki.EndEntity("one", "/CN=One").certDer, "01", "one");
  env->Card().Import(kLabel, kUserPin, "cert", pki.EndEntity("two", "/CN=Two").certDer, "02", "two");
  std::vector<std::string> keygen = jvo_testkit::TestCard::Login(kLabel);
  keygen.insert(keygen.end(), {"--keypairgen", "--key-type", "rsa:2048", "--id", "77", "--label", "request key"});
  ASSERT_EQ(env->Card().Tool(keygen, "", kUserPin).exitCode, 0);
  char container[64];
  std::snprintf(container, sizeof container, "slot_%lx-id_77", slot);

  // Certificate selection: one dialog for a size query and the call.
  env->Dialogs().ClearCalls();
  const std::vector<Call> select =
      Run(Start() + Line("JVOpki_GetPresentCardCSP", {"b:100"}) + Line("JVOpki_SelectCert", {"s:", "b:NULL:0"}) +
          Line("JVOpki_SelectCert", {"s:", "b:8192"}));
  ASSERT_EQ(select.size(), 5u);
  EXPECT_EQ(select[3].rc, 0);
  EXPECT_EQ(select[4].rc, 0);
  EXPECT_EQ(select[4].size, select[3].size);
  EXPECT_NE(select[4].text.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  int dialogs = 0;
  for (const std::string& c : env->Dialogs().Calls()) dialogs += c.rfind("SelectCertificate", 0) == 0;
  EXPECT_EQ(dialogs, 1);

  // A request: signed once on the card; the request verifies.
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  env->Card().StartTrace();
  env->Card().ClearTrace();
  const std::vector<Call> request = Run(
      Start() + Line("JVOpki_SetContainerName", {std::string("s:") + container}) +
      Line("JVOpki_AddSubjectAttribute", {"s:CN", "s:Žofie Nováková"}) + Line("JVOpki_CreatePKCS10", {"b:NULL:0"}) +
      Line("JVOpki_CreatePKCS10", {"b:1"}) + Line("JVOpki_CreatePKCS10", {"b:16384"}));
  ASSERT_EQ(request.size(), 7u);
  EXPECT_EQ(request[4].rc, 0);
  EXPECT_EQ(request[5].rc, PKI_E_BUFFER_TOO_SMALL_C);
  EXPECT_EQ(request[6].rc, 0);
  int prompts = 0, signatures = 0;
  for (const std::string& c : env->Pin().Calls()) prompts += c.rfind("PINDialogP", 0) == 0;
  for (const std::string& c : env->Card().Trace()) signatures += c.rfind("C_SignInit", 0) == 0;
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(signatures, 1);
  const std::string csr = dir->path() + "/request.pem";
  jvo_testkit::WriteFile(csr, "-----BEGIN CERTIFICATE REQUEST-----\n" + Unescaped(request[6].text) +
                                  "-----END CERTIFICATE REQUEST-----\n");
  const jvo_testkit::CommandResult verified = RunOk({"openssl", "req", "-in", csr, "-verify", "-noout", "-subject",
                                                     "-nameopt", "utf8,sep_comma_plus"});
  EXPECT_NE(verified.out.find("Žofie Nováková"), std::string::npos) << verified.out << verified.err;

  // A JSON request that takes up the card: the card sees the same calls with a size query first
  // as without.
  const std::string json = R"(s:{"Method": "GetPresentCardCSP", "IN": {"CSPLoadStore": "all"}})";
  auto traced = [&](const std::string& calls) {
    env->Card().StartTrace();
    env->Card().ClearTrace();
    const std::vector<Call> result = Run(Start() + calls);
    std::vector<std::string> trace = env->Card().Trace();
    env->Card().ClearTrace();
    EXPECT_EQ(result.back().rc, 0);
    return std::make_pair(result.back(), trace);
  };
  const auto once = traced(Line("JVOpki_ProcessJSON", {json, "b:8192"}));
  const auto twice = traced(Line("JVOpki_ProcessJSON", {json, "b:NULL:0"}) + Line("JVOpki_ProcessJSON", {json, "b:8192"}));
  EXPECT_EQ(twice.first.text, once.first.text);
  EXPECT_EQ(twice.second, once.second);
  EXPECT_NE(once.first.text.find("\"ContainerCount\" : " + std::to_string(DistinctIds())), std::string::npos)
      << once.first.text;
}

TEST_F(CInterface, JsonEntryAndExports) {
  const std::vector<Call> calls =
      Run(Start() + Line("JVOpki_ProcessJSON", {"s:{}", "b:100"}) + Line("JVOpki_ProcessJSON", {"s:x", "b:100"}) +
          Line("JVOpki_ProcessJSON", {"s:", "b:100"}) + Line("JVOpki_SetErrorLevel", {"i:11"}) +
          Line("JVOpki_GetError", {"b:8192"}) + Line("JVOpki_ProcessJSON", {"s:[5]", "b:100"}) +
          Line("JVOpki_GetError", {"b:8192"}) + Line("JVOpki_SetErrorLevel", {"i:0"}) +
          Line("JVOpki_ProcessJSON", {R"(s:{"Method": "GetProperty", "IN": {}})", "b:NULL:0"}) +
          Line("JVOpki_ProcessJSON", {R"(s:{"Method": "GetProperty", "IN": {}})", "b:4096"}));
  ASSERT_EQ(calls.size(), 12u);
  EXPECT_EQ(calls[2].rc, PKI_E_UNKNOWN_METHOD);
  EXPECT_EQ(calls[2].size, 1);
  EXPECT_EQ(calls[2].text, "untouched");
  EXPECT_EQ(calls[3].rc, PKI_E_JSON_REFUSED_C);
  EXPECT_EQ(calls[4].rc, PKI_E_INVALIDARG);
  EXPECT_EQ(calls[7].rc, PKI_E_JSON_REFUSED_C);
  // The refused request at level 10 was dropped: the text is the collector's as before
  // (PKI_E_JSON_REFUSED has no description; the empty request's PKI_E_INVALIDARG had one).
  ASSERT_LT(calls[8].text.size(), calls[6].text.size());
  EXPECT_EQ(calls[6].text.substr(calls[6].text.size() - calls[8].text.size()), calls[8].text);
  EXPECT_EQ(calls[10].rc, 0);
  EXPECT_EQ(calls[11].rc, 0);
  EXPECT_EQ(static_cast<int>(Unescaped(calls[11].text).size()) + 1, calls[10].size);
  CommandOptions reply;
  reply.input = Unescaped(calls[11].text);
  EXPECT_EQ(RunOk({"jq", "-r", ".ProviderName"}, reply).out, "ObelinOSX\n");

  // The library exports its C interface (and its Java natives) and nothing else.
  std::set<std::string> expected;
  for (const Export& e : Exports())
    if (e.name != "JVOpki_GetLastErrorNotExported") expected.insert(e.name);
  std::set<std::string> exported;
  std::istringstream nm(RunOk({"nm", "-D", "--defined-only", JVO_PKI_LIBRARY}).out);
  std::string address, type, name;
  while (nm >> address >> type >> name)
    if (name.rfind("Java_", 0) != 0) exported.insert(name);  // the Java natives: JavaNativesTest
  EXPECT_EQ(exported, expected);
  EXPECT_EQ(expected.size(), 95u);
}

}  // namespace

namespace {

// A JSON request as the host makes it: a size query, then the call.
std::string Json2(const std::string& request) {
  return Line("JVOpki_ProcessJSON", {"s:" + Escaped(request), "b:NULL:0"}) +
         Line("JVOpki_ProcessJSON", {"s:" + Escaped(request), "b:1048576"});
}

std::string JqRaw(const std::string& json, const std::string& filter) {
  CommandOptions options;
  options.input = json;
  const jvo_testkit::CommandResult r = RunCommand({"jq", "-j", filter}, options);
  EXPECT_EQ(r.exitCode, 0) << json;
  return r.out;
}

std::string JsonText(const std::string& text) {
  CommandOptions options;
  options.input = text;
  std::string out = RunOk({"jq", "-R", "-s", "."}, options).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TEST_F(CInterface, JsonCertificatesAndSigning) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-e");
  jvo_testkit::CertSpec signer;
  signer.subject = "/CN=Signer";
  signer.keyUsage = "critical,digitalSignature,nonRepudiation";
  // Half a day away from whole days on both ends: the days to and since them are the same at any
  // moment of the test (365 and 0).
  signer.notBefore = jvo_testkit::AsnTime(-jvo_testkit::kDay / 2);
  signer.notAfter = jvo_testkit::AsnTime(365 * jvo_testkit::kDay + jvo_testkit::kDay / 2);
  const jvo_testkit::PkiCert& cert = pki.Issue("signer", signer);
  const jvo_testkit::KeyFiles bare = pki.Key("bare", 2048);
  env->Card().Import(kLabel, kUserPin, "cert", cert.certDer, "01ab", "signer");
  env->Card().Import(kLabel, kUserPin, "privkey", cert.keyDer, "01ab", "signer key");
  RunOk({"openssl", "pkey", "-in", cert.keyPem, "-pubout", "-outform", "DER", "-out", dir->path() + "/signer.pub"});
  env->Card().Import(kLabel, kUserPin, "pubkey", dir->path() + "/signer.pub", "01ab", "signer key");
  env->Card().Import(kLabel, kUserPin, "pubkey", bare.publicDer, "02", "bare key");
  // The same key certified with SHA-224 by the root; a CA of nobody's.
  const std::string old = dir->path() + "/sha224.pem";
  RunOk({"openssl", "req", "-new", "-key", cert.keyPem, "-subj", "/CN=Old", "-out", dir->path() + "/old.csr"});
  RunOk({"openssl", "x509", "-req", "-in", dir->path() + "/old.csr", "-CA", pki.Root().certPem, "-CAkey",
         pki.Root().keyPem, "-sha224", "-set_serial", "77", "-days", "30", "-out", old});
  RunOk({"openssl", "x509", "-in", old, "-outform", "DER", "-out", dir->path() + "/sha224.der"});
  env->Card().Import(kLabel, kUserPin, "cert", dir->path() + "/sha224.der", "03", "old");
  const std::string stranger = dir->path() + "/stranger.pem";
  RunOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Stranger CA", "-days", "2", "-keyout",
         dir->path() + "/stranger.key", "-out", stranger});
  const std::string pem = jvo_testkit::ReadFile(cert.certPem);
  const std::string intermediate = JsonText(jvo_testkit::ReadFile(pki.Intermediate().certPem));
  const std::string pemJson = JsonText(pem);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "slot_%lx-id_", slot);

  std::map<std::string, int> kinds;  // keyword -> kind, the order of the value kinds
  const char* keywords[] = {"SN_DEC", "SN_HEX", "KEYLENGTH", "TWINNUM", "NOT_BEFORE", "NOT_BEFORE_LOCALTIME",
                            "NOT_BEFORE_LONGDATE", "NOT_BEFORE_LONGDATE_LOCALTIME", "NOT_BEFORE_SHORTDATE",
                            "NOT_BEFORE_SHORTDATE_LOCALTIME", "NOT_AFTER", "NOT_AFTER_LOCALTIME", "NOT_AFTER_LONGDATE",
                            "NOT_AFTER_LONGDATE_LOCALTIME", "NOT_AFTER_SHORTDATE", "NOT_AFTER_SHORTDATE_LOCALTIME",
                            "SUBJECT_KEYID", "AUTHORITY_KEYID", "SIGNATURE_ALG_OID", "PROVIDER_NAME", "PROVIDER_TYPE",
                            "KEY_SPEC", "CONTAINER_NAME", "CERT_QCSTATEMENS", "CERT_POLICIES", "KEY_USAGE", "TO_XML",
                            "TO_XML_IN_BASE64", "TIMEVALID", "DAYS_TO_NOTAFTER", "DAYS_FROM_NOTBEFORE", "DN",
                            "JVO_CARDNUMBER"};
  std::string all = "[";
  for (const char* k : keywords) {
    kinds[k] = static_cast<int>(kinds.size()) + 1;
    all += std::string("\"") + k + "\", ";
  }
  all += "\"SN_HEX\", \"sn_hex\", 5]";

  const int ids = DistinctIds();
  std::string script = Start() + Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})") +
                       Json2(R"({"Method": "GetCertVal", "IN": {"X509PEM": )" + pemJson + R"(, "Property": )" + all + "}}");
  for (int k = 1; k <= 33; ++k) script += Line("JVOpki_GetCertVal", {"s:" + Escaped(pem), "i:" + std::to_string(k), "b:1048576"});
  script += Json2(R"({"Method": "GetCertVal", "IN": {"X509PEM": "x", "Property": [[1]]}})") +
            Line("JVOpki_GetError", {"b:65536"}) + Json2(R"({"Method": "GetCertVal", "IN": {"Property": ["SN_HEX"]}})");
  for (int i = 0; i <= ids; ++i) script += Json2(R"({"Method": "GetContainer", "IN": {"Index": )" + std::to_string(i) + "}}");
  script += Json2(R"({"Method": "GetCert", "IN": {"Index": 0, "CaX509PEM": [)" + intermediate +
                  R"(], "IdString": true, "Property": ["SN_HEX", "TIMEVALID"]}})") +
            Line("JVOpki_EnumCerts", {"i:0", "s:" + Escaped(jvo_testkit::ReadFile(pki.Intermediate().certPem)), "b:4096"}) +
            Json2(R"({"Method": "GetCert", "IN": {"Index": 0, "CaX509PEM": [)" + JsonText(jvo_testkit::ReadFile(stranger)) + "]}}") +
            Json2(R"({"Method": "GetCert", "IN": {"CaX509PEM": [5]}})") +
            Json2(std::string(R"({"Method": "GetPubKeyHashContainer", "IN": {"ContainerName": ")") + prefix + "02\"}}") +
            Json2(std::string(R"({"Method": "GetPubKeyHashContainer", "IN": {"ContainerName": ")") + prefix + "01ab\"}}") +
            Json2(R"({"Method": "GetPubKeyHashContainer", "IN": {}})") +
            Json2(R"({"Method": "SetSignCert", "IN": {"X509PEM": )" + pemJson + "}}") +
            Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pemJson + R"(, "Data": "hello"}})") +
            Line("JVOpki_GetHashAlgorithmOid", {"b:100"}) +
            Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(jvo_testkit::ReadFile(old)) + R"(, "Data": "x"}})") +
            Line("JVOpki_GetError", {"b:65536"});
  env->Dialogs().SetAnswers({});
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> calls = Run(script);
  size_t at = 2;
  auto next = [&]() -> const Call& {
    EXPECT_LT(at, calls.size());
    return calls[std::min(at++, calls.size() - 1)];
  };
  auto json = [&]() -> const Call& {  // the size query, then the call
    const Call& query = next();
    const Call& call = next();
    EXPECT_EQ(query.rc, call.rc) << call.function;
    return call;
  };
  ASSERT_EQ(json().rc, 0);
  // All keywords: one member each, equal to the C function's value of the same kind.
  const std::string values = Unescaped(json().text);
  EXPECT_EQ(JqRaw(values, "keys | length"), "33");
  for (int k = 1; k <= 33; ++k) {
    const Call& c = next();
    ASSERT_EQ(c.rc, 0) << k;
    for (const auto& kw : kinds)
      if (kw.second == k) {
        EXPECT_EQ(JqRaw(values, "." + kw.first), Unescaped(c.text)) << kw.first;
      }
  }
  const std::string serial = RunOk({"openssl", "x509", "-in", cert.certPem, "-noout", "-serial"}).out;
  EXPECT_EQ("serial=" + JqRaw(values, ".SN_HEX") + "\n", serial);
  EXPECT_EQ(JqRaw(values, "[.SIGNATURE_ALG_OID, .PROVIDER_NAME, .KEY_SPEC, .TIMEVALID] | join(\",\")"),
            "1.2.840.113549.1.1.11,ObelinOSX,2,TRUE");
  EXPECT_EQ(JqRaw(values, "[.DAYS_TO_NOTAFTER, .DAYS_FROM_NOTBEFORE] | join(\",\")"), "365,0");
  EXPECT_EQ(JqRaw(values, ".CONTAINER_NAME"), std::string(prefix) + "01ab");
  EXPECT_EQ(json().rc, PKI_E_JSON_REFUSED_C);
  EXPECT_NE(next().text.find("neocekavany typ array uvnitr polozky 'IN:Property' (pozadovan je typ string)"), std::string::npos);
  EXPECT_EQ(json().rc, PKI_E_INVALIDARG);

  // Containers by position, then {}.
  std::set<std::string> names;
  for (int i = 0; i <= ids; ++i) {
    const Call& c = json();
    EXPECT_EQ(c.rc, 0);
    const std::string name = JqRaw(Unescaped(c.text), ".ContainerName // \"none\"");
    if (i == ids) {
      EXPECT_EQ(name, "none");
    } else {
      names.insert(name);
    }
  }
  EXPECT_EQ(names.count(std::string(prefix) + "01ab"), 1u);
  EXPECT_EQ(names.count(std::string(prefix) + "02"), 1u);

  // GetCert: the seeded certificate (by DER), its one-line description and values.
  const std::string got = Unescaped(json().text);
  jvo_testkit::WriteFile(dir->path() + "/got.pem", JqRaw(got, ".X509PEM"));
  RunOk({"openssl", "x509", "-in", dir->path() + "/got.pem", "-outform", "DER", "-out", dir->path() + "/got.der"});
  EXPECT_EQ(RunCommand({"cmp", dir->path() + "/got.der", cert.certDer}).exitCode, 0);
  EXPECT_EQ(JqRaw(got, ".IdString"), Unescaped(next().text));
  EXPECT_EQ("serial=" + JqRaw(got, ".Property.SN_HEX") + "\n", serial);
  EXPECT_EQ(JqRaw(got, ".Property.TIMEVALID"), "TRUE");
  EXPECT_EQ(Unescaped(json().text), "{}\n");  // another CA
  EXPECT_EQ(json().rc, PKI_E_JSON_REFUSED_C);  // a CA item that is no text

  // Public-key hash of the bare pair: SHA-1 of its modulus; the certified one: its certificate.
  const std::string modulus = RunOk({"openssl", "rsa", "-pubin", "-in", bare.publicPem, "-noout", "-modulus"}).out;
  RunOk({"sh", "-c", "printf '%s' \"$1\" | xxd -r -p > \"$2\"", "sh", modulus.substr(8, modulus.size() - 9),
         dir->path() + "/modulus.bin"});
  const std::string sha1 = RunOk({"openssl", "dgst", "-sha1", "-r", dir->path() + "/modulus.bin"}).out.substr(0, 40);
  const std::string hash = Unescaped(json().text);
  EXPECT_EQ(JqRaw(hash, ".Hash | join(\",\")"), sha1) << hash;
  EXPECT_EQ(JqRaw(hash, "has(\"Certificate\")"), "false");
  const std::string certified = Unescaped(json().text);
  EXPECT_EQ(JqRaw(certified, "keys | join(\",\")"), "Certificate");
  EXPECT_EQ(JqRaw(certified, ".Certificate | length"), "1");
  EXPECT_EQ(json().rc, PKI_E_INVALIDARG);  // no container name

  // The signing certificate, and a signature that openssl verifies.
  const std::string selected = Unescaped(json().text);
  EXPECT_EQ(JqRaw(selected, "[.ProviderName, (.ProviderType|type), (.KeySpec|type), .KeySpec, .ContainerName] | join(\",\")"),
            std::string("ObelinOSX,number,number,2,") + prefix + "01ab");
  const Call& signed_ = json();
  ASSERT_EQ(signed_.rc, 0);
  jvo_testkit::WriteFile(dir->path() + "/sig.b64", JqRaw(Unescaped(signed_.text), ".Data"));
  RunOk({"openssl", "base64", "-d", "-in", dir->path() + "/sig.b64", "-out", dir->path() + "/sig.der"});
  RunOk({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir->path() + "/sig.der", "-CAfile", pki.ChainPem("signer", true),
         "-purpose", "any", "-out", dir->path() + "/content"});
  EXPECT_EQ(jvo_testkit::ReadFile(dir->path() + "/content"), "hello");
  EXPECT_EQ(next().text, "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(json().rc, PKI_E_JSON_REFUSED_C);  // SHA-224
  EXPECT_NE(next().text.find("certifikat 'X509PEM' obsahuje nepodporovany podpisovy algoritmus '1.2.840.113549.1.1.14'"),
            std::string::npos);
  EXPECT_EQ(at, calls.size());

  // Declined: the dialog's code and no reply; the card is not asked.
  jvo_testkit::DialogAnswers no;
  no.accept = false;
  env->Dialogs().SetAnswers(no);
  env->Dialogs().ClearCalls();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> declined =
      Run(Start() + Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})") +
          Line("JVOpki_ProcessJSON",
               {"s:" + Escaped(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pemJson + R"(, "Data": "hello"}})"),
                "b:1048576"}));
  env->Dialogs().SetAnswers({});
  ASSERT_EQ(declined.size(), 5u);
  EXPECT_EQ(declined[4].rc, PKI_E_CANCELLED);
  EXPECT_EQ(declined[4].text, "untouched");
  int confirmations = 0;
  for (const std::string& c : env->Dialogs().Calls()) confirmations += c.rfind("ConfirmSignature", 0) == 0;
  EXPECT_EQ(confirmations, 1);
  EXPECT_TRUE(env->Pin().Calls().empty());

  // "base64": exactly the decoded bytes are signed, and the dialog shows their hash. A certificate
  // from an ECDSA CA is refused by its algorithm.
  const std::string random = dir->path() + "/random.bin";
  jvo_testkit::WriteFile(random, jvo_testkit::RandomBytes(64 * 1024));
  const std::string base64 = RunOk({"base64", "-w0", random}).out;
  const std::string ec = dir->path() + "/ec";
  RunOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=EC CA",
         "-days", "2", "-keyout", ec + ".key", "-out", ec + ".pem"});
  RunOk({"openssl", "x509", "-req", "-in", dir->path() + "/old.csr", "-CA", ec + ".pem", "-CAkey", ec + ".key",
         "-set_serial", "78", "-days", "30", "-out", ec + "-signed.pem"});
  RunOk({"openssl", "x509", "-in", ec + "-signed.pem", "-outform", "DER", "-out", ec + "-signed.der"});
  env->Card().Import(kLabel, kUserPin, "cert", ec + "-signed.der", "04", "ec signed");
  env->Dialogs().ClearCalls();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> binary =
      Run(Start() + Json2(R"({"Method": "GetPresentCardCSP", "IN": {"SetProperty": {"MessageEncoding": "base64"}}})") +
          Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pemJson + R"(, "Data": ")" + base64 + "\"}}") +
          Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(jvo_testkit::ReadFile(ec + "-signed.pem")) +
                R"(, "Data": "aGVsbG8="}})") +
          Line("JVOpki_GetError", {"b:65536"}));
  ASSERT_EQ(binary.size(), 9u);
  ASSERT_EQ(binary[5].rc, 0);
  jvo_testkit::WriteFile(dir->path() + "/sig2.b64", JqRaw(Unescaped(binary[5].text), ".Data"));
  RunOk({"openssl", "base64", "-d", "-in", dir->path() + "/sig2.b64", "-out", dir->path() + "/sig2.der"});
  RunOk({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir->path() + "/sig2.der", "-CAfile",
         pki.ChainPem("signer", true), "-purpose", "any", "-binary", "-out", dir->path() + "/content2"});
  EXPECT_EQ(RunCommand({"cmp", dir->path() + "/content2", random}).exitCode, 0);
  std::string digest = RunOk({"openssl", "dgst", "-sha256", "-r", random}).out.substr(0, 64);
  for (char& c : digest) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string shown;
  for (const std::string& c : env->Dialogs().Calls())
    if (c.rfind("ConfirmSignature", 0) == 0) shown = c;
  std::string hashVal = shown.substr(shown.find("hashVal=") + 8);
  hashVal = hashVal.substr(0, hashVal.find(" selected="));
  hashVal.erase(std::remove(hashVal.begin(), hashVal.end(), ' '), hashVal.end());
  EXPECT_EQ(hashVal, digest) << shown.substr(0, 200);
  EXPECT_EQ(binary[7].rc, PKI_E_JSON_REFUSED_C);
  EXPECT_NE(binary[8].text.find("nepodporovany podpisovy algoritmus '1.2.840.10045.4.3.2'"), std::string::npos);
}

namespace {

// The objects pkcs11-tool lists, one block each (its first line names the kind).
std::vector<std::string> ObjectBlocks(const std::string& listing) {
  std::vector<std::string> blocks;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ' || blocks.empty()) blocks.emplace_back();
    blocks.back() += line + "\n";
  }
  return blocks;
}

int CountBlocks(const std::vector<std::string>& blocks, const std::string& a, const std::string& b = "") {
  int n = 0;
  for (const std::string& block : blocks) n += block.find(a) != std::string::npos && block.find(b) != std::string::npos;
  return n;
}

std::string PemRequest(const std::string& base64) {
  return "-----BEGIN CERTIFICATE REQUEST-----\n" + base64 + "-----END CERTIFICATE REQUEST-----\n";
}

// The signing certificate the CA issues over the request file for 30 days, with the serial number,
// as PEM text (name.ext and name.pem in the folder).
std::string IssueForSigning(const std::string& request, const jvo_testkit::PkiCert& ca, const std::string& serial,
                            const std::string& folder, const std::string& name) {
  jvo_testkit::WriteFile(folder + "/" + name + ".ext", "keyUsage=critical,digitalSignature,nonRepudiation\n"
                                                      "authorityKeyIdentifier=keyid\n");
  RunOk({"openssl", "x509", "-req", "-in", request, "-CA", ca.certPem, "-CAkey", ca.keyPem, "-set_serial", serial,
         "-days", "30", "-extfile", folder + "/" + name + ".ext", "-out", folder + "/" + name + ".pem"});
  return jvo_testkit::ReadFile(folder + "/" + name + ".pem");
}

}  // namespace

TEST_F(CInterface, JsonEnrolment) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-f");
  jvo_testkit::CertSpec caSpec;
  caSpec.subject = "/CN=Enrolment CA";
  caSpec.issuer = "root";
  caSpec.ca = true;
  const jvo_testkit::PkiCert& ca = pki.Issue("enrolca", caSpec);
  caSpec.subject = "/CN=Second Enrolment CA";
  const jvo_testkit::PkiCert& ca2 = pki.Issue("enrolca2", caSpec);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::string before = env->Card().Objects(kLabel, kUserPin);

  // Key generation and two requests; between them the engine is reset.
  const std::string extensions =
      R"("Attributes": {"RequestedExtensions": {"KeyUsage": {"Critical": true, "Bit": [0, 1]},
         "ExtendedKeyUsage": {"OID": ["1.3.6.1.5.5.7.3.4"]}, "SubjectAlternativeName": {"GeneralName": [
         {"Type": 2, "Data": "jan@example.cz", "DataType": 7}, {"Type": 8, "Data": "10.0.0.1", "DataType": 7}]}}})";
  const std::vector<Call> made = Run(
      Start() + Json2(R"({"Method": "SetProperty", "IN": {"Reset": true}})") +
      Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": "k0", "KeySpec": -1}})") + Line("JVOpki_GetError", {"b:65536"}) +
      Line("JVOpki_GetContainerName", {"b:100"}) +
      Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": "k3", "GenKeyFlag": 134217728, "KeySpec": 3}})") +
      Line("JVOpki_GetContainerName", {"b:100"}) +
      Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": "k1", "GenKeyFlag": 134217728, "KeySpec": 2}})") +
      Json2(R"({"Method": "CreateRequest", "IN": {"ContainerName": "k1", "Subject": [
              {"OID": "2.5.4.3", "Data": "Jan Novák", "DataType": 12}, {"OID": "2.5.4.6", "Data": "CZ", "DataType": 4}],
              )" + extensions + "}}") +
      Json2(R"({"Method": "SetProperty", "IN": {"Reset": true}})") +
      Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": "k2", "GenKeyFlag": 134217728, "KeySpec": 2}})") +
      Json2(R"({"Method": "CreateRequest", "IN": {"Subject": [{"OID": "2.5.4.3", "Data": "Druhý", "DataType": 12}]}})"));
  ASSERT_EQ(made.size(), 21u);
  EXPECT_EQ(made[3].rc, 0);
  EXPECT_EQ(made[5].rc, PKI_E_JSON_REFUSED_C);  // KeySpec -1: refused before the engine
  EXPECT_NE(made[6].text.find("neocekavany typ int polozky 'KeySpec' (pozadovan je typ uint)"), std::string::npos)
      << made[6].text;
  EXPECT_EQ(made[7].text, "");  // the valid name of the same request did not reach the engine
  EXPECT_EQ(made[9].rc, PKI_E_BAD_ARGUMENT_C);
  EXPECT_EQ(made[10].text, "k3");  // set before the refused key specification
  EXPECT_EQ(made[12].rc, 0);
  EXPECT_EQ(Unescaped(made[12].text), "{}\n");
  ASSERT_EQ(made[14].rc, 0);
  EXPECT_EQ(made[16].rc, 0);
  EXPECT_EQ(made[18].rc, 0);
  ASSERT_EQ(made[20].rc, 0);

  // One new 2048-bit pair each for k1 and k2, none for k0 or k3, although every call came twice.
  const std::vector<std::string> objects = ObjectBlocks(env->Card().Objects(kLabel, kUserPin));
  EXPECT_EQ(objects.size(), ObjectBlocks(before).size() + 4);
  EXPECT_EQ(CountBlocks(objects, "Public Key Object; RSA 2048 bits", "label:      k1\n"), 1);
  EXPECT_EQ(CountBlocks(objects, "Private Key Object; RSA", "label:      k1\n"), 1);
  EXPECT_EQ(CountBlocks(objects, "label:      k2\n"), 2);
  EXPECT_EQ(CountBlocks(objects, "label:      k0\n") + CountBlocks(objects, "label:      k3\n"), 0);

  // The request: openssl verifies it and reads what was asked for; its key is the card's.
  const std::string request = dir->path() + "/k1.req";
  jvo_testkit::WriteFile(request, PemRequest(JqRaw(Unescaped(made[14].text), ".PKCS10")));
  const jvo_testkit::CommandResult verified =
      RunCommand({"openssl", "req", "-in", request, "-verify", "-noout", "-text", "-nameopt", "utf8,sep_comma_plus"});
  EXPECT_NE(verified.err.find("verify OK"), std::string::npos) << verified.err;
  const std::string& text = verified.out;
  const size_t cn = text.find("Subject: CN=Jan Novák,C=CZ");
  EXPECT_NE(cn, std::string::npos) << text;
  EXPECT_EQ(text.find("CN=", cn + 10), std::string::npos);  // once
  EXPECT_NE(text.find("X509v3 Key Usage: critical\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Digital Signature, Non Repudiation\n"), std::string::npos);
  EXPECT_NE(text.find("X509v3 Extended Key Usage: \n"), std::string::npos);
  EXPECT_NE(text.find(" E-mail Protection\n"), std::string::npos);
  EXPECT_NE(text.find("email:jan@example.cz, IP Address:10.0.0.1\n"), std::string::npos);
  const std::string asn1 = RunOk({"openssl", "asn1parse", "-in", request}).out;
  const size_t country = asn1.rfind('\n', asn1.find(":CZ\n"));
  EXPECT_NE(asn1.find("PRINTABLESTRING", country), std::string::npos);
  EXPECT_LT(asn1.find("PRINTABLESTRING", country), asn1.find(":CZ\n")) << asn1;
  EXPECT_NE(asn1.find("BMPSTRING"), std::string::npos);
  const std::string san = RunOk({"sh", "-c", "openssl req -in \"$1\" -outform DER | openssl asn1parse -inform DER -strparse "
                                 "$(openssl asn1parse -in \"$1\" | grep -A1 'Subject Alternative Name' | tail -1 | cut -d: -f1)",
                                 "sh", request}).out;
  EXPECT_NE(san.find("l=   4 prim: cont [ 7 ]"), std::string::npos) << san;  // a 4-octet address
  const auto idOf = [&objects](const std::string& label) {
    for (const std::string& block : objects)
      if (block.find("Public Key Object") != std::string::npos && block.find("label:      " + label + "\n") != std::string::npos) {
        const size_t id = block.find_first_not_of(' ', block.find("ID:") + 3);
        return block.substr(id, block.find('\n', id) - id);
      }
    return std::string();
  };
  const std::string k1Id = idOf("k1"), k2Id = idOf("k2");
  ASSERT_FALSE(k1Id.empty());
  ASSERT_FALSE(k2Id.empty());
  env->Card().Tool({"--token-label", kLabel, "--read-object", "--type", "pubkey", "--id", k1Id, "-o", dir->path() + "/k1.pub"});
  EXPECT_EQ(RunOk({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", dir->path() + "/k1.pub"}).out,
            RunOk({"openssl", "req", "-in", request, "-pubkey", "-noout"}).out);

  // The CA issues both; its certificate comes in a container signed with the trusted key, or with
  // a stranger's.
  jvo_testkit::WriteFile(dir->path() + "/issue.ext", "authorityKeyIdentifier=keyid\n");
  const auto issue = [&](const std::string& name, const std::string& base64, const jvo_testkit::PkiCert& by) {
    jvo_testkit::WriteFile(dir->path() + "/" + name + ".req", PemRequest(base64));
    RunOk({"openssl", "x509", "-req", "-in", dir->path() + "/" + name + ".req", "-CA", by.certPem, "-CAkey", by.keyPem,
           "-set_serial", "0x5" + name, "-days", "30", "-extfile", dir->path() + "/issue.ext", "-out",
           dir->path() + "/" + name + ".pem"});
    return jvo_testkit::ReadFile(dir->path() + "/" + name + ".pem");
  };
  const std::string issued1 = issue("1", JqRaw(Unescaped(made[14].text), ".PKCS10"), ca);
  const std::string issued2 = issue("2", JqRaw(Unescaped(made[20].text), ".PKCS10"), ca2);
  const std::string keyFile = jvo::locations::CmfKeyFile();
  RunOk({"mkdir", "-p", keyFile.substr(0, keyFile.rfind('/'))});
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir->path() + "/cmf.key"});
  RunOk({"openssl", "pkey", "-in", dir->path() + "/cmf.key", "-pubout", "-out", keyFile});
  const auto cmf = [&](const jvo_testkit::PkiCert& authority, const std::string& signingKey) {
    RunOk({"openssl", "dgst", "-sha1", "-sign", signingKey, "-out", dir->path() + "/cmf.sig", authority.certDer});
    const std::string sig = jvo_testkit::ReadFile(dir->path() + "/cmf.sig");
    std::string length(4, '\0');
    length[0] = static_cast<char>(sig.size() & 0xFF);
    length[1] = static_cast<char>(sig.size() >> 8);
    jvo_testkit::WriteFile(dir->path() + "/c.cmf", "JVOCMF" + length + sig + jvo_testkit::ReadFile(authority.certDer));
    return "-----BEGIN CMF-----\n" + RunOk({"base64", "-w", "64", dir->path() + "/c.cmf"}).out + "-----END CMF-----\n";
  };
  const std::string trusted = cmf(ca, dir->path() + "/cmf.key");
  const std::string stranger = cmf(ca2, pki.Key("stranger").pem);
  const auto certificates = [&]() {
    return ObjectBlocks(env->Card().Tool({"--token-label", kLabel, "--list-objects", "--type", "cert"},
                                         jvo_testkit::TestCard::StandInModule()).out);
  };

  env->Dialogs().ClearCalls();
  const std::vector<Call> strangers = Run(
      Start() + Json2(R"({"Method": "InstallCert", "IN": {"X509PEM": )" + JsonText(issued2) + R"(, "CaCMF": )" +
                      JsonText(stranger) + "}}"));
  ASSERT_EQ(strangers.size(), 4u);
  EXPECT_EQ(strangers[3].rc, 0);
  EXPECT_EQ(CountBlocks(certificates(), "ID:         " + k2Id + "\n"), 1);
  EXPECT_EQ(CountBlocks(certificates(), "CN=Second Enrolment CA\n"), 0);

  const std::string install = R"({"Method": "InstallCert", "IN": {"X509PEM": )" + JsonText(issued1) + R"(, "CaCMF": )" +
                              JsonText(trusted);
  env->Dialogs().ClearCalls();
  const std::vector<Call> installed =
      Run(Start() + Json2(install + R"(, "Flag": "1"}})") + Line("JVOpki_GetError", {"b:65536"}) +
          Json2(R"({"Method": "InstallCert", "IN": {"X509PEM": "no certificate here", "CaCMF": ""}})") +
          Json2(install + "}}") + Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})") +
          Json2(R"({"Method": "GetCert", "IN": {"CaX509PEM": [)" + JsonText(jvo_testkit::ReadFile(ca.certPem)) + "]}}"));
  ASSERT_EQ(installed.size(), 13u);
  EXPECT_EQ(installed[3].rc, PKI_E_JSON_REFUSED_C);
  EXPECT_NE(installed[4].text.find("neocekavany typ string polozky 'Flag' (pozadovan je typ int)"), std::string::npos);
  EXPECT_EQ(installed[6].rc, PKI_E_CERTIFICATE_IMPORT);
  EXPECT_EQ(installed[8].rc, 0);
  EXPECT_EQ(Unescaped(installed[8].text), "{}\n");
  EXPECT_EQ(installed[10].rc, 0);
  ASSERT_EQ(installed[12].rc, 0);
  jvo_testkit::WriteFile(dir->path() + "/got.pem", JqRaw(Unescaped(installed[12].text), ".X509PEM"));
  EXPECT_EQ(RunOk({"openssl", "x509", "-in", dir->path() + "/got.pem", "-noout", "-fingerprint"}).out,
            RunOk({"openssl", "x509", "-in", dir->path() + "/1.pem", "-noout", "-fingerprint"}).out);
  int boxes = 0;
  for (const std::string& c : env->Dialogs().Calls()) boxes += c.rfind("MessageBox", 0) == 0;
  EXPECT_EQ(boxes, 1);
  const std::vector<std::string> certs = certificates();
  EXPECT_EQ(CountBlocks(certs, "DN: CN=Enrolment CA\n"), 1);
  EXPECT_EQ(CountBlocks(certs, "Certificate Object", "ID:         " + k1Id + "\n"), 1);

  // Deleting is not available here: the first item's answer ends the request, nothing is removed.
  const std::string listed = env->Card().Objects(kLabel, kUserPin);
  char container[96];
  std::snprintf(container, sizeof container, "slot_%lx-id_%s", slot, k1Id.c_str());
  const std::vector<Call> deleted = Run(
      Start() + Json2(std::string(R"({"Method": "DeleteKeys", "IN": {"ContainerName": [")") + container + R"(", []]}})") +
      Json2(R"({"Method": "DeleteCerts", "IN": {"X509PEM": [)" + JsonText(issued1) + ", " + JsonText(issued2) + "]}}") +
      Json2(R"({"Method": "DeleteCerts", "IN": {"X509PEM": [[], "x"]}})") +
      Json2(R"({"Method": "DeleteKeys", "IN": {"ContainerName": []}})") + Json2(R"({"Method": "DeleteCerts", "IN": {}})") +
      Json2(R"({"Method": "InstallRequest", "IN": {"PKCS10": )" + JsonText(jvo_testkit::ReadFile(request)) + "}}") +
      Json2(R"({"Method": "InstallRequest", "IN": {"PKCS10": "x", "Flag": 1}})"));
  ASSERT_EQ(deleted.size(), 16u);
  EXPECT_EQ(deleted[3].rc, PKI_E_NOT_ON_PLATFORM);
  EXPECT_EQ(deleted[5].rc, PKI_E_NOT_ON_PLATFORM);
  EXPECT_EQ(deleted[7].rc, PKI_E_JSON_REFUSED_C);  // checked before anything is handed over
  EXPECT_EQ(Unescaped(deleted[9].text), "{}\n");
  EXPECT_EQ(Unescaped(deleted[11].text), "{}\n");
  EXPECT_EQ(deleted[13].rc, PKI_E_NOT_ON_PLATFORM);
  EXPECT_EQ(deleted[13].text, "untouched");
  EXPECT_EQ(deleted[15].rc, PKI_E_JSON_REFUSED_C);
  EXPECT_EQ(env->Card().Objects(kLabel, kUserPin), listed);
}

TEST_F(CInterface, JsonRequestRefusals) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-g");
  const jvo_testkit::KeyFiles key = pki.Key("request", 2048);
  env->Card().Import(kLabel, kUserPin, "privkey", key.der, "0e", "request key");
  env->Card().Import(kLabel, kUserPin, "pubkey", key.publicDer, "0e", "request key");
  char container[64];
  std::snprintf(container, sizeof container, "slot_%lx-id_0e", slot);
  const std::string san = R"({"Attributes": {"RequestedExtensions": {"SubjectAlternativeName": {"GeneralName": )";
  const std::string cn = R"({"OID": "2.5.4.3", "Data": "x", "DataType": 12})";
  const struct {
    std::string in;
    long rc;
    std::vector<std::string> messages;  // in this order
  } cases[] = {
      {R"({"Flag": 1})", PKI_E_JSON_REFUSED_C, {"nepodporovana polozka 'IN:Flag'"}},
      {R"({"Subject": [)" + cn + R"(, {"OID": "2.5.4.6"}]})", PKI_E_JSON_REFUSED_C,
       {"'Subject[1]' musi obsahovat polozky 'OID', 'Data' a 'DataType'"}},
      {R"({"Subject": [null]})", PKI_E_JSON_REFUSED_C, {"'Subject[0]' musi obsahovat polozky 'OID', 'Data' a 'DataType'"}},
      {R"({"Subject": [[]]})", PKI_E_JSON_REFUSED_C, {"'Subject[0]' musi obsahovat polozky 'OID', 'Data' a 'DataType'"}},
      {R"({"Subject": [{}]})", PKI_E_JSON_REFUSED_C, {"'Subject[0]' musi obsahovat polozky 'OID', 'Data' a 'DataType'"}},
      {R"({"Subject": ["x"]})", PKI_E_JSON_REFUSED_C, {"neocekavany typ string uvnitr polozky 'IN:Subject' (pozadovan je typ object)"}},
      {R"({"Subject": [{"OID": "2.5.4.3", "Data": "x", "DataType": 12, "Type": 1}]})", PKI_E_JSON_REFUSED_C,
       {"nepodporovana polozka 'IN:Subject:Type'"}},
      {R"({"Subject": [{"OID": "2.5.4.3", "Data": "x", "DataType": "12"}]})", PKI_E_JSON_REFUSED_C,
       {"neocekavany typ string polozky 'DataType' (pozadovan je typ int)"}},
      {R"({"Attributes": {"Critical": 1, "ObelinCardInfo": "x"}})", PKI_E_JSON_REFUSED_C,
       {"nepodporovana polozka 'IN:Attributes:Critical'", "neocekavany typ string polozky 'ObelinCardInfo' (pozadovan je typ boolean)"}},
      {R"({"Attributes": {"RequestedExtensions": {"KeyUsage": {"Bit": ["x"]}}}})", PKI_E_JSON_REFUSED_C,
       {"neocekavany typ string uvnitr polozky 'IN:Attributes:RequestedExtensions:KeyUsage:Bit' (pozadovan je typ int)"}},
      {R"({"Attributes": {"RequestedExtensions": {"Bit": [1], "KeyUsage": [1]}}})", PKI_E_JSON_REFUSED_C,
       {"nepodporovana polozka 'IN:Attributes:RequestedExtensions:Bit'",
        "neocekavany typ array polozky 'KeyUsage' (pozadovan je typ object)"}},
      {san + R"([{"Type": 1, "Data": "x", "DataType": 12}]}}}})", PKI_E_JSON_REFUSED_C, {"'GeneralName[0]' musi obsahovat polozku 'OID'"}},
      {san + R"([{"Type": 2, "Data": "x"}]}}}})", PKI_E_JSON_REFUSED_C,
       {"'GeneralName[0]' musi obsahovat polozky 'Type', 'Data' a 'DataType'"}},
      {san + R"([{"Type": 2, "Data": "a@b.cz", "DataType": 7}, []]}}}})", PKI_E_JSON_REFUSED_C,
       {"'GeneralName[1]' musi obsahovat polozky 'Type', 'Data' a 'DataType'"}},
      {san + R"([{"Type": 2, "Data": "x", "DataType": 7, "Critical": true}]}}}})", PKI_E_JSON_REFUSED_C,
       {"nepodporovana polozka 'IN:Attributes:RequestedExtensions:SubjectAlternativeName:GeneralName:Critical'"}},
      {R"({"KeySpec": 3})", PKI_E_BAD_ARGUMENT_C, {}},
      {R"({"Attributes": {"RequestedExtensions": {"KeyUsage": {"Bit": [21]}}}})", PKI_E_BAD_ARGUMENT_C, {}},
      {R"({"Attributes": {"RequestedExtensions": {"KeyUsage": {"Bit": [9]}}}})", PKI_E_NOT_SUPPORTED, {}},
      {san + R"([{"Type": 10, "Data": "x", "DataType": 7}]}}}})", PKI_E_NOT_SUPPORTED, {}},
  };
  std::string script = Start() + Line("JVOpki_SetContainerName", {std::string("s:") + container});
  for (const auto& c : cases)
    script += Line("JVOpki_SetError", {"s:"}) + Json2(R"({"Method": "CreateRequest", "IN": )" + c.in + "}") +
              Line("JVOpki_GetError", {"b:65536"});
  // Accumulation until a reset: a second request carries the first one's name and key usage (a
  // null bit is bit 0).
  script += Json2(R"({"Method": "SetProperty", "IN": {"Reset": true}})") + Line("JVOpki_SetContainerName", {std::string("s:") + container}) +
            Json2(R"({"Method": "CreateRequest", "IN": {"Subject": [{"OID": "2.5.4.3", "Data": "A", "DataType": 7}],
                    "Attributes": {"RequestedExtensions": {"KeyUsage": {"Bit": [null]}}}}})") +
            Json2(R"({"Method": "CreateRequest", "IN": {"Subject": [{"OID": "2.5.4.3", "Data": "B", "DataType": 7}]}})");
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> calls = Run(script);
  ASSERT_EQ(calls.size(), 3 + 4 * (sizeof cases / sizeof cases[0]) + 7);
  size_t at = 3;
  for (const auto& c : cases) {
    EXPECT_EQ(calls[at + 1].rc, c.rc) << c.in;
    EXPECT_EQ(calls[at + 2].rc, c.rc) << c.in;
    EXPECT_EQ(calls[at + 2].text, "untouched") << c.in;
    const std::string error = Unescaped(calls[at + 3].text);
    size_t from = 0;
    for (const std::string& m : c.messages) {
      from = error.find(m, from);
      EXPECT_NE(from, std::string::npos) << c.in << "\n" << error;
    }
    at += 4;
  }
  ASSERT_EQ(calls[at + 4].rc, 0);
  ASSERT_EQ(calls[at + 6].rc, 0);
  const std::string request = dir->path() + "/accumulated.req";
  jvo_testkit::WriteFile(request, PemRequest(JqRaw(Unescaped(calls[at + 6].text), ".PKCS10")));
  const std::string text = RunOk({"openssl", "req", "-in", request, "-noout", "-text", "-nameopt", "sep_comma_plus"}).out;
  EXPECT_NE(text.find("Subject: CN=A,CN=B\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Key Usage: \n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Digital Signature\n"), std::string::npos) << text;
}

// A request whose text is not UTF-8 (a Latin-1 "ü" after a stray byte, an emoji as CESU-8
// surrogate halves) is refused by the JSON layer, whatever the method: its code, one line naming
// the member, the caller's buffer untouched and nothing applied.
TEST_F(CInterface, JsonTextsThatAreNotUtf8NameTheirMember) {
  const std::string bad[] = {"M\xfc\xdf" "ller", "\xed\xa0\xbd\xed\xb8\x80"};
  const struct {
    std::string before, after, member;
  } cases[] = {
      {R"({"Method": "CreateKey", "IN": {"ContainerName": ")", R"(", "KeySpec": 1}})", "ContainerName"},
      {R"({"Method": "CreateRequest", "IN": {"ContainerName": ")", R"("}})", "ContainerName"},
      {R"({"Method": "CreateSign", "IN": {"X509PEM": "x", "Data": ")", R"("}})", "Data"},
      {R"({"Method": "DeleteCerts", "IN": {"X509PEM": [")", R"("]}})", "IN:X509PEM"},
      {R"({"Method": "DeleteKeys", "IN": {"ContainerName": [")", R"("]}})", "IN:ContainerName"},
      {R"({"Method": "GetCert", "IN": {"CaX509PEM": [")", R"("]}})", "IN:CaX509PEM"},
      {R"({"Method": "GetCertVal", "IN": {"Property": ["SubjectCN"], "X509PEM": ")", R"("}})", "X509PEM"},
      {R"({"Method": "GetPresentCardCSP", "IN": {"SetProperty": {"ContainerName": ")", R"("}}})", "ContainerName"},
      {R"({"Method": "GetProviders", "IN": {"SignatureAlgorithmOID": [")", R"("]}})", "IN:SignatureAlgorithmOID"},
      {R"({"Method": "GetPubKeyHashContainer", "IN": {"ContainerName": ")", R"("}})", "ContainerName"},
      {R"({"Method": "InstallCert", "IN": {"CaCMF": "", "X509PEM": ")", R"("}})", "X509PEM"},
      {R"({"Method": "InstallRequest", "IN": {"PKCS10": ")", R"("}})", "PKCS10"},
      {R"({"Method": "SetProperty", "IN": {"ContainerName": ")", R"("}})", "ContainerName"},
      {R"({"Method": "SetProperty", "IN": {"ProviderName": ")", R"("}})", "ProviderName"},
      {R"({"Method": "SetProperty", "IN": {"Error": ")", R"("}})", "Error"},
      {R"({"Method": "SetSignCert", "IN": {"X509PEM": ")", R"("}})", "X509PEM"},
  };
  std::string script = Start() + Json2(R"({"Method": "SetProperty", "IN": {"ContainerName": "kept"}})");
  for (const auto& c : cases)
    for (const std::string& text : bad)
      script += Line("JVOpki_SetError", {"s:"}) + Line("JVOpki_ProcessJSON", {"s:" + Escaped(c.before + text + c.after), "b:4096"}) +
                Line("JVOpki_GetError", {"b:65536"});
  // Such bytes in a name: a member the method does not know, a method that does not exist; the
  // message shows them as U+FFFD.
  const struct {
    std::string request;
    long rc;
    std::string message;
  } names[] = {
      {"{\"Method\": \"SetProperty\", \"IN\": {\"Container\xfcName\": \"x\"}}", PKI_E_JSON_REFUSED_C,
       "nepodporovana polozka 'IN:Container\xef\xbf\xbdName'"},
      {"{\"Method\": \"Create\xed\xa0\xbdKey\", \"IN\": {}}", PKI_E_UNKNOWN_METHOD,
       "'Method' obsahuje nepodporovanou hodnotu 'Create\xef\xbf\xbdKey'"},
  };
  for (const auto& c : names)
    script += Line("JVOpki_SetError", {"s:"}) + Line("JVOpki_ProcessJSON", {"s:" + Escaped(c.request), "b:4096"}) +
              Line("JVOpki_GetError", {"b:65536"});
  script += Json2(R"({"Method": "GetProperty", "IN": {}})");
  const std::vector<Call> calls = Run(script);
  const size_t n = sizeof cases / sizeof cases[0] * 2 + sizeof names / sizeof names[0];
  ASSERT_EQ(calls.size(), 4 + 3 * n + 2);
  size_t at = 4;
  for (const auto& c : cases) {
    for (const std::string& text : bad) {
      SCOPED_TRACE(c.before + text + c.after);
      EXPECT_EQ(calls[at + 1].rc, PKI_E_JSON_REFUSED_C);
      EXPECT_EQ(calls[at + 1].size, 1);
      EXPECT_EQ(calls[at + 1].text, "untouched");
      const std::string error = Unescaped(calls[at + 2].text);
      EXPECT_NE(error.find(" (MyError:10000000) "), std::string::npos) << error;
      EXPECT_EQ(error.substr(error.rfind(") ") + 2), "polozka '" + c.member + "' neobsahuje platny text UTF-8\n");
      EXPECT_EQ(error.find("(MyError:", error.find("(MyError:") + 1), std::string::npos) << "more than one report:\n" << error;
      at += 3;
    }
  }
  for (const auto& c : names) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(calls[at + 1].rc, c.rc);
    EXPECT_EQ(calls[at + 1].text, "untouched");
    const std::string error = Unescaped(calls[at + 2].text);
    EXPECT_EQ(error.substr(error.rfind(") ") + 2), c.message + "\n");
    at += 3;
  }
  ASSERT_EQ(calls.back().rc, 0);
  EXPECT_EQ(JqRaw(Unescaped(calls.back().text), ".ContainerName"), "kept");
}

namespace {

// A signing certificate of the test PKI with its key pair on the card under idHex.
struct Signer {
  std::string certPem, chain, keyPem;
};

// keyOptions: further pkcs11-tool options of the private key ("--always-auth").
Signer SeedSigner(jvo_testkit::PkiEnvironment& env, jvo_testkit::TestPki& pki, const std::string& name,
                  const std::string& idHex, const std::vector<std::string>& keyOptions = {}) {
  jvo_testkit::CertSpec spec;
  spec.subject = "/CN=" + name;
  spec.keyUsage = "critical,digitalSignature,nonRepudiation";
  const jvo_testkit::PkiCert& cert = pki.Issue(name, spec);
  env.Card().Import(kLabel, kUserPin, "cert", cert.certDer, idHex, name);
  env.Card().Import(kLabel, kUserPin, "privkey", cert.keyDer, idHex, name + " key", keyOptions);
  const std::string publicKey = pki.Dir() + "/" + name + ".pub.der";
  RunOk({"openssl", "pkey", "-in", cert.keyPem, "-pubout", "-outform", "DER", "-out", publicKey});
  env.Card().Import(kLabel, kUserPin, "pubkey", publicKey, idHex, name + " key");
  return {cert.certPem, pki.ChainPem(name, true), cert.keyPem};
}

// Saves the stand-in's settings as they are, with the card taken out (out.conf), with it in
// (in.conf) and with it taken out and put back once more (reinserted.conf), in the folder; gives
// the client line that puts one of them in place ("out", "in", "reinserted") between two calls.
// looksOpen: the sessions that went with the card still look open, as OpenSC's module shows them.
std::function<std::string(const std::string&)> CardStates(jvo_testkit::PkiEnvironment& env, const std::string& folder,
                                                          bool looksOpen = false) {
  const std::string conf = env.Card().StandInConf();
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  removed.staleSessionsOpen = looksOpen;
  env.Card().SetBehaviour(kLabel, removed);
  RunOk({"cp", conf, folder + "/out.conf"});
  jvo_testkit::CardBehaviour reinserted;
  reinserted.reinserted = 1;
  reinserted.staleSessionsOpen = looksOpen;
  env.Card().SetBehaviour(kLabel, reinserted);
  RunOk({"cp", conf, folder + "/reinserted.conf"});
  jvo_testkit::CardBehaviour in;
  in.staleSessionsOpen = looksOpen;
  env.Card().SetBehaviour(kLabel, in);
  RunOk({"cp", conf, folder + "/in.conf"});
  env.Card().ClearBehaviour(kLabel);
  return [conf, folder](const std::string& state) {
    return Line("run", {"cp " + folder + "/" + state + ".conf " + conf + ".new && mv " + conf + ".new " + conf});
  };
}

// The stand-in's settings with the token behaving so, saved to file; gives the client line that
// puts them in place between two calls.
std::string SavedCard(jvo_testkit::TestCard& card, const jvo_testkit::CardBehaviour& behaviour, const std::string& file) {
  card.SetBehaviour(kLabel, behaviour);
  const std::string conf = card.StandInConf();
  RunOk({"cp", conf, file});
  return Line("run", {"cp " + file + " " + conf + ".new && mv " + conf + ".new " + conf});
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

// The content of a Base64 CMS signature as `openssl cms -verify` gives it ("" when it fails).
std::string VerifiedContent(const std::string& base64, const std::string& chain, const std::string& folder) {
  jvo_testkit::WriteFile(folder + "/verify.b64", base64);
  RunOk({"openssl", "base64", "-d", "-in", folder + "/verify.b64", "-out", folder + "/verify.der"});
  const jvo_testkit::CommandResult r = RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                                   folder + "/verify.der", "-CAfile", chain, "-purpose", "any", "-out",
                                                   folder + "/verify.content"});
  return r.exitCode == 0 ? jvo_testkit::ReadFile(folder + "/verify.content") : std::string();
}

}  // namespace

TEST_F(CInterface, TextsHoldingNulAreNotCut) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-nul");
  const Signer signer = SeedSigner(*env, pki, "Nul Signer", "0d0d");
  const std::string pem = JsonText(jvo_testkit::ReadFile(signer.certPem));
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" + pem + R"(, "Data": )";
  env->Dialogs().ClearCalls();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> calls = Run(
      Start() + Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})") + Line("JVOpki_SetError", {"s:"}) +
      // Text with U+0000: refused before the dialog (it cannot reach the engine whole).
      Json2(sign + R"("abc\u0000def"}})") + Line("JVOpki_GetError", {"b:65536"}) +
      Json2(R"({"Method": "SetProperty", "IN": {"Error": "a\u0000b"}})") +
      Json2(R"({"Method": "GetCert", "IN": {"CaX509PEM": ["x\u0000"]}})") +
      Json2(R"({"Method": "GetProperty", "IN": {}})") +
      // The same seven bytes as Base64 are signed whole.
      Json2(R"({"Method": "SetProperty", "IN": {"MessageEncoding": "base64"}})") + Json2(sign + R"("YWJjAGRlZg=="}})"));
  ASSERT_EQ(calls.size(), 18u);
  EXPECT_EQ(calls[6].rc, PKI_E_JSON_REFUSED_C);
  EXPECT_NE(calls[7].text.find("polozka 'Data' obsahuje znak U+0000"), std::string::npos) << calls[7].text;
  EXPECT_EQ(calls[9].rc, PKI_E_JSON_REFUSED_C);
  EXPECT_EQ(calls[11].rc, PKI_E_JSON_REFUSED_C);
  ASSERT_EQ(calls[13].rc, 0);
  const std::string error = JqRaw(Unescaped(calls[13].text), ".Error");
  EXPECT_NE(error.find("polozka 'Error' obsahuje znak U+0000"), std::string::npos) << error;
  EXPECT_NE(error.find("polozka 'IN:CaX509PEM' obsahuje znak U+0000"), std::string::npos) << error;
  ASSERT_EQ(calls[17].rc, 0);
  EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[17].text), ".Data"), signer.chain, dir->path()),
            std::string("abc\0def", 7));
  int confirmations = 0;
  for (const std::string& c : env->Dialogs().Calls()) confirmations += c.rfind("ConfirmSignature", 0) == 0;
  EXPECT_EQ(confirmations, 1);  // the Base64 request's only
}

TEST_F(CInterface, StartsFromARelativeLoadPath) {
  // Loaded as "./libjvopkijni.so" and through LD_LIBRARY_PATH=. from the library's folder; the
  // working folder may change before the start. The card answers each time.
  const std::string script = Line("chdir", {"/"}) + Line("JVOpki_Initialize") + Line("JVOpki_Reset") +
                             Line("JVOpki_GetPresentCardCSP", {"b:100"}) + Line("JVOpki_GetError", {"b:4096"});
  const std::string folder = env->LibraryFolder();
  for (const auto& load : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"./libjvopkijni.so", {}}, {"libjvopkijni.so", {{"LD_LIBRARY_PATH", "."}}}}) {
    const std::vector<Call> calls = Run(script, load.first, folder, load.second);
    ASSERT_EQ(calls.size(), 4u) << load.first;
    EXPECT_EQ(calls[0].rc, 0) << load.first << ": " << calls[3].text;
    EXPECT_EQ(calls[2].rc, 0) << load.first;
    EXPECT_EQ(calls[2].text, "ObelinOSX") << load.first;
  }
}

TEST_F(CInterface, ErrorCollectorKeepsTheNewestLines) {
  // Each refused request adds a line of about 110 characters; the collector keeps the newest
  // within 64 Ki characters, and the error text still ends with the latest.
  const int requests = 1500;
  std::string script = Start() + Line("JVOpki_SetError", {"s:"});
  for (int i = 0; i < requests; ++i)
    script += Line("JVOpki_ProcessJSON", {"s:{\"Method\": \"NoSuch" + std::to_string(i) + "\", \"IN\": {}}", "b:NULL:0"});
  script += Line("JVOpki_GetError", {"b:NULL:0"}) + Line("JVOpki_GetError", {"b:200000"}) +
            Line("JVOpki_GetErrorW", {"B:NULL:0"});
  const std::vector<Call> calls = Run(script);
  ASSERT_EQ(calls.size(), 3u + requests + 3u);
  const Call& text = calls[calls.size() - 2];
  ASSERT_EQ(text.rc, 0);
  const std::string error = Unescaped(text.text);
  EXPECT_LE(text.size, 64 * 1024 + 200);
  EXPECT_GT(text.size, 60 * 1024);
  EXPECT_LE(calls.back().size, 64 * 1024 + 200);
  const std::string last = "'Method' obsahuje nepodporovanou hodnotu 'NoSuch" + std::to_string(requests - 1) + "'\n";
  EXPECT_EQ(error.substr(error.size() - last.size()), last);
  EXPECT_EQ(error.find("'NoSuch0'"), std::string::npos);
  // Whole lines only: the collector's part begins with a line's source position.
  const size_t first = error.find("src/TJson.cpp:");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(error.substr(0, first).find("NoSuch"), std::string::npos) << error.substr(0, 300);
  EXPECT_TRUE(first == 0 || error[first - 1] == '\n') << error.substr(0, 300);
}

TEST_F(CInterface, FailuresSayWhy) {
  // A start that fails names the file it could not load (the message table's first language).
  const std::string notAModule = dir->path() + "/not-a-module.so";
  jvo_testkit::WriteFile(notAModule, "text");
  struct BrokenStart {
    std::string name;
    std::function<void()> breakIt, mendIt;
    std::vector<std::string> named;
    std::string why;
  };
  std::vector<BrokenStart> starts = {
      {"no settings file", [&] { env->RemoveSettings(); }, [&] { env->UseModule(); },
       {jvo::locations::DefaultCardModule(), env->SettingsFile()}, ""},
      {"module that does not load", [&] { env->UseModule(notAModule); }, [&] { env->UseModule(); }, {notAModule}, ""},
      {"no PIN-dialog library", [&] { env->Pin().Uninstall(); }, [&] { env->Pin().Install(); },
       {env->Pin().InstalledPath()}, ""},
      {"no dialogs framework", [&] { env->Dialogs().Uninstall(); }, [&] { env->Dialogs().Install(); },
       {env->Dialogs().FrameworkPath()}, ""},
  };
  // A settings file that is no regular file is left aside at once, as a missing one is.
  const std::string settings = env->SettingsFile();
  for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(dir->path(), "settings")) {
    starts.push_back({"settings file " + special.kind, [=] { jvo_testkit::PlaceSpecialFile(special, settings); },
                      [=] {
                        jvo_testkit::RunOk({"rm", "-rf", settings});
                        env->UseModule();
                      },
                      {jvo::locations::DefaultCardModule(), settings},
                      "soubor nastavení „" + settings + "“ není čitelný obyčejný soubor, použit výchozí modul"});
  }
  for (const auto& start : starts) {
    start.breakIt();
    const std::vector<Call> calls = Run(Line("JVOpki_Initialize") + Line("JVOpki_GetError", {"b:4096"}));
    start.mendIt();
    ASSERT_EQ(calls.size(), 2u) << start.name;
    EXPECT_EQ(calls[0].rc, PKI_E_NOT_INITIALIZED) << start.name;
    const std::string text = Unescaped(calls[1].text);
    EXPECT_EQ(text.rfind("Knihovna není spuštěna. ", 0), 0u) << start.name << ": " << text;
    for (const std::string& file : start.named)
      EXPECT_NE(text.find("„" + file + "“"), std::string::npos) << start.name << ": " << text;
    EXPECT_NE(text.find(start.why), std::string::npos) << start.name << ": " << text;
  }

  // Failures after the start, each in the three languages; the text of the code before the
  // collector's lines.
  jvo_testkit::TestPki pki(dir->path() + "/pki-why");
  const Signer signer = SeedSigner(*env, pki, "Why Signer", "0e0e");
  jvo_testkit::CertSpec old;
  old.subject = "/CN=Expired";
  old.keyUsage = "critical,digitalSignature,nonRepudiation";
  old.key = "Why Signer";
  old.notBefore = jvo_testkit::AsnTime(-30 * jvo_testkit::kDay);
  old.notAfter = jvo_testkit::AsnTime(-jvo_testkit::kDay);
  const jvo_testkit::PkiCert& expired = pki.Issue("expired", old);
  env->Card().Import(kLabel, kUserPin, "cert", expired.certDer, "0e0e", "expired");
  const std::string pem = Escaped(jvo_testkit::ReadFile(signer.certPem));
  const std::string damagedBase64 = "-----BEGIN CERTIFICATE-----\\n!!notbase64!!\\n-----END CERTIFICATE-----\\n";
  // The stand-in's states, put in place between two calls.
  const std::string conf = env->Card().StandInConf();
  env->Card().StartTrace();
  const auto cardState = CardStates(*env, dir->path());
  char container[64];
  std::snprintf(container, sizeof container, "slot_%lx-id_0e0e", slot);
  struct Failure {
    std::string name;
    std::vector<jvo_testkit::PinAnswer> pins;
    jvo_testkit::CardBehaviour card;
    std::string before, call, after;  // script lines
    long rc;
    std::string english;
  };
  const char* const kNoCard = "No card is in the reader, or it does not answer: it was taken out, the reader or the card module's service is gone, or the card failed.";
  const Failure failures[] = {
      {"wrong PIN", {jvo_testkit::PinAnswer::Pin("0000")}, {}, "", Line("JVOpki_Sign", {"s:" + pem, "s:hello", "b:65536"}), "",
       PKI_E_WRONG_PIN, "The PIN is wrong."},
      {"blocked PIN", {jvo_testkit::PinAnswer::Pin(kUserPin)}, [] { jvo_testkit::CardBehaviour b; b.pinLocked = true; return b; }(),
       "", Line("JVOpki_Sign", {"s:" + pem, "s:hello", "b:65536"}), "", PKI_E_PIN_BLOCKED, "The PIN is blocked."},
      {"card taken out", {jvo_testkit::PinAnswer::Pin(kUserPin)}, {}, cardState("out"),
       Line("JVOpki_Sign", {"s:" + pem, "s:hello", "b:65536"}), cardState("in"), PKI_E_NO_SMARTCARD, kNoCard},
      // The card in, its signature failing as a device error: the same code, and a text true for it.
      {"device error", {jvo_testkit::PinAnswer::Pin(kUserPin)}, jvo_testkit::CardBehaviour().FailingAfterLogin("C_Sign", CKR_DEVICE_ERROR),
       "", Line("JVOpki_Sign", {"s:" + pem, "s:hello", "b:65536"}), "", PKI_E_NO_SMARTCARD, kNoCard},
      {"expired certificate", {jvo_testkit::PinAnswer::Pin(kUserPin)}, {}, "",
       Line("JVOpki_Sign", {"s:" + Escaped(jvo_testkit::ReadFile(expired.certPem)), "s:hello", "b:65536"}), "", PKI_E_NOT_TIME_VALID,
       "This certificate or one of the certificates in the certificate chain is not time valid."},
      {"damaged PEM", {}, {}, "", Line("JVOpki_Sign", {"s:" + damagedBase64, "s:hello", "b:65536"}), "", PKI_E_BASE64_DECODING,
       "Base64 decoding error."},
      {"PIN cancelled: key generation", {jvo_testkit::PinAnswer::Cancel()}, {}, "", Line("JVOpki_KeyGenerate"), "",
       PKI_E_CANCELLED, "The action was cancelled."},
      {"PIN cancelled: request", {jvo_testkit::PinAnswer::Cancel()}, {}, Line("JVOpki_SetContainerName", {std::string("s:") + container}),
       Line("JVOpki_CreatePKCS10", {"b:65536"}), "", PKI_E_CANCELLED, "The action was cancelled."},
      {"PIN cancelled: signature", {jvo_testkit::PinAnswer::Cancel()}, {}, "",
       Line("JVOpki_Sign", {"s:" + pem, "s:hello", "b:65536"}), "", PKI_E_CANCELLED, "The action was cancelled."},
  };
  for (const auto& failure : failures) {
    env->Pin().SetAnswers(failure.pins);
    env->Card().SetBehaviour(kLabel, failure.card);
    RunOk({"cp", conf, dir->path() + "/in.conf"});
    std::string script = Start() + Line("JVOpki_GetPresentCardCSP", {"b:100"});
    for (const char* language : {"cs", "sk", "en"})
      script += Line("JVOpki_SetGUILanguage", {std::string("w:") + language}) + Line("JVOpki_SetError", {"s:"}) +
                failure.before + failure.call + failure.after + Line("JVOpki_GetError", {"b:65536"});
    const std::vector<Call> calls = Run(script);
    env->Card().ClearBehaviour(kLabel);
    std::vector<Call> results, texts;
    for (const Call& c : calls) {
      if (c.function + "\n" == failure.call.substr(0, failure.call.find('\t')) + "\n" ||
          failure.call.rfind(c.function + "\t", 0) == 0 || failure.call == c.function + "\n")
        results.push_back(c);
      if (c.function == "JVOpki_GetError") texts.push_back(c);
    }
    ASSERT_EQ(results.size(), 3u) << failure.name;
    ASSERT_EQ(texts.size(), 3u) << failure.name;
    std::set<std::string> seen;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(results[i].rc, failure.rc) << failure.name << " " << i;
      const std::string text = Unescaped(texts[i].text);
      EXPECT_FALSE(text.empty()) << failure.name << " " << i;
      seen.insert(text.substr(0, text.find('\n')));
    }
    EXPECT_EQ(seen.size(), 3u) << failure.name;  // three languages, three texts
    EXPECT_EQ(Unescaped(texts[2].text).substr(0, Unescaped(texts[2].text).find('\n')), failure.english) << failure.name;
  }
}

// A card module whose C_Initialize fails: the start reports the module's failure (its code and, in
// the text, the module and the function that failed), not a part of the product that is missing.
// A start refused as a busy service refuses it (CKR_GENERAL_ERROR, nothing kept) is tried again
// for the bound and then told that the card's service is busy.
TEST_F(CInterface, StartOverAModuleThatCannotStart) {
  env->Card().SetInitFails(CKR_GENERAL_ERROR);
  const std::vector<Call> busy =
      Run(Line("JVOpki_Initialize") + Line("JVOpki_GetError", {"b:4096"}), "", "", {{"JVO_CARD_TURN_WAIT_MS", "1000"}});
  ASSERT_EQ(busy.size(), 2u);
  EXPECT_EQ(busy[0].rc, PKI_E_SERVICE_BUSY);
  EXPECT_NE(Unescaped(busy[1].text).find("Služba modulu karty je zaneprázdněná jinými programy, nebo neběží."),
            std::string::npos)
      << Unescaped(busy[1].text);
  env->Card().SetInitFails(CKR_DEVICE_ERROR);
  const std::vector<Call> calls = Run(Line("JVOpki_Initialize") + Line("JVOpki_GetError", {"b:4096"}));
  env->Card().SetInitFails(CKR_OK);
  ASSERT_EQ(calls.size(), 2u);
  // The token library's CKR_DEVICE_ERROR, converted: the device behind the module is not there.
  EXPECT_EQ(calls[0].rc, PKI_E_NO_SMARTCARD);
  const std::string text = Unescaped(calls[1].text);
  for (const std::string& part : {"„" + jvo_testkit::TestCard::StandInModule() + "“", std::string("C_Initialize"),
                                  std::string("Došlo k problému s tokenem nebo slotem.")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.find("Knihovna není spuštěna."), std::string::npos) << text;
  // Started again once the module starts.
  EXPECT_EQ(Run(Line("JVOpki_Initialize"))[0].rc, 0);
}

namespace {

// A certificate object whose value is no certificate, written with the token library straight to
// SoftHSM2 (the tools refuse to write one).
void WriteDamagedCertificate(unsigned long slotId, const std::string& label, const std::string& idHex) {
  struct Answer {
    static int Pin(int, int, unsigned char** pin, unsigned long* length, unsigned char**, unsigned long*) {
      // A copy each call: the token library wipes it once used.
      static std::string text;
      text = kUserPin;
      *pin = reinterpret_cast<unsigned char*>(&text[0]);
      *length = text.size();
      return 0;
    }
    static void Pad(int, int, int) {}
  };
  JVOPKCS11_SetCallbacks(Answer::Pin, Answer::Pad);
  const std::string path = jvo_testkit::TestCard::SoftHsmModule();
  const std::wstring module(path.begin(), path.end());
  JVOPKCS11Lib::PKCS11Module softhsm(module.c_str());
  softhsm.Initialize();
  JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> slots = softhsm.GetSlots(1);
  for (unsigned long i = 0; i < slots.GetSize(); ++i) {
    JVOPKCS11Lib::Slot* slot = slots.GetAt(i);
    if (slot->GetSlotID() != slotId) continue;
    slot->Login(JVOPKCS11Lib::UserType::User);
    JVOPKCS11Lib::X509Certificate object;
    object.token.SetValue(1);
    const std::wstring wideLabel(label.begin(), label.end());
    object.label.SetValue(JVOPKCS11Lib::StlStringW(wideLabel.c_str()));
    std::vector<unsigned char> id;
    for (size_t at = 0; at + 1 < idHex.size(); at += 2) id.push_back(static_cast<unsigned char>(std::stoi(idHex.substr(at, 2), nullptr, 16)));
    object.id.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(id.data(), static_cast<unsigned long>(id.size())));
    object.subject.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(reinterpret_cast<const unsigned char*>("\x30\x00"), 2));
    static const char kValue[] = "certificate bytes that do not decode";
    object.value.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(reinterpret_cast<const unsigned char*>(kValue), sizeof kValue - 1));
    slot->CreateObject(&object);
    slot->Logout();
  }
  softhsm.Finalize();
  JVOPKCS11_SetCallbacks(JVOPKCS11Lib::defaultPINDialogCallback, JVOPKCS11Lib::defaultPINpadCallback);
}

}  // namespace

TEST_F(CInterface, BlankSlotAndDamagedObjectDoNotBlockTheCard) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-blank");
  const Signer signer = SeedSigner(*env, pki, "Kept Signer", "0f0f");
  const std::string pem = Escaped(jvo_testkit::ReadFile(signer.certPem));
  env->Card().ShowUninitializedSlots(true);  // the stand-in shows SoftHSM2's spare slot too
  // The spare slot alone, then a damaged certificate object as well; over the stand-in and over
  // SoftHSM2's own module. The signed text is its UTF-8 bytes as they are.
  const std::string kept = "kept \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd \xe2\x82\xac \xf0\x9f\x98\x80";
  for (const bool damaged : {false, true}) {
    if (damaged) WriteDamagedCertificate(slot, "damaged", "0bad");
    for (const std::string& module : {jvo_testkit::TestCard::StandInModule(), jvo_testkit::TestCard::SoftHsmModule()}) {
      SCOPED_TRACE(module + (damaged ? " with a damaged object" : ""));
      env->UseModule(module);
      env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
      const std::vector<Call> calls = Run(
          Start() + Line("JVOpki_SetError", {"s:"}) + Line("JVOpki_GetPresentCardCSP", {"b:100"}) +
          Line("JVOpki_GetError", {"b:65536"}) + Line("JVOpki_EnumCerts", {"i:0", "s:", "b:4096"}) +
          Line("JVOpki_EnumCerts", {"i:1", "s:", "b:4096"}) + Line("JVOpki_Sign", {"s:" + pem, "s:" + kept, "b:65536"}) +
          // Below the level the warning is not collected.
          Line("JVOpki_SetErrorLevel", {"i:6"}) + Line("JVOpki_SetError", {"s:"}) +
          Line("JVOpki_GetPresentCardCSP", {"b:100"}) + Line("JVOpki_GetError", {"b:65536"}));
      ASSERT_EQ(calls.size(), 12u);
      EXPECT_EQ(calls[3].rc, 0);
      const std::string warning = Unescaped(calls[4].text);
      EXPECT_EQ(warning.find("(MyError:5000000)") != std::string::npos, damaged) << warning;
      if (damaged) {
        EXPECT_NE(warning.find("objekt certifikatu preskocen"), std::string::npos) << warning;
        EXPECT_NE(warning.find("CKA_ID '0bad', CKA_LABEL 'damaged'"), std::string::npos) << warning;
      }
      EXPECT_EQ(calls[5].rc, 0);
      EXPECT_EQ(calls[5].text.rfind("Kept Signer [", 0), 0u) << calls[5].text;
      EXPECT_EQ(calls[6].text, "");  // one certificate listed
      ASSERT_EQ(calls[7].rc, 0);
      EXPECT_EQ(VerifiedContent(Unescaped(calls[7].text), signer.chain, dir->path()), kept);
      EXPECT_EQ(calls[10].rc, 0);
      EXPECT_EQ(calls[11].text.find("preskocen"), std::string::npos) << calls[11].text;
    }
  }
  env->UseModule();
  env->Card().ShowUninitializedSlots(false);
}

TEST_F(CInterface, KeptSignerIsNotTrustedAfterTheCardChanged) {
  // A first signature keeps where its key lies; between it and the second the card changes under
  // the same slot: another holder's key under the signer's id, the signer's certificate gone with
  // its key or still there (the key replaced); or another card (another serial number) with the
  // signer's key under the same id but without the certificate. No signature may come from a key
  // that is not the certificate's, nor from the place kept on the card before.
  struct Case {
    const char* name;
    const char* id;
    bool certificateStays;
    bool keyStays;       // the signer's key stays: no other holder's key is written
    const char* serial;  // the card's serial number after the change; null: the same card
    long refused;
    bool keptPlaceTried;  // the second signature logs in to try the kept place
  };
  // The certificate no longer on the card; no key on it that serves the certificate.
  const Case cases[] = {{"certificate and key gone", "5a5a", false, false, nullptr, PKI_E_SIGNER_KEY_C, true},
                        {"key replaced", "5b5b", true, false, nullptr, PKI_E_SIGNER_KEY_C, true},
                        {"another card", "5c5c", false, true, "5c5c5c5c5c5c5c5c", PKI_E_SIGNER_KEY_C, false}};
  jvo_testkit::TestPki pki(dir->path() + "/pki-swap");
  jvo_testkit::CertSpec spec;
  spec.subject = "/CN=Other Holder";
  const jvo_testkit::PkiCert& other = pki.Issue("Other Holder", spec);
  env->Card().StartTrace();
  const std::string conf = env->Card().StandInConf();
  const std::string trace = env->Card().Dir() + "/trace.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signer signer = SeedSigner(*env, pki, std::string("Swap Signer ") + c.id, c.id);
    const std::string pem = Escaped(jvo_testkit::ReadFile(signer.certPem));
    std::string swap = "export JVO_TESTCARD_PIN=" + std::string(kUserPin) + "\nt() { pkcs11-tool --module " +
                       jvo_testkit::TestCard::SoftHsmModule() + " --token-label '" + kLabel +
                       "' --login --pin env:JVO_TESTCARD_PIN \"$@\" >/dev/null || exit 1; }\n";
    for (const char* type : {"privkey", "pubkey", "cert"})
      if (!(std::string(type) == "cert" ? c.certificateStays : c.keyStays))
        swap += std::string("t --delete-object --type ") + type + " --id " + c.id + "\n";
    if (!c.keyStays) swap += "t --write-object '" + other.keyDer + "' --type privkey --id " + c.id + " --label other\n";
    if (c.serial) {
      // The stand-in's settings with the other serial number put in place.
      jvo_testkit::CardBehaviour changed;
      changed.serial = c.serial;
      env->Card().SetBehaviour(kLabel, changed);
      RunOk({"cp", conf, dir->path() + "/changed.conf"});
      env->Card().ClearBehaviour(kLabel);
      swap += "cp " + dir->path() + "/changed.conf " + conf + ".new && mv " + conf + ".new " + conf + "\n";
    }
    swap += "echo CHANGED >> " + trace + "\n";
    jvo_testkit::WriteFile(dir->path() + "/swap.sh", swap);
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    env->Card().ClearTrace();
    const std::vector<Call> calls =
        Run(Start() + Line("JVOpki_GetPresentCardCSP", {"b:100"}) + Line("JVOpki_Sign", {"s:" + pem, "s:before", "b:65536"}) +
            Line("run", {"sh " + dir->path() + "/swap.sh"}) + Line("JVOpki_Sign", {"s:" + pem, "s:after", "b:65536"}));
    env->Card().ClearBehaviour(kLabel);
    ASSERT_EQ(calls.size(), 5u);
    ASSERT_EQ(calls[3].rc, 0);
    EXPECT_EQ(VerifiedContent(Unescaped(calls[3].text), signer.chain, dir->path()), "before");
    // No signature: the answer of the card's certificate list (loaded before the change) without
    // a kept signer.
    EXPECT_EQ(calls[4].rc, c.refused);
    EXPECT_EQ(calls[4].text, "untouched");
    const std::vector<std::string> lines = env->Card().Trace();
    const auto changedAt = std::find(lines.begin(), lines.end(), "CHANGED");
    ASSERT_NE(changedAt, lines.end());
    const bool loggedIn = std::any_of(changedAt, lines.end(), [](const std::string& line) {
      return line.rfind("C_Login ", 0) == 0;
    });
    EXPECT_EQ(loggedIn, c.keptPlaceTried);
  }
}

TEST_F(CInterface, EnrolmentTellsWhatItDid) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-enrol");
  const jvo_testkit::PkiCert& ca = pki.Intermediate();
  const auto boxes = [&] {
    int n = 0;
    for (const std::string& c : env->Dialogs().Calls()) n += c.rfind("MessageBox", 0) == 0;
    return n;
  };
  const auto install = [&](const std::string& issued, const std::string& containers) {
    return Json2(R"({"Method": "InstallCert", "IN": {"X509PEM": )" + JsonText(issued) + R"(, "CaCMF": )" +
                 JsonText(containers) + "}}") +
           Line("JVOpki_GetError", {"b:65536"});
  };

  // No key waits for a certificate: PKI_E_KEY_CERTIFICATE_NOT_FOUND, and no box.
  env->Dialogs().ClearCalls();
  const std::vector<Call> none = Run(Start() + Line("JVOpki_SetError", {"s:"}) + install("", "") +
                                     Line("JVOpki_EnrollX509", {"s:NULL", "s:NULL", "i:0"}));
  ASSERT_EQ(none.size(), 7u);
  EXPECT_EQ(none[4].rc, PKI_E_KEY_CERTIFICATE_NOT_FOUND);
  EXPECT_EQ(none[6].rc, PKI_E_KEY_CERTIFICATE_NOT_FOUND);
  EXPECT_EQ(boxes(), 0);

  // Two key pairs without certificates; their certificates from the CA.
  std::string issued[2];
  const char* const names[] = {"enrol-a", "enrol-b"};
  for (int i = 0; i < 2; ++i) {
    const jvo_testkit::KeyFiles key = pki.Key(names[i]);
    env->Card().Import(kLabel, kUserPin, "privkey", key.der, i == 0 ? "a1" : "b1", names[i]);
    env->Card().Import(kLabel, kUserPin, "pubkey", key.publicDer, i == 0 ? "a1" : "b1", names[i]);
    jvo_testkit::CertSpec spec;
    spec.subject = std::string("/CN=") + names[i];
    spec.key = names[i];
    issued[i] = jvo_testkit::ReadFile(pki.Issue(names[i], spec).certPem);
  }
  // The CA's container signed with the authority's key, and with a stranger's.
  const std::string keyFile = jvo::locations::CmfKeyFile();
  RunOk({"mkdir", "-p", keyFile.substr(0, keyFile.rfind('/'))});
  const jvo_testkit::KeyFiles authority = pki.Key("cmf-authority");
  const auto container = [&](const std::string& signingKey) {
    RunOk({"openssl", "dgst", "-sha1", "-sign", signingKey, "-out", dir->path() + "/cmf.sig", ca.certDer});
    const std::string sig = jvo_testkit::ReadFile(dir->path() + "/cmf.sig");
    std::string length(4, '\0');
    length[0] = static_cast<char>(sig.size() & 0xFF);
    length[1] = static_cast<char>(sig.size() >> 8);
    jvo_testkit::WriteFile(dir->path() + "/c.cmf", "JVOCMF" + length + sig + jvo_testkit::ReadFile(ca.certDer));
    return "-----BEGIN CMF-----\n" + RunOk({"base64", "-w", "64", dir->path() + "/c.cmf"}).out + "-----END CMF-----\n";
  };
  const std::string signedRight = container(authority.pem), signedWrong = container(pki.Key("stranger").pem);
  const auto caCertificates = [&] {
    return ObjectBlocks(env->Card().Tool({"--token-label", kLabel, "--list-objects", "--type", "cert"},
                                         jvo_testkit::TestCard::StandInModule()).out);
  };

  // Nothing to install: 0, and no box claims anything.
  env->Dialogs().ClearCalls();
  const std::vector<Call> nothing = Run(Start() + install("", ""));
  ASSERT_EQ(nothing.size(), 5u);
  EXPECT_EQ(nothing[3].rc, 0);
  EXPECT_EQ(boxes(), 0);

  // The user certificate is installed; the CA's is not (its container fails its signature, or no
  // key checks it): 0 with a warning at level 5 that says so and why.
  RunOk({"cp", authority.publicPem, keyFile});
  env->Dialogs().ClearCalls();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> wrong = Run(Start() + Line("JVOpki_SetError", {"s:"}) + install(issued[0], signedWrong));
  ASSERT_EQ(wrong.size(), 6u);
  EXPECT_EQ(wrong[4].rc, 0);
  const std::string wrongText = Unescaped(wrong[5].text);
  EXPECT_NE(wrongText.find("(MyError:5000003) (LastError:"), std::string::npos) << wrongText;
  EXPECT_NE(wrongText.find("CA certifikat z kontejneru CMF c. 1 nebyl nainstalovan: podpis kontejneru neni platny"),
            std::string::npos) << wrongText;
  EXPECT_EQ(boxes(), 1);
  RunOk({"rm", keyFile});
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> noKey = Run(Start() + Line("JVOpki_SetError", {"s:"}) + install(issued[1], signedRight));
  ASSERT_EQ(noKey.size(), 6u);
  EXPECT_EQ(noKey[4].rc, 0);
  const std::string noKeyText = Unescaped(noKey[5].text);
  EXPECT_NE(noKeyText.find("(MyError:5000004) (LastError:"), std::string::npos) << noKeyText;
  EXPECT_NE(noKeyText.find("klic pro overeni kontejneru nelze nacist ('" + keyFile + "')"), std::string::npos) << noKeyText;
  const std::vector<std::string> certificates = caCertificates();
  EXPECT_EQ(CountBlocks(certificates, "CN=enrol-a\n"), 1);
  EXPECT_EQ(CountBlocks(certificates, "CN=enrol-b\n"), 1);
  EXPECT_EQ(CountBlocks(certificates, "CN=" + std::string("JVO Test Issuing CA") + "\n"), 0);
}

TEST_F(CInterface, KeyPairsWorkOnAStandardModule) {
  // SoftHSM2's own module in the settings file: it leaves CKA_ID empty.
  env->UseModule(jvo_testkit::TestCard::SoftHsmModule());
  jvo_testkit::TestPki pki(dir->path() + "/pki-standard");
  const jvo_testkit::PkiCert& ca = pki.Intermediate();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> made = Run(
      Start() + Line("JVOpki_SetKeySpec", {"i:2"}) + Line("JVOpki_SetContainerName", {"s:first"}) +
      Line("JVOpki_KeyGenerate") + Line("JVOpki_GetContainerName", {"b:200"}) +
      Line("JVOpki_AddSubjectAttribute", {"s:CN", "s:Standard Holder"}) + Line("JVOpki_CreatePKCS10", {"b:65536"}) +
      Line("JVOpki_SetContainerName", {"s:second"}) + Line("JVOpki_KeyGenerate") +
      Line("JVOpki_GetContainerName", {"b:200"}));
  ASSERT_EQ(made.size(), 11u);
  EXPECT_EQ(made[4].rc, 0);
  EXPECT_EQ(made[7].rc, 0);
  EXPECT_EQ(made[9].rc, 0);  // a second pair: no clash of empty identifiers
  const std::string first = made[5].text, second = made[10].text;
  ASSERT_NE(first.find("-id_"), std::string::npos) << first;
  const std::string firstId = first.substr(first.find("-id_") + 4), secondId = second.substr(second.find("-id_") + 4);
  EXPECT_EQ(firstId.size(), 40u);
  EXPECT_NE(firstId, secondId);

  // The request verifies and carries the card's key; the CA issues it.
  const std::string request = dir->path() + "/standard.req";
  jvo_testkit::WriteFile(request, PemRequest(Unescaped(made[7].text)));
  const jvo_testkit::CommandResult verified = RunCommand({"openssl", "req", "-in", request, "-verify", "-noout"});
  EXPECT_NE(verified.err.find("verify OK"), std::string::npos) << verified.err;
  const std::string issued = IssueForSigning(request, ca, "0x5151", dir->path(), "standard");

  // Installed beside its key, then signing with it.
  const std::vector<Call> used = Run(
      Start() + Json2(R"({"Method": "InstallCert", "IN": {"X509PEM": )" + JsonText(issued) + R"(, "CaCMF": ""}})") +
      Line("JVOpki_GetPresentCardCSP", {"b:100"}) +
      Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(issued) + R"(, "Data": "standard"}})"));
  ASSERT_EQ(used.size(), 7u);
  EXPECT_EQ(used[3].rc, 0);
  EXPECT_EQ(used[4].rc, 0);
  ASSERT_EQ(used[6].rc, 0);
  EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(used[6].text), ".Data"), pki.ChainPem("intermediate", true), dir->path()),
            "standard");

  // pkcs11-tool: two pairs, each key and the certificate under one identifier, the SHA-1 of the
  // public key's modulus.
  const std::vector<std::string> objects = ObjectBlocks(env->Card().Objects(kLabel, kUserPin));
  EXPECT_EQ(CountBlocks(objects, "Private Key Object"), 2);
  EXPECT_EQ(CountBlocks(objects, "Public Key Object"), 2);
  for (const std::string& id : {firstId, secondId}) {
    EXPECT_EQ(CountBlocks(objects, "Private Key Object", "ID:         " + id + "\n"), 1) << id;
    EXPECT_EQ(CountBlocks(objects, "Public Key Object", "ID:         " + id + "\n"), 1) << id;
  }
  EXPECT_EQ(CountBlocks(objects, "Certificate Object", "ID:         " + firstId + "\n"), 1);
  const std::string modulus = RunOk({"openssl", "req", "-in", request, "-noout", "-modulus"}).out;
  jvo_testkit::WriteFile(dir->path() + "/n.hex", modulus.substr(8, modulus.size() - 9));
  RunOk({"sh", "-c", "xxd -r -p \"$1\" > \"$2\"", "sh", dir->path() + "/n.hex", dir->path() + "/n.bin"});
  EXPECT_EQ(RunOk({"openssl", "dgst", "-sha1", "-r", dir->path() + "/n.bin"}).out.substr(0, 40), firstId);
  env->UseModule();
}

namespace {

// The objects pkcs11-tool lists (logged in), as a set of blocks: what is on the card, whatever
// the order SoftHSM2 lists them in.
std::multiset<std::string> CardObjects(const jvo_testkit::TestCard& card) {
  const std::vector<std::string> blocks = ObjectBlocks(card.Objects(kLabel, kUserPin));
  return std::multiset<std::string>(blocks.begin(), blocks.end());
}

// What is on the card now and was not before.
std::vector<std::string> Added(const std::multiset<std::string>& before, const std::multiset<std::string>& now) {
  std::vector<std::string> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

int CallsOf(const jvo_testkit::TestCard& card, const std::string& function) {
  int n = 0;
  for (const std::string& line : card.Calls()) n += line.rfind(function + " ", 0) == 0;
  return n;
}

// JSON CreateKey of a 1024-bit signature key and its CreateRequest, then the key's name.
std::string CreateKeyAndRequest(const std::string& name) {
  return Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": ")" + name +
               R"(", "GenKeyFlag": 67108864, "KeySpec": 2}})") +
         Line("JVOpki_GetContainerName", {"b:200"}) +
         Json2(R"({"Method": "CreateRequest", "IN": {"Subject": [{"OID": "2.5.4.3", "Data": ")" + name +
               R"(", "DataType": 12}]}})");
}

// The SHA-1 of the RSA modulus openssl prints ("Modulus=HEX"), in lowercase hex.
std::string Sha1OfModulus(const std::string& modulus, const std::string& folder) {
  jvo_testkit::WriteFile(folder + "/n.hex", modulus.substr(8, modulus.size() - 9));
  RunOk({"sh", "-c", "xxd -r -p \"$1\" > \"$2\"", "sh", folder + "/n.hex", folder + "/n.bin"});
  return RunOk({"openssl", "dgst", "-sha1", "-r", folder + "/n.bin"}).out.substr(0, 40);
}

// The same for a request.
std::string ModulusId(const std::string& request, const std::string& folder) {
  jvo_testkit::WriteFile(folder + "/modulus.req", request);
  return Sha1OfModulus(RunOk({"openssl", "req", "-in", folder + "/modulus.req", "-noout", "-modulus"}).out, folder);
}

}  // namespace

// Whether the machine holds the TPM stack; a test without it is skipped, where a part is not
// installed (CI installs them all, so there it fails).
#define JVO_REQUIRE_TPM()                                                                            \
  do {                                                                                               \
    const std::string missing = jvo_testkit::TpmToken::Missing();                                     \
    if (!missing.empty()) {                                                                          \
      if (std::getenv("CI")) FAIL() << "the TPM stack is incomplete; missing: " << missing;          \
      GTEST_SKIP() << "the TPM stack is incomplete; missing: " << missing;                           \
    }                                                                                                \
  } while (0)

// Enrolment through JSON as a holder makes it, on the laptop's TPM (tpm2-pkcs11 over swtpm) and on
// SoftHSM2's own module: a 2048-bit signature key (CreateKey), its request (CreateRequest: openssl
// verifies it, the CA issues it), the certificate beside its key (InstallCert), and a signature
// with it (CreateSign: openssl verifies it against the chain). tpm2-pkcs11 refuses the whole
// template of a signature key (its usages set false: CKR_GENERAL_ERROR), so the pair is made with
// the smaller one, which the error text notes; SoftHSM2 takes the whole one.
TEST_F(CInterface, EnrolmentOnTheTpmAndOnSoftHsm) {
  JVO_REQUIRE_TPM();
  const std::string tpmLabel = "TPM Card";
  std::unique_ptr<jvo_testkit::TpmToken> tpm;
  try {
    tpm.reset(new jvo_testkit::TpmToken(tpmLabel, kUserPin, kSoPin));
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  jvo_testkit::TestPki pki(dir->path() + "/pki-tpm");
  const jvo_testkit::PkiCert& ca = pki.Intermediate();
  const struct {
    const char* name;
    std::string module;
    std::function<std::string()> objects;  // pkcs11-tool's listing, logged in
    bool smaller;                           // the module takes the smaller template only
  } cases[] = {
      {"the TPM", jvo_testkit::TpmToken::Module(),
       [&] {
         std::vector<std::string> args = tpm->Login();
         args.push_back("--list-objects");
         return tpm->Tool(args).out;
       },
       true},
      {"SoftHSM2", jvo_testkit::TestCard::SoftHsmModule(), [&] { return env->Card().Objects(kLabel, kUserPin); }, false},
  };
  const std::string note =
      "Karta odmitla pozadovany par klicu (CKM_RSA_PKCS_KEY_PAIR_GEN: CKR_GENERAL_ERROR (0x5)); vytvoren s mensi sablonou";
  int serial = 0x7101;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env->UseModule(c.module);
    const std::string name = std::string("enrolled on ") + c.name;
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    const std::vector<Call> made =
        Run(Start() + Line("JVOpki_SetError", {"s:"}) +
            Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": ")" + name +
                  R"(", "GenKeyFlag": 134217728, "KeySpec": 2}})") +
            Line("JVOpki_GetContainerName", {"b:200"}) +
            Json2(R"({"Method": "CreateRequest", "IN": {"Subject": [{"OID": "2.5.4.3", "Data": ")" + name +
                  R"(", "DataType": 12}]}})") +
            Line("JVOpki_GetError", {"b:65536"}));
    ASSERT_EQ(made.size(), 9u);
    ASSERT_EQ(made[4].rc, 0) << Unescaped(made[8].text);
    ASSERT_EQ(made[7].rc, 0) << Unescaped(made[8].text);
    EXPECT_EQ(Unescaped(made[8].text).find(note) != std::string::npos, c.smaller) << Unescaped(made[8].text);
    const std::string key = made[5].text;
    ASSERT_NE(key.find("-id_"), std::string::npos) << key;
    const std::string id = key.substr(key.find("-id_") + 4);

    const std::string request = dir->path() + "/tpm-enrolment.req";
    jvo_testkit::WriteFile(request, PemRequest(JqRaw(Unescaped(made[7].text), ".PKCS10")));
    const jvo_testkit::CommandResult verified = RunCommand({"openssl", "req", "-in", request, "-verify", "-noout", "-text"});
    EXPECT_NE(verified.err.find("verify OK"), std::string::npos) << verified.err;
    EXPECT_NE(verified.out.find("Public-Key: (2048 bit)"), std::string::npos) << verified.out;
    const std::string issued = IssueForSigning(request, ca, std::to_string(serial++), dir->path(), "tpm-enrolment");

    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    const std::vector<Call> used = Run(
        Start() + Json2(R"({"Method": "InstallCert", "IN": {"X509PEM": )" + JsonText(issued) + R"(, "CaCMF": ""}})") +
        Line("JVOpki_GetPresentCardCSP", {"b:100"}) +
        Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(issued) + R"(, "Data": ")" + name + R"("}})"));
    ASSERT_EQ(used.size(), 7u);
    EXPECT_EQ(used[3].rc, 0);
    EXPECT_EQ(used[4].rc, 0);
    ASSERT_EQ(used[6].rc, 0);
    EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(used[6].text), ".Data"), pki.ChainPem("intermediate", true), dir->path()),
              name);
    // The pair and the certificate under one identifier, on the token.
    const std::vector<std::string> objects = ObjectBlocks(c.objects());
    for (const char* kind : {"Private Key Object; RSA", "Public Key Object; RSA 2048 bits", "Certificate Object"})
      EXPECT_EQ(CountBlocks(objects, kind, "ID:         " + id + "\n"), 1) << kind;
  }
  env->UseModule();
}

// JSON signatures with the key in the TPM while the TPM is killed and started again, under the one
// process that keeps the library (as a browser's host does): with the TPM gone each request
// answers that no card is there, and once it is back the next request signs (openssl verifies
// it), one confirmation and one PIN prompt each, also after the TPM was killed and started again
// between two requests.
TEST_F(CInterface, JsonSignaturesWhileTheTpmIsKilledAndStartedAgain) {
  JVO_REQUIRE_TPM();
  std::unique_ptr<jvo_testkit::TpmToken> tpm;
  jvo_testkit::TestPki pki(dir->path() + "/pki-tpm-killed");
  const jvo_testkit::PkiCert& holder = pki.EndEntity("tpm-holder", "/C=CZ/CN=TPM Holder");
  try {
    tpm.reset(new jvo_testkit::TpmToken("TPM Card", kUserPin, kSoPin));
    tpm->Import(holder, "0123", "holder");
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  env->UseModule(jvo_testkit::TpmToken::Module());
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Plain = long (*)();
  using Json = long (*)(const char*, char*, int*);
  const auto initialize = reinterpret_cast<Plain>(dlsym(handle, "JVOpki_Initialize"));
  const auto uninitialize = reinterpret_cast<Plain>(dlsym(handle, "JVOpki_UnInitialize"));
  const auto json = reinterpret_cast<Json>(dlsym(handle, "JVOpki_ProcessJSON"));
  ASSERT_TRUE(initialize && uninitialize && json);
  const std::string chain = pki.ChainPem("tpm-holder", true);
  int n = 0;
  auto sign = [&]() -> long {
    const std::string data = "with the TPM " + std::to_string(++n);
    const std::string request = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                                JsonText(jvo_testkit::ReadFile(holder.certPem)) + R"(, "Data": ")" + data + R"("}})";
    int size = 0;
    long rc = json(request.c_str(), nullptr, &size);
    if (rc != 0) return rc;
    std::vector<char> buffer(static_cast<size_t>(size));
    rc = json(request.c_str(), buffer.data(), &size);
    if (rc == 0) {
      EXPECT_EQ(VerifiedContent(JqRaw(buffer.data(), ".Data"), chain, dir->path()), data);
    }
    return rc;
  };
  auto prompts = [&] {
    int count = 0;
    for (const std::string& c : env->Pin().Calls()) count += c.rfind("PINDialogP", 0) == 0;
    return count;
  };
  // The module that did not start is tried again a second later, and then further apart: until
  // then a request answers that no card is there, without a PIN prompt.
  auto signOnceTried = [&]() -> long {
    long rc = PKI_E_NO_SMARTCARD;
    for (int tries = 0; tries < 40 && rc == PKI_E_NO_SMARTCARD; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      rc = sign();
    }
    return rc;
  };
  ASSERT_EQ(initialize(), 0);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const auto tpmStep = [](std::function<void()> action) {
    return [action] {
      action();
      return 0L;
    };
  };
  const struct {
    const char* name;
    std::function<long()> run;
    long expected;
    int prompts;
    bool tpm;  // on the test's thread, whose processes the TPM's are (they end with it)
  } steps[] = {
      {"CreateSign", sign, 0, 1, false},
      {"the TPM killed", tpmStep([&] { tpm->Kill(); }), 0, 0, true},
      {"CreateSign", sign, PKI_E_NO_SMARTCARD, 1, false},  // the PIN is asked for; the login fails
      {"CreateSign again", sign, PKI_E_NO_SMARTCARD, 0, false},
      {"the TPM started again", tpmStep([&] { tpm->Start(); }), 0, 0, true},
      {"CreateSign", signOnceTried, 0, 1, false},
      {"CreateSign again", sign, 0, 1, false},
      {"the TPM killed and started again", tpmStep([&] { tpm->Kill(); tpm->Start(); }), 0, 0, true},
      {"CreateSign", sign, 0, 1, false},
  };
  int expected = prompts();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    long rc = -1;
    if (step.tpm) {
      rc = step.run();
    } else {
      jvo_testkit::WithinSeconds(120, std::string("a JSON signature: ") + step.name, [&] { rc = step.run(); });
    }
    EXPECT_EQ(rc, step.expected) << std::hex << rc << "\n" << tpm->Log();
    expected += step.prompts;
    EXPECT_EQ(prompts(), expected);
  }
  EXPECT_EQ(uninitialize(), 0);  // the library stays loaded, as a caller's would
  env->UseModule();
}

// One C_GenerateKeyPair for a key pair, on the card's module (which names the pair) and on a
// standard module (the identifiers are set on that pair: the SHA-1 of the modulus); the request
// carries the pair's key and the card holds that pair alone.
TEST_F(CInterface, KeyPairIsGeneratedOnceOnAnyModule) {
  struct Case {
    const char* name;
    std::string module;
    bool moduleNamesIt;
  };
  const Case cases[] = {{"the card's module", jvo_testkit::TestCard::StandInModule(), true},
                        {"a standard module", jvo_testkit::TestCard::StandardStandInModule(), false}};
  jvo_testkit::TestCard& card = env->Card();
  card.StartTrace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env->UseModule(c.module);
    const std::multiset<std::string> before = CardObjects(card);
    const std::string label = std::string("once ") + (c.moduleNamesIt ? "card" : "standard");
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    card.ClearTrace();
    const std::vector<Call> made = Run(Start() + CreateKeyAndRequest(label));
    ASSERT_EQ(made.size(), 7u);
    ASSERT_EQ(made[3].rc, 0);
    ASSERT_EQ(made[6].rc, 0);
    EXPECT_EQ(CallsOf(card, "C_GenerateKeyPair"), 1);
    EXPECT_EQ(CallsOf(card, "C_DestroyObject"), 0);
    EXPECT_EQ(CallsOf(card, "C_SetAttributeValue"), c.moduleNamesIt ? 0 : 2);

    const std::string name = made[4].text;
    ASSERT_NE(name.find("-id_"), std::string::npos) << name;
    const std::string id = name.substr(name.find("-id_") + 4);
    const std::vector<std::string> added = Added(before, CardObjects(card));
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(CountBlocks(added, "Private Key Object; RSA", "ID:         " + id + "\n"), 1);
    EXPECT_EQ(CountBlocks(added, "Public Key Object; RSA 1024 bits", "ID:         " + id + "\n"), 1);
    EXPECT_EQ(CountBlocks(added, "label:      " + label + "\n"), 2);
    const std::string request = PemRequest(JqRaw(Unescaped(made[6].text), ".PKCS10"));
    if (!c.moduleNamesIt) {
      EXPECT_EQ(id, ModulusId(request, dir->path()));
    }
    jvo_testkit::WriteFile(dir->path() + "/once.req", request);
    card.Tool({"--token-label", kLabel, "--read-object", "--type", "pubkey", "--id", id, "-o", dir->path() + "/once.pub"});
    EXPECT_EQ(RunOk({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", dir->path() + "/once.pub"}).out,
              RunOk({"openssl", "req", "-in", dir->path() + "/once.req", "-pubkey", "-noout"}).out);
  }
  env->UseModule();

  // The card's module that leaves its pair without an identifier and not modifiable: no way to
  // name that pair, which goes, and the next one is made as on a standard module; so are the
  // module's pairs from then on, until the library starts again (with another module, or this
  // one naming its pairs).
  const std::string conf = card.StandInConf(), naming = dir->path() + "/naming.conf";
  card.SetChoosesIds(-1);
  RunOk({"cp", conf, naming});
  card.SetChoosesIds(0);
  const std::multiset<std::string> before = CardObjects(card);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin), jvo_testkit::PinAnswer::Pin(kUserPin),
                         jvo_testkit::PinAnswer::Pin(kUserPin)});
  const auto createKey = [](const std::string& name) {
    return Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": ")" + name +
                 R"(", "GenKeyFlag": 67108864, "KeySpec": 2}})");
  };
  card.ClearTrace();
  const std::vector<Call> made =
      Run(Start() + createKey("unnamed 1") + createKey("unnamed 2") + Line("JVOpki_UnInitialize") +
          Line("run", {"cp " + naming + " " + conf + ".new && mv " + conf + ".new " + conf}) + Start() +
          createKey("named"));
  card.SetChoosesIds(-1);
  ASSERT_EQ(made.size(), 11u);
  EXPECT_EQ(made[3].rc, 0);
  EXPECT_EQ(made[5].rc, 0);
  EXPECT_EQ(made[10].rc, 0);
  EXPECT_EQ(CallsOf(card, "C_GenerateKeyPair"), 4);  // 2 + 1 + 1
  EXPECT_EQ(CallsOf(card, "C_DestroyObject"), 2);
  EXPECT_EQ(CallsOf(card, "C_SetAttributeValue"), 4);  // none on the pair the module named
  const std::vector<std::string> added = Added(before, CardObjects(card));
  EXPECT_EQ(added.size(), 6u);
  for (const char* label : {"unnamed 1", "unnamed 2", "named"})
    EXPECT_EQ(CountBlocks(added, "label:      " + std::string(label) + "\n", "ID:         "), 2) << label;
}

// A module that refuses the whole template of a key pair (an attribute value, attributes that do
// not go together, or a general error, as tpm2-pkcs11 answers usages set false) gets the smaller
// one once: the pair is made (as pkcs11-tool lists it: the signature key's usages are the
// module's own then), and the error text names the mechanism and the module's answer. A module
// that refuses both answers a code of its own, the text names both answers, and the card holds no
// key of it; another refusal is not asked again.
TEST_F(CInterface, KeyPairTemplatesAModuleRefuses) {
  jvo_testkit::TestCard& card = env->Card();
  env->UseModule(jvo_testkit::TestCard::StandardStandInModule());
  card.StartTrace();
  // The whole road, or (refused) the key generation alone, as a host whose size query fails asks.
  const auto generate = [&](const std::string& name, const jvo_testkit::CardBehaviour& behaviour, bool whole) {
    card.SetBehaviour(kLabel, behaviour);
    card.ClearTrace();
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    const std::string createKey = R"({"Method": "CreateKey", "IN": {"ContainerName": ")" + name +
                                  R"(", "GenKeyFlag": 67108864, "KeySpec": 2}})";
    const std::vector<Call> calls =
        Run(Start() + Line("JVOpki_SetError", {"s:"}) +
            (whole ? CreateKeyAndRequest(name) : Line("JVOpki_ProcessJSON", {"s:" + Escaped(createKey), "b:NULL:0"})) +
            Line("JVOpki_GetError", {"b:65536"}));
    card.ClearBehaviour(kLabel);
    return calls;
  };
  const struct {
    unsigned long rv;
    const char* answer;
  } refusals[] = {{0x13, "CKR_ATTRIBUTE_VALUE_INVALID (0x13)"},
                  {0xD1, "CKR_TEMPLATE_INCONSISTENT (0xd1)"},
                  {0x5, "CKR_GENERAL_ERROR (0x5)"}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.answer);
    jvo_testkit::CardBehaviour once;
    once.fails["C_GenerateKeyPair"] = r.rv;
    once.Then(jvo_testkit::CardBehaviour(), "C_GenerateKeyPair", 1, true);
    const std::multiset<std::string> before = CardObjects(card);
    const std::string name = std::string("smaller ") + r.answer;
    const std::vector<Call> made = generate(name, once, true);
    ASSERT_EQ(made.size(), 9u);
    EXPECT_EQ(made[4].rc, 0);
    EXPECT_EQ(made[7].rc, 0);
    EXPECT_EQ(CallsOf(card, "C_GenerateKeyPair"), 2);
    EXPECT_NE(Unescaped(made[8].text)
                  .find(std::string("Karta odmitla pozadovany par klicu (CKM_RSA_PKCS_KEY_PAIR_GEN: ") + r.answer +
                        "); vytvoren s mensi sablonou"),
              std::string::npos)
        << Unescaped(made[8].text);
    const std::vector<std::string> added = Added(before, CardObjects(card));
    ASSERT_EQ(added.size(), 2u);
    // SoftHSM2 makes a key without said usages one that also decrypts.
    EXPECT_EQ(CountBlocks(added, "Private Key Object; RSA", "Usage:      decrypt, sign"), 1) << added[0] << added[1];
  }

  // Both refused: a code of its own, both answers named, nothing on the card.
  jvo_testkit::CardBehaviour refusing;
  refusing.fails["C_GenerateKeyPair"] = 0xD1;
  std::multiset<std::string> before = CardObjects(card);
  const std::vector<Call> refused = generate("refused", refusing, false);
  ASSERT_EQ(refused.size(), 5u);
  EXPECT_EQ(refused[3].rc, PKI_E_KEY_PAIR_REFUSED);
  EXPECT_EQ(CallsOf(card, "C_GenerateKeyPair"), 2);
  EXPECT_NE(Unescaped(refused[4].text)
                .find("Karta odmitla vytvorit par klicu (CKM_RSA_PKCS_KEY_PAIR_GEN): CKR_TEMPLATE_INCONSISTENT (0xd1), "
                      "s mensi sablonou CKR_TEMPLATE_INCONSISTENT (0xd1)"),
            std::string::npos)
      << Unescaped(refused[4].text);
  EXPECT_TRUE(Added(before, CardObjects(card)).empty());

  // Another refusal (a key size the card does not make) is its own answer, asked once.
  jvo_testkit::CardBehaviour tooLong;
  tooLong.fails["C_GenerateKeyPair"] = 0x62;  // CKR_KEY_SIZE_RANGE
  before = CardObjects(card);
  const std::vector<Call> size = generate("too long", tooLong, false);
  ASSERT_EQ(size.size(), 5u);
  EXPECT_EQ(size[3].rc, PKI_E_INTERNAL);
  EXPECT_EQ(CallsOf(card, "C_GenerateKeyPair"), 1);
  EXPECT_TRUE(Added(before, CardObjects(card)).empty());
  env->UseModule();
}

// Whatever fails in a key generation, the answer is a code and the card holds no key of it: what
// the card refuses to remove, or keeps because it was pulled while the identifiers were written,
// the next generation on the card removes (and nothing the holder made, a pair without identifiers
// among them), so that the same name can be asked for again. Only a pair the card's own module
// made not modifiable and left without an identifier, and then refused to remove, stays.
TEST_F(CInterface, FailedKeyGenerationLeavesNoKey) {
  jvo_testkit::TestCard& card = env->Card();
  jvo_testkit::TestPki pki(dir->path() + "/pki-failed");
  const jvo_testkit::KeyFiles holder = pki.Key("holder");
  card.Import(kLabel, kUserPin, "privkey", holder.der, "", "holder");
  card.Import(kLabel, kUserPin, "pubkey", holder.publicDer, "", "holder");
  const auto changing = [](const std::string& function, unsigned nth, const jvo_testkit::CardBehaviour& then) {
    jvo_testkit::CardBehaviour b;
    b.Then(then, function, nth);
    return b;
  };
  const auto failing = [&changing](const std::string& function, unsigned nth, unsigned long rv) {
    jvo_testkit::CardBehaviour fault;
    fault.fails[function] = rv;
    return changing(function, nth, fault);
  };
  jvo_testkit::CardBehaviour removed, reinserted, refusing;
  removed.removed = true;
  reinserted.reinserted = 1;
  // The card refuses (CKR_FUNCTION_FAILED); a CKR_DEVICE_ERROR says that the card went.
  refusing.fails["C_SetAttributeValue"] = 0x6;
  refusing.fails["C_DestroyObject"] = 0x6;
  struct Case {
    const char* name;
    std::string module;
    jvo_testkit::CardBehaviour fault;
    long rc;
    bool removedAtOnce;  // within the failed operation
    int choosesIds = -1;  // as the module was built
    size_t keptAfterNext = 0;  // objects of the failed generation the next one cannot tell apart
  };  // the next generation asks for the same name again, unless objects are kept
  const std::string standard = jvo_testkit::TestCard::StandardStandInModule();
  jvo_testkit::CardBehaviour notRemoved;
  notRemoved.fails["C_DestroyObject"] = 0x6;
  jvo_testkit::CardBehaviour secondRefused = notRemoved;  // one half named, the other not, both kept
  secondRefused.Then(refusing, "C_SetAttributeValue", 2);
  const Case cases[] = {
      // The card's module that names no pair: the pair it made cannot take an identifier, and the
      // card refuses to remove it.
      {"a pair without identifier that the card keeps", jvo_testkit::TestCard::StandInModule(), notRemoved,
       PKI_E_INTERNAL, false, 0, 2},
      {"the generation fails", standard, failing("C_GenerateKeyPair", 1, 0x6), PKI_E_INTERNAL, true},
      {"the first identifier is refused", standard, failing("C_SetAttributeValue", 1, 0x6), PKI_E_INTERNAL, true},
      {"the second identifier is refused", standard, failing("C_SetAttributeValue", 2, 0x6), PKI_E_INTERNAL, true},
      // The device behind the module fails at the generation (CKR_DEVICE_ERROR): the card is gone.
      {"the card's device fails at the generation", standard, failing("C_GenerateKeyPair", 1, 0x30),
       PKI_E_NO_SMARTCARD, true},
      {"the identifier and the removal are refused", standard, refusing, PKI_E_INTERNAL, false},
      {"the second identifier and the removal are refused", standard, secondRefused, PKI_E_INTERNAL, false},
      // A card taken out: the fresh session the token library tries finds no token.
      {"the card is pulled at the first identifier", standard, changing("C_SetAttributeValue", 1, removed),
       PKI_E_NO_SMARTCARD, false},
      {"the card is pulled at the second identifier", standard, changing("C_SetAttributeValue", 2, removed),
       PKI_E_NO_SMARTCARD, false},
      // ... or the card back, where the pair's handles are stale and the login gone.
      {"the card is pulled and put back at an identifier", standard, changing("C_SetAttributeValue", 1, reinserted),
       PKI_E_INTERNAL, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env->UseModule(c.module);
    const std::multiset<std::string> before = CardObjects(card);
    const std::string failed = "key " + std::to_string(n);
    const std::string next = c.keptAfterNext ? "next " + std::to_string(n) : failed;
    ++n;
    card.SetChoosesIds(c.choosesIds);
    card.SetBehaviour(kLabel, c.fault);
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    // The host's size query fails: it asks no more.
    const std::vector<Call> broken =
        Run(Start() + Line("JVOpki_ProcessJSON", {"s:" + Escaped(R"({"Method": "CreateKey", "IN": {"ContainerName": ")" +
                                                                 failed + R"(", "GenKeyFlag": 67108864, "KeySpec": 2}})"),
                                                  "b:NULL:0"}));
    card.ClearBehaviour(kLabel);
    card.SetChoosesIds(-1);
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[2].rc, c.rc);
    const std::vector<std::string> left = Added(before, CardObjects(card));
    if (c.removedAtOnce) {
      EXPECT_TRUE(left.empty()) << left.size() << (left.empty() ? "" : left[0]);
    }

    // The next key generation on the card: its pair alone is new.
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    const std::vector<Call> made = Run(Start() + CreateKeyAndRequest(next));
    ASSERT_EQ(made.size(), 7u);
    EXPECT_EQ(made[3].rc, 0);
    EXPECT_EQ(made[6].rc, 0);
    const std::vector<std::string> added = Added(before, CardObjects(card));
    EXPECT_EQ(added.size(), 2u + c.keptAfterNext);
    EXPECT_EQ(CountBlocks(added, "label:      " + next + "\n"), 2);
    if (c.keptAfterNext) {
      EXPECT_EQ(static_cast<size_t>(CountBlocks(added, "label:      " + failed + "\n")), c.keptAfterNext);
    }
    const std::multiset<std::string> now = CardObjects(card);
    EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()));  // the holder's kept
  }
  card.SetChoosesIds(-1);

  // A pair left half-made (it carries the identifier such a pair has) on SoftHSM2's own module:
  // the next generation there removes it, and nothing else. A public key that anybody may write
  // without the PIN, under that identifier and with the modulus of an enrolled pair of the holder,
  // is removed alone: the holder's keys stay.
  env->UseModule(jvo_testkit::TestCard::SoftHsmModule());
  const std::string unfinished = "4a564f20756e66696e69736865642070616972";  // "JVO unfinished pair"
  std::vector<std::string> args = jvo_testkit::TestCard::Login(kLabel);
  args.insert(args.end(), {"--keypairgen", "--key-type", "rsa:1024", "--label", "half-made", "--id", unfinished});
  const jvo_testkit::CommandResult halfMade = card.Tool(args, "", kUserPin);
  ASSERT_EQ(halfMade.exitCode, 0) << halfMade.err;
  const jvo_testkit::KeyFiles enrolled = pki.Key("enrolled");
  const std::string enrolledId =
      Sha1OfModulus(RunOk({"openssl", "rsa", "-pubin", "-in", enrolled.publicPem, "-noout", "-modulus"}).out,
                    dir->path());
  card.Import(kLabel, kUserPin, "privkey", enrolled.der, enrolledId, "enrolled");
  card.Import(kLabel, kUserPin, "pubkey", enrolled.publicDer, enrolledId, "enrolled");
  card.Import(kLabel, kUserPin, "pubkey", enrolled.publicDer, unfinished, "half-made");
  std::multiset<std::string> before = CardObjects(card);
  ASSERT_EQ(CountBlocks(Added({}, before), "label:      half-made\n"), 3);
  ASSERT_EQ(CountBlocks(Added({}, before), "label:      enrolled\n", "ID:         " + enrolledId), 2);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> made = Run(Start() + CreateKeyAndRequest("after half-made"));
  ASSERT_EQ(made.size(), 7u);
  EXPECT_EQ(made[3].rc, 0);
  const std::multiset<std::string> now = CardObjects(card);
  for (auto it = before.begin(); it != before.end();)
    it = it->find("label:      half-made\n") != std::string::npos ? before.erase(it) : std::next(it);
  EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()));
  const std::vector<std::string> added = Added(before, now);
  EXPECT_EQ(added.size(), 2u);
  EXPECT_EQ(CountBlocks(added, "label:      after half-made\n"), 2);

  // A card that refuses to remove a half-made pair at the next generation: that one goes on, and
  // the error text says what stayed; a later one removes it.
  env->UseModule(standard);
  before = CardObjects(card);
  card.SetBehaviour(kLabel, refusing);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> kept = Run(
      Start() + Line("JVOpki_ProcessJSON", {"s:" + Escaped(R"({"Method": "CreateKey", "IN": {"ContainerName": "kept",)"
                                                           R"( "GenKeyFlag": 67108864, "KeySpec": 2}})"),
                                            "b:NULL:0"}));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].rc, PKI_E_INTERNAL);
  card.SetBehaviour(kLabel, notRemoved);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> goesOn = Run(Start() + Line("JVOpki_SetError", {"s:"}) + CreateKeyAndRequest("goes on") +
                                       Line("JVOpki_GetError", {"b:65536"}));
  card.ClearBehaviour(kLabel);
  ASSERT_EQ(goesOn.size(), 9u);
  EXPECT_EQ(goesOn[4].rc, 0);
  EXPECT_EQ(goesOn[7].rc, 0);
  EXPECT_NE(Unescaped(goesOn[8].text)
                .find("Par klicu, ktery drivejsi generovani nedokoncilo, se z karty nepodarilo odstranit (0x87850005)"),
            std::string::npos)
      << Unescaped(goesOn[8].text);
  EXPECT_EQ(CountBlocks(Added(before, CardObjects(card)), "label:      kept\n"), 2);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> later = Run(Start() + CreateKeyAndRequest("later"));
  ASSERT_EQ(later.size(), 7u);
  EXPECT_EQ(later[3].rc, 0);
  const std::vector<std::string> left = Added(before, CardObjects(card));
  EXPECT_EQ(left.size(), 4u);
  EXPECT_EQ(CountBlocks(left, "label:      goes on\n"), 2);
  EXPECT_EQ(CountBlocks(left, "label:      later\n"), 2);
  env->UseModule();
}

// p11-kit's proxy module as the card module, over SoftHSM2 (p11-kit's module configuration in the
// test's own folder, the system's modules left out): it gives each caller of C_GetFunctionList a
// state of its own, which that caller initialises. A desktop user enrols and signs through it
// (p11-kit reads no user configuration for root): the card is found, a key pair made, its request
// verifies and is issued by openssl, the certificate goes beside its key and signs.
TEST_F(CInterface, EnrolmentAndSigningThroughP11KitsProxy) {
  jvo_testkit::TempDir own("jvo-proxy");
  const std::string tokens = own / "tokens", modules = own / "config/pkcs11/modules";
  RunOk({"mkdir", "-p", tokens, modules});
  jvo_testkit::WriteFile(own / "softhsm2.conf", "directories.tokendir = " + tokens + "\nobjectstore.backend = file\n");
  CommandOptions softhsm;
  softhsm.env = {{"SOFTHSM2_CONF", own / "softhsm2.conf"}};
  RunOk({"softhsm2-util", "--init-token", "--free", "--label", "Proxy Card", "--so-pin", kSoPin, "--pin", kUserPin},
        softhsm);
  for (const std::string& folder : {std::string("/etc/pkcs11/modules"), std::string(JVO_P11KIT_MODULE_CONFIGS)}) {
    const std::string names = jvo_testkit::RunShell("ls \"" + folder + "\" 2>/dev/null | grep '\\.module$' || true").out;
    std::istringstream lines(names);
    for (std::string name; std::getline(lines, name);) jvo_testkit::WriteFile(modules + "/" + name, "module:\n");
  }
  jvo_testkit::WriteFile(modules + "/jvo-test-card.module", "module: " + jvo_testkit::TestCard::SoftHsmModule() + "\n");
  const std::map<std::string, std::string> user = {
      {"SOFTHSM2_CONF", own / "softhsm2.conf"}, {"XDG_CONFIG_HOME", own / "config"}, {"HOME", env->Home()}};
  env->UseModule(JVO_P11KIT_PROXY);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  // The user's: the token, the configurations, the settings, the stand-ins' files.
  const std::string guiConf = std::getenv("JVO_TESTGUI_CONF");
  for (const std::string& folder : {own.path(), dir->path(), env->Root(), env->Home(), env->LibraryFolder(),
                                    guiConf.substr(0, guiConf.rfind('/'))})
    if (geteuid() == 0) RunOk({"chown", "-R", "65534:65534", folder});
  jvo_testkit::TestPki pki(dir->path() + "/pki-proxy");

  const std::vector<Call> made = Run(
      Start() + Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})") +
          Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": "proxy", "GenKeyFlag": 134217728, "KeySpec": 2}})") +
          Json2(R"({"Method": "CreateRequest", "IN": {"ContainerName": "proxy", "Subject": [
                {"OID": "2.5.4.3", "Data": "Proxy Holder", "DataType": 12}]}})") +
          Line("JVOpki_GetError", {"b:65536"}),
      "", "", user, true);
  ASSERT_EQ(made.size(), 9u);
  EXPECT_EQ(made[3].rc, 0) << Unescaped(made[8].text);
  EXPECT_EQ(made[5].rc, 0) << Unescaped(made[8].text);
  ASSERT_EQ(made[7].rc, 0) << Unescaped(made[8].text);
  const std::string request = dir->path() + "/proxy.req";
  jvo_testkit::WriteFile(request, PemRequest(JqRaw(Unescaped(made[7].text), ".PKCS10")));
  const jvo_testkit::CommandResult verified = RunCommand({"openssl", "req", "-in", request, "-verify", "-noout", "-subject"});
  EXPECT_NE(verified.err.find("verify OK"), std::string::npos) << verified.err;
  EXPECT_NE(verified.out.find("CN = Proxy Holder"), std::string::npos) << verified.out;
  const jvo_testkit::PkiCert& ca = pki.Intermediate();
  const std::string issued = IssueForSigning(request, ca, "0x5252", dir->path(), "proxy");

  const std::vector<Call> used = Run(
      Start() + Json2(R"({"Method": "InstallCert", "IN": {"X509PEM": )" + JsonText(issued) + R"(, "CaCMF": ""}})") +
          Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})") +
          Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(issued) + R"(, "Data": "proxy"}})") +
          Line("JVOpki_GetError", {"b:65536"}),
      "", "", user, true);
  env->UseModule();
  ASSERT_EQ(used.size(), 9u);
  EXPECT_EQ(used[3].rc, 0) << Unescaped(used[8].text);
  EXPECT_EQ(used[5].rc, 0) << Unescaped(used[8].text);
  ASSERT_EQ(used[7].rc, 0) << Unescaped(used[8].text);
  EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(used[7].text), ".Data"), pki.ChainPem("intermediate", true), dir->path()),
            "proxy");
  // The certificate lies on the token beside its key, under the key's identifier.
  CommandOptions listing = softhsm;
  const std::string objects =
      RunOk({"pkcs11-tool", "--module", jvo_testkit::TestCard::SoftHsmModule(), "--token-label", "Proxy Card",
             "--login", "--pin", kUserPin, "--list-objects"}, listing).out;
  const std::vector<std::string> blocks = ObjectBlocks(objects);
  EXPECT_EQ(CountBlocks(blocks, "Certificate Object"), 1) << objects;
  EXPECT_EQ(CountBlocks(blocks, "Private Key Object"), 1) << objects;
}

// Another signing program of the user (a JSON caller too) stopped (SIGSTOP) while its turn on the
// card lasts, inside its C_Sign: CreateSign answers at once with the card-in-use code and a text
// that names the stopped process, asks for no PIN and signs nothing; once that program goes on
// (SIGCONT, between two requests), the next CreateSign signs after one prompt, as does the
// stopped one.
TEST_F(CInterface, JsonSignatureWhileAnotherProgramIsStoppedInItsTurn) {
  jvo_testkit::TempDir turns("jvo-json-turns");
  jvo_testkit::TestPki pki(turns / "pki");
  const Signer signer = SeedSigner(*env, pki, "Turn Signer", "7a7a");
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "in turn"}})";
  const std::string runtime = turns / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  env->Card().LogCallProcesses(true);
  env->Card().StartTrace();
  // The holder: its own copy of the token, its signature taking three seconds.
  RunOk({"cp", "-a", env->Card().Dir() + "/tokens", turns / "tokens"});
  jvo_testkit::WriteFile(turns / "softhsm.conf",
                         "directories.tokendir = " + turns / "tokens" + "\nobjectstore.backend = file\nlog.level = ERROR\n");
  jvo_testkit::CardBehaviour slow;
  slow.delays["C_Sign"] = 3000;
  env->Card().SetBehaviour(kLabel, slow);
  RunOk({"cp", env->Card().StandInConf(), turns / "slow.conf"});
  env->Card().ClearBehaviour(kLabel);
  jvo_testkit::WriteFile(turns / "holder.script", Start() + Json2(sign));
  jvo_testkit::Server holder;
  CommandOptions options;
  options.env = {{"SOFTHSM2_CONF", turns / "softhsm.conf"}, {"JVO_TESTCARD_CONF", turns / "slow.conf"},
                 {"XDG_RUNTIME_DIR", runtime}};
  ASSERT_TRUE(holder.Start({"sh", "-c", "exec \"$0\" \"$1\" < \"$2\"", JVO_PKI_CLIENT, library, turns / "holder.script"},
                           options, turns.path()));
  const std::string inItsTurn = std::string("C_SignInit token=") + kLabel + " rv=0 pid=" + std::to_string(holder.Pid());
  auto inTurn = [&] {
    const std::vector<std::string> seen = env->Card().Calls();
    return std::count(seen.begin(), seen.end(), inItsTurn);
  };
  for (int i = 0; i < 600 && inTurn() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(inTurn(), 1) << holder.Log();
  ASSERT_EQ(kill(holder.Pid(), SIGSTOP), 0);
  const size_t prompts = env->Pin().Calls().size();
  const auto started = std::chrono::steady_clock::now();
  const std::vector<Call> calls =
      Run(Start() + Json2(sign) + Line("JVOpki_GetError", {"b:65536"}) +
              Line("run", {"kill -CONT " + std::to_string(holder.Pid())}) + Json2(sign),
          "", "", {{"XDG_RUNTIME_DIR", runtime}});
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[3].rc, PKI_E_CARD_IN_USE);
  EXPECT_EQ(Unescaped(calls[4].text).find("Kartu právě používá jiný program. Kartu drží zastavený proces " +
                                          std::to_string(holder.Pid()) + " (pki_client)"),
            0u)
      << calls[4].text;
  ASSERT_EQ(calls[6].rc, 0);
  EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[6].text), ".Data"), signer.chain, turns.path()), "in turn");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // One prompt: the waiting signature's second request; the holder's was asked before it stopped.
  EXPECT_EQ(env->Pin().Calls().size(), prompts + 1);
  // The holder went on and signed: its last request answered 0.
  for (int i = 0; i < 600 && holder.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string held = holder.Log();
  EXPECT_EQ(held.rfind("JVOpki_ProcessJSON rc=0 "), held.rfind("JVOpki_ProcessJSON ")) << held;
  holder.Stop();
  env->Card().LogCallProcesses(false);
}

TEST_F(CInterface, EachJsonSignatureOneConfirmationAndOneLogin) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-again");
  const Signer signer = SeedSigner(*env, pki, "Again Signer", "0a0a");
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "again"}})";
  // Three requests as the host makes them (a size query, then the call); the card taken out
  // before the fourth and put back before the fifth; two more; then taken out and put back between
  // two requests (no call meets it out) and two more.
  env->Card().StartTrace();
  const auto cardState = CardStates(*env, dir->path());
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  env->Dialogs().ClearCalls();
  env->Card().ClearTrace();
  const std::string trace = env->Card().Dir() + "/trace.log";
  const std::string mark = Line("run", {"echo REQUEST >> " + trace});
  const std::vector<Call> calls =
      Run(Start() + Line("JVOpki_GetPresentCardCSP", {"b:100"}) + mark + Json2(sign) + mark + Json2(sign) + mark +
          Json2(sign) + cardState("out") + mark + Json2(sign) + cardState("in") + mark + Json2(sign) + mark +
          Json2(sign) + cardState("reinserted") + mark + Json2(sign) + mark + Json2(sign));
  ASSERT_EQ(calls.size(), 19u);
  for (size_t at : {4u, 6u, 8u, 12u, 14u, 16u, 18u}) {
    ASSERT_EQ(calls[at].rc, 0) << at;
    EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[at].text), ".Data"), signer.chain, dir->path()), "again") << at;
  }
  EXPECT_EQ(calls[10].rc, PKI_E_NO_SMARTCARD);
  // Per request that signed: one confirmation, one PIN prompt, one login and logout, one signature.
  std::vector<std::map<std::string, int>> requests;
  std::vector<std::vector<std::string>> sequences;
  for (const std::string& line : env->Card().Trace()) {
    if (line == "REQUEST") {
      requests.emplace_back();
      sequences.emplace_back();
    } else if (!requests.empty()) {
      requests.back()[line.substr(0, line.find(' '))]++;
      sequences.back().push_back(line.substr(0, line.find(' ')));
    }
  }
  ASSERT_EQ(requests.size(), 8u);
  for (size_t r : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) {
    EXPECT_EQ(requests[r]["C_Login"], 1) << r;
    EXPECT_EQ(requests[r]["C_Logout"], 1) << r;
    EXPECT_EQ(requests[r]["C_Sign"], 1) << r;
  }
  // The first signature searches the card's certificates before it logs in; the next ones go
  // where its key was found and log in first.
  auto searchesFirst = [&](size_t r) {
    const std::vector<std::string>& calls = sequences[r];
    return std::find(calls.begin(), calls.end(), "C_FindObjectsInit") <
           std::find(calls.begin(), calls.end(), "C_Login");
  };
  EXPECT_TRUE(searchesFirst(0));
  EXPECT_FALSE(searchesFirst(1));
  EXPECT_FALSE(searchesFirst(2));
  int confirmations = 0, prompts = 0;
  std::vector<std::string> settings;  // the framework keeps its language and version
  for (const std::string& c : env->Dialogs().Calls()) {
    if (c.rfind("ConfirmSignature", 0) == 0) {
      ++confirmations;
    } else {
      settings.push_back(c.substr(0, c.find(' ')));
    }
  }
  for (const std::string& c : env->Pin().Calls()) prompts += c.rfind("PINDialogP", 0) == 0;
  EXPECT_EQ(confirmations, 9);  // the request without a card ran twice (its size query failed)
  EXPECT_EQ(prompts, 7);
  EXPECT_EQ(settings, (std::vector<std::string>{"SetAppPath", "SetLanguage", "SetScrivoVersion"}));
}

// The PIN typed for the holder's card reaches no other card: another card goes into the reader
// after the PIN was typed, before it reaches the card, or after the login, before the key loads,
// or while the module is started again because every fresh session still answered the card
// removed with the card shown in the slot (one of another serial number and PIN, or one with the
// holder's PIN and a copy of his certificate over a key of its own). The JSON signature ends with
// PKI_E_CARD_UNSUPPORTED, no login reaches the other card (its retry counter,
// as pkcs11-tool shows it, stays), and with the holder's card back the next one is made after one
// prompt (openssl verifies it).
TEST_F(CInterface, JsonSignatureGivesThePinToNoOtherCard) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-chosen");
  const Signer signer = SeedSigner(*env, pki, "Chosen Signer", "0e0e");
  const std::string other = "Other Card", copy = "Copy Card";
  env->Card().CreateToken(other, kSoPin, "5678");
  env->Card().CreateToken(copy, kSoPin, kUserPin);
  env->Card().Import(copy, kUserPin, "privkey", pki.Key("copy key").der, "0e0e", "copy key");
  RunOk({"openssl", "x509", "-in", signer.certPem, "-outform", "DER", "-out", dir->path() + "/chosen.der"});
  env->Card().Import(copy, kUserPin, "cert", dir->path() + "/chosen.der", "0e0e", "Chosen Signer");
  const std::string conf = env->Card().StandInConf();
  jvo_testkit::CardBehaviour out;  // neither is in a reader of its own
  out.removed = true;
  env->Card().SetBehaviour(other, out);
  env->Card().SetBehaviour(copy, out);
  env->Card().StartTrace();
  env->Card().SetBehaviour(kLabel, jvo_testkit::CardBehaviour());
  RunOk({"cp", conf, dir->path() + "/back.conf"});
  const std::string back =
      Line("run", {"cp " + dir->path() + "/back.conf " + conf + ".new && mv " + conf + ".new " + conf});
  const std::string sign = Line("JVOpki_ProcessJSON", {"s:" + Escaped(R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                                                                       JsonText(jvo_testkit::ReadFile(signer.certPem)) +
                                                                       R"(, "Data": "chosen"}})"),
                                                       "b:1048576"});
  for (const std::string& in : {other, copy}) {
    using PutIn = jvo_testkit::CardBehaviour::PutIn;
    for (PutIn when : {PutIn::kBeforeTheLogin, PutIn::kAfterTheLogin, PutIn::kAtTheRestart}) {
      SCOPED_TRACE(in + " put in " + jvo_testkit::CardBehaviour::Moment(when));
      env->Card().SetBehaviour(kLabel, jvo_testkit::CardBehaviour::OtherCardPutIn(in, when));
      env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
      env->Card().ClearTrace();
      const std::vector<Call> calls = Run(Start() + sign + back + sign);
      ASSERT_EQ(calls.size(), 4u);
      EXPECT_EQ(calls[2].rc, PKI_E_CARD_UNSUPPORTED);
      ASSERT_EQ(calls[3].rc, 0);
      EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[3].text), ".Data"), signer.chain, dir->path()), "chosen");
      int prompts = 0;
      for (const std::string& c : env->Pin().Calls()) prompts += c.rfind("PINDialogP", 0) == 0;
      EXPECT_EQ(prompts, 2);
      int logins = 0;
      int restarts = 0;
      for (const std::string& c : env->Card().Calls()) {
        logins += c.rfind("C_Login token=" + in + " ", 0) == 0;
        restarts += c.rfind("C_Finalize ", 0) == 0;
      }
      EXPECT_EQ(logins, 0);
      EXPECT_EQ(restarts, when == PutIn::kAtTheRestart ? 1 : 0);
      EXPECT_FALSE(env->Card().UserPinCountLow(in));
    }
  }
  env->Card().ClearBehaviour(kLabel);
}

// The card's keys as a JSON CreateSign finds them: of two private keys under the certificate's
// CKA_ID the certificate's signs (openssl verifies), whichever the module lists first; only
// another key there, or none, answers the no-key code; a key that may not sign (CKA_SIGN false)
// or a module without raw PKCS#1 signatures the unusable-key code, before anything is signed;
// and another card put in once the key was loaded, over a module that numbers each card's
// objects alike, gets no C_SignInit nor login, and the request answers the card gone.
TEST_F(CInterface, JsonSignatureWithTheCertificatesKeyOnTheCardItWasLoadedFrom) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-own-key");
  const Signer signer = SeedSigner(*env, pki, "Own Key Signer", "0f0f");
  const std::string keyDer = pki.Dir() + "/Own Key Signer.key.der";
  RunOk({"openssl", "pkey", "-in", signer.keyPem, "-outform", "DER", "-out", keyDer});
  const std::string other = "Other Card";
  env->Card().CreateToken(other, kSoPin, "5678");
  env->Card().Import(other, "5678", "privkey", pki.Key("other card key").der, "0f0f", "Own Key Signer key");
  RunOk({"openssl", "x509", "-in", signer.certPem, "-outform", "DER", "-out", dir->path() + "/own-key.der"});
  env->Card().Import(other, "5678", "cert", dir->path() + "/own-key.der", "0f0f", "Own Key Signer");
  jvo_testkit::CardBehaviour out;  // in no reader of its own
  out.removed = true;
  env->Card().SetBehaviour(other, out);
  const auto remove = [&](const std::string& label) {
    RunOk({"pkcs11-tool", "--module", jvo_testkit::TestCard::SoftHsmModule(), "--token-label", kLabel, "--login",
           "--pin", kUserPin, "--delete-object", "--type", "privkey", "--label", label});
  };
  jvo_testkit::CardBehaviour swapped, holders;
  swapped.shows = other;
  holders.Then(swapped, "C_SignInit", 1);
  const struct {
    const char* name;
    std::function<void()> setUp;
    long rc;
  } cases[] = {
      {"two keys, the certificate's listed first",
       [&] {
         env->Card().Import(kLabel, kUserPin, "privkey", pki.Key("old key").der, "0f0f", "Own Key Signer old");
         env->Card().SetFindOrder(1);
       },
       0},
      {"two keys, the certificate's listed last", [&] { env->Card().SetFindOrder(-1); }, 0},
      {"another key only",
       [&] {
         env->Card().SetFindOrder(0);
         remove("Own Key Signer key");
       },
       PKI_E_SIGNER_KEY_C},
      {"no key", [&] { remove("Own Key Signer old"); }, PKI_E_SIGNER_KEY_C},
      {"a key that may not sign",
       [&] {
         env->Card().Import(kLabel, kUserPin, "privkey", keyDer, "0f0f", "Own Key Signer key");
         env->Card().SetKeyFlags(kLabel, kUserPin, "0f0f", "Own Key Signer key", {{CKA_SIGN, false}});
       },
       PKI_E_SIGNER_PRIVATE_KEY},
      {"a module without raw signatures",
       [&] {
         env->Card().SetKeyFlags(kLabel, kUserPin, "0f0f", "Own Key Signer key", {{CKA_SIGN, true}});
         env->Card().SetNoRawSigning(true);
       },
       PKI_E_SIGNER_PRIVATE_KEY},
      {"another card put in before the signature",
       [&] {
         env->Card().SetNoRawSigning(false);
         env->Card().SetSmallHandles(true);
         env->Card().SetBehaviour(kLabel, holders);
       },
       PKI_E_NO_SMARTCARD},
  };
  const std::string sign = Line("JVOpki_ProcessJSON", {"s:" + Escaped(R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                                                                       JsonText(jvo_testkit::ReadFile(signer.certPem)) +
                                                                       R"(, "Data": "own key"}})"),
                                                       "b:1048576"});
  env->Card().StartTrace();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.setUp();
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
    env->Card().ClearTrace();
    const std::vector<Call> calls = Run(Start() + sign);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].rc, k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[2].text), ".Data"), signer.chain, dir->path()), "own key");
    } else {
      EXPECT_EQ(CountOf(env->Card().Calls(), "C_Sign token="), 0u);
    }
    for (const char* call : {"C_SignInit", "C_Login", "C_Sign"})
      EXPECT_EQ(CountOf(env->Card().Calls(), std::string(call) + " token=" + other), 0u) << call;
  }
  EXPECT_FALSE(env->Card().UserPinCountLow(other));
  env->Card().SetSmallHandles(false);
  env->Card().ClearBehaviour(kLabel);
}

// Over a module that keeps the sessions the card took with it looking open (OpenSC's: they answer
// C_GetSessionInfo, and C_Login or C_Sign with CKR_DEVICE_REMOVED): the card put back between two
// requests, then met out by one and put back; every request with the card in signs (openssl
// verifies), each after one PIN prompt.
TEST_F(CInterface, JsonSignaturesAfterTheCardWasPutBackOverOpenSCsSessions) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-opensc");
  const Signer signer = SeedSigner(*env, pki, "Back Signer", "0c0c");
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "back"}})";
  const std::string folder = dir->path() + "/opensc-states";
  RunOk({"mkdir", "-p", folder});
  const auto cardState = CardStates(*env, folder, true);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> calls =
      Run(Start() + cardState("in") + Json2(sign) + cardState("reinserted") + Json2(sign) + Json2(sign) +
          cardState("out") + Json2(sign) + cardState("in") + Json2(sign) + Json2(sign));
  env->Card().ClearBehaviour(kLabel);
  std::vector<long> results;
  for (size_t at = 3; at < calls.size(); at += 2) results.push_back(calls[at].rc);
  ASSERT_EQ(results, (std::vector<long>{0, 0, 0, PKI_E_NO_SMARTCARD, 0, 0}));
  for (size_t at : {3u, 5u, 7u, 11u, 13u})
    EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[at].text), ".Data"), signer.chain, dir->path()), "back") << at;
  int pinPrompts = 0;
  for (const std::string& c : env->Pin().Calls()) pinPrompts += c.rfind("PINDialogP", 0) == 0;
  EXPECT_EQ(pinPrompts, 5);
}

// Eight threads of one caller, each asking for two JSON signatures as the host does (the size,
// then the reply), through the library loaded into this process: every signature is made and
// verifies, each request has one confirmation and one PIN prompt, and one signature at a time
// uses the card (its logins and logouts alternate in the card's trace).
TEST_F(CInterface, EightThreadsSignThroughJson) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-threads");
  const Signer signer = SeedSigner(*env, pki, "Thread Signer", "0b0b");
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Plain = long (*)();
  using Json = long (*)(const char*, char*, int*);
  const auto initialize = reinterpret_cast<Plain>(dlsym(handle, "JVOpki_Initialize"));
  const auto uninitialize = reinterpret_cast<Plain>(dlsym(handle, "JVOpki_UnInitialize"));
  const auto json = reinterpret_cast<Json>(dlsym(handle, "JVOpki_ProcessJSON"));
  ASSERT_TRUE(initialize && uninitialize && json);
  auto request = [&](const std::string& text, std::string& reply) {
    int size = 0;
    long rc = json(text.c_str(), nullptr, &size);
    if (rc != 0) return rc;
    std::vector<char> buffer(static_cast<size_t>(size));
    rc = json(text.c_str(), buffer.data(), &size);
    if (rc == 0) reply = buffer.data();
    return rc;
  };
  ASSERT_EQ(initialize(), 0);
  std::string present;
  ASSERT_EQ(request(R"({"Method": "GetPresentCardCSP", "IN": {}})", present), 0);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  env->Dialogs().ClearCalls();
  env->Card().StartTrace();
  constexpr int kThreads = 8, kRounds = 2;
  struct Signature {
    std::string data, reply;
    long rc = -1;
  };
  std::vector<std::vector<Signature>> signatures(kThreads, std::vector<Signature>(kRounds));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (Signature& s : signatures[t]) {
        s.data = "thread " + std::to_string(t) + " signature " + std::to_string(&s - &signatures[t][0]);
        s.rc = request(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(jvo_testkit::ReadFile(signer.certPem)) +
                           R"(, "Data": ")" + s.data + R"("}})",
                       s.reply);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(uninitialize(), 0);  // the library stays loaded, as a caller's would
  for (const std::vector<Signature>& ofThread : signatures) {
    for (const Signature& s : ofThread) {
      SCOPED_TRACE(s.data);
      ASSERT_EQ(s.rc, 0);
      EXPECT_EQ(VerifiedContent(JqRaw(s.reply, ".Data"), signer.chain, dir->path()), s.data);
    }
  }
  int confirmations = 0, prompts = 0;
  for (const std::string& c : env->Dialogs().Calls()) confirmations += c.rfind("ConfirmSignature", 0) == 0;
  for (const std::string& c : env->Pin().Calls()) prompts += c.rfind("PINDialogP", 0) == 0;
  EXPECT_EQ(confirmations, kThreads * kRounds);
  EXPECT_EQ(prompts, kThreads * kRounds);
  std::string order, alternating;
  for (const std::string& line : env->Card().Trace()) {
    if (line.rfind("C_Login", 0) == 0) order += "i";
    if (line.rfind("C_Logout", 0) == 0) order += "o";
  }
  for (int i = 0; i < kThreads * kRounds; ++i) alternating += "io";
  EXPECT_EQ(order, alternating);
}

// A card whose calls fail once the holder has logged in (the module answers CKR_TOKEN_NOT_PRESENT
// or CKR_DEVICE_ERROR, or the card is pulled), at the key's search or at the signature itself:
// the JSON signature ends with the code of no card, a second thread's request returns too, and with the card
// well again the next signature is made after one prompt (openssl verifies it). The library runs
// in this process, each request with a bounded wait, so that a hang fails the test instead of the
// run.
TEST_F(CInterface, JsonSignatureOverACardThatFailsAfterTheLoginEnds) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-sessionless");
  const Signer signer = SeedSigner(*env, pki, "Sessionless Signer", "0f0f");
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Plain = long (*)();
  using Json = long (*)(const char*, char*, int*);
  const auto initialize = reinterpret_cast<Plain>(dlsym(handle, "JVOpki_Initialize"));
  const auto uninitialize = reinterpret_cast<Plain>(dlsym(handle, "JVOpki_UnInitialize"));
  const auto json = reinterpret_cast<Json>(dlsym(handle, "JVOpki_ProcessJSON"));
  ASSERT_TRUE(initialize && uninitialize && json);
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "sessionless"}})";
  auto request = [&](std::string& reply) {
    int size = 0;
    long rc = json(sign.c_str(), nullptr, &size);
    if (rc != 0) return rc;
    std::vector<char> buffer(static_cast<size_t>(size));
    rc = json(sign.c_str(), buffer.data(), &size);
    if (rc == 0) reply = buffer.data();
    return rc;
  };
  auto prompts = [&] {
    int n = 0;
    for (const std::string& c : env->Pin().Calls()) n += c.rfind("PINDialogP", 0) == 0;
    return n;
  };
  ASSERT_EQ(initialize(), 0);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const struct {
    const char* name;
    unsigned long fails;  // the call's answer; 0: the card pulled at it
  } cases[] = {{"token not present", CKR_TOKEN_NOT_PRESENT}, {"device error", CKR_DEVICE_ERROR}, {"pulled", 0}};
  env->Card().StartTrace();
  jvo_testkit::CardBehaviour in;
  for (const auto& k : cases) {
    for (const char* at : {"C_FindObjectsInit", "C_Sign"}) {
      SCOPED_TRACE(std::string(k.name) + " at " + at);
      ++in.reinserted;
      const jvo_testkit::CardBehaviour faulty = in.FailingAfterLogin(at, k.fails);
      env->Card().SetBehaviour(kLabel, faulty);
      env->Card().ClearTrace();
      long first = -1, second = -1;
      const std::string what = std::string("a JSON signature over a failing card (") + k.name + ")";
      jvo_testkit::WithinSeconds(60, what, [&] {
        std::thread other([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::string reply;
          second = request(reply);
        });
        std::string reply;
        first = request(reply);
        other.join();
      });
      // The card, or the device behind the module, gone: at the search as at the signature.
      EXPECT_EQ(first, PKI_E_NO_SMARTCARD);
      EXPECT_NE(second, -1);
      env->Card().SetBehaviour(kLabel, in);
      const int before = prompts();
      std::string reply;
      long rc = -1;
      jvo_testkit::WithinSeconds(60, "a JSON signature after the card came back", [&] { rc = request(reply); });
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(VerifiedContent(JqRaw(reply, ".Data"), signer.chain, dir->path()), "sessionless");
      EXPECT_EQ(prompts(), before + 1);
    }
  }
  env->Card().ClearBehaviour(kLabel);
  EXPECT_EQ(uninitialize(), 0);  // the library stays loaded, as a caller's would
}

// Another program's wrong PIN between our login and the card call that needs it clears the card's
// verification while the module keeps the login, as OpenSC's does (the module then answers
// CKR_USER_NOT_LOGGED_IN, OpenSC's over a CAC card CKR_FUNCTION_FAILED to the signature, over
// other cards CKR_GENERAL_ERROR, which also has the module started again). The
// login is made again once with the PIN the holder gave for the request, without a prompt, and
// the call made once more: JSON CreateSign through the card store and through the kept signer,
// CreateKey at its key generation, CreateRequest at its signature, InstallCert at its writing.
// A card that refuses again ends the request after that one login; a PIN blocked since answers
// PKI_E_PIN_BLOCKED.
TEST_F(CInterface, ALoginLostToAnotherProgramIsMadeAgainOnce) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-lost");
  const Signer signer = SeedSigner(*env, pki, "Lost Login Signer", "1d1d");
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "lost login"}})";
  jvo_testkit::TestCard& card = env->Card();
  card.StartTrace();
  const auto saved = [&](const std::string& name, const jvo_testkit::CardBehaviour& behaviour) {
    return SavedCard(card, behaviour, dir->path() + "/lost-" + name + ".conf");
  };
  const jvo_testkit::CardBehaviour in;
  jvo_testkit::CardBehaviour blocked;
  blocked.pinLocked = true;
  const std::string lostAtSign = saved("sign", in.LosingLoginAt("C_Sign", CKR_USER_NOT_LOGGED_IN, &in));
  const std::string failedAtSign = saved("failed", in.LosingLoginAt("C_Sign", CKR_FUNCTION_FAILED, &in));
  // Also taken for a device gone: the module is started again before the login is made again.
  const std::string generalAtSign = saved("general", in.LosingLoginAt("C_Sign", CKR_GENERAL_ERROR, &in));
  const std::string refusedAgain = saved("again", in.LosingLoginAt("C_Sign", CKR_USER_NOT_LOGGED_IN));
  const std::string blockedSince = saved("blocked", in.LosingLoginAt("C_Sign", CKR_USER_NOT_LOGGED_IN, &blocked));
  const std::string lostAtGeneration =
      saved("generation", in.LosingLoginAt("C_GenerateKeyPair", CKR_USER_NOT_LOGGED_IN, &in));
  const std::string lostAtWriting = saved("writing", in.LosingLoginAt("C_CreateObject", CKR_USER_NOT_LOGGED_IN, &in));
  const std::string plain = saved("plain", in);
  card.ClearBehaviour(kLabel);
  const std::string trace = card.Dir() + "/trace.log";
  const std::string mark = Line("run", {"echo REQUEST >> " + trace});
  // The C_Login calls of each request, and its result (the call after the size query).
  struct Request {
    std::string lines;
    long expected;
  };
  const auto logins = [&](const std::vector<Call>& calls, const std::vector<Request>& requests) {
    std::vector<int> counted;
    for (const std::string& line : card.Trace()) {
      if (line == "REQUEST") counted.push_back(0);
      else if (!counted.empty() && line.rfind("C_Login ", 0) == 0) ++counted.back();
    }
    size_t at = 2;  // after the start
    std::vector<std::string> replies;
    for (const Request& r : requests) {
      // The client prints a line for each call, none for a command it runs.
      std::istringstream lines(r.lines);
      for (std::string line; std::getline(lines, line);) at += line.rfind("run\t", 0) != 0;
      EXPECT_EQ(calls.at(at - 1).rc, r.expected) << at - 1;
      replies.push_back(Unescaped(calls.at(at - 1).text));
    }
    EXPECT_EQ(counted.size(), requests.size());
    return std::make_pair(counted, replies);
  };
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const size_t prompts = CountOf(env->Pin().Calls(), "PINDialogP");
  card.ClearTrace();
  const std::vector<Request> signing = {
      {lostAtSign + mark + Json2(sign), 0},      // the card store's key
      {lostAtSign + mark + Json2(sign), 0},      // the kept signer's
      {failedAtSign + mark + Json2(sign), 0},
      {generalAtSign + mark + Json2(sign), 0},
      {refusedAgain + mark + Json2(sign), PKI_E_INTERNAL},  // the crypto library's signing error
      {blockedSince + mark + Json2(sign), PKI_E_PIN_BLOCKED},
      {plain + mark + Json2(sign), 0},
  };
  std::string script = Start();
  for (const Request& r : signing) script += r.lines;
  const std::vector<Call> signed_ = Run(script);
  const auto made = logins(signed_, signing);
  // A request that fails runs twice, as its size query and as its call; the blocked PIN's second
  // run meets it at its first login.
  EXPECT_EQ(made.first, (std::vector<int>{2, 2, 2, 2, 2 * 2, 2 + 1, 1}));
  for (size_t r : {0u, 1u, 2u, 3u, 6u})
    EXPECT_EQ(VerifiedContent(JqRaw(made.second[r], ".Data"), signer.chain, dir->path()), "lost login") << r;
  EXPECT_EQ(CountOf(env->Pin().Calls(), "PINDialogP"), prompts + signing.size() + 2);

  // Enrolment: a key pair and its request, the certificate the CA issues over it installed.
  const jvo_testkit::PkiCert& ca = pki.Intermediate();
  const std::vector<Request> enrolment = {
      {lostAtGeneration + mark +
           Json2(R"({"Method": "CreateKey", "IN": {"ContainerName": "lost", "GenKeyFlag": 67108864, "KeySpec": 2}})"),
       0},
      {lostAtSign + mark +
           Json2(R"({"Method": "CreateRequest", "IN": {"Subject": [{"OID": "2.5.4.3", "Data": "Lost Login Holder", )"
                 R"("DataType": 12}]}})"),
       0},
  };
  card.ClearTrace();
  script = Start();
  for (const Request& r : enrolment) script += r.lines;
  const auto requested = logins(Run(script), enrolment);
  EXPECT_EQ(requested.first, (std::vector<int>{2, 2}));
  EXPECT_EQ(CallsOf(card, "C_GenerateKeyPair"), 2);
  const std::string request = dir->path() + "/lost.req";
  jvo_testkit::WriteFile(request, PemRequest(JqRaw(requested.second[1], ".PKCS10")));
  const jvo_testkit::CommandResult verified = RunCommand({"openssl", "req", "-in", request, "-verify", "-noout"});
  EXPECT_NE(verified.err.find("verify OK"), std::string::npos) << verified.err;
  const std::string issued = IssueForSigning(request, ca, "0x1d1d", dir->path(), "lost");
  const std::vector<Request> installing = {
      {lostAtWriting + mark + Json2(R"({"Method": "InstallCert", "IN": {"X509PEM": )" + JsonText(issued) +
                                    R"(, "CaCMF": ""}})"),
       0},
      {plain + mark + Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(issued) +
                            R"(, "Data": "installed"}})"),
       0},
  };
  card.ClearTrace();
  script = Start();
  for (const Request& r : installing) script += r.lines;
  const auto installed = logins(Run(script), installing);
  EXPECT_EQ(installed.first, (std::vector<int>{2, 1}));
  EXPECT_EQ(VerifiedContent(JqRaw(installed.second[1], ".Data"), pki.ChainPem("intermediate", true), dir->path()),
            "installed");
  card.ClearBehaviour(kLabel);
}

// The library's card signature keeps the user's turn on the card from its login to its logout,
// through the card store and through the kept signer, so that another program's PIN change or
// removal (the card manager's, which takes the same turn) waits for its end: at each C_Logout
// of the two signatures another program asking for the turn (flock on the lock file in the
// user's runtime folder, as the token library takes it) finds it taken, and both verify.
TEST_F(CInterface, ASignatureKeepsItsTurnOnTheCardFromItsLoginToItsLogout) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-turn");
  const Signer signer = SeedSigner(*env, pki, "Turn Signer", "2e2e");
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "in its turn"}})";
  const std::string runtime = dir->path() + "/run", asked = dir->path() + "/turn-asked";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  jvo_testkit::CardBehaviour asking;
  asking.commandAt = "C_Logout";
  asking.command = "flock -n " + runtime + "/jvo-card.lock true && echo free >> " + asked + " || echo taken >> " + asked;
  jvo_testkit::TestCard& card = env->Card();
  card.SetBehaviour(kLabel, asking);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::string mark = Line("run", {"echo signature >> " + asked});
  const std::vector<Call> calls =
      Run(Start() + mark + Json2(sign) + mark + Json2(sign), "", "", {{"XDG_RUNTIME_DIR", runtime}});
  card.ClearBehaviour(kLabel);
  ASSERT_GE(calls.size(), 6u);
  for (size_t at : {3u, 5u}) {
    EXPECT_EQ(calls[at].rc, 0) << at;
    EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[at].text), ".Data"), signer.chain, dir->path()), "in its turn")
        << at;
  }
  // What each signature's logouts found.
  std::string seen;
  std::istringstream lines(jvo_testkit::ReadFile(asked));
  for (std::string line; std::getline(lines, line);) seen += line == "signature" ? '|' : line[0];
  EXPECT_EQ(seen, "|t|t");
}

// A card busy with another program answers a listing short: the store the present-card request
// loaded finds the certificate missing from the card's first certificate listing, and the kept
// signer finds no key in the first search after its login. Each lists the card again once and
// signs after one prompt, instead of answering that the key cannot be used.
TEST_F(CInterface, JsonSignatureOverAListingCutShortIsMadeAgain) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-short");
  const Signer signer = SeedSigner(*env, pki, "Short Listing Signer", "2e2e");
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "short listing"}})";
  jvo_testkit::TestCard& card = env->Card();
  const auto saved = [&](const std::string& name, const jvo_testkit::CardBehaviour& behaviour) {
    return SavedCard(card, behaviour, dir->path() + "/short-" + name + ".conf");
  };
  const jvo_testkit::CardBehaviour in;
  jvo_testkit::CardBehaviour shortListing = in;
  shortListing.listingCut = 0;
  shortListing.Then(in, "C_FindObjectsFinal", 1, true);
  jvo_testkit::CardBehaviour shortAfterLogin = in;
  shortAfterLogin.Then(shortListing, "C_Login", 1, true);
  const std::string plain = saved("plain", in);
  const std::string certificates = saved("certificates", shortListing);
  const std::string key = saved("key", shortAfterLogin);
  card.ClearBehaviour(kLabel);
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const size_t prompts = CountOf(env->Pin().Calls(), "PINDialogP");
  const std::vector<Call> calls = Run(Start() + Line("JVOpki_GetPresentCardCSP", {"b:100"}) + certificates +
                                      Json2(sign) + key + Json2(sign) + plain);
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2].rc, 0);
  for (size_t at : {4u, 6u}) {
    ASSERT_EQ(calls[at].rc, 0) << at;
    EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[at].text), ".Data"), signer.chain, dir->path()), "short listing")
        << at;
  }
  EXPECT_EQ(CountOf(env->Pin().Calls(), "PINDialogP"), prompts + 2);
}

// A key that asks for the PIN before each signature (CKA_ALWAYS_AUTHENTICATE, written with
// pkcs11-tool --always-auth), as qualified-signature cards have it: a JSON CreateSign logs the
// holder in, starts the signature, takes the PIN for it (its own prompt through the PIN dialog)
// between C_SignInit and C_Sign, and openssl verifies the signature; the holder's cancel there
// gives the cancelled code, a wrong PIN the wrong-PIN code, and nothing is signed. No prompt
// reaches the client's terminal.
TEST_F(CInterface, JsonSignatureWithAKeyThatAsksForThePinBeforeEachSignature) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-always");
  const Signer signer = SeedSigner(*env, pki, "Always Signer", "0a0a", {"--always-auth"});
  const std::string sign = Line("JVOpki_ProcessJSON", {"s:" + Escaped(R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                                                                       JsonText(jvo_testkit::ReadFile(signer.certPem)) +
                                                                       R"(, "Data": "always"}})"),
                                                       "b:1048576"});
  using jvo_testkit::PinAnswer;
  const struct {
    const char* name;
    PinAnswer forTheSignature;
    long rc;
  } answers[] = {{"the PIN", PinAnswer::Pin(kUserPin), 0},
                 {"cancelled", PinAnswer::Cancel(), PKI_E_CANCELLED},
                 {"a wrong PIN", PinAnswer::Pin("9999"), PKI_E_WRONG_PIN},
                 {"the PIN again", PinAnswer::Pin(kUserPin), 0}};
  std::vector<PinAnswer> pins;
  std::string script = Start();
  for (const auto& a : answers) {
    pins.push_back(PinAnswer::Pin(kUserPin));  // the login
    pins.push_back(a.forTheSignature);
    script += sign + Line("run", {"echo request done >> " + env->Card().Dir() + "/calls.log"});
  }
  env->Pin().SetAnswers(pins);
  env->Card().StartTrace();
  std::string output;
  const std::vector<Call> calls = Run(script, "", "", {}, false, &output);
  ASSERT_EQ(calls.size(), 2 + std::size(answers));  // a "run" line gives no call
  std::vector<std::vector<std::string>> requests(1);
  for (const std::string& line : env->Card().Calls()) {
    if (line == "request done") requests.emplace_back();
    else requests.back().push_back(line);
  }
  ASSERT_EQ(requests.size(), std::size(answers) + 1);
  for (size_t i = 0; i < std::size(answers); ++i) {
    SCOPED_TRACE(answers[i].name);
    const Call& call = calls[2 + i];
    EXPECT_EQ(call.rc, answers[i].rc);
    std::string order;
    for (const std::string& line : requests[i]) {
      if (line.rfind("C_Login token=C Card ", 0) == 0) order += "l";
      if (line.rfind("C_SignInit token=C Card ", 0) == 0) order += "i";
      if (line.rfind("C_Sign token=C Card rv=0", 0) == 0) order += "s";
    }
    // A cancel reaches the card with no login; a wrong PIN is the card's answer to one.
    EXPECT_EQ(order, answers[i].rc == 0 ? "lils" : answers[i].forTheSignature.cancel ? "li" : "lil");
    if (answers[i].rc == 0) {
      EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(call.text), ".Data"), signer.chain, dir->path()), "always");
    }
  }
  int prompts = 0;
  for (const std::string& c : env->Pin().Calls()) prompts += c.rfind("PINDialogP kind=1 who=1", 0) == 0;
  EXPECT_EQ(prompts, static_cast<int>(pins.size()));
  EXPECT_EQ(CountOf(env->Card().Trace(), "C_Login user=2 pin"), std::size(answers) - 1);
  EXPECT_EQ(output.find("PIN for"), std::string::npos) << output;
}

// A slow reader (2 s for each C_FindObjects and C_GetAttributeValue once the holder logged in)
// over a module that cannot lock (CKR_CANT_LOCK, so started without locking and promised one
// thread at a time): the JSON signature is made and openssl verifies it, however long the card
// takes, and no call comes into the module while another is inside.
TEST_F(CInterface, JsonSignatureOverASlowReaderAndAModuleThatCannotLock) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-slow");
  const Signer signer = SeedSigner(*env, pki, "Slow Signer", "0b1b");
  env->Card().SetCantLock(true);
  jvo_testkit::CardBehaviour slow, card;
  slow.delays = {{"C_FindObjects", 2000}, {"C_GetAttributeValue", 2000}};
  card.Then(slow, "C_Login", 1, true);
  env->Card().SetBehaviour(kLabel, card);
  env->Card().StartTrace();
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  const std::vector<Call> calls =
      Run(Start() + Line("JVOpki_ProcessJSON", {"s:" + Escaped(R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                                                               JsonText(jvo_testkit::ReadFile(signer.certPem)) +
                                                               R"(, "Data": "slow"}})"),
                                                "b:1048576"}));
  env->Card().ClearBehaviour(kLabel);
  env->Card().SetCantLock(false);
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(calls[2].rc, 0);
  EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[2].text), ".Data"), signer.chain, dir->path()), "slow");
  EXPECT_EQ(CountOf(env->Card().Calls(), "C_Initialize token=- rv=a"), 1u);  // CKR_CANT_LOCK
  EXPECT_EQ(env->Card().Overlaps(), std::vector<std::string>{});
}

// The card pulled, swapped for another card, or taken out and put back, at each call in turn of
// a JSON signature (the first one of the library, and one with the signer kept from the one
// before), in one client process: every request either signs (openssl verifies) or ends with a
// code, the client never dies of a signal, and with the holder's card in the last one signs.
TEST_F(CInterface, JsonSignaturesWithTheCardChangedAtEachCall) {
  jvo_testkit::TestPki pki(dir->path() + "/pki-each-call");
  const Signer signer = SeedSigner(*env, pki, "Each Call Signer", "0c1c");
  const std::string other = "Other Card";
  env->Card().CreateToken(other, kSoPin, "5678");
  jvo_testkit::CardBehaviour away;
  away.removed = true;  // in no reader of its own
  env->Card().SetBehaviour(other, away);
  const std::string sign = Line("JVOpki_ProcessJSON", {"s:" + Escaped(R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                                                                       JsonText(jvo_testkit::ReadFile(signer.certPem)) +
                                                                       R"(, "Data": "each call"}})"),
                                                       "b:1048576"});
  const std::string conf = env->Card().StandInConf();
  const std::string folder = dir->path() + "/each-call";
  RunOk({"mkdir", "-p", folder});
  const auto put = [&](const std::string& name) {
    return Line("run", {"cp " + folder + "/" + name + " " + conf + ".new && mv " + conf + ".new " + conf});
  };
  const std::string mark = Line("run", {"echo request done >> " + env->Card().Dir() + "/calls.log"});
  env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  env->Card().StartTrace();
  // The calls of the first request and of one with the signer kept, with the card in.
  {
    const std::vector<Call> fine = Run(Start() + mark + sign + mark + sign + mark);
    ASSERT_EQ(fine.size(), 4u);
    ASSERT_EQ(fine[2].rc, 0);
    ASSERT_EQ(fine[3].rc, 0);
  }
  std::vector<size_t> lengths(1);
  for (const std::string& line : env->Card().Calls()) {
    if (line == "request done") lengths.push_back(0);
    else ++lengths.back();
  }
  ASSERT_EQ(lengths.size(), 4u);
  const size_t calls = std::max(lengths[1], lengths[2]);
  ASSERT_GT(calls, 10u);
  jvo_testkit::CardBehaviour in;
  std::string script = Start();
  int steps = 0;
  for (const char* change : {"pulled", "swapped", "put back"}) {
    for (size_t nth = 1; nth <= calls; ++nth) {
      in.reinserted += 2;  // the card of the step before back in: its sessions went with it
      env->Card().SetBehaviour(kLabel, in);
      RunOk({"cp", conf, folder + "/in-" + std::to_string(steps)});
      jvo_testkit::CardBehaviour later = in, now = in;
      if (std::string(change) == "pulled") later.removed = true;
      if (std::string(change) == "swapped") later.shows = other;
      if (std::string(change) == "put back") ++later.reinserted;
      now.Then(later, jvo_testkit::CardBehaviour::kAnyCall, static_cast<unsigned>(nth));
      env->Card().SetBehaviour(kLabel, now);
      RunOk({"cp", conf, folder + "/changed-" + std::to_string(steps)});
      script += put("in-" + std::to_string(steps)) + sign + put("changed-" + std::to_string(steps)) + sign;
      ++steps;
    }
  }
  in.reinserted += 2;
  env->Card().SetBehaviour(kLabel, in);
  RunOk({"cp", conf, folder + "/back"});
  script += put("back") + sign;
  const std::vector<Call> results = Run(script);
  ASSERT_EQ(results.size(), 2 + 2 * static_cast<size_t>(steps) + 1);
  std::map<std::string, int> outcomes;
  for (int i = 0; i < steps; ++i) {
    EXPECT_EQ(results[2 + 2 * i].rc, 0) << i;  // the card in
    const Call& changed = results[2 + 2 * i + 1];
    if (changed.rc == 0) {
      EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(changed.text), ".Data"), signer.chain, dir->path()), "each call") << i;
    }
    ++outcomes[changed.rc == 0 ? "signed" : "code"];
  }
  const Call& last = results.back();
  ASSERT_EQ(last.rc, 0);
  EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(last.text), ".Data"), signer.chain, dir->path()), "each call");
  EXPECT_GT(outcomes["code"], 0);
  EXPECT_FALSE(env->Card().UserPinCountLow(other));
  env->Card().ClearBehaviour(kLabel);
}

TEST_F(CInterface, JsonSignatureNeedsNoPresentCardRequest) {
  // A web page sends CreateSign alone, to a freshly started library; over the stand-in and over
  // SoftHSM2's own module (no vendor card properties, a spare blank slot).
  jvo_testkit::TestPki pki(dir->path() + "/pki-alone");
  const Signer signer = SeedSigner(*env, pki, "Alone Signer", "0c0c");
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": )" +
                           JsonText(jvo_testkit::ReadFile(signer.certPem)) + R"(, "Data": "alone"}})";
  env->Card().ShowUninitializedSlots(true);
  for (const std::string& module : {jvo_testkit::TestCard::StandInModule(), jvo_testkit::TestCard::SoftHsmModule()}) {
    SCOPED_TRACE(module);
    env->UseModule(module);
    env->Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin), jvo_testkit::PinAnswer::Pin(kUserPin)});
    const std::vector<Call> calls =
        Run(Start() + Json2(sign) + Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})") + Json2(sign));
    ASSERT_EQ(calls.size(), 8u);
    for (size_t at : {3u, 7u}) {
      ASSERT_EQ(calls[at].rc, 0) << at;
      EXPECT_EQ(VerifiedContent(JqRaw(Unescaped(calls[at].text), ".Data"), signer.chain, dir->path()), "alone") << at;
    }
    ASSERT_EQ(calls[5].rc, 0);
    EXPECT_EQ(JqRaw(Unescaped(calls[5].text), ".ProviderName"), "ObelinOSX");
    // Only the vendor's module numbers its cards.
    EXPECT_EQ(JqRaw(Unescaped(calls[5].text), ".CardNumber").empty(), module == jvo_testkit::TestCard::SoftHsmModule());
  }
  env->UseModule();
  env->Card().ShowUninitializedSlots(false);
}

TEST_F(CInterface, RefusedJsonRequestsBelowTheLevelLeaveNoLine) {
  // Level 11: a JSON request refused at level 10 leaves the error text as it was, whatever the
  // refusal; at level 10 each adds its one line.
  const std::vector<std::string> refused = {R"({"Id":1})", "x", "[5]", R"({"Method": "NoSuch"})",
                                            R"({"Method": "CreateSign", "IN": {"Data": "x"}})",
                                            R"({"Method": "GetCertVal", "IN": {"Property": [[1]]}})"};
  // First a refusal of the C layer, whose result has a description: a refused request after it
  // is the last result then, and the description goes (it is no line of the collector).
  std::string script = Start() + Line("JVOpki_SetError", {"s:"}) + Line("JVOpki_ProcessJSON", {"s:", "b:100"}) +
                       Line("JVOpki_SetErrorLevel", {"i:11"}) + Line("JVOpki_GetError", {"b:65536"});
  for (const int level : {11, 10}) {
    script += Line("JVOpki_SetErrorLevel", {"i:" + std::to_string(level)});
    for (const std::string& request : refused)
      script += Line("JVOpki_ProcessJSON", {"s:" + Escaped(request), "b:NULL:0"}) + Line("JVOpki_GetError", {"b:65536"});
  }
  const std::vector<Call> calls = Run(script);
  ASSERT_EQ(calls.size(), 6u + 2 * (1 + 2 * refused.size()));
  EXPECT_EQ(calls[3].rc, PKI_E_INVALIDARG);
  EXPECT_EQ(Unescaped(calls[5].text), "Povinný argument chybí nebo je prázdný.");  // 44 bytes with the line feed before any collector line
  size_t at = 6;
  std::string before;
  for (const int level : {11, 10}) {
    ++at;
    for (const std::string& request : refused) {
      SCOPED_TRACE(std::to_string(level) + " " + request);
      EXPECT_NE(calls[at].rc, 0);
      const std::string text = Unescaped(calls[at + 1].text);
      if (level == 11) {
        EXPECT_EQ(text, "");
      } else {
        // One line more, at level 10.
        ASSERT_EQ(text.compare(0, before.size(), before), 0) << text;
        const std::string added = text.substr(before.size());
        EXPECT_EQ(added.rfind("src/TJson.cpp:", 0), 0u) << added;
        EXPECT_NE(added.find(" (MyError:10000000) "), std::string::npos) << added;
        EXPECT_EQ(added.find("(MyError:", added.find("(MyError:") + 1), std::string::npos) << added;
      }
      before = text;
      at += 2;
    }
  }
}

std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(CInterface, JsonSignatureRepliesAreOpensslsSignatures) {
  // The signature has no signed attributes and RSA PKCS#1 v1.5 is deterministic: each reply is,
  // byte for byte, the styled object around `openssl cms -sign -noattr` of the same bytes with
  // the same key, in 76-character Base64 lines.
  jvo_testkit::TestPki pki(dir->path() + "/pki-bytes");
  const Signer signer = SeedSigner(*env, pki, "Bytes Signer", "0b0b");
  const std::string folder = dir->path() + "/bytes";
  RunOk({"mkdir", "-p", folder});
  const std::string binary = jvo_testkit::RandomBytes(3000) + std::string(1, '\0') + "tail";
  const std::string large = jvo_testkit::RandomBytes(128 << 10);  // past the length read in place
  struct Case {
    std::string encoding;
    std::string data;     // the JSON text of "Data"
    std::string content;  // the bytes signed
  };
  const std::vector<Case> cases = {
      {"text", R"("hello")", "hello"},
      {"text", R"("P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148\n\"x\" \\ \/ \t€")",
       "Příliš žluťoučký kůň\n\"x\" \\ / \t€"},
      {"text", "\"" + std::string(1024, 'a') + "\"", std::string(1024, 'a')},
      // Long enough to be read where it lies in the request, escapes and all.
      {"text", "\"" + Repeated(R"(\u0159\n\"x\" \\ \/ \t€ abc)", 5000) + "\"", Repeated("ř\n\"x\" \\ / \t€ abc", 5000)},
      {"base64", "", binary},  // filled below: wrapped in lines, '/' escaped
      {"base64", "", large},
  };
  std::string script = Start();
  std::vector<std::string> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string content = folder + "/" + std::to_string(i) + ".bin";
    jvo_testkit::WriteFile(content, cases[i].content);
    std::string data = cases[i].data;
    if (cases[i].encoding == "base64") {
      // As web pages send it: line breaks as \r\n escapes and the solidus escaped, or plain.
      const std::string wrap = i == 4 ? "-w76" : "-w0";
      data = RunOk({"sh", "-c", "base64 " + wrap + " \"$1\" | python3 -c 'import json,sys; t=sys.stdin.read()"
                    + std::string(i == 4 ? ".replace(\"\\n\", \"\\r\\n\").replace(\"/\", \"\\\\/\")" : ".strip()") +
                    "; sys.stdout.write(json.dumps(t).replace(\"\\\\\\\\/\", \"\\\\/\"))'", "sh", content}).out;
    }
    expected.push_back(RunOk({"sh", "-c",
                              "openssl cms -sign -nodetach -binary -noattr -md sha256 -signer \"$2\" -inkey \"$3\" "
                              "-in \"$1\" -outform DER | python3 -c 'import base64,json,sys; "
                              "sys.stdout.write(\"{\\n   \\\"Data\\\" : \" + "
                              "json.dumps(base64.encodebytes(sys.stdin.buffer.read()).decode()) + \"\\n}\\n\")'",
                              "sh", content, signer.certPem, signer.keyPem})
                           .out);
    script += Json2(R"({"Method": "SetProperty", "IN": {"MessageEncoding": ")" + cases[i].encoding + "\"}}") +
              Json2(R"({"Method": "CreateSign", "IN": {"X509PEM": )" + JsonText(jvo_testkit::ReadFile(signer.certPem)) +
                    R"(, "Data": )" + data + "}}");
  }
  env->Pin().SetAnswers(std::vector<jvo_testkit::PinAnswer>(cases.size(), jvo_testkit::PinAnswer::Pin(kUserPin)));
  const std::vector<Call> calls = Run(script);
  ASSERT_EQ(calls.size(), 2 + 4 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Call& sign = calls[2 + 4 * i + 3];
    ASSERT_EQ(sign.rc, 0);
    EXPECT_TRUE(Unescaped(sign.text) == expected[i]) << Unescaped(sign.text).substr(0, 300) << "\n" << expected[i].substr(0, 300);
    EXPECT_EQ(static_cast<size_t>(calls[2 + 4 * i + 2].size), expected[i].size() + 1);
  }
}

// The subject texts of the JSON interface and of the C function that prints a subject: the
// value "DN" of one certificate and of the card's certificates listed by "GetCert", and
// JVOpki_ParseCertSubjectToStr, each as openssl prints the name; a forged name and the genuine
// one give different texts, and the XML description has one "Name" per attribute.
TEST_F(CInterface, SubjectTextsTellEveryNameApart) {
  const std::string base = dir->path() + "/names";
  RunOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Names CA", "-days", "2",
         "-keyout", base + "-ca.key", "-out", base + "-ca.pem"});
  jvo_testkit::WriteFile(base + ".cnf", "[ req ]\ndistinguished_name = dn\nstring_mask = utf8only\nutf8 = yes\n[ dn ]\n"
                                        "[ ext ]\nkeyUsage = critical,digitalSignature,nonRepudiation\n"
                                        "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n");
  const struct Case {
    const char* name;
    std::string subject;  // as `openssl req -subj` takes it
    int attributes;
    std::string first;  // the first attribute's value
  } cases[] = {
      {"forged", "/CN=Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1", 1,
       "Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1"},
      {"genuine", "/CN=Mallory, Evil/O=Ministry, Justice/L=Praha, 1", 3, "Mallory, Evil"},
      {"backslash", "/CN=a\\\\/O=b", 2, "a\\"},
      {"ordinary", "/C=CZ/O=Zku\xC5\xA1" "ebn\xC3\xAD, s.r.o./CN=Ji\xC5\x99\xC3\xAD Nov\xC3\xA1k", 3, "CZ"},
  };
  const size_t count = sizeof cases / sizeof cases[0];
  // openssl's texts of each subject: RFC 2253 with quotes (the "DN" value), and without them.
  std::vector<std::string> quoted, escaped;
  std::string script = Start();
  for (const Case& c : cases) {
    const std::string file = base + "-" + c.name;
    RunOk({"openssl", "req", "-new", "-config", base + ".cnf", "-newkey", "rsa:2048", "-nodes", "-keyout",
           file + ".key", "-subj", c.subject, "-utf8", "-out", file + ".csr"});
    RunOk({"openssl", "x509", "-req", "-in", file + ".csr", "-CA", base + "-ca.pem", "-CAkey", base + "-ca.key",
           "-days", "2", "-extfile", base + ".cnf", "-extensions", "ext", "-outform", "DER", "-out", file + ".der"});
    RunOk({"openssl", "x509", "-inform", "DER", "-in", file + ".der", "-out", file + ".pem"});
    env->Card().Import(kLabel, kUserPin, "cert", file + ".der", std::string("5e0") + std::to_string(&c - cases),
                       std::string("names ") + c.name);
    auto subject = [&](const std::string& options) {
      const std::string line = RunOk({"openssl", "x509", "-in", file + ".pem", "-noout", "-subject", "-nameopt", options}).out;
      return line.substr(8, line.size() - 9);
    };
    quoted.push_back(subject("RFC2253,-dn_rev,-esc_msb,use_quote"));
    escaped.push_back(subject("RFC2253,-dn_rev,-esc_msb"));
    const std::string pem = jvo_testkit::ReadFile(file + ".pem");
    script += Json2(R"({"Method": "GetCertVal", "IN": {"X509PEM": )" + JsonText(pem) + R"(, "Property": ["DN", "TO_XML"]}})") +
              Line("JVOpki_ParseCertSubjectToStr", {"s:" + Escaped(pem), "i:0", "b:4096"});
  }
  const std::string ca = JsonText(jvo_testkit::ReadFile(base + "-ca.pem"));
  script += Json2(R"({"Method": "GetPresentCardCSP", "IN": {}})");
  for (size_t i = 0; i <= count; ++i)
    script += Json2(R"({"Method": "GetCert", "IN": {"Index": )" + std::to_string(i) + R"(, "CaX509PEM": [)" + ca +
                    R"(], "Property": ["DN"]}})");
  const std::vector<Call> calls = Run(script);
  ASSERT_EQ(calls.size(), 2 + 3 * count + 2 + 2 * (count + 1));
  std::set<std::string> dns, printed;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].name);
    const Call& values = calls[2 + 3 * i + 1];
    ASSERT_EQ(values.rc, 0);
    const std::string reply = Unescaped(values.text);
    EXPECT_EQ(JqRaw(reply, ".DN"), quoted[i]);
    dns.insert(JqRaw(reply, ".DN"));
    // The description's subject: one "Name" per attribute, the values as they are.
    CommandOptions xml;
    xml.input = JqRaw(reply, ".TO_XML");
    EXPECT_EQ(RunOk({"python3", "-c",
                     "import sys, xml.etree.ElementTree as E\n"
                     "s = E.fromstring(sys.stdin.buffer.read()).find('Certificate').find('Subject')\n"
                     "print(len(s), s[0].text)"},
                    xml)
                  .out,
              std::to_string(cases[i].attributes) + " " + cases[i].first + "\n");
    const Call& parsed = calls[2 + 3 * i + 2];
    ASSERT_EQ(parsed.rc, 0);
    EXPECT_EQ(Unescaped(parsed.text), escaped[i]);
    printed.insert(Unescaped(parsed.text));
  }
  EXPECT_EQ(dns.size(), count);
  EXPECT_EQ(printed.size(), count);
  EXPECT_EQ(quoted[0], "CN=\"Mallory, Evil\\\",O=\\\"Ministry, Justice\\\",L=\\\"Praha, 1\"");
  EXPECT_EQ(quoted[1], "CN=\"Mallory, Evil\",O=\"Ministry, Justice\",L=\"Praha, 1\"");
  // The card's certificates from that CA, listed one by one: the same texts, then {}.
  std::set<std::string> listed;
  for (size_t i = 0; i <= count; ++i) {
    const Call& item = calls[2 + 3 * count + 2 + 2 * i + 1];
    ASSERT_EQ(item.rc, 0);
    if (i == count) {
      EXPECT_EQ(Unescaped(item.text), "{}\n");
    } else {
      listed.insert(JqRaw(Unescaped(item.text), ".Property.DN"));
      EXPECT_EQ(JqRaw(Unescaped(item.text), ".X509PEM | length > 0"), "true");
    }
  }
  EXPECT_EQ(listed, dns);
}

}  // namespace c_interface_test
