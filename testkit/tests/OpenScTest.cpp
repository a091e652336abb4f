// Signing with the card a card holder's desktop has: OpenSC's PKCS#11 module over a card in a
// PC/SC reader (jvo_testkit::OpenScCard), through the libraries a caller loads with dlopen:
// libjvopenwick.so (PAdES through JVOPDF_, CAdES through Pnw) and libjvopkijni.so (JSON
// CreateSign). The settings file names OpenSC's module; the PIN comes from the PIN-dialog
// stand-in. Signatures are judged by pdfsig and `openssl cms -verify`. OpenScModule holds the
// module itself to the answers the test kit's stand-in gives as OpenSC's module.
//
// Each test process loads one of the two libraries: CTest runs the PKI library's tests in a
// process of their own; by hand, run one suite at a time (--gtest_filter=OpenScPki.*).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jvo/api/Pnw.h"
#include "jvo_testkit/CardRemovalScript.h"
#include "jvo_testkit/OpenScCard.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/PkiEnvironment.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"

namespace opensc_test {

using jvo_testkit::CommandOptions;
using jvo_testkit::ReadFile;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;

namespace {

constexpr const char* kPin = "1234";
// What each road answers for a card that is not there: JVOPDF_, Pnw, the PKI library's JSON.
constexpr unsigned long kJvopdfNoCard = 0x80040357UL;
constexpr unsigned long kPnwNoCard = 0x8781007FUL;
constexpr unsigned long kJsonNoCard = 0x8010000CUL;

// What one test process shares: the PKI, the libraries' setting (JVO_ROOT, the PIN dialog, the
// library folder, the settings file naming OpenSC's module) and the card.
struct Stack {
  explicit Stack(jvo_testkit::OpenScCard::Start start)
      : pki(dir.path()),
        holder(pki.EndEntity("holder", "/C=CZ/O=JVO Test/CN=OpenSC Holder")),
        card(holder, kPin, start),
        chain(pki.ChainPem("holder", true)) {
    env.UseModule(jvo_testkit::OpenScCard::Module());
    env.Pin().SetAnswers({jvo_testkit::PinAnswer::Pin(kPin)});
  }

