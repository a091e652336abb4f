/*
 * Runs X509Pkcs11Store against a software token to check which certificates it lists, when it asks
 * for a PIN and whether the key it attaches really signs. The fixture starts the library and then
 * the PKCS#11 module before each test, and the store reaches the token through the static module
 * pointer this sets. A test opens a store, loads a certificate from a file and has FindCertificate
 * match it on the token and, on request, attach the private key. The dialog object supplies PIN
 * answers and records each prompt, while the card object changes the token's behaviour and traces
 * its calls. Login state belongs to the token, so a login made by one search carries over to the
 * next until LogoutAll.
 */
#include "jvo/crypt/X509Pkcs11Store.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <p11-kit/pkcs11.h>

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "TokenTestSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/pkcs11/PKCS11Exception.h"

using JVOCrypt2Lib::CRYPT_ASN1_DECODING_ERROR;
using JVOCrypt2Lib::CRYPT_CARD_NOT_INSERTED;
using JVOCrypt2Lib::CRYPT_SIGNER_KEY_UNUSABLE;
using JVOCrypt2Lib::CRYPT_PIN_BLOCKED;
using JVOCrypt2Lib::CRYPT_USER_ABORTED;
using JVOCrypt2Lib::CRYPT_WRONG_PIN;
using JVOCrypt2Lib::Pkcs11Engine;
using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509Pkcs11Store;
using jvo_testkit::PinAnswer;
using tokentest::Wide;

