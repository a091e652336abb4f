// Calls through the function caller in this process: built-ins, Debian's zlib and the test
// library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "HostTestSupport.h"
#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/JsonMessage.h"

namespace call_test {

using JVOFerrowHost::FunctionCaller;
using JVOFerrowHost::HostException;
using JVOFerrowHost::JsonMessage;
using JVOFerrowHost::LibraryManager;
using host_test::Call;
using jvo_testkit::RunOk;
using JVOFerrowHost::HOST_APP_FUNCTION_NOT_FOUND;
using JVOFerrowHost::HOST_ARRAY_VALUE_EXPECTED;
using JVOFerrowHost::HOST_BAD_ADDRESS;
using JVOFerrowHost::HOST_BAD_ARRAY_LENGTH;
using JVOFerrowHost::HOST_BAD_OUTPUT_TYPE;
using JVOFerrowHost::HOST_BAD_PARAM_TYPE;
using JVOFerrowHost::HOST_CINV_ENTRYPOINT_FAILED;
using JVOFerrowHost::HOST_CINV_LIBRARY_CREATE_FAILED;
using JVOFerrowHost::HOST_LIBRARY_NOT_LOADED;
using JVOFerrowHost::HOST_MORE_DATA;
using JVOFerrowHost::HOST_NO_TEXT;
using JVOFerrowHost::HOST_OUT_OF_MEMORY;
using JVOFerrowHost::HOST_PARAM_VALUE_EMPTY;
using JVOFerrowHost::HOST_STRING_VALUE_EXPECTED;
using JVOFerrowHost::HOST_UNKNOWN_BASE_TYPE;

namespace {

// Shorthand for writing parameter lists and expected outputs as JSON text, so a null, a nested
// array or a 64-bit number can be given literally.
Json::Value Values(const std::string& json) { return host_test::ParseJson(json); }

// Gives each test a newly created function caller with three library names registered, and
// destroys it afterwards. The tests describe a call as JSON, send it through Run and check the
// reply, or use CodeOf where the call is to be refused.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FunctionCaller::CreateInstance();
    LibraryManager& manager = FunctionCaller::_instance->GetLibraryManager();
    // The last two arguments are the library's success code and its more-data code.
    manager.Load("zlib", "", "/usr/lib/", JVO_LIBZ, 0, -1);
    manager.Load("test", "", "/tmp/", JVO_HOST_TESTLIB, 0, 2);
    // The empty second argument means no uninitialisation call; the third names the function that
    // takes back memory the library allocated.
    manager.SetLibraryCalls("test", "", "FreeBuffer");
    // The same library file as "test" under a second name. Only the more-data code differs, -1
    // against 2, so the two names show that the code is kept per name.
    manager.Load("minus", "", "/tmp/", JVO_HOST_TESTLIB, 0, -1);
  }
  // DestroyInstance gives false when an uninitialisation call fails. No library of this fixture
  // has one, so the answer must be true.
  void TearDown() override { EXPECT_TRUE(FunctionCaller::DestroyInstance()); }

  // The response document of a call, and its result number.
  Json::Value Run(const Json::Value& description, int64_t* result = nullptr) {
    JsonMessage request;
    // The description is turned into text and parsed again, so every test also passes through the
    // request parser.
    request.ParseCall(host_test::Compact(description));
    JsonMessage response;
    const int64_t r = FunctionCaller::_instance->CallFunctionCInvoke(request, response);
    // Reached only if the call did not throw; after an exception the caller's variable keeps its
    // old value.
    if (result) *result = r;
    return host_test::ParseJson(response.Dump());
  }

  // The host error code a call raises (0 for none, -2 for the JSON library's exception).
  int CodeOf(const Json::Value& description, std::string* message = nullptr) {
    // Handlers are tried in order, so the one for host errors stands before the general one, which
    // would give no code of its own.
    try {
      Run(description);
    } catch (const HostException& e) {
      if (message) *message = e.GetMessage();
      return e.GetCode();
    } catch (const std::exception&) {
      return -2;
    }
    return 0;
  }

  // The counter lives in the test library and is read by an ordinary call. Tests note it first and
  // compare differences, so they do not depend on the value it starts from.
  int FreedCount() {
    return Run(Call("test", "FreedCount", "int"))["function"]["returnVal"].asInt();
  }
};

