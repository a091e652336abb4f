// Signer certificates from a PKCS#12 file and from the card.
#include <gtest/gtest.h>

#include <string>

#include "ApiTestKit.h"
#include "jvo/Locations.h"
#include "jvo/api/JVOPDF.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/TestCard.h"

namespace signer_test {

using apitest::Code;
using apitest::LastError;
using apitest::ThreadTest;
using apitest::W;
using jvo_testkit::PinAnswer;
using jvo_testkit::RecordingLog;

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The selected certificate as DER, or the result code as text.
std::string SignerDer() {
  unsigned char* data = nullptr;
  int size = 0;
  const long rc = JVOPDF_GetSignerCertificate(JVOPDF_encodingDER, &data, &size);
  if (rc != 0) return "code " + std::to_string(rc);
  std::string der(reinterpret_cast<char*>(data), size);
  JVOPDF_FreeMemoryFile(data);
  return der;
}

// What `openssl x509 -outform DER` makes of a PEM certificate file.
std::string OpensslDer(const std::string& pem) {
  return jvo_testkit::RunOk({"openssl", "x509", "-in", pem, "-outform", "DER"}).out;
}

// A SoftHSM2 token (user PIN "1234") holding a new end entity's key and certificate under one id,
// and the selection of that certificate as the signer.
struct CardHolder {
  CardHolder(const std::string& name, const std::string& subject, const std::string& token,
             const std::string& id) {
    const jvo_testkit::PkiCert& holder = apitest::SharedKit().pki.EndEntity(name, subject);
    der = OpensslDer(holder.certPem);
    card.CreateToken(token, "87654321", "1234");
    card.Import(token, "1234", "privkey", holder.keyDer, id, "holder");
    card.Import(token, "1234", "cert", holder.certDer, id, "holder");
  }
  long Select() const {
    return JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, U(der), static_cast<unsigned>(der.size()));
  }

  jvo_testkit::TestCard card;
  std::string der;
};

class SignerTest : public ThreadTest {};

TEST_F(SignerTest, FromPkcs12) {
  jvo_testkit::TestPki& pki = apitest::SharedKit().pki;
  const jvo_testkit::PkiCert& signer = pki.EndEntity("p12signer", "/CN=PKCS12 Signer");
  const jvo_testkit::PkiCert& other = pki.EndEntity("p12other", "/CN=Someone Else");
  const std::string der = OpensslDer(signer.certPem), pem = jvo_testkit::ReadFile(signer.certPem);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "-legacy" : "default");
    const std::string p12 = jvo_testkit::ReadFile(pki.Pkcs12("p12signer", "heslo", legacy));
    auto select = [&](int encoding, const std::string& cert, unsigned length, const wchar_t* password) {
      return JVOPDF_SetSignerCertificateMemStore(encoding, cert.empty() ? nullptr : U(cert), length, U(p12),
                                                 static_cast<unsigned>(p12.size()), password);
    };
    // Named in DER, named in PEM read to its NUL, and the key's own certificate.
    ASSERT_EQ(select(JVOPDF_encodingDER, der, static_cast<unsigned>(der.size()), L"heslo"), 0);
    EXPECT_EQ(SignerDer(), der);
    ASSERT_EQ(select(JVOPDF_encodingPEM, pem, 0, L"heslo"), 0);
    EXPECT_EQ(SignerDer(), der);
    ASSERT_EQ(select(0, "", 0, L"heslo"), 0);
    EXPECT_EQ(SignerDer(), der);

    EXPECT_EQ(select(JVOPDF_encodingDER, der, static_cast<unsigned>(der.size()), L"wrong"), JVOPDF_E_WRONG_PASSWORD);
    EXPECT_EQ(LastError(), L"JVOCrypt2 raised exception during setting signer cert. Cause=132");
    // A failed selection leaves no signer, even after a good one.
    ASSERT_EQ(select(JVOPDF_encodingDER, der, static_cast<unsigned>(der.size()), L"heslo"), 0);
    const std::string otherDer = OpensslDer(other.certPem);
    EXPECT_EQ(select(JVOPDF_encodingDER, otherDer, static_cast<unsigned>(otherDer.size()), L"heslo"),
              JVOPDF_E_NO_PRIVATE_KEY);
    EXPECT_EQ(LastError(), L"Certificate in selected store wasn't found. Can't get private key.");
    EXPECT_EQ(SignerDer(), "code " + std::to_string(JVOPDF_E_NO_SIGNER_CERTIFICATE));
  }
  const std::string junk = "not a PKCS#12 file";
  EXPECT_EQ(JVOPDF_SetSignerCertificateMemStore(0, nullptr, 0, U(junk), static_cast<unsigned>(junk.size()), L""),
            JVOPDF_E_PKCS12_DECODING);
  EXPECT_EQ(JVOPDF_SetSignerCertificateMemStore(2, U(der), 4, U(junk), 0, L""), JVOPDF_E_CRYPTO_APPLICATION);
  const std::string p12 = jvo_testkit::ReadFile(pki.Pkcs12("p12signer", "heslo"));
  EXPECT_EQ(JVOPDF_SetSignerCertificateMemStore(2, U(der), 4, U(p12), static_cast<unsigned>(p12.size()), L"heslo"),
            JVOPDF_E_INVALIDARG);
  EXPECT_EQ(LastError(), L"Bad parameter. encoding contains bad value: \"2\"");
  EXPECT_EQ(JVOPDF_ExtractSignerCertificate(), JVOPDF_E_NOT_IMPLEMENTED);
}

