// A token of the test card holding a certificate and its RSA key (CKA_ID 01ab), and the
// PIN-dialog library stand-in.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "jvo/Locations.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/Utils.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"

namespace tokentest {

constexpr const char* kLabel = "Test Card";
constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";
constexpr const char* kKeyId = "01ab";

inline JVOCrypt2Lib::StlStringW Wide(const std::string& s) {
  return JVOCrypt2Lib::StlStringW(JVOCrypt2Lib::Utils::MultiByte2WideChar(s, "UTF-8").c_str());
}

using Key = JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free>;

// SHA-256 signature made with the key (empty when signing fails).
inline std::string Sign(EVP_PKEY* key, const std::string& data) {
  JVOClassLib::Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) != 1)
    return "";
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length, bytes,
                     data.size()) != 1)
    return "";
  signature.resize(length);
  return signature;
}

// The engine path the library's PKCS#11 start is given: it asks for the card's keys, and names a
// file that is not there (nothing opens it).
inline std::string EnginePath() { return jvo::locations::Pkcs11EngineIn(JVO_TEST_LIBRARY_FOLDER); }
inline std::string ModulePath() { return jvo_testkit::TestCard::StandInModule(); }

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slotID = card.CreateToken(kLabel, kSoPin, kUserPin);
    leaf = pki.EndEntity("leaf", "/CN=Token Leaf");
    card.Import(kLabel, kUserPin, "privkey", leaf.keyDer, kKeyId, "leaf");
    card.Import(kLabel, kUserPin, "cert", leaf.certDer, kKeyId, "leaf");
    dialog.SetAnswers({jvo_testkit::PinAnswer::Pin(kUserPin)});
  }

  // Checks a SHA-256 signature of data with `openssl pkeyutl -verify` against the leaf
  // certificate; empty when it verifies, else openssl's output.
  std::string VerifyWithOpenssl(const std::string& data, const std::string& signature) {
    jvo_testkit::WriteFile(dir / "data", data);
    jvo_testkit::WriteFile(dir / "sig", signature);
    jvo_testkit::CommandResult r = jvo_testkit::RunCommand(
        {"openssl", "pkeyutl", "-verify", "-certin", "-inkey", leaf.certPem, "-in", dir / "data",
         "-sigfile", dir / "sig", "-rawin", "-digest", "sha256"});
    return r.exitCode == 0 && r.out.find("Signature Verified Successfully") != std::string::npos
               ? ""
               : r.out + r.err;
  }

  jvo_testkit::TestCard card;
  jvo_testkit::PinDialog dialog;
  jvo_testkit::TempDir dir;
  // One key for the whole PKI: key generation is the slow part.
  jvo_testkit::TestPki pki{dir / "pki", jvo_testkit::TestPki::Options{true}};
  jvo_testkit::PkiCert leaf;
  unsigned long slotID = 0;
};

}  // namespace tokentest