TEST_F(CallTest, Crc32OfDebiansZlibAgreesWithPython) {
  const std::string expected =
      RunOk({"python3", "-c", "import zlib; print(zlib.crc32(b'hello'))"}).out;
  // The arguments follow zlib's crc32: starting value 0, the bytes, and their count, 5 for
  // "hello".
  const Json::Value reply = Run(Call("zlib", "crc32", "long", {"long", "char[]", "int"},
                                     Values(R"([0, "hello", 5])")));
  // Python's print ends its output with a newline, so one is added to the returned number before
  // comparing text.
  EXPECT_EQ(reply["function"]["returnVal"].asString() + "\n", expected);
  EXPECT_EQ(reply["library"].asString(), "zlib");
  EXPECT_EQ(reply["type"].asString(), "response");
}

TEST_F(CallTest, ValuesReachTheFunctionAsTheirTypesSay) {
  // An address goes back to the library once the library gave it.
  Run(Call("test", "StoreAddress", "int", {"void**"}, Values("[null]"), {"#1 void** address"}));
  // Fourteen parameters, of which #13 is the output buffer and #14, 300, its length. The values
  // press on type limits: 4000000000 exceeds a signed int, -5000000000 needs 64 bits, and int[3]
  // is given four elements, of which three arrive.
  const Json::Value reply = Run(Call(
      "test", "Describe", "int",
      {"char[]", "int*", "double", "unsigned char", "char", "int[3]", "void*", "short",
       "long long", "float", "wchar_t[]", "unsigned", "char[#14]", "int*"},
      Values(R"(["abc", 7, 1.5, 200, "A", [1, 2, 3, 4], "0xdeadbeef", -3, -5000000000, 0.25,
                 "\u010dx", 4000000000, null, 300])"),
      {"#13 char[#14] string"}));
  EXPECT_EQ(reply["function"]["returnVal"].asInt(), 0);
  // Index 0 is the first output specification, not parameter #1. The wide text is shown as
  // hexadecimal code units: U+010D gives 10d and "x" gives 78.
  EXPECT_EQ(reply["function"]["outParamsVal"][0].asString(),
            "text=abc number=7 real=1.5 byte=200 letter=A three=1,2,3 address=0xdeadbeef small=-3 "
            "big=-5000000000 single=0.25 wide=10d,78 count=4000000000");
  // A buffer sized by its length parameter arrives zero-filled.
  EXPECT_EQ(Run(Call("test", "CountNonZero", "int", {"char[#2]", "int"}, Values("[null, 10]")))
                ["function"]["returnVal"].asInt(),
            0);
}

TEST_F(CallTest, BuiltIns) {
  struct Case {
    Json::Value call;
    std::string expected;  // compact JSON of returnVal and outParamsVal
  } cases[] = {
      {Call("JVOFerrowHost", "GetNativeHostVersion", "int", {"char[#2]", "int*"}, Values("[null, 1]"),
            {"#1 char[#2] string", "#2 int* int"}),
       R"([0,["1.1.3.0",8]])"},
      {Call("JVOFerrowHost", "GetSpVersion", "int", {"char[#2]", "int*"}, Values("[null, 10]"),
            {"#1 char[#2] string", "#2 int* int"}),
       R"([0,["undefined",10]])"},
      {Call("JVOFerrowHost", "GetHostErrorString", "int", {"int", "char[#3]", "int*"},
            Values("[" + std::to_string(HOST_NO_TEXT) + ", null, 1]"), {"#2 char[#3] string"}),
       R"([0,["Unspecified error"]])"},
      {Call("JVOFerrowHost", "GetHostErrorString", "int", {"int", "char[#3]", "int*"}, Values("[-1, null, 100]"),
            {"#2 char[#3] string"}),
       R"([0,["Unspecified error"]])"},
      {Call("JVOFerrowHost", "GetHostErrorString", "int", {"int", "char[#3]", "int*"}, Values("[0, null, 100]"),
            {"#2 char[#3] string"}),
       R"([0,["No error."]])"},
      {Call("JVOFerrowHost", "GetUsbSupport", "int", {"int*"}, Values("[0]"), {"#1 int* int"}), R"([0,[1]])"},
      // Without the repetition's length parameter the more-data answer is the result.
      {Call("JVOFerrowHost", "GetSpVersion", "int", {"char[3]", "int*"}, Values("[null, 3]"), {"#1 char[3] string"}),
       "[" + std::to_string(HOST_MORE_DATA) + ",[]]"},
  };
  for (const auto& c : cases) {
    // Result and outputs are put in one array, so a single text comparison covers both, including
    // whether a value is a number or a string.
    const Json::Value reply = Run(c.call);
    Json::Value got(Json::arrayValue);
    got.append(reply["function"]["returnVal"]);
    got.append(reply["function"]["outParamsVal"]);
    EXPECT_EQ(host_test::Compact(got), c.expected) << host_test::Compact(c.call);
  }
  // The shell's command substitution drops the trailing newline of each uname, and printf adds no
  // separator, so the output needs no trimming.
  const std::string uname = RunOk({"sh", "-c", "printf '%s%s%s' \"$(uname -s)\" \"$(uname -r)\" "
                                               "\"$(uname -v)\""})
                                .out;
  // The length starts at 0, so the text can arrive only through the repeated call with the length
  // the function stored.
  EXPECT_EQ(Run(Call("JVOFerrowHost", "GetOsVersion", "int", {"char[#2]", "int*"},
                     Values("[null, 0]"), {"#1 char[#2] string"}))["function"]["outParamsVal"][0]
                .asString(),
            uname);
}

