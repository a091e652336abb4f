// The engine's provider, container, card and certificate query operations, in the PKI test
// environment; expected values from openssl, base64 and the stand-ins' records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/engine/TJVOPkiDll.h"
#include "jvo_testkit/TestPki.h"

using namespace JVOPkiLib::PkiCodes;

namespace engine_queries_test {

using JVOPkiLib::TJVOPkiDll;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using namespace enginetest;

namespace {

// Strips newlines and spaces at the end only, so the line breaks inside wrapped base64 output
// survive for the comparisons below; an empty text comes back empty.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Gives each test its own environment with one fresh token. Starting the engine is left to Start,
// so that a test can first import the objects it wants the engine to find. A failed ASSERT in
// Start leaves only Start, and the test body runs on.
class EngineQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    slotId = env.Card().CreateToken(kLabel, kSoPin, kUserPin);
    oneKey.oneKey = true;
  }
  void Start() {
    ASSERT_EQ(engine.Initialize(Wide(env.LibraryFolder() + "/")), 0);
    ASSERT_EQ(engine.JVOpki_Reset(), 0);
  }
  // Runs after a failed assertion too, hence the check for an engine that was never started. The
  // order matters: JVOpki_UnInitialize stops the card layer but leaves IsInitialized at 1, and
  // UnInitialize then marks the engine stopped.
  void TearDown() override {
    if (engine.IsInitialized()) {
      EXPECT_EQ(engine.JVOpki_UnInitialize(), 0);
      engine.UnInitialize();
    }
  }
  // Builds the expected container name with the library's own key class, since the slot number is
  // known only once the token is created.
  std::string Name(const std::string& id) {
    JVOPkiLib::JVOPkiKey key;
    key.SetSlotID(slotId);
    key.SetObjID(id);
    return key.GetSlotKeyID();
  }

  // Members are destroyed in reverse order, so the engine goes first, while the environment and
  // the temporary folder still exist. Keep env declared before engine.
  jvo_testkit::PkiEnvironment env;
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki::Options oneKey;
  TJVOPkiDll engine;
  unsigned long slotId = 0;
};

