// The fixture of the tests that sign with the key on the card: the library started as the
// signing library starts it, with a signing certificate of the root and its key on the card
// (CKA_ID 02cd), so that `-CAfile root.pem` is all openssl needs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CmsTestSupport.h"
#include "TokenTestSupport.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Pkcs11Store.h"

namespace cmstest {

inline X509Certificate FromDer(const std::string& file) {
  const std::string der = jvo_testkit::ReadFile(file);
  return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                         static_cast<long>(der.size()));
}

class CardSignTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    jvo_testkit::CertSpec spec;
    spec.subject = "/C=CZ/O=JVO Test/CN=Card Signer";
    spec.issuer = "root";
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.extendedKeyUsage = "emailProtection";
    signer = pki.Issue("card", spec);
    card.Import(tokentest::kLabel, tokentest::kUserPin, "privkey", signer.keyDer, "02cd", "card");
    card.Import(tokentest::kLabel, tokentest::kUserPin, "cert", signer.certDer, "02cd", "card");
    ASSERT_EQ(JVOCrypt2_Initialize(1), 1);
    ASSERT_EQ(JVOCrypt2_InitializePkcs11(tokentest::Wide(tokentest::ModulePath()).c_str(),
                                         tokentest::Wide(tokentest::EnginePath()).c_str()),
              1);
  }
  void TearDown() override {
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }

  // The card's certificate with its key, as the token store hands it out.
  X509Certificate CardCertificate() {
    JVOCrypt2Lib::X509Pkcs11Store store;
    EXPECT_EQ(store.Open(), 1);
    X509Certificate cert = FromDer(signer.certDer);
    EXPECT_NE(store.FindCertificate(cert, 1), 0);
    EXPECT_NE(cert.GetPrivateKey(), nullptr);
    return cert;
  }
  std::string Verify(const std::string& der, const std::string& content = "") {
    return cmstest::OpensslVerify(der, content, {}, pki.Root().certPem);
  }

  jvo_testkit::PkiCert signer;
};

}  // namespace cmstest
