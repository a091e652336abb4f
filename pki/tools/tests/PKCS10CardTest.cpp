// The request signed on the card with a card key of the crypto library, as the engine's request
// operation does.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "PkiTestSupport.h"
#include "jvo/Locations.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pki/PKCS10.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/TestCard.h"

using JVOCrypt2Lib::Pkcs11Engine;
using JVOPkiLib::PKCS10;

namespace {

constexpr const char* kLabel = "PKI Card";
constexpr const char* kUserPin = "1234";

std::wstring Wide(const std::string& s) { return JVOCrypt2Lib::Utils::MultiByte2WideChar(s, "UTF-8"); }

TEST(PKCS10Card, RequestSignedByTheCardKey) {
  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog dialog;
  jvo_testkit::TempDir dir;
  const unsigned long slot = card.CreateToken(kLabel, "87654321", kUserPin);
  pkitest::Openssl(dir.path(), {"pkey", "-in", pkitest::SharedKey(), "-outform", "DER", "-out", "key.der"});
  card.Import(kLabel, kUserPin, "privkey", dir / "key.der", "01ab", "request key");
  dialog.SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  ASSERT_EQ(JVOCrypt2_Initialize(0), 1);
  ASSERT_EQ(JVOCrypt2_InitializePkcs11(Wide(jvo_testkit::TestCard::StandInModule()).c_str(),
                                       Wide(jvo::locations::Pkcs11EngineIn(JVO_TEST_LIBRARY_FOLDER)).c_str()),
            1);
  {
    const unsigned char id[] = {0x01, 0xAB};
    JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(
        Pkcs11Engine::LoadPrivateKey(Pkcs11Engine::KeyName(slot, id, sizeof(id)).c_str()));
    ASSERT_NE(key, nullptr);

    PKCS10 request;
    request.AddSubjectAttribute("CN", "Karta", 12);
    request.SetKeyUsage(0x80, 1);
    std::vector<unsigned char> der;
    ASSERT_EQ(request.CreatePKCS10(key.get(), "2.16.840.1.101.3.4.2.1", der), 0);
    jvo_testkit::WriteFile(dir / "req.der", pkitest::Str(der));
    jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
        {"openssl", "req", "-inform", "DER", "-in", dir / "req.der", "-verify", "-noout", "-pubkey"});
    EXPECT_NE(r.err.find("verify OK"), std::string::npos) << r.err;
    // The card's key is the one the request names.
    EXPECT_EQ(r.out, pkitest::Openssl(dir.path(), {"pkey", "-in", pkitest::SharedKey(), "-pubout"}));

    // The card taken out between loading the key and signing: no request, queue emptied.
    jvo_testkit::CardBehaviour removed;
    removed.removed = true;
    card.SetBehaviour(kLabel, removed);
    der = {0xEE};
    EXPECT_EQ(request.CreatePKCS10(key.get(), "sha256", der), PKCS10::kSignFailed);
    EXPECT_EQ(der, std::vector<unsigned char>{0xEE});
    EXPECT_EQ(ERR_peek_error(), 0u);
    card.ClearBehaviour(kLabel);
  }
  // A key that asks for the PIN before each signature: the request is signed after the PIN for
  // it; the holder's cancel there is the token's refusal, a wrong PIN the wrong-PIN code, and
  // nothing is signed.
  card.Import(kLabel, kUserPin, "privkey", dir / "key.der", "02cd", "each time", {"--always-auth"});
  const struct {
    const char* name;
    jvo_testkit::PinAnswer answer;
    int result;
  } answers[] = {{"the PIN", jvo_testkit::PinAnswer::Pin(kUserPin), 0},
                 {"cancelled", jvo_testkit::PinAnswer::Cancel(), PKCS10::kTokenFailed},
                 {"a wrong PIN", jvo_testkit::PinAnswer::Pin("9999"), PKCS10::kWrongPin}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    dialog.SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin), a.answer});
    const unsigned char id[] = {0x02, 0xCD};
    JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(
        Pkcs11Engine::LoadPrivateKey(Pkcs11Engine::KeyName(slot, id, sizeof(id)).c_str()));
    ASSERT_NE(key, nullptr);
    PKCS10 request;
    request.AddSubjectAttribute("CN", "Karta", 12);
    std::vector<unsigned char> der;
    EXPECT_EQ(request.CreatePKCS10(key.get(), "2.16.840.1.101.3.4.2.1", der), a.result);
    EXPECT_EQ(der.empty(), a.result != 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
    if (a.result == 0) {
      jvo_testkit::WriteFile(dir / "req.der", pkitest::Str(der));
      const jvo_testkit::CommandResult r =
          jvo_testkit::RunCommand({"openssl", "req", "-inform", "DER", "-in", dir / "req.der", "-verify", "-noout"});
      EXPECT_NE(r.err.find("verify OK"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dialog.Calls().size(), 2u);  // the login's and the signature's
    JVOCrypt2Lib::X509Pkcs11Store::m_pModule->GetSlot(slot)->Logout();
  }
  EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
  EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
}

}  // namespace
