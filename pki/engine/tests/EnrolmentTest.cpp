// The road through the engine: key pair and request, installation of the issued certificate with
// its CA from a signed CMF container, and CMS signing after the holder's confirmation. Checked
// with openssl, pkcs11-tool and the stand-ins' records.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "jvo/Locations.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/engine/TJVOPkiDll.h"
#include "jvo_testkit/TestPki.h"

using namespace JVOPkiLib::PkiCodes;

namespace enrolment_test {

using JVOPkiLib::TJVOPkiDll;
using jvo_testkit::PinAnswer;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::WriteFile;
using namespace enginetest;

namespace {

// Cuts newlines and blanks from the end only; leading ones stay. "CN=Bob \n" becomes "CN=Bob". The
// empty test comes before back(), so a string of nothing but blanks ends up empty instead of
// reading past its start.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// How many subjects contain the text.
int Count(const std::vector<std::string>& subjects, const std::string& text) {
  int n = 0;
  // Each comparison adds 0 or 1, so a subject holding the text twice still counts once. It is a
  // substring match: "CN=Bob" would also count a subject "CN=Bobby".
  for (const std::string& s : subjects) n += s.find(text) != std::string::npos;
  return n;
}

// Whether this process is logged in to the token in the slot, as the card module itself says (a
// session of our own on the module the engine loaded).
bool LoggedIn(unsigned long slot) {
  // RTLD_NOLOAD yields a handle only when the module is already in the process. The login state
  // read below is therefore the one the engine's own sessions share, not that of a freshly loaded
  // copy.
  void* module = dlopen(jvo_testkit::TestCard::StandInModule().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) {
    ADD_FAILURE() << "the card module is not loaded";
    return false;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR functions = nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_SESSION_INFO info{};
  // C_Initialize is not called here, so the engine must have initialised the module already.
  // PKCS#11 shares the login state among all sessions an application has with a token, so a new
  // session that never logged in still shows whether the engine did. The && chain stops before a
  // null function pointer or list is used.
  bool read = getList && getList(&functions) == CKR_OK &&
              functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK;
  if (read) {
    read = functions->C_GetSessionInfo(session, &info) == CKR_OK;
    // The state has to be read before this call: closing an application's last session with a
    // token also logs it out. The copy in info is not affected.
    functions->C_CloseSession(session);
  }
  // Gives back only the reference taken by dlopen above; the engine's own keeps the module loaded.
  dlclose(module);
  EXPECT_TRUE(read) << "slot " << slot;
  // A failed read also returns false, which callers expecting "not logged in" would take for
  // success; the EXPECT_TRUE above makes the test fail in that case. A session logged in as
  // security officer does not count.
  return read && (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
}

// Gives each test its own token, engine and CA. EnrolRequest and Cmf prepare what the engine
// consumes, while CertLabels reads the card through pkcs11-tool, so results are checked without
// relying on the engine's own view.
class Enrolment : public ::testing::Test {
 protected:
  void SetUp() override {
    slotId = env.Card().CreateToken(kLabel, kSoPin, kUserPin);
    ASSERT_EQ(engine.Initialize(Wide(env.LibraryFolder() + "/")), 0);
    ASSERT_EQ(engine.JVOpki_Reset(), 0);
    // The right PIN is the default answer for the helpers; a test that needs a refusal or a wrong
    // PIN sets its own and has to put this one back.
    env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
    jvo_testkit::TestPki::Options oneKey;
    oneKey.oneKey = true;
    pki.reset(new jvo_testkit::TestPki(dir.path(), oneKey));
    // The returned value is not needed here; EnrolRequest and Cmf look the CA up by its name with
    // Get.
    pki->Intermediate();
  }
  void TearDown() override {
    // EXPECT rather than ASSERT, so that the second shutdown call runs even when this one fails.
    EXPECT_EQ(engine.JVOpki_UnInitialize(), 0);
    engine.UnInitialize();
  }

  // A key pair on the card and its request, issued by the CA into name.pem.
  std::string EnrolRequest(const std::string& name, const std::string& ca = "intermediate") {
    // The engine collects its input call by call: container name, key, string type and subject
    // must all be set before JVOpki_CreatePKCS10 builds the request from them. The string type
    // comes before the attribute because it applies to attributes added afterwards.
    EXPECT_EQ(engine.JVOpki_SetContainerName(name.c_str()), 0);
    EXPECT_EQ(engine.JVOpki_KeyGenerate(), 0);
    EXPECT_EQ(engine.JVOpki_SetAttributeStringType(13), 0);
    EXPECT_EQ(engine.JVOpki_AddSubjectAttributeW(L"CN", Wide(name).c_str()), 0);
    std::string request;
    EXPECT_EQ(engine.JVOpki_CreatePKCS10(request), 0);
    // The engine returns bare base64 that ends with a newline, so the armour lines can be joined
    // on directly.
    WriteFile(dir / (name + ".req"), "-----BEGIN CERTIFICATE REQUEST-----\n" + request + "-----END CERTIFICATE REQUEST-----\n");
    WriteFile(dir / "issue.ext", "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\nkeyUsage=digitalSignature,nonRepudiation\n");
    // The first certificate gets serial 1000, the next 1001. Issuer and serial together identify a
    // certificate, so two issued by one CA in a test must not share a number.
    RunOk({"openssl", "x509", "-req", "-in", dir / (name + ".req"), "-CA", pki->Get(ca).certPem, "-CAkey",
           pki->Get(ca).keyPem, "-set_serial", std::to_string(1000 + serial++), "-days", "30", "-extfile",
           dir / "issue.ext", "-out", dir / (name + ".pem")});
    // Clears the collected settings so that the next request does not start from this one's. The
    // key pair stays on the card, waiting for its certificate.
    EXPECT_EQ(engine.JVOpki_Reset(), 0);
    return ReadFile(dir / (name + ".pem"));
  }
  // The armoured CMF container of a CA certificate, signed with the key file.
  std::string Cmf(const std::string& ca, const std::string& signingKey) {
    // The signature covers the DER bytes of the certificate alone, not the header that is put
    // before them below.
    RunOk({"openssl", "dgst", "-sha1", "-sign", signingKey, "-out", dir / "cmf.sig", pki->Get(ca).certDer});
    const std::string sig = ReadFile(dir / "cmf.sig");
    // The length field has four bytes, lowest first, and the upper two stay zero. A 2048-bit RSA
    // key gives a 256-byte signature, hence 00 01 00 00. Sizes up to 65535 fit this way.
    std::string length(4, '\0');
    length[0] = static_cast<char>(sig.size() & 0xFF);
    length[1] = static_cast<char>(sig.size() >> 8);
    // Order in the container: the six letters JVOCMF, the length, the signature, then the
    // certificate, which runs to the end and has no length of its own.
    WriteFile(dir / "c.cmf", "JVOCMF" + length + sig + ReadFile(pki->Get(ca).certDer));
    return "-----BEGIN CMF-----\n" + RunOk({"base64", "-w", "64", dir / "c.cmf"}).out + "-----END CMF-----\n";
  }
  // Returns the subjects, not the labels, one entry for each certificate that prints a subject
  // line. Duplicates are kept, so a count of 1 also shows that nothing was installed twice. The
  // tool runs without a PIN.
  std::vector<std::string> CertLabels() {
    std::vector<std::string> subjects;
    std::istringstream in(env.Card().Tool({"--token-label", kLabel, "--list-objects", "--type", "cert"}).out);
    std::string line;
    while (std::getline(in, line))
      if (line.find("subject:") != std::string::npos) subjects.push_back(Trimmed(line.substr(line.find("DN:") + 4)));
    return subjects;
  }

  // Declared first, so it is built before the engine and destroyed after it; members are destroyed
  // in reverse order.
  jvo_testkit::PkiEnvironment env;
  jvo_testkit::TempDir dir;
  std::unique_ptr<jvo_testkit::TestPki> pki;
  TJVOPkiDll engine;
  unsigned long slotId = 0;
  int serial = 0;
};

// One engine object is carried through the whole test without a reset, so the key, subject and
// extensions set step by step are what openssl later finds in the request. The closing part covers
// settings and calls that need no key.
TEST_F(Enrolment, KeyAndRequest) {
  // A cancelled PIN generates nothing and sends no login.
  env.Card().StartTrace();
  env.Pin().SetAnswers({PinAnswer::Status(255)});
  EXPECT_NE(engine.JVOpki_KeyGenerate(), 0);
  EXPECT_TRUE(TraceOf(env.Card(), "C_Login").empty());
  EXPECT_TRUE(TraceOf(env.Card(), "C_GenerateKeyPair").empty());

  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  ASSERT_EQ(engine.JVOpki_SetKeySpec(2), 0);
  EXPECT_EQ(engine.JVOpki_SetKeySpec(3), PKI_E_BAD_ARGUMENT);
  // The key size goes into the upper 16 bits when set, but the getter returns it shifted back:
  // 2048 << 16 is stored and 2048 is read.
  ASSERT_EQ(engine.JVOpki_SetGenKeyFlags(2048u << 16), 0);
  unsigned int flags = 0;
  EXPECT_EQ(engine.JVOpki_GetGenKeyFlags(&flags), 0);
  EXPECT_EQ(flags, 2048u);
  ASSERT_EQ(engine.JVOpki_KeyGenerate(), 0);
  std::string container;
  EXPECT_EQ(engine.JVOpki_GetContainerName(container), 0);
  // No container name was set, so this one comes from the engine. It starts with the slot and
  // carries the key's identifier after "-id_", which is cut out further down to find the key with
  // pkcs11-tool.
  EXPECT_EQ(container.rfind("slot_", 0), 0u);

  ASSERT_EQ(engine.JVOpki_AddSubjectAttributeW(L"CN", L"Jan Nov\u00e1k"), 0);  // BMPString by default
  // Changes only attributes added from here on: CN keeps the default type and C gets the new one,
  // which is why both BMPSTRING and PRINTABLESTRING are expected in the request.
  ASSERT_EQ(engine.JVOpki_SetAttributeStringType(4), 0);
  ASSERT_EQ(engine.JVOpki_AddSubjectAttributeW(L"C", L"CZ"), 0);
  ASSERT_EQ(engine.JVOpki_RequestedExtension_KeyUsage_SetBit(0), 0);
  ASSERT_EQ(engine.JVOpki_RequestedExtension_KeyUsage_SetBit(1), 0);
  // Two different refusals: bit 9 is reported as not supported, bit 21 as a bad argument.
  EXPECT_EQ(engine.JVOpki_RequestedExtension_KeyUsage_SetBit(9), PKI_E_NOT_SUPPORTED);
  EXPECT_EQ(engine.JVOpki_RequestedExtension_KeyUsage_SetBit(21), PKI_E_BAD_ARGUMENT);
  ASSERT_EQ(engine.JVOpki_RequestedExtension_SetCritical("2.5.29.15", 1), 0);
  ASSERT_EQ(engine.JVOpki_RequestedExtension_SubjectAltName_Add(2, "jan@example.cz"), 0);
  EXPECT_EQ(engine.JVOpki_RequestedExtension_SubjectAltName_Add(10, "x"), PKI_E_NOT_SUPPORTED);
  std::string request;
  ASSERT_EQ(engine.JVOpki_CreatePKCS10(request), 0);
  ASSERT_EQ(request.back(), '\n');
  std::istringstream lines(request);
  std::string line;
  std::vector<size_t> lengths;
  while (std::getline(lines, line)) lengths.push_back(line.size());
  // With one or two lines the width check below would prove little or nothing.
  ASSERT_GT(lengths.size(), 2u);
  // The last line may be shorter, so it is left out: of 12 lines, indexes 0 to 10 must each be
  // exactly 76 characters.
  for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 76u);
  EXPECT_EQ(request.find("\n\n"), std::string::npos);

  WriteFile(dir / "req.pem", "-----BEGIN CERTIFICATE REQUEST-----\n" + request + "-----END CERTIFICATE REQUEST-----\n");
  // The check succeeds only if the request was signed with the private key belonging to the public
  // key inside it. The utf8 name option prints the accented letter as its two bytes C3 A1 instead
  // of an escape.
  jvo_testkit::CommandResult verify =
      jvo_testkit::RunCommand({"openssl", "req", "-in", dir / "req.pem", "-verify", "-noout", "-text", "-nameopt", "utf8,sep_comma_plus"});
  EXPECT_NE(verify.err.find("verify OK"), std::string::npos) << verify.err;
  EXPECT_NE(verify.out.find("Subject: CN=Jan Nov\xC3\xA1k,C=CZ"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("X509v3 Key Usage: critical"), std::string::npos);
  EXPECT_NE(verify.out.find("Digital Signature, Non Repudiation"), std::string::npos);
  EXPECT_NE(verify.out.find("email:jan@example.cz"), std::string::npos);
  const std::string asn1 = RunOk({"openssl", "asn1parse", "-in", dir / "req.pem"}).out;
  EXPECT_NE(asn1.find("BMPSTRING"), std::string::npos);
  EXPECT_NE(asn1.find("PRINTABLESTRING"), std::string::npos);
  // The request's key is the card's.
  const std::string id = container.substr(container.find("-id_") + 4);
  env.Card().Tool({"--token-label", kLabel, "--read-object", "--type", "pubkey", "--id", id, "-o", dir / "pub.der"});
  // Both sides are printed by openssl in the same PEM form, so comparing the text compares the
  // keys.
  EXPECT_EQ(RunOk({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", dir / "pub.der"}).out,
            RunOk({"openssl", "req", "-in", dir / "req.pem", "-pubkey", "-noout"}).out);
  std::string again;
  // Building a request does not use up the settings: a second call without new attributes gives
  // the same subject.
  ASSERT_EQ(engine.JVOpki_CreatePKCS10(again), 0);
  WriteFile(dir / "again.pem", "-----BEGIN CERTIFICATE REQUEST-----\n" + again + "-----END CERTIFICATE REQUEST-----\n");
  EXPECT_EQ(RunOk({"openssl", "req", "-in", dir / "again.pem", "-noout", "-subject"}).out,
            RunOk({"openssl", "req", "-in", dir / "req.pem", "-noout", "-subject"}).out);

  // The OID settings and the platform's missing operations.
  const struct {
    const char* oid;
    long result;
  } oids[] = {{"1.2.840.113549.1.1.11", 0}, {"2.16.840.1.101.3.4.2.3", 0}, {"1.3.14.3.2.26", 0}, {"1.2.3", PKI_E_NOT_SUPPORTED}};
  for (const auto& o : oids) {
    EXPECT_EQ(engine.JVOpki_SetHashAlgorithmOid(o.oid), o.result) << o.oid;
    EXPECT_EQ(engine.JVOpki_SetSignatureAlgorithmOid(o.oid), o.result) << o.oid;
  }
  std::string oid;
  // The rows run in order, so the third was the last accepted value; the refused "1.2.3" after it
  // must not replace it.
  EXPECT_EQ(engine.JVOpki_GetHashAlgorithmOid(oid), 0);
  EXPECT_EQ(oid, "1.3.14.3.2.26");
  EXPECT_EQ(engine.JVOpki_SetHashAlgorithmOid(nullptr), PKI_E_INVALIDARG);
  for (long result : {engine.JVOpki_HsmEngine_Init("a", "b", 0), engine.JVOpki_AddAttribute_CSPInfo(),
                      engine.JVOpki_RequestImport("x"), engine.JVOpki_RequestedExtension_CRLDistributionPoint_Add(1, "x")})
    EXPECT_EQ(result, PKI_E_NOT_ON_PLATFORM);
  // This engine is never initialised. The attribute calls are refused, while reading the last
  // error and resetting the key usage still work.
  TJVOPkiDll idle;
  EXPECT_EQ(idle.JVOpki_RemoveSubjectAttribute("CN"), static_cast<int32_t>(PKI_E_NOT_INITIALIZED));
  EXPECT_EQ(idle.JVOpki_SetAttributeStringType(4), static_cast<int32_t>(PKI_E_NOT_INITIALIZED));
  EXPECT_EQ(idle.JVOpki_GetLastError(), 0);
  EXPECT_EQ(idle.JVOpki_RequestedExtension_KeyUsage_Reset(), 0);
}

// Alice's key and certificate serve from the installation through every signature to the expired
// certificate at the end, so the steps depend on their order. Settings such as the dialog answer
// and the message encoding also carry over until changed.
TEST_F(Enrolment, InstallAndSign) {
  // The container key the library trusts, and a stranger's.
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir / "cmf.key"});
  const std::string keyFile = jvo::locations::CmfKeyFile();
  RunOk({"mkdir", "-p", keyFile.substr(0, keyFile.rfind('/'))});
  // Only the public half goes to the place where the library looks; the private half stays in the
  // test folder for Cmf to sign with.
  RunOk({"openssl", "pkey", "-in", dir / "cmf.key", "-pubout", "-out", keyFile});
  const std::string user = EnrolRequest("Alice");

  // Clears earlier dialog calls, so that the last one recorded belongs to the installation.
  env.Dialogs().ClearCalls();
  ASSERT_EQ(engine.JVOpki_EnrollX509(user.c_str(), Cmf("intermediate", dir / "cmf.key").c_str(), 0), 0);
  std::vector<std::string> certs = CertLabels();
  EXPECT_EQ(Count(certs, "CN=Alice"), 1);
  EXPECT_EQ(Count(certs, "CN=JVO Test Issuing CA"), 1);
  const std::string box =
      JVOPkiLib::TSingleton<JVOPkiLib::TResource>::GetInstance()->GetString(JVOPkiLib::RES_CERTIFICATES_TO_CARD);
  std::vector<std::string> calls = env.Dialogs().Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "MessageBox lang=0 message=" + box + " info= icon=0");
  // Again: every key of the card has its certificate now (PKI_E_KEY_CERTIFICATE_NOT_FOUND), and no box.
  env.Dialogs().ClearCalls();
  EXPECT_EQ(engine.JVOpki_EnrollX509(user.c_str(), "", 0), PKI_E_KEY_CERTIFICATE_NOT_FOUND);
  EXPECT_TRUE(env.Dialogs().Calls().empty());
  // Text without a certificate and empty text give the same code as a certificate no key is
  // waiting for; only a null pointer is reported as an invalid argument.
  EXPECT_EQ(engine.JVOpki_EnrollX509("no certificate here", "", 0), PKI_E_KEY_CERTIFICATE_NOT_FOUND);
  EXPECT_EQ(engine.JVOpki_EnrollX509("", "", 0), PKI_E_KEY_CERTIFICATE_NOT_FOUND);
  EXPECT_EQ(engine.JVOpki_EnrollX509(nullptr, "", 0), PKI_E_INVALIDARG);

  // A second key issued by another CA whose container a stranger signed: the certificate is
  // installed, the CA is not; a wrong PIN first writes nothing.
  jvo_testkit::CertSpec second;
  second.subject = "/CN=Second CA";
  second.issuer = "root";
  second.ca = true;
  pki->Issue("ca2", second);
  const std::string bob = EnrolRequest("Bob", "ca2");
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir / "stranger.key"});
  const std::string strangerCmf = Cmf("ca2", dir / "stranger.key");
  const size_t before = CertLabels().size();
  env.Pin().SetAnswers({PinAnswer::Pin("0000")});
  EXPECT_EQ(engine.JVOpki_EnrollX509(bob.c_str(), strangerCmf.c_str(), 0), PKI_E_WRONG_PIN);
  EXPECT_EQ(CertLabels().size(), before);
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  // The same arguments as in the refused attempt, so the PIN alone made the difference, and the
  // failure left Bob's key still waiting. The result is 0 although the CA is left out; only the
  // card's contents show that.
  EXPECT_EQ(engine.JVOpki_EnrollX509(bob.c_str(), strangerCmf.c_str(), 0), 0);
  certs = CertLabels();
  EXPECT_EQ(Count(certs, "CN=Bob"), 1);
  EXPECT_EQ(Count(certs, "CN=Second CA"), 0);