namespace {

// The file holds only the certificate, so a private key seen on it later was attached by
// FindCertificate.
X509Certificate FromFile(const std::string& pem) {
  X509Certificate cert;
  cert.ImportPEM(jvo_testkit::ReadFile(pem).c_str());
  return cert;
}

// Keeps the store's order and any duplicates, so a comparison with an expected list also catches a
// certificate listed twice.
std::vector<std::string> Subjects(const JVOCrypt2Lib::CryptVector<X509Certificate>& certs) {
  std::vector<std::string> out;
  for (unsigned long i = 0; i < certs.GetSize(); ++i)
    out.push_back(JVOCrypt2Lib::Utils::WideChar2String(certs.GetAt(i).GetSubjectStringX500().c_str(), false));
  return out;
}

// The library started with the card module and its keys, as the signing library starts it.
class TokenStoreTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the module and engine paths are used right after it. The
    // library must then be up before its PKCS#11 part is initialised.
    TokenTest::SetUp();
    ASSERT_EQ(JVOCrypt2_Initialize(1), 1);
    ASSERT_EQ(JVOCrypt2_InitializePkcs11(Wide(tokentest::ModulePath()).c_str(),
                                         Wide(tokentest::EnginePath()).c_str()),
              1);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, the PKCS#11 part before the library it runs in.
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }
  // The token's slot of the installed module.
  JVOPKCS11Lib::Slot* TheSlot() {
    JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> slots = X509Pkcs11Store::m_pModule->GetSlots(1);
    for (unsigned long i = 0; i < slots.GetSize(); ++i)
      if (slots.GetAt(i)->GetSlotID() == slotID) return slots.GetAt(i);
    // A function that returns a value cannot use ASSERT, so the failure is recorded here and
    // callers get a null pointer.
    ADD_FAILURE() << "no slot " << slotID;
    return nullptr;
  }
  bool SlotLoggedIn() {
    // PKCS#11 shares the login among all of an application's sessions with a token, so this
    // session's state also shows a login made by the store. Read-only and read-write user sessions
    // both count; a public or security officer session does not.
    CK_STATE state = TheSlot()->GetSessionInfo().GetState();
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
  }
  // Puts an X.509 certificate object with these DER bytes on the token.
  void AddCertificateObject(const std::string& label, const std::string& der) {
    // Logged in through the PIN-dialog library's dialog, as the PKI engine installs it.
    auto* table = static_cast<JVO_PINDialogTable*>(Pkcs11Engine::GetEnginePinCb());
    // The dialog must be installed before Login, which gets its PIN from it. The default callbacks
    // are put back at the end of this function.
    JVOPKCS11_SetCallbacks(table->dialog, table->pinPad);
    JVOPKCS11Lib::Slot* slot = TheSlot();
    ASSERT_NE(slot, nullptr);
    slot->Login(JVOPKCS11Lib::UserType::User);
    JVOPKCS11Lib::X509Certificate t;
    // Marks it as a token object. A session object would vanish with its session, and the store
    // would have no broken certificate to meet.
    t.token.SetValue(1);
    t.label.SetValue(JVOPKCS11Lib::StlStringW(Wide(label).c_str()));
    // The bytes 30 00 are an empty SEQUENCE, a valid name without entries, so the subject
    // attribute is filled even when der is not a certificate.
    t.subject.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(
        reinterpret_cast<const unsigned char*>("\x30\x00"), 2));
    t.value.SetValue(JVOPKCS11Lib::PKCS11Array<unsigned char>(
        reinterpret_cast<const unsigned char*>(der.data()), der.size()));
    slot->CreateObject(&t);
    // Leaves the token logged out, as the tests expect to find it.
    slot->Logout();
    JVOPKCS11_SetCallbacks(JVOPKCS11Lib::defaultPINDialogCallback, JVOPKCS11Lib::defaultPINpadCallback);
  }
  // Puts a DSA private key made by openssl under the CKA_ID id on the token (pkcs11-tool writes
  // only RSA and EC keys).
  void AddDsaKey(std::string id) {
    // DSA keys need domain parameters, so these are generated first and the key is then made from
    // them.
    jvo_testkit::RunOk({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                        "dsa_paramgen_bits:1024", "-out", dir / "dsa-params.pem"});
    jvo_testkit::RunOk({"openssl", "genpkey", "-paramfile", dir / "dsa-params.pem", "-out", dir / "dsa.pem"});
    const std::string pem = jvo_testkit::ReadFile(dir / "dsa.pem");
    // The memory BIO reads straight from pem without copying, so pem has to stay alive until the
    // key is parsed.
    JVOClassLib::Owned<BIO, BIO_free_all> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    tokentest::Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(key, nullptr);
    // Gives a key number as big-endian bytes without leading zeros, the form PKCS#11 uses for big
    // integers. OpenSSL allocates the BIGNUM because bn starts as null, so it is freed here.
    auto number = [&](const char* name) {
      BIGNUM* bn = nullptr;
      EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &bn), 1);
      std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
      BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&bytes[0]));
      BN_free(bn);
      return bytes;
    };
    std::string p = number(OSSL_PKEY_PARAM_FFC_P), q = number(OSSL_PKEY_PARAM_FFC_Q);
    std::string g = number(OSSL_PKEY_PARAM_FFC_G), x = number(OSSL_PKEY_PARAM_PRIV_KEY);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_DSA;
    CK_BBOOL yes = CK_TRUE;
    // The template only points at the local variables above, so they must keep their place and
    // content until C_CreateObject returns. Taking id by value gives the non-const pointer the
    // structure needs.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
                        {CKA_TOKEN, &yes, sizeof(yes)},           {CKA_PRIVATE, &yes, sizeof(yes)},
                        {CKA_SIGN, &yes, sizeof(yes)},            {CKA_ID, &id[0], id.size()},
                        {CKA_PRIME, &p[0], p.size()},             {CKA_SUBPRIME, &q[0], q.size()},
                        {CKA_BASE, &g[0], g.size()},              {CKA_VALUE, &x[0], x.size()}};
    CK_FUNCTION_LIST* f = X509Pkcs11Store::m_pModule->GetFunctionList();
    CK_SESSION_HANDLE session = 0;
    // Creating a token object needs a read-write session, and a private one also needs the user
    // logged in.
    ASSERT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    std::string pin = tokentest::kUserPin;
    // From here on failures are recorded without leaving the function, so the logout and the
    // closing of the session still run.
    EXPECT_EQ(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size()), CKR_OK);
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(f->C_CreateObject(session, t, sizeof(t) / sizeof(t[0]), &object), CKR_OK);
    EXPECT_EQ(f->C_Logout(session), CKR_OK);
    EXPECT_EQ(f->C_CloseSession(session), CKR_OK);
  }
};

TEST_F(TokenStoreTest, FindsTheCertificateWithAKeyThatSignsOnTheCard) {
  ASSERT_GE(slotID, 10u);  // SoftHSM2's slot IDs are large: the key name carries it in decimal
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  EXPECT_EQ(Subjects(store.GetCertificates()), std::vector<std::string>{"CN=Token Leaf"});

  X509Certificate cert = FromFile(leaf.certPem);
  // The second argument asks for the private key as well; with 0 only the certificate is matched.
  ASSERT_EQ(store.FindCertificate(cert, 1), 1);
  ASSERT_TRUE(cert.HasPrivateKey());
  // The record covers everything since the test began, so it also shows that opening and listing
  // asked for no PIN.
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});
  std::string signature = tokentest::Sign(cert.GetPrivateKey()->GetKeyEVP(), "signed with the card");
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(VerifyWithOpenssl("signed with the card", signature), "");

  // Found again, the certificate keeps its key without a second PIN entry.
  ASSERT_EQ(store.FindCertificate(cert, 1), 1);
  EXPECT_TRUE(cert.HasPrivateKey());
  // Signing and the second search have both happened by now, and the count is still one.
  EXPECT_EQ(dialog.Calls().size(), 1u);
}