  jvo_testkit::TempDir dir{"jvo-opensc-test"};
  jvo_testkit::TestPki pki;
  const jvo_testkit::PkiCert& holder;
  jvo_testkit::PkiEnvironment env;
  jvo_testkit::OpenScCard card;
  std::string chain;  // the holder's certificate and its issuers, as openssl's CA file
};

std::unique_ptr<Stack> g_stack;

// Stops the card's processes at the end of the program, before the static objects go.
class StackEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { g_stack.reset(); }
};
[[maybe_unused]] ::testing::Environment* const kStackEnvironment =
    ::testing::AddGlobalTestEnvironment(new StackEnvironment);

// Makes the shared stack on first use, its card put in as start says; why it cannot be made (""
// when it is there).
std::string StackProblem(jvo_testkit::OpenScCard::Start start = jvo_testkit::OpenScCard::Start::IntoEmptyReader) {
  const std::string missing = jvo_testkit::OpenScCard::Missing();
  if (!missing.empty()) return "the card stack is incomplete; missing: " + missing;
  try {
    if (!g_stack) g_stack.reset(new Stack(start));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A test without the card stack is skipped where a part of it is not installed (CI installs
// them all, so there it fails), and fails where the stack did not come up.
#define JVO_REQUIRE_STACK(problem)                                                     \
  do {                                                                                 \
    if (!jvo_testkit::OpenScCard::Missing().empty()) {                                 \
      if (std::getenv("CI")) FAIL() << (problem);                                      \
      GTEST_SKIP() << (problem);                                                       \
    }                                                                                  \
    ASSERT_EQ((problem), "");                                                          \
  } while (0)

std::wstring W(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

template <typename Function>
Function Bound(void* library, const char* name) {
  void* function = dlsym(library, name);
  if (!function) ADD_FAILURE() << "missing " << name;
  return reinterpret_cast<Function>(function);
}
#define JVO_BIND(library, name) Bound<decltype(&name)>(library, #name)

// The library linked into the library folder (where it finds the engine and the dialogs) and
// opened from there, as an installed one is.
void* OpenLibrary(const std::string& built, const std::string& name) {
  const std::string path = g_stack->env.LibraryFolder() + "/" + name;
  unlink(path.c_str());
  EXPECT_EQ(symlink(built.c_str(), path.c_str()), 0);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  return library;
}

size_t PinPrompts() {
  size_t prompts = 0;
  for (const std::string& call : g_stack->env.Pin().Calls()) prompts += call.rfind("PINDialogP", 0) == 0;
  return prompts;
}

std::string Base64(const std::string& bytes) {
  CommandOptions options;
  options.input = bytes;
  return RunOk({"base64", "-w0"}, options).out;
}

// What `openssl cms -verify` says of a DER CMS against the holder's chain ("" when it verifies
// and the content it signs is `expected`); a detached signature is verified over `content`.
std::string CmsVerifies(const std::string& der, const std::string& content, const std::string& expected) {
  const std::string folder = g_stack->dir.path();
  WriteFile(folder + "/verify.der", der);
  WriteFile(folder + "/verify.content", content);
  std::vector<std::string> argv = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                   folder + "/verify.der", "-CAfile", g_stack->chain, "-purpose", "any",
                                   "-out", folder + "/verify.out"};
  if (!content.empty()) {
    argv.push_back("-content");
    argv.push_back(folder + "/verify.content");
  }
  const jvo_testkit::CommandResult r = RunCommand(argv);
  if (r.exitCode != 0) return r.err;
  const std::string out = ReadFile(folder + "/verify.out");
  return out == expected ? "" : "signed content differs: " + out;
}

std::string Unbase64(const std::string& text) {
  CommandOptions options;
  options.input = text;
  return RunOk({"base64", "-d"}, options).out;
}

}  // namespace

// OpenSC's module itself around the card taken out and put back, as the card-module stand-in
// plays it for the tests of the libraries (CardBehaviour::staleSessionsOpen): it looks at the
// card only when asked about its slots.
TEST(OpenScModule, CardTakenOutAndPutBack) {
  const std::string problem = StackProblem();
  JVO_REQUIRE_STACK(problem);
  void* library = dlopen(jvo_testkit::OpenScCard::Module().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  CK_FUNCTION_LIST* module = nullptr;
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  ASSERT_TRUE(getFunctionList && getFunctionList(&module) == CKR_OK);
  const CK_RV started = module->C_Initialize(nullptr);
  ASSERT_TRUE(started == CKR_OK || started == CKR_CRYPTOKI_ALREADY_INITIALIZED) << started;
  jvo_testkit::OpenScCard& card = g_stack->card;
  EXPECT_EQ(jvo_testkit::CardRemovalAnswers(module, kPin, {[&] { card.TakeOut(); }, [&] { card.PutBack(); }}),
            jvo_testkit::OpenScRemovalAnswers());
  if (started == CKR_OK) {
    EXPECT_EQ(module->C_Finalize(nullptr), CKR_OK);
  }
  dlclose(library);
}

// The signing library, set up as a caller does (PnwInitializeLibrary with the library's folder,
// PnwInitializePkcs11 with the module the settings file names) and its card store open.
class OpenScSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    problem = StackProblem();
    if (!problem.empty()) return;
    library = OpenLibrary(JVO_PENWICK_LIBRARY, "libjvopenwick.so");
    if (!library) return;
    pnw.reset(new Pnw(library));
    EXPECT_EQ(pnw->initializeLibrary(W(g_stack->env.LibraryFolder()).c_str()), 0);
    EXPECT_EQ(pnw->initializePkcs11(), 0);
    EXPECT_EQ(pnw->openPkcs11CertStore(&store), 0);
    // A database of its own for each suite of the process.
    static int suites = 0;
    nss.reset(new jvo_testkit::NssDatabase(g_stack->pki, g_stack->dir / ("nss" + std::to_string(++suites))));
    WriteFile(g_stack->dir / "content.txt", "signed over OpenSC\n");
  }
  static void TearDownTestSuite() {
    if (pnw) {
      EXPECT_EQ(pnw->closeCertStore(store), 0);
      EXPECT_EQ(pnw->finalizePkcs11(), 0);
      EXPECT_EQ(pnw->finalizeLibrary(), 0);
    }
    pnw.reset();
    nss.reset();
  }
  void SetUp() override {
    JVO_REQUIRE_STACK(problem);
    ASSERT_TRUE(pnw && store);
  }

  struct Pnw {
    explicit Pnw(void* l)
        : initializeLibrary(JVO_BIND(l, PnwInitializeLibrary)),
          finalizeLibrary(JVO_BIND(l, PnwFinalizeLibrary)),
          initializePkcs11(JVO_BIND(l, PnwInitializePkcs11)),
          finalizePkcs11(JVO_BIND(l, PnwFinalizePkcs11)),
          openPkcs11CertStore(JVO_BIND(l, PnwOpenPkcs11CertStore)),
          closeCertStore(JVO_BIND(l, PnwCloseCertStore)),
          signCades(JVO_BIND(l, PnwSignCades)),
          signCadesDetached(JVO_BIND(l, PnwSignCadesDetached)),
          freeBuffer(JVO_BIND(l, PnwFreeBuffer)),
          openFile(JVO_BIND(l, JVOPDF_OpenFile)),
          setSignerCertificatePkcs11Store(JVO_BIND(l, JVOPDF_SetSignerCertificatePkcs11Store)),
          setSignatureOptions(JVO_BIND(l, JVOPDF_SetSignatureOptions)),
          signToFile(JVO_BIND(l, JVOPDF_SignToFile)) {}
    decltype(&PnwInitializeLibrary) initializeLibrary;
    decltype(&PnwFinalizeLibrary) finalizeLibrary;
    decltype(&PnwInitializePkcs11) initializePkcs11;
    decltype(&PnwFinalizePkcs11) finalizePkcs11;
    decltype(&PnwOpenPkcs11CertStore) openPkcs11CertStore;
    decltype(&PnwCloseCertStore) closeCertStore;
    decltype(&PnwSignCades) signCades;
    decltype(&PnwSignCadesDetached) signCadesDetached;
    decltype(&PnwFreeBuffer) freeBuffer;
    decltype(&JVOPDF_OpenFile) openFile;
    decltype(&JVOPDF_SetSignerCertificatePkcs11Store) setSignerCertificatePkcs11Store;
    decltype(&JVOPDF_SetSignatureOptions) setSignatureOptions;
    decltype(&JVOPDF_SignToFile) signToFile;
  };

  // A PAdES-BES signature of the sample document through JVOPDF_ (the holder selected on the
  // card, which asks for the PIN); pdfsig and openssl must find it valid.
  static long Pades(const std::string& name) {
    const std::string out = g_stack->dir / (name + ".pdf");
    const std::string der = ReadFile(g_stack->holder.certDer);
    long rc = pnw->openFile(W(JVO_SOURCE_DIR "/examples/sample-document.pdf").c_str());
    if (rc == 0)
      rc = pnw->setSignerCertificatePkcs11Store(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()),
                                                static_cast<unsigned>(der.size()));
    JVOPDF_SignatureOptions options{};
    options.signatureProfile = JVOPDF_spPadesBES;
    options.signatureHashAlgorithm = JVOPDF_hashSHA256;
    options.certificatesIncludeOption = 1;
    if (rc == 0) rc = pnw->setSignatureOptions(options);
    if (rc == 0) rc = pnw->signToFile(W(out).c_str(), nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
    const jvo_testkit::PdfSigReport report = jvo_testkit::PdfSigVerify(out, *nss);
    EXPECT_EQ(report.signatures.size(), 1u) << report.text;
    if (report.signatures.size() != 1u) return rc;
    const jvo_testkit::PdfSigSignature& s = report.signatures[0];
    EXPECT_TRUE(s.Valid()) << report.text;
    EXPECT_EQ(s.type, "ETSI.CAdES.detached");
    EXPECT_TRUE(s.totalDocumentSigned) << report.text;
    EXPECT_EQ(s.signerCommonName, "OpenSC Holder");
    const std::string pdf = ReadFile(out);
    std::string covered;
    for (const auto& range : s.ranges) covered += pdf.substr(range.first, range.second - range.first);
    EXPECT_EQ(CmsVerifies(jvo_testkit::DerPrefix(jvo_testkit::PdfSigDump(out).at(0)), covered, covered), "");
    return rc;
  }

  // A CAdES-BES signature of the content through Pnw with the card store, detached or with the
  // content inside; openssl must verify it.
  static long Cades(bool detached) {
    const std::string content = ReadFile(g_stack->dir / "content.txt");
    const std::string pem = ReadFile(g_stack->holder.certPem);
    char* out = nullptr;
    const long rc = detached ? pnw->signCadesDetached(1, store, pem.c_str(), Base64(content).c_str(), &out)
                             : pnw->signCades(1, store, pem.c_str(), Base64(content).c_str(), &out);
    const std::string signature = out ? out : "";
    pnw->freeBuffer(out);
    if (rc == 0) {
      EXPECT_EQ(CmsVerifies(Unbase64(signature), detached ? content : "", content), "");
    }
    return rc;
  }

  static std::string problem;
  static void* library;
  static std::unique_ptr<Pnw> pnw;
  static CERTSTORE__* store;
  static std::unique_ptr<jvo_testkit::NssDatabase> nss;
};

std::string OpenScSigning::problem;
void* OpenScSigning::library = nullptr;
std::unique_ptr<OpenScSigning::Pnw> OpenScSigning::pnw;
CERTSTORE__* OpenScSigning::store = nullptr;
std::unique_ptr<jvo_testkit::NssDatabase> OpenScSigning::nss;

// The PIN-dialog stand-in's prompts and each step's result, in order.
struct Step {
  const char* name;
  std::function<long()> run;
  long expected;
  size_t prompts;
};

void RunSteps(const std::vector<Step>& steps) {
  size_t prompts = PinPrompts();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const long rc = step.run();
    EXPECT_EQ(rc, step.expected) << std::hex << "0x" << rc;
    prompts += step.prompts;
    EXPECT_EQ(PinPrompts(), prompts);
  }
}

TEST_F(OpenScSigning, PadesThroughJvopdfAndCadesThroughPnw) {
  RunSteps({
      {"PAdES", [] { return Pades("pades"); }, 0, 1},
      {"PAdES again", [] { return Pades("pades-again"); }, 0, 1},
      {"CAdES detached", [] { return Cades(true); }, 0, 1},
      {"CAdES with the content", [] { return Cades(false); }, 0, 1},
  });
}

// The card taken out and put back between two signatures: the next ones are made as before, one
// PIN prompt each; while it is out the selection finds no card.
TEST_F(OpenScSigning, CardTakenOutAndPutBack) {
  jvo_testkit::OpenScCard& card = g_stack->card;
  RunSteps({
      {"PAdES", [] { return Pades("before"); }, 0, 1},
      {"CAdES", [] { return Cades(true); }, 0, 1},
      {"taken out and put back", [&] { card.TakeOut(); card.PutBack(); return 0L; }, 0, 0},
      {"PAdES", [] { return Pades("after"); }, 0, 1},
      {"PAdES again", [] { return Pades("after-again"); }, 0, 1},
      {"taken out and put back", [&] { card.TakeOut(); card.PutBack(); return 0L; }, 0, 0},
      {"CAdES", [] { return Cades(true); }, 0, 1},
      {"CAdES again", [] { return Cades(false); }, 0, 1},
      {"taken out", [&] { card.TakeOut(); return 0L; }, 0, 0},
      {"PAdES without the card", [] { return Pades("without"); }, static_cast<long>(0x80040357), 0},
      {"put back", [&] { card.PutBack(); return 0L; }, 0, 0},
      {"PAdES", [] { return Pades("back"); }, 0, 1},
  });
}

// pcscd restarted under the store the caller keeps open, the card staying in the reader: OpenSC's
// module keeps what it had of the old pcscd until it is finalised. The next signatures through
// the kept store are made, one PIN prompt each.
TEST_F(OpenScSigning, PcscdRestartedUnderAKeptStore) {
  jvo_testkit::OpenScCard& card = g_stack->card;
  RunSteps({
      {"PAdES", [] { return Pades("before-restart"); }, 0, 1},
      {"CAdES", [] { return Cades(true); }, 0, 1},
      {"pcscd restarted", [&] { card.RestartPcscd(); return 0L; }, 0, 0},
      {"PAdES", [] { return Pades("after-restart"); }, 0, 1},
      {"CAdES", [] { return Cades(true); }, 0, 1},
      {"pcscd stopped", [&] {
         card.RestartPcscd([] {
           EXPECT_EQ(Cades(true), static_cast<long>(kPnwNoCard));
           EXPECT_EQ(Pades("while-stopped"), static_cast<long>(kJvopdfNoCard));
         });
         return 0L; }, 0, 0},
      {"PAdES", [] { return Pades("after-second-restart"); }, 0, 1},
      {"CAdES again", [] { return Cades(false); }, 0, 1},
  });
}

// Another program's wrong PIN between the holder's login and the signature: pkcs11-tool logs in
// to the card with a wrong PIN over OpenSC's module, and the CAC card forgets the holder's
// verification while OpenSC's module in the signing process keeps the login (its C_Sign answers
// CKR_FUNCTION_FAILED, its C_Login CKR_USER_ALREADY_LOGGED_IN). The libraries reach OpenSC's module
// through the test kit's stand-in, which runs pkcs11-tool just before the signature's C_Sign. The
// login is made again once with the PIN the holder gave, without a prompt, and the signatures
// verify.
std::string WrongPinOfAnotherProgram() {
  return "pkcs11-tool --module " + jvo_testkit::OpenScCard::Module() + " --login --pin 9999 --list-objects "
         ">/dev/null 2>&1";
}

// The C_Login calls the stand-in passed on since the behaviour was set.
size_t Logins(const jvo_testkit::TestCard& card) {
  size_t n = 0;
  for (const std::string& line : card.Calls()) n += line.rfind("C_Login ", 0) == 0;
  return n;
}

// The holder's token as OpenSC labels it: the certificate's common name.
constexpr const char* kOpenScLabel = "OpenSC Holder";

// The settings name the test kit's stand-in in front of OpenSC's module, its calls logged; the
// card stack's problem ("" when it is there).
std::string StandInOverOpenSc() {
  const std::string problem = StackProblem();
  if (!problem.empty()) return problem;
  g_stack->env.Card().SetForwardedModule(jvo_testkit::OpenScCard::Module());
  g_stack->env.UseModule(jvo_testkit::TestCard::StandInModule());
  g_stack->env.Card().StartTrace();
  return "";
}

// The signing library over the stand-in in front of OpenSC's module.
class OpenScLostLogin : public OpenScSigning {
 protected:
  static void SetUpTestSuite() {
    problem = StandInOverOpenSc();
    if (problem.empty()) OpenScSigning::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    OpenScSigning::TearDownTestSuite();
    if (g_stack) g_stack->env.UseModule(jvo_testkit::OpenScCard::Module());
  }
};

TEST_F(OpenScLostLogin, AnotherProgramsWrongPinBeforeTheSignature) {
  jvo_testkit::TestCard& card = g_stack->env.Card();
  const jvo_testkit::CardBehaviour plain;
  const struct {
    const char* name;
    std::function<long()> sign;
  } roads[] = {{"PAdES through JVOPDF_", [] { return Pades("lost-login"); }},
               {"CAdES through Pnw", [] { return Cades(true); }}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    card.SetBehaviour(kOpenScLabel, plain.OtherProgramAt("C_Sign", WrongPinOfAnotherProgram()));
    card.ClearTrace();
    const size_t prompts = PinPrompts();
    EXPECT_EQ(road.sign(), 0);
    EXPECT_EQ(PinPrompts(), prompts + 1);
    EXPECT_EQ(Logins(card), 2u);
    EXPECT_NE(std::find(card.Calls().begin(), card.Calls().end(), "C_Sign token=OpenSC Holder rv=6"),
              card.Calls().end());
  }
  card.ClearBehaviour(kOpenScLabel);
}

// pcscd started with the card already in the reader, as on a desktop where pcscd starts on first
// use: it counts no card event there, and pcsc-lite tells a process that first saw that count
// of no card taken out and put back. After the card is taken out and put back, the next
// signatures are made all the same, one PIN prompt each.
class OpenScCardInAtStartSigning : public OpenScSigning {
 protected:
  static void SetUpTestSuite() {
    problem = StackProblem(jvo_testkit::OpenScCard::Start::InReaderAtStart);
    if (problem.empty()) OpenScSigning::SetUpTestSuite();
  }
};

TEST_F(OpenScCardInAtStartSigning, CardTakenOutAndPutBack) {
  jvo_testkit::OpenScCard& card = g_stack->card;
  ASSERT_EQ(jvo_testkit::OpenScCard::CardEvents(), 0) << card.Log();
  RunSteps({
      {"PAdES", [] { return Pades("at-start"); }, 0, 1},
      {"taken out and put back", [&] { card.TakeOut(); card.PutBack(); return 0L; }, 0, 0},
      {"PAdES", [] { return Pades("at-start-after"); }, 0, 1},
      {"CAdES", [] { return Cades(true); }, 0, 1},
      {"taken out and put back", [&] { card.TakeOut(); card.PutBack(); return 0L; }, 0, 0},
      {"CAdES", [] { return Cades(false); }, 0, 1},
  });
}

// The PKI library opened and started as the native-messaging host does, asked for JSON
// signatures.
class OpenScPki : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    problem = StackProblem();
    if (!problem.empty()) return;
    library = OpenLibrary(JVO_PKI_LIBRARY, "libjvopkijni.so");
    if (!library) return;
    initialize = Bound<long (*)()>(library, "JVOpki_Initialize");
    uninitialize = Bound<long (*)()>(library, "JVOpki_UnInitialize");
    json = Bound<long (*)(const char*, char*, int*)>(library, "JVOpki_ProcessJSON");
    EXPECT_EQ(initialize(), 0);
  }
  static void TearDownTestSuite() {
    if (uninitialize) {
      EXPECT_EQ(uninitialize(), 0);
    }
  }
  void SetUp() override {
    JVO_REQUIRE_STACK(problem);
    ASSERT_TRUE(json);
  }

  // A JSON request as the host makes it (the reply's size, then the reply).
  static long Request(const std::string& request, std::string& reply) {
    int size = 0;
    long rc = json(request.c_str(), nullptr, &size);
    if (rc != 0) return rc;
    std::vector<char> buffer(static_cast<size_t>(size));
    rc = json(request.c_str(), buffer.data(), &size);
    if (rc == 0) reply = buffer.data();
    return rc;
  }

  // CreateSign of the text with the holder's certificate: one confirmation, the CMS in the reply
  // verified by openssl.
  static long CreateSign(const std::string& data) {
    std::string pem = ReadFile(g_stack->holder.certPem);
    std::string escaped;
    for (char c : pem) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    const size_t confirmations = Confirmations();
    std::string reply;
    const long rc = Request(R"({"Method": "CreateSign", "IN": {"X509PEM": ")" + escaped + R"(", "Data": ")" +
                                data + R"("}})",
                            reply);
    EXPECT_EQ(Confirmations(), confirmations + 1);
    if (rc != 0) return rc;
    CommandOptions options;
    options.input = reply;
    const std::string cms = RunOk({"jq", "-j", ".Data"}, options).out;
    EXPECT_EQ(CmsVerifies(Unbase64(cms), "", data), "") << reply;
    return rc;
  }

  static size_t Confirmations() {
    size_t count = 0;
    for (const std::string& call : g_stack->env.Dialogs().Calls()) count += call.rfind("ConfirmSignature", 0) == 0;
    return count;
  }

  static std::string problem;
  static void* library;
  static long (*initialize)();
  static long (*uninitialize)();
  static long (*json)(const char*, char*, int*);
};