TEST_F(EngineQueries, ProviderContainersAndCard) {
  jvo_testkit::TestPki pki(dir.path(), oneKey);
  pki.EndEntity("alice", "/CN=Alice");
  const jvo_testkit::KeyFiles bare = pki.Key("bare", 2048);
  // Three objects make two containers: the certificate and "alice key" share identifier 01ab,
  // while "bare key" stands alone under 02. Hence the count of 2 below.
  env.Card().Import(kLabel, kUserPin, "cert", pki.Get("alice").certDer, "01ab", "alice");
  env.Card().Import(kLabel, kUserPin, "pubkey", pki.Key("shared").publicDer, "01ab", "alice key");
  env.Card().Import(kLabel, kUserPin, "pubkey", bare.publicDer, "02", "bare key");
  Start();

  std::string text = "untouched";
  EXPECT_EQ(engine.JVOpki_EnumContainers(0, 0, text), PKI_E_NO_MORE_ITEMS);  // nothing loaded yet
  int count = -1;
  ASSERT_EQ(engine.JVOpki_CSPLoadStore(0, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(engine.JVOpki_CSPLoadStore(0, nullptr), PKI_E_INVALIDARG);
  std::vector<std::string> names;
  // Any non-zero code ends the loop, so the check of the last error below is what proves that it
  // ended at the end of the list and not on a failure. No other engine call may come between the
  // two.
  for (int i = 0; engine.JVOpki_EnumContainers(i, 0, text) == 0; ++i) names.push_back(text);
  EXPECT_EQ(names, (std::vector<std::string>{Name("02"), Name("01ab")}));  // shorter identifier first
  EXPECT_EQ(engine.JVOpki_GetLastError(), PKI_E_NO_MORE_ITEMS);

  // The bare pair answers with the SHA-256 of its modulus; the certified one with its certificate.
  const std::string modulus = Trimmed(RunOk({"openssl", "rsa", "-pubin", "-in", bare.publicPem, "-noout", "-modulus"}).out);
  // The digest is taken over the raw modulus, not its hex text. The tool prints "Modulus=" and 512
  // hex digits for a 2048-bit key; the part after '=' becomes 256 bytes in the file.
  RunOk({jvo_testkit::Python3(), "-c", "import sys; open(sys.argv[2], 'wb').write(bytes.fromhex(sys.argv[1]))",
         modulus.substr(modulus.find('=') + 1), dir / "modulus.bin"});
  // With -r the digest comes first and the file name after it; 64 hex digits are the 32 bytes of
  // SHA-256.
  const std::string digest = Trimmed(RunOk({"openssl", "dgst", "-sha256", "-r", dir / "modulus.bin"}).out).substr(0, 64);
  std::string hash = "x";
  ASSERT_EQ(engine.JVOpki_GetPubKeyHashContainer(Name("02").c_str(), "2.16.840.1.101.3.4.2.1", 0, 0, hash), 0);
  EXPECT_EQ(hash, digest);
  std::string pem;
  // JVOpki_GetCertificate answers for the container asked about last: an empty text with 0 for the
  // bare key, the PEM for the certified one.
  EXPECT_EQ(engine.JVOpki_GetCertificate(pem), 0);
  EXPECT_EQ(pem, "");
  // hash still holds the bare key's digest here, so the empty text below shows that the call
  // cleared it.
  ASSERT_EQ(engine.JVOpki_GetPubKeyHashContainer(Name("01ab").c_str(), "2.16.840.1.101.3.4.2.1", 0, 0, hash), 0);
  EXPECT_EQ(hash, "");
  ASSERT_EQ(engine.JVOpki_GetCertificate(pem), 0);
  EXPECT_EQ(pem, ReadFile(pki.Get("alice").certPem));
  // A label is not accepted as a container name. The failed lookup also drops the certificate kept
  // from the query before: pem held Alice's PEM and is emptied by the next call.
  EXPECT_EQ(engine.JVOpki_GetPubKeyHashContainer("alice key", "2.16.840.1.101.3.4.2.1", 0, 0, hash), PKI_E_NOT_FOUND);
  EXPECT_EQ(engine.JVOpki_GetCertificate(pem), 0);
  EXPECT_EQ(pem, "");
  EXPECT_EQ(engine.JVOpki_GetPubKeyHashContainer(Name("02").c_str(), "1.2.3", 0, 0, hash), PKI_E_NOT_FOUND);
  EXPECT_EQ(engine.JVOpki_GetPubKeyHashContainer("", "2.16.840.1.101.3.4.2.1", 0, 0, hash), PKI_E_INVALIDARG);

  // Provider name, type, version; the card.
  std::string name;
  EXPECT_EQ(engine.JVOpki_GetProviderName(name), 0);
  EXPECT_EQ(name, "ObelinOSX");
  EXPECT_EQ(engine.JVOpki_SetProviderName("ObelinOSX"), 0);
  // The provider name is compared with regard to case, and a null name gets the same code as a
  // wrong one.
  EXPECT_EQ(engine.JVOpki_SetProviderName("obelinosx"), PKI_E_BAD_PROVIDER);
  EXPECT_EQ(engine.JVOpki_SetProviderName(nullptr), PKI_E_BAD_PROVIDER);
  EXPECT_EQ(engine.JVOpki_SetProviderType(1), 0);
  EXPECT_EQ(engine.JVOpki_SetProviderType(2), PKI_E_BAD_PROVIDER_TYPE);
  unsigned int type = 0;
  EXPECT_EQ(engine.JVOpki_GetProviderType(&type), 0);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(engine.JVOpki_GetProviderType(nullptr), PKI_E_INVALIDARG);
  EXPECT_EQ(engine.JVOpki_EnumProviders(0), 0);
  EXPECT_EQ(engine.JVOpki_EnumProviders(1), PKI_E_NO_MORE_ITEMS);
  EXPECT_EQ(engine.JVOpki_GetProviderVersion(text), PKI_E_BAD_PROVIDER);  // no card manager installed
  std::wstring wide;
  EXPECT_EQ(engine.JVOpki_GetSmartCardName(wide), 0);
  EXPECT_EQ(wide, L"ObelinOSX");
  EXPECT_EQ(engine.JVOpki_GetSmartCardReaderName(wide), 0);
  EXPECT_EQ(Narrow(wide), ListedSlots(env.Card())[0].description);
  EXPECT_EQ(engine.JVOpki_SetSmartCardReaderName(L"No such reader"), PKI_E_NO_READER);
  EXPECT_EQ(engine.JVOpki_SetContainerName("my label"), 0);
  EXPECT_EQ(engine.JVOpki_GetContainerName(name), 0);
  EXPECT_EQ(name, "my label");
  // A name in the slot and identifier form is read back in lower case as the provider's container
  // name: 1F becomes 1f. The free text above came back as it was given.
  EXPECT_EQ(engine.JVOpki_SetContainerName("slot_1F-id_0a"), 0);
  EXPECT_EQ(engine.JVOpki_GetProviderContainerName(name), 0);
  EXPECT_EQ(name, "slot_1f-id_0a");
  EXPECT_EQ(engine.JVOpki_SetContainerName(nullptr), PKI_E_INVALIDARG);
  for (long result : {engine.JVOpki_KeyContainerDelete("x"), engine.JVOpki_DeleteCertificate(L"x"),
                      engine.JVOpki_DeleteExpiredCertificates(0)})
    EXPECT_EQ(result, PKI_E_NOT_ON_PLATFORM);

  // A CMF container made here: magic, length, signature bytes, certificate.
  const std::string der = ReadFile(pki.Get("alice").certDer);
  // The length bytes 00 01 00 00 are 256 with the lowest byte first, matching the 256 filler bytes
  // that stand for the signature. The explicit 4 is needed because a C text would end at the first
  // zero byte.
  const std::string container = std::string("JVOCMF") + std::string("\x00\x01\x00\x00", 4) + std::string(256, 's') + der;
  jvo_testkit::WriteFile(dir / "c.cmf", container);
  // The input is wrapped at 64 characters and the expected output at 76, so copying the input's
  // tail could not pass. The expected text has no PEM header and no final newline.
  const std::string b64 = Trimmed(RunOk({"base64", "-w", "64", dir / "c.cmf"}).out);
  jvo_testkit::WriteFile(dir / "alice.der", der);
  const std::string expected = Trimmed(RunOk({"base64", "-w", "76", dir / "alice.der"}).out);
  ASSERT_EQ(engine.JVOpki_CmfToPem(b64.c_str(), text), 0);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(engine.JVOpki_CmfToPem(("-----BEGIN CMF-----\n" + b64 + "\n-----END CMF-----\n").c_str(), text),
            PKI_E_FAIL);
  // Eight bytes end inside the four-byte length field, before any signature or certificate.
  EXPECT_EQ(engine.JVOpki_CmfToPem("SlZPQ01GAA==", text), PKI_E_FAIL);  // "JVOCMF" and 2 bytes
  EXPECT_EQ(engine.JVOpki_CmfToPem(nullptr, text), PKI_E_INVALIDARG);

  // No token: the list fails first (crypto code 127 converted).
  jvo_testkit::CardBehaviour removed;
  // This stays last in the test, because the token is gone for every call after it; TearDown still
  // expects the engine to stop with 0.
  removed.removed = true;
  env.Card().SetBehaviour(kLabel, removed);
  name = "untouched";
  EXPECT_EQ(engine.JVOpki_GetPresentCardCSP(name), PKI_E_NO_SMARTCARD);
  EXPECT_EQ(name, "untouched");
}

TEST_F(EngineQueries, CertificateQueriesAndSelection) {
  jvo_testkit::TestPki pki(dir.path(), oneKey);
  jvo_testkit::CertSpec second;
  second.subject = "/CN=Second CA";
  second.issuer = "root";
  second.ca = true;
  pki.Issue("ca2", second);
  jvo_testkit::CertSpec expired;
  expired.subject = "/CN=Expired";
  expired.notBefore = jvo_testkit::AsnTime(-20 * jvo_testkit::kDay);
  expired.notAfter = jvo_testkit::AsnTime(-10 * jvo_testkit::kDay);
  pki.Issue("expired", expired);
  // The subject is written as UTF-8 bytes. The literal is split before the last "e" because a hex
  // escape takes in every hex digit that follows, and "\x8De" would be read as one character.
  pki.EndEntity("alice", "/C=CZ/O=\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88/CN=Ali\xC4\x8D" "e");
  jvo_testkit::CertSpec bob;
  bob.subject = "/CN=Bob";
  bob.issuer = "ca2";
  pki.Issue("bob", bob);
  int id = 1;
  // The identifiers run 01, 02, 03 with the expired certificate first, so leaving it out changes
  // the count from three to two.
  for (const char* name : {"expired", "alice", "bob"})
    env.Card().Import(kLabel, kUserPin, "cert", pki.Get(name).certDer, "0" + std::to_string(id++), name);
  Start();
  std::string name;
  ASSERT_EQ(engine.JVOpki_GetPresentCardCSP(name), 0);

  // Enumeration: one description per valid certificate, then an empty text with 0.
  std::vector<std::string> lines;
  std::wstring line;
  // The end is told by an empty text and not by a code, so the limit of 10 keeps the loop finite
  // if that text never comes.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(engine.JVOpki_EnumCertsW(i, nullptr, line), 0);
    if (line.empty()) break;
    lines.push_back(Narrow(line));
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(engine.JVOpki_EnumCertsExW(-1, nullptr, 7, line), 0);
  EXPECT_EQ(line, L"");
  const std::wstring ca2 = Wide(ReadFile(pki.Get("ca2").certPem));
  // The index counts the certificates that pass the issuer filter, not those on the token. Only
  // Bob was issued by ca2, so he is number 0 and number 1 is already past the end.
  ASSERT_EQ(engine.JVOpki_EnumCertsExW(0, ca2.c_str(), 0, line), 0);
  EXPECT_EQ(Narrow(line).find("Bob ["), 0u);
  ASSERT_EQ(engine.JVOpki_EnumCertsExW(1, ca2.c_str(), 0, line), 0);
  EXPECT_EQ(line, L"");

  std::string pem = "untouched";
  ASSERT_EQ(engine.JVOpki_GetCert(0, ReadFile(pki.Get("ca2").certPem).c_str(), pem), 0);
  EXPECT_EQ(pem, ReadFile(pki.Get("bob").certPem));
  pem = "untouched";
  // Alice and Bob are numbers 0 and 1, so 2 is past the end. Unlike the description calls above,
  // this one reports the end by a code and leaves the text as it was.
  EXPECT_EQ(engine.JVOpki_GetCertEx(2, nullptr, 5, pem), PKI_E_NO_MORE_ITEMS);
  EXPECT_EQ(pem, "untouched");

  // Selection: one passing certificate, no dialog; two, the holder's choice; none, refused.
  jvo_testkit::SigningDialogs& dialogs = env.Dialogs();
  dialogs.ClearCalls();
  ASSERT_EQ(engine.JVOpki_SelectCert(ReadFile(pki.Get("ca2").certPem).c_str(), pem), 0);
  EXPECT_EQ(pem, ReadFile(pki.Get("bob").certPem));
  std::string stored;
  // Selecting also stores the certificate, so JVOpki_GetCertificate returns it afterwards.
  EXPECT_EQ(engine.JVOpki_GetCertificate(stored), 0);
  EXPECT_EQ(stored, pem);
  for (const std::string& call : dialogs.Calls()) EXPECT_EQ(call.find("SelectCertificate"), std::string::npos);
  // The answers are: accepted, index 1, exit status 0. The index counts as the unfiltered
  // enumeration does, so the choice is compared with JVOpki_GetCertEx number 1.
  dialogs.SetAnswers({true, 1, 0});
  dialogs.ClearCalls();
  ASSERT_EQ(engine.JVOpki_SelectCertEx(nullptr, 3, pem), 0);
  std::vector<std::string> calls = dialogs.Calls();
  ASSERT_FALSE(calls.empty());  // the language first, unless the framework has it already
  EXPECT_EQ(calls.back().find("SelectCertificate lang=0 selected=0 certs="), 0u);
  EXPECT_EQ(std::count(calls.back().begin(), calls.back().end(), ';'), 1);  // two records
  ASSERT_EQ(engine.JVOpki_GetCertEx(1, nullptr, 0, pem), 0);
  std::string chosen;
  ASSERT_EQ(engine.JVOpki_GetCertificate(chosen), 0);
  EXPECT_EQ(chosen, pem);
  dialogs.ClearCalls();
  // Bob's issuer ca2 was itself issued by the root, yet the root as a filter passes nothing: only
  // the direct issuer counts.
  EXPECT_EQ(engine.JVOpki_SelectCert(ReadFile(pki.Root().certPem).c_str(), pem), PKI_E_NO_CERTIFICATE);
  EXPECT_TRUE(dialogs.Calls().empty());

  // Display: the certificate's DER.
  ASSERT_EQ(engine.JVOpki_ViewCert(ReadFile(pki.Get("bob").certPem).c_str()), 0);
  EXPECT_EQ(dialogs.Calls().back(),
            "DisplayCertificate length=" + std::to_string(ReadFile(pki.Get("bob").certDer).size()));
  EXPECT_EQ(engine.JVOpki_ViewCert(nullptr), PKI_E_INVALIDARG);

  // Issued by: a table.
  const std::string root = ReadFile(pki.Root().certPem), inter = ReadFile(pki.Intermediate().certPem);
  const std::string alice = ReadFile(pki.Get("alice").certPem), bobPem = ReadFile(pki.Get("bob").certPem);
  // The issuers text may hold several PEM certificates one after another, and one match is enough.
  // No match and an empty issuers text are both a result of 0 with code 0, not errors.
  const struct {
    const char* label;
    std::string cert, issuers;
    int issued;
  } cases[] = {{"leaf among three", alice, root + inter + ReadFile(pki.Get("ca2").certPem), 1},
               {"unrelated", bobPem, inter, 0},
               {"self-signed CA", root, root, 1},
               {"empty issuers", alice, "", 0}};
  for (const auto& c : cases) {
    // Starting from -1 tells a written 0 from an output left untouched.
    int issued = -1;
    EXPECT_EQ(engine.JVOpki_IsIssued(c.cert.c_str(), c.issuers.c_str(), &issued), 0) << c.label;
    EXPECT_EQ(issued, c.issued) << c.label;
  }
  EXPECT_EQ(engine.JVOpki_IsIssued(alice.c_str(), root.c_str(), nullptr), PKI_E_INVALIDARG);

  // The subject as text, and a text that holds no certificate.
  std::wstring subject = L"untouched";
  ASSERT_EQ(engine.JVOpki_ParseCertSubjectToStrW(Wide(alice).c_str(), 0, subject), 0);
  // The options keep the certificate's own attribute order and turn off escaping, so the accented
  // letters stay plain UTF-8.
  const std::string expected = Trimmed(RunOk({"openssl", "x509", "-in", pki.Get("alice").certPem, "-noout", "-subject",
                                              "-nameopt", "RFC2253,-dn_rev,-esc_msb,-esc_2253,-esc_ctrl"}).out);
  // Cuts at the first '=', the one after "subject"; those inside the name, as in C=CZ, remain.
  EXPECT_EQ(Narrow(subject), expected.substr(expected.find('=') + 1));
  subject = L"untouched";
  // A text without a certificate is a parsing error, while an empty text is refused as an
  // argument.
  EXPECT_EQ(engine.JVOpki_ParseCertSubjectToStrW(L"no certificate", 0, subject), PKI_E_CERTIFICATE_PARSING);
  EXPECT_EQ(subject, L"untouched");
  EXPECT_EQ(engine.JVOpki_ParseCertSubjectToStrW(L"", 0, subject), PKI_E_INVALIDARG);
  std::wstring value = L"untouched";
  EXPECT_EQ(engine.JVOpki_GetCertValW(Wide(alice).c_str(), 34, value), PKI_E_NOT_SUPPORTED);
  EXPECT_EQ(value, L"untouched");
  ASSERT_EQ(engine.JVOpki_GetCertValW(Wide(alice).c_str(), 2, value), 0);
  // The 7 skips "serial=", leaving the hex digits.
  EXPECT_EQ(Narrow(value), Trimmed(RunOk({"openssl", "x509", "-in", pki.Get("alice").certPem, "-noout", "-serial"}).out).substr(7));
}

}  // namespace

}  // namespace engine_queries_test
