// The signed configuration container and the configuration document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "jvo/host/HostException.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/Config.h"
#include "jvo/host/store/FileSystem.h"
#include "jvo/host/store/JCFVerify.h"
#include "jvo_testkit/HostPackage.h"
#include "jvo_testkit/RecordingLog.h"

namespace {

using host_net_test::Fixture;
using jvo_testkit::HostConfigKeyPem;
using host_net_test::Vec;
using JVOFerrowHost::Config;
using JVOFerrowHost::JCFVerify;
using JVOFerrowHost::HOST_CONFIG_BAD_FORMAT;
using JVOFerrowHost::HOST_CONFIG_NO_PLATFORM;
using JVOFerrowHost::HOST_CONFIG_UNPARSABLE;

// The same id is written into the containers and handed to VerifySignature as the expected one, so
// a kOtherKeyId result has to come from a container that was altered on purpose. The byte
// positions in ParseAndVerify rely on it being 40 characters long.
const std::string kKeyId = jvo_testkit::HostConfigKeyId();

std::string SignedContainer(const std::string& payload, const std::string& keyPem, const std::string& keyId) {
  return jvo_testkit::SignedHostConfig(payload, keyPem, keyId);
}

// The trailing newlines of the PEM file go, so that the key reaches VerifySignature in the form in
// which a build passes it.
std::string PublicKey() {
  std::string pem = jvo_testkit::ReadFile(JVO_HOST_TEST_PUBLIC_KEY_PEM);
  while (!pem.empty() && pem.back() == '\n') pem.pop_back();  // as a build holds it
  return pem;
}

// Writes the number as four bytes, lowest first, whatever the byte order of the machine: 3 becomes
// 03 00 00 00 and 0xFFFFFFF0 becomes F0 FF FF FF.
std::string Le32(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
  return s;
}

// Parsing and verifying are separate steps with separate results: ParseFile judges the layout
// alone, and VerifySignature then judges the key id, the public key and the signature. A container
// can therefore parse well and still be refused.
TEST(JCFVerify, ParseAndVerify) {
  Fixture& f = Fixture::Get();
  const std::string payload = "<JVOFerrowLibraryConfig Version=\"1\"/>";
  const std::string good = SignedContainer(payload, HostConfigKeyPem(), kKeyId);
  const std::string otherKey = f.pki.Key("other-signer").pem;
  // The fixed start of a container: 7 bytes of magic, 20 opaque bytes and the 40-character key id,
  // 67 in all. A four-byte count N follows, so 71 bytes is the shortest container that parses and
  // 70 is one too few.
  const std::string header = "JVOSIG1" + std::string(20, 'h') + kKeyId;

  struct Case {
    const char* what;
    std::string container;
    int parse;
    int verify;  // with the test key id and public key, when parsed
  };
  std::string changedHeader = good;
  // Byte 10 lies among the opaque bytes 7 to 26. The signature does not cover them, which is why
  // this container still verifies.
  changedHeader[10] ^= 0x5A;
  std::string changedPayload = good;
  // The payload stands last in the container, so flipping one bit of the last byte changes signed
  // data and leaves the layout whole.
  changedPayload.back() ^= 0x01;
  std::string wrongMagic = good;
  // Index 6 is the digit that ends the magic, so the container now begins with JVOSIG2 and is
  // refused while parsing.
  wrongMagic[6] = '2';
  std::string lowerId = good;
  // Positions 27 to 66 hold the key id (7 + 20 = 27, 27 + 40 = 67). The signature is still good
  // here, yet the result is kOtherKeyId: ids are compared with regard to case, and a mismatch is
  // reported as such.
  for (size_t i = 27; i < 67; ++i) lowerId[i] = static_cast<char>(std::tolower(lowerId[i]));
  // N must fit in the bytes that really follow it: 3 with two bytes left is malformed. The value
  // near 4 GiB guards the arithmetic of that check, since 71 + 0xFFFFFFF0 wraps to 55 in 32 bits,
  // which would seem to fit in the 74 bytes present. N = 0 is a legal layout, but then no
  // signature can match.
  const Case cases[] = {
      {"signed by the key", good, JCFVerify::kParsed, JCFVerify::kVerified},
      {"opaque header changed", changedHeader, JCFVerify::kParsed, JCFVerify::kVerified},
      {"payload changed", changedPayload, JCFVerify::kParsed, JCFVerify::kBadSignature},
      {"another key's signature", SignedContainer(payload, otherKey, kKeyId), JCFVerify::kParsed,
       JCFVerify::kBadSignature},
      {"empty payload signed", SignedContainer("", HostConfigKeyPem(), kKeyId), JCFVerify::kParsed,
       JCFVerify::kVerified},
      {"key id in lower case", lowerId, JCFVerify::kParsed, JCFVerify::kOtherKeyId},
      {"70 bytes", header + std::string(3, '\0'), JCFVerify::kMalformed, 0},
      {"71 bytes, N = 0", header + Le32(0), JCFVerify::kParsed, JCFVerify::kBadSignature},
      {"N one past the end", header + Le32(3) + "ab", JCFVerify::kMalformed, 0},
      {"N near 4 GiB", header + Le32(0xFFFFFFF0u) + "abc", JCFVerify::kMalformed, 0},
      {"wrong magic", wrongMagic, JCFVerify::kMalformed, 0},
      {"6 bytes", "JVOSIG", JCFVerify::kMalformed, 0},
  };
  for (const Case& c : cases) {
    JCFVerify verify;
    EXPECT_EQ(verify.ParseFile(Vec(c.container)), c.parse) << c.what;
    // For a malformed container the verify column is a mere filler 0 and is not compared.
    if (c.parse != JCFVerify::kParsed) continue;
    EXPECT_EQ(verify.VerifySignature(kKeyId.c_str(), PublicKey().c_str()), c.verify) << c.what;
  }

  JCFVerify verify;
  ASSERT_EQ(verify.ParseFile(Vec(good)), JCFVerify::kParsed);
  // The length comes from the verifier, so this also shows that the buffer starts right after the
  // signature and ends with the payload.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(verify.GetDataBuffer()), verify.GetDataLength()), payload);
  EXPECT_TRUE(verify.CompareWithKey(kKeyId.c_str()));
  EXPECT_FALSE(verify.CompareWithKey(jvo_testkit::HostDevelopmentKeyId().c_str()));
  EXPECT_FALSE(verify.CompareWithKey(""));  // a build without a product key
  EXPECT_EQ(verify.VerifySignature(nullptr, PublicKey().c_str()), JCFVerify::kNullArgument);
  // The PEM markers are right but the body decodes to three bytes, which hold no key. This must be
  // told apart from a signature that fails.
  EXPECT_EQ(verify.VerifySignature(kKeyId.c_str(), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----"),
            JCFVerify::kUnreadableKey);
  // An elliptic-curve key is a readable public key of another kind than the one that signed, so
  // the expected answer is kBadSignature and not kUnreadableKey.
  const std::string ecKey = jvo_testkit::RunOk({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                                                "ec_paramgen_curve:P-256"}).out;
  jvo_testkit::WriteFile(f.dir / "ec-signer.pem", ecKey);
  const std::string ecPublic = jvo_testkit::RunOk({"openssl", "pkey", "-in", f.dir / "ec-signer.pem", "-pubout"}).out;
  EXPECT_EQ(verify.VerifySignature(kKeyId.c_str(), ecPublic.c_str()), JCFVerify::kBadSignature);
  verify.Clear();
  EXPECT_EQ(verify.GetDataLength(), 0u);

  unsigned char bytes[] = {1, 2, 3, 4};
  // The array is reversed in place: 1 2 3 4 becomes 4 3 2 1.
  JCFVerify::ReverseArray(bytes, 4);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[3], 1);
}

// A configuration document with the given parts; the defaults make a valid one.
struct Doc {
  std::string extensions = "<AllowedExtensions Spec=\"list\"><Extension Id=\"abc\" Name=\"A\"/></AllowedExtensions>";
  std::string info = "<LibraryInfo><LibraryName>Lib</LibraryName><LibraryVersion>1.2</LibraryVersion></LibraryInfo>";
  std::string settings =
      "<LibrarySettings><LibraryReturnValues><Error Type=\"APP_OK\" Value=\"0\"/>"
      "<Error Type=\"MORE_DATA\" Value=\"234\"/></LibraryReturnValues></LibrarySettings>";
  std::string platforms =
      "<Platform Architecture=\"x64\" OS=\"Linux\"><LibraryURL>pkg.zip</LibraryURL><LibraryFiles>"
      "<File Hash=\"AA\" IsMainFile=\"\">libt.so</File><File Hash=\"BB\">data/d.txt</File></LibraryFiles></Platform>";
  // Joins the parts in a fixed order under the root element. A test replaces one part and leaves
  // the others valid, so the result can be traced to that part.
  std::string Text() const {
    return "<?xml version=\"1.0\"?><JVOFerrowLibraryConfig Version=\"3\">" + extensions + info + settings + platforms +
           "</JVOFerrowLibraryConfig>";
  }
};

// One Platform element that is complete apart from the attributes given by the caller. The url
// tells two platforms apart when a test has to see which one was chosen.
std::string Platform(const std::string& attributes, const std::string& url = "u") {
  return "<Platform " + attributes + "><LibraryURL>" + url +
         "</LibraryURL><LibraryFiles><File Hash=\"H\" IsMainFile=\"0\">m.so</File></LibraryFiles></Platform>";
}

TEST(Config, DocumentCases) {
  struct Case {
    const char* what;
    Doc doc;
    int result;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh valid document and lets the callback spoil or vary it. The
  // expected result comes before the callback so that the long document text can stand last.
  auto add = [&](const char* what, int result, auto change) {
    Doc d;
    change(d);
    cases.push_back({what, d, result});
  };
  add("valid", 0, [](Doc&) {});
  add("no Extension under a list", 0, [](Doc& d) { d.extensions = "<AllowedExtensions Spec=\"some\"/>"; });
  // A Spec of "all" does not relax the format: an Extension that is present must still carry both
  // attributes, and this one lacks Name.
  add("all still needs Id and Name", HOST_CONFIG_BAD_FORMAT,
      [](Doc& d) { d.extensions = "<AllowedExtensions Spec=\"all\"><Extension Id=\"x\"/></AllowedExtensions>"; });
  add("comment between extensions", 0, [](Doc& d) {
    d.extensions = "<AllowedExtensions Spec=\"x\"><Extension Id=\"a\" Name=\"A\"/><!-- c -->"
                   "<Extension Id=\"b\" Name=\"B\"/></AllowedExtensions>";
  });
  add("another element after the first Extension", HOST_CONFIG_BAD_FORMAT, [](Doc& d) {
    d.extensions = "<AllowedExtensions Spec=\"x\"><Extension Id=\"a\" Name=\"A\"/><Note/></AllowedExtensions>";
  });
  add("no Spec", HOST_CONFIG_BAD_FORMAT, [](Doc& d) { d.extensions = "<AllowedExtensions/>"; });
  add("no LibraryVersion", HOST_CONFIG_BAD_FORMAT,
      [](Doc& d) { d.info = "<LibraryInfo><LibraryName>L</LibraryName></LibraryInfo>"; });
  add("no Error", HOST_CONFIG_BAD_FORMAT,
      [](Doc& d) { d.settings = "<LibrarySettings><LibraryReturnValues/></LibrarySettings>"; });
  add("other OS first, Linux second", 0, [](Doc& d) {
    d.platforms = Platform("Architecture=\"x64\" OS=\"Mac\"", "mac") + Platform("Architecture=\"x64\" OS=\"Linux\"");
  });
  // Platforms are read in document order and the reading stops at the first match. An incomplete
  // Platform before the match therefore spoils the document, while the same element after it, in
  // the next case, is not reached.
  add("no OS before the match", HOST_CONFIG_BAD_FORMAT,
      [](Doc& d) { d.platforms = Platform("Architecture=\"x64\"") + Platform("Architecture=\"x64\" OS=\"Linux\""); });
  add("no OS after the match", 0,
      [](Doc& d) { d.platforms = Platform("Architecture=\"x64\" OS=\"Linux\"") + Platform("Architecture=\"x64\""); });
  // The OS name is compared with regard to case, so "linux" does not match. The document itself is
  // well formed, hence a result of its own instead of HOST_CONFIG_BAD_FORMAT.
  add("no match", HOST_CONFIG_NO_PLATFORM, [](Doc& d) { d.platforms = Platform("Architecture=\"x64\" OS=\"linux\""); });
  // The arm64 platform does not match, which makes the search go on to the element behind it.
  // There a foreign element is a format error, not the end of the list.
  add("another element after the last Platform", HOST_CONFIG_BAD_FORMAT,
      [](Doc& d) { d.platforms = Platform("Architecture=\"arm64\" OS=\"Linux\"") + "<Trailer/>"; });
  add("LibraryFiles without File", 0, [](Doc& d) {
    d.platforms = "<Platform Architecture=\"x64\" OS=\"Linux\"><LibraryURL>u</LibraryURL><LibraryFiles/></Platform>";
  });
  add("no LibraryURL", HOST_CONFIG_BAD_FORMAT,
      [](Doc& d) { d.platforms = "<Platform Architecture=\"x64\" OS=\"Linux\"><LibraryFiles/></Platform>"; });
  add("File without Hash", HOST_CONFIG_BAD_FORMAT, [](Doc& d) {
    d.platforms = "<Platform Architecture=\"x64\" OS=\"Linux\"><LibraryURL>u</LibraryURL><LibraryFiles><File>f</File>"
                  "</LibraryFiles></Platform>";
  });
  for (const Case& c : cases) {
    Config config;
    // Text() returns a temporary; the named string keeps the bytes alive until ParseConfig has
    // run.
    const std::string text = c.doc.Text();
    config.SetConfigData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EXPECT_EQ(config.ParseConfig(), c.result) << c.what;
  }

  // Input that is not well-formed XML gives HOST_CONFIG_UNPARSABLE. Well-formed XML with the wrong
  // root, checked after the loop, counts as a format error instead.
  for (const std::string& bad : {std::string(), std::string("not xml <"), std::string("<a><b></a>")}) {
    Config config;
    config.SetConfigData(reinterpret_cast<const unsigned char*>(bad.data()), bad.size());
    EXPECT_EQ(config.ParseConfig(), HOST_CONFIG_UNPARSABLE) << bad;
  }
  Config missingRoot;
  const std::string other = "<Other/>";
  missingRoot.SetConfigData(reinterpret_cast<const unsigned char*>(other.data()), other.size());
  EXPECT_EQ(missingRoot.ParseConfig(), HOST_CONFIG_BAD_FORMAT);
}

TEST(Config, ParsedValues) {
  Doc d;
  d.extensions = "<AllowedExtensions Spec=\"list\"><Extension Id=\"abcdefghijklmnop\" Name=\"\xC5\xBD\"/>"
                 "<Extension Id=\"x y\" Name=\"B\"/></AllowedExtensions>";
  // Values cover a hexadecimal prefix (0x10 is 16), text without a number (0), a negative number
  // and one beyond 32 bits, which is held at 2147483647. MORE_DATA appears twice to show what
  // happens with duplicates.
  d.settings = "<LibrarySettings><LibraryReturnValues><Error Type=\"MORE_DATA\" Value=\"0x10\"/>"
               "<Error Type=\"OTHER\" Value=\"abc\"/><Error Type=\"MORE_DATA\" Value=\"-7\"/>"
               "<Error Type=\"BIG\" Value=\"99999999999\"/></LibraryReturnValues></LibrarySettings>";
  // The Mac platform comes first so that taking the first entry blindly would show up as mac.zip.
  // Only b.so has the IsMainFile attribute, and its value is "no".
  d.platforms = Platform("Architecture=\"x64\" OS=\"Mac\"", "mac.zip") +
                "<Platform Architecture=\"x64\" OS=\"Linux\"><LibraryURL>linux.zip</LibraryURL><LibraryFiles>"
                "<File Hash=\"aa\">a.so</File><File Hash=\"BB\" IsMainFile=\"no\">b.so</File></LibraryFiles></Platform>";
  Config config;
  const std::string text = d.Text();
  config.SetConfigData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  ASSERT_EQ(config.ParseConfig(), 0);

  const auto& allowed = config.GetAllowedExtensions();
  EXPECT_TRUE(allowed.IsAllowed("abcdefghijklmnop"));
  EXPECT_TRUE(allowed.IsAllowed("x y"));
  // Ids must match exactly: another case, a trailing space or a mere beginning of an allowed id
  // ("x" of "x y") is refused.
  for (const char* other : {"ABCDEFGHIJKLMNOP", "abcdefghijklmnop ", "x", ""}) EXPECT_FALSE(allowed.IsAllowed(other));
  EXPECT_EQ(allowed.extensions[0].second, "\xC5\xBD");

  const auto& settings = config.GetLibrarySettings();
  // The list keeps document order and both duplicates, so index 3 is BIG.
  EXPECT_EQ(settings.returnValues[0].second, 16);
  EXPECT_EQ(settings.returnValues[1].second, 0);
  EXPECT_EQ(settings.returnValues[3].second, 2147483647);
  // The later of the two MORE_DATA entries wins, -7 over 16. APP_OK is not in this document, so
  // the next call gets back the fallback it passed.
  EXPECT_EQ(settings.LastValue("MORE_DATA", -1), -7);
  EXPECT_EQ(settings.LastValue("APP_OK", 0), 0);

  const auto& info = config.GetLibraryInfo();
  EXPECT_EQ(info.url, L"linux.zip");
  // The presence of IsMainFile marks the main file, whatever its value: "no" here and an empty
  // value in the default document both do.
  EXPECT_EQ(info.mainFile, L"b.so");
  ASSERT_EQ(info.files.size(), 2u);
  // The hash is kept as written, without a change of case.
  EXPECT_EQ(std::string(info.files[0].second.begin(), info.files[0].second.end()), "aa");
  EXPECT_EQ(config.GetVersion(), L"3");

  // In the user's store (the test program's data home).
  wchar_t store[JVOFerrowHost::FileSystem::kPathChars];
  ASSERT_EQ(JVOFerrowHost::FileSystem::GetUserDataRootPath(store, nullptr), 0);
  // The library folder is built from the store root, then lib, the LibraryName and the
  // LibraryVersion. The Version attribute of the root element, 3 here, plays no part in it.
  EXPECT_EQ(config.GetLibraryFolder(), std::wstring(store) + L"lib/Lib/1.2/");
  EXPECT_EQ(JVOFerrowHost::TUtil::WideChar2String(store, false), std::string(getenv("XDG_DATA_HOME")) + "/jvo/JVOFerrow/");

  // Spec other than "all" without any Extension: every caller is refused.
  Doc none;
  none.extensions = "<AllowedExtensions Spec=\"none\"/>";
  Config empty;
  const std::string noneText = none.Text();
  // Emptied first, so that the message found below must come from this parse and not from an
  // earlier one.
  jvo_testkit::RecordingLog::Clear();
  empty.SetConfigData(reinterpret_cast<const unsigned char*>(noneText.data()), noneText.size());
  ASSERT_EQ(empty.ParseConfig(), 0);
  EXPECT_FALSE(empty.GetAllowedExtensions().IsAllowed("abc"));
  EXPECT_NE(jvo_testkit::RecordingLog::Dump().find("LoadConfig: Config does not content element: Extension."),
            std::string::npos);
}

// The user's folders of the store and the log: the base directories, their defaults under the
// home folder, and the program's own folder where none can be made.
TEST(Config, UserFolders) {
  jvo_testkit::TempDir dir("jvo-user-folders");
  // A regular file in the place of a parent folder makes creating anything below it fail for every
  // user, root included, which permissions would not do.
  jvo_testkit::WriteFile(dir / "file", "a file stands where a folder would go");
  // The process id is filled in here because /proc/self would name the readlink process. Cutting
  // after the last slash drops the program's name together with the newline that readlink prints.
  const std::string self = jvo_testkit::RunOk({"readlink", "-f", "/proc/" + std::to_string(getpid()) + "/exe"}).out;
  const std::string exeFolder = self.substr(0, self.rfind('/') + 1);
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string data, log;  // expected; the log in a made folder
  };
  // An empty or a relative base directory counts as not set and gives way to the default under
  // HOME. The non-ASCII folder name checks that the path survives the conversion to wide
  // characters and back.
  const Case cases[] = {
      {"base directories", {{"XDG_DATA_HOME", dir / "d-\xC4\x9B"}, {"XDG_STATE_HOME", dir / "s"}},
       dir / "d-\xC4\x9B/jvo/JVOFerrow/", dir / "s/jvo/JVOFerrow/log.txt"},
      {"home defaults", {{"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "relative"}, {"HOME", dir / "home"}},
       dir / "home/.local/share/jvo/JVOFerrow/", dir / "home/.local/state/jvo/JVOFerrow/log.txt"},
      {"no folder can be made", {{"XDG_DATA_HOME", dir / "file/d"}, {"XDG_STATE_HOME", dir / "file"}},
       exeFolder, exeFolder + "log.txt"},
  };
  for (const Case& c : cases) {
    // Lives to the end of the loop body, so both lookups below run with the variables of this
    // case.
    jvo_testkit::ScopedEnv env(c.env);
    wchar_t folder[JVOFerrowHost::FileSystem::kPathChars];
    // The lookups also create the folders, and the permission checks after the loop depend on
    // that.
    ASSERT_EQ(JVOFerrowHost::FileSystem::GetUserDataRootPath(folder, L"lib/"), 0) << c.what;
    EXPECT_EQ(JVOFerrowHost::TUtil::WideChar2String(folder, false), c.data + "lib/") << c.what;
    EXPECT_EQ(JVOFerrowHost::FileSystem::LogFilePath(), c.log) << c.what;
  }
  // Folders the host makes are the user's alone.
  EXPECT_EQ(jvo_testkit::RunOk({"stat", "-c", "%a", dir / "home/.local/share/jvo/JVOFerrow"}).out, "700\n");
  // The folder in between is checked here, not the innermost one: each level the host makes must
  // be closed to others. The expected text includes the newline that stat prints.
  EXPECT_EQ(jvo_testkit::RunOk({"stat", "-c", "%a", dir / "s/jvo"}).out, "700\n");
}

TEST(Config, PackageUrls) {
  struct Case {
    const wchar_t *package, *config, *expected;
  };
  const Case cases[] = {
      {L"lib.zip", L"http://h:1/path/config.sig", L"http://h:1/path/lib.zip"},
      {L"HTTP://x/lib.zip", L"https://h/a/c.sig", L"https://h/a/HTTP://x/lib.zip"},
      {L"https://x/lib.zip", L"http://h/a/c.sig", L"https://x/lib.zip"},
      {L"www.x.cz/lib.zip", L"http://h/a/c.sig", L"www.x.cz/lib.zip"},
      {L"lib.zip", L"config.sig", L"lib.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(Config::ResolvePackageUrl(c.package, c.config), c.expected);
}

}  // namespace