std::string OpenScPki::problem;
void* OpenScPki::library = nullptr;
long (*OpenScPki::initialize)() = nullptr;
long (*OpenScPki::uninitialize)() = nullptr;
long (*OpenScPki::json)(const char*, char*, int*) = nullptr;

TEST_F(OpenScPki, JsonCreateSign) {
  RunSteps({
      {"CreateSign", [] { return CreateSign("over OpenSC"); }, 0, 1},
      {"CreateSign again", [] { return CreateSign("over OpenSC again"); }, 0, 1},
  });
}

// The card taken out and put back between two requests: the next signatures are made, one
// confirmation and one PIN prompt each.
TEST_F(OpenScPki, CardTakenOutAndPutBack) {
  jvo_testkit::OpenScCard& card = g_stack->card;
  RunSteps({
      {"CreateSign", [] { return CreateSign("before"); }, 0, 1},
      {"taken out and put back", [&] { card.TakeOut(); card.PutBack(); return 0L; }, 0, 0},
      {"CreateSign", [] { return CreateSign("after"); }, 0, 1},
      {"CreateSign again", [] { return CreateSign("after, again"); }, 0, 1},
  });
}

// pcscd restarted between two requests, and a request while it is stopped: that one answers that
// no card is there, the next ones are made, one confirmation and one PIN prompt each.
TEST_F(OpenScPki, PcscdRestarted) {
  jvo_testkit::OpenScCard& card = g_stack->card;
  RunSteps({
      {"CreateSign", [] { return CreateSign("before the restart"); }, 0, 1},
      {"pcscd restarted", [&] { card.RestartPcscd(); return 0L; }, 0, 0},
      {"CreateSign", [] { return CreateSign("after the restart"); }, 0, 1},
      {"CreateSign again", [] { return CreateSign("after the restart, again"); }, 0, 1},
      {"pcscd stopped", [&] {
         card.RestartPcscd([] { EXPECT_EQ(CreateSign("while stopped"), static_cast<long>(kJsonNoCard)); });
         return 0L; }, 0, 0},
      {"CreateSign", [] { return CreateSign("after the second restart"); }, 0, 1},
  });
}