  // Signing: the list is loaded; the holder accepts.
  std::string name;
  ASSERT_EQ(engine.JVOpki_GetPresentCardCSP(name), 0);
  std::wstring signature;
  ASSERT_EQ(engine.JVOpki_Sign(Wide(user).c_str(), L"Hello", signature), 0);
  const std::string text = Narrow(signature);
  ASSERT_EQ(text.back(), '\n');
  WriteFile(dir / "sig.b64", text);
  // The / operator binds tighter than +, so each path is joined before the command text is put
  // together. The shell is needed for the redirection.
  RunOk({"sh", "-c", "base64 -d " + dir / "sig.b64" + " > " + dir / "sig.der"});
  // The signature brings the signer's certificate; the file supplies the issuing CA and the root
  // above it. The purpose "any" replaces the S/MIME signing check that openssl applies by default.
  WriteFile(dir / "chain.pem", ReadFile(pki->Intermediate().certPem) + ReadFile(pki->Root().certPem));
  jvo_testkit::CommandResult verified = jvo_testkit::RunCommand({"openssl", "cms", "-verify", "-inform", "DER", "-in",
                                                                 dir / "sig.der", "-CAfile", dir / "chain.pem", "-purpose", "any"});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  // No content was passed to openssl, so the text can only have come from inside the signature.
  EXPECT_EQ(verified.out, "Hello");
  const std::string printed = RunOk({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", dir / "sig.der"}).out;
  EXPECT_NE(printed.find("signedAttrs:\n          <ABSENT>"), std::string::npos);
  EXPECT_NE(printed.find("CN=Alice"), std::string::npos);  // the signer's certificate is included

  // Declined: nothing reaches the card.
  env.Card().StartTrace();
  env.Dialogs().SetAnswers({false, -1, 0});
  // A marker value, to show that a declined signature leaves the output string as it was.
  signature = L"untouched";
  EXPECT_EQ(engine.JVOpki_Sign(Wide(user).c_str(), L"Hello", signature), PKI_E_CANCELLED);
  EXPECT_EQ(signature, L"untouched");
  EXPECT_TRUE(TraceOf(env.Card(), "C_Sign").empty());
  // Accepting again first makes sure the next error comes from the empty text and not from the
  // dialog; the later signatures rely on this answer too.
  env.Dialogs().SetAnswers({true, -1, 0});
  EXPECT_EQ(engine.JVOpki_Sign(Wide(user).c_str(), L"", signature), PKI_E_EMPTY_STRING);
  // A wide text is signed as its UTF-8 bytes (characters of two to four bytes among them); one
  // that is no UTF-32 (a lone surrogate) signs nothing.
  ASSERT_EQ(engine.JVOpki_Sign(Wide(user).c_str(), L"Příliš žluťoučký € 😀",
                               signature),
            0);
  WriteFile(dir / "sig.b64", Narrow(signature));
  RunOk({"sh", "-c", "base64 -d " + dir / "sig.b64" + " > " + dir / "sig.der"});
  // The expected text is spelled in bytes: U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98
  // 80. The -binary option keeps openssl from converting line ends.
  EXPECT_EQ(RunOk({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", dir / "sig.der", "-CAfile",
                   dir / "chain.pem", "-purpose", "any"})
                .out,
            "P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd \xe2\x82\xac \xf0\x9f\x98\x80");
  // The signature just made is in the trace and would break the check for an absent C_Sign below.
  env.Card().ClearTrace();
  // Built from numbers because a wide literal cannot name a lone surrogate.
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ(engine.JVOpki_Sign(Wide(user).c_str(), surrogate, signature), PKI_E_EMPTY_STRING);
  EXPECT_TRUE(TraceOf(env.Card(), "C_Sign").empty());

  // Base64 mode: binary bytes are signed as they are; the dialog shows the caller's text.
  const std::string binary("\x01\x00\xff\xfe" "abc", 7);
  WriteFile(dir / "binary.bin", binary);
  const std::string encoded = Trimmed(RunOk({"base64", "-w", "0", dir / "binary.bin"}).out);
  ASSERT_EQ(engine.JVOpki_SetMessageEncoding(L"base64"), 0);
  env.Dialogs().ClearCalls();
  ASSERT_EQ(engine.JVOpki_Sign(Wide(user).c_str(), Wide(encoded).c_str(), signature), 0);
  // The blanks around the value make the match cover the whole field, so a longer text would not
  // pass.
  EXPECT_NE(env.Dialogs().Calls().back().find(" data=" + encoded + " "), std::string::npos);
  WriteFile(dir / "sig.b64", Narrow(signature));
  RunOk({"sh", "-c", "base64 -d " + dir / "sig.b64" + " > " + dir / "sig.der"});
  RunOk({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir / "sig.der", "-CAfile", dir / "chain.pem",
         "-purpose", "any", "-binary", "-out", dir / "content.bin"});
  EXPECT_EQ(RunOk({"cmp", dir / "content.bin", dir / "binary.bin"}).exitCode, 0);
  // The encoding stays until it is set again, and the expired-certificate step signs plain text.
  ASSERT_EQ(engine.JVOpki_SetMessageEncoding(L"text"), 0);

  // The signing certificate: key spec from the key usage, the key's container.
  ASSERT_EQ(engine.JVOpki_SetSignCert(user.c_str()), 0);
  unsigned int spec = 0;
  EXPECT_EQ(engine.JVOpki_GetKeySpec(&spec), 0);
  EXPECT_EQ(spec, 2u);
  std::string container;
  EXPECT_EQ(engine.JVOpki_GetContainerName(container), 0);
  EXPECT_EQ(container.rfind("slot_", 0), 0u);
  std::string stored;
  EXPECT_EQ(engine.JVOpki_GetSignCert(stored), 0);
  EXPECT_EQ(stored, user);
  // A certificate that cannot be parsed also removes the one stored before: the getter then
  // returns an empty string, not Alice's certificate.
  EXPECT_EQ(engine.JVOpki_SetSignCert("not pem"), PKI_E_CERTIFICATE_PARSING);
  EXPECT_EQ(engine.JVOpki_GetSignCert(stored), 0);
  EXPECT_EQ(stored, "");

  // An expired certificate of the same key (made 20 days back, valid 5 days): accepted in the
  // dialog, refused by the signer; the slots are logged out.
  WriteFile(dir / "old.ext", "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
  jvo_testkit::CommandOptions past;
  // Shifts the clock for this openssl call only. Valid for 5 days from 20 days ago, the
  // certificate ran out about 15 days before the test runs.
  past.env = jvo_testkit::FakeTimeEnv("-20d");
  jvo_testkit::RunOk({"openssl", "x509", "-req", "-in", dir / "Alice.req", "-CA", pki->Intermediate().certPem, "-CAkey",
                      pki->Intermediate().keyPem, "-set_serial", "77", "-days", "5", "-extfile", dir / "old.ext",
                      "-outform", "DER", "-out", dir / "old.der"},
                     past);
  // Stored under the identifier of Alice's key, so that the certificate and the key on the card
  // belong together.
  env.Card().Import(kLabel, kUserPin, "cert", dir / "old.der", container.substr(container.find("-id_") + 4), "old");
  RunOk({"openssl", "x509", "-inform", "DER", "-in", dir / "old.der", "-out", dir / "old.pem"});
  ASSERT_EQ(engine.JVOpki_GetPresentCardCSP(name), 0);
  env.Dialogs().ClearCalls();
  env.Card().ClearTrace();
  EXPECT_EQ(engine.JVOpki_Sign(Wide(ReadFile(dir / "old.pem")).c_str(), L"Hello", signature), PKI_E_NOT_TIME_VALID);
  EXPECT_EQ(env.Dialogs().Calls().size(), 1u);  // the confirmation (language and version given before)
  EXPECT_FALSE(TraceOf(env.Card(), "C_Logout").empty());
  EXPECT_TRUE(TraceOf(env.Card(), "C_Sign").empty());
}

// A second token beside the PKI card, both with the same PIN.
class EnrolmentTwoCards : public Enrolment {
 protected:
  // The second token is created first because the base SetUp starts the engine; both tokens are
  // then present from its start.
  void SetUp() override {
    secondSlot = env.Card().CreateToken("Second", kSoPin, kUserPin);
    Enrolment::SetUp();
  }
  // The engine is given the slot description as the reader's name. If no slot matches, the failure
  // is recorded and the empty result would mean that no reader is chosen.
  std::wstring Reader(unsigned long slot) {
    for (const ListedSlot& listed : ListedSlots(env.Card()))
      if (listed.id == slot) return Wide(listed.description);
    ADD_FAILURE() << "no reader for slot " << slot;
    return std::wstring();
  }
  unsigned long secondSlot = 0;
};

// Whatever an operation logged in to it logs out, also with no reader chosen (an engine that
// never generated a key, or after SetSmartCardReaderName("")) and when it fails: the next card
// signature asks for the PIN again.
TEST_F(EnrolmentTwoCards, OperationsLogOutWhatTheyLoggedIn) {
  // Both tokens accept the same PIN, so the reader is named to put the prepared keys on the PKI
  // card.
  ASSERT_EQ(engine.JVOpki_SetSmartCardReaderName(Reader(slotId).c_str()), 0);
  // The container key the library trusts, for a CA certificate the card has to take.
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir / "cmf.key"});
  const std::string keyFile = jvo::locations::CmfKeyFile();
  RunOk({"mkdir", "-p", keyFile.substr(0, keyFile.rfind('/'))});
  RunOk({"openssl", "pkey", "-in", dir / "cmf.key", "-pubout", "-out", keyFile});
  const std::string caCmf = Cmf("intermediate", dir / "cmf.key");
  const std::string alice = EnrolRequest("Alice");
  ASSERT_EQ(engine.JVOpki_EnrollX509(alice.c_str(), "", 0), 0);
  // Created after Alice's certificate is installed and left without one, since two rows below need
  // a key to install for.
  const std::string bob = EnrolRequest("Bob");  // a key waiting for its certificate
  std::string provider;
  ASSERT_EQ(engine.JVOpki_GetPresentCardCSP(provider), 0);
  ASSERT_EQ(engine.JVOpki_SetSignCert(alice.c_str()), 0);
  std::string container;  // Alice's key by slot and identifier
  ASSERT_EQ(engine.JVOpki_GetContainerName(container), 0);
  ASSERT_EQ(container.rfind("slot_", 0), 0u);

  // Uses whichever key the row has selected before and adds only the name, so the rows differ in
  // how the key is found.
  auto request = [this](const wchar_t* subject) {
    EXPECT_EQ(engine.JVOpki_AddSubjectAttributeW(L"CN", subject), 0);
    std::string text;
    return engine.JVOpki_CreatePKCS10(text);
  };
  // The rows run in order on the same cards, so what one leaves there is the next one's starting
  // point.
  const struct {
    const char* what;
    std::wstring reader;
    std::function<long()> run;
    long result;
  } rows[] = {
      {"request for the signing certificate's key", L"",
       [&] {
         std::string name;
         EXPECT_EQ(engine.JVOpki_GetPresentCardCSP(name), 0);
         EXPECT_EQ(engine.JVOpki_SetSignCert(alice.c_str()), 0);
         return request(L"Renewal");
       },
       0},
      {"request for a container selected by slot and identifier", L"",
       [&] {
         EXPECT_EQ(engine.JVOpki_SetContainerName(container.c_str()), 0);
         EXPECT_EQ(engine.JVOpki_KeySelect(), 0);
         return request(L"Renewal");
       },
       0},
      {"request for a container in another reader than the chosen one", Reader(secondSlot),
       [&] {
         // The chosen reader is the second card, but the container names a slot on the first. The
         // logout has to follow the slot that was used, not the reader setting.
         EXPECT_EQ(engine.JVOpki_SetContainerName(container.c_str()), 0);
         return request(L"Renewal");
       },
       0},
      {"request for a key no card holds", L"",
       [&] {
         // The search itself asks for the PIN, so there is a login to undo even though no key
         // turns up.
         EXPECT_EQ(engine.JVOpki_SetContainerName("No such key"), 0);
         return request(L"Nobody");
       },
       PKI_E_NO_KEY},
      {"request the builder refuses after the key is loaded", L"",
       [&] {
         EXPECT_EQ(engine.JVOpki_SetContainerName(container.c_str()), 0);
         // The empty type is accepted here and refused only when the request is built, which puts
         // the failure after the login.
         EXPECT_EQ(engine.JVOpki_AddSubjectAttributeW(L"", L"no type"), 0);
         std::string text;
         return engine.JVOpki_CreatePKCS10(text);
       },
       PKI_E_INTERNAL},
      {"key generation", L"",
       [&] {
         EXPECT_EQ(engine.JVOpki_SetContainerName("Carol"), 0);
         return engine.JVOpki_KeyGenerate();
       },
       0},
      {"certificate installation whose CA certificate the card has no room for", L"",
       [&] {
         jvo_testkit::CardBehaviour full;
         full.full = true;
         env.Card().SetBehaviour(kLabel, full);
         // The result is held so that the card can be made normal again before returning; the next
         // row installs the same certificate and needs the room.
         const long result = engine.JVOpki_EnrollX509(bob.c_str(), caCmf.c_str(), 0);
         env.Card().ClearBehaviour(kLabel);
         return result;
       },
       PKI_E_NOT_FOUND},
      {"certificate installation", L"", [&] { return engine.JVOpki_EnrollX509(bob.c_str(), "", 0); }, 0},
      {"signature", L"",
       [&] {
         std::string name;
         EXPECT_EQ(engine.JVOpki_GetPresentCardCSP(name), 0);
         std::wstring signature;
         return engine.JVOpki_Sign(Wide(alice).c_str(), L"Hello", signature);
       },
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(engine.JVOpki_Reset(), 0);
    ASSERT_EQ(engine.JVOpki_SetSmartCardReaderName(row.reader.c_str()), 0);
    // Puts the right PIN back, as the row before ended with a refused one.
    env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
    EXPECT_EQ(row.run(), row.result);
    EXPECT_FALSE(env.Pin().Calls().empty());  // the operation did log in
    EXPECT_FALSE(LoggedIn(slotId));
    // With no reader chosen an operation may log in to either card, so both are checked whatever
    // the row used.
    EXPECT_FALSE(LoggedIn(secondSlot));
    // A signature now asks for the PIN, which the holder refuses: nothing is signed.
    ASSERT_EQ(engine.JVOpki_SetSmartCardReaderName(L""), 0);
    std::string name;
    ASSERT_EQ(engine.JVOpki_GetPresentCardCSP(name), 0);
    env.Pin().SetAnswers({PinAnswer::Cancel()});
    env.Card().StartTrace();
    std::wstring signature;
    EXPECT_EQ(engine.JVOpki_Sign(Wide(alice).c_str(), L"Pay 1000 EUR", signature), PKI_E_CANCELLED);
    // Shows that the cancellation came from the PIN prompt and not from the confirmation dialog. A
    // login left behind would have let the signature through without asking. The count relies on
    // SetAnswers starting the call record afresh, since the operation's own PIN calls came before.
    EXPECT_EQ(env.Pin().Calls().size(), 1u);
    EXPECT_TRUE(TraceOf(env.Card(), "C_Sign").empty());
  }
}

}  // namespace

}  // namespace enrolment_test