TEST_F(CallTest, OutParametersAndTheFreeFunction) {
  // A length stored past the block the host gave: the text stops at the block's end.
  EXPECT_EQ(Run(Call("test", "Overlong", "int", {"char[#2]", "int*"}, Values("[null, 10]"),
                     {"#1 char[#2] string", "#2 int* int"}))["function"]["outParamsVal"],
            Values(R"(["zzzzzzzzzz", 1000000])"));
  // The stored length 5 includes the terminator, while the returned text ends before it.
  EXPECT_EQ(Run(Call("test", "MakeReply", "int", {"int", "char[#3]", "int*"},
                     Values("[4, null, 10]"), {"#2 char[#3] string", "#3 int* int"}))
                ["function"]["outParamsVal"],
            Values(R"(["abcd", 5])"));

  // Values the library allocated go to its free function once, also when named twice.
  const int freed = FreedCount();
  // The first specification takes its length from #3, which the function sets to 6, "hello" and
  // its terminator. The third names #2 again after it has been read: it yields null, and the free
  // count still rises by one only.
  EXPECT_EQ(Run(Call("test", "CopyText", "int", {"char[]", "char**", "int*"},
                     Values(R"(["hello", null, 0])"),
                     {"#2 char[#3]* string", "#3 int* int", "#2 char** string"}))
                ["function"]["outParamsVal"],
            Values(R"(["hello", 6, null])"));
  EXPECT_EQ(FreedCount(), freed + 1);
  // Without a length in the specification the text comes back empty, but the block is freed all
  // the same, as the next count shows.
  EXPECT_EQ(Run(Call("test", "CopyText", "int", {"char[]", "char**", "int*"},
                     Values(R"(["x", null, 0])"), {"#2 char** string"}))
                ["function"]["outParamsVal"],
            Values(R"([""])"));
  EXPECT_EQ(FreedCount(), freed + 2);

  // An address stored through void** comes back as text and is not freed.
  EXPECT_EQ(Run(Call("test", "StoreAddress", "int", {"void**"}, Values("[null]"),
                     {"#1 void** address"}))["function"]["outParamsVal"],
            Values(R"(["0xdeadbeef"])"));
  EXPECT_EQ(FreedCount(), freed + 2);

  // Nothing to read through a value parameter, or through a specification that does not
  // match the parameter: null.
  EXPECT_EQ(Run(Call("test", "CountNonZero", "int", {"char[#2]", "int"}, Values("[null, 4]"),
                     {"#2 int int", "#1 char** string"}))["function"]["outParamsVal"],
            Values("[null, null]"));
}

TEST_F(CallTest, MoreDataRepetition) {
  // Receives the number CallFunctionCInvoke itself returns, which is checked beside the returnVal
  // in the reply.
  int64_t result = 0;
  // Asked once more with the length the function stored; never a third time.
  Json::Value reply = Run(Call("test", "AlwaysMore", "int", {"char[#2]", "int*"},
                               Values("[null, 3]"), {"#1 char[#2] string", "#2 int* int"}),
                          &result);
  // 2 is the more-data code "test" was registered with. The repetition gets it again, so it
  // becomes the final result.
  EXPECT_EQ(result, 2);
  EXPECT_EQ(reply["function"]["returnVal"].asInt(), 2);
  // Two outputs were asked for, but a call that ends in the more-data code delivers none.
  EXPECT_EQ(reply["function"]["outParamsVal"], Json::Value(Json::arrayValue));
  // A library whose more-data code is -1.
  reply = Run(Call("minus", "MinusOneWhenShort", "int", {"char[#2]", "int*"}, Values("[null, 1]"),
                   {"#1 char[#2] string"}),
              &result);
  // Length 1 is too short for "abc", so the first answer is -1. It matches the code registered for
  // "minus", and the repeated call succeeds with 0.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reply["function"]["outParamsVal"], Values(R"(["abc"])"));
}

