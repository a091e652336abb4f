// The JSON request interface over the real engine: SoftHSM2 behind the card-module stand-in,
// requests given as text to the engine's JSON operation, every reply read back with jq and
// python3's json module, the collector's lines read after each request.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiDll.h"
#include "jvo_testkit/PkiEnvironment.h"

using namespace JVOPkiLib::PkiCodes;

namespace json_test {

using JVOPkiLib::g_MyError;
using JVOPkiLib::TJVOPkiDll;
using JVOPkiLib::TJVOPkiInterface;
using jvo_testkit::CommandOptions;
using jvo_testkit::RunCommand;

namespace {

constexpr const char* kLabel = "JSON Card";
constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}
std::string Narrow(const std::wstring& w) {
  return JVOPkiLib::TUtil::WideChar2String(w.c_str(), w.size(), JVOPkiLib::TUtil::kCodePageUtf8);
}

// jq with a filter over a JSON text (compact, sorted keys unless -r is given in args).
std::string Jq(const std::string& json, const std::string& filter, const std::vector<std::string>& args = {"-c", "-S"}) {
  std::vector<std::string> argv = {"jq"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(filter);
  CommandOptions options;
  options.input = json;
  const jvo_testkit::CommandResult r = RunCommand(argv, options);
  EXPECT_EQ(r.exitCode, 0) << "jq " << filter << " over:\n" << json << r.err;
  return Trimmed(r.out);
}

// The value of a slot-list line of `pkcs11-tool -L` (first slot with a token).
std::string SlotField(const std::string& listing, const std::string& field) {
  const size_t at = listing.find("\n  " + field);
  if (at == std::string::npos) return "";
  const size_t colon = listing.find(": ", at);
  return listing.substr(colon + 2, listing.find('\n', colon) - colon - 2);
}
std::string SlotDescription(const std::string& listing) {
  const size_t at = listing.find("\nSlot ");
  const size_t colon = listing.find("): ", at);
  return Trimmed(listing.substr(colon + 3, listing.find('\n', colon) - colon - 3));
}

class Json : public ::testing::Test {
 protected:
  // One card and one started engine for the whole program.
  static void SetUpTestSuite() {
    env = new jvo_testkit::PkiEnvironment();
    env->Card().CreateToken(kLabel, kSoPin, kUserPin);
    engine = new TJVOPkiDll();
    ASSERT_EQ(engine->Initialize(JVOPkiLib::TUtil::MultiByte2WideChar((env->LibraryFolder() + "/").c_str())), 0);
  }
  static void TearDownTestSuite() {
    if (engine && engine->IsInitialized()) {
      engine->JVOpki_UnInitialize();
      engine->UnInitialize();
    }
    delete engine;
    delete env;
    engine = nullptr;
    env = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(engine && engine->IsInitialized());
    ASSERT_EQ(engine->JVOpki_Reset(), 0);
    g_MyError.text.clear();
    g_MyError.levelThreshold = 0;
    replies.clear();
  }
  // Python's JSON reader accepts every reply of the test (one run: its start-up is slow).
  void TearDown() override {
    std::string input;
    for (const std::string& reply : replies) input += reply + '\0';
    CommandOptions options;
    options.input = input;
    const jvo_testkit::CommandResult r = RunCommand(
        {"python3", "-c",
         "import json, sys\n"
         "for text in sys.stdin.buffer.read().split(b'\\0')[:-1]: json.loads(text.decode('utf-8'))\n"},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }

  struct Answer {
    long code;
    std::string reply;     // what the caller's string holds afterwards
    std::string newLines;  // what the collector gained
  };

  // Runs one request through the engine's interface; the reply string starts as "untouched".
  static Answer Run(const std::string& request) {
    TJVOPkiInterface& api = *engine;
    const size_t before = g_MyError.text.size();
    Answer a{0, "untouched", ""};
    a.code = api.JVOpki_ProcessJSON(request, a.reply);
    // A request may replace the collector's text ("Error"): then all of it is new.
    a.newLines = Narrow(g_MyError.text.size() >= before ? g_MyError.text.substr(before) : g_MyError.text);
    if (a.code == 0) replies.push_back(a.reply);
    return a;
  }
  // A request that must succeed: its reply, compact with sorted keys.
  static std::string Ok(const std::string& request) {
    const Answer a = Run(request);
    EXPECT_EQ(a.code, 0) << request << "\n" << a.newLines;
    EXPECT_EQ(a.newLines, "") << request;
    return a.code == 0 ? Jq(a.reply, ".") : "";
  }
  // A refused request: its code, one collector line with the message, the reply untouched.
  static void Refused(const std::string& request, long code, const std::string& message) {
    SCOPED_TRACE(request);
    const Answer a = Run(request);
    EXPECT_EQ(a.code, code);
    EXPECT_EQ(a.reply, "untouched");
    EXPECT_EQ(engine->JVOpki_GetLastError(), code);
    const size_t marker = a.newLines.find("(MyError:10000000)");
    EXPECT_NE(marker, std::string::npos) << a.newLines;
    EXPECT_EQ(a.newLines.find("(MyError:", marker + 1), std::string::npos) << "more than one report:\n" << a.newLines;
    EXPECT_NE(a.newLines.find(message), std::string::npos) << a.newLines;
  }
  static std::string Property(const std::string& name) {
    const Answer a = Run(R"({"Method": "GetProperty"})");
    EXPECT_EQ(a.code, 0);
    return Jq(a.reply, "." + name, {"-r"});
  }

  static jvo_testkit::PkiEnvironment* env;
  static TJVOPkiDll* engine;
  static std::vector<std::string> replies;
};

std::vector<std::string> Json::replies;
jvo_testkit::PkiEnvironment* Json::env = nullptr;
TJVOPkiDll* Json::engine = nullptr;

TEST_F(Json, EnvelopeRefusals) {
  struct Case {
    std::string request;
    long code;
    std::string message;
  };
  const std::string deep(100000, '[');
  const std::vector<Case> cases = {
      {"{}", PKI_E_UNKNOWN_METHOD, "'Method' obsahuje nepodporovanou hodnotu ''"},
      {"null", PKI_E_UNKNOWN_METHOD, "'Method' obsahuje nepodporovanou hodnotu ''"},
      {R"({"Method": null, "IN": null})", PKI_E_UNKNOWN_METHOD, "'Method' obsahuje nepodporovanou hodnotu ''"},
      {R"({"Method": "getproperty", "IN": {}})", PKI_E_UNKNOWN_METHOD, "'Method' obsahuje nepodporovanou hodnotu 'getproperty'"},
      {R"({"Method": 5})", PKI_E_UNKNOWN_METHOD, "'Method' obsahuje nepodporovanou hodnotu '5'"},
      {R"({"Method": []})", PKI_E_JSON_REFUSED, "neocekavany typ array polozky 'Method' (pozadovan je typ string)"},
      {R"({"Method": {}})", PKI_E_JSON_REFUSED, "neocekavany typ object polozky 'Method' (pozadovan je typ string)"},
      {R"({"Method": ["GetProperty"]})", PKI_E_JSON_REFUSED, "neocekavany typ array polozky 'Method' (pozadovan je typ string)"},
      {"[]", PKI_E_JSON_REFUSED, "neocekavany typ array uvnitr polozky '' (pozadovan je typ object)"},
      {R"(["GetProperty"])", PKI_E_JSON_REFUSED, "neocekavany typ array uvnitr polozky '' (pozadovan je typ object)"},
      {"5", PKI_E_JSON_REFUSED, "neocekavany typ int uvnitr polozky '' (pozadovan je typ object)"},
      {R"({"Method": "GetProperty", "IN": "x"})", PKI_E_JSON_REFUSED, "neocekavany typ string polozky 'IN' (pozadovan je typ object)"},
      {R"({"Method": "GetProperty", "IN": []})", PKI_E_JSON_REFUSED, "neocekavany typ array polozky 'IN' (pozadovan je typ object)"},
      {R"({"Method": "GetProperty", "IN": {}, "Id": 7})", PKI_E_JSON_REFUSED, "nepodporovana polozka ':Id'"},
      {R"({"Zeta": 1, "Id": 7, "Method": "GetProperty"})", PKI_E_JSON_REFUSED, "nepodporovana polozka ':Id'"},
      {"Method=GetProperty", PKI_E_JSON_REFUSED, "Line 1, Column 1"},
      {R"({"Method": "GetProperty", })", PKI_E_JSON_REFUSED, "Missing '}' or object member name"},
      {deep, PKI_E_JSON_REFUSED, "stackLimit"},
      {R"({"Method": "SetProperty", "IN": {"Příliš": 1}})", PKI_E_JSON_REFUSED, "nepodporovana polozka 'IN:Příliš'"},
  };
  for (const Case& c : cases) Refused(c.request, c.code, c.message);

  // A success is the last result too (the error text no longer tells of the refusal); a method
  // without output answers {}.
  EXPECT_EQ(engine->JVOpki_GetLastError(), PKI_E_JSON_REFUSED);
  EXPECT_EQ(Ok(R"({"Method": "SetProperty", "IN": null} /* comment */)"), "{}");
  EXPECT_EQ(engine->JVOpki_GetLastError(), 0);
  EXPECT_EQ(Ok(R"({"Method": "SetProperty"})"), "{}");
}

TEST_F(Json, PropertiesReadAndSet) {
  const std::string listing = env->Card().Tool({"-L"}, jvo_testkit::TestCard::StandInModule()).out;
  EXPECT_EQ(Ok(R"({"Method": "SetProperty", "IN": {"Reset": true, "GUILanguage": "sk", "MessageEncoding": "base64"}})"), "{}");
  const Answer got = Run(R"({"Method": "GetProperty", "IN": {"Anything": [1, 2]}})");
  ASSERT_EQ(got.code, 0);
  EXPECT_EQ(Jq(got.reply, "keys_unsorted | join(\",\")", {"-r"}),
            "CodePage,ContainerName,Error,ErrorLevel,GUILanguage,MessageEncoding,ProviderName,ProviderType,SmartCardReaderName");
  EXPECT_EQ(Jq(got.reply, "[.GUILanguage, .MessageEncoding, .CodePage, .ProviderName, .ProviderType, .ErrorLevel, .Error]", {"-c"}),
            R"(["SK","base64",65001,"ObelinOSX",1,0,""])");
  EXPECT_EQ(Jq(got.reply, ".SmartCardReaderName", {"-r"}), SlotDescription(listing));

  // Refused before anything is applied: a negative code page, text that is not UTF-8, and a
  // reset given together with them does not run.
  EXPECT_EQ(Ok(R"({"Method": "SetProperty", "IN": {"ContainerName": "kept"}})"), "{}");
  Refused(R"({"Method": "SetProperty", "IN": {"Reset": true, "GUILanguage": "EN", "CodePage": -1}})", PKI_E_JSON_REFUSED,
          "neocekavany typ int polozky 'CodePage' (pozadovan je typ uint)");
  Refused("{\"Method\": \"SetProperty\", \"IN\": {\"Reset\": true, \"GUILanguage\": \"E\xff\"}}", PKI_E_JSON_REFUSED,
          "polozka 'GUILanguage' neobsahuje platny text UTF-8");
  Refused(R"({"Method": "SetProperty", "IN": {"Reset": true, "Error": "\udc00"}})", PKI_E_JSON_REFUSED,
          "polozka 'Error' neobsahuje platny text UTF-8");
  Refused(R"({"Method": "SetProperty", "IN": {"Reset": true, "Unknown": 1}})", PKI_E_JSON_REFUSED, "nepodporovana polozka 'IN:Unknown'");
  EXPECT_EQ(Property("GUILanguage"), "SK");
  EXPECT_EQ(Property("MessageEncoding"), "base64");
  EXPECT_EQ(Property("ContainerName"), "kept");

  // Empty arrays and objects count as not given; numbers and booleans as their JSON text.
  EXPECT_EQ(Ok(R"({"Method": "SetProperty", "IN": {"Reset": [], "GUILanguage": {}, "CodePage": [], "ContainerName": null}})"), "{}");
  EXPECT_EQ(Property("ContainerName"), "kept");
  EXPECT_EQ(Ok(R"({"Method": "SetProperty", "IN": {"Reset": 0, "ContainerName": 5, "CodePage": true}})"), "{}");
  EXPECT_EQ(Property("ContainerName"), "5");
  const Answer provider = Run(R"({"Method": "SetProperty", "IN": {"ProviderName": true}})");
  EXPECT_EQ(provider.code, PKI_E_BAD_PROVIDER);  // the engine's refusal of the name "true", unconverted
  EXPECT_EQ(provider.newLines, "");
  // An engine refusal: what came before stays applied, nothing after it runs.
  EXPECT_EQ(Run(R"({"Method": "SetProperty", "IN": {"GUILanguage": "en", "ProviderType": 7, "Error": "x"}})").code, PKI_E_BAD_PROVIDER_TYPE);
  EXPECT_EQ(Property("GUILanguage"), "EN");
  EXPECT_EQ(Run(R"({"Method": "SetProperty", "IN": {"GUILanguage": "xx"}})").code, PKI_E_BAD_ARGUMENT);

  // A refused store loading comes last: the container name is set already.
  Refused(R"({"Method": "SetProperty", "IN": {"ContainerName": "x", "CSPLoadStore": "ALL"}})", PKI_E_JSON_REFUSED,
          "'CSPLoadStore' obsahuje nepodporovanou hodnotu (povoleno je 'all' nebo 'cont_name')");
  EXPECT_EQ(Property("ContainerName"), "x");
  EXPECT_EQ(Ok(R"({"Method": "SetProperty", "IN": {"Reset": true}})"), "{}");
  EXPECT_EQ(Property("ContainerName"), "");
  EXPECT_EQ(Property("MessageEncoding"), "text");

  // The collector: "Error" replaces its text, "ErrorLevel" 11 keeps level-10 reports out.
  EXPECT_EQ(Ok(R"({"Method": "SetProperty", "IN": {"Error": "", "ErrorLevel": 11}})"), "{}");
  EXPECT_EQ(Run(R"({"Method": "Nothing"})").code, PKI_E_UNKNOWN_METHOD);
  EXPECT_EQ(Property("Error"), "");
  EXPECT_EQ(Property("ErrorLevel"), "11");
  EXPECT_EQ(Run(R"({"Method": "SetProperty", "IN": {"ErrorLevel": 0, "Error": "žluťoučký kůň\n"}})").code, 0);
  EXPECT_EQ(Run(R"({"Method": "SetProperty", "IN": {"Kůň": 1}})").code, PKI_E_JSON_REFUSED);
  const std::string error = Property("Error");
  EXPECT_EQ(error.rfind("žluťoučký kůň\nsrc/TJson.cpp:", 0), 0u) << error;
  EXPECT_NE(error.find("(MyError:10000000)"), std::string::npos);
  EXPECT_EQ(error.substr(error.size() - std::string("nepodporovana polozka 'IN:Kůň'").size()), "nepodporovana polozka 'IN:Kůň'");
}

TEST_F(Json, PresentCard) {
  // Two key pairs under two identifiers, and the certificate-less public key of a third.
  for (const char* id : {"01", "02ab"}) {
    std::vector<std::string> args = jvo_testkit::TestCard::Login(kLabel);
    args.insert(args.end(), {"--keypairgen", "--key-type", "rsa:1024", "--id", id, "--label", std::string("key ") + id});
    ASSERT_EQ(env->Card().Tool(args, "", kUserPin).exitCode, 0);
  }
  const std::string objects = env->Card().Objects(kLabel, kUserPin);
  std::set<std::string> ids;
  for (size_t at = objects.find("ID:"); at != std::string::npos; at = objects.find("ID:", at + 1))
    ids.insert(Trimmed(objects.substr(at + 3, objects.find('\n', at) - at - 3)));
  const std::string listing = env->Card().Tool({"-L"}, jvo_testkit::TestCard::StandInModule()).out;

  const Answer all = Run(R"({"Method": "GetPresentCardCSP", "IN": {"CSPLoadStore": "all", "SetProperty": {"GUILanguage": "EN"}}})");
  ASSERT_EQ(all.code, 0) << all.newLines;
  EXPECT_EQ(Jq(all.reply, "keys_unsorted | join(\",\")", {"-r"}),
            "CardNumber,ContainerCount,ProviderName,ProviderType,SmartCardName,SmartCardReaderName");
  EXPECT_EQ(Jq(all.reply, "[.ProviderName, .ProviderType, .SmartCardName]", {"-c"}), R"(["ObelinOSX",1,"ObelinOSX"])");
  EXPECT_EQ(Jq(all.reply, ".SmartCardReaderName", {"-r"}), SlotDescription(listing));
  EXPECT_EQ(Jq(all.reply, ".CardNumber", {"-r"}), SlotField(listing, "serial num"));
  EXPECT_EQ(Jq(all.reply, ".ContainerCount", {"-r"}), std::to_string(ids.size()));
  EXPECT_EQ(Property("GUILanguage"), "EN");
  EXPECT_EQ(Jq(Ok(R"({"Method": "GetPresentCardCSP", "IN": {"CSPLoadStore": "cont_name"}})"), ".ContainerCount"),
            std::to_string(ids.size()));
  // A nested "CSPLoadStore" is dropped unread; empty values count as not given.
  for (const char* in : {R"({"SetProperty": {"CSPLoadStore": "xyz"}})", R"({"CSPLoadStore": null, "SetProperty": []})",
                         R"({"CSPLoadStore": [], "SetProperty": {}})"}) {
    EXPECT_EQ(Jq(Ok(std::string(R"({"Method": "GetPresentCardCSP", "IN": )") + in + "}"), "has(\"ContainerCount\")"), "false") << in;
  }

  struct Case {
    std::string in;
    std::string message;
  };
  const std::string store = "'CSPLoadStore' obsahuje nepodporovanou hodnotu (povoleno je 'all' nebo 'cont_name')";
  const std::vector<Case> cases = {
      {R"({"CSPLoadStore": "All"})", store},
      {R"({"CSPLoadStore": ""})", store},
      {R"({"CSPLoadStore": 5})", store},
      {R"({"CSPLoadStore": ["all"]})", "neocekavany typ array polozky 'CSPLoadStore' (pozadovan je typ string)"},
      {R"({"SetProperty": {"Foo": 1}})", "nepodporovana polozka 'IN:Foo'"},
      {R"({"SetProperty": "x"})", "neocekavany typ string polozky 'SetProperty' (pozadovan je typ object)"},
      {R"({"SetProperty": [1]})", "neocekavany typ array polozky 'SetProperty' (pozadovan je typ object)"},
      {R"({"Extra": 1})", "nepodporovana polozka 'IN:Extra'"},
  };
  for (const Case& c : cases)
    Refused(std::string(R"({"Method": "GetPresentCardCSP", "IN": )") + c.in + "}", PKI_E_JSON_REFUSED, c.message);

  // Without a token: the engine's own code and no reply.
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  env->Card().SetBehaviour(kLabel, removed);
  const Answer none = Run(R"({"Method": "GetPresentCardCSP", "IN": {}})");
  env->Card().ClearBehaviour(kLabel);
  EXPECT_EQ(none.code, PKI_E_NO_SMARTCARD);
  EXPECT_EQ(none.reply, "untouched");
}

TEST_F(Json, Providers) {
  struct Case {
    std::string in;
    long code;
    std::string reply;  // jq -cS of the reply, or the message of the refusal
  };
  const std::string one = R"({"Provider":[{"ProviderName":"ObelinOSX","ProviderType":1}]})";
  const std::string twice = R"({"Provider":[{"ProviderName":"ObelinOSX","ProviderType":1},{"ProviderName":"ObelinOSX","ProviderType":1}]})";
  const std::vector<Case> cases = {
      {"{}", 0, one},
      {R"({"ProviderType": []})", 0, one},
      {R"({"ProviderType": [5]})", 0, "{}"},
      {R"({"ProviderType": [5, 1]})", 0, one},
      {R"({"ProviderType": [1, 1]})", 0, twice},
      {R"({"SignatureAlgorithmOID": ["1.2.3", "9.9"]})", 0, "{}"},
      {R"({"SignatureAlgorithmOID": ["1.2.3", "1.2.840.113549.1.1.12"]})", 0, one},
      {R"({"SignatureAlgorithmOID": ["1.2.840.113549.1.1.13", [1]]})", 0, one},
      {R"({"SignatureAlgorithmOID": [5, null, "1.3.14.3.2.29"]})", 0, one},
      {R"({"ProviderType": [-1]})", PKI_E_JSON_REFUSED, "neocekavany typ int uvnitr polozky 'IN:ProviderType' (pozadovan je typ uint)"},
      {R"({"ProviderType": ["1"]})", PKI_E_JSON_REFUSED, "neocekavany typ string uvnitr polozky 'IN:ProviderType' (pozadovan je typ uint)"},
      {R"({"ProviderType": [[]]})", PKI_E_JSON_REFUSED, "neocekavany typ array uvnitr polozky 'IN:ProviderType' (pozadovan je typ uint)"},
      {R"({"ProviderType": 5})", PKI_E_JSON_REFUSED, "neocekavany typ int polozky 'ProviderType' (pozadovan je typ array)"},
      {R"({"SignatureAlgorithmOID": ["1.2.3", [1]]})", PKI_E_JSON_REFUSED,
       "neocekavany typ array uvnitr polozky 'IN:SignatureAlgorithmOID' (pozadovan je typ string)"},
      {R"({"SignatureAlgorithmOID": [{}]})", PKI_E_JSON_REFUSED,
       "neocekavany typ object uvnitr polozky 'IN:SignatureAlgorithmOID' (pozadovan je typ string)"},
      {R"({"Foo": 1})", PKI_E_JSON_REFUSED, "nepodporovana polozka 'IN:Foo'"},
  };
  for (const Case& c : cases) {
    const std::string request = std::string(R"({"Method": "GetProviders", "IN": )") + c.in + "}";
    if (c.code == 0)
      EXPECT_EQ(Ok(request), c.reply) << request;
    else
      Refused(request, c.code, c.reply);
  }
  // The accepted OID stays the engine's signature algorithm.
  EXPECT_EQ(Ok(R"({"Method": "GetProviders", "IN": {"SignatureAlgorithmOID": ["1.2.3", "1.2.840.113549.1.1.12"]}})"), one);
  std::string oid;
  EXPECT_EQ(engine->JVOpki_GetSignatureAlgorithmOid(oid), 0);
  EXPECT_EQ(oid, "1.2.840.113549.1.1.12");
}

TEST_F(Json, LongTextsReadInPlaceAnswerAsBefore) {
  // Long string values are read where they lie in the request; what a request answers stays as
  // the plain parse makes it: the JSON reader's own message for a text it refuses, the checks'
  // messages, and every long value but CreateSign's data as given.
  const std::string text(70000, 'a');
  const std::string sign = R"({"Method": "CreateSign", "IN": {"X509PEM": "x", "Data": ")";
  const auto readerSays = [](const std::string& request) {
    ::Json::Reader reader;
    ::Json::Value root;
    EXPECT_FALSE(reader.parse(request.data(), request.data() + request.size(), root, true));
    return reader.getFormattedErrorMessages();
  };
  const std::vector<std::string> broken = {
      R"({"Method": "CreateSign", "IN": {"Data": ")" + text + R"(" "X509PEM": "x"}})",
      sign + text + R"(\q"}})",
      sign + text + R"(\ud800"}})",
      sign + text,
  };
  for (const std::string& request : broken) Refused(request, PKI_E_JSON_REFUSED, readerSays(request));
  struct Case {
    std::string request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {sign + text + R"(\u0000"}})", "polozka 'Data' obsahuje znak U+0000"},
      {sign + text + "\xff\"}}", "polozka 'Data' neobsahuje platny text UTF-8"},
      {R"({"Method": "SetProperty", "IN": {")" + text + R"(": 1}})", "nepodporovana polozka 'IN:" + text + "'"},
      {R"({"Method": "CreateSign", "IN": {"X509PEM": ")" + text + R"(", "Data": 5, "Property": 1}})",
       "nepodporovana polozka 'IN:Property'"},
  };
  for (const Case& c : cases) {
    g_MyError.text.clear();  // a line longer than the collector keeps is kept alone
    Refused(c.request, PKI_E_JSON_REFUSED, c.message);
  }
  // A long value elsewhere, after a comment holding a quote, and one with escapes.
  EXPECT_EQ(Run(R"(/* " */ {"Method": "SetProperty", "IN": {"Error": ")" + text + R"("}})").code, 0);
  EXPECT_EQ(Narrow(g_MyError.text), text);
  EXPECT_EQ(Run(R"({"Method": "SetProperty", "IN": {"Error": "\u0159)" + text + R"(\n"}} // end)").code, 0);
  EXPECT_EQ(Narrow(g_MyError.text), "ř" + text + "\n");
}

}  // namespace

}  // namespace json_test