// The same with the PKI library's JSON signatures.
class OpenScCardInAtStartPki : public OpenScPki {
 protected:
  static void SetUpTestSuite() {
    problem = StackProblem(jvo_testkit::OpenScCard::Start::InReaderAtStart);
    if (problem.empty()) OpenScPki::SetUpTestSuite();
  }
};

TEST_F(OpenScCardInAtStartPki, CardTakenOutAndPutBack) {
  jvo_testkit::OpenScCard& card = g_stack->card;
  ASSERT_EQ(jvo_testkit::OpenScCard::CardEvents(), 0) << card.Log();
  RunSteps({
      {"CreateSign", [] { return CreateSign("at start"); }, 0, 1},
      {"taken out and put back", [&] { card.TakeOut(); card.PutBack(); return 0L; }, 0, 0},
      {"CreateSign", [] { return CreateSign("after"); }, 0, 1},
      {"CreateSign again", [] { return CreateSign("after, again"); }, 0, 1},
  });
}

// The same for JSON CreateSign through the PKI library.
class OpenScPkiLostLogin : public OpenScPki {
 protected:
  static void SetUpTestSuite() {
    problem = StandInOverOpenSc();
    if (problem.empty()) OpenScPki::SetUpTestSuite();
  }
};

TEST_F(OpenScPkiLostLogin, AnotherProgramsWrongPinBeforeTheSignature) {
  jvo_testkit::TestCard& card = g_stack->env.Card();
  const jvo_testkit::CardBehaviour plain;
  for (const char* data : {"over OpenSC after another program's wrong PIN", "and with the signer kept"}) {
    SCOPED_TRACE(data);
    card.SetBehaviour(kOpenScLabel, plain.OtherProgramAt("C_Sign", WrongPinOfAnotherProgram()));
    card.ClearTrace();
    const size_t prompts = PinPrompts();
    EXPECT_EQ(CreateSign(data), 0);
    EXPECT_EQ(PinPrompts(), prompts + 1);
    EXPECT_EQ(Logins(card), 2u);
  }
  card.ClearBehaviour(kOpenScLabel);
}

}  // namespace opensc_test
