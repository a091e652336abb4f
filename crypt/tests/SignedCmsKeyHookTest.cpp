// The key method's CMS signing hook around the signature of the signed attributes: a key whose
// method has the hook (an engine's, as the card's) is asked before and after signing and may
// refuse. The key here is alice's RSA key under a small engine whose method is OpenSSL's own RSA
// method with the hook answered as the test says.
#define OPENSSL_SUPPRESS_DEPRECATED  // ENGINE and EVP_PKEY_METHOD: the route of engine keys

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "CmsTestSupport.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"

namespace signed_cms_key_hook_test {

using JVOCrypt2Lib::CRYPT_SIGNING_ERROR;
using JVOCrypt2Lib::CryptKey;
using JVOCrypt2Lib::SignedCms;
using JVOCrypt2Lib::SignerCms;
using JVOCrypt2Lib::X509Certificate;
using cmstest::Array;
using cmstest::CmsPki;
using cmstest::String;

namespace {

struct HookEngine {
  static inline std::vector<int> stages;  // the hook's stages, as asked
  static inline int refuse = -1;          // the stage whose hook answers 0
  static inline int (*rsaCtrl)(EVP_PKEY_CTX*, int, int, void*) = nullptr;
  static inline EVP_PKEY_METHOD* method = nullptr;

  static int Ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
    if (type != EVP_PKEY_CTRL_CMS_SIGN) return rsaCtrl(ctx, type, p1, p2);
    stages.push_back(p1);
    return p1 == refuse ? 0 : 1;
  }
  static int Methods(ENGINE*, EVP_PKEY_METHOD** found, const int** nids, int nid) {
    static const int kNids[] = {EVP_PKEY_RSA};
    if (!found) {
      *nids = kNids;
      return 1;
    }
    *found = nid == EVP_PKEY_RSA ? method : nullptr;
    return *found != nullptr;
  }

  // A functional reference to the engine.
  static ENGINE* Get() {
    static ENGINE* engine = [] {
      const EVP_PKEY_METHOD* rsa = EVP_PKEY_meth_find(EVP_PKEY_RSA);
      int id = 0, flags = 0;
      EVP_PKEY_meth_get0_info(&id, &flags, rsa);
      method = EVP_PKEY_meth_new(id, flags);  // the flags too: the copy keeps the new method's
      EVP_PKEY_meth_copy(method, rsa);
      int (*ctrlString)(EVP_PKEY_CTX*, const char*, const char*) = nullptr;
      EVP_PKEY_meth_get_ctrl(rsa, &rsaCtrl, &ctrlString);
      EVP_PKEY_meth_set_ctrl(method, Ctrl, ctrlString);
      ENGINE* e = ENGINE_new();
      ENGINE_set_id(e, "jvo-test-cms-hook");
      ENGINE_set_name(e, "CMS signing hook of the tests");
      ENGINE_set_pkey_meths(e, Methods);
      ENGINE_init(e);
      return e;
    }();
    return engine;
  }
};

// alice with her RSA key under the hook engine.
X509Certificate AliceUnderTheEngine() {
  X509Certificate alice = CmsPki::Get().Signer("alice");
  JVOClassLib::Owned<RSA, RSA_free> rsa(EVP_PKEY_get1_RSA(alice.GetPrivateKey()->GetKeyEVP()));
  JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_set1_RSA(key.get(), rsa.get()), 1);
  EXPECT_EQ(EVP_PKEY_set1_engine(key.get(), HookEngine::Get()), 1);
  std::unique_ptr<CryptKey> wrapped(CryptKey::CreateKey(key.get()));
  alice.SetPrivateKey(wrapped.get());
  return alice;
}

TEST(SignedCmsKeyHook, AskedBeforeAndAfterSigningAndItsRefusalStopsTheSignature) {
  const std::string content = "hooked";
  SignerCms signer(AliceUnderTheEngine());
  signer.SetSignedAttributes(1);
  signer.SetIncludeOption(SignerCms::cptIncludeSigner);
  ASSERT_TRUE(signer.GetCertificate().HasPrivateKey());

  HookEngine::stages.clear();
  HookEngine::refuse = -1;
  SignedCms cms(Array(content));
  cms.Sign(signer, 1);
  EXPECT_EQ(HookEngine::stages, (std::vector<int>{0, 1}));
  EXPECT_EQ(cmstest::OpensslVerify(String(cms.Encode()), content), "");

  for (int stage : {0, 1}) {
    SCOPED_TRACE(stage);
    HookEngine::stages.clear();
    HookEngine::refuse = stage;
    SignedCms refused(Array(content));
    EXPECT_CRYPT_CODE(refused.Sign(signer, 1), CRYPT_SIGNING_ERROR);
    EXPECT_EQ(HookEngine::stages.back(), stage);
  }
  HookEngine::refuse = -1;
}

}  // namespace

}  // namespace signed_cms_key_hook_test