// SoftHSM2 itself lists a spare, uninitialised token beside ours; a blank
// token in one reader must not hide the card in another.
TEST_F(TokenStoreTest, BlankTokenBesideTheCardIsPassedOver) {
  // SetUp has already installed a module, so that one is released before another is loaded.
  // TearDown later releases the replacement.
  ASSERT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
  ASSERT_EQ(JVOCrypt2_InitializePkcs11(L"/usr/lib/softhsm/libsofthsm2.so",
                                       Wide(tokentest::EnginePath()).c_str()),
            1);
  // The test means something only if the module really shows another slot beside the card's.
  ASSERT_GE(X509Pkcs11Store::m_pModule->GetSlots(1).GetSize(), 2u);
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  EXPECT_EQ(Subjects(store.GetCertificates()), std::vector<std::string>{"CN=Token Leaf"});
  X509Certificate cert = FromFile(leaf.certPem);
  ASSERT_EQ(store.FindCertificate(cert, 1), 1);
  ASSERT_TRUE(cert.HasPrivateKey());
  // Signing proves that the key came from the right slot, which a matching certificate alone would
  // not.
  EXPECT_FALSE(tokentest::Sign(cert.GetPrivateKey()->GetKeyEVP(), "on plain SoftHSM2").empty());
}

TEST_F(TokenStoreTest, FindsWithoutKeyAndNotAtAll) {
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  X509Certificate cert = FromFile(leaf.certPem);
  ASSERT_EQ(store.FindCertificate(cert, 0), 1);
  EXPECT_FALSE(cert.HasPrivateKey());
  EXPECT_TRUE(cert.Equals(FromFile(leaf.certPem)));

  // This certificate is not on the token. The search answers 0 instead of throwing and leaves the
  // caller's object as it was.
  X509Certificate other = FromFile(pki.Intermediate().certPem);
  EXPECT_EQ(store.FindCertificate(other, 1), 0);
  EXPECT_TRUE(other.Equals(FromFile(pki.Intermediate().certPem)));
  // The second search did ask for a key, yet no PIN was requested, because the login waits until a
  // certificate has matched.
  EXPECT_TRUE(dialog.Calls().empty());
}