// Unknown names give different codes for built-ins and for loaded libraries. Type names are
// matched exactly: "char *" fails because of its space. In the memory rows, 4611686018427387904 is
// 2^62; times 8 bytes per long it would wrap to 0 in 64 bits, so it must be refused, not turned
// into a tiny block. The 4000000000000-byte request does not wrap but is refused as too large.
TEST_F(CallTest, RefusedCalls) {
  struct Case {
    Json::Value call;
    int code;
    std::string message;  // a part of the message; empty: not checked
  } cases[] = {
      {Call("nowhere", "f", "int"), HOST_LIBRARY_NOT_LOADED, "Unable to call function 'f'. As library 'nowhere'"},
      {Call("JVOFerrowHost", "NoSuchBuiltIn", "int"), HOST_APP_FUNCTION_NOT_FOUND, ""},
      {Call("JVOFerrowHost", "", "int"), HOST_APP_FUNCTION_NOT_FOUND, ""},
      {Call("test", "NoSuchExport", "int"), HOST_CINV_ENTRYPOINT_FAILED, "function 'NoSuchExport' in library 'test'"},
      {Call("test", "", "int"), HOST_CINV_ENTRYPOINT_FAILED, ""},
      {Call("test", "CountNonZero", "int", {"char *", "int"}, Values("[null, 1]")), HOST_UNKNOWN_BASE_TYPE,
       "Unknown type: char "},
      {Call("test", "CountNonZero", "int", {"struct X"}, Values("[1]")), HOST_UNKNOWN_BASE_TYPE,
       "Unknown type: struct X"},
      {Call("test", "CountNonZero", "int", {"char[x]"}, Values("[null]")), HOST_BAD_PARAM_TYPE,
       "IsArray(): Error when regex_search."},
      {Call("test", "CountNonZero", "int", {"void"}, Values("[1]")), HOST_BAD_PARAM_TYPE, ""},
      {Call("test", "CountNonZero", "int", {"char[]", "int"}, Values("[\"a\", null]")), HOST_PARAM_VALUE_EMPTY,
       "AllocInputType(): Input variable empty"},
      {Call("test", "CountNonZero", "int", {"char[#2]", "int"}, Values(R"([null, "x"])")), HOST_BAD_ARRAY_LENGTH,
       "Unable to get array length from the input parametr."},
      {Call("test", "CountNonZero", "int", {"int[]"}, Values("[[1]]")), HOST_BAD_ARRAY_LENGTH,
       "Array length not indicated."},
      {Call("test", "CountNonZero", "int", {"int[3]"}, Values(R"(["abc"])")), HOST_ARRAY_VALUE_EXPECTED, ""},
      {Call("test", "CountNonZero", "int", {"char[3]"}, Values("[[1]]")), HOST_STRING_VALUE_EXPECTED, ""},
      {Call("test", "CountNonZero", "int", {"void*"}, Values("[[1]]")), HOST_BAD_ADDRESS, ""},
      {Call("test", "CountNonZero", "int", {"void*"}, Values(R"(["0xzz"])")), HOST_BAD_ADDRESS, ""},
      {Call("test", "CountNonZero", "int", {"char"}, Values("[65]")), -2, ""},
      // Blocks are bounded: no overflow, no unbounded reservation.
      {Call("test", "CountNonZero", "int", {"long[#2]", "long"}, Values("[null, 4611686018427387904]")),
       HOST_OUT_OF_MEMORY, "AllocMemory(): Unable to allocate memory"},
      {Call("test", "CountNonZero", "int", {"char[#2]", "long"}, Values("[null, 4000000000000]")), HOST_OUT_OF_MEMORY,
       ""},
      {Call("test", "Wide64", "long long"), HOST_BAD_OUTPUT_TYPE,
       "ParseOutputType(): error when parsing output data type long long"},
      {Call("test", "StoreAddress", "int", {"void**"}, Values("[null]"), {"#a void** address"}), HOST_BAD_OUTPUT_TYPE,
       ""},
      {Call("test", "StoreAddress", "int", {"void**"}, Values("[null]"), {"#2 void** address"}), HOST_BAD_OUTPUT_TYPE,
       ""},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf(c.call, &message), c.code) << host_test::Compact(c.call);
    // An empty expected part is found at position 0 of any text, so those rows pass here and rest
    // on the code alone.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// Does not use the fixture, because it needs to choose the load order itself and to destroy the
// instance in the middle of the test.
TEST(LibraryManager, LoadPathAndUninitialisationInNameOrder) {
  jvo_testkit::TempDir dir;
  // The test library's Uninit writes its tag as a line to the file named in JVO_TESTLIB_RECORD,
  // which makes the order of the calls visible after the libraries are done.
  const std::string record = dir / "record";
  jvo_testkit::ScopedEnv env({{"JVO_TESTLIB_RECORD", record}, {"PATH", ""}});
  // Builds the uninitialisation call as JSON text, the form SetLibraryCalls is given. The tag is
  // inserted unescaped, so it must not contain quotes or backslashes.
  auto uninit = [](const std::string& library, const std::string& tag) {
    return host_test::Compact(Call(library, "Uninit", "int", {"char[]"},
                                   Values("[\"" + tag + "\"]")));
  };
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "succeeding");
    // Uninit adds lines to the record, so those of the first pass must go before the second.
    std::remove(record.c_str());
    // Load extends PATH, so each pass starts from a known value for the exact comparison below.
    setenv("PATH", "/usr/bin:/bin", 1);
    FunctionCaller::CreateInstance();
    LibraryManager& manager = FunctionCaller::_instance->GetLibraryManager();
    // The built-in library is present without a Load, and its name is case-sensitive.
    EXPECT_TRUE(manager.IsLoaded("JVOFerrowHost"));
    EXPECT_TRUE(LibraryManager::IsThisApp("JVOFerrowHost"));
    EXPECT_FALSE(LibraryManager::IsThisApp("jvoferrowhost"));
    // The load order, beta, alpha, gamma, differs from the name order on purpose: PATH must follow
    // the first and uninitialisation the second.
    EXPECT_TRUE(manager.Load("beta", "", "/opt/b/", JVO_HOST_TESTLIB, 0, 2));
    EXPECT_TRUE(manager.Load("alpha", "", "/opt/a/", JVO_HOST_TESTLIB, 0, 2));
    EXPECT_TRUE(manager.Load("gamma", "", "/opt/c/", JVO_HOST_TESTLIB, 0, 2));
    EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin:/opt/b/:/opt/a/:/opt/c/");
    // A name keeps its first record.
    EXPECT_TRUE(manager.Load("beta", "", "/opt/other/", JVO_HOST_TESTLIB, 5, 6));
    // The repeated Load reports true but changes nothing: the folder stays /opt/b/ and the success
    // code 0, not 5.
    EXPECT_EQ(manager.Find("beta")->folder, "/opt/b/");
    EXPECT_EQ(manager.Find("beta")->successCode, 0);
    // A file that is no library: refused with the loader's own reason, and no entry.
    const std::string missing = record + ".missing";
    try {
      manager.Load("broken", "", "/tmp/", missing, 0, 2);
      ADD_FAILURE() << "loaded";
    } catch (const HostException& e) {
      EXPECT_EQ(e.GetCode(), HOST_CINV_LIBRARY_CREATE_FAILED);
      // Repeats the failing load so that dlerror has the loader's text for the same path. It must
      // stay directly before the comparison, since dlerror reports the latest error and then
      // clears it.
      EXPECT_FALSE(dlopen(missing.c_str(), RTLD_NOW | RTLD_LOCAL));
      EXPECT_EQ(e.GetMessage(),
                "Load: unable to load library: '" + missing + "'. Error message from cinv: " + dlerror());
    }
    EXPECT_EQ(manager.Find("broken"), nullptr);

    manager.SetLibraryCalls("beta", uninit("beta", "beta"), "");
    // The tag "fail" makes alpha's call fail. As alpha comes first by name, the pass shows that
    // beta is still called afterwards, while DestroyInstance reports false.
    manager.SetLibraryCalls("alpha", uninit("alpha", failing ? "fail" : "alpha"), "");
    // gamma has no uninitialisation call.
    EXPECT_EQ(FunctionCaller::DestroyInstance(), !failing);
    // Read only after DestroyInstance, which is what runs the calls. In the failing pass the
    // record holds "fail" and then "beta".
    EXPECT_EQ(jvo_testkit::ReadFile(record), failing ? "fail\nbeta\n" : "alpha\nbeta\n");
  }
  // The folder part of the text is added; an unset PATH gets no empty element (the working
  // directory) in front of it.
  unsetenv("PATH");
  FunctionCaller::CreateInstance();
  FunctionCaller::_instance->GetLibraryManager().AddToPATHVariable("/opt/d/libx.so");
  // The file name libx.so is cut off, the slash is kept, and no colon stands in front.
  EXPECT_EQ(std::string(std::getenv("PATH")), "/opt/d/");
  EXPECT_TRUE(FunctionCaller::DestroyInstance());
}

}  // namespace

}  // namespace call_test