// The card: SoftHSM2 through the card-module stand-in, its keys signing there, PINs from the
// PIN-dialog stand-in.
TEST_F(SignerTest, FromTheCard) {
  CardHolder holder("cardholder", "/CN=Card Holder", "Signing Card", "01ab");
  const std::string& der = holder.der;
  jvo_testkit::PinDialog dialog;
  auto select = [&] { return holder.Select(); };

  EXPECT_EQ(select(), JVOPDF_E_INTERNAL);
  EXPECT_EQ(LastError(), L"Open PKCS11 store failed.");
  const std::wstring engine = W(jvo::locations::Pkcs11EngineIn(JVO_TEST_LIBRARY_FOLDER));
  ASSERT_EQ(JVOPDF_InitPkcs11(W(jvo_testkit::TestCard::StandInModule()).c_str(), engine.c_str()), 0);

  // Each answer of the PIN dialog (SetAnswers clears the calls recorded before).
  dialog.SetAnswers({PinAnswer::Cancel()});
  EXPECT_EQ(select(), JVOPDF_E_ABORTED);
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 cancel"});
  dialog.SetAnswers({PinAnswer::Pin("0000")});
  EXPECT_EQ(select(), JVOPDF_E_WRONG_PIN);
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});
  EXPECT_EQ(SignerDer(), "code " + std::to_string(JVOPDF_E_NO_SIGNER_CERTIFICATE));
  EXPECT_EQ(JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, nullptr, 0), JVOPDF_E_INVALIDARG);
  dialog.SetAnswers({PinAnswer::Pin("1234")});
  ASSERT_EQ(select(), 0);
  EXPECT_EQ(SignerDer(), der);
  EXPECT_EQ(dialog.Calls(), std::vector<std::string>{"PINDialogP kind=1 who=1 pin"});

  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  holder.card.SetBehaviour("Signing Card", removed);
  EXPECT_EQ(select(), JVOPDF_E_NO_CARD);
  EXPECT_EQ(LastError(), L"JVOCrypt2 raised exception during setting signer cert. Cause=127");
  // The card key of the earlier selection goes with the signer, before the module goes.
  ASSERT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  EXPECT_EQ(JVOPDF_ClosePkcs11(), 0);
}

// A card signer held while the caller stops the card layer and starts it again: the slots the
// selection found went with the old module, and dropping the signer must not reach them.
TEST_F(SignerTest, CardSignerAcrossARestartOfTheCardLayer) {
  CardHolder holder("restartholder", "/CN=Restart Holder", "Restart Card", "02cd");
  const std::string& der = holder.der;
  jvo_testkit::PinDialog dialog;
  const std::wstring module = W(jvo_testkit::TestCard::StandInModule());
  const std::wstring engine = W(jvo::locations::Pkcs11EngineIn(JVO_TEST_LIBRARY_FOLDER));
  auto select = [&] { return holder.Select(); };

  ASSERT_EQ(JVOPDF_InitPkcs11(module.c_str(), engine.c_str()), 0);
  dialog.SetAnswers({PinAnswer::Pin("1234"), PinAnswer::Pin("1234")});
  ASSERT_EQ(select(), 0);
  EXPECT_EQ(JVOPDF_ClosePkcs11(), 0);
  // Certificates only.
  ASSERT_EQ(JVOPDF_InitPkcs11(module.c_str(), nullptr), 0);
  EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  EXPECT_EQ(JVOPDF_ClosePkcs11(), 0);
  ASSERT_EQ(JVOPDF_InitPkcs11(module.c_str(), engine.c_str()), 0);
  ASSERT_EQ(select(), 0);
  EXPECT_EQ(SignerDer(), der);
  EXPECT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  EXPECT_EQ(JVOPDF_ClosePkcs11(), 0);
}

}  // namespace

}  // namespace signer_test