TEST_F(TokenStoreTest, WrongPinAndCancelGiveTheirCodes) {
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  struct Case {
    PinAnswer answer;
    int code;
  } cases[] = {{PinAnswer::Pin("9999"), CRYPT_WRONG_PIN}, {PinAnswer::Cancel(), CRYPT_USER_ABORTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Setting answers also restarts the record of calls, which is why each round expects exactly
    // one prompt.
    dialog.SetAnswers({c.answer});
    X509Certificate cert = FromFile(leaf.certPem);
    EXPECT_CRYPT_CODE(store.FindCertificate(cert, 1), c.code);
    EXPECT_FALSE(cert.HasPrivateKey());
    EXPECT_EQ(dialog.Calls().size(), 1u);
  }
  // The same store then succeeds with the right PIN, so neither failure leaves it unusable.
  dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
  X509Certificate cert = FromFile(leaf.certPem);
  EXPECT_EQ(store.FindCertificate(cert, 1), 1);
  EXPECT_TRUE(cert.HasPrivateKey());
}

TEST_F(TokenStoreTest, AfterLogoutAllTheNextKeyAsksForThePinAgain) {
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  X509Certificate cert = FromFile(leaf.certPem);
  ASSERT_EQ(store.FindCertificate(cert, 1), 1);
  X509Certificate again = FromFile(leaf.certPem);
  ASSERT_EQ(store.FindCertificate(again, 1), 1);  // logged in: no PIN, the slot is listed twice
  EXPECT_EQ(dialog.Calls().size(), 1u);
  EXPECT_TRUE(SlotLoggedIn());
  store.LogoutAll();
  EXPECT_FALSE(SlotLoggedIn());
  // The key attached earlier stays on the certificate, but it can no longer sign once the token is
  // logged out.
  EXPECT_EQ(tokentest::Sign(cert.GetPrivateKey()->GetKeyEVP(), "logged out"), "");
  // The failed signature leaves entries in OpenSSL's error queue, which would otherwise be
  // mistaken for errors of later calls.
  ERR_clear_error();
  store.LogoutAll();  // nothing left to log out

  X509Certificate third = FromFile(leaf.certPem);
  ASSERT_EQ(store.FindCertificate(third, 1), 1);
  // Two prompts in the whole test: one for the first search and one for the search after the
  // logout.
  EXPECT_EQ(dialog.Calls().size(), 2u);
  EXPECT_EQ(VerifyWithOpenssl("next", tokentest::Sign(third.GetPrivateKey()->GetKeyEVP(), "next")), "");
}

// A certificate whose key cannot be had (no key under its CKA_ID, or a DSA key, which signs
// nothing of this system) is not found with a key: the key-not-found code, and the login it took is undone by
// LogoutAll like any other.
TEST_F(TokenStoreTest, CertificateWithoutAUsableKeyIsReportedAndLoggedOut) {
  const jvo_testkit::PkiCert& orphan = pki.EndEntity("orphan", "/CN=Orphan");
  // Stored under the ID 03, for which no key is ever added in this test.
  card.Import(tokentest::kLabel, tokentest::kUserPin, "cert", orphan.certDer, "03", "orphan");
  const jvo_testkit::PkiCert& dsa = pki.EndEntity("dsa", "/CN=DSA Holder");
  card.Import(tokentest::kLabel, tokentest::kUserPin, "cert", dsa.certDer, "04", "dsa");
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  auto notFoundThenLoggedOut = [&](const jvo_testkit::PkiCert& c) {
    dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
    // Tracing starts after Open, so the trace holds only what the search itself does.
    card.StartTrace();
    X509Certificate cert = FromFile(c.certPem);
    EXPECT_CRYPT_CODE(store.FindCertificate(cert, 1), CRYPT_SIGNER_KEY_UNUSABLE);
    EXPECT_FALSE(cert.HasPrivateKey());
    // The search logged in before it found the key unusable, and that login stays in place after
    // the error.
    EXPECT_TRUE(SlotLoggedIn());
    const std::vector<std::string> before = card.Trace();
    EXPECT_NE(std::find(before.begin(), before.end(), "C_Login user=1 pin"), before.end());
    EXPECT_EQ(std::count(before.begin(), before.end(), "C_Logout"), 0);
    // Emptied so that the next comparison sees the whole effect of LogoutAll, a single C_Logout.
    card.ClearTrace();
    store.LogoutAll();
    EXPECT_EQ(card.Trace(), std::vector<std::string>{"C_Logout"});
    EXPECT_FALSE(SlotLoggedIn());
  };
  {
    SCOPED_TRACE("no key under the CKA_ID");
    notFoundThenLoggedOut(orphan);
  }
  // The card's own key still loads afterwards.
  dialog.SetAnswers({PinAnswer::Pin(tokentest::kUserPin)});
  X509Certificate cert = FromFile(leaf.certPem);
  ASSERT_EQ(store.FindCertificate(cert, 1), 1);
  EXPECT_TRUE(cert.HasPrivateKey());
  // AddDsaKey expects its own C_Login to succeed, which PKCS#11 would refuse with
  // CKR_USER_ALREADY_LOGGED_IN if the token were still logged in.
  store.LogoutAll();
  {
    SCOPED_TRACE("a DSA key under the CKA_ID");
    // The single byte 04 is the same ID that the import above gave as the hex text "04", so the
    // certificate and this key belong together.
    AddDsaKey("\x04");
    notFoundThenLoggedOut(dsa);
  }
}

TEST_F(TokenStoreTest, BlockedPinAndPinPad) {
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  jvo_testkit::CardBehaviour behaviour;
  behaviour.pinLocked = true;
  card.SetBehaviour(tokentest::kLabel, behaviour);
  X509Certificate cert = FromFile(leaf.certPem);
  EXPECT_CRYPT_CODE(store.FindCertificate(cert, 1), CRYPT_PIN_BLOCKED);

  // A reader with a PIN pad: the PIN-dialog library shows its notice around the login.
  behaviour = jvo_testkit::CardBehaviour();
  // Starts from a fresh behaviour, so the PIN lock of the first half no longer applies.
  behaviour.pinPad = true;
  behaviour.padUserPin = tokentest::kUserPin;
  card.SetBehaviour(tokentest::kLabel, behaviour);
  // No answers are queued because the PIN is entered on the reader. This also clears the calls
  // recorded so far.
  dialog.SetAnswers({});
  ASSERT_EQ(store.FindCertificate(cert, 1), 1);
  // The notice appears before the login and again after it, and the ordinary PIN dialog is not
  // used at all.
  EXPECT_EQ(dialog.Calls(), (std::vector<std::string>{"PINPadDialogP kind=1 who=1 phase=1",
                                                       "PINPadDialogP kind=1 who=1 phase=2"}));
  EXPECT_EQ(VerifyWithOpenssl("pad", tokentest::Sign(cert.GetPrivateKey()->GetKeyEVP(), "pad")), "");
}

TEST_F(TokenStoreTest, ListingSkipsOtherObjectsAndABrokenCertificate) {
  jvo_testkit::WriteFile(dir / "data.bin", "not a certificate");
  card.Import(tokentest::kLabel, tokentest::kUserPin, "data", dir / "data.bin", "", "data");
  // A data object and a bare public key are no certificates, so the listing must stay as it was.
  card.Import(tokentest::kLabel, tokentest::kUserPin, "pubkey", pki.Key("shared").publicDer, "02",
              "public key");
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  EXPECT_EQ(Subjects(store.GetCertificates()), std::vector<std::string>{"CN=Token Leaf"});

  // A broken object is passed over and noted; the others are listed and found as before.
  AddCertificateObject("broken", "certificate bytes that do not decode");
  EXPECT_EQ(Subjects(store.GetCertificates()), std::vector<std::string>{"CN=Token Leaf"});
  // The note carries the decoding error and the object's label, enough to tell which object on the
  // token was passed over.
  ASSERT_EQ(store.Skipped().size(), 1u);
  EXPECT_EQ(store.Skipped()[0].code, CRYPT_ASN1_DECODING_ERROR);
  EXPECT_EQ(store.Skipped()[0].label, "broken");
  X509Certificate other = FromFile(pki.Intermediate().certPem);
  EXPECT_EQ(store.FindCertificate(other, 0), 0);
  // This search met the same broken object again, but the list still has one note, so repeated
  // passes do not pile up entries.
  EXPECT_EQ(store.Skipped().size(), 1u);
  X509Certificate cert = FromFile(leaf.certPem);
  EXPECT_EQ(store.FindCertificate(cert, 0), 1);
}

TEST_F(TokenStoreTest, OpenNeedsACardInAReader) {
  X509Pkcs11Store closed;
  // A store that was never opened has nothing to list or find, and says so without throwing.
  EXPECT_TRUE(closed.GetCertificates().IsEmpty());
  X509Certificate cert = FromFile(leaf.certPem);
  EXPECT_EQ(closed.FindCertificate(cert, 1), 0);

  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  card.SetBehaviour(tokentest::kLabel, removed);
  // Hides the spare slots as well, so that no other token can take the place of the removed card.
  card.ShowUninitializedSlots(false);
  X509Pkcs11Store store;
  EXPECT_CRYPT_CODE(store.Open(), CRYPT_CARD_NOT_INSERTED);
  card.ClearBehaviour(tokentest::kLabel);
  // A failed Open leaves the store reusable: the same object opens once the card is back.
  EXPECT_EQ(store.Open(), 1);
  EXPECT_EQ(store.GetCertificates().GetSize(), 1u);
}

TEST_F(TokenStoreTest, EachOpenSslStoreIsBuiltAfresh) {
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  X509_STORE* first = store.GetX509Store();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(first)), 1);
  // The pointer in first is dead after this call and must not be used again.
  X509_STORE* second = store.GetX509Store();  // the first is freed (ASan would see a leak)
  ASSERT_NE(second, nullptr);
  // Still one object, so the certificates were not added a second time to an existing store.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(second)), 1);
  store.FreeStore();
}

// Uses no fixture, so no PKCS#11 module is installed. Open then returns 0, unlike the case of a
// missing card, which throws.
TEST(TokenStoreWithoutModule, OpenAnswersZero) {
  X509Pkcs11Store store;
  EXPECT_EQ(store.Open(), 0);
  EXPECT_TRUE(store.GetCertificates().IsEmpty());
}

}  // namespace
